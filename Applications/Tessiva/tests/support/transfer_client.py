"""The host plug-in's side of the transfer pipe, for the editor's tests.

transfer_client.py PIPE COMMAND ...
  clip HOST CHANNELS FRAMES FILE ORIGINAL  frames of seeded noise into FILE
                                           (a copy in ORIGINAL), then the host
                                           name and the clip message
  clipfile CHANNELS FILE                   the clip message for an existing FILE
  length                                   asks for the length, prints it
  silent SECONDS HEX...                    sends each payload, then prints every
                                           reply that came within SECONDS
  render SECONDS ORIGINAL CHANNELS MUTE_FROM MUTE_TO CUT
                                           waits for the rendered file; checks it
                                           equals ORIGINAL with the frames
                                           [MUTE_FROM, MUTE_TO) silent and the
                                           first CUT frames removed; deletes it
"""

import os
import select
import struct
import sys
import time

MAGIC = 0xF2B49E2C


def frame(payload):
    return struct.pack("<II", MAGIC, len(payload)) + payload


def send(pipe, payload):
    fd = os.open(pipe + "_in", os.O_WRONLY | os.O_NONBLOCK)
    try:
        data = frame(payload)
        assert os.write(fd, data) == len(data)
    finally:
        os.close(fd)


def open_replies(pipe):
    return os.open(pipe + "_out", os.O_RDONLY | os.O_NONBLOCK)


def read_replies(fd, seconds):
    data = b""
    end = time.time() + seconds
    while time.time() < end:
        ready, _, _ = select.select([fd], [], [], max(0.0, end - time.time()))
        if not ready:
            break
        try:
            chunk = os.read(fd, 65536)
        except BlockingIOError:
            continue
        if not chunk:
            time.sleep(0.01)
            continue
        data += chunk
    payloads = []
    while len(data) >= 8:
        magic, size = struct.unpack("<II", data[:8])
        assert magic == MAGIC, "bad magic"
        payloads.append(data[8:8 + size])
        data = data[8 + size:]
    return payloads


def wait_reply(fd, seconds):
    end = time.time() + seconds
    while time.time() < end:
        replies = read_replies(fd, 0.2)
        if replies:
            return replies[0]
    return None


def clip_message(channels, path, rate=44100.0):
    speakers = [2, 3] if channels == 2 else list(range(1, channels + 1))
    return (b"\x01" + struct.pack("<i", channels) + struct.pack("<%di" % channels, *speakers)
            + struct.pack("<d", rate) + path.encode() + b"\x00")


def main():
    pipe, command, args = sys.argv[1], sys.argv[2], sys.argv[3:]
    if command == "clip":
        import numpy as np
        host, channels, frames, path, original = args[0], int(args[1]), int(args[2]), args[3], args[4]
        samples = (np.random.default_rng(7).random((frames, channels), dtype=np.float32) - 0.5).astype("<f4")
        samples.tofile(path)
        samples.tofile(original)
        send(pipe, b"\x00" + host.encode() + b"\x00")
        send(pipe, clip_message(channels, path))
    elif command == "clipfile":
        send(pipe, clip_message(int(args[0]), args[1]))
    elif command == "length":
        fd = open_replies(pipe)
        send(pipe, b"\x03")
        reply = wait_reply(fd, 10)
        print("none" if reply is None else "%d %d" % (reply[0], struct.unpack("<q", reply[1:9])[0]))
    elif command == "silent":
        fd = open_replies(pipe)
        for payload in args[1:]:
            send(pipe, bytes.fromhex(payload))
        for reply in read_replies(fd, float(args[0])):
            print(reply.hex())
    elif command == "render":
        import numpy as np
        seconds, original, channels = float(args[0]), args[1], int(args[2])
        mute_from, mute_to, cut = int(args[3]), int(args[4]), int(args[5])
        fd = open_replies(pipe)
        reply = wait_reply(fd, seconds)
        if reply is None or reply[0] != 1 or not reply.endswith(b"\x00"):
            print("no rendered file: %r" % (reply,))
            return
        path = reply[1:-1].decode()
        got = np.fromfile(path, dtype="<f4")
        os.unlink(path)
        expected = np.fromfile(original, dtype="<f4").reshape(-1, channels).copy()
        expected[mute_from:mute_to, :] = 0
        expected = expected[cut:].reshape(-1)
        if got.shape != expected.shape:
            print("length %d, expected %d" % (got.size, expected.size))
        elif got.tobytes() != expected.tobytes():
            print("differs at %d" % int(np.flatnonzero(got != expected)[0]))
        else:
            print("ok " + os.path.dirname(path))
    else:
        raise SystemExit("unknown command " + command)


main()

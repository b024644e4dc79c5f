"""The editor's side of the transfer pipe, for the plug-in's tests.

editor_end.py PIPE LOG [options]

Makes the private folder and both FIFOs (as the editor does), reads "_in" and
writes one line per received message into LOG:
  host NAME | clip N SPEAKERS RATE PATH BYTES | length | other HEX
It deletes each received analysis file after reading it, as the editor does,
and removes the FIFOs when it ends (SIGTERM, or after --seconds).

  --lengths A,B,...   length replied to the 1st, 2nd, ... request (the last
                      one repeats); default: the frames of the last clip
  --delays A,B,...    milliseconds before each reply (the last one repeats)
  --reply HEX         this payload instead of every length reply
  --raw HEX           these bytes, unframed, before every length reply
  --render-copy       after each clip: the same frames back as a rendered file
  --render-path PATH  after each clip: this path named as the rendered file
  --stop-reading      after the first message: reads nothing more
  --copy-to FOLDER    keeps a copy of each analysis file there, same name
"""

import argparse
import os
import queue
import select
import signal
import struct
import sys
import threading
import time

MAGIC = 0xF2B49E2C


def frame(payload):
    return struct.pack("<II", MAGIC, len(payload)) + payload


class EditorEnd:
    def __init__(self, options):
        self.o = options
        self.pipe = options.pipe
        self.folder = os.path.dirname(self.pipe)
        self.log = open(options.log, "a", buffering=1)
        self.requests = 0
        self.frames = 0
        self.replies = threading.Lock()
        self.pending = queue.Queue()
        threading.Thread(target=self.answer, daemon=True).start()

    def answer(self):
        while True:
            self.reply_length(self.pending.get())

    def note(self, line):
        self.log.write(line + "\n")
        self.log.flush()

    def make(self):
        os.makedirs(self.folder, mode=0o700, exist_ok=True)
        os.chmod(self.folder, 0o700)
        for end in ("_in", "_out"):
            if not os.path.exists(self.pipe + end):
                os.mkfifo(self.pipe + end, 0o600)
        # Read and write, as the editor holds it: a plug-in that leaves is
        # not an end.
        self.fd = os.open(self.pipe + "_in", os.O_RDWR | os.O_NONBLOCK)

    def remove(self):
        for end in ("_in", "_out"):
            try:
                os.unlink(self.pipe + end)
            except FileNotFoundError:
                pass

    def send(self, data):
        end = time.time() + 2
        while True:
            try:
                fd = os.open(self.pipe + "_out", os.O_WRONLY | os.O_NONBLOCK)
                break
            except OSError:
                if time.time() > end:
                    self.note("unsent")
                    return
                time.sleep(0.002)
        try:
            os.write(fd, data)
        finally:
            os.close(fd)

    @staticmethod
    def pick(values, index):
        return values[min(index, len(values) - 1)] if values else None

    def reply_length(self, index):
        delay = self.pick(self.o.delays, index)
        if delay:
            time.sleep(delay / 1000.0)
        with self.replies:
            if self.o.raw is not None:
                self.send(bytes.fromhex(self.o.raw))
            if self.o.reply is not None:
                self.send(frame(bytes.fromhex(self.o.reply)))
                return
            length = self.pick(self.o.lengths, index)
            self.send(frame(b"\x00" + struct.pack("<q", self.frames if length is None else length)))

    def rendered(self, data, channels):
        if self.o.render_path is not None:
            path = self.o.render_path
        elif self.o.render_copy:
            number = time.time_ns()
            while os.path.exists(os.path.join(self.folder, "render%d.tmp" % number)):
                number += 1
            path = os.path.join(self.folder, "render%d.tmp" % number)
            fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
            os.write(fd, data)
            os.close(fd)
        else:
            return
        with self.replies:
            self.send(frame(b"\x01" + path.encode() + b"\x00"))
        self.note("rendered " + path)

    def received(self, payload):
        kind = payload[0]
        if kind == 0:
            self.note("host " + payload[1:].split(b"\x00")[0].decode())
        elif kind == 3:
            index = self.requests
            self.requests += 1
            self.note("length")
            # Answered in order, as the editor does, each after its delay.
            self.pending.put(index)
        elif kind == 1 and len(payload) >= 5:
            n = struct.unpack("<i", payload[1:5])[0]
            speakers = struct.unpack("<%di" % n, payload[5:5 + 4 * n])
            rate = struct.unpack("<d", payload[5 + 4 * n:13 + 4 * n])[0]
            path = payload[13 + 4 * n:].split(b"\x00")[0].decode()
            with open(path, "rb") as f:
                data = f.read()
            mode = os.stat(path).st_mode & 0o777
            if self.o.copy_to:
                with open(os.path.join(self.o.copy_to, os.path.basename(path)), "wb") as f:
                    f.write(data)
            os.unlink(path)
            self.frames = len(data) // (4 * n)
            self.note("clip %d %s %r %s %d %o" % (n, ",".join(map(str, speakers)), rate, path, len(data), mode))
            self.rendered(data, n)
        else:
            self.note("other " + payload.hex())

    def serve(self, seconds):
        end = time.time() + seconds
        data = b""
        messages = 0
        while time.time() < end:
            if self.o.stop_reading and messages > 0:
                time.sleep(0.05)
                continue
            ready, _, _ = select.select([self.fd], [], [], 0.05)
            if not ready:
                continue
            try:
                data += os.read(self.fd, 65536)
            except BlockingIOError:
                continue
            while len(data) >= 8:
                magic, size = struct.unpack("<II", data[:8])
                if magic != MAGIC:
                    data = data[1:]
                    continue
                if len(data) < 8 + size:
                    break
                payload, data = data[8:8 + size], data[8 + size:]
                if payload:
                    messages += 1
                    self.received(payload)


def numbers(text):
    return [int(v) for v in text.split(",")] if text else []


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("pipe")
    parser.add_argument("log")
    parser.add_argument("--lengths", type=numbers, default=[])
    parser.add_argument("--delays", type=numbers, default=[])
    parser.add_argument("--reply")
    parser.add_argument("--raw")
    parser.add_argument("--render-copy", action="store_true")
    parser.add_argument("--render-path")
    parser.add_argument("--stop-reading", action="store_true")
    parser.add_argument("--copy-to")
    parser.add_argument("--seconds", type=float, default=600)
    end = EditorEnd(parser.parse_args())
    end.make()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    end.note("ready")
    try:
        end.serve(end.o.seconds)
    finally:
        end.remove()


main()

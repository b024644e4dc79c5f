#!/usr/bin/python3
"""Test audio for the repair effects: 10 s of 48 kHz stereo float32 samples,
interleaved, written raw to the path given.

    repair_fixtures.py KIND PATH

KIND: clicks (pink noise and 440 Hz with 50 clicks per second), tone-clicks
(a 1 kHz tone with 100 clicks per second), dialogue
(speech with mouth clicks), clipped (tones after a 12 dB gain), hum (speech
and a 50 Hz square at -30 dB), tones (two tones)."""
import os
import subprocess
import sys
import tempfile

import numpy as np

RATE = 48000
WIDTH = 1  # samples of each click of the tone-clicks kind
LENGTH = 10 * RATE
RAW = ["-t", "raw", "-e", "floating-point", "-b", "32", "-r", str(RATE), "-c", "2"]


def sox_synth(effects):
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "s.f32")
        subprocess.run(["sox", "-D", "-n"] + RAW + [out, "synth", "10"] + effects, check=True,
                       stderr=subprocess.DEVNULL)
        return np.fromfile(out, dtype=np.float32).reshape(-1, 2)[:LENGTH]


def speech():
    text = ("The quick brown fox jumps over the lazy dog. A speaker reads these words slowly, "
            "with pauses between the sentences, so that the recording has quiet parts too.")
    with tempfile.TemporaryDirectory() as folder:
        wav = os.path.join(folder, "speech.wav")
        out = os.path.join(folder, "speech.f32")
        subprocess.run(["espeak-ng", "-w", wav, text], check=True)
        subprocess.run(["sox", "-D", wav] + RAW + [out, "pad", "0.5", "10"], check=True,
                       stderr=subprocess.DEVNULL)
        x = np.fromfile(out, dtype=np.float32).reshape(-1, 2)
    x = np.resize(x, (LENGTH, 2)) if x.shape[0] < LENGTH else x[:LENGTH]
    return (0.5 * x / max(1e-9, np.abs(x).max())).astype(np.float32)


def add_clicks(x, per_second, rng, width, amplitude):
    for start in rng.integers(0, LENGTH - width, size=per_second * 10):
        shape = amplitude * rng.choice([-1.0, 1.0]) * np.exp(-np.arange(width) / max(1.0, width / 3.0))
        x[start:start + width, :] += shape[:, None].astype(np.float32)
    return x


def main():
    kind, path = sys.argv[1], sys.argv[2]
    rng = np.random.default_rng(7)
    if kind == "clicks":
        x = sox_synth(["pinknoise", "mix", "sine", "440", "vol", "0.3"])
        x = add_clicks(x.copy(), 50, rng, 3, 0.6)
    elif kind == "tone-clicks":
        x = sox_synth(["sine", "1000", "sine", "1000", "vol", "0.3"]).copy()
        shape = np.exp(-np.arange(WIDTH) / 6.0).astype(np.float32) * np.float32(0.6)
        for k, start in enumerate(np.arange(100 * 10) * (RATE // 100) + 100):
            x[start:start + WIDTH, :] += shape[:, None] * np.float32(1 if k % 2 else -1)
    elif kind == "dialogue":
        x = add_clicks(speech(), 5, rng, 48, 0.2)
    elif kind == "clipped":
        x = sox_synth(["sine", "300", "sine", "700", "vol", "0.3", "gain", "+12"])
    elif kind == "hum":
        t = np.arange(LENGTH) / RATE
        square = np.sign(np.sin(2 * np.pi * 50 * t)) * 10 ** (-30 / 20)
        x = speech() + square[:, None].astype(np.float32)
    elif kind == "tones":
        x = sox_synth(["sine", "440", "sine", "1250", "vol", "0.3"])
    else:
        sys.exit("unknown kind " + kind)
    np.clip(x, -1.0, 1.0).astype("<f4").tofile(path)


if __name__ == "__main__":
    main()

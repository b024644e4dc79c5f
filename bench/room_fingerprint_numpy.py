#!/usr/bin/python3
"""Vectorised numpy version of the room fingerprint's per-frame adaptation:
prints the microseconds per frame for the given bins, taps and frames."""
import sys
import time
import numpy as np

bins, taps, frames = (int(a) for a in sys.argv[1:4])
rng = np.random.default_rng(3)
s = rng.random((frames, bins)).astype(np.float32)
m = rng.random((frames, bins)).astype(np.float32)
history = np.zeros((bins, taps), dtype=np.float32)
w = np.zeros((bins, taps), dtype=np.float32)
start = time.perf_counter()
for g in range(frames):
    d = m[g] * s[g]
    r = (1.0 - m[g]) * s[g]
    mu = min(1.0 / (g + 1), 0.02)
    history[:, 1:] = history[:, :-1]
    history[:, 0] = d
    y = np.einsum("ij,ij->i", history, w)
    p = np.einsum("ij,ij->i", history, history)
    w += (mu / np.maximum(0.1, p) * (r - y))[:, None] * history
    np.maximum(w, 0.0, out=w)
print((time.perf_counter() - start) / frames * 1e6)

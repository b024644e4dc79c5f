#!/usr/bin/python3
"""Time per frame of the benchmark network computed by numpy over the whole
signal at once (batched matrix products). Prints microseconds per frame.

Usage: neural_engine_numpy.py FRAMES
Run with OPENBLAS_NUM_THREADS=1 so that the products use one thread.
"""
import sys
import time

import numpy as np

F = 512


def conv(x, w, b, ts=1, fs=1, dil=1):
    k, kf, cin, cout = w.shape
    t, f, _ = x.shape
    pad = (kf - fs) // 2 if kf >= fs else -((fs - kf) // 2)
    fout = f // fs
    xp = np.zeros((t + (k - 1) * dil, f + kf + abs(pad), cin), dtype=np.float32)
    xp[(k - 1) * dil:, pad:pad + f] = x
    times = np.arange(0, t, ts)
    out = np.empty((len(times), fout, cout), dtype=np.float32)
    # Batches of slices, so the gathered taps stay in the caches.
    for start in range(0, len(times), 64):
        part = times[start:start + 64]
        cols = np.empty((len(part), fout, k, kf, cin), dtype=np.float32)
        for i in range(k):
            rows = xp[part + i * dil]
            for q in range(kf):
                cols[:, :, i, q] = rows[:, q:q + fout * fs:fs][:, :fout]
        out[start:start + len(part)] = (cols.reshape(-1, k * kf * cin) @ w.reshape(-1, cout)).reshape(
            len(part), fout, cout) + b
    return out


def network(x, p):
    y = conv(x, p["c1w"], p["c1b"])
    y = np.where(y > 0, y, np.exp(np.minimum(y, 0)) - 1)
    y = conv(y, p["c2w"], p["c2b"], fs=2)
    y = np.maximum(y, 0) + np.float32(0.2) * np.minimum(y, 0)
    y = conv(y, p["c3w"], p["c3b"], ts=2, dil=2)
    t = y.shape[0]
    yp = np.concatenate([np.zeros((8,) + y.shape[1:], dtype=np.float32), y])
    ctx = np.zeros_like(y)
    for k in range(1, 9):
        ctx += p["ctx"][k - 1] * yp[k:k + t]
    y = ctx @ p["proj"] + p["abias"]
    levels = np.sqrt(np.mean(y.reshape(t, -1) ** 2, axis=1))
    ring = np.zeros(8, dtype=np.float32)
    gains = np.empty(t, dtype=np.float32)
    for n in range(t):
        idx = n % 8
        if n == 0:
            ring[:] = levels[0]
        else:
            ring[idx] = levels[n]
        gains[n] = 1 / (np.dot(p["pre"], np.roll(ring, -idx)) + 0.001)
    y = y * gains[:, None, None]
    # Transposed convolution, stride 2 in time and frequency.
    prod = (y @ p["tw"]).reshape(t, 256, 4, 4, 16)
    out = np.zeros((2 * t + 4, F, 16), dtype=np.float32)
    fi = np.arange(256)
    for i in range(4):
        for q in range(4):
            u = fi * 2 - 1 + q
            ok = (u >= 0) & (u < F)
            out[i:i + 2 * t:2][:, u[ok]] += prod[:, ok, i, q]
    y = out[:2 * t] + p["tb"]
    y = y @ p["c4w"].reshape(16, 1) + p["c4b"]
    c = np.clip(y, -10, 10)
    return np.exp(c) / (np.exp(c) + 1)


def main():
    frames = int(sys.argv[1])
    rng = np.random.default_rng(1)
    r = lambda *s: rng.uniform(-0.1, 0.1, s).astype(np.float32)
    p = {"c1w": r(3, 3, 1, 16), "c1b": r(16), "c2w": r(3, 4, 16, 32), "c2b": r(32), "c3w": r(3, 3, 32, 32),
         "c3b": r(32), "ctx": r(8, 32), "proj": r(32, 32), "abias": r(256, 32),
         "pre": np.full(8, 0.125, dtype=np.float32), "tw": r(32, 256), "tb": r(16), "c4w": r(1, 1, 16, 1),
         "c4b": r(1)}
    x = np.abs(rng.standard_normal((frames, F, 1))).astype(np.float32)
    network(x[:16], p)
    start = time.perf_counter()
    y = network(x, p)
    elapsed = time.perf_counter() - start
    assert y.shape[0] == frames
    print("%.3f" % (elapsed / frames * 1e6))


if __name__ == "__main__":
    main()

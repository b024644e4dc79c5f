#!/usr/bin/python3
"""Reference models of the room fingerprint's estimate, written from its
description, for the tests to compare against.

  room_fingerprint.py nlms <folder>      spectra.f32 mask.f32 meta.txt -> coefficients.f32
  room_fingerprint.py post <folder>      coefficients.f32 meta.txt -> post.f32
  room_fingerprint.py spectrum <wav> <bins>   prints the mean power of the two halves of the bins
"""
import sys
import numpy as np


def meta(folder):
    values = {}
    with open(folder + "/meta.txt") as f:
        for line in f:
            k, v = line.split()
            values[k] = float(v)
    return values


def nlms(folder):
    m = meta(folder)
    frames, channels, bins, taps = int(m["frames"]), int(m["channels"]), int(m["bins"]), int(m["taps"])
    spectra = np.fromfile(folder + "/spectra.f32", dtype=np.float32).reshape(frames, channels, bins, 2)
    mask = np.fromfile(folder + "/mask.f32", dtype=np.float32).reshape(frames, bins)
    s_all = np.sqrt(spectra[..., 0].astype(np.float64) ** 2 + spectra[..., 1].astype(np.float64) ** 2).sum(axis=1)
    history = np.zeros((bins, taps))
    w = np.zeros((bins, taps))
    for g in range(frames):
        s = s_all[g]
        d = mask[g] * s
        r = (1.0 - mask[g]) * s
        mu = min(1.0 / (g + 1), 0.02)
        history = np.roll(history, 1, axis=1)
        history[:, 0] = d
        y = (history * w).sum(axis=1)
        p = (history * history).sum(axis=1)
        w = w + (mu / np.maximum(0.1, p) * (r - y))[:, None] * history
        w = np.maximum(w, 0.0)
    w.astype(np.float32).tofile(folder + "/coefficients.f32")


def interpolation_map(n_bins, n_points, scale):
    """The band map: per output point a mean of bins or a linear blend of two."""
    rows = np.zeros((n_points, n_bins))
    for i in range(n_points):
        lo, hi = scale(i / n_points), scale((i + 1) / n_points)
        c = lo * n_bins
        b, t = int(c), int(hi * n_bins)
        if t < 0 or b >= n_bins:
            continue
        if t - b > 1:
            v, top = min(max(b, 0), n_bins - 1), min(t, n_bins - 1)
            if top > v:
                rows[i, v:top] = 1.0 / (top - v)
        elif t >= n_bins - 1 or b + 1 > n_bins - 1:
            rows[i, n_bins - 1] = 1.0
        elif c <= 0.0:
            rows[i, 0] = 1.0
        else:
            u = min(c, n_bins) - b
            rows[i, b] = 1.0 - u
            rows[i, b + 1] = u
    return rows


def bark(f):
    return np.maximum(0.0, 26.81 * f / (1960.0 + f) - 0.53)


def bark_inverse(z):
    return (1960.0 * z + 1038.8) / (26.28 - z)


def smooth(row, kernel):
    half = len(kernel) // 2
    padded = np.concatenate([np.full(half, row[0]), row, np.full(half, row[-1])])
    return np.array([np.dot(padded[i:i + len(kernel)], kernel[::-1]) for i in range(len(row))])


def decay_length(e):
    v, p = 0.0, 0
    for i, x in enumerate(e):
        if x > v:
            v, p = x, i
    if v <= 0.0:
        return 0
    for j in range(p, len(e)):
        if e[j] < 0.1 * v:
            return j - p
    return 0


def post(folder):
    m = meta(folder)
    bins, taps, rate = int(m["bins"]), int(m["taps"]), m["rate"]
    w = np.fromfile(folder + "/coefficients.f32", dtype=np.float32).reshape(bins, taps).astype(np.float64)
    fn = rate / 2.0
    zn = bark(fn)
    a = interpolation_map(bins, 32, lambda x: bark_inverse(x * zn) / fn)
    b = interpolation_map(32, bins, lambda x: bark(x * fn) / zn)
    n = np.arange(5)
    kernel = 0.5 - 0.5 * np.cos(np.pi * (2 * n + 1) / 5)
    kernel /= kernel.sum()

    def across_bands(row):
        return b @ smooth(a @ row, kernel)

    frames = np.stack([across_bands(w[:, l]) for l in range(taps)], axis=1)  # bins x taps
    lengths = np.array([decay_length(frames[k]) for k in range(bins)], dtype=np.float64)
    t = across_bands(lengths)
    out = frames.copy()
    for k in range(bins):
        q = 10.0 ** (-1.0 / max(t[k], 1.0))
        start = int(min(max(np.floor(t[k] + 0.5), 0), taps - 1))
        for i in range(start + 1, taps):
            out[k, i] = out[k, start] * q ** (i - start)
    out.astype(np.float32).tofile(folder + "/post.f32")


def spectrum(path, bins):
    import scipy.io.wavfile
    _, x = scipy.io.wavfile.read(path)
    x = x.astype(np.float64)
    n = 2 * (bins - 1)
    frames = [x[i:i + n] * np.hanning(n) for i in range(0, len(x) - n, n // 2)]
    power = np.mean([np.abs(np.fft.rfft(f)) ** 2 for f in frames], axis=0)
    low = power[2:bins // 2 - 4].mean()
    high = power[bins // 2 + 4:bins - 2].mean()
    print(10 * np.log10(low), 10 * np.log10(high + 1e-30))


if __name__ == "__main__":
    if sys.argv[1] == "nlms":
        nlms(sys.argv[2])
    elif sys.argv[1] == "post":
        post(sys.argv[2])
    elif sys.argv[1] == "spectrum":
        spectrum(sys.argv[2], int(sys.argv[3]))

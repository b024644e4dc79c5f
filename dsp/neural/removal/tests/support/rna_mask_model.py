#!/usr/bin/python3
"""Independent model of the neural removal mask for the tests.

  rna_mask_model.py offsets PARAMS.json   -> one offset per line
  rna_mask_model.py process PARAMS.json   -> writes params["output"]

PARAMS holds the band parameters (the processor's parameter names), the
frequencies (offsets) or the input file of interleaved float32 samples, the
channel count, frame size, hop, rate, the model's mask as [bin][channel]
values, the complement flag, "Sensitivity", "Maximum Attenuation" and
"Solo Noise". Frames of two hops with sine windows, as the processor uses for
such models; frames start at multiples of the hop.
"""
import json
import sys

import numpy as np


def low_pass(f, fc, n):
    x = (f / fc) ** 2
    return 1.0 / np.sqrt(x ** n + 1.0)


def high_pass(f, fc, n):
    with np.errstate(divide="ignore"):
        x = np.where(f > 0, (fc / np.where(f > 0, f, 1.0)) ** 2, np.inf)
    out = 1.0 / np.sqrt(x ** n + 1.0)
    return np.where(f > 0, out, 0.0)


def shelf(f, gain, fc, n, high):
    m = high_pass(f, fc, n) if high else low_pass(f, fc, n)
    v = 1.0 + (10.0 ** (abs(gain) / 20.0) - 1.0) * m
    return v if gain >= 0 else 1.0 / v


def peak(f, gain, fc, bandwidth, power):
    d = 10.0 ** (abs(gain) / 20.0) - 1.0
    b = 2.0 ** bandwidth
    q = np.sqrt(b) / (b - 1.0)
    with np.errstate(divide="ignore", invalid="ignore"):
        u = (np.abs(fc * fc - f * f) * q / (f * fc)) ** power
    p = np.where(np.isfinite(u), 1.0 / np.sqrt(u + 1.0), 0.0)
    return 1.0 + d * p if gain > 0 else 1.0 / (1.0 + d * p)


def offsets(p, f):
    f = np.asarray(f, dtype=np.float64)
    low, pk, high = p["Low Shelf Enable"], p["Peak Enable"], p["High Shelf Enable"]
    if not (low or pk or high):
        return np.zeros_like(f)
    row = np.ones_like(f)
    if low:
        row *= shelf(f, p["Low Shelf Emphasis"] / 10.0, p["Low Shelf Frequency"], p["Low Shelf Slope"] / 6.0, False)
    if pk:
        row *= peak(f, p["Peak Emphasis"] / 10.0, p["Peak Frequency"], p["Peak Bandwidth"], 2.0)
    if high:
        row *= shelf(f, p["High Shelf Emphasis"] / 10.0, p["High Shelf Frequency"], p["High Shelf Slope"] / 6.0, True)
    return 0.075 * 20.0 * np.log10(row)


def gains(p, bins, channels):
    mask = np.asarray(p["mask"], dtype=np.float64).reshape(bins, channels).T.astype(np.complex128)
    if p["complement"]:
        mask = 1.0 - mask
    a, ph = np.abs(mask), np.angle(mask)
    n = p["fft"]
    freqs = np.arange(bins) * p["rate"] / n
    s = 0.0075 * p["Sensitivity"] + offsets(p, freqs)[None, :]
    b = np.exp(s)
    w = np.where(b < 1.0, a, 0.5 - 0.5 * np.cos(np.pi * a))
    shaped = a * (w + 1e-12) ** (b - 1.0)
    g = 10.0 ** (p["Maximum Attenuation"] / 20.0)
    keep = g + (1.0 - g) * shaped * np.exp(1j * ph)
    return 1.0 - keep if p["Solo Noise"] else keep


def process(p):
    c, n, hop = p["channels"], p["fft"], p["hop"]
    assert n == 2 * hop
    x = np.fromfile(p["input"], dtype=np.float32).astype(np.float64).reshape(-1, c).T
    length = x.shape[1]
    bins = n // 2 + 1
    mask = gains(p, bins, c)
    window = np.sin(np.pi * (np.arange(n) + 0.5) / n)
    padded = np.zeros((c, length + 2 * n))
    padded[:, n:n + length] = x
    out = np.zeros_like(padded)
    for start in range(0, padded.shape[1] - n + 1, hop):
        spectrum = np.fft.rfft(padded[:, start:start + n] * window, axis=1) * mask
        out[:, start:start + n] += np.fft.irfft(spectrum, n, axis=1) * window
    y = out[:, n:n + length]
    y.T.astype(np.float32).tofile(p["output"])


def main():
    mode, path = sys.argv[1], sys.argv[2]
    with open(path) as f:
        p = json.load(f)
    if mode == "offsets":
        for v in offsets(p, p["frequencies"]):
            print(repr(float(v)))
    elif mode == "process":
        process(p)
    else:
        raise SystemExit("unknown mode " + mode)


if __name__ == "__main__":
    main()

# The echo analysis's per-frame maths in numpy, vectorised over the lags,
# with the same algebra as ours (the smoothing is linear: each stored
# spectrum is smoothed once): prints the microseconds of one frame.
# Arguments: sample rate, frames.
import sys
import time
import numpy as np

rate = float(sys.argv[1])
frames = int(sys.argv[2])
t = int(rate / 50)
n = 1
while n < t:
    n *= 2
if not (n - t < abs(n / 2 - t)):
    n //= 2
hop = n // 2
lags = int(round(rate * 2.0 / hop))
bins = n // 2 + 1
w = 0.5 - 0.5 * np.cos(2 * np.pi * (np.arange(15) + 0.5) / 15)
w = (w / w.sum()).astype(np.float32)
rng = np.random.default_rng(1)
history = np.zeros((lags, bins), dtype=np.float32)
smoothed = np.zeros((lags, bins), dtype=np.float32)
lag_spectra = np.zeros((lags, bins), dtype=np.float32)
mean_power = np.zeros(bins, dtype=np.float32)
spectra = (rng.standard_normal((frames, 2, bins)) + 1j * rng.standard_normal((frames, 2, bins))).astype(np.complex64)
start = time.perf_counter()
for f in range(frames):
    S = np.abs(spectra[f]).sum(axis=0)
    a = np.float32(f / (f + 1))
    b = np.float32(1 / (f + 1))
    mean_power = a * mean_power + b * S * S
    history[f % lags] = S
    Sp = np.pad(S, (7, 7), mode="edge")
    smoothed[f % lags] = sum(w[j] * Sp[j : j + bins] for j in range(15))
    order = (lags - np.arange(lags) + f) % lags
    P = history[order]
    g = (P @ S) / (np.einsum("ij,ij->i", P, P) + 1e-12)
    F = smoothed[f % lags][None, :] - g[:, None] * smoothed[order]
    G = np.clip(1 - F / (S[None, :] + 1e-12), 0, 1)
    lag_spectra = a * lag_spectra + b * (S[None, :] * P * G)
elapsed = time.perf_counter() - start
print(elapsed / frames * 1e6)

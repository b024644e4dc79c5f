# The echo analysis's per-frame maths in numpy, vectorised over the lags:
# prints the microseconds of one frame (mean over the frames timed).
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
    P = history[(lags - np.arange(lags) + f) % lags]
    g = (P @ S) / (np.einsum("ij,ij->i", P, P) + 1e-12)
    R = S[None, :] - g[:, None] * P
    Rp = np.pad(R, ((0, 0), (7, 7)), mode="edge")
    F = np.zeros_like(R)
    for j in range(15):
        F += w[j] * Rp[:, j : j + bins]
    G = np.clip(1 - F / (S[None, :] + 1e-12), 0, 1)
    lag_spectra = a * lag_spectra + b * (S[None, :] * P * G)
elapsed = time.perf_counter() - start
print(elapsed / frames * 1e6)

# The held spectrum of a signal as the spectrum analyser computes it: Hann
# window scaled to sum 2, blocks of L every L/2, 4x zero padding, tilt, and
# the fall-off per hop. Reads raw float32 mono, writes raw float32 bins.
import sys
import numpy as np

path, out, rate, length, drop, tilt = sys.argv[1], sys.argv[2], float(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5]), float(sys.argv[6])
x = np.fromfile(path, dtype=np.float32).astype(np.float64)
i = np.arange(length)
w = 0.5 - 0.5 * np.cos(2 * np.pi * (i + 0.5) / length)
w *= 2.0 / w.sum()
n = 4 * length
held = np.zeros(n // 2 + 1)
g = 10 ** (-drop * (length // 2) / rate / 20)
k = 0
while len(x) - k * (length // 2) > length:
    start = k * (length // 2)
    spectrum = np.abs(np.fft.rfft(x[start:start + length] * w, n))
    if tilt > 0:
        spectrum *= (np.arange(n // 2 + 1) * rate / (length * 1000.0)) ** (tilt / 6.0206003)
    d = spectrum - held
    held += np.maximum(d, 0) + (1 - g) * np.minimum(d, 0)
    k += 1
held.astype(np.float32).tofile(out)
print(k)

# The linear-prediction step of the deconvolution in numpy/scipy: FFT
# autocorrelation and scipy's solve_toeplitz on Hamming-windowed frames of
# 2Y samples (Y = 961 coefficients at 20 ms and 48 kHz). Prints microseconds
# per frame. Arguments: coefficients, frames.
import sys
import time
import numpy as np
from scipy.linalg import solve_toeplitz

p = int(sys.argv[1])
frames = int(sys.argv[2])
rng = np.random.default_rng(1)
x = rng.standard_normal((frames, 2 * p)) * np.hamming(2 * p)
nfft = 1
while nfft < 4 * p:
    nfft *= 2
start = time.perf_counter()
for f in range(frames):
    spectrum = np.fft.rfft(x[f], nfft)
    r = np.fft.irfft(spectrum * np.conj(spectrum), nfft)[:p]
    a = solve_toeplitz(r[:-1], -r[1:])
elapsed = time.perf_counter() - start
print(elapsed / frames * 1e6)

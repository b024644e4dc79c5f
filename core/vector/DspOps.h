#pragma once

// Vector kernels of the DSP building blocks (convolution, spectra, mapping).
// Each kernel picks the widest instruction set of the running processor.
// Any pointer and any count >= 0 work; a count <= 0 does nothing.

#include <complex>

namespace velk::vec
{
using Complex32 = std::complex<float>;

// dst[k] = sum_{m < numTaps} taps[m] * x[k + m] for k < n (x holds
// n + numTaps - 1 samples); with accumulate the sum is added to dst[k].
void correlate(const float* x, const float* taps, int numTaps, float* dst, int n, bool accumulate);

// dst[i] += a[i] * b[i] (complex product).
void mulAccumulate(const Complex32* a, const Complex32* b, Complex32* dst, int n);

// dst[i] = a[i] * b[i] (complex product).
void mulComplex(const Complex32* a, const Complex32* b, Complex32* dst, int n);

// dst[i] = |src[i]|, the square root of the sum of squares (no overflow
// guard: for values below 1e19).
void magnitudes(const Complex32* src, float* dst, int n);

// sum a[i] * b[i], in independent single-precision lanes.
float dot(const float* a, const float* b, int n);

// srcDst[i] += src[i] * c
void addScaled(const float* src, float c, float* srcDst, int n);
} // namespace velk::vec

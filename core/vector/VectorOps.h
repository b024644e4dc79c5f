#pragma once

// Element-wise operations over contiguous rows of samples.
//
// Plain loops written so that the compiler vectorises them. Rows handed out
// by the sample blocks start on 64-byte boundaries, but nothing here requires
// it: any pointer and any count >= 0 works. A count <= 0 does nothing (and
// reductions return 0). Unless stated otherwise, dst may be the same pointer
// as a source (in-place work), but must not partially overlap one.

#include <complex>
#include <cstddef>

namespace velk::vec
{
using Complex32 = std::complex<float>;
using Complex64 = std::complex<double>;

// Alignment of every buffer from allocate(), in bytes.
inline constexpr std::size_t kAlignment = 64;

// Aligned memory. allocate() throws std::bad_alloc on failure; a size of 0
// returns nullptr. free() accepts nullptr.
void* allocate(std::size_t bytes);
void free(void* p) noexcept;

// dst[i] = src[i]; source and destination may overlap (memmove).
void move(const float* src, float* dst, int n);
void move(const double* src, double* dst, int n);
void move(const Complex32* src, Complex32* dst, int n);
void move(const Complex64* src, Complex64* dst, int n);

// dst[i] = value
void set(float value, float* dst, int n);
void set(double value, double* dst, int n);
void set(Complex32 value, Complex32* dst, int n);
void set(Complex64 value, Complex64* dst, int n);

// dst[i] = 0
void zero(float* dst, int n);
void zero(double* dst, int n);
void zero(Complex32* dst, int n);
void zero(Complex64* dst, int n);

// dst[i] = a[i] + b[i]
void add(const float* a, const float* b, float* dst, int n);
void add(const double* a, const double* b, double* dst, int n);
void add(const Complex32* a, const Complex32* b, Complex32* dst, int n);

// srcDst[i] += src[i]
void addInPlace(const float* src, float* srcDst, int n);
void addInPlace(const double* src, double* srcDst, int n);
void addInPlace(const Complex32* src, Complex32* srcDst, int n);

// dst[i] = a[i] - b[i]
void sub(const float* a, const float* b, float* dst, int n);
void sub(const double* a, const double* b, double* dst, int n);

// dst[i] = a[i] * b[i] (the plain complex product for complex rows)
void mul(const float* a, const float* b, float* dst, int n);
void mul(const double* a, const double* b, double* dst, int n);
void mul(const Complex32* a, const Complex32* b, Complex32* dst, int n);

// dst[i] = src[i] * c
void mulC(const float* src, float c, float* dst, int n);
void mulC(const double* src, double c, double* dst, int n);
void mulC(const Complex32* src, Complex32 c, Complex32* dst, int n);

// dst[i] = ln(src[i]): 0 gives -inf, a negative value gives NaN.
void ln(const float* src, float* dst, int n);
// dst[i] = e^src[i]
void exp(const float* src, float* dst, int n);
// dst[i] = tanh(src[i]) within 2 units in the last place of the exact value
// (a polynomial near 0, e^2|x| beyond); the AVX2 and the baseline builds give
// the same bits, as nothing is fused.
// NaN stays NaN, |x| >= 9.5 gives +-1.
void tanh(const float* src, float* dst, int n);

// Sum of the elements (accumulated in double precision in independent lanes).
float sum(const float* src, int n);
double sum(const double* src, int n);
Complex32 sum(const Complex32* src, int n);

// Sum of squares and its square root.
double sumOfSquares(const float* src, int n);
float normL2(const float* src, int n);
double normL2(const double* src, int n);

// Largest and smallest element (signed). Return 0 for n <= 0.
float max(const float* src, int n);
double max(const double* src, int n);
float min(const float* src, int n);
double min(const double* src, int n);
// Largest magnitude |src[i]|. Returns 0 for n <= 0.
float maxAbs(const float* src, int n);

// dst[i] = max(a[i], b[i])
void maxEvery(const float* a, const float* b, float* dst, int n);

// Sorts ascending in place. NaNs sort after every number.
void sortAscending(float* srcDst, int n);
void sortAscending(double* srcDst, int n);

// Element k of the row as it would be after sortAscending, without
// reordering src (uses scratch, which must hold n elements). Returns 0 when
// k is not in 0 .. n-1.
float nthSmallest(const float* src, int n, int k, float* scratch);
double nthSmallest(const double* src, int n, int k, double* scratch);

// dst[i] = magnitude[i] * (cos(phase[i]) + i sin(phase[i]))
void polarToCart(const float* magnitude, const float* phase, Complex32* dst, int n);

// dst[k] = src[k * factor] for k in 0 .. srcLength / factor - 1 (phase 0).
// Returns the number of samples written. factor < 1 writes nothing.
int downsample(const float* src, int srcLength, float* dst, int factor);
int downsample(const double* src, int srcLength, double* dst, int factor);
int downsample(const Complex32* src, int srcLength, Complex32* dst, int factor);
} // namespace velk::vec

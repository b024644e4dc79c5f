#pragma once

// Arithmetic for loops that must vectorise: a natural logarithm without
// calls or branches, and square roots four at a time.

#include <cmath>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

// Loops over lnOfNormal get a copy for AVX2 machines, chosen at run time.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define VELK_FAST_LOG_LOOP __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define VELK_FAST_LOG_LOOP
#endif

namespace velk::editing
{
// ln x for a normal positive float x (not 0, subnormal, infinite or NaN),
// within 1e-6 absolute: the exponent and the odd series in
// z = (m - 1) / (m + 1) of the mantissa m in [1, 2) (z < 1/3, so seven terms
// reach float precision).
inline float lnOfNormal(float x)
{
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof(bits));
    const float exponent = float(int32_t(bits >> 23) - 127);
    const uint32_t mantissaBits = (bits & 0x7fffffu) | 0x3f800000u;
    float m;
    std::memcpy(&m, &mantissaBits, sizeof(m));
    const float z = (m - 1.0f) / (m + 1.0f), z2 = z * z;
    const float series =
        1.0f +
        z2 * (1.0f / 3.0f +
              z2 * (1.0f / 5.0f + z2 * (1.0f / 7.0f + z2 * (1.0f / 9.0f + z2 * (1.0f / 11.0f + z2 * (1.0f / 13.0f))))));
    return exponent * 0.693147180559945f + 2.0f * z * series;
}

// x[i] = sqrt(x[i]) for x[i] >= 0, correctly rounded as std::sqrt.
inline void squareRootsInPlace(float* x, int n)
{
    int i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= n; i += 4)
        _mm_storeu_ps(x + i, _mm_sqrt_ps(_mm_loadu_ps(x + i)));
#endif
    for (; i < n; ++i)
        x[i] = std::sqrt(x[i]);
}
} // namespace velk::editing

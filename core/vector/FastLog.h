#pragma once

// Arithmetic of spectrum levels for loops that must vectorise: a natural
// logarithm without calls, branches, divisions or tables, and the powers of
// complex bins. Both inline into the caller's loop, so that a caller built
// for several instruction sets gets each one's code.

#include <complex>
#include <cstdint>
#include <cstring>

namespace velk::vec
{
// x = 2^exponent (1 + f), f in [sqrt(1/2) - 1, sqrt 2 - 1): the exponent
// counted from sqrt(1/2)'s bits; the mantissa keeps what is left, scaled
// back by that power of two.
inline float splitAtSqrtHalf(float x, int32_t& exponent)
{
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof(bits));
    exponent = int32_t(bits - 0x3f3504f3u) >> 23;
    const uint32_t mantissaBits = bits - (uint32_t(exponent) << 23);
    float m;
    std::memcpy(&m, &mantissaBits, sizeof(m));
    return m - 1.0f;
}

// ln x for a normal positive float x, within 1.2e-7 relative of the exact
// logarithm (about one float ulp, near x = 1 too). 0, subnormals,
// negatives and NaN give some finite value and +inf gives 128 ln 2:
// callers that meet them select their own result (a comparison, which
// vectorises as well).
//
// x = 2^e m with m in [sqrt(1/2), sqrt(2)); ln m = ln(1 + f) is
// f - f^2 / 2 + f^3 P(f), P a degree-7 fit over that range.
inline float lnOfNormal(float x)
{
    int32_t exponent;
    const float f = splitAtSqrtHalf(x, exponent);
    const float p =
        0.333333307f +
        f * (-0.250003064f +
             f * (0.200010451f +
                  f * (-0.166412815f + f * (0.142144959f + f * (-0.129981838f + f * (0.126223198f + f * -0.0790274377f))))));
    return float(exponent) * 0.693147181f + (f + f * f * (-0.5f + f * p));
}

// log2 x for a normal positive float x, within 1.9e-5 of the exact value
// (absolute: 5.6e-5 dB of a power's level, 10 log10 2 = 3.01 dB per unit),
// for levels that need no more: about half the work of lnOfNormal. The
// same split of x and the same values outside the normal range, in base 2
// (+inf gives 128); log2 m = f Q(f), Q a degree-4 fit.
inline float log2OfNormalCoarse(float x)
{
    int32_t exponent;
    const float f = splitAtSqrtHalf(x, exponent);
    const float q = 1.44257808f + f * (-0.720241964f + f * (0.486685783f + f * (-0.394573301f + f * 0.252659887f)));
    return float(exponent) + f * q;
}

// power[k] = |x[k]|^2. The squares of eight interleaved bins are split into
// their real and imaginary halves by two shuffles (quicker than the
// compiler's own split of the loads).
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((always_inline))
#endif
inline void binPowers(const std::complex<float>* __restrict x, float* __restrict power, int n)
{
    const float* p = reinterpret_cast<const float*>(x);
    int k = 0;
#if defined(__GNUC__) && !defined(__clang__)
    using Floats = float __attribute__((vector_size(32)));
    using Indices = int __attribute__((vector_size(32)));
    for (; k + 8 <= n; k += 8)
    {
        Floats lo, hi;
        std::memcpy(&lo, p + 2 * k, sizeof(lo));
        std::memcpy(&hi, p + 2 * k + 8, sizeof(hi));
        lo *= lo;
        hi *= hi;
        const Floats sum = __builtin_shuffle(lo, hi, Indices{0, 2, 4, 6, 8, 10, 12, 14}) +
                           __builtin_shuffle(lo, hi, Indices{1, 3, 5, 7, 9, 11, 13, 15});
        std::memcpy(power + k, &sum, sizeof(sum));
    }
#endif
    for (; k < n; ++k)
        power[k] = p[2 * k] * p[2 * k] + p[2 * k + 1] * p[2 * k + 1];
}
} // namespace velk::vec

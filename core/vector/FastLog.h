#pragma once

// A natural logarithm for loops that must vectorise: no calls, branches,
// divisions or tables, so that a loop over it becomes straight vector code.

#include <cstdint>
#include <cstring>

namespace velk::vec
{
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
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof(bits));
    // The exponent counted from sqrt(1/2)'s bits; the mantissa keeps what
    // is left, scaled back by that power of two.
    const int32_t exponent = int32_t(bits - 0x3f3504f3u) >> 23;
    const uint32_t mantissaBits = bits - (uint32_t(exponent) << 23);
    float m;
    std::memcpy(&m, &mantissaBits, sizeof(m));
    const float f = m - 1.0f;
    const float p =
        0.333333307f +
        f * (-0.250003064f +
             f * (0.200010451f +
                  f * (-0.166412815f + f * (0.142144959f + f * (-0.129981838f + f * (0.126223198f + f * -0.0790274377f))))));
    return float(exponent) * 0.693147181f + (f + f * f * (-0.5f + f * p));
}
} // namespace velk::vec

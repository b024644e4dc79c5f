#include "core/vector/NormalPairs.h"
#include "core/vector/Multiversion.h"

#include <bit>
#include <cmath>
#include <cstdint>

namespace velk::vec::detail
{
namespace
{
// ln 2 and pi / 2 as a float-sized leading part, whose small integer
// multiples are exact, and the rest.
constexpr double ln2High = 0.693147182464599609375;
constexpr double ln2Low = -1.904654299957768e-09;
constexpr double halfPiHigh = 1.57079637050628662109375;
constexpr double halfPiMiddle = -4.3711390001862426e-08;
constexpr double halfPiLow = -2.6718907338610155e-24;
constexpr double roundingShift = 6755399441055744.0; // 1.5 x 2^52

// ln x for x in [2^-32, 1]. x = 2^e m with m in [sqrt(1/2), sqrt(2)), f =
// m - 1 (exact), s = f / (2 + f): ln(1 + f) = 2s + 2s^3/3 + ... = f - s (f -
// R) with R = 2s^2/3 + 2s^4/5 + ..., |s| < 0.172, ten terms.
inline double lnOfUnit(double x)
{
    const uint64_t bits = std::bit_cast<uint64_t>(x);
    // Biased by 64 so that the shift sees no sign: exponent + 64 >= 0.
    const uint64_t biased = (bits - std::bit_cast<uint64_t>(0.70710678118654752440) + (64ull << 52)) >> 52;
    const double m = std::bit_cast<double>(bits - ((biased - 64ull) << 52));
    const double e = std::bit_cast<double>(0x4330000000000000ull | biased) - (4503599627370496.0 + 64.0);
    const double f = m - 1.0;
    const double s = f / (2.0 + f);
    const double z = s * s;
    const double r =
        z * (2.0 / 3 +
             z * (2.0 / 5 +
                  z * (2.0 / 7 +
                       z * (2.0 / 9 +
                            z * (2.0 / 11 + z * (2.0 / 13 + z * (2.0 / 15 + z * (2.0 / 17 + z * (2.0 / 19 + z * (2.0 / 21))))))))));
    return e * ln2High + ((f - s * (f - r)) + e * ln2Low);
}

VELK_MULTIVERSION void pairs(const double* __restrict u1, const double* __restrict u2, double* __restrict cosines,
                             double* __restrict sines, int n) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        const double radius = std::sqrt(-2.0 * lnOfUnit(u1[i]));
        const double theta = 2.0 * 3.14159265358979323846 * u2[i];
        // theta = k pi / 2 + t, |t| <= pi / 4, k in 0..4.
        const double shifted = theta * (2.0 / 3.14159265358979323846) + roundingShift;
        const uint64_t k = std::bit_cast<uint64_t>(shifted);
        const double kd = shifted - roundingShift;
        const double t = ((theta - kd * halfPiHigh) - kd * halfPiMiddle) - kd * halfPiLow;
        const double z = t * t;
        const double sine =
            t + t * z *
                    (-1.0 / 6 +
                     z * (1.0 / 120 +
                          z * (-1.0 / 5040 +
                               z * (1.0 / 362880 +
                                    z * (-1.0 / 39916800 + z * (1.0 / 6227020800 + z * (-1.0 / 1307674368000)))))));
        // 1 - z/2 with its rounding error carried into the rest.
        const double half = 0.5 * z;
        const double w = 1.0 - half;
        const double cosine =
            w + (((1.0 - w) - half) +
                 z * z *
                     (1.0 / 24 +
                      z * (-1.0 / 720 +
                           z * (1.0 / 40320 +
                                z * (-1.0 / 3628800 +
                                     z * (1.0 / 479001600 + z * (-1.0 / 87178291200 + z * (1.0 / 20922789888000))))))));
        // Odd k swaps the two; the signs follow the quadrant.
        const bool odd = (k & 1u) != 0;
        const uint64_t c = std::bit_cast<uint64_t>(odd ? sine : cosine) ^ (((k + 1u) & 2u) << 62);
        const uint64_t s = std::bit_cast<uint64_t>(odd ? cosine : sine) ^ ((k & 2u) << 62);
        cosines[i] = radius * std::bit_cast<double>(c);
        sines[i] = radius * std::bit_cast<double>(s);
    }
}
} // namespace

void boxMullerPairs(const double* u1, const double* u2, double* cosines, double* sines, int n) noexcept
{
    pairs(u1, u2, cosines, sines, n);
}
} // namespace velk::vec::detail

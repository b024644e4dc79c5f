// The branch-free logarithm against the library's, in a plain call and in a
// loop built for this processor's vector units; the powers of complex bins.

#include "core/vector/FastLog.h"
#include "core/vector/Multiversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
VELK_MULTIVERSION void logsOf(const float* __restrict x, float* __restrict out, int n)
{
    for (int i = 0; i < n; ++i)
        out[i] = velk::vec::lnOfNormal(x[i]);
}

// The coarse base-2 logarithm in a loop built for the baseline (SSE2) and,
// where the processor has it, for AVX2 with FMA: each instruction set's code
// is checked on any machine that runs it.
__attribute__((target("arch=x86-64"))) void coarseLogsPlain(const float* __restrict x, float* __restrict out, int n)
{
    for (int i = 0; i < n; ++i)
        out[i] = velk::vec::log2OfNormalCoarse(x[i]);
}
__attribute__((target("arch=x86-64-v3"))) void coarseLogsV3(const float* __restrict x, float* __restrict out, int n)
{
    for (int i = 0; i < n; ++i)
        out[i] = velk::vec::log2OfNormalCoarse(x[i]);
}

VELK_MULTIVERSION void powersOf(const std::complex<float>* __restrict x, float* __restrict out, int n)
{
    velk::vec::binPowers(x, out, n);
}

float floatOfBits(uint32_t bits)
{
    float x;
    std::memcpy(&x, &bits, sizeof(x));
    return x;
}

// Relative error against the logarithm in double precision; 0 where the
// result is exact there (at 1).
double relativeError(float x, float value)
{
    const double exact = std::log(double(x));
    return exact == 0.0 ? std::fabs(double(value)) : std::fabs(double(value) - exact) / std::fabs(exact);
}

// 2.2e-7 relative is under 2 float ulp of every result and under 0.0001 dB
// of a level.
constexpr double kTolerance = 2.2e-7;
} // namespace

TEST(FastLog, MatchesTheLibraryOverEveryBinadeAndItsSeams)
{
    const float minNormal = std::numeric_limits<float>::min();
    std::vector<float> x = {minNormal, 1e-30f, 1e-20f, 1e-10f, 1e-3f, 0.1f, 0.5f, 0.70710677f, 0.70710683f, 1.0f,
                            std::nextafter(1.0f, 0.0f), std::nextafter(1.0f, 2.0f), 1.00001f, 0.99999f, 1.4142135f,
                            1.4142137f, 2.0f, 3.0f, 10.0f, 1e10f, 1e30f, std::numeric_limits<float>::max()};
    for (int e = -126; e <= 127; ++e)
        x.push_back(std::ldexp(1.0f, e));
    // A sweep through every binade, about 2 million values.
    for (uint32_t bits = 0x00800000u; bits < 0x7f800000u; bits += 1013u)
        x.push_back(floatOfBits(bits));
    std::vector<float> looped(x.size());
    logsOf(x.data(), looped.data(), int(x.size()));
    double worstCall = 0.0, worstLoop = 0.0;
    float worstAt = 1.0f;
    for (size_t i = 0; i < x.size(); ++i)
    {
        worstCall = std::max(worstCall, relativeError(x[i], velk::vec::lnOfNormal(x[i])));
        if (relativeError(x[i], looped[i]) > worstLoop)
        {
            worstLoop = relativeError(x[i], looped[i]);
            worstAt = x[i];
        }
    }
    EXPECT_LE(worstCall, kTolerance);
    EXPECT_LE(worstLoop, kTolerance) << "at " << worstAt;
    // Exact where the library is: 1 and the powers of two's multiples of ln 2.
    EXPECT_EQ(velk::vec::lnOfNormal(1.0f), 0.0f);
    EXPECT_FLOAT_EQ(velk::vec::lnOfNormal(0.5f), -std::log(2.0f));
}

// Outside the normal range the value is defined only so that callers may
// select their own: it is finite for 0 and subnormals (no trap, no NaN to
// spread), and +inf gives ln 2^128.
TEST(FastLog, ValuesOutsideTheNormalRangeAreFiniteForCallersToReplace)
{
    const float denormalMin = std::numeric_limits<float>::denorm_min();
    for (float x : {0.0f, denormalMin, 1e-40f, std::nextafter(std::numeric_limits<float>::min(), 0.0f)})
    {
        SCOPED_TRACE(x);
        const float v = velk::vec::lnOfNormal(x);
        EXPECT_TRUE(std::isfinite(v));
        EXPECT_LE(v, std::log(std::numeric_limits<float>::min()) + 1e-4f);
    }
    EXPECT_NEAR(velk::vec::lnOfNormal(std::numeric_limits<float>::infinity()), 128.0 * std::log(2.0), 1e-4);
}

// The coarse logarithm as a power's level, 10 log10 2 times it, within
// 6e-5 dB of 10 log10 x in double precision for every normal float (a sweep
// of every binade and the binades' seams), in a plain call and in the
// loops of both instruction sets; outside the normal range its values are
// finite (callers replace them) and +inf gives 128.
TEST(FastLog, CoarseBaseTwoIsWithinItsBoundOfTheLevel)
{
    constexpr double kDecibelBound = 6e-5;
    std::vector<float> x = {std::numeric_limits<float>::min(), 0.70710677f, 0.70710683f, 1.0f,
                            std::nextafter(1.0f, 0.0f), std::nextafter(1.0f, 2.0f), 1.4142135f, 1.4142137f,
                            std::numeric_limits<float>::max()};
    for (int e = -126; e <= 127; ++e)
        for (const float m : {1.0f, 0.70710677f, 1.4142135f, 1.9999999f})
            if (std::isnormal(std::ldexp(m, e)))
                x.push_back(std::ldexp(m, e));
    for (uint32_t bits = 0x00800000u; bits < 0x7f800000u; bits += 1013u)
        x.push_back(floatOfBits(bits));
    std::vector<std::vector<float>> results(3, std::vector<float>(x.size()));
    for (size_t i = 0; i < x.size(); ++i)
        results[0][i] = velk::vec::log2OfNormalCoarse(x[i]);
    coarseLogsPlain(x.data(), results[1].data(), int(x.size()));
    const bool v3 = __builtin_cpu_supports("x86-64-v3");
    if (v3)
        coarseLogsV3(x.data(), results[2].data(), int(x.size()));
    for (int way = 0; way < (v3 ? 3 : 2); ++way)
    {
        SCOPED_TRACE(way == 0 ? "call" : way == 1 ? "baseline loop" : "AVX2 loop");
        double worst = 0.0;
        float worstAt = 1.0f;
        for (size_t i = 0; i < x.size(); ++i)
        {
            const double error = std::fabs(10.0 * std::log10(2.0) * double(results[size_t(way)][i]) -
                                           10.0 * std::log10(double(x[i])));
            if (error > worst)
            {
                worst = error;
                worstAt = x[i];
            }
        }
        EXPECT_LE(worst, kDecibelBound) << "at " << worstAt;
    }
    const float denormalMin = std::numeric_limits<float>::denorm_min();
    for (float v : {0.0f, denormalMin, 1e-40f, std::nextafter(std::numeric_limits<float>::min(), 0.0f)})
    {
        SCOPED_TRACE(v);
        EXPECT_TRUE(std::isfinite(velk::vec::log2OfNormalCoarse(v)));
        EXPECT_LE(velk::vec::log2OfNormalCoarse(v), -126.0f + 1e-4f);
    }
    EXPECT_NEAR(velk::vec::log2OfNormalCoarse(std::numeric_limits<float>::infinity()), 128.0, 1e-4);
}

// Every count from none to past two vector steps, so that each bin lands
// in the vector part and in the tail: each power is its own bin's, in
// order, to float rounding.
TEST(BinPowers, EachBinsSquaredMagnitudeInOrder)
{
    std::vector<std::complex<float>> x;
    for (int k = 0; k < 19; ++k)
        x.emplace_back(0.5f * float(k + 1), -0.25f * float(3 * k + 2));
    x[5] = {0.0f, 0.0f};
    x[9] = {-3e18f, 4e18f};
    for (int n = 0; n <= int(x.size()); ++n)
    {
        SCOPED_TRACE(n);
        std::vector<float> power(x.size() + 1, -1.0f);
        powersOf(x.data(), power.data(), n);
        for (int k = 0; k < n; ++k)
        {
            const double exact = std::norm(std::complex<double>(x[size_t(k)]));
            EXPECT_NEAR(power[size_t(k)], exact, 2.4e-7 * exact) << "bin " << k;
        }
        EXPECT_EQ(power[size_t(n)], -1.0f); // nothing written past n
    }
}

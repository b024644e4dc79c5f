/*
 * Stateless conversions between decibels and gain, powers of two, rounding, angles and reverb
 * decay.
 */
#include "PlugIns/shell/MathEx.h"

#include <cmath>

namespace velk
{
namespace
{
// The largest power of two a 32-bit int holds; doubling it would overflow, so the search loop
// stops here.
constexpr int largestPower = 1 << 30;
}

float MathEx::toDecibel(float x)
{
    return 20.0f * std::log10(x);
}

float MathEx::toDecibel(float x, float floor)
{
    if (x == 0.0f)
        return floor;
    const float decibels = 20.0f * std::log10(x);
    if (!std::isfinite(decibels) || decibels < floor)
        return floor;
    return decibels;
}

float MathEx::fromDecibel(float decibels)
{
    return std::pow(10.0f, decibels / 20.0f);
}

int MathEx::findLargerPowerOfTwo(int n)
{
    int upper = 1;
    while (upper < n && upper < largestPower)
        upper *= 2;
    return upper;
}

int MathEx::findNearestPowerOfTwo(int n)
{
    if (n <= 0)
        return 0;
    const int upper = findLargerPowerOfTwo(n);
    const int lower = upper / 2;
    // For n = 6 the neighbours 8 and 4 are both 2 away, and the strict comparison gives 4; n = 7
    // gives 8.
    if (upper - int64_t(n) < int64_t(n) - lower)
        return upper;
    return lower == 0 ? upper : lower;
}

int MathEx::log2(int n)
{
    int halvings = 0;
    while (n > 1)
    {
        n /= 2;
        ++halvings;
    }
    return halvings;
}

int64_t MathEx::roundToInt64(double x)
{
    // The cast truncates towards zero, so 2.5 becomes 3 and -2.5 becomes -3.
    return static_cast<int64_t>(x > 0.0 ? x + 0.5 : x - 0.5);
}

float MathEx::toMinusPiToPi(float x)
{
    constexpr double twoPi = 6.283185307179586;
    // For x = 7 the quotient 1.11 rounds to one turn, leaving about 0.717.
    const auto turns = static_cast<int32_t>(std::nearbyint(double(x) / twoPi));
    const auto whole = static_cast<float>(double(turns) * twoPi);
    return x - whole;
}

float MathEx::reverbTimeToGain(float decayTime, float delay)
{
    // When delay equals decayTime the gain is 1/1000, which is -60 dB; both need the same unit.
    return std::pow(1000.0f, -delay / decayTime);
}
} // namespace velk

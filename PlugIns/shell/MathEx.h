#pragma once

// Small numeric conversions shared by the code of every plug-in file, with
// fixed behaviour at their edges.

#include <cstdint>

namespace velk
{
struct MathEx
{
    // 20 log10(x): minus infinity for 0, NaN for a negative x.
    static float toDecibel(float x);
    // The floor for x == 0 and wherever the logarithm is not finite or lies
    // below the floor.
    static float toDecibel(float x, float floor);
    static float fromDecibel(float decibels);
    // The nearer of the two powers of two around n (the lower on a tie);
    // 0 for n <= 0. Defined up to 2^30; larger n give 2^30.
    static int findNearestPowerOfTwo(int n);
    // The smallest power of two not below n (1 for n <= 1); at most 2^30.
    static int findLargerPowerOfTwo(int n);
    // Halvings until the value is 1; 0 for n <= 1.
    static int log2(int n);
    // Halves away from zero.
    static int64_t roundToInt64(double x);
    // x less the nearest whole number of turns: within -pi .. pi.
    static float toMinusPiToPi(float x);
    // The gain after `delay` of a signal that falls by 60 dB over decayTime.
    static float reverbTimeToGain(float decayTime, float delay);
};
} // namespace velk

#pragma once

// Small helpers shared by the dynamics algorithms.

#include "core/audio/Signals.h"

#include <cmath>
#include <cstdint>

namespace velk::audio::dynamics
{
// The nearest integer to x, halves to the even integer.
inline int64_t roundToEven(double x) noexcept
{
    const double f = std::floor(x);
    const double d = x - f;
    int64_t r = static_cast<int64_t>(f);
    if (d > 0.5 || (d == 0.5 && (r & 1) != 0))
        ++r;
    return r;
}

// Milliseconds at a rate as a sample count (nearest, halves to even).
inline int msToSamples(double ms, double rate) noexcept
{
    const double x = ms * rate / 1000.0;
    if (!(x > 0.0))
        return 0;
    return static_cast<int>(roundToEven(std::fmin(x, 1.0e9)));
}

// The power of two nearest to the whole part of rate / 25, a tie going to
// the smaller power (2048 at 44.1 and 48 kHz).
inline int blockSizeForRate(double rate) noexcept
{
    const int64_t h = static_cast<int64_t>(std::fmax(rate / 25.0, 1.0));
    int64_t l = 1;
    while (l < h)
        l *= 2;
    if (l == 1)
        return 1;
    return static_cast<int>((l - h) < (h - l / 2) ? l : l / 2);
}

// One-channel Hann window of n taps (half-sample offsets) scaled by 2 / n,
// so that it sums to 1.
Signal32 normalisedHannKernel(int channels, int n);

// Resizes a block only when its shape differs; keeps the buffer when it is
// large enough.
inline void shape(Signal32& s, int channels, int n)
{
    if (s.getNumOfChannels() != channels || s.getNumOfSamples() != n)
        s.setSize(channels, n);
}

// True when every sample of a shown block is finite.
bool allFinite(const Signal32& s);
} // namespace velk::audio::dynamics

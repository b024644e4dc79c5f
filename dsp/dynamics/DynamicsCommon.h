#pragma once

// Small helpers shared by the dynamics algorithms.

#include "core/audio/Signals.h"

#include <cmath>
#include <cstdint>
#include <vector>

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

// The power of two nearest to h >= 1, a tie going to the smaller power.
inline int nearestPowerOfTwo(int64_t h) noexcept
{
    h = h < 1 ? 1 : h;
    int64_t l = 1;
    while (l < h)
        l *= 2;
    if (l == 1)
        return 1;
    return static_cast<int>((l - h) < (h - l / 2) ? l : l / 2);
}

// The power of two nearest to the whole part of rate / 25, a tie going to
// the smaller power (2048 at 44.1 and 48 kHz).
inline int blockSizeForRate(double rate) noexcept
{
    return nearestPowerOfTwo(static_cast<int64_t>(std::fmax(rate / 25.0, 1.0)));
}

// One-channel Hann window of n taps (half-sample offsets) scaled by 2 / n,
// so that it sums to 1.
Signal32 normalisedHannKernel(int channels, int n);

// The soft-knee static curve of the compressors (levels in dB): threshold T,
// ratio R (below 1 expands), knee half width K. Single precision.
float staticCurve(float level, float T, float R, float K);

// Resizes a block only when its shape differs; keeps the buffer when it is
// large enough.
inline void shape(Signal32& s, int channels, int n)
{
    if (s.getNumOfChannels() != channels || s.getNumOfSamples() != n)
        s.setSize(channels, n);
}

// Integer delay per channel on preallocated rings. A length change moves the
// read point; the history is kept, so a longer delay reaches back into it.
class RingDelay
{
public:
    // Channels and the longest delay to hold without growing; empties it.
    void prepare(int channels, int maxDelay);
    // Takes effect at once; grows the rings (allocating) beyond the prepared
    // length.
    void setDelay(int samples);
    int getDelay() const noexcept { return delay; }
    int getNumChannels() const noexcept { return numChannels; }
    // Silence in every ring.
    void clear();
    // Channel c of in delayed into out, for c below both channel counts;
    // every row has n samples. Call once per channel, then advance(n).
    void processRow(int channel, const float* in, float* out, int n);
    void advance(int n) noexcept { writePosition = (writePosition + static_cast<uint32_t>(n)) & mask; }

private:
    std::vector<std::vector<float>> rings;
    uint32_t mask = 0;
    uint32_t writePosition = 0;
    int numChannels = 0;
    int delay = 0;
};

// Two output blocks used in turn: a caller that keeps the previous output
// while asking for the next one still causes no allocation.
class OutputBuffers
{
public:
    // A block of this shape that nobody else holds (a new one only when both
    // are held or the shape grew).
    Signal32& next(int channels, int n)
    {
        Signal32& pick = isFree(first) ? first : (isFree(second) ? second : first);
        if (!isFree(pick))
            pick = Signal32();
        shape(pick, channels, n);
        return pick;
    }

private:
    static bool isFree(const Signal32& s) { return s.getData() == nullptr || s.getData().use_count() == 1; }
    Signal32 first, second;
};

// True when every sample of a shown block is finite.
bool allFinite(const Signal32& s);
} // namespace velk::audio::dynamics

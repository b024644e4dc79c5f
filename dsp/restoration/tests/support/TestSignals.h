#pragma once

// Seeded signals of the restoration tests.

#include "core/audio/Signals.h"

#include <random>

namespace velk::testing
{
// Gaussian noise of the given standard deviation, channel after channel.
inline audio::Signal32 gaussianNoise(int channels, int length, float sigma, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> n(0.0f, sigma);
    audio::Signal32 s(channels, length);
    for (int c = 0; c < channels; ++c)
        for (int k = 0; k < length; ++k)
            s.getWritePointer(c)[k] = n(rng);
    return s;
}
} // namespace velk::testing

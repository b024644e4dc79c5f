#pragma once

// Formats, regions and noise of the restoration tests.

#include "core/audio/AudioFormat.h"
#include "core/audio/Signals.h"
#include "dsp/restoration/TimeFrequencyGeometry.h"

#include <random>

namespace velk::testing
{
inline audio::AudioFormat makeFormat(int channels, double sampleRate = 44100.0)
{
    audio::AudioFormat f;
    f.sampleRate = sampleRate;
    f.createDefaultChannelMapping(channels);
    return f;
}

// The rectangle [t0, t1] x [f0, f1] as a closed path.
inline audio::TimeFrequencyGeometry rectangle(long long t0, long long t1, float f0, float f1)
{
    audio::TimeFrequencyGeometry g;
    g.startPath(t0, f0);
    g.addLineTo(t1, f0);
    g.addLineTo(t1, f1);
    g.addLineTo(t0, f1);
    g.addLineTo(t0, f0);
    g.endPath();
    return g;
}

// Uniform noise in [-amplitude, amplitude), the same for the same seed.
inline audio::Signal32 uniformNoise(int channels, int length, unsigned seed, float amplitude = 0.5f)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-amplitude, amplitude);
    audio::Signal32 s(channels, length);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            s.getWritePointer(c)[i] = d(rng);
    return s;
}
} // namespace velk::testing

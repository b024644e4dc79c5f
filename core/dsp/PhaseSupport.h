#pragma once

// Signal sources of the phase designs.

#include "core/audio/Signals.h"
#include "core/dsp/NoiseGenerator.h"
#include "core/dsp/SignalGenerator.h"

namespace velk::audio::detail
{
// One row: the raised-cosine fade from start to end over length samples.
inline Signal32 sinusRamp(int length, float start, float end)
{
    return SignalGenerator<float>::generateSinusRamp(1, length, start, end);
}

// channels x length Gaussian samples (standard deviation 1, independent
// channels), the same for the same seed.
inline Signal32 gaussianNoise(int channels, int length, unsigned seed)
{
    NoiseGenerator noise;
    noise.initializeGaussian(channels, 1.0f, 0.0f, seed);
    return noise.generate(length);
}
} // namespace velk::audio::detail

#include "dsp/dynamics/DynamicsCommon.h"

#include <numbers>

namespace velk::audio::dynamics
{
Signal32 normalisedHannKernel(int channels, int n)
{
    Signal32 k(channels, n);
    const float scale = 2.0f / static_cast<float>(n);
    for (int c = 0; c < channels; ++c)
    {
        float* row = k.getWritePointer(c);
        for (int i = 0; i < n; ++i)
        {
            const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (i + 0.5) / n);
            row[i] = static_cast<float>(w) * scale;
        }
    }
    return k;
}

bool allFinite(const Signal32& s)
{
    for (int c = 0; c < s.getNumOfChannels(); ++c)
    {
        const float* row = s.getReadPointer(c);
        for (int i = 0; i < s.getNumOfSamples(); ++i)
            if (!std::isfinite(row[i]))
                return false;
    }
    return true;
}
} // namespace velk::audio::dynamics

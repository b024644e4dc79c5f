/*
 * Turns a level in decibels into one linear factor and multiplies whole channels by it.
 */
#include "effects/more/Volume.h"

#include "core/vector/VectorOps.h"
#include "dsp/dynamics/BlockBuffers.h"

#include <cmath>

namespace velk::audio::volume
{
float gainFactor(float levelDb, bool invert) noexcept
{
    // 0 dB gives 1, -6 dB about 0.501 and 20 dB gives 10.
    const float gain = static_cast<float>(std::pow(10.0, static_cast<double>(levelDb) / 20.0));
    return invert ? -gain : gain;
}

void applyGain(const Signal32& in, float gain, Signal32& out)
{
    const int channels = in.getNumOfChannels();
    const int n = in.getNumOfSamples();
    dynamics::prepareBlock(out, channels, n);
    for (int c = 0; c < channels; ++c)
        vec::mulC(in.getReadPointer(c), gain, out.getWritePointer(c), n);
}
} // namespace velk::audio::volume

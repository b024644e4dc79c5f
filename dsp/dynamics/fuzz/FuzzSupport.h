#pragma once

// Pieces shared by the dynamics fuzz targets: seed parameter writes, noise
// blocks and the finite-output check.

#include "core/audio/Signals.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace velk::fuzzing
{
// Appends a parameter write as the targets read it: index byte, then the
// value's four bytes, little-endian.
inline void appendWrite(std::vector<uint8_t>& seed, uint8_t index, float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    seed.push_back(index);
    for (int i = 0; i < 4; ++i)
        seed.push_back(uint8_t(bits >> (8 * i)));
}

// A block of full-scale noise from a running generator state.
inline audio::Signal32 noiseBlock(int channels, int length, uint32_t& state)
{
    audio::Signal32 block(channels, length);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
        {
            state = state * 1664525u + 1013904223u;
            block.getWritePointer(c)[i] = float(int32_t(state)) * (1.0f / 2147483648.0f);
        }
    return block;
}

// Finite input must give finite output.
inline void abortUnlessFinite(const audio::Signal32& out)
{
    for (int c = 0; c < out.getNumOfChannels(); ++c)
        for (int i = 0; i < out.getNumOfSamples(); ++i)
            if (!std::isfinite(out.getReadPointer(c)[i]))
                std::abort();
}
} // namespace velk::fuzzing

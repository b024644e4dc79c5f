#pragma once

// Formats of the restoration tests: a rate and the default speaker layout.

#include "core/audio/AudioFormat.h"

namespace velk::testing
{
inline audio::AudioFormat makeFormat(int channels, double sampleRate = 44100.0)
{
    audio::AudioFormat f;
    f.sampleRate = sampleRate;
    f.createDefaultChannelMapping(channels);
    return f;
}
} // namespace velk::testing

#pragma once

// The peer that true-peak tests are judged by: libebur128's true peak of a
// signal's chosen channels (all by default), the largest of them.

#include "core/audio/Signals.h"

#include <ebur128.h>

#include <algorithm>
#include <numeric>
#include <vector>

namespace velk::testsupport
{
inline double libebur128TruePeak(const audio::Signal32& s, double rate, std::vector<int> channels = {})
{
    if (channels.empty())
    {
        channels.resize(size_t(s.getNumOfChannels()));
        std::iota(channels.begin(), channels.end(), 0);
    }
    ebur128_state* state = ebur128_init(unsigned(channels.size()), unsigned(rate), EBUR128_MODE_TRUE_PEAK);
    std::vector<float> frames(channels.size() * size_t(s.getNumOfSamples()));
    for (int i = 0; i < s.getNumOfSamples(); ++i)
        for (size_t k = 0; k < channels.size(); ++k)
            frames[size_t(i) * channels.size() + k] = s.getReadPointer(channels[k])[i];
    ebur128_add_frames_float(state, frames.data(), size_t(s.getNumOfSamples()));
    double most = 0.0;
    for (size_t k = 0; k < channels.size(); ++k)
    {
        double peak = 0.0;
        ebur128_true_peak(state, unsigned(k), &peak);
        most = std::max(most, peak);
    }
    ebur128_destroy(&state);
    return most;
}
} // namespace velk::testsupport

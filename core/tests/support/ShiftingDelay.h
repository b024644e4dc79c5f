#pragma once

// A test processor whose output latency changes in the middle of a stream,
// and what a consumer that follows the change delivers.

#include "core/audio/BaseAudioProcessor.h"

#include <algorithm>
#include <string>
#include <vector>

namespace velk::testsupport
{
using audio::BaseAudioProcessor;
using audio::ProcessingInfo;
using audio::Signal32;

// Delays by `from` samples, and by `to` from the first block that starts at
// or after input sample `at` on, reporting the delay of its last block: at
// the change its read position jumps, so a growth repeats input and a
// shrinkage skips the input in [start - from, start - to), start being where
// the change happened (changedAt).
class ShiftingDelay : public BaseAudioProcessor
{
public:
    ShiftingDelay(int from, int to, long long at) : m_from(from), m_to(to), m_at(at) {}
    ProcessingInfo getProcessingInfo() const override
    {
        ProcessingInfo info;
        info.outputLatency = m_delay;
        return info;
    }
    void reset() override
    {
        m_history.clear();
        m_delay = m_from;
        m_fed = 0;
        changedAt = -1;
    }
    Signal32 process(const Signal32& input, bool) override
    {
        const int channels = input.getNumOfChannels(), n = input.getNumOfSamples();
        if (int(m_history.size()) != channels)
            m_history.assign(size_t(channels), {});
        if (changedAt < 0 && m_fed >= m_at)
        {
            changedAt = m_fed;
            m_delay = m_to;
        }
        Signal32 out(channels, n);
        for (int c = 0; c < channels; ++c)
        {
            std::vector<float>& h = m_history[size_t(c)];
            h.insert(h.end(), input.getReadPointer(c), input.getReadPointer(c) + n);
            for (int k = 0; k < n; ++k)
            {
                const long long source = m_fed + k - m_delay;
                out.getWritePointer(c)[k] = source >= 0 ? h[size_t(source)] : 0.0f;
            }
        }
        m_fed += n;
        return out;
    }
    std::string getName() const override { return "Shifting delay"; }
    UUID getUniqueIdentifier() const override { return *UUID::fromString("6a1d2e30-0005-4c00-8000-000000000005"); }

    // The input position of the block the change came with, or -1.
    long long changedAt = -1;

private:
    int m_from, m_to;
    long long m_at;
    int m_delay = m_from;
    long long m_fed = 0;
    std::vector<std::vector<float>> m_history;
};

// The input as a consumer that follows a ShiftingDelay's latency delivers
// it: samples a shrinkage skipped are silent.
inline Signal32 shiftedExpectation(const Signal32& input, int from, int to, long long changedAt)
{
    Signal32 copy(input.getNumOfChannels(), input.getNumOfSamples());
    for (int c = 0; c < input.getNumOfChannels(); ++c)
    {
        std::copy_n(input.getReadPointer(c), input.getNumOfSamples(), copy.getWritePointer(c));
        for (long long k = std::max(changedAt - from, 0LL); k < changedAt - to && k < copy.getNumOfSamples(); ++k)
            copy.getWritePointer(c)[k] = 0.0f;
    }
    return copy;
}
} // namespace velk::testsupport

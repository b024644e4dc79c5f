#pragma once

// Keeps a processor's output in place of its input while its output latency
// changes, for a consumer that reads the latency after every block (it holds
// for that block's output). The latency at the start is dropped from the
// front of the output. When it grows by d, the next d output samples (what
// the processor gives around the change, standing for no new input) are
// dropped; when it shrinks by d, d samples of silence are owed before the
// next output (the processor skipped that input).

#include <algorithm>
#include <cstdint>

namespace velk::audio
{
class LatencyFollower
{
public:
    explicit LatencyFollower(int32_t latency = 0) { restart(latency); }

    // A new stream: the whole latency is to be dropped.
    void restart(int32_t latency)
    {
        m_latency = std::max<int32_t>(latency, 0);
        m_skip = m_latency;
    }

    // The latency is already in place: only changes from it are followed.
    void hold(int32_t latency)
    {
        m_latency = std::max<int32_t>(latency, 0);
        m_skip = 0;
    }

    // Takes the latency reported after a block; the growth, or 0.
    int64_t follow(int32_t latency)
    {
        const int32_t now = std::max<int32_t>(latency, 0);
        const int64_t change = int64_t(now) - m_latency;
        m_skip += change;
        m_latency = now;
        return std::max<int64_t>(change, 0);
    }

    // Silence owed before the next output.
    int64_t owedSilence() const { return m_skip < 0 ? -m_skip : 0; }
    void silenceGiven(int64_t n) { m_skip += std::clamp<int64_t>(n, 0, owedSilence()); }

    // Of an output of n samples, how many to drop from its front.
    int64_t dropFrom(int64_t n)
    {
        const int64_t dropped = std::clamp<int64_t>(m_skip, 0, std::max<int64_t>(n, 0));
        m_skip -= dropped;
        return dropped;
    }
    // Output samples still to drop.
    int64_t pendingDrop() const { return std::max<int64_t>(m_skip, 0); }

    int32_t latency() const { return m_latency; }

private:
    int32_t m_latency = 0;
    // Output still to drop; below zero, silence owed.
    int64_t m_skip = 0;
};
} // namespace velk::audio

#pragma once

// Switches channels of a played signal off and on without a click: each
// channel's gain moves linearly towards 0 or 1 over a fixed number of frames
// whenever its bit in the mask changes. The mask is an atomic written by any
// thread; apply runs on one thread (the device thread) and neither allocates
// nor locks. A channel whose gain has reached 1 is left untouched, so it
// plays bit-exactly; one that has reached 0 is cleared.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <iterator>

namespace velk::audio
{
class ChannelMaskRamp
{
public:
    static constexpr int maximumChannels = 64;
    static constexpr uint64_t allChannels = ~uint64_t(0);

    ChannelMaskRamp() noexcept { std::fill(std::begin(m_gains), std::end(m_gains), 1.0f); }

    // Bit c set: channel c plays. Channels beyond 64 always play.
    void setMask(uint64_t mask) noexcept { m_mask.store(mask, std::memory_order_release); }
    uint64_t getMask() const noexcept { return m_mask.load(std::memory_order_acquire); }

    // The ramp's length in frames (at least 1); any thread.
    void setRampLength(int frames) noexcept
    {
        m_step.store(1.0f / float(std::max(frames, 1)), std::memory_order_relaxed);
    }

    // Has the next apply put every gain at the mask's value at once (a new
    // play whose first frames must not fade in).
    void jumpToMask() noexcept { m_jump.store(true, std::memory_order_release); }

    // Applies the gains to n frames of the rows (null rows are skipped).
    void apply(float* const* rows, int channels, int n) noexcept
    {
        const uint64_t mask = m_mask.load(std::memory_order_acquire);
        const bool jump = m_jump.exchange(false, std::memory_order_acq_rel);
        const int count = std::min(channels, maximumChannels);
        const float up = m_step.load(std::memory_order_relaxed);
        for (int c = 0; c < count; ++c)
        {
            const float target = (mask >> c) & 1u ? 1.0f : 0.0f;
            float gain = jump ? target : m_gains[c];
            float* row = rows[c];
            if (row == nullptr || n <= 0)
            {
                m_gains[c] = gain;
                continue;
            }
            int i = 0;
            if (gain != target)
            {
                const float step = target > gain ? up : -up;
                for (; i < n && gain != target; ++i)
                {
                    gain += step;
                    if ((step > 0.0f && gain >= target) || (step < 0.0f && gain <= target))
                        gain = target;
                    row[i] *= gain;
                }
            }
            if (gain == 0.0f)
                std::fill(row + i, row + n, 0.0f);
            m_gains[c] = gain;
        }
    }

    // The gain reached (for the thread that applies).
    float getGain(int channel) const noexcept
    {
        return channel >= 0 && channel < maximumChannels ? m_gains[channel] : 1.0f;
    }

private:
    std::atomic<uint64_t> m_mask{allChannels};
    std::atomic<bool> m_jump{false};
    std::atomic<float> m_step{1.0f / 240.0f};
    float m_gains[maximumChannels];
};
} // namespace velk::audio

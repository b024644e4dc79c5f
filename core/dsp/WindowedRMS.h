#pragma once

// Short-window RMS statistics per channel: the largest window level, where it
// occurred, and the mean of all window levels. Blocks of any length are
// queued; every complete, non-overlapping window is evaluated once the queue
// holds more samples than a window.

#include "core/audio/AudioFormat.h"
#include "core/audio/SignalQueue.h"
#include "core/audio/Signals.h"

#include <cstdint>
#include <vector>

namespace velk::audio
{
class WindowedRMS
{
public:
    WindowedRMS() = default;
    virtual ~WindowedRMS() = default;

    // Stores the format and the window length (samples) and clears the
    // statistics to one 0 entry per channel. Queued samples stay queued.
    // A window length below 1 evaluates nothing.
    void setFormat(const AudioFormat format, int windowLength);

    // Queues the block and evaluates every complete window.
    void process(const Signal32 block);

    const std::vector<float>& getMaximumLevels() const noexcept { return maximumLevels; }
    const std::vector<float>& getAverageLevels() const noexcept { return averageLevels; }
    // The sample position of the middle of the window that gave the maximum.
    const std::vector<int64_t>& getMaximumPositions() const noexcept { return maximumPositions; }
    int64_t getWindowCount() const noexcept { return windowCount; }

    const AudioFormat& getFormat() const noexcept { return format; }
    int getWindowLength() const noexcept { return windowLength; }

private:
    SignalQueue32 queue;
    std::vector<float> maximumLevels;
    std::vector<float> averageLevels;
    std::vector<int64_t> maximumPositions;
    AudioFormat format;
    int windowLength = 0;
    int64_t windowCount = 0;
    // One window taken out of the queue, reused while the shape holds.
    Signal32 window;
};
} // namespace velk::audio

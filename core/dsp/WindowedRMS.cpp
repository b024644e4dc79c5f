/*
 * Cuts queued audio into windows and folds each window's RMS into a running mean and a maximum per
 * channel. setFormat must come before process, which returns at once while the window length is 0.
 */
#include "core/dsp/WindowedRMS.h"

#include <algorithm>
#include <cstddef>

namespace velk::audio
{
void WindowedRMS::setFormat(const AudioFormat newFormat, int newWindowLength)
{
    format = newFormat;
    windowLength = newWindowLength;
    windowCount = 0;
    const auto channels = static_cast<std::size_t>(format.getNumOfChannels());
    maximumLevels.assign(channels, 0.0f);
    averageLevels.assign(channels, 0.0f);
    maximumPositions.assign(channels, 0);
}

void WindowedRMS::process(const Signal32 block)
{
    // Without a window nothing is evaluated, so nothing is kept either.
    if (windowLength < 1)
        return;
    queue.add(block);
    // Strictly more: a window that is exactly full waits for the next sample.
    while (queue.getNumOfSamples() > windowLength)
    {
        const int channels = std::max(queue.getNumOfChannels(), 0);
        if (window.getNumOfChannels() != channels || window.getNumOfSamples() != windowLength)
            window = Signal32(channels, windowLength);
        queue.get(window);
        const std::vector<float> rms = window.getRmsLevels();

        const float count = static_cast<float>(windowCount);
        // Running mean without a stored sum: after two windows averaging 0.3, a third of 0.6 gives
        // 0.3 * 2/3 + 0.6 / 3 = 0.4.
        const float keep = count / (count + 1.0f);
        const float add = 1.0f / (count + 1.0f);
        const std::size_t measured = std::min(rms.size(), averageLevels.size());
        for (std::size_t i = 0; i < measured; ++i)
        {
            averageLevels[i] = keep * averageLevels[i] + add * rms[i];
            // On a tie the earlier window keeps the position.
            if (rms[i] > maximumLevels[i])
            {
                maximumLevels[i] = rms[i];
                // The third window of 480 samples gives 2 * 480 + 240 = 1200.
                maximumPositions[i] = windowCount * windowLength + windowLength / 2;
            }
        }
        ++windowCount;
    }
}
} // namespace velk::audio

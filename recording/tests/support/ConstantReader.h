#pragma once

// A CD-format source for the CD tests: `samples` samples of a constant,
// optionally delivering `missingPerRead` fewer samples than asked (the rest
// of the block is garbage a reader's user must not take) and sleeping on
// every read.

#include "core/audio/BaseAudioReader.h"
#include "core/audio/Signals.h"
#include "recording/AudioCdLayout.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace velk::cdtest
{
class ConstantReader : public audio::BaseAudioReader
{
public:
    ConstantReader(long long samples, float level, int missingPerRead = 0, int sleepMs = 0)
        : length(samples), value(level), missing(missingPerRead), sleep(sleepMs)
    {
    }
    audio::AudioFormat getFormat() const override { return editing::AudioCdTrack::cdFormat(); }
    bool canSeek() const override { return true; }
    bool setPosition(long long p) override
    {
        position = p;
        return true;
    }
    long long getPosition() const override { return position; }
    long long getNumOfSourceSamples() const override { return length; }
    int read(audio::Signal32& signal) override
    {
        if (sleep > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(sleep));
        const int n = std::max(0, signal.getNumOfSamples() - missing);
        for (int c = 0; c < signal.getNumOfChannels(); ++c)
            for (int i = 0; i < signal.getNumOfSamples(); ++i)
                signal.getWritePointer(c)[i] = i < n ? value : 0.77f;
        position += signal.getNumOfSamples();
        return n;
    }

private:
    long long length, position = 0;
    float value;
    int missing, sleep;
};
} // namespace velk::cdtest

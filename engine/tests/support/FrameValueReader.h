#pragma once

// A seekable stereo source whose every sample is a function of its frame
// (the same on both channels); silence while paused.

#include "core/tests/support/SeekableTestReader.h"

#include <functional>

namespace velk::testsupport
{
class FrameValueReader : public SeekableTestReader
{
public:
    FrameValueReader(double rate, long long length, std::function<float(long long frame)> value)
        : m_value(std::move(value))
    {
        m_format = audio::AudioFormat(2, rate);
        m_numOfSourceSamples = length;
    }
    int read(audio::Signal32& block) override
    {
        for (int c = 0; c < block.getNumOfChannels(); ++c)
        {
            float* row = block.getWritePointer(c);
            for (int i = 0; i < block.getNumOfSamples(); ++i)
                row[i] = m_paused ? 0.0f : m_value(m_position + i);
        }
        if (!m_paused)
            m_position += block.getNumOfSamples();
        return block.getNumOfSamples();
    }

private:
    std::function<float(long long)> m_value;
};
} // namespace velk::testsupport

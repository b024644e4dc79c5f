#pragma once

// Base of the readers that tests and benchmarks make up: it seeks anywhere
// by keeping the position, which read() of the derived reader advances.

#include "core/audio/BaseAudioReader.h"

namespace velk::testsupport
{
class SeekableTestReader : public velk::audio::BaseAudioReader
{
public:
    bool canSeek() const override { return true; }
    bool setPosition(long long p) override
    {
        m_position = p;
        return true;
    }
    long long getPosition() const override { return m_position; }

protected:
    long long m_position = 0;
};
} // namespace velk::testsupport

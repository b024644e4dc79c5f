#pragma once

// The pull interface of audio: every decoder and every reader that delivers
// blocks derives from it.

#include "core/audio/AudioFormat.h"
#include "core/audio/Signals.h"

namespace velk::audio
{
class BaseAudioReader
{
public:
    BaseAudioReader() = default;
    virtual ~BaseAudioReader() = default;

    // A copy of the reader's format.
    virtual AudioFormat getFormat() const;
    // False here: a reader that can seek says so.
    virtual bool canSeek() const;
    // False here: nothing moves.
    virtual bool setPosition(long long position);
    // Throws std::runtime_error "Call to tell in source that's not seekable";
    // seekable readers override it.
    virtual long long getPosition() const;
    // The number of frames of the source (as the derived reader stored it).
    virtual long long getNumOfSourceSamples() const;
    // Fills the block from the current position; returns the frames taken
    // from the source.
    virtual int read(Signal32& signal) = 0;
    // Stores the paused flag.
    virtual void setPaused(bool paused);

    bool isPaused() const noexcept { return m_paused; }

protected:
    // Filled by derived readers.
    bool m_paused = false;
    AudioFormat m_format;
    long long m_numOfSourceSamples = 0;
};
} // namespace velk::audio

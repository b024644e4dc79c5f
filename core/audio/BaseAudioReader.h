#pragma once

// The pull interface of audio: every decoder and every reader that delivers
// blocks derives from it (file decoders, document and temporary-audio
// readers, silence, and the adapters that take another reader as their
// source and share its ownership).
//
// Contract of read(block): the block carries the request. Its channel count
// must be the reader's and its length is the number of frames wanted. The
// reader makes the block's buffer unique, fills every channel over the whole
// length and returns the frames delivered; the position advances by that
// count. Readers that stand for a timeline (segments, silence, processing,
// read-ahead, scrub) deliver silence where their source has no audio and
// return the block length.
//
// A reader is read by one thread at a time. Its paused flag may be set from
// another thread; readers that allow seeking from another thread guard
// their state themselves.

#include "core/audio/AudioFormat.h"
#include "core/audio/Signals.h"

#include <atomic>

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
    // Stores the paused flag; what a paused reader delivers is up to it.
    virtual void setPaused(bool paused);

    bool isPaused() const noexcept { return m_paused.load(std::memory_order_acquire); }

protected:
    // Set by whoever controls the reader, read by the reading thread.
    std::atomic<bool> m_paused{false};
    // Filled by derived readers.
    AudioFormat m_format;
    long long m_numOfSourceSamples = 0;
};
} // namespace velk::audio

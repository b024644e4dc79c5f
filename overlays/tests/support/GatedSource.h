/*
 * Every reader that createAudioReader makes shares its source's one Gate, so a single release()
 * frees them all, and the gate then stays open for later reads. A read passes the gate first and
 * only then fills its block with a sine computed from its position. The counters are atomic, so
 * another thread can watch reads arrive or block without taking the lock.
 */
#pragma once

// A media source whose reads block until its gate opens, for the tests that
// show the message thread never waits for a render or a read.

#include "core/audio/BaseAudioReader.h"
#include "core/tests/support/SeekableTestReader.h"
#include "document/SegmentedAudio.h"

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace velk::vistest
{
using audio::AudioFormat;
using audio::BaseAudioReader;
using audio::Signal32;

// Reads block until the gate opens.
struct Gate
{
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;
    // Raised under the lock before the wait and lowered after it, so a nonzero value shows that a
    // read was held back.
    std::atomic<int> waiting{0};
    std::atomic<int> reads{0};

    void release()
    {
        std::lock_guard<std::mutex> l(lock);
        open = true;
        changed.notify_all();
    }
    void pass()
    {
        ++reads;
        std::unique_lock<std::mutex> l(lock);
        if (!open)
        {
            ++waiting;
            // The predicate sends a spurious wakeup back to waiting while open is still false.
            changed.wait(l, [this] { return open; });
            --waiting;
        }
    }
};

class GatedSource : public editing::BaseMediaSource
{
public:
    GatedSource(std::shared_ptr<Gate> gate, int channels) : m_gate(std::move(gate)), m_format(channels, 48000.0) {}

    class Reader : public velk::testsupport::SeekableTestReader
    {
    public:
        Reader(std::shared_ptr<Gate> gate, const AudioFormat& format) : m_gate(std::move(gate)) { m_format = format; }
        int read(Signal32& block) override
        {
            m_gate->pass();
            for (int c = 0; c < block.getNumOfChannels(); ++c)
            {
                float* out = block.getWritePointer(c);
                // The phase comes from m_position, so consecutive blocks join without a jump;
                // channel c runs at c + 1 times the first channel's frequency.
                for (int k = 0; k < block.getNumOfSamples(); ++k)
                    out[k] = 0.5f * std::sin(0.01f * float(m_position + k) * float(c + 1));
            }
            m_position += block.getNumOfSamples();
            return block.getNumOfSamples();
        }

    private:
        std::shared_ptr<Gate> m_gate;
    };

    std::shared_ptr<BaseAudioReader> createAudioReader(int) override
    {
        return std::make_shared<Reader>(m_gate, m_format);
    }
    AudioFormat getAudioFormat() const override { return m_format; }
    long long getLength() const override { return 48000 * 10; }

private:
    std::shared_ptr<Gate> m_gate;
    AudioFormat m_format;
};
} // namespace velk::vistest

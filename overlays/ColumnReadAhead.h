#pragma once

// Reads the sample blocks of a rendering's pixel columns one column ahead on
// a one-worker pool: while column j is analysed, column j + 1 is read into
// the other of two blocks.

#include "core/ThreadPool.h"
#include "core/audio/BaseAudioReader.h"

#include <functional>
#include <future>
#include <memory>

namespace velk::audio
{
class ColumnReadAhead
{
public:
    // count columns of channels x length samples; positionOf(j) is where
    // column j's block starts.
    ColumnReadAhead(std::shared_ptr<ThreadPool> pool, std::shared_ptr<BaseAudioReader> reader, int channels,
                    int length, int count, std::function<long long(int)> positionOf)
        : m_pool(std::move(pool)), m_reader(std::move(reader)), m_count(count), m_positionOf(std::move(positionOf))
    {
        m_blocks[0] = Signal32(channels, length, 0.0f);
        m_blocks[1] = Signal32(channels, length, 0.0f);
        if (m_count > 0)
            m_pending = queue(0);
    }

    // Waits for the read in flight: it uses the blocks and the reader.
    ~ColumnReadAhead() { settle(); }

    ColumnReadAhead(const ColumnReadAhead&) = delete;
    ColumnReadAhead& operator=(const ColumnReadAhead&) = delete;

    // Column j's block (columns are taken in order 0, 1, ...), valid until
    // the next call; queues the read of column j + 1 first. Null when the
    // pool dropped the read (it was stopped).
    const Signal32* take(int j)
    {
        if (!m_pending.valid())
            return nullptr;
        try
        {
            m_pending.get();
        }
        catch (...)
        {
            return nullptr;
        }
        if (j + 1 < m_count)
            m_pending = queue(j + 1);
        return &m_blocks[j & 1];
    }

private:
    std::future<void> queue(int j)
    {
        Signal32* block = &m_blocks[j & 1];
        const long long position = m_positionOf(j);
        std::shared_ptr<BaseAudioReader> reader = m_reader;
        return m_pool->add([reader, block, position]() {
            reader->setPosition(position);
            reader->read(*block);
        });
    }

    void settle()
    {
        if (!m_pending.valid())
            return;
        try
        {
            m_pending.get();
        }
        catch (...)
        {
        }
    }

    std::shared_ptr<ThreadPool> m_pool;
    std::shared_ptr<BaseAudioReader> m_reader;
    int m_count;
    std::function<long long(int)> m_positionOf;
    Signal32 m_blocks[2];
    std::future<void> m_pending;
};
} // namespace velk::audio

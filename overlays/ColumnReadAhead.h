#pragma once

// Reads the sample blocks of a rendering's pixel columns ahead on a
// one-worker pool: while the columns of one batch are analysed, the next
// batch is read into the other set of blocks. One read job is in flight at a
// time; batches of several columns keep the hand-overs between the threads
// few.

#include "core/ThreadPool.h"
#include "core/audio/BaseAudioReader.h"

#include <algorithm>
#include <functional>
#include <future>
#include <memory>
#include <vector>

namespace velk::audio
{
class ColumnReadAhead
{
public:
    static constexpr int batchSize = 8;

    // count columns of channels x length samples; positionOf(j) is where
    // column j's block starts.
    ColumnReadAhead(std::shared_ptr<ThreadPool> pool, std::shared_ptr<BaseAudioReader> reader, int channels,
                    int length, int count, std::function<long long(int)> positionOf)
        : m_pool(std::move(pool)), m_reader(std::move(reader)), m_count(count), m_positionOf(std::move(positionOf))
    {
        for (auto& set : m_sets)
            for (int i = 0; i < batchSize; ++i)
                set.blocks.emplace_back(channels, length, 0.0f);
        if (m_count > 0)
            m_pending = queue(0);
    }

    // Waits for the read in flight: it uses the blocks and the reader.
    ~ColumnReadAhead() { settle(); }

    ColumnReadAhead(const ColumnReadAhead&) = delete;
    ColumnReadAhead& operator=(const ColumnReadAhead&) = delete;

    // Column j's block (columns are taken in order 0, 1, ...), valid until
    // the next batch is taken. Null when the pool dropped the read (it was
    // stopped).
    const Signal32* take(int j)
    {
        const int batch = j / batchSize;
        if (j % batchSize == 0)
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
            if ((batch + 1) * batchSize < m_count)
                m_pending = queue(batch + 1);
        }
        return &m_sets[batch & 1].blocks[static_cast<size_t>(j % batchSize)];
    }

private:
    struct BlockSet
    {
        std::vector<Signal32> blocks;
    };

    std::future<void> queue(int batch)
    {
        BlockSet* set = &m_sets[batch & 1];
        std::vector<long long> positions;
        for (int j = batch * batchSize; j < std::min((batch + 1) * batchSize, m_count); ++j)
            positions.push_back(m_positionOf(j));
        std::shared_ptr<BaseAudioReader> reader = m_reader;
        return m_pool->add([reader, set, positions = std::move(positions)]() {
            for (size_t i = 0; i < positions.size(); ++i)
            {
                reader->setPosition(positions[i]);
                reader->read(set->blocks[i]);
            }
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
    BlockSet m_sets[2];
    std::future<void> m_pending;
};
} // namespace velk::audio

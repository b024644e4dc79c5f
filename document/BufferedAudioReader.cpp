#include "document/BufferedAudioReader.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace velk::audio
{
BufferedAudioReader::BufferedAudioReader(std::shared_ptr<BaseAudioReader> source, int blockSize,
                                         std::shared_ptr<ThreadPool> pool)
    : m_source(std::move(source)), m_pool(std::move(pool)), m_blockSize(std::max(1, blockSize))
{
    if (m_source == nullptr)
        throw std::invalid_argument("BufferedAudioReader: no source");
    if (m_pool == nullptr)
        throw std::invalid_argument("BufferedAudioReader: no pool");
    m_format = m_source->getFormat();
    m_numOfSourceSamples = m_source->getNumOfSourceSamples();
    m_channels = m_format.getNumOfChannels();
    m_ready = Signal32(m_channels, m_blockSize, 0.0f);
    m_spare = Signal32(m_channels, m_blockSize, 0.0f);
    queueRead(0);
}

BufferedAudioReader::~BufferedAudioReader()
{
    // The pool runs one job at a time in order, so when the last one is done
    // no earlier one can still touch the buffers.
    if (m_pending.valid())
        m_pending.wait();
}

bool BufferedAudioReader::canSeek() const
{
    return m_source->canSeek();
}

long long BufferedAudioReader::getPosition() const
{
    return m_position;
}

void BufferedAudioReader::queueRead(long long start)
{
    m_pendingStart = start;
    m_pending = m_pool->add([this, start]() {
        std::lock_guard lock(m_mutex);
        m_source->setPosition(start);
        m_source->read(m_spare);
    });
}

bool BufferedAudioReader::takePendingRead(bool wait)
{
    if (!wait && m_pending.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return false;
    bool failed = false;
    try
    {
        m_pending.get();
    }
    catch (...)
    {
        // The source threw or the job was dropped: what the buffer holds is
        // not the source's audio.
        failed = true;
    }
    std::swap(m_ready, m_spare);
    if (failed)
        for (int c = 0; c < m_channels; ++c)
            std::fill_n(m_ready.getWritePointer(c), m_blockSize, 0.0f);
    m_bufferStart = m_pendingStart;
    m_bufferEnd = m_pendingStart + m_blockSize;
    return true;
}

void BufferedAudioReader::setPaused(bool paused)
{
    {
        std::lock_guard lock(m_mutex);
        m_paused = paused;
    }
    m_pausedFlag.store(paused);
}

bool BufferedAudioReader::setPosition(long long position)
{
    if (position == m_position)
        return true;
    if (position < m_bufferStart || position >= m_bufferEnd)
    {
        m_bufferStart = 0;
        m_bufferEnd = 0;
        queueRead(position);
    }
    m_position = position;
    return true;
}

int BufferedAudioReader::read(Signal32& block)
{
    const int n = block.getNumOfSamples();
    if (n <= 0 || block.getData() == nullptr)
        return std::max(n, 0);
    const int outChannels = block.getNumOfChannels();

    auto silence = [&](int from) {
        for (int c = 0; c < outChannels; ++c)
            std::fill(block.getWritePointer(c) + from, block.getWritePointer(c) + n, 0.0f);
    };

    if (m_pausedFlag.load())
    {
        silence(0);
        return n;
    }

    const bool neverWait = m_neverWait.load();
    int done = 0;
    while (done < n)
    {
        if (m_position < m_bufferStart || m_position >= m_bufferEnd)
        {
            if (m_pending.valid())
            {
                if (!takePendingRead(!neverWait))
                {
                    silence(done);
                    m_position += n - done;
                    ++m_underruns;
                    return n;
                }
                // Read on behind the new block, or restart at the position
                // when the block came too late to hold it.
                if (m_position >= m_bufferStart && m_position < m_bufferEnd)
                    queueRead(m_bufferEnd);
                else
                {
                    queueRead(m_position);
                    continue;
                }
            }
            else if (neverWait)
            {
                queueRead(m_position);
                silence(done);
                m_position += n - done;
                ++m_underruns;
                return n;
            }
            else
            {
                std::lock_guard lock(m_mutex);
                m_source->setPosition(m_position);
                m_source->read(m_ready);
                m_bufferStart = m_position;
                m_bufferEnd = m_position + m_blockSize;
            }
        }

        const int offset = static_cast<int>(m_position - m_bufferStart);
        const int k = static_cast<int>(std::min<long long>(m_bufferEnd - m_position, n - done));
        // A request for exactly the whole ready buffer takes the buffer
        // itself; the caller's buffer is read into next. Nothing stays
        // buffered then, so a seek back reads the source again.
        if (done == 0 && offset == 0 && k == n && n == m_blockSize && outChannels == m_channels && !neverWait)
        {
            std::swap(block, m_ready);
            m_position += n;
            m_bufferStart = 0;
            m_bufferEnd = 0;
            return n;
        }
        const int shared = std::min(outChannels, m_channels);
        for (int c = 0; c < shared; ++c)
            std::memcpy(block.getWritePointer(c) + done, m_ready.getReadPointer(c) + offset, sizeof(float) * size_t(k));
        for (int c = shared; c < outChannels; ++c)
            std::fill_n(block.getWritePointer(c) + done, k, 0.0f);
        m_position += k;
        done += k;
    }
    return n;
}
} // namespace velk::audio

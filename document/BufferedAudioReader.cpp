#include "document/BufferedAudioReader.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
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
    // At most one job of this reader waits in the queue at any time.
    m_pool->reserve(1);
    queueRead(0);
}

BufferedAudioReader::~BufferedAudioReader()
{
    // The jobs point at this reader: wait until none is queued or running.
    // A stopped pool runs none of them any more once its workers are gone.
    std::unique_lock lock(m_doneMutex);
    while (m_liveJobs.load() > 0 && !(m_pool->isStopped() && m_pool->getNumWorkers() == 0))
        m_done.wait_for(lock, std::chrono::milliseconds(20));
    lock.unlock();
    m_pool->release(1);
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
    m_requestStart.store(start);
    m_requested.store(++m_requestedHere);
    // A job that has not started yet takes this request when it starts.
    m_unposted = m_queuedJobs.load() == 0;
    postRequest(!m_neverWait.load());
}

void BufferedAudioReader::postRequest(bool wait)
{
    if (!m_unposted)
        return;
    m_queuedJobs.fetch_add(1);
    m_liveJobs.fetch_add(1);
    std::function<void()> job = [this] { serveRequest(); };
    const bool posted = wait ? m_pool->post(std::move(job)) : m_pool->tryPost(job);
    if (!posted)
    {
        m_queuedJobs.fetch_sub(1);
        m_liveJobs.fetch_sub(1);
        return;
    }
    m_unposted = false;
}

void BufferedAudioReader::serveRequest()
{
    m_queuedJobs.fetch_sub(1);
    unsigned long long number = 0;
    long long start = 0;
    do
    {
        number = m_requested.load();
        start = m_requestStart.load();
    } while (m_requested.load() != number);
    if (number != m_completed.load())
    {
        bool failed = false;
        {
            std::lock_guard lock(m_mutex);
            try
            {
                m_source->setPosition(start);
                m_source->read(m_spare);
            }
            catch (...)
            {
                // What the buffer holds is not the source's audio.
                failed = true;
            }
        }
        m_completedStart = start;
        m_completedFailed = failed;
        m_completed.store(number);
    }
    // Last touch of the reader: its destructor waits on this lock.
    std::lock_guard lock(m_doneMutex);
    m_liveJobs.fetch_sub(1);
    m_done.notify_all();
}

bool BufferedAudioReader::takePendingRead(bool wait)
{
    if (m_completed.load() != m_requestedHere)
    {
        if (!wait)
        {
            postRequest(false);
            return false;
        }
        postRequest(true);
        std::unique_lock lock(m_doneMutex);
        while (m_completed.load() != m_requestedHere)
        {
            // A stopped pool never serves the request: its block is silence.
            if (m_pool->isStopped() || m_unposted)
            {
                m_taken = m_requestedHere;
                m_bufferStart = m_requestStart.load();
                m_bufferEnd = m_bufferStart + m_blockSize;
                for (int c = 0; c < m_channels; ++c)
                    std::fill_n(m_ready.getWritePointer(c), m_blockSize, 0.0f);
                return true;
            }
            m_done.wait_for(lock, std::chrono::milliseconds(20));
        }
    }
    std::swap(m_ready, m_spare);
    if (m_completedFailed)
        for (int c = 0; c < m_channels; ++c)
            std::fill_n(m_ready.getWritePointer(c), m_blockSize, 0.0f);
    m_taken = m_requestedHere;
    m_bufferStart = m_completedStart;
    m_bufferEnd = m_completedStart + m_blockSize;
    return true;
}

void BufferedAudioReader::setPaused(bool paused)
{
    {
        std::lock_guard lock(m_mutex);
        m_paused = paused;
    }
}

bool BufferedAudioReader::setPosition(long long position)
{
    if (position == m_position)
        return true;
    if (position < m_bufferStart || position >= m_bufferEnd)
    {
        // Never waiting, a finished read-ahead that holds the position
        // serves it, so that a jump there plays at once.
        const long long pendingStart = m_requestStart.load();
        if (m_neverWait.load() && hasPendingRead() && m_completed.load() == m_requestedHere
            && position >= pendingStart && position < pendingStart + m_blockSize && takePendingRead(false))
            queueRead(m_bufferEnd);
        else
        {
            m_bufferStart = 0;
            m_bufferEnd = 0;
            queueRead(position);
        }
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

    if (m_paused.load())
    {
        silence(0);
        return n;
    }

    const bool neverWait = m_neverWait.load();
    // A read-ahead the pool could not take yet is offered again at once, not
    // only once the ready buffer runs out.
    if (m_unposted)
        postRequest(!neverWait);
    int done = 0;
    while (done < n)
    {
        if (m_position < m_bufferStart || m_position >= m_bufferEnd)
        {
            if (hasPendingRead())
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

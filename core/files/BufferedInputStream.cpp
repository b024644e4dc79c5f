#include "core/files/BufferedInputStream.h"

#include "core/ThreadPool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <new>

namespace velk::files
{

namespace
{
std::atomic<BufferedInputStream::Clock> g_testClock{nullptr};

long long nowNanos()
{
    if (const auto clock = g_testClock.load(std::memory_order_relaxed))
        return clock();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Blocks kept in flight ahead of the reader.
constexpr size_t readAheadDepth = 1;

// A block that arrives at 1 byte per nanosecond or faster (page cache) costs
// less to read on the caller's thread than to hand over from a worker; after
// this many such blocks in a row the stream reads directly. It reads ahead
// again after this many blocks in a row at a quarter of that speed or slower
// (a disk), which a single hiccup of a busy machine does not reach.
constexpr int fastBlocksForDirect = 4;
constexpr int slowBlocksForReadAhead = 2;

long long fastLimitNanos(int bytes) { return std::max<long long>(bytes, 20000); }
bool isFast(long long nanos, int bytes) { return bytes > 0 && nanos <= fastLimitNanos(bytes); }
bool isSlow(long long nanos, int bytes) { return bytes <= 0 || nanos > 4 * fastLimitNanos(bytes); }
} // namespace

void BufferedInputStream::setClockForTesting(Clock clock)
{
    g_testClock.store(clock);
}

namespace
{
// Block buffers start on a page: reads into them run faster than into
// buffers a few bytes off a page boundary.
constexpr std::size_t pageAlignment = 4096;
struct PageFree
{
    void operator()(uint8_t* p) const noexcept { ::operator delete[](p, std::align_val_t(pageAlignment)); }
};
using PageBuffer = std::unique_ptr<uint8_t[], PageFree>;
PageBuffer pageBuffer(std::size_t bytes)
{
    return PageBuffer(static_cast<uint8_t*>(::operator new[](bytes, std::align_val_t(pageAlignment))));
}
} // namespace

struct BufferedInputStream::Block
{
    long long start = 0;
    int count = 0;          // bytes the source delivered
    long long readNanos = 0; // how long the source took
    PageBuffer data;

    bool contains(long long position) const { return position >= start && position < start + count; }
};

// What the read-ahead jobs share with the stream; jobs hold it alive, so a job
// that runs after the stream has gone touches nothing freed.
struct BufferedInputStream::Shared
{
    std::mutex sourceMutex; // one source seek-and-read at a time, and close
    std::shared_ptr<BinaryInputStream> source;
    long long length = 0;
    int blockSize = 0;
    bool sourceClosed = false;

    std::mutex spareMutex;
    std::vector<PageBuffer> spares;

    PageBuffer takeBuffer()
    {
        {
            std::lock_guard<std::mutex> lock(spareMutex);
            if (!spares.empty())
            {
                auto buffer = std::move(spares.back());
                spares.pop_back();
                return buffer;
            }
        }
        return pageBuffer(size_t(blockSize));
    }

    void recycle(std::unique_ptr<Block> block)
    {
        if (!block || !block->data)
            return;
        std::lock_guard<std::mutex> lock(spareMutex);
        if (spares.size() < 4)
            spares.push_back(std::move(block->data));
    }

    // Reads count bytes at start straight into buffer (for large reads while
    // the source is fast); returns the count delivered and how long it took.
    int readInto(uint8_t* buffer, long long start, int count, long long& nanos)
    {
        nanos = 0;
        const int wanted = int(std::min<long long>(count, std::max(0LL, length - start)));
        std::lock_guard<std::mutex> lock(sourceMutex);
        if (sourceClosed || !source || wanted <= 0)
            return 0;
        const long long began = nowNanos();
        int done = 0;
        const bool positioned = source->getPosition() == start || (source->canSeek() && source->setPosition(start));
        if (positioned)
        {
            while (done < wanted)
            {
                const int n = source->read(buffer + done, wanted - done);
                if (n <= 0 || n > wanted - done)
                    break;
                done += n;
            }
        }
        nanos = nowNanos() - began;
        return done;
    }

    // Reads the block at start, never past the length; count tells how many
    // bytes really arrived.
    std::unique_ptr<Block> readBlock(long long start)
    {
        auto block = std::make_unique<Block>();
        block->start = start;
        block->data = takeBuffer();
        const int wanted = int(std::min<long long>(blockSize, std::max(0LL, length - start)));
        std::lock_guard<std::mutex> lock(sourceMutex);
        if (sourceClosed || !source || wanted <= 0)
            return block;
        const long long began = nowNanos();
        const bool positioned = source->getPosition() == start || (source->canSeek() && source->setPosition(start));
        if (positioned)
        {
            while (block->count < wanted)
            {
                const int n = source->read(block->data.get() + block->count, wanted - block->count);
                if (n <= 0 || n > wanted - block->count)
                    break;
                block->count += n;
            }
        }
        block->readNanos = nowNanos() - began;
        return block;
    }
};

// One queued read-ahead. The stream takes a job that has not started yet back
// from the queue and reads the block itself, so it never waits for a worker
// that is busy elsewhere (or for its own thread, when it runs on the pool).
struct BufferedInputStream::Job
{
    enum State : int
    {
        Queued,
        Running,
        Done,
        Cancelled
    };

    struct Ticket
    {
        std::atomic<int> state{Queued};
        std::unique_ptr<Block> block; // set before the state becomes Done
    };

    long long start = 0;
    std::shared_ptr<Ticket> ticket;
    std::future<void> finished; // ready once the closure has run or was dropped

    // True when the job will never run its read.
    bool cancel()
    {
        int expected = Queued;
        return ticket->state.compare_exchange_strong(expected, Cancelled) || expected == Cancelled;
    }
};

BufferedInputStream::BufferedInputStream(std::shared_ptr<BinaryInputStream> source, int blockSize,
                                         std::shared_ptr<ThreadPool> pool)
    : m_shared(std::make_shared<Shared>()), m_pool(std::move(pool))
{
    m_blockSize = blockSize > 0 ? blockSize : 65536;
    m_shared->source = std::move(source);
    m_shared->blockSize = m_blockSize;
    m_length = m_shared->source ? std::max(0LL, m_shared->source->getLength()) : 0;
    m_shared->length = m_length;
    if (m_pool && m_length > 0)
        queueReadAhead(0);
}

BufferedInputStream::~BufferedInputStream() { finishJobs(); }

void BufferedInputStream::queueReadAhead(long long start)
{
    if (!m_pool)
        return;
    auto job = std::make_unique<Job>();
    job->start = start;
    job->ticket = std::make_shared<Job::Ticket>();
    try
    {
        job->finished = m_pool->add(
            [shared = m_shared, ticket = job->ticket, start]()
            {
                int expected = Job::Queued;
                if (!ticket->state.compare_exchange_strong(expected, Job::Running))
                    return;
                ticket->block = shared->readBlock(start);
                ticket->state.store(Job::Done, std::memory_order_release);
            });
    }
    catch (...)
    {
        return; // no read-ahead: the next refill reads on this thread
    }
    m_pending.push_back(std::move(job));
}

// Keeps the blocks after the front block (or after the last one queued) in flight.
void BufferedInputStream::topUpReadAhead()
{
    if (!m_pool || m_direct)
        return;
    while (m_pending.size() < readAheadDepth)
    {
        const long long next = !m_pending.empty() ? m_pending.back()->start + m_blockSize
                               : m_front           ? m_front->start + m_front->count
                                                   : m_position;
        if (next >= m_length)
            return;
        const size_t before = m_pending.size();
        queueReadAhead(next);
        if (m_pending.size() == before)
            return;
    }
}

std::unique_ptr<BufferedInputStream::Block> BufferedInputStream::takeResult(Job& job)
{
    if (job.cancel())
        return nullptr;
    auto& state = job.ticket->state;
    if (state.load(std::memory_order_acquire) != Job::Done && job.finished.valid())
        job.finished.wait();
    if (state.load(std::memory_order_acquire) != Job::Done)
        return nullptr; // the read threw (out of memory)
    return std::move(job.ticket->block);
}

void BufferedInputStream::retire(std::unique_ptr<Job> job)
{
    if (!job || job->cancel())
        return;
    // Already running: keep it so that close and the destructor can wait for it.
    m_retired.erase(std::remove_if(m_retired.begin(), m_retired.end(),
                                   [this](std::unique_ptr<Job>& j)
                                   {
                                       if (j->ticket->state.load(std::memory_order_acquire) != Job::Done)
                                           return false;
                                       m_shared->recycle(takeResult(*j));
                                       return true;
                                   }),
                    m_retired.end());
    m_retired.push_back(std::move(job));
}

// Drops the queued blocks that end at or before position.
void BufferedInputStream::retirePendingBefore(long long position)
{
    while (!m_pending.empty() && m_pending.front()->start + m_blockSize <= position)
    {
        retire(std::move(m_pending.front()));
        m_pending.pop_front();
    }
}

void BufferedInputStream::retireAllPending()
{
    // Newest first, so that the worker finds the later ones cancelled first.
    while (!m_pending.empty())
    {
        retire(std::move(m_pending.back()));
        m_pending.pop_back();
    }
}

void BufferedInputStream::finishJobs()
{
    retireAllPending();
    for (auto& job : m_retired)
        m_shared->recycle(takeResult(*job));
    m_retired.clear();
}

void BufferedInputStream::noteSourceSpeed(long long nanos, int bytes)
{
    if (!m_pool)
        return;
    if (!m_direct)
    {
        m_fastBlocks = isFast(nanos, bytes) ? std::min(m_fastBlocks + 1, fastBlocksForDirect) : 0;
        if (m_fastBlocks >= fastBlocksForDirect)
        {
            m_direct = true;
            m_slowBlocks = 0;
            retireAllPending();
        }
    }
    else
    {
        m_slowBlocks = isSlow(nanos, bytes) ? std::min(m_slowBlocks + 1, slowBlocksForReadAhead) : 0;
        if (m_slowBlocks >= slowBlocksForReadAhead)
        {
            m_direct = false;
            m_fastBlocks = 0;
        }
    }
}

bool BufferedInputStream::refill()
{
    std::unique_ptr<Block> block;
    retirePendingBefore(m_position);
    if (!m_pending.empty() && m_pending.front()->start <= m_position)
    {
        std::unique_ptr<Job> job = std::move(m_pending.front());
        m_pending.pop_front();
        block = takeResult(*job);
        // Not started yet (or dropped by the pool): read that block here.
        if (!block)
            block = m_shared->readBlock(job->start);
        if (block->count < m_blockSize && block->start + block->count < m_length)
            retireAllPending(); // a short block: the queued ones no longer follow on
        if (!block->contains(m_position))
        {
            m_shared->recycle(std::move(block));
            block.reset();
        }
    }
    else
    {
        retireAllPending();
    }
    if (!block)
    {
        retireAllPending();
        block = m_shared->readBlock(m_position);
        if (block->count <= 0)
        {
            m_shared->recycle(std::move(block));
            return false;
        }
    }

    noteSourceSpeed(block->readNanos, block->count);

    m_shared->recycle(std::move(m_front));
    m_front = std::move(block);
    topUpReadAhead();
    return true;
}

int BufferedInputStream::read(void* buffer, int count)
{
    if (m_closed || buffer == nullptr || count <= 0)
        return 0;
    const long long total = std::min<long long>(count, std::max(0LL, m_length - m_position));
    auto* out = static_cast<uint8_t*>(buffer);
    long long copied = 0;
    while (copied < total)
    {
        const bool inWindow = m_front && m_front->contains(m_position);
        if (!inWindow && m_direct && total - copied >= m_blockSize)
        {
            // Fast source and a large read: straight into the caller's buffer.
            const int wanted = int(total - copied);
            long long nanos = 0;
            const int n = m_shared->readInto(out + copied, m_position, wanted, nanos);
            noteSourceSpeed(nanos, n);
            m_position += n;
            copied += n;
            if (n < wanted)
                break;
            continue;
        }
        if (!inWindow)
        {
            bool filled = false;
            try
            {
                filled = refill();
            }
            catch (const std::bad_alloc&)
            {
            }
            if (!filled)
                break;
        }
        const long long offset = m_position - m_front->start;
        const long long n = std::min<long long>(m_front->count - offset, total - copied);
        std::memcpy(out + copied, m_front->data.get() + offset, size_t(n));
        m_position += n;
        copied += n;
    }
    return int(copied);
}

bool BufferedInputStream::setPosition(long long position)
{
    if (m_closed || position < 0 || position > m_length)
        return false;
    if (position == m_position)
        return true;
    m_position = position;
    if (m_front && m_front->contains(position))
        return true;
    // Keep the queued blocks from the one that holds the position on.
    retirePendingBefore(position);
    if (!m_pending.empty() && m_pending.front()->start > position)
        retireAllPending();
    if (m_pending.empty() && position < m_length && !m_direct)
        queueReadAhead(position);
    return true;
}

long long BufferedInputStream::getPosition() const { return m_position; }

long long BufferedInputStream::getLength() const { return m_length; }

bool BufferedInputStream::canSeek() const
{
    return m_shared->source && m_shared->source->canSeek();
}

bool BufferedInputStream::close()
{
    if (m_closed)
        return true;
    finishJobs();
    m_closed = true;
    m_shared->recycle(std::move(m_front));
    std::lock_guard<std::mutex> lock(m_shared->sourceMutex);
    m_shared->sourceClosed = true;
    return m_shared->source ? m_shared->source->close() : true;
}

} // namespace velk::files

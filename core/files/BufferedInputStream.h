#pragma once
// An input stream that reads its source one block ahead on a worker thread,
// so the caller copies the current block while the next one is being read.

#include "core/files/Streams.h"

#include <deque>
#include <memory>
#include <vector>

namespace velk
{
class ThreadPool;
}

namespace velk::files
{

class BufferedInputStream : public InputStream
{
public:
    // source: the stream to read; blockSize: bytes per block (65,536 in
    // practice); pool: where read-ahead runs (a one-worker pool). Without a pool
    // every block is read on the caller's thread. The source's length is taken
    // once, here; reads stop there.
    //
    // While the source delivers blocks faster than handing them over between
    // threads would cost (data in the page cache), blocks are read on the
    // caller's thread; two slow blocks in a row turn the read-ahead back on.
    BufferedInputStream(std::shared_ptr<BinaryInputStream> source, int blockSize, std::shared_ptr<ThreadPool> pool);
    ~BufferedInputStream() override;

    // Monotonic nanoseconds that time the source's reads; tests install their own
    // clock (nullptr restores the steady clock) so that fast and slow do not
    // depend on the machine's load.
    using Clock = long long (*)();
    static void setClockForTesting(Clock clock);

    BufferedInputStream(const BufferedInputStream&) = delete;
    BufferedInputStream& operator=(const BufferedInputStream&) = delete;

    // Returns the bytes delivered; fewer than asked at the end of the stream or
    // when the source fails to deliver.
    int read(void* buffer, int count) override;
    // False for a position outside [0, length].
    bool setPosition(long long position) override;
    long long getPosition() const override;
    long long getLength() const override;
    bool canSeek() const override;
    // Waits for the read-ahead, then closes the source.
    bool close() override;

private:
    struct Block;
    struct Shared;
    struct Job;

    bool refill();
    void queueReadAhead(long long start);
    void topUpReadAhead();
    std::unique_ptr<Block> takeResult(Job& job);
    void retire(std::unique_ptr<Job> job);
    void retirePendingBefore(long long position);
    void retireAllPending();
    void finishJobs();
    void noteSourceSpeed(long long nanos, int bytes);

    std::shared_ptr<Shared> m_shared;
    std::shared_ptr<ThreadPool> m_pool;
    std::deque<std::unique_ptr<Job>> m_pending; // consecutive blocks, in queue order
    std::vector<std::unique_ptr<Job>> m_retired;
    std::unique_ptr<Block> m_front;
    long long m_position = 0;
    long long m_length = 0;
    int m_blockSize = 0;
    int m_fastBlocks = 0; // consecutive blocks that the source delivered quickly
    int m_slowBlocks = 0; // and slowly
    bool m_direct = false; // fast source: blocks are read on the caller's thread
    bool m_closed = false;
};

} // namespace velk::files

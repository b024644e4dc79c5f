#pragma once

// Double-buffered read-ahead over a slow source: while the consumer copies
// samples out of the ready buffer, the next block of the source is read into
// the spare buffer by a job on a one-worker pool. The buffers are swapped by
// the consumer when it reaches the end of the ready one.
//
// By default a read waits for the job that holds the samples it needs. In
// never-wait mode (for a host's audio thread) it does not: samples that are
// not there yet are delivered as silence, the position moves on as if they
// had been played, and the miss is counted as an under-run.
//
// One consumer thread calls read and setPosition; the source is touched only
// by whoever holds the reader's mutex (the pool's worker, or the consumer
// when nothing is queued). In never-wait mode read and setPosition neither
// allocate nor wait on a lock: the read-ahead is requested through atomics
// and one reserved slot of the pool's queue (a request the pool cannot take
// at once is offered again at the next read).

#include "core/ThreadPool.h"
#include "core/audio/BaseAudioReader.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace velk::audio
{
class BufferedAudioReader : public BaseAudioReader
{
public:
    // The format and length are taken from the source now. The pool must
    // run its closures one at a time in order. Queues the read of the first
    // block at once.
    BufferedAudioReader(std::shared_ptr<BaseAudioReader> source, int blockSize, std::shared_ptr<ThreadPool> pool);
    // Waits for the queued reads to finish.
    ~BufferedAudioReader() override;

    BufferedAudioReader(const BufferedAudioReader&) = delete;
    BufferedAudioReader& operator=(const BufferedAudioReader&) = delete;

    bool canSeek() const override;
    // Always true. A position outside the buffered samples queues a read
    // there (earlier reads are not waited for); never waiting, a finished
    // read-ahead that holds the position is taken instead.
    bool setPosition(long long position) override;
    long long getPosition() const override;
    // Fills the whole block and returns its length; silence while paused
    // (the position stays).
    int read(Signal32& block) override;
    // Paused reads deliver silence without touching the source or moving.
    void setPaused(bool paused) override;

    // Never-wait mode: reads never block on the source.
    void setNeverWait(bool neverWait) noexcept { m_neverWait.store(neverWait); }
    bool isNeverWait() const noexcept { return m_neverWait.load(); }
    // Reads (in never-wait mode) that had to deliver silence because the
    // block was not ready.
    long long getNumOfUnderruns() const noexcept { return m_underruns.load(); }
    int getBlockSize() const noexcept { return m_blockSize; }

private:
    // Requests the read of the block starting at start into the spare buffer.
    void queueRead(long long start);
    // Hands the newest request to the pool unless a queued job will serve
    // it; waiting, the pool's lock may be waited for.
    void postRequest(bool wait);
    bool hasPendingRead() const noexcept { return m_taken != m_requestedHere; }
    // Waits for (or, never waiting, checks) the newest requested read and
    // swaps it in. False when it is not ready yet.
    bool takePendingRead(bool wait);
    // The pool's job: reads the newest request into the spare buffer.
    void serveRequest();

    std::shared_ptr<BaseAudioReader> m_source;
    std::shared_ptr<ThreadPool> m_pool;
    const int m_blockSize;
    int m_channels;
    std::mutex m_mutex; // held by whoever reads the source
    Signal32 m_ready;
    Signal32 m_spare;
    long long m_bufferStart = 0;
    long long m_bufferEnd = 0;
    // Requests: the consumer writes the start, then counts the request; the
    // worker serves the newest one and publishes its number when done.
    std::atomic<long long> m_requestStart{0};
    std::atomic<unsigned long long> m_requested{0};
    std::atomic<unsigned long long> m_completed{0};
    long long m_completedStart = 0; // the worker's, published by m_completed
    bool m_completedFailed = false;  // likewise
    unsigned long long m_requestedHere = 0; // the consumer's copies
    unsigned long long m_taken = 0;
    bool m_unposted = false;
    std::atomic<int> m_queuedJobs{0}; // posted, not started
    std::atomic<int> m_liveJobs{0};   // posted, not finished
    std::mutex m_doneMutex;           // the worker's, and waiting consumers'
    std::condition_variable m_done;
    std::atomic<long long> m_position{0};
    std::atomic<bool> m_neverWait{false};
    std::atomic<long long> m_underruns{0};
};
} // namespace velk::audio

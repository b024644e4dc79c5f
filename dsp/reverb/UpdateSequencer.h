#pragma once

// One worker thread that runs the newest posted job and hands over its
// result. A job posted while another waits replaces it; jobs run one after
// another. An error thrown by a job is caught on the worker: that job yields
// no result and the worker goes on.
//
// The owner reads the flags without locks and may clear the request and
// result flags directly (a cleared request does not run; a cleared result
// stays in the slot until the next one replaces it).
//
// Real-time owners: post() runs the job set with setJob() again, and
// takeResult() hands over a result; neither locks nor allocates. add() and
// setJob() store a job under a lock (not for the real-time thread).

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace velk
{
template <typename T>
class UpdateSequencer
{
public:
    using Job = std::function<T()>;

    // Starts the worker once every member exists.
    UpdateSequencer() { m_worker = std::thread([this] { workerThreadFunction(); }); }

    UpdateSequencer(const UpdateSequencer&) = delete;
    UpdateSequencer& operator=(const UpdateSequencer&) = delete;

    // A running job is finished first; a job still waiting does not run.
    virtual ~UpdateSequencer()
    {
        m_stop.store(true);
        wake();
        m_worker.join();
    }

    // Replaces a job that still waits.
    void add(Job job)
    {
        {
            const std::lock_guard<std::mutex> lock(m_requestLock);
            m_pending = std::move(job);
        }
        m_requested.store(true);
        wake();
    }

    // The job post() runs; set before the first post().
    void setJob(Job job)
    {
        const std::lock_guard<std::mutex> lock(m_requestLock);
        m_pending = std::move(job);
    }
    // Asks for the stored job to run (again).
    void post() noexcept
    {
        m_requested.store(true);
        wake();
    }

    // The waiting result, leaving the slot empty; none when no result waits
    // or the worker is storing one just now.
    std::optional<T> takeResult()
    {
        int full = Full;
        if (!m_resultState.compare_exchange_strong(full, Taking))
            return std::nullopt;
        std::optional<T> taken(std::move(m_result));
        m_result = T{};
        m_resultState.store(Empty);
        return taken;
    }

    // Tests: holds the lock that add() and the worker take for the stored job.
    std::unique_lock<std::mutex> holdJobStoreForTests() { return std::unique_lock<std::mutex>(m_requestLock); }

    bool isBusy() const noexcept { return m_busy.load(); }
    bool isRequested() const noexcept { return m_requested.load(); }
    bool hasResult() const noexcept { return m_resultState.load() == Full; }
    void clearRequest() noexcept { m_requested.store(false); }
    // Not for the real-time thread: waits while the worker stores a result.
    void clearResult() noexcept
    {
        for (;;)
        {
            int state = m_resultState.load();
            if (state == Empty || (state == Full && m_resultState.compare_exchange_strong(state, Empty)))
                return;
            std::this_thread::yield();
        }
    }

private:
    enum : int
    {
        Empty,
        Full,
        Storing, // the worker's
        Taking   // the owner's
    };

    void wake() noexcept
    {
        m_signal.fetch_add(1);
        m_signal.notify_one();
    }

    void workerThreadFunction()
    {
        uint32_t seen = 0;
        for (;;)
        {
            m_signal.wait(seen);
            seen = m_signal.load();
            if (m_stop.load())
                return;
            // Busy from before the request is taken, so that the owner never
            // sees neither.
            m_busy.store(true);
            if (!m_requested.exchange(false))
            {
                m_busy.store(false);
                continue;
            }
            Job job;
            {
                const std::lock_guard<std::mutex> lock(m_requestLock);
                job = m_pending;
            }
            std::optional<T> result;
            try
            {
                if (job)
                    result.emplace(job());
            }
            catch (...)
            {
                result.reset();
            }
            if (result.has_value())
            {
                // The owner's take is short and never waits: wait it out.
                int state = m_resultState.load();
                for (;;)
                {
                    if (state != Storing && state != Taking && m_resultState.compare_exchange_weak(state, Storing))
                        break;
                    if (state == Taking)
                    {
                        std::this_thread::yield();
                        state = m_resultState.load();
                    }
                }
                [[maybe_unused]] T old = std::move(m_result);
                m_result = std::move(*result);
                m_resultState.store(Full);
                // `old` (a result never taken) is released here, on the worker.
            }
            m_busy.store(false);
        }
    }

    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_busy{false};
    std::mutex m_requestLock; // the stored job only
    Job m_pending;
    std::atomic<bool> m_requested{false};
    std::atomic<uint32_t> m_signal{0};
    T m_result{};
    std::atomic<int> m_resultState{Empty};
    std::thread m_worker;
};
} // namespace velk

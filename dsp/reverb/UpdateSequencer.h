#pragma once

// One worker thread that runs the newest posted job and hands over its
// result. A job posted while another waits replaces it; jobs run one after
// another. An error thrown by a job is caught on the worker: that job yields
// no result and the worker goes on.
//
// The owner reads the flags without locks and may clear the request and
// result flags directly (a cleared request does not run; a cleared result
// stays in the slot until the next one replaces it).

#include <atomic>
#include <condition_variable>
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
        {
            const std::lock_guard<std::mutex> lock(m_requestLock);
            m_stop.store(true);
            m_wake.notify_all();
        }
        m_worker.join();
    }

    // Replaces a job that still waits.
    void add(Job job)
    {
        const std::lock_guard<std::mutex> lock(m_requestLock);
        m_pending = std::move(job);
        m_requested.store(true);
        m_wake.notify_one();
    }

    // The waiting result, leaving the slot empty; none when no result waits.
    std::optional<T> takeResult()
    {
        if (!m_hasResult.load())
            return std::nullopt;
        const std::lock_guard<std::mutex> lock(m_resultLock);
        if (!m_hasResult.exchange(false))
            return std::nullopt;
        std::optional<T> taken(std::move(m_result));
        m_result = T{};
        return taken;
    }

    bool isBusy() const noexcept { return m_busy.load(); }
    bool isRequested() const noexcept { return m_requested.load(); }
    bool hasResult() const noexcept { return m_hasResult.load(); }
    void clearRequest() noexcept { m_requested.store(false); }
    void clearResult() noexcept { m_hasResult.store(false); }

private:
    void workerThreadFunction()
    {
        for (;;)
        {
            Job job;
            {
                std::unique_lock<std::mutex> lock(m_requestLock);
                m_wake.wait(lock, [this] { return m_stop.load() || m_requested.load(); });
                if (m_stop.load())
                    return;
                job = m_pending;
                m_requested.store(false);
            }
            std::optional<T> result;
            {
                const std::lock_guard<std::mutex> lock(m_jobLock);
                m_busy.store(true);
                try
                {
                    if (job)
                        result.emplace(job());
                }
                catch (...)
                {
                    result.reset();
                }
                m_busy.store(false);
            }
            if (result.has_value())
            {
                [[maybe_unused]] T old;
                {
                    const std::lock_guard<std::mutex> lock(m_resultLock);
                    old = std::move(m_result);
                    m_result = std::move(*result);
                    m_hasResult.store(true);
                }
                // `old` (a result never taken) is released here, outside the lock.
            }
        }
    }

    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_busy{false};
    std::mutex m_requestLock;
    std::mutex m_resultLock;
    std::mutex m_jobLock;
    Job m_pending;
    std::atomic<bool> m_requested{false};
    std::condition_variable m_wake;
    T m_result{};
    std::atomic<bool> m_hasResult{false};
    std::thread m_worker;
};
} // namespace velk

#pragma once

// Wakes one waiting thread without taking a lock, so the device thread can
// signal the prefetch and writer threads. Signals that arrive while nobody
// waits are folded into one; a wait consumes it.

#include <atomic>
#include <chrono>
#include <semaphore>

namespace velk::audio
{
class WakeEvent
{
public:
    // Any thread, real-time safe.
    void signal() noexcept
    {
        if (!m_pending.exchange(true, std::memory_order_acq_rel))
            m_semaphore.release();
    }

    // True when signalled, false after the time-out.
    bool wait(std::chrono::milliseconds timeout)
    {
        if (!m_semaphore.try_acquire_for(timeout))
            return false;
        m_pending.store(false, std::memory_order_release);
        return true;
    }

private:
    std::atomic<bool> m_pending{false};
    std::counting_semaphore<2> m_semaphore{0};
};
} // namespace velk::audio

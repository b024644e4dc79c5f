#pragma once

// A gate that closures on other threads wait on until the test opens it.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace velk::testsupport
{
class Gate
{
public:
    void open()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_cv.notify_all();
    }
    // False when the gate stayed shut for the whole timeout.
    bool wait(std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, timeout, [&] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = false;
};
} // namespace velk::testsupport

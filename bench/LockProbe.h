#pragma once

// Whether a display tick needs a lock: another thread holds the lock (for at
// most `patience`) while the tick runs on this thread. A tick that ends in
// less than the patience held none of it, so its longest hold of the lock
// is 0; one that needed it waited for the release.

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace velk::bench
{
struct LockProbe
{
    std::chrono::nanoseconds tick{0};
    bool waited = false;
};

template <typename Lock, typename Tick>
LockProbe tickWhileHeld(Lock& lock, Tick&& tick, std::chrono::milliseconds patience = std::chrono::milliseconds(2000))
{
    using Clock = std::chrono::steady_clock;
    std::promise<void> held;
    std::atomic<bool> done{false};
    std::thread holder([&] {
        const std::lock_guard<Lock> guard(lock);
        held.set_value();
        const auto until = Clock::now() + patience;
        while (!done.load() && Clock::now() < until)
            std::this_thread::yield();
    });
    held.get_future().wait();
    const auto started = Clock::now();
    tick();
    LockProbe probe;
    probe.tick = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - started);
    probe.waited = probe.tick >= patience;
    done = true;
    holder.join();
    return probe;
}
} // namespace velk::bench

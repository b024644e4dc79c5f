#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace velk
{
class BaseTask;

// A fixed set of worker threads taking closures from one first-in-first-out
// queue. With one worker, closures run one at a time in queue order.
class ThreadPool
{
public:
    // Starts `workers` threads (none for 0 or less: closures then stay queued).
    // Throws std::system_error when a thread cannot be started, after the
    // threads already started have been stopped and joined.
    explicit ThreadPool(int workers);

    // Stops the workers (a running closure finishes first) and drops the
    // closures still queued without running them.
    virtual ~ThreadPool();

    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Number of CPUs this process may run on (its affinity mask, so pinning
    // counts), at least 1; for pools sized to the machine:
    // ThreadPool(ThreadPool::getHardwareThreadCount()).
    static int getHardwareThreadCount() noexcept;

    // Queues the task's run. The queue keeps the task alive. An exception
    // that escapes run() is reported to its listeners as taskFailed.
    void addTask(std::shared_ptr<BaseTask> task);

    // Queues every task, in list order, under one lock.
    void addTaskList(const std::vector<std::shared_ptr<BaseTask>>& tasks);

    // Queues a callable without arguments; the future gives its result, or
    // rethrows what it threw. When the closure is dropped without running
    // (clearQueue, stop, destruction, queued after stop) the future reports
    // std::future_error with broken_promise instead of blocking for ever.
    template <typename F>
    auto add(F&& function) -> std::future<std::invoke_result_t<std::decay_t<F>&>>
    {
        using R = std::invoke_result_t<std::decay_t<F>&>;
        auto job = std::make_shared<std::packaged_task<R()>>(std::forward<F>(function));
        auto future = job->get_future();
        post([job]() { (*job)(); });
        return future;
    }

    // Queues a closure that reports nothing itself: whatever it throws is
    // dropped. Returns false when the pool is stopped (the closure is then
    // released unrun). Closures of at most two pointers are queued without
    // allocating once the queue has held as many closures before.
    bool post(std::function<void()> closure);

    // Queues a closure without waiting and without allocating, for real-time
    // threads: false (the closure untouched) when the pool is stopped, its
    // queue is being used by another thread at this moment, or every slot of
    // the queue is taken. Small closures only (see post).
    bool tryPost(std::function<void()>& closure) noexcept;

    // Makes the queue hold at least `slots` more closures than reserved so
    // far without growing; release gives them back (the room stays).
    void reserve(size_t slots);
    void release(size_t slots) noexcept;

    // Sets the stop flag, wakes the workers and joins them; running closures
    // finish, queued ones are not run. A second call returns at once. Safe to
    // call from one of the pool's own workers (that worker is detached and
    // ends after its closure).
    void stop();

    // Drops every closure that has not started; running ones are unaffected.
    // Returns how many were dropped.
    size_t clearQueue();

    // Closures queued and not yet started.
    size_t getNumQueued() const;

    // Worker threads started by the constructor (and not yet stopped).
    int getNumWorkers() const;

    bool isStopped() const noexcept;

private:
    struct State;

    static void workerThreadFunction(std::shared_ptr<State> state);

    bool isWorkerThread() const;
    void joinWorkers();

    std::shared_ptr<State> m_state;
    std::vector<std::thread> m_threads;
    std::vector<std::thread::id> m_workerIds; // fixed after construction
    std::mutex m_threadsMutex;                // guards m_threads, serialises stop()
    std::atomic<int> m_numWorkers{0};
};
} // namespace velk

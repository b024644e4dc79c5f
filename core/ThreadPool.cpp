#include "core/ThreadPool.h"

#include "core/BaseTask.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>

namespace velk
{
namespace
{
// First in, first out, in a ring that grows (doubling) only when full: a
// queue that stays short allocates nothing once it has reached its size.
class ClosureQueue
{
public:
    bool empty() const noexcept { return count == 0; }
    size_t size() const noexcept { return count; }
    bool full() const noexcept { return count == slots.size(); }

    // Room for at least `capacity` closures.
    void reserve(size_t capacity)
    {
        if (capacity > slots.size())
            grow(capacity);
    }

    void push_back(std::function<void()>&& closure)
    {
        if (full())
            grow(std::max<size_t>(8, 2 * slots.size()));
        slots[(head + count) % slots.size()] = std::move(closure);
        ++count;
    }

    std::function<void()> pop_front()
    {
        std::function<void()> closure = std::move(slots[head]);
        slots[head] = nullptr;
        head = (head + 1) % slots.size();
        --count;
        return closure;
    }

    void swap(ClosureQueue& other) noexcept
    {
        slots.swap(other.slots);
        std::swap(head, other.head);
        std::swap(count, other.count);
    }

private:
    void grow(size_t capacity)
    {
        std::vector<std::function<void()>> grown(capacity);
        for (size_t i = 0; i < count; ++i)
            grown[i] = std::move(slots[(head + i) % slots.size()]);
        slots.swap(grown);
        head = 0;
    }

    std::vector<std::function<void()>> slots;
    size_t head = 0;
    size_t count = 0;
};
} // namespace

struct ThreadPool::State
{
    std::mutex mutex;
    std::condition_variable wake;
    ClosureQueue queue;
    size_t reserved = 0; // slots promised through reserve
    std::atomic<bool> stopped{false};
};

ThreadPool::ThreadPool(int workers) : m_state(std::make_shared<State>())
{
    if (workers <= 0)
        return;
    try
    {
        m_threads.reserve(size_t(workers));
        m_workerIds.reserve(size_t(workers));
        for (int i = 0; i < workers; ++i)
        {
            m_threads.emplace_back(&ThreadPool::workerThreadFunction, m_state);
            m_workerIds.push_back(m_threads.back().get_id());
            ++m_numWorkers;
        }
    }
    catch (...)
    {
        stop();
        throw;
    }
}

ThreadPool::~ThreadPool()
{
    // Queued jobs are dropped at once, so that their futures report broken
    // promises without waiting for the running jobs, which are then joined.
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->stopped.store(true);
    }
    clearQueue();
    stop();
}

int ThreadPool::getHardwareThreadCount() noexcept
{
    // The CPUs the process may run on (pinning, container limits), asked
    // with a set large enough for any machine.
    for (int cpus = 1024; cpus <= (1 << 16); cpus *= 4)
    {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (set == nullptr)
            break;
        const std::size_t size = CPU_ALLOC_SIZE(cpus);
        CPU_ZERO_S(size, set);
        const int result = sched_getaffinity(0, size, set);
        const int count = result == 0 ? CPU_COUNT_S(size, set) : 0;
        const bool tooSmall = result != 0 && errno == EINVAL;
        CPU_FREE(set);
        if (count > 0)
            return count;
        if (!tooSmall)
            break;
    }
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : int(n);
}

void ThreadPool::workerThreadFunction(std::shared_ptr<State> state)
{
    for (;;)
    {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(state->mutex);
            state->wake.wait(lock, [&] { return state->stopped.load() || !state->queue.empty(); });
            if (state->stopped.load())
                return;
            job = state->queue.pop_front();
        }
        // Jobs from add() keep their exceptions in their futures and task
        // jobs report them to the listeners; nothing else can reach here, but
        // a worker must never take the process down.
        try
        {
            job();
        }
        catch (...)
        {
        }
        // The job (and whatever it holds, possibly the last owner of this
        // pool) is released here; only `state` is touched afterwards.
    }
}

bool ThreadPool::post(std::function<void()> closure)
{
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        if (m_state->stopped.load())
            return false; // dropped, released outside the lock
        m_state->queue.push_back(std::move(closure));
    }
    m_state->wake.notify_one();
    return true;
}

bool ThreadPool::tryPost(std::function<void()>& closure) noexcept
{
    {
        std::unique_lock<std::mutex> lock(m_state->mutex, std::try_to_lock);
        if (!lock.owns_lock() || m_state->stopped.load() || m_state->queue.full())
            return false;
        m_state->queue.push_back(std::move(closure));
    }
    m_state->wake.notify_one();
    return true;
}

void ThreadPool::reserve(size_t slots)
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->reserved += slots;
    m_state->queue.reserve(m_state->reserved);
}

void ThreadPool::release(size_t slots) noexcept
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    m_state->reserved -= std::min(slots, m_state->reserved);
}

void ThreadPool::addTask(std::shared_ptr<BaseTask> task)
{
    if (task == nullptr)
        return;
    post([task = std::move(task)]() { task->runAndReportExceptions(); });
}

void ThreadPool::addTaskList(const std::vector<std::shared_ptr<BaseTask>>& tasks)
{
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        if (m_state->stopped.load())
            return;
        for (const auto& task : tasks)
            if (task != nullptr)
                m_state->queue.push_back([task]() { task->runAndReportExceptions(); });
    }
    m_state->wake.notify_all();
}

bool ThreadPool::isWorkerThread() const
{
    const auto self = std::this_thread::get_id();
    return std::find(m_workerIds.begin(), m_workerIds.end(), self) != m_workerIds.end();
}

void ThreadPool::joinWorkers()
{
    const auto self = std::this_thread::get_id();
    while (!m_threads.empty())
    {
        std::thread t = std::move(m_threads.back());
        m_threads.pop_back();
        if (t.get_id() == self)
            t.detach(); // a worker stopping its own pool ends after its job
        else if (t.joinable())
            t.join();
        --m_numWorkers;
    }
}

void ThreadPool::stop()
{
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->stopped.store(true);
    }
    m_state->wake.notify_all();

    if (isWorkerThread())
    {
        // Another thread may already be joining us: never wait for it.
        std::unique_lock<std::mutex> lock(m_threadsMutex, std::try_to_lock);
        if (lock.owns_lock())
            joinWorkers();
        return;
    }
    std::lock_guard<std::mutex> lock(m_threadsMutex);
    joinWorkers();
}

size_t ThreadPool::clearQueue()
{
    ClosureQueue dropped;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        dropped.swap(m_state->queue);
        m_state->queue.reserve(m_state->reserved);
    }
    return dropped.size(); // released outside the lock
}

size_t ThreadPool::getNumQueued() const
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->queue.size();
}

int ThreadPool::getNumWorkers() const
{
    return m_numWorkers.load();
}

bool ThreadPool::isStopped() const noexcept
{
    return m_state->stopped.load();
}
} // namespace velk

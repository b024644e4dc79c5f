/*
 * Runs calls on the JUCE message thread, with a limit on how long a waiting caller allows for the
 * call to start. callOnMessageThread lists a shared record in waiting and posts a message; the
 * message or runWaitingCalls, whichever comes first, moves the record from Queued to Running, so
 * the call runs at most once. While the message thread waits in MessageThreadServingMutex::lock it
 * serves that list, so that a mutex holder waiting for such a call can go on.
 */
#include "engine/HostedPluginMessageThread.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace velk::audio::hosting
{
namespace
{
std::atomic<long long> waitLimitMs{10000};

// Shared by the caller and the posted message, so it lives until both are finished with it. Stages
// go from Queued to Running to Done, or from Queued to Withdrawn, and change only under mutex.
struct PostedCall
{
    enum class Stage
    {
        Queued,
        Running,
        Done,
        Withdrawn
    };

    std::mutex mutex;
    std::condition_variable changed;
    Stage stage = Stage::Queued;
    std::exception_ptr error;
    // Only touched while the caller waits, and never once withdrawn.
    const std::function<void()>* call = nullptr;
};

// Posted calls not started yet, oldest first.
std::mutex waitingLock;
std::vector<std::shared_ptr<PostedCall>> waiting;

void forget(const std::shared_ptr<PostedCall>& state)
{
    std::lock_guard<std::mutex> lock(waitingLock);
    waiting.erase(std::remove(waiting.begin(), waiting.end(), state), waiting.end());
}

// Runs the call unless it has started or been withdrawn; on the message thread.
bool runIfQueued(const std::shared_ptr<PostedCall>& state)
{
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        if (state->stage != PostedCall::Stage::Queued)
            return false;
        state->stage = PostedCall::Stage::Running;
    }
    // state->mutex is released by now: no path holds it together with waitingLock, so the two
    // cannot deadlock.
    forget(state);
    std::exception_ptr error;
    try
    {
        (*state->call)();
    }
    catch (...)
    {
        // Kept for the waiting caller to rethrow, so it does not escape into the message loop.
        error = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(state->mutex);
    state->error = error;
    state->stage = PostedCall::Stage::Done;
    state->changed.notify_all();
    return true;
}
} // namespace

void setMessageThreadWaitLimit(std::chrono::milliseconds limit)
{
    waitLimitMs.store(limit.count() < 0 ? 0 : limit.count());
}

std::chrono::milliseconds getMessageThreadWaitLimit()
{
    return std::chrono::milliseconds(waitLimitMs.load());
}

bool canCallPluginDirectly()
{
    auto* manager = juce::MessageManager::getInstanceWithoutCreating();
    // Without a message manager there is no thread to post to, so the call runs where it is made.
    return manager == nullptr || manager->isThisTheMessageThread() || manager->currentThreadHasLockedMessageManager();
}

bool callOnMessageThread(const std::function<void()>& call)
{
    if (canCallPluginDirectly())
    {
        call();
        return true;
    }

    auto state = std::make_shared<PostedCall>();
    // The call is referenced, not copied: it is only touched while this
    // function waits, and a withdrawn call is never started.
    state->call = &call;
    {
        std::lock_guard<std::mutex> lock(waitingLock);
        waiting.push_back(state);
    }
    const bool posted = juce::MessageManager::callAsync([state] { runIfQueued(state); });
    if (!posted)
    {
        forget(state);
        return false;
    }

    std::unique_lock<std::mutex> lock(state->mutex);
    state->changed.wait_for(lock, getMessageThreadWaitLimit(),
                            [&] { return state->stage != PostedCall::Stage::Queued; });
    if (state->stage == PostedCall::Stage::Queued)
    {
        state->stage = PostedCall::Stage::Withdrawn;
        lock.unlock();
        forget(state);
        return false;
    }
    // Once started, the call is awaited without limit, because it is referenced from the caller's
    // frame. With a limit of 10000 ms, a call that starts after 9 s and runs for 5 s still returns
    // true, after 14 s.
    state->changed.wait(lock, [&] { return state->stage == PostedCall::Stage::Done; });
    if (state->error)
        std::rethrow_exception(state->error);
    return true;
}

bool runWaitingCalls()
{
    auto* manager = juce::MessageManager::getInstanceWithoutCreating();
    if (manager == nullptr || !manager->isThisTheMessageThread())
        return false;
    bool ran = false;
    for (;;)
    {
        std::shared_ptr<PostedCall> next;
        {
            std::lock_guard<std::mutex> lock(waitingLock);
            if (waiting.empty())
                return ran;
            next = waiting.front();
        }
        // A record that has already started or been withdrawn must leave the list, or the loop
        // would keep meeting it at the front.
        if (runIfQueued(next))
            ran = true;
        else
            forget(next);
    }
}

void MessageThreadServingMutex::lock()
{
    auto* manager = juce::MessageManager::getInstanceWithoutCreating();
    if (manager == nullptr || !manager->isThisTheMessageThread())
    {
        mutex.lock();
        return;
    }
    // The holder may be waiting for a call only this thread can take.
    while (!mutex.try_lock())
        if (!runWaitingCalls())
            std::this_thread::sleep_for(std::chrono::microseconds(200));
}

bool callOnMessageThreadAsync(std::function<void()> call)
{
    if (canCallPluginDirectly())
    {
        call();
        return true;
    }
    // The message owns the call, as the caller does not wait. It is not listed in waiting, so
    // runWaitingCalls does not run it.
    auto shared = std::make_shared<std::function<void()>>(std::move(call));
    return juce::MessageManager::callAsync([shared] { (*shared)(); });
}
} // namespace velk::audio::hosting

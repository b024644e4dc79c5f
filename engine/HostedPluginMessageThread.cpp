#include "engine/HostedPluginMessageThread.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

namespace velk::audio::hosting
{
namespace
{
std::atomic<long long> waitLimitMs{10000};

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
};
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
    const std::function<void()>* callPointer = &call;
    const bool posted = juce::MessageManager::callAsync([state, callPointer] {
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            if (state->stage == PostedCall::Stage::Withdrawn)
                return;
            state->stage = PostedCall::Stage::Running;
        }
        std::exception_ptr error;
        try
        {
            (*callPointer)();
        }
        catch (...)
        {
            error = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(state->mutex);
        state->error = error;
        state->stage = PostedCall::Stage::Done;
        state->changed.notify_all();
    });
    if (!posted)
        return false;

    std::unique_lock<std::mutex> lock(state->mutex);
    state->changed.wait_for(lock, getMessageThreadWaitLimit(),
                            [&] { return state->stage != PostedCall::Stage::Queued; });
    if (state->stage == PostedCall::Stage::Queued)
    {
        state->stage = PostedCall::Stage::Withdrawn;
        return false;
    }
    state->changed.wait(lock, [&] { return state->stage == PostedCall::Stage::Done; });
    if (state->error)
        std::rethrow_exception(state->error);
    return true;
}

bool callOnMessageThreadAsync(std::function<void()> call)
{
    if (canCallPluginDirectly())
    {
        call();
        return true;
    }
    auto shared = std::make_shared<std::function<void()>>(std::move(call));
    return juce::MessageManager::callAsync([shared] { (*shared)(); });
}
} // namespace velk::audio::hosting

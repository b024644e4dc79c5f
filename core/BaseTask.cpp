/*
 * Runs a job and tells its listeners how it goes. The thread enters through
 * runAndReportExceptions, which calls run(); run() reports through the notify methods, and those
 * reach the listeners through forEachListener. One recursive mutex guards the listener list,
 * status text, progress, post-task function and kept values, while the cancel and ended flags are
 * atomics that can be read without waiting for a callback. Completion and failure raise the ended
 * flag last, and cancellation travels as a failure with an empty message.
 */
#include "core/BaseTask.h"

#include "core/Localization.h"

#include <algorithm>

namespace velk
{
void BaseTask::Listener::taskStarted(BaseTask*, const std::string&) {}
void BaseTask::Listener::taskFailed(BaseTask*, const std::string&) {}
void BaseTask::Listener::taskStatusUpdate(BaseTask*, const std::string&, float) {}

BaseTask::BaseTask(Listener* listener)
{
    if (listener != nullptr)
        m_listeners.push_back(listener);
}

BaseTask::~BaseTask() = default;

void BaseTask::runAndReportExceptions() noexcept
{
    // The cancel flag is not reset here, so a cancel made before the run starts is still seen by
    // run().
    m_ended.store(false);
    std::string failure;
    try
    {
        run();
        return;
    }
    catch (const std::exception& e)
    {
        failure = e.what();
    }
    catch (...)
    {
    }
    // Listeners read an empty message as a cancellation, so an exception without text, or one not
    // derived from std::exception, needs a text of its own.
    if (failure.empty())
        failure = localization::translate("Unknown error.");
    try
    {
        // A run that reported its end and then threw, perhaps out of a listener's taskCompleted,
        // must not be reported a second time.
        if (!m_ended.load())
            notifyTaskFailed(failure);
    }
    catch (...)
    {
        // A listener that throws while hearing of the failure: nothing left
        // to tell.
    }
}

void BaseTask::addListener(Listener* listener)
{
    if (listener == nullptr)
        return;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_listeners.push_back(listener);
}

void BaseTask::removeListener(Listener* listener)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Removes duplicates too. Called from another thread, it waits for a notification in progress,
    // so the listener gets no further calls once this returns.
    m_listeners.erase(std::remove(m_listeners.begin(), m_listeners.end(), listener), m_listeners.end());
}

std::vector<BaseTask::Listener*> BaseTask::getListeners() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_listeners;
}

void BaseTask::cancel() noexcept
{
    // Only raises the flag, without the mutex; listeners hear nothing until run() polls it and
    // reports.
    m_cancelled.exchange(true);
}

bool BaseTask::isCancelled() const noexcept
{
    return m_cancelled.load();
}

void BaseTask::forEachListener(const std::function<void(Listener*)>& call)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Iterate a snapshot so that a callback may change the list; skip a
    // listener that was removed in the meantime.
    const std::vector<Listener*> snapshot = m_listeners;
    for (Listener* listener : snapshot)
        if (std::find(m_listeners.begin(), m_listeners.end(), listener) != m_listeners.end())
            call(listener);
}

void BaseTask::notifyTaskStarted(const std::string& statusText)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_statusText = statusText;
    m_progress = 0.0f;
    forEachListener([&](Listener* l) { l->taskStarted(this, statusText); });
}

void BaseTask::notifyTaskStatusUpdate(float percent)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_progress = percent;
    // A copy, so a listener that calls setStatusText does not change what the later ones receive.
    const std::string text = m_statusText;
    forEachListener([&](Listener* l) { l->taskStatusUpdate(this, text, percent); });
}

namespace
{
// Marks the task ended once its listeners have been told (also when one
// throws): whoever waits for the end may then drop what they listen with.
struct EndMark
{
    std::atomic<bool>& ended;
    ~EndMark() { ended.store(true); }
};
} // namespace

void BaseTask::notifyTaskCompleted()
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Declared after the lock and so destroyed before it: inside the callbacks hasEnded() does not
    // yet reflect this report.
    EndMark mark{m_ended};
    forEachListener([&](Listener* l) { l->taskCompleted(this); });
}

void BaseTask::notifyTaskFailed(const std::string& message)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    EndMark mark{m_ended};
    forEachListener([&](Listener* l) { l->taskFailed(this, message); });
}

void BaseTask::notifyTaskCancelled()
{
    notifyTaskFailed(std::string());
}

std::string BaseTask::getStatusText() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_statusText;
}

void BaseTask::setStatusText(const std::string& statusText)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_statusText = statusText;
}

float BaseTask::getProgress() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_progress;
}

bool BaseTask::hasEnded() const noexcept
{
    return m_ended.load();
}

void BaseTask::setPostTaskFunction(std::function<void()> function)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_postTaskFunction = std::move(function);
}

std::function<void()> BaseTask::getPostTaskFunction() const
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Returns a copy, so the caller can run it without holding the mutex.
    return m_postTaskFunction;
}

void BaseTask::keepAlive(std::shared_ptr<const void> value)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_keptAlive.push_back(std::move(value));
}
} // namespace velk

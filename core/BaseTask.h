#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velk
{
// Base of every background task: a cancellable job whose listeners hear of
// its start, progress, failure and completion. run() is called on a worker
// thread (ThreadPool::addTask); the listeners are called on that thread.
//
// The task's mutex is recursive and the listeners are called while it is
// held, so a listener may read the status text and progress (or cancel the
// task) from inside a callback. A listener that adds or removes listeners of
// the task from inside a callback does not disturb the notification in
// progress: a listener removed meanwhile is skipped, one added meanwhile is
// called from the next notification on.
class BaseTask
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void taskStarted(BaseTask* task, const std::string& statusText);
        virtual void taskCompleted(BaseTask* task) = 0;
        // An empty message means the task was cancelled.
        virtual void taskFailed(BaseTask* task, const std::string& message);
        virtual void taskStatusUpdate(BaseTask* task, const std::string& statusText, float percent);
    };

    // The listener (when not null) becomes the first listener.
    explicit BaseTask(Listener* listener = nullptr);
    virtual ~BaseTask();

    BaseTask(const BaseTask&) = delete;
    BaseTask& operator=(const BaseTask&) = delete;

    // The task's work. Implementations poll isCancelled() between units of
    // work and end with notifyTaskCompleted, notifyTaskFailed or
    // notifyTaskCancelled.
    virtual void run() = 0;

    // Calls run(); an exception escaping it is reported as taskFailed with
    // its text (when no end was reported yet) instead of leaving the thread.
    void runAndReportExceptions() noexcept;

    void addListener(Listener* listener);
    void removeListener(Listener* listener);
    std::vector<Listener*> getListeners() const;

    void cancel() noexcept;
    bool isCancelled() const noexcept;

    // Sets the status text and progress 0, then calls taskStarted.
    void notifyTaskStarted(const std::string& statusText);
    // Sets the progress, then calls taskStatusUpdate with the status text.
    void notifyTaskStatusUpdate(float percent);
    void notifyTaskCompleted();
    void notifyTaskFailed(const std::string& message);
    // taskFailed with an empty message.
    void notifyTaskCancelled();

    std::string getStatusText() const;
    void setStatusText(const std::string& statusText);
    float getProgress() const;

    // True once completion, failure or cancellation has been reported.
    bool hasEnded() const noexcept;

    // The function whoever handles the completion runs on the message thread;
    // the task itself never calls it.
    void setPostTaskFunction(std::function<void()> function);
    std::function<void()> getPostTaskFunction() const;

    // Keeps a shared value alive until the task is destroyed.
    void keepAlive(std::shared_ptr<const void> value);

    // The task's mutex, guarding listeners, status text and progress.
    std::recursive_mutex& getMutex() const noexcept { return m_mutex; }

protected:
    // Calls `call` on each listener in list order under the task's mutex.
    void forEachListener(const std::function<void(Listener*)>& call);

    std::atomic<bool> m_cancelled{false};

private:
    mutable std::recursive_mutex m_mutex;
    std::vector<Listener*> m_listeners;
    std::string m_statusText;
    float m_progress = 0.0f;
    std::function<void()> m_postTaskFunction;
    std::vector<std::shared_ptr<const void>> m_keptAlive;
    std::atomic<bool> m_ended{false};
};
} // namespace velk

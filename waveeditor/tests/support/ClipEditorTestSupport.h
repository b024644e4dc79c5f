/*
 * Lets a test drive a clip editor and check what it reports. Pumping runs the message loop in
 * short slices, the recorder turns each notification into a string that keeps its place in the
 * order, and the gated task blocks the thread running it until another thread calls release(). A
 * test adds the recorder as a listener, acts on the editor, pumps, and then compares the recorded
 * strings.
 */
#pragma once

// Fixtures of the clip editor tests: a listener that records what the editor
// tells, a message pump, and a task that waits for a gate.

#include "core/BaseTask.h"
#include "document/tests/support/ClipTestSupport.h"
#include "waveeditor/ClipEditor.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace velk::clipeditortest
{
// Tests the condition before the first slice, so one that already holds dispatches nothing. No
// result is returned: after a timeout the caller must check the condition itself.
inline void pumpUntil(const std::function<bool()>& done, int milliseconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!done() && std::chrono::steady_clock::now() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
}

inline void pump(int milliseconds)
{
    // A condition that never holds makes the pump use up the whole time.
    pumpUntil([] { return false; }, milliseconds);
}

// Everything an editor tells its listeners, one line per notification.
struct Recorder : ClipEditor::Listener
{
    std::vector<std::string> events;
    std::vector<ClipEditor::ToolType> tools;
    std::string lastFailure;

    void contentChanged(ClipEditor*) override { events.push_back("content"); }
    void viewChanged(ClipEditor*) override { events.push_back("view"); }
    void selectionChanged(ClipEditor*, const Selection&, const Selection&) override { events.push_back("selection"); }
    void cursorPositionChanged(ClipEditor*) override { events.push_back("cursor"); }
    void viewModeChanged(ClipEditor*) override { events.push_back("mode"); }
    void toolChanged(ClipEditor*, ClipEditor::ToolType tool) override
    {
        events.push_back("tool");
        tools.push_back(tool);
    }
    void taskStarted(ClipEditor*, const std::shared_ptr<BaseTask>&, const std::string& name) override
    {
        events.push_back("started " + name);
    }
    void taskCompleted(ClipEditor*, const std::shared_ptr<BaseTask>&) override { events.push_back("completed"); }
    void taskFailed(ClipEditor*, const std::shared_ptr<BaseTask>&, const std::string& message) override
    {
        events.push_back("failed " + message);
    }
    void taskStatusUpdate(ClipEditor*, const std::shared_ptr<BaseTask>&, const std::string&, float) override
    {
        events.push_back("status");
    }
    void showContextMenu(ClipEditor*, juce::Point<int> p) override
    {
        events.push_back("menu " + std::to_string(p.x) + " " + std::to_string(p.y));
    }
    // Matches whole entries only: after "failed disk full", count("failed") gives 0.
    size_t count(const std::string& e) const { return size_t(std::count(events.begin(), events.end(), e)); }
};

// A task that reports its start, waits until released and then fails with
// the given message.
class GatedFailingTask : public BaseTask
{
public:
    explicit GatedFailingTask(std::string message) : failure(std::move(message)) {}
    void run() override
    {
        notifyTaskStarted("Working");
        std::unique_lock<std::mutex> lock(m);
        // The predicate lets a release() made before this point pass straight through, and sends a
        // spurious wakeup back to waiting.
        cv.wait(lock, [this] { return released; });
        // Unlocked before the failure is reported, so listeners run without the mutex held and may
        // call release() themselves.
        lock.unlock();
        notifyTaskFailed(failure);
        // Set last: whoever reads true knows that notifyTaskFailed() has returned.
        finished.store(true);
    }
    void release()
    {
        {
            const std::lock_guard<std::mutex> lock(m);
            released = true;
        }
        cv.notify_all();
    }
    std::atomic<bool> finished{false};

private:
    std::string failure;
    std::mutex m;
    std::condition_variable cv;
    bool released = false;
};

inline Selection rectangle(long long t0, long long t1, float f0, float f1)
{
    Selection s = Selection::fromTimeRange(t0, t1);
    s.hasFrequencyRange = true;
    s.frequencyRange = {f0, f1};
    return s;
}
} // namespace velk::clipeditortest

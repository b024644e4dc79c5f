#pragma once

#include <functional>

#include <juce_events/juce_events.h>

namespace velk
{
// Posts closures from any thread to run later on the message thread. A base
// of the windows, editors and panels that receive results from workers. When
// the object is destroyed before delivery, the closure never runs.
class AsyncNotifications : public juce::MessageListener
{
public:
    class TaskMessage : public juce::Message
    {
    public:
        explicit TaskMessage(std::function<void()> f) : function(std::move(f)) {}
        std::function<void()> function;
    };

    AsyncNotifications() = default;
    ~AsyncNotifications() override = default;

    // Callable from any thread; the closure runs once on the message thread,
    // in posting order with the other messages. An empty closure is ignored.
    void callAsync(std::function<void()> function);

    // Runs a TaskMessage's closure; ignores other messages. An exception
    // thrown by a closure is logged and does not leave the message loop.
    void handleMessage(const juce::Message& message) override;
};

// Ends the application's message loop, like JUCEApplicationBase::quit(). It
// also wakes the loop, which otherwise may not see the quit until some other
// event arrives when asked from a callback that ran a nested (modal) loop.
void stopMessageLoop();
} // namespace velk

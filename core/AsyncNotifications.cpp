#include "core/AsyncNotifications.h"

#include <exception>

#if JUCE_LINUX
#include <fcntl.h>
#include <unistd.h>
#endif

namespace velk
{
void AsyncNotifications::callAsync(std::function<void()> function)
{
    if (!function)
        return;
    postMessage(new TaskMessage(std::move(function)));
}

void AsyncNotifications::handleMessage(const juce::Message& message)
{
    const auto* task = dynamic_cast<const TaskMessage*>(&message);
    if (task == nullptr || !task->function)
        return;
    try
    {
        task->function();
    }
    catch (const std::exception& e)
    {
        juce::Logger::writeToLog(juce::String("AsyncNotifications: posted closure threw: ")
                                 + juce::String::fromUTF8(e.what()));
    }
    catch (...)
    {
        juce::Logger::writeToLog("AsyncNotifications: posted closure threw an unknown exception");
    }
}

void stopMessageLoop()
{
    juce::JUCEApplicationBase::quit();
#if JUCE_LINUX
    // The event loop tests its quit flag only after a pass that found an
    // event. A pass whose callback ran a nested loop can report none, and an
    // idle editor then sleeps on; a byte on a pipe of its own gives it one.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    const int readEnd = fds[0], writeEnd = fds[1];
    juce::LinuxEventLoop::registerFdCallback(readEnd, [readEnd, writeEnd](int) {
        juce::LinuxEventLoop::unregisterFdCallback(readEnd);
        ::close(readEnd);
        ::close(writeEnd);
    });
    const char wake = 1;
    if (::write(writeEnd, &wake, 1) != 1)
    {
        juce::LinuxEventLoop::unregisterFdCallback(readEnd);
        ::close(readEnd);
        ::close(writeEnd);
    }
#endif
}
} // namespace velk

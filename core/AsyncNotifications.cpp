#include "core/AsyncNotifications.h"

#include <exception>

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
} // namespace velk

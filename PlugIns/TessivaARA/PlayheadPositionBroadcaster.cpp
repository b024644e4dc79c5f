/*
 * Collects play-head records from registered queues and posts them to registered views, with the
 * timer running only while a view is registered. The mutex covers both lists, so neither changes
 * while drain walks them.
 */
#include "PlugIns/TessivaARA/PlayheadPositionBroadcaster.h"

#include "PlugIns/TessivaARA/ARAMainView.h"

#include <algorithm>

namespace velk::ara
{
PlayheadPositionBroadcaster g_playheadPositionBroadcaster;

PlayheadPositionBroadcaster::~PlayheadPositionBroadcaster()
{
    // The timer callback uses the mutex and the lists, so it must stop before they are destroyed.
    stopTimer();
}

void PlayheadPositionBroadcaster::addQueue(PlayheadQueue* queue)
{
    const std::lock_guard lock(mutex);
    if (std::find(queues.begin(), queues.end(), queue) == queues.end())
        queues.push_back(queue);
}

void PlayheadPositionBroadcaster::removeQueue(PlayheadQueue* queue)
{
    const std::lock_guard lock(mutex);
    std::erase(queues, queue);
}

void PlayheadPositionBroadcaster::addView(juce::MessageListener* view)
{
    const std::lock_guard lock(mutex);
    if (std::find(views.begin(), views.end(), view) == views.end())
        views.push_back(view);
    if (!isTimerRunning())
        startTimer(intervalMs);
}

void PlayheadPositionBroadcaster::removeView(juce::MessageListener* view)
{
    const std::lock_guard lock(mutex);
    std::erase(views, view);
    if (views.empty())
        stopTimer();
}

void PlayheadPositionBroadcaster::drain()
{
    const std::lock_guard lock(mutex);
    // Queues are emptied one after another, so order holds within a queue but not between two. A
    // view gets its own message object because postMessage takes ownership of it.
    for (auto* queue : queues)
        while (const auto record = queue->pop())
            for (auto* view : views)
                view->postMessage(new PlayheadPositionChangedMessage(record->position, record->isPlaying,
                                                                     record->sampleRate));
}
} // namespace velk::ara

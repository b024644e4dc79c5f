/*
 * Passes play-head records from registered queues to registered views as messages. The first view
 * to join starts the timer and the last one to leave stops it, while drain empties the queues. One
 * mutex guards both lists.
 */
#include "PlugIns/TessivaARA/PlayheadBroadcaster.h"

#include "PlugIns/TessivaARA/ARAMainView.h"

#include <algorithm>

namespace velk::ara
{
PlayheadBroadcaster& getPlayheadBroadcaster()
{
    static PlayheadBroadcaster broadcaster;
    return broadcaster;
}

PlayheadBroadcaster::~PlayheadBroadcaster()
{
    stopTimer();
}

void PlayheadBroadcaster::addQueue(PlayheadQueue* queue)
{
    const std::lock_guard lock(mutex);
    if (std::find(queues.begin(), queues.end(), queue) == queues.end())
        queues.push_back(queue);
}

void PlayheadBroadcaster::removeQueue(PlayheadQueue* queue)
{
    // Taking the lock waits for a drain in progress, so once this returns drain no longer uses the
    // queue and the caller may destroy it.
    const std::lock_guard lock(mutex);
    std::erase(queues, queue);
}

void PlayheadBroadcaster::addView(juce::MessageListener* view)
{
    const std::lock_guard lock(mutex);
    if (std::find(views.begin(), views.end(), view) == views.end())
        views.push_back(view);
    if (!isTimerRunning())
        startTimer(intervalMs);
}

void PlayheadBroadcaster::removeView(juce::MessageListener* view)
{
    const std::lock_guard lock(mutex);
    std::erase(views, view);
    if (views.empty())
        stopTimer();
}

void PlayheadBroadcaster::drain()
{
    const std::lock_guard lock(mutex);
    // Records are popped even when no view is registered, and are then dropped.
    for (auto* queue : queues)
        while (const auto record = queue->pop())
            for (auto* view : views)
                view->postMessage(new PlayheadPositionChangedMessage(record->position, record->isPlaying,
                                                                     record->sampleRate));
}
} // namespace velk::ara

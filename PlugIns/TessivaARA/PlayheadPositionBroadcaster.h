#pragma once

// Hands the play-head records of every processor of the process to every
// main view, on the message thread: while a view lives, a timer drains the
// processors' queues in order and posts each record to each view as a
// PlayheadPositionChangedMessage. The audio thread never takes the lock.

#include "PlugIns/TessivaARA/PlayheadQueue.h"

#include <juce_events/juce_events.h>

#include <mutex>
#include <vector>

namespace velk::ara
{
class PlayheadPositionBroadcaster : private juce::Timer
{
public:
    static constexpr int intervalMs = 10;

    ~PlayheadPositionBroadcaster() override;

    // Message thread.
    void addQueue(PlayheadQueue* queue);
    void removeQueue(PlayheadQueue* queue);
    void addView(juce::MessageListener* view);
    void removeView(juce::MessageListener* view);
    // Delivers what waits now (the timer's step).
    void drain();

private:
    void timerCallback() override { drain(); }

    std::mutex mutex;
    std::vector<PlayheadQueue*> queues;
    std::vector<juce::MessageListener*> views;
};

// The one of the process.
extern PlayheadPositionBroadcaster g_playheadPositionBroadcaster;
} // namespace velk::ara

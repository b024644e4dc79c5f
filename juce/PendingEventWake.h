#pragma once

namespace velk
{
// Starts, once and on the message thread, the watch that hands JUCE's loop
// the X events Xlib has queued where the loop does not look. Does nothing
// when the program has no X display.
void startPendingEventWake();

// Whether the watch runs (for tests).
bool pendingEventWakeRunning();
} // namespace velk

#pragma once

// The warning box of the engine's windows. Tests read the texts through the
// hook instead of seeing a box.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace velk::audio
{
// Shows a warning box with the title, the message and one "OK" button
// (asynchronous: it returns at once).
void showWarningAlert(const juce::String& title, const juce::String& message);

// When set, receives the texts instead of a box.
extern std::function<void(const juce::String& title, const juce::String& message)> warningAlertHook;
} // namespace velk::audio

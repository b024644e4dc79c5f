#pragma once
// Where the X server has a top-level window. The framework keeps its own
// copy of a window's place, which a window manager framing the window late
// can leave stale; these ask the server.
#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

namespace velk::serverwindow
{
// The top-left of the window's client area in physical screen pixels, or
// nothing when there is no X connection or no such window.
std::optional<juce::Point<int>> clientTopLeft(void* nativeHandle);

// Asks for the window to be moved as a window manager moves a framed window:
// `frameTopLeft` is where its frame's top-left is to go.
bool requestFrameTopLeft(void* nativeHandle, juce::Point<int> frameTopLeft);
} // namespace velk::serverwindow

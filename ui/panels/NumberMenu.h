#pragma once

// A pop-up menu of numbers under a button (a panel's gain or analyzer range
// choice). Item i has the id firstItemId + i and the value as its text, a
// negative one with a hyphen-minus. The menu is asynchronous: the choice
// reaches the callback only while the target still exists, so a panel closed
// with its menu open is never touched.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace velk::audio
{
struct NumberMenu
{
    // The menu's items, for showing or for tests.
    static juce::PopupMenu build(const std::vector<int>& values, int firstItemId);
    // The position of a menu result among the values, or -1 (dismissed or
    // not one of this menu's ids).
    static int indexOfResult(int result, int firstItemId, size_t count);
    // Shows the menu at the target and calls chosen with the chosen
    // position.
    static void show(const std::vector<int>& values, juce::Component& target, int firstItemId,
                     std::function<void(int index)> chosen);
};
} // namespace velk::audio

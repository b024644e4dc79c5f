#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace velk::gallery
{
// The dialogs' and small widgets' scenes ("undopicker", "tabbeddialog",
// "gauges", "floatingwindow", "wizard", "folderlist", "partnerabout", and the
// alert boxes "recoveryalert", "quitalert" and "warningalert"), or
// null for another name. What their listeners receive goes to standard output.
std::unique_ptr<juce::Component> makeDialogScene(const juce::String& name);
} // namespace velk::gallery

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace velk::gallery
{
// The graph editors' scenes ("curves", "equalizer", "equalizer32k", "panner",
// "panner-compact"), or null
// for another name. What their listeners receive goes to standard output.
std::unique_ptr<juce::Component> makeGraphScene(const juce::String& name);
} // namespace velk::gallery

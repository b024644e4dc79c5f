#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace velk::gallery
{
// The editor view widgets' scene ("views": time ruler with selection band,
// an editor of a synthetic clip, overview bar, zoom scroll bar and status
// bar), or null for another name. What their listeners receive goes to
// standard output.
std::unique_ptr<juce::Component> makeViewScene(const juce::String& name);
} // namespace velk::gallery

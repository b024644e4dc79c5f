#pragma once

// Named vector images compiled into every program: black shapes on a
// transparent canvas, recoloured by the widgets that draw them.

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string_view>
#include <vector>

namespace velk::images
{
// The SVG document of the name; empty when there is none of that name. Play,
// Pause, Reset and Stop have a second form, variant 1 (the symbol inside a
// ring).
std::string_view getSvg(std::string_view name, int variant = 0);

// The names of every built-in image (each once).
std::vector<std::string_view> getNames();

// How many forms the named image has (0 for an unknown name).
int getVariantCount(std::string_view name);

// A new drawable parsed from the named image; null for an unknown name.
// Parsing happens once per name (message thread only).
std::unique_ptr<juce::Drawable> create(std::string_view name, int variant = 0);

// A drawable parsed once per name and kept for the program's life; null for
// an unknown name. Message thread only; callers must not change it.
const juce::Drawable* shared(std::string_view name, int variant = 0);
} // namespace velk::images

#pragma once

// Small helpers of the toolkit's dialogs and widgets.

#include "core/Localization.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace velk::widgets
{
// The translation of a user-visible text, as a JUCE string.
inline juce::String tr(const char* text)
{
    return juce::String::fromUTF8(localization::translate(text).c_str());
}

// A drawable parsed from an SVG document compiled into the program; null when
// it does not parse.
inline std::unique_ptr<juce::Drawable> drawableFromSvg(const char* svg)
{
    if (auto xml = juce::parseXML(juce::String::fromUTF8(svg)))
        return juce::Drawable::createFromSVG(*xml);
    return nullptr;
}

// Opens a file or address with the desktop's default handler (xdg-open),
// started with an argument list so no shell reads the target; the child is
// reaped when it ends.
void openWithDesktop(const juce::String& target);
} // namespace velk::widgets

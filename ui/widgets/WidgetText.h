#pragma once

// The translation of a user-visible text of the toolkit's dialogs and
// widgets, as a JUCE string.

#include "core/Localization.h"

#include <juce_core/juce_core.h>

namespace velk::widgets
{
inline juce::String tr(const char* text)
{
    return juce::String::fromUTF8(localization::translate(text).c_str());
}
} // namespace velk::widgets

#pragma once

// Translation files: "language:" and "countries:" lines, then one pair
// "original" = "translated" per line, with \" for a quote inside a text.

#include <juce_core/juce_core.h>

#include <memory>

namespace velk::localization
{
// Translation files larger than this are not read.
inline constexpr juce::int64 maximumTranslationFileSize = 4 * 1024 * 1024;

// The framework's mappings from a translation file's text. Lines that are no
// whole pair are dropped before the framework's own reader sees the text, which
// reads past the end of a line such as `"a" =`.
std::unique_ptr<juce::LocalisedStrings> readTranslations(const juce::String& text);
} // namespace velk::localization

#pragma once

// The carried icon font (Font Awesome 4.7, Debian fonts-font-awesome) and the
// UTF-8 texts of the glyphs the program draws with it.

#include <juce_graphics/juce_graphics.h>

#include <string_view>

namespace velk
{
struct FontAwesomeIcons
{
    static constexpr const char* EXCLAMATION_CIRCLE = "\xef\x81\xaa"; // U+F06A
    static constexpr const char* WARNING = "\xef\x81\xb1";            // U+F071
    static constexpr const char* INFO = "\xef\x84\xa9";               // U+F129

    // Made once from the carried font data (never null).
    static juce::Typeface::Ptr getTypeface();
    // The icon font at that height.
    static juce::Font getFont(float height);
    // The font's licence text.
    static std::string_view licence();
};
} // namespace velk

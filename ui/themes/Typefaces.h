#pragma once

// Typeface files of the themes: the carried Roboto data, the shared
// Typefaces folder and the system's CJK collections, each checked before
// JUCE sees it (JUCE's FreeType typeface crashes on bytes that are no font).

#include <juce_graphics/juce_graphics.h>

#include <cstddef>
#include <string_view>
#include <vector>

namespace velk::typefaces
{
// Files larger than this are refused unread (the CJK collections are ~20 MB).
constexpr std::int64_t maxFontFileSize = 64 * 1024 * 1024;

// True when FreeType opens the bytes as a font (face 0).
bool isFontData(const void* data, std::size_t size);

// A typeface made from the bytes when they are a font, else null.
juce::Typeface::Ptr typefaceFromMemory(const void* data, std::size_t size);

// A typeface read from the file when it exists, is no larger than
// maxFontFileSize and holds a font; else null.
juce::Typeface::Ptr typefaceFromFile(const juce::File& file);

// The shared typefaces folders, first choice first:
// $XDG_DATA_HOME (default ~/.local/share), /usr/local/share, /usr/share,
// each followed by "Velk Digital/Typefaces".
std::vector<juce::File> sharedTypefaceFolders();

// The first file of that name in the shared folders that holds a font, else null.
juce::Typeface::Ptr loadSharedTypeface(const juce::String& fileName);

// The carried Roboto faces (never null).
juce::Typeface::Ptr robotoRegular();
juce::Typeface::Ptr robotoBold();

// Noto Sans CJK from the system's font collections, read into memory (null
// when the files are missing or damaged).
juce::Typeface::Ptr notoSansCjk(bool bold);

// The licence text of the carried Roboto faces.
std::string_view robotoLicence();
} // namespace velk::typefaces

/*
 * Rebuilds a translation file's text from its header lines and whole pairs, then hands the result
 * to the framework's parser. Each candidate pair is checked from left to right, and failing one
 * check drops that line alone.
 */
#include "core/TranslationFile.h"

namespace velk::localization
{
namespace
{
// The index of the quote that closes a text opened before `from`: the first
// quote not preceded by a backslash (as the framework reads it), or -1.
int closingQuote(const juce::String& line, int from)
{
    auto t = line.getCharPointer() + from;
    juce::juce_wchar previous = 0;
    for (int i = from;; ++i)
    {
        const juce::juce_wchar c = t.getAndAdvance();
        if (c == 0)
            return -1;
        // Looks back one character only: in "a\"b" the quote at index 3 is passed over and index 5
        // is returned. A quote after two backslashes does not close the text either.
        if (c == '"' && previous != '\\')
            return i;
        previous = c;
    }
}
} // namespace

std::unique_ptr<juce::LocalisedStrings> readTranslations(const juce::String& text)
{
    juce::StringArray lines;
    lines.addLines(text);
    juce::String wellFormed;
    for (const auto& raw : lines)
    {
        const juce::String line = raw.trim();
        if (line.startsWithIgnoreCase("language:") || line.startsWithIgnoreCase("countries:"))
        {
            wellFormed << line << '\n';
            continue;
        }
        if (!line.startsWithChar('"'))
            continue;
        const int originalEnd = closingQuote(line, 1);
        if (originalEnd < 0)
            continue;
        // Between the texts: blanks and one "=".
        const int equals = line.indexOfChar(originalEnd + 1, '=');
        if (equals < 0 || line.substring(originalEnd + 1, equals).trim().isNotEmpty())
            continue;
        const int translatedStart = line.indexOfChar(equals + 1, '"');
        if (translatedStart < 0 || line.substring(equals + 1, translatedStart).trim().isNotEmpty())
            continue;
        const int translatedEnd = closingQuote(line, translatedStart + 1);
        if (translatedEnd < 0)
            continue;
        // The texts go over with their backslashes, so the framework's reader meets the same
        // escapes; whatever followed the last quote is left out.
        wellFormed << '"' << line.substring(1, originalEnd) << "\" = \""
                   << line.substring(translatedStart + 1, translatedEnd) << "\"\n";
    }
    // False keeps the lookup of originals case-sensitive.
    return std::make_unique<juce::LocalisedStrings>(wellFormed, false);
}
} // namespace velk::localization

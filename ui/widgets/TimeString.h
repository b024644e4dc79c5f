#pragma once

// Time positions and lengths as text and back, in twelve modes: clock forms,
// minutes and seconds, bars and beats, SMPTE timecode at six frame rates and
// plain sample numbers. Stateless; any thread.

#include "core/TimeFormat.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace velk
{
class TimeString
{
public:
    // The text of a position (or, with isDuration, a length). Empty for an
    // unknown mode, a sample rate not above 0, and in bars and beats for a
    // tempo not above 0 or fewer than 1 beat per bar.
    static juce::String format(int64_t position, double sampleRate, const TimeFormatSettings& settings,
                               bool isDuration);
    static juce::String formatSMPTE(int64_t position, double sampleRate, int32_t framesPerSecond, bool dropFrame);
    // Fields of a typed text: at ":", ";" and "," when that gives one field per
    // width, else by digit positions (a width of -1 is unlimited).
    static void splitString(const juce::String& text, const std::vector<int>& widths, juce::StringArray& fields);
    // Any text gives a position (fields without digits count as 0; numbers
    // too large for their field are clamped). False, leaving the output
    // alone, for an unknown mode or settings that format refuses.
    static bool parse(const juce::String& text, double sampleRate, const TimeFormatSettings& settings,
                      int64_t& position, bool isDuration);
    // The number at the start of a text by the C library's rules (blanks, a
    // sign, digits; 0 without digits), its magnitude clamped to `bound`.
    static int64_t readLeadingNumber(const juce::String& text, int64_t bound);
};
} // namespace velk

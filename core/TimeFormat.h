#pragma once

// How positions are shown as time: the mode and what bars, beats and
// offsets need. Plain data; the text forms are the interface's TimeString.

#include <cstdint>

namespace velk
{
enum TimeMode : int32_t
{
    hourMinSecMs = 0,
    minSecMs = 1,
    barBeatTick = 2,
    smpte23_976 = 3,
    smpte24 = 4,
    smpte25 = 5,
    smpte29_97 = 6,
    smpte29_97Drop = 7,
    smpte30 = 8,
    sampleIndex = 9,
    hourMinSecCommaMs = 10,
    hourMinSecDotMs = 11
};

struct TimeFormatSettings
{
    TimeMode timeMode = hourMinSecMs;
    double beatsPerMinute = 120.0;
    int32_t beatsPerBar = 4;
    // Added to positions before formatting, subtracted after parsing.
    int64_t sampleOffset = 0;
};
} // namespace velk

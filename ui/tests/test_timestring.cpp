// Time texts: every worked example of the format, as one table each way,
// then hostile text and settings.
#include "ui/widgets/TimeString.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

using velk::TimeFormatSettings;
using velk::TimeMode;
using velk::TimeString;

namespace
{
// The number is cast to TimeMode unchecked, so tests can also pass values such as 12 or -1 that
// must give no text. Tempo and beats per bar keep their defaults, and the bars and beats rows rest
// on those.
TimeFormatSettings mode(int m, int64_t offset = 0)
{
    TimeFormatSettings s;
    s.timeMode = TimeMode(m);
    s.sampleOffset = offset;
    return s;
}
} // namespace

TEST(TimeString, FormatsTheWorkedExamples)
{
    struct Case
    {
        int64_t position;
        double rate;
        int mode;
        // A duration counts bars and beats from 0, a position from 1. With 24000 samples to a
        // beat, 60000 samples are 2.5 beats, so the position reads 1:3:500 and the duration
        // 0:2:500.
        bool duration;
        const char* text;
    };
    // Frame labels round down to the frame that holds the sample. In mode 6 a frame lasts 1601.6
    // samples: sample 3203 is just short of frame 2 at 3203.2 and still reads 01, and 4800000
    // falls in frame 2997, which is 99 * 30 + 27. In mode 7 frame 1800 is labelled 00:01:00;02, as
    // minute 1 has no 00 or 01. Hours do not wrap at 24 and may outgrow two digits.
    const Case cases[] = {
        { 66150, 44100, 0, false, "00:00:01:500" },
        { 66150, 44100, 10, false, "00:00:01,500" },
        { 66150, 44100, 11, false, "00:00:01.500" },
        { 3991050, 44100, 1, false, "1m 30s:500" },
        { 3991050, 44100, 0, false, "00:01:30:500" },
        { int64_t(100) * 3600 * 48000, 48000, 0, false, "100:00:00:000" },
        { 0, 48000, 2, false, "1:1:000" },
        { 60000, 48000, 2, false, "1:3:500" },
        { 60000, 48000, 2, true, "0:2:500" },
        { 4800000, 48000, 3, false, "00:01:39:21" },
        { 4800000, 48000, 4, false, "00:01:40:00" },
        { 4800000, 48000, 6, false, "00:01:39:27" },
        { 4800000, 48000, 8, false, "00:01:40:00" },
        { 175752960, 48000, 5, false, "01:01:01:13" },
        { 2882880, 48000, 7, false, "00:01:00;02" },
        { 31679648, 48000, 7, false, "00:10:59;28" },
        { 3203, 48000, 6, false, "00:00:00:01" },
        { 1234567, 48000, 9, false, "1 234 567" },
        { 1000, 48000, 9, false, "1 000" },
        { 123, 48000, 9, false, "123" },
        { 5, 48000, 12, false, "" },
    };
    for (const Case& c : cases)
        EXPECT_EQ(TimeString::format(c.position, c.rate, mode(c.mode), c.duration), c.text)
            << c.mode << " " << c.position;
}

TEST(TimeString, ParsesTheWorkedExamples)
{
    struct Case
    {
        const char* text;
        double rate;
        int mode;
        bool duration;
        int64_t position;
    };
    // Missing fields are missing from the left, so "90" is 90 ms, or 3969 samples at 44100. In
    // "1:02:03.5" the digits 102035 are counted off from the right as 035, 02 and 1: 62.035 s is
    // 2735743.5 samples, which rounds to 2735744. Empty text is a valid 0. A number ends at the
    // first character it cannot use, so "1,234" gives 1 sample. 700 hours are 2.52e9 ms, more than
    // 32 bits hold, yet they must come back exactly.
    const Case cases[] = {
        { "1:3:500", 48000, 2, false, 60000 },
        { "0:2:500", 48000, 2, true, 60000 },
        { "01:01:01:13", 48000, 5, false, 175752960 },
        { "00:10:59;28", 48000, 7, false, 31679648 },
        { "00:01:00;02", 48000, 7, false, 2882880 },
        { "00:00:00:02", 48000, 6, false, 3203 },
        { "1 234 567", 48000, 9, false, 1234567 },
        { "-42", 48000, 9, false, -42 },
        { "1,234", 48000, 9, false, 1 },
        { "1:30:000", 44100, 0, false, 3969000 },
        { "90", 44100, 0, false, 3969 },
        { "", 44100, 0, false, 0 },
        { "00:01:30.500", 44100, 11, false, 3991050 },
        { "1:02:03.5", 44100, 11, false, 2735744 }, // 1 min 2.035 s
        { "1m 30s:500", 44100, 1, false, 3991050 },
        { "0:01:30,250", 48000, 10, false, 4332000 },
        // typed numbers beyond their field are clamped, never overflow
        { "99999999999999999999:0:0:0", 48000, 0, false, int64_t(2147483647) * 3600 * 48000 },
        { "12abc:0:0:0", 48000, 0, false, int64_t(12) * 3600 * 48000 },
        // clock texts beyond 596 hours, and sample numbers beyond 64 bits, saturate
        { "700:00:00:000", 48000, 0, false, int64_t(700) * 3600 * 48000 },
        { "99999999999999999999999", 48000, 9, false, INT64_MAX },
        { "-99999999999999999999999", 48000, 9, false, -INT64_MAX },
        { "9223372036854775809", 48000, 9, false, INT64_MAX },
    };
    for (const Case& c : cases)
    {
        // No row expects -777, so a parse that reports success without writing the position fails
        // the comparison below.
        int64_t position = -777;
        ASSERT_TRUE(TimeString::parse(c.text, c.rate, mode(c.mode), position, c.duration)) << c.text;
        EXPECT_EQ(position, c.position) << c.text << " mode " << c.mode;
    }
}

TEST(TimeString, OffsetsApplyToPositionsOnly)
{
    // At 1000 samples a second a sample is a millisecond, so the offset of 1500 shows directly as
    // 1.500 s. Format adds it and parse takes it off again, which leads back to sample 0.
    EXPECT_EQ(TimeString::format(0, 1000, mode(0, 1500), false), "00:00:01:500");
    EXPECT_EQ(TimeString::format(0, 1000, mode(0, 1500), true), "00:00:00:000");
    int64_t p = 0;
    ASSERT_TRUE(TimeString::parse("00:00:01:500", 1000, mode(0, 1500), p, false));
    EXPECT_EQ(p, 0);
    ASSERT_TRUE(TimeString::parse("00:00:01:500", 1000, mode(0, 1500), p, true));
    EXPECT_EQ(p, 1500);
}

TEST(TimeString, InvalidSettingsAndModesGiveNoText)
{
    TimeFormatSettings noBeats = mode(2);
    noBeats.beatsPerBar = 0;
    TimeFormatSettings noTempo = mode(2);
    noTempo.beatsPerMinute = 0.0;
    struct Case
    {
        const char* what;
        TimeFormatSettings settings;
        double rate;
    };
    // Each row spoils a single setting, the rate or the mode, so a failure points to the check
    // that let it through.
    const Case cases[] = {
        { "no beats per bar", noBeats, 48000 },
        { "no tempo", noTempo, 48000 },
        { "no rate", mode(0), 0.0 },
        { "unknown mode", mode(12), 48000 },
        { "negative mode", mode(-1), 48000 },
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(TimeString::format(1000, c.rate, c.settings, false), "") << c.what;
        // A refused text must leave the caller's position as it was, so 5 has to survive the call.
        int64_t p = 5;
        // This text is well formed for bars and beats, being what format writes for sample 0, so
        // in the mode 2 rows the refusal can only come from the settings.
        EXPECT_FALSE(TimeString::parse("1:1:000", c.rate, c.settings, p, false)) << c.what;
        EXPECT_EQ(p, 5) << c.what;
    }
}

TEST(TimeString, SplittingFallsBackToDigitPositions)
{
    struct Case
    {
        const char* text;
        std::vector<int> widths;
        std::vector<juce::String> first;
    };
    // A width of -1 marks the field without a fixed width. When the separators give as many fields
    // as there are widths, an empty field keeps its place, as in "1::2" and "1:". With fewer, the
    // digits are dealt out from the right.
    const Case cases[] = {
        { "1::2", { -1, 2, 2 }, { "1", "", "2" } },
        { "1:30:000", { -1, 2, 2, 3 }, { "", "1", "30", "000" } },
        { "90", { -1, 2, 2, 3 }, { "", "", "", "90" } },
        { "1:", { -1, 2 }, { "1", "" } },
    };
    for (const Case& c : cases)
    {
        juce::StringArray fields;
        TimeString::splitString(c.text, c.widths, fields);
        // StringArray returns an empty string for an index past its end, so without this check a
        // missing field would pass as an expected "".
        ASSERT_GE(fields.size(), int(c.first.size())) << c.text;
        for (size_t i = 0; i < c.first.size(); ++i)
            EXPECT_EQ(fields[int(i)], c.first[i]) << c.text << " field " << i;
    }
}

TEST(TimeString, DropFrameLabelsRoundTripOverTenHours)
{
    // The first sample of every 7th frame: its label skips 00 and 01 outside
    // every tenth minute, and parses back to that frame's start.
    const double rate = 48000.0 * 1.001;
    const TimeFormatSettings s = mode(7);
    int failures = 0;
    // The 1080000 frames are sampled in steps of 7, which shares no factor with the 17982 frames
    // of a ten-minute block, so the steps reach different frames in successive blocks. The loop
    // ends after five failures to keep the output short.
    for (int64_t frame = 0; frame < int64_t(10) * 3600 * 30 && failures < 5; frame += 7)
    {
        const double start = double(frame) * rate / 30.0;
        // Frame 7 starts at 11211.2, so its first whole sample is 11212. The small subtraction
        // keeps a start that is whole, but computed a hair too high, from being rounded up to the
        // next sample.
        const int64_t first = int64_t(std::ceil(start - 1e-9));
        const juce::String label = TimeString::format(first, 48000, s, false);
        // The label is HH:MM:SS;FF, with minutes at 3 and 4, seconds at 6 and 7, the semicolon at
        // 8 and frames from 9 on. Ten hours still fit two digits, so these positions hold for the
        // whole loop.
        const int minutes = label.substring(3, 5).getIntValue();
        const int frames = label.substring(9).getIntValue();
        int64_t parsed = 0;
        const bool ok = TimeString::parse(label, 48000, s, parsed, false);
        const bool skipped = minutes % 10 != 0 && label.substring(6, 8) == "00" && frames < 2;
        // The parsed value is compared with the exact start and not with the sample that was
        // formatted: the label of 11212 parses to 11211, the sample nearest to 11211.2.
        if (!ok || skipped || std::abs(double(parsed) - start) > 0.5 || label[8] != ';')
        {
            ++failures;
            ADD_FAILURE() << "frame " << frame << " label " << label << " parsed " << parsed;
        }
    }
}

TEST(TimeString, HugeValuesNeitherOverflowNorLoseTheirSign)
{
    // Positions near the 64-bit ends: the offset and the frame product saturate.
    EXPECT_FALSE(TimeString::format(INT64_MAX, 48000, mode(0, INT64_MAX), false).isEmpty());
    // Half the 64-bit range times a frame rate is far beyond 64 bits, and signed overflow is
    // undefined in C++.
    EXPECT_FALSE(TimeString::format(INT64_MAX / 2, 48000, mode(8), false).isEmpty());
    EXPECT_FALSE(TimeString::format(INT64_MIN / 2, 48000, mode(7), false).isEmpty());
    int64_t p = 0;
    // Taking off an offset of INT64_MIN means adding 2^63, so even a text of 5 passes the upper
    // end and must stop at INT64_MAX.
    ASSERT_TRUE(TimeString::parse("5", 48000, mode(9, INT64_MIN), p, false));
    EXPECT_EQ(p, INT64_MAX);
    // Every mode with a session's meter numerator of 0 or a tempo of 0: no text, no position.
    TimeFormatSettings zeroMeter = mode(2);
    zeroMeter.beatsPerBar = 0;
    p = 9;
    EXPECT_FALSE(TimeString::parse("3:1:000", 48000, zeroMeter, p, false));
    EXPECT_EQ(p, 9);
    // A negative rate counts as no rate. Mode 5 itself is valid, so the empty text comes from the
    // rate alone.
    EXPECT_EQ(TimeString::format(96000, -48000, mode(5), false), "");
}

TEST(TimeString, MillisecondTextsRoundTripExactlyAtAnyLength)
{
    // Beyond about 52 hours at 48 kHz a product in doubles lost samples, so a
    // label written and read again moved its anchor by a millisecond.
    const int64_t positions[] = { 1, 47, 172800000, 9120000000337, 190000000007 * 48 + 13, 500000000000001, 0 };
    for (const double rate : { 48000.0, 44100.0, 96000.0, 8000.0 })
        for (const int m : { 0, 1, 10, 11 })
            for (const int64_t given : positions)
            {
                // 0 stands for the longest time the mode's first field can hold.
                const int64_t longest = int64_t(rate) * (m == 1 ? 60 : 3600) * 2147483000 + 13;
                const int64_t position = given == 0 ? longest : given;
                int64_t once = 0, twice = 0;
                const juce::String label = TimeString::format(position, rate, mode(m), false);
                ASSERT_TRUE(TimeString::parse(label, rate, mode(m), once, false)) << label;
                // Rounding to the nearest millisecond may move the position by half of one, and
                // rounding back to a sample by another half sample: 24.5 samples at 48000. The
                // difference is taken in integers before the conversion, so large positions lose
                // nothing.
                EXPECT_LE(std::abs(double(once - position)), rate / 2000.0 + 0.5) << label;
                ASSERT_TRUE(TimeString::parse(TimeString::format(once, rate, mode(m), false), rate, mode(m), twice, false));
                // The first label may shift the position, but what it reads as must then stay put
                // however often it is written and read.
                EXPECT_EQ(once, twice) << "rate " << rate << " mode " << m << " label " << label;
            }
    // Labels near the first field's bound, read, written and read again.
    for (const double rate : { 48000.0, 44100.0 })
    {
        int failures = 0;
        for (int64_t k = 0; k < 2000 && failures < 3; ++k)
        {
            // It starts one second below 2147483647 hours, at 2147483646:59:59.000, and steps down
            // by 7.919 s, so the next label ends in 59:51.081 and the milliseconds keep changing.
            const int64_t ms = (int64_t(2147483647) * 3600 - 1) * 1000 - k * 7919;
            // The label is built here with integer arithmetic, so the comparison below does not
            // lean on format for its expected text.
            const juce::String label = juce::String(ms / 3600000) + ":" + juce::String((ms / 60000) % 60).paddedLeft('0', 2) + ":" +
                                       juce::String((ms / 1000) % 60).paddedLeft('0', 2) + "." + juce::String(ms % 1000).paddedLeft('0', 3);
            int64_t once = 0, twice = 0;
            ASSERT_TRUE(TimeString::parse(label, rate, mode(11), once, false));
            ASSERT_TRUE(TimeString::parse(TimeString::format(once, rate, mode(11), false), rate, mode(11), twice, false));
            if (once != twice || TimeString::format(once, rate, mode(11), false) != label)
            {
                ++failures;
                ADD_FAILURE() << label << " at " << rate << " reads " << once << " and again " << twice;
            }
        }
    }
    // Minutes and seconds past their range beside a first field at its bound
    // read as the longest time a text can hold, which writes back the same.
    int64_t p = 0, again = 0;
    // Carried over as they stand, 99 minutes would add an hour to a field that is already full, so
    // they are held at 59 like the seconds.
    ASSERT_TRUE(TimeString::parse("99999999999:99:99.999", 48000, mode(11), p, false));
    EXPECT_EQ(TimeString::format(p, 48000, mode(11), false), "2147483647:59:59.999");
    ASSERT_TRUE(TimeString::parse("2147483647:59:59.999", 48000, mode(11), again, false));
    EXPECT_EQ(p, again);
    ASSERT_TRUE(TimeString::parse("99999999999m 99s:999", 48000, mode(1), p, false));
    EXPECT_EQ(TimeString::format(p, 48000, mode(1), false), "2147483647m 59s:999");
    ASSERT_TRUE(TimeString::parse("52777:46:40.007", 48000, mode(11), p, false));
    // 52777:46:40.007 is 190000000007 ms, and 48 samples make a millisecond at this rate.
    EXPECT_EQ(p, int64_t(190000000007) * 48);
    EXPECT_EQ(TimeString::format(p, 48000, mode(11), false), "52777:46:40.007");
}

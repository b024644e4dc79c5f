// The time display: its text, its size in the panel, and that it follows
// the position while playing, silent or not.
#include "meters/TimeDisplay.h"
#include "support/MeterTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using namespace velk;
using namespace velk::metertest;

// At 136 by 64 the width is the tighter limit: the text should span 0.9 * 136 = 122.4 pixels, give
// or take 2.72. At 1200 by 40 the height decides instead, and 0.9 * 40 gives a font of 36.
TEST(TimeDisplay, TextFillsTheWidthOrTheHeight)
{
    ThemeScope theme;
    TimeDisplay display;
    display.setFormat(stereo(48000));
    display.setSize(136, 64);
    const juce::String text = TimeString::format(0, 48000, display.timeFormat, false);
    EXPECT_EQ(text, "00:00:00:000");
    const float height = display.getFontHeight(text);
    EXPECT_NEAR(juce::Font(height).getStringWidthFloat(text), 0.9f * 136.0f, 136.0f * 0.02f);
    display.setSize(1200, 40);
    EXPECT_FLOAT_EQ(display.getFontHeight(text), 36.0f);
    keepPicture(picture(display, 136, 64), "time-default");
}

TEST(TimeDisplay, AdvancesDuringSilentPlaybackAndFollowsTheCursor)
{
    ThemeScope theme;
    TimeDisplay display;
    display.setFormat(stereo(48000));
    // 48000 silent samples at 48000 Hz make exactly one second, so the stamp has to count samples
    // whatever their level.
    feed(display, audio::Signal32(2, 48000, 0.0f), 2048);
    EXPECT_EQ(TimeString::format(display.timeStamp.load(), 48000, display.timeFormat, false), "00:00:01:000");
    EXPECT_FALSE(display.halted.load());
    display.playbackState = PlaybackState::Stopped;
    // With playback stopped, the reported position replaces the one reached by feeding.
    display.timeStampChanged(96000);
    EXPECT_EQ(display.timeStamp.load(), 96000);
    TimeFormatSettings smpte;
    smpte.timeMode = smpte25;
    display.setTimeFormat(smpte);
    keepPicture(picture(display, 136, 64), "time-smpte");
}
} // namespace

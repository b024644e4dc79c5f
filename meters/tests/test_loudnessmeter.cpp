// The loudness meter: what it shows before and after audio, its marker and
// settings, pausing and resetting, fed as the engine feeds it.
#include "meters/LoudnessMeter.h"
#include "support/MeterTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using namespace velk;
using namespace velk::metertest;

// The infinity sign is built from its code point, U+221E, so the expected text does not depend on
// the encoding the compiler assumes for this source.
const juce::String minusInfinity = juce::String("-") + juce::String::charToString(juce::juce_wchar(0x221e));

// Each test gets its own meter, already set to 48 kHz stereo. The theme is declared before the
// meter, so it is built first and destroyed after it.
class LoudnessMeterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        meter = std::make_unique<LoudnessMeter>();
        meter->setFormat(stereo(48000));
    }
    // Calls the state change directly and then runs the message loop for 20 ms, so that anything
    // the meter posts to the message thread has been handled before the caller checks it.
    void play(PlaybackState from, PlaybackState to)
    {
        meter->playbackStateChanged(from, to);
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    }
    ThemeScope theme;
    std::unique_ptr<LoudnessMeter> meter;
};

TEST_F(LoudnessMeterTest, ShowsMinusInfinityBeforeAnyAudio)
{
    EXPECT_EQ(meter->momentaryValue->getText(), minusInfinity + " (" + minusInfinity + ")");
    EXPECT_EQ(meter->shortTermValue->getText(), minusInfinity + " (" + minusInfinity + ")");
    EXPECT_EQ(meter->integratedValue->getText(), minusInfinity);
    EXPECT_EQ(meter->loudnessRangeValue->getText(), "0.0");
    EXPECT_TRUE(meter->paused.load());
    // One decimal is shown, so -23.04 becomes -23.0. A level as low as -200 takes the same text as
    // true silence.
    EXPECT_EQ(meter->getDecibelValueText(-23.04f), "-23.0");
    EXPECT_EQ(meter->getDecibelValueText(-200.0f), minusInfinity);
}

TEST_F(LoudnessMeterTest, ASineAtMinus20ReadsMinus20AndTheMarkerTurnsRedAboveTheTarget)
{
    play(PlaybackState::Stopped, PlaybackState::Playing);
    // An amplitude of 0.1 is a mean square of 0.005 in each channel, about -23.0 dB. Two equal
    // channels add 3.0 dB, which gives -20.0, since the weighting filter's gain near 1 kHz cancels
    // the constant offset in the loudness formula. Four seconds also outlast the three-second
    // short-term window.
    feed(*meter, sine(2, 48000 * 4, 48000, 1000, 0.1));
    EXPECT_EQ(meter->integratedValue->getText(), "-20.0");
    EXPECT_TRUE(meter->momentaryValue->getText().startsWith("-20.0 ("));
    EXPECT_TRUE(meter->shortTermValue->getText().startsWith("-20.0 ("));
    EXPECT_EQ(meter->loudnessCurve->handles[0].colour, juce::Colours::red);
    // The same reading is judged against a moved target: -20 lies above the default of -23, hence
    // red, but below -14, hence white. No new audio is fed, so the change of setting alone has to
    // recolour the marker.
    meter->settings.setProperty(LoudnessMeter::targetLevelId, -14.0f, true);
    EXPECT_EQ(meter->loudnessCurve->handles[0].colour, juce::Colours::white);
    keepPicture(picture(*meter, 600, 200), "loudness-minus20");
}

TEST_F(LoudnessMeterTest, PauseKeepsTheMeasurementStopAndPlayStartsANewOne)
{
    play(PlaybackState::Stopped, PlaybackState::Playing);
    feed(*meter, sine(2, 48000 * 2, 48000, 1000, 0.1));
    const size_t blocks = meter->loudness.momentaryPowers.size();
    // Without blocks already stored, the comparison after the pause would hold for a meter that
    // never measured at all.
    ASSERT_GT(blocks, 10u);
    play(PlaybackState::Playing, PlaybackState::Paused);
    feed(*meter, sine(2, 48000, 48000, 1000, 0.1));
    EXPECT_EQ(meter->loudness.momentaryPowers.size(), blocks) << "nothing measured while paused";
    play(PlaybackState::Paused, PlaybackState::Playing);
    feed(*meter, sine(2, 48000, 48000, 1000, 0.1));
    EXPECT_GT(meter->loudness.momentaryPowers.size(), blocks);
    play(PlaybackState::Playing, PlaybackState::Stopped);
    // Resuming from Paused added to the stored blocks above. Starting from Stopped must clear them
    // instead, before any new audio arrives.
    play(PlaybackState::Stopped, PlaybackState::Playing);
    EXPECT_TRUE(meter->loudness.momentaryPowers.empty());
    EXPECT_EQ(meter->integratedValue->getText(), minusInfinity);
}

TEST_F(LoudnessMeterTest, ResetButtonClearsADoubleClickDoesNot)
{
    play(PlaybackState::Stopped, PlaybackState::Playing);
    feed(*meter, sine(2, 48000 * 2, 48000, 1000, 0.1));
    // The event goes straight to the meter's handler with a click count of 2, so no real mouse
    // input is needed.
    meter->mouseDoubleClick(juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 0.0f, 0.0f,
                                             0.0f, 0.0f, 0.0f, meter.get(), meter.get(), juce::Time(), {},
                                             juce::Time(), 2, false));
    EXPECT_FALSE(meter->loudness.momentaryPowers.empty());
    meter->resetButton->triggerClick();
    // In JUCE triggerClick only posts the click. The loop has to run before the button's listeners
    // have acted on it.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    EXPECT_TRUE(meter->loudness.momentaryPowers.empty());
    EXPECT_EQ(meter->integratedValue->getText(), minusInfinity);
}

TEST_F(LoudnessMeterTest, EqualOrReversedLevelsAreRefusedAndSettingsKeepTheirTexts)
{
    meter->settings.setProperty(LoudnessMeter::minimumLevelId, -30.0f, true);
    // The minimum of -30 has been accepted, so a maximum of -30 would leave a range of zero
    // height. It is refused and the earlier -5 stays, as it does for the reversed -40 below.
    meter->settings.setProperty(LoudnessMeter::maximumLevelId, -30.0f, true);
    EXPECT_EQ(meter->maximumLevel, -5.0);
    EXPECT_EQ(meter->minimumLevel, -30.0);
    meter->settings.setProperty(LoudnessMeter::maximumLevelId, -40.0f, true);
    EXPECT_EQ(meter->maximumLevel, -5.0);
    play(PlaybackState::Stopped, PlaybackState::Playing);
    feed(*meter, sine(2, 48000, 48000, 1000, 0.1));
    // Points scaled over a range of zero height would come out infinite or not a number, so each
    // point's height is checked.
    for (const auto& p : meter->loudnessCurve->getCurve(meter->momentaryCurveId).points)
        EXPECT_TRUE(std::isfinite(p.y));
    auto saved = meter->createSettingsXml("LOUDNESSMETER");
    // This test leaves the target level alone, so the saved text is the default, written with six
    // decimals.
    EXPECT_EQ(saved->getChildByName("TARGET-LEVEL")->getStringAttribute("Value"), "-23.000000");
}
} // namespace

// The layout's plot and time axis at the meter's own size, and in docks too
// narrow for them, where the axis's centred title would cover the settings
// button at the bottom left.
TEST_F(LoudnessMeterTest, APlotWithoutRoomIsHiddenRatherThanRunIntoTheSettingsButton)
{
    ASSERT_NE(meter->settingsButton, nullptr);
    struct Case
    {
        int width;
        bool shown;
    };
    // The widths fall on both sides of the switch between shown and hidden, which lies somewhere
    // between 300 and 400.
    for (const Case c : {Case{600, true}, Case{400, true}, Case{300, false}, Case{253, false}, Case{230, false}})
    {
        meter->setSize(c.width, 200);
        SCOPED_TRACE(c.width);
        EXPECT_EQ(meter->timeAxis->isVisible(), c.shown);
        EXPECT_EQ(meter->loudnessCurve->isVisible(), c.shown);
        // Where the axis stays, so do the layout's bounds, and its title
        // starts right of the button.
        EXPECT_EQ(meter->timeAxis->getBounds(), juce::Rectangle<int>(0, 200 - 48, c.width - 208, 48));
        if (c.shown)
        {
            // A centred title leaves equal space on both sides, so its left edge is half of what
            // the axis width has over the title width.
            const int titleLeft = (meter->timeAxis->getWidth() - meter->timeAxis->getTitleWidth()) / 2;
            EXPECT_GE(titleLeft, meter->settingsButton->getRight());
            // At a width of 600 the plot is 360 by 136: 200 high, less 16 above it and the 48 of
            // the axis below.
            EXPECT_EQ(meter->loudnessCurve->getBounds(), juce::Rectangle<int>(16, 16, c.width - 240, 136));
        }
    }
    // Widened again, both come back.
    meter->setSize(600, 200);
    EXPECT_TRUE(meter->timeAxis->isVisible());
    EXPECT_TRUE(meter->loudnessCurve->isVisible());
}

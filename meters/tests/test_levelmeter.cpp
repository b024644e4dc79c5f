// The level meter fed as the engine feeds it: scale and layout, sample and
// true peaks, ballistics and hold, settings with their limits and saved
// texts, and the painted bars.
#include "meters/LevelMeter.h"
#include "support/MeterTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using namespace velk;
using namespace velk::metertest;
using Mode = LevelMeter::MeasurementMode;
using Scale = LevelMeter::LevelMeterMode;

// An amplitude of 1 is 0 dB and 0.5 about -6 dB; zero gives minus infinity.
float decibels(float a)
{
    return 20.0f * std::log10(a);
}

class LevelMeterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        meter = std::make_unique<LevelMeter>();
        meter->setSize(136, 300);
        meter->setFormat(stereo(48000));
    }
    // Goes through the settings, as a user's choice does, so the meter's own reaction to the
    // change is part of the test.
    void measure(Mode mode)
    {
        meter->settings.setProperty(LevelMeter::measurementModeId, mode, true);
    }
    // Declared before the meter so that the theme outlives it.
    ThemeScope theme;
    std::unique_ptr<LevelMeter> meter;
};

TEST_F(LevelMeterTest, LaysOutBarsByShapeAndForm)
{
    ASSERT_EQ(meter->barAreas.size(), 2u);
    // Of the width 136 the axis takes 30 and the two outer margins 12 each, leaving 82. Less the
    // gap of 12 this gives two bars of 35: the first at 30 + 12 = 42, the second at 42 + 35 + 12 =
    // 89.
    EXPECT_EQ(meter->barAreas[0], juce::Rectangle<int>(42, 20, 35, 242));
    EXPECT_EQ(meter->barAreas[1].getX(), 89);
    meter->setSize(300, 100); // wider than high: one row per channel
    EXPECT_EQ(meter->axisSize, 18);
    EXPECT_EQ(meter->barAreas[0].getX(), 12 + 36);
    EXPECT_EQ(meter->barAreas[1].getY(), meter->barAreas[0].getBottom() + 8);
    meter->setFormat(audio::AudioFormat(1, 48000)); // one channel takes the whole width
    meter->setSize(136, 300);
    // With one channel the gap goes too, and the bar takes all 82.
    EXPECT_EQ(meter->barAreas[0].getWidth(), 136 - 30 - 12 - 12);
    meter->compact = 1;
    // The member was set directly, so nothing has laid the meter out again yet.
    meter->updateLayout();
    EXPECT_FALSE(meter->axis->isVisible());
    EXPECT_FALSE(meter->settingsButton->isVisible());
    // In the compact form only a border of one pixel remains around the bar.
    EXPECT_EQ(meter->barAreas[0], juce::Rectangle<int>(1, 1, 134, 298));
}

TEST_F(LevelMeterTest, SamplePeakAndTruePeakOfAQuarterRateSineAt45Degrees)
{
    const double pi = 3.14159265358979323846;
    // At a quarter of the rate and starting at 45 degrees, the samples fall on plus or minus
    // 0.7071 and never on the crest. The sample peak is therefore -3.01 dB although the wave
    // reaches 0 dB, which only the oversampled measurement finds.
    const auto s = sine(2, 24000, 48000, 12000, 1.0, pi / 4);
    measure(Mode::samplePeak);
    feed(*meter, s);
    EXPECT_NEAR(decibels(meter->maximumPeak), -3.0103f, 0.005f);
    measure(Mode::truePeak);
    feed(*meter, s);
    // The abrupt start rings about 0.1 dB above the steady wave, as an ideal
    // reconstruction does too: the steady part that follows (the block holds
    // whole periods) peaks at full scale.
    EXPECT_NEAR(decibels(meter->maximumPeak), 0.0f, 0.15f);
    // Dropping the maximum removes the ringing of the start. The signal is exactly 6000 periods
    // long, so feeding it again joins without a jump.
    meter->maximumPeak = 0.0f;
    feed(*meter, s);
    EXPECT_NEAR(decibels(meter->maximumPeak), 0.0f, 0.02f);
    EXPECT_EQ(meter->oversamplingFactor, 4);
}

TEST_F(LevelMeterTest, PeaksFallByTheDropRateAndHoldForTheHoldTime)
{
    measure(Mode::samplePeak);
    feed(*meter, sine(2, 9600, 48000, 1000, 0.9));
    // The 0.9 peak is 2 s old after this, within the hold time of 3 s. The next 1.5 s take it to
    // 3.5 s, and the hold falls to 0.5.
    feed(*meter, sine(2, 48000 * 2, 48000, 1000, 0.5));
    EXPECT_NEAR(meter->holdLevels[0], 0.9f, 0.01f) << "held within three seconds";
    feed(*meter, sine(2, 48000 * 3 / 2, 48000, 1000, 0.5));
    EXPECT_NEAR(meter->holdLevels[0], 0.5f, 0.01f) << "the next lower peak after them";
    const float before = meter->peakLevels[0];
    // One second of silence lets the bar fall by the drop rate of 48 dB per second.
    feed(*meter, audio::Signal32(2, 48000, 0.0f), 960);
    EXPECT_NEAR(decibels(meter->peakLevels[0]) - decibels(before), -48.0f, 1.0f);
    // Right after a reset the history is a full window of zeros.
    meter->reset();
    const auto history = meter->getPeakHistory();
    EXPECT_EQ(history.getNumOfChannels(), 2);
    // 3 s of hold time at 50 blocks per second are 150 entries.
    EXPECT_EQ(history.getNumOfSamples(), 150);
    EXPECT_EQ(history.getMaxLevels()[0], 0.0f);
}

TEST_F(LevelMeterTest, GainReductionJumpsDownAndRisesByTheFallRate)
{
    // As embedding panels set it up: the scale members, then axis and reset.
    meter->setOversamplingFactor(1);
    meter->meterMode = int32_t(Scale::gainReduction);
    // The mode was written to the member and not through the settings, so the axis and the levels
    // have to be brought in line by hand.
    meter->updateAxis();
    meter->reset();
    // In this mode the bars rest at 1, meaning no reduction, and not at 0.
    EXPECT_EQ(meter->peakLevels[0], 1.0f);
    feed(*meter, audio::Signal32(2, 9600, 0.5f), 960);
    EXPECT_FLOAT_EQ(meter->peakLevels[0], 0.5f);
    feed(*meter, audio::Signal32(2, 48000 / 4, 1.0f), 960);
    // A quarter of a second at 48 dB/s: 12 dB of the way from 0.5 towards 1.
    const float k = std::pow(10.0f, -12.0f / 20.0f);
    // k is 0.251, so the expected level is 0.251 * 0.5 + 0.749 = 0.874. The tolerance leaves room
    // for the steps of whole blocks.
    EXPECT_NEAR(meter->peakLevels[0], k * 0.5f + (1.0f - k) * 1.0f, 0.02f);
    EXPECT_FALSE(meter->halted.load());
    keepPicture(picture(*meter, 300, 100), "level-gainreduction");
}

TEST_F(LevelMeterTest, SettingsAreLimitedAndFallBack)
{
    struct Case
    {
        int id;
        Variant value;
        std::function<bool(const LevelMeter&)> holds;
        const char* what;
    };
    // The type of the value matters as well as its size: a plain int32_t given for a scale or a
    // measurement mode is not converted but replaced by the default. Limits pull the value in, so
    // 100 becomes 64 and the factor 1 / 64, which a float holds exactly.
    const Case cases[] = {
        { LevelMeter::peakHoldTimeId, 100.0f, [](auto& m) { return m.holdTime == 60.0f; }, "hold 100 is 60" },
        { LevelMeter::peakHoldTimeId, -5.0f, [](auto& m) { return m.holdTime == 0.0f; }, "hold -5 is 0" },
        { LevelMeter::dropRateId, -3.0f, [](auto& m) { return m.dropRate == 0.0f; }, "negative drop is 0" },
        { LevelMeter::lowLevelScaleId, int32_t(0), [](auto& m) { return m.lowLevelFactor == 1.0f; }, "0 is 1" },
        { LevelMeter::lowLevelScaleId, int32_t(1), [](auto& m) { return m.lowLevelFactor == 1.0f; }, "1 is 1" },
        { LevelMeter::lowLevelScaleId, int32_t(100), [](auto& m) { return m.lowLevelFactor == 1.0f / 64; },
          "100 is 64" },
        { LevelMeter::midLevelId, 10.0f, [](auto& m) { return m.midLevel == 0.0f; }, "mid above the top" },
        { LevelMeter::meterScaleId, int32_t(2), [](auto& m) { return m.scaleTop == 0.0f && m.meterMode == 0; },
          "a scale of another type is digital full-scale" },
        { LevelMeter::measurementModeId, int32_t(0), [](auto& m) { return m.oversamplingFactor == 4; },
          "a measurement of another type is true peak" },
        { LevelMeter::meterScaleId, Scale::k20,
          [](auto& m) { return m.scaleTop == 20.0f && m.lowerThreshold == 0.0f && m.upperThreshold == 4.0f; },
          "K-20" },
    };
    for (const Case& c : cases)
    {
        // A new meter for each case, so no limit or fallback is judged on what an earlier case
        // left behind.
        LevelMeter m;
        m.setFormat(stereo(48000));
        m.settings.setProperty(c.id, c.value, true);
        EXPECT_TRUE(c.holds(m)) << c.what;
    }
}

TEST_F(LevelMeterTest, SettingsKeepTheirTextsAndTheScaleLabelsFollowTheLowLevelFactor)
{
    auto saved = meter->createSettingsXml("LEVELMETER");
    EXPECT_EQ(saved->getChildByName("PEAKHOLDTIME")->getStringAttribute("Value"), "3.000000");
    EXPECT_EQ(saved->getChildByName("METERSCALE-ID")->getStringAttribute("Value"), "0");
    EXPECT_EQ(saved->getChildByName("MIDLEVEL")->getStringAttribute("Value"), "-20.000000");
    // The text is changed in the saved XML, so the new value passes through the loading path and
    // not the property setter.
    saved->getChildByName("LOWLEVELSCALE")->setAttribute("Value", "8");

    LevelMeter loaded;
    loaded.setSize(136, 300);
    loaded.setFormat(stereo(48000));
    loaded.loadSettingsXml(*saved);
    // -60 lies 40 dB above the bottom, compressed 8 times, of 80 / 8 + 20 units.
    const float expected = 40.0f / 8.0f / (80.0f / 8.0f + 20.0f);
    bool found = false;
    for (const auto& marker : loaded.scaleMarkers)
        if (marker.text == "-60")
        {
            found = true;
            EXPECT_NEAR(marker.position, expected, 1e-5f);
        }
    EXPECT_TRUE(found);
    // The axis shows it too, although the compressed range crowds the labels.
    std::vector<std::string> shown;
    for (const auto& marker : loaded.axis->getMarkers())
    {
        shown.push_back(marker.text.toStdString());
        if (marker.text == "-60")
        {
            EXPECT_NEAR(marker.position, expected, 1e-5f);
        }
    }
    EXPECT_NE(std::find(shown.begin(), shown.end(), "-60"), shown.end()) << ::testing::PrintToString(shown);
    // An amplitude of 0.001 is -60 dB, the level whose label is examined.
    feed(loaded, sine(2, 24000, 48000, 1000, 0.001));
    const auto image = picture(loaded, 136, 300);
    keepPicture(image, "level-lowlevelscale8");
    const auto bar = loaded.barAreas[0];
    // With a bar from row 20 and 242 rows high this is 20 + 201 = 221. Positions count from the
    // bottom and rows from the top, hence 1 - expected.
    const int row = bar.getY() + int((1.0f - expected) * float(bar.getHeight()));
    EXPECT_EQ(bar.getY() + int((1.0f - loaded.getScalePosition(0.001f)) * float(bar.getHeight())), row);
    // The label's text is centred on that row: the axis's inked rows around
    // it, left of the tick marks, reach no further than half a text height.
    const auto axisArea = loaded.axis->getBounds();
    // Sampled at the left edge of the axis and 40 rows below the label, away from its text.
    const juce::Colour background = image.getPixelAt(axisArea.getX() + 1, row + 40);
    // Both start at the label's row, so if no ink is found they stay equal to it and the two
    // checks below fail.
    int top = row, bottom = row;
    for (int y = row - 12; y <= row + 12; ++y)
        for (int x = axisArea.getX(); x < axisArea.getRight() - 7; ++x)
            if (!near(image.getPixelAt(x, y), background))
            {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    EXPECT_LT(top, row) << "no label text at the -60 row";
    EXPECT_GT(bottom, row);
    EXPECT_LE(std::abs((top + bottom) / 2 - row), 2) << top << " .. " << bottom;
}

TEST_F(LevelMeterTest, PaintsZonesLinesAndClipBoxes)
{
    feed(*meter, sine(2, 24000, 48000, 1000, 0.1));
    auto image = picture(*meter, 136, 300);
    keepPicture(image, "level-minus20");
    // Column 59 is the middle of the first bar (42 + 35 / 2). Row 200 lies below the level and is
    // lit; row 120 lies above it and shows the unlit colour.
    EXPECT_TRUE(near(image.getPixelAt(59, 200), juce::Colour(0xff40d040))) << describe(image.getPixelAt(59, 200));
    EXPECT_TRUE(near(image.getPixelAt(59, 120), juce::Colour(60, 60, 65))) << describe(image.getPixelAt(59, 120));
    bool white = false;
    for (int row = 140; row <= 142; ++row)
        white = white || near(image.getPixelAt(59, row), juce::Colours::white);
    EXPECT_TRUE(white) << "the RMS line near row 141";
    EXPECT_EQ(juce::String::formatted("%.2f", double(decibels(meter->holdLevels[0]))), "-20.00");
    // The clip box must stay unlit at -20 dB; the full-scale signal below turns it red.
    EXPECT_FALSE(near(image.getPixelAt(59, 22), juce::Colours::indianred));

    feed(*meter, sine(2, 24000, 48000, 1000, 1.0));
    image = picture(*meter, 136, 300);
    keepPicture(image, "level-fullscale");
    const auto clip = meter->clipIndicatorAreas[0].getCentre();
    EXPECT_TRUE(near(image.getPixelAt(clip.x, clip.y), juce::Colours::indianred))
        << describe(image.getPixelAt(clip.x, clip.y));
    EXPECT_GE(meter->holdLevels[0], 1.0f);
    // Oversampled peaks may end slightly above full scale. Taking off 0.004 dB and stopping at 0
    // lets such a hold of 1.0005 (0.0043 dB) still print as 0.00.
    EXPECT_EQ(juce::String::formatted("%.2f", std::max(0.0, double(decibels(meter->holdLevels[0])) - 0.004)),
              "0.00");

    meter->settings.setProperty(LevelMeter::meterScaleId, Scale::k20, true);
    feed(*meter, sine(2, 24000, 48000, 1000, 1.0));
    keepPicture(picture(*meter, 136, 300), "level-k20");
    // Full scale is 0 dB, which the K-20 scale shows as +20 because its top is 20.
    EXPECT_NEAR(decibels(meter->holdLevels[0]) + meter->scaleTop, 20.0f, 0.01f);
}
} // namespace

// The correlation meter: the smoothed value against numpy, the goniometer
// picture, halting after silence and the double click.
#include "core/tests/support/ExternalTools.h"
#include "core/tests/support/TemporaryFolder.h"
#include "meters/CorrelationMeter.h"
#include "support/MeterTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>

namespace
{
using namespace velk;
using namespace velk::metertest;

class CorrelationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        meter = std::make_unique<CorrelationMeter>();
        meter->setSize(300, 300);
        meter->setFormat(stereo(48000));
    }
    // One analysis block of 960 samples per call.
    void analyse(const audio::Signal32& block) { meter->analyze(block, 0); }
    // Declared before the meter, so the theme exists when SetUp builds it and is destroyed after
    // it.
    ThemeScope theme;
    std::unique_ptr<CorrelationMeter> meter;
};

// The right channel is overwritten with the left times rightSign, so +1 gives identical channels
// and -1 exact opposites.
audio::Signal32 pair(float rightSign)
{
    audio::Signal32 s = sine(2, 960, 48000, 440, 0.5);
    for (int i = 0; i < 960; ++i)
        s.getWritePointer(1)[i] = rightSign * s.getReadPointer(0)[i];
    return s;
}

TEST_F(CorrelationTest, IdenticalAndOppositeChannelsApproachPlusAndMinusOne)
{
    for (float sign : { 1.0f, -1.0f })
    {
        // Without the reset the second sign would start from 0.271 and miss the expected steps.
        meter->reset();
        // Each block moves the value a tenth of the way to the block's own result of 1: 0.1, then
        // 0.9 * 0.1 + 0.1 = 0.19, then 0.9 * 0.19 + 0.1 = 0.271.
        const float expected[] = { 0.1f, 0.19f, 0.271f };
        for (float e : expected)
        {
            analyse(pair(sign));
            EXPECT_NEAR(meter->correlation, sign * e, 1e-5f);
        }
    }
}

TEST_F(CorrelationTest, NoiseWithASetCorrelationFollowsNumpy)
{
    VELK_NEED(velk::testsupport::havePythonModules("numpy"), "/usr/bin/python3 with numpy");
    testsupport::TemporaryFolder folder;
    // A fixed seed repeats the same noise, so a failure can be reproduced.
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 0.2f);
    for (double mix : { 0.0, 0.3, 0.7, 1.0 })
    {
        audio::Signal32 s(2, 960);
        for (int i = 0; i < 960; ++i)
        {
            const float a = noise(random), b = noise(random);
            s.getWritePointer(0)[i] = a;
            // The squares of the two factors add up to 1, so the right channel is as loud as the
            // left at each mix. The correlation set is cos(1.5 * mix): 1 at mix 0, about 0.5 at
            // 0.7 and 0.07 at 1.
            s.getWritePointer(1)[i] = float(std::cos(mix * 1.5) * a + std::sin(mix * 1.5) * b);
        }
        const std::string raw = (folder.path() / "pair.f32").string();
        {
            // The inner scope closes the file, which flushes it before Python reads it. The
            // channels lie one after the other, as reshape(2, 960) expects.
            std::ofstream f(raw, std::ios::binary);
            f.write(reinterpret_cast<const char*>(s.getReadPointer(0)), 960 * sizeof(float));
            f.write(reinterpret_cast<const char*>(s.getReadPointer(1)), 960 * sizeof(float));
        }
        // For equal channels d is 0, the angle is pi / 2 and the result -cos(pi) = 1; for opposite
        // ones s is 0 and the result is -1. The angles are averaged, not the products of the
        // samples. The script may hold no double quotes, as the shell command wraps it in them.
        const std::string script = "import numpy as np; x = np.fromfile('" + raw +
                                   "', dtype=np.float32).reshape(2, 960).astype(np.float32); "
                                   "s = x[0] + x[1]; d = x[1] - x[0]; "
                                   "print(-np.cos(2 * np.mean(np.arctan2(np.abs(s), np.abs(d)).astype(np.float64))))";
        FILE* p = ::popen(("/usr/bin/python3 -c \"" + script + "\"").c_str(), "r");
        ASSERT_NE(p, nullptr);
        double expected = 0.0;
        ASSERT_EQ(std::fscanf(p, "%lf", &expected), 1);
        ::pclose(p);
        meter->reset();
        analyse(s);
        // One block after a reset leaves a tenth of its result, so dividing by 0.1 undoes the
        // smoothing.
        EXPECT_NEAR(meter->correlation / 0.1, expected, 1e-4) << "mix " << mix;
    }
}

TEST_F(CorrelationTest, DotsOnTheCentreLineGreenBarAndDoubleClickClears)
{
    // Ten blocks bring the value to 1 - 0.9^10 = 0.65, enough for the bar to reach well past its
    // centre.
    for (int i = 0; i < 10; ++i)
        analyse(pair(1.0f));
    auto image = picture(*meter, 300, 300);
    keepPicture(image, "correlation-identical");
    const auto area = meter->lissajousArea.toNearestInt();
    // Equal channels draw a vertical line through the middle of the picture, so the dots are
    // looked for here and their absence 30 pixels to the left.
    const int centre = area.getX() + area.getWidth() / 2;
    EXPECT_TRUE(near(image.getPixelAt(centre, area.getY() + 20), juce::Colour(0xffffde6f), 30))
        << describe(image.getPixelAt(centre, area.getY() + 20));
    EXPECT_FALSE(near(image.getPixelAt(centre - 30, area.getY() + 20), juce::Colour(0xffffde6f), 60));
    const auto bar = meter->correlationBarArea.toNearestInt();
    // The bar grows from the centre towards the sign of the value: green to the right, nothing to
    // the left.
    EXPECT_TRUE(near(image.getPixelAt(bar.getCentreX() + 20, bar.getCentreY()), juce::Colour(0xff40d040)));
    EXPECT_FALSE(near(image.getPixelAt(bar.getCentreX() - 20, bar.getCentreY()), juce::Colour(0xff40d040)));

    meter->mouseDoubleClick(juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), {}, {}, 0.0f, 0.0f,
                                             0.0f, 0.0f, 0.0f, meter.get(), meter.get(), juce::Time(), {},
                                             juce::Time(), 2, false));
    EXPECT_EQ(meter->correlation, 0.0f);
    image = picture(*meter, 300, 300);
    keepPicture(image, "correlation-cleared");
    EXPECT_EQ(image.getPixelAt(centre + 40, area.getY() + 20), meter->backgroundColour);
    EXPECT_FALSE(near(image.getPixelAt(centre, area.getY() + 20), juce::Colour(0xffffde6f), 60));
}

TEST_F(CorrelationTest, HaltsAfterASecondOfSilenceAndWorksWithoutAPicture)
{
    feed(*meter, audio::Signal32(2, 48000 + 4096, 0.0f), 2048);
    EXPECT_TRUE(meter->halted.load());
    // The numpy formula used above would give -1 for zeros, since arctan2(0, 0) is 0. The meter
    // must treat silence as equal channels instead.
    EXPECT_GT(meter->correlation, 0.5f) << "silence reads as equal channels";
    meter->setSize(30, 50); // no room for the picture
    EXPECT_FALSE(meter->lissajousImage.isValid());
    meter->reset();
    // The value has to keep working without an image: from 0, one block of opposite channels gives
    // -0.1.
    analyse(pair(-1.0f));
    EXPECT_NEAR(meter->correlation, -0.1f, 1e-5f);
}
} // namespace

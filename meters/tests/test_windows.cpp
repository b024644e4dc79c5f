// The meters in real windows on a private X server, fed while "playing",
// photographed with ImageMagick.
#include "support/MeterTestSupport.h"
#include "ui/tests/support/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace
{
using velk::uitest::describe;
using velk::uitest::near;

// Starts the meter gallery with a scene, a test signal and a size, and photographs its window. The
// window name stays empty if none was found, which the tests check first.
class MeterWindow
{
public:
    MeterWindow(const std::string& scene, const std::string& signal, const std::string& size)
    {
        static int counter = 0;
        title = "velk-meter-" + scene + "-" + std::to_string(++counter);
        child = std::make_unique<velk::uitest::Child>(std::vector<std::string>{
            std::string(VELK_GALLERY_DIR) + "/velk-metergallery", "--scene", scene, "--signal", signal, "--size",
            size, "--title", title });
        window = velk::uitest::waitForReadyWindow(*child, title);
    }
    // Screenshots until one passes the test, or the last after 5 seconds.
    juce::Image shotUntil(const std::function<bool(const juce::Image&)>& ready) const
    {
        // The predicate sees only valid images, so it may read pixels freely. When no attempt
        // passes, the last image is returned all the same, valid or not, and the caller has to
        // repeat its check. The 50 sleeps of 0.1 s make the 5 seconds; the time for the
        // screenshots comes on top.
        juce::Image image;
        for (int attempt = 0; attempt < 50; ++attempt)
        {
            image = velk::uitest::screenshot(window);
            if (image.isValid() && ready(image))
                break;
            velk::uitest::xdotool({ "sleep", "0.1" });
        }
        return image;
    }
    std::string title, window;
    std::unique_ptr<velk::uitest::Child> child;
};

class MeterWindows : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(velk::uitest::startPrivateDisplay(), "") << "private X server";
        for (const char* tool : { "xdotool", "/usr/bin/import" })
            ASSERT_NE(velk::uitest::findProgram(tool), "") << tool << " is not installed";
    }
};

TEST_F(MeterWindows, LevelMeterShowsAMinus20SineOnItsBars)
{
    MeterWindow w("level", "sine20", "136x300");
    ASSERT_FALSE(w.window.empty()) << w.child->output();
    const juce::Colour green(0xff40d040);
    // Waiting on one pixel of the first bar is enough to know that the signal has arrived; the
    // checks below all use this same image. Green at row 200 and the unlit colour at row 120 place
    // the top of the bar between them.
    const auto image = w.shotUntil([&](const juce::Image& i) { return near(i.getPixelAt(59, 200), green, 3); });
    ASSERT_TRUE(image.isValid());
    EXPECT_EQ(image.getWidth(), 136);
    EXPECT_TRUE(near(image.getPixelAt(59, 200), green, 3)) << describe(image.getPixelAt(59, 200));
    EXPECT_TRUE(near(image.getPixelAt(106, 200), green, 3)) << describe(image.getPixelAt(106, 200));
    EXPECT_TRUE(near(image.getPixelAt(59, 120), juce::Colour(60, 60, 65), 3)) << describe(image.getPixelAt(59, 120));
    // Three rows are accepted so that rounding the line's position by one pixel does not fail the
    // test.
    bool white = false;
    for (int row = 140; row <= 142; ++row)
        white = white || near(image.getPixelAt(59, row), juce::Colours::white, 3);
    EXPECT_TRUE(white) << "the RMS line near row 141";
    velk::metertest::keepPicture(image, "window-level");
}

TEST_F(MeterWindows, SpectrumOfAFullScaleMonoSineReachesTheTop)
{
    MeterWindow w("spectrum", "mono1k", "400x200");
    ASSERT_FALSE(w.window.empty()) << w.child->output();
    const juce::Colour fill(0xffffde6f);
    // One matching pixel among 60 columns and 4 rows is enough. The tolerance of 60 is wide, yet
    // the plot background checked below cannot pass for the fill: its red is 33 against 255.
    auto reachesTop = [&](const juce::Image& i) {
        for (int x = 200; x < 260; ++x)
            for (int y = 16; y <= 19; ++y)
                if (near(i.getPixelAt(x, y), fill, 60))
                    return true;
        return false;
    };
    const auto image = w.shotUntil(reachesTop);
    ASSERT_TRUE(image.isValid());
    EXPECT_TRUE(reachesTop(image));
    EXPECT_EQ(image.getPixelAt(4, 4), juce::Colour(0xff16161c));
    EXPECT_EQ(image.getPixelAt(60, 30), juce::Colour(0xff212126));
    velk::metertest::keepPicture(image, "window-spectrum");
}
} // namespace

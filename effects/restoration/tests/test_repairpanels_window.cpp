// The repair panels in their own windows on a private X server: the
// screenshots hold the legend swatches, marker and handle lines at the
// places the panels define them, and a real drag of the hum marker is one
// gesture and one undo step. With VELK_SCREENSHOT_DIR set the screenshots are
// kept there.
#include "GuiTestSupport.h"
#include "ui/tests/support/ThemeTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace uitest = velk::uitest;

namespace
{
class RepairPanelWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(uitest::startPrivateDisplay(), "") << "private X server";
        ASSERT_FALSE(uitest::findProgram("xdotool").empty()) << "xdotool";
        ASSERT_FALSE(uitest::findProgram("/usr/bin/import").empty()) << "imagemagick's import";
    }

    // Starts the gallery with the panel; false when its window did not show.
    bool open(const std::string& panel, std::vector<std::string> extra = {})
    {
        title = "velk-repairpanels-" + panel + "-" + std::to_string(::getpid());
        std::vector<std::string> args{std::string(VELK_GALLERY_DIR) + "/velk-repairpanels", "--panel", panel,
                                      "--title", title};
        args.insert(args.end(), extra.begin(), extra.end());
        child = std::make_unique<uitest::Child>(args);
        window = uitest::waitForReadyWindow(*child, title);
        return !window.empty();
    }

    bool boundsOf(const std::string& name, juce::Rectangle<int>& r) const
    {
        std::istringstream in(child->output());
        for (std::string line; std::getline(in, line);)
        {
            std::istringstream words(line);
            std::string word, control;
            int x = 0, y = 0, w = 0, h = 0;
            if (words >> word >> control >> x >> y >> w >> h && word == "control" && control == name)
            {
                r = {x, y, w, h};
                return true;
            }
        }
        return false;
    }

    juce::Image shot(const std::string& name)
    {
        uitest::xdotool({"sleep", "0.4"});
        auto image = uitest::screenshot(window);
        uitest::keepScreenshot(image, name);
        return image;
    }

    // True when a pixel near (x, y) has the colour (a few pixels around, for
    // rounding and anti-aliasing).
    static bool colourNear(const juce::Image& image, int x, int y, juce::Colour colour, int reach = 2)
    {
        for (int dy = -reach; dy <= reach; ++dy)
            for (int dx = -reach; dx <= reach; ++dx)
                if (uitest::near(image.getPixelAt(x + dx, y + dy), colour, 24))
                    return true;
        return false;
    }

    // Guide lines are drawn partly transparent: the same hue, saturated and
    // not dark.
    static bool sameHue(juce::Colour actual, juce::Colour expected)
    {
        const float d = std::abs(actual.getHue() - expected.getHue());
        return std::min(d, 1.0f - d) < 0.04f && actual.getSaturation() > 0.6f * expected.getSaturation() &&
               actual.getBrightness() > 0.4f;
    }

    // Rows of the area whose pixels around x show a line of the colour.
    static int rowsWithColour(const juce::Image& image, juce::Rectangle<int> area, float x, juce::Colour colour)
    {
        int rows = 0;
        for (int y = area.getY() + 4; y < area.getBottom() - 4; ++y)
            for (int dx = -1; dx <= 1; ++dx)
                if (sameHue(image.getPixelAt(juce::roundToInt(x) + dx, y), colour))
                {
                    ++rows;
                    break;
                }
        return rows;
    }

    std::string title, window;
    std::unique_ptr<uitest::Child> child;
};

TEST_F(RepairPanelWindow, ClickRemovalShowsItsMeterAndLegendSwatches)
{
    ASSERT_TRUE(open("taskel", {"--feed"})) << child->output();
    juce::Rectangle<int> meter;
    ASSERT_TRUE(boundsOf("reductionMeter", meter)) << child->output();
    EXPECT_EQ(meter, juce::Rectangle<int>(344, 56, 432, 232));
    uitest::xdotool({"sleep", "1.5"});
    const auto image = shot("repair-taskel.png");
    ASSERT_TRUE(image.isValid());
    EXPECT_TRUE(colourNear(image, 642, 331, juce::Colour(0xFFFF0000), 1)) << uitest::describe(image.getPixelAt(642, 331));
    EXPECT_TRUE(colourNear(image, 642, 347, juce::Colour(0xFF00FF00), 1)) << uitest::describe(image.getPixelAt(642, 347));
    // The click curve is drawn in the meter once the clicks are counted.
    int red = 0;
    for (int y = meter.getY(); y < meter.getBottom(); ++y)
        for (int x = meter.getX(); x < meter.getRight(); ++x)
            red += uitest::near(image.getPixelAt(x, y), juce::Colour(0xFFFF0000), 60) ? 1 : 0;
    EXPECT_GT(red, 50) << "red curve pixels in the meter";
    juce::Rectangle<int> ms;
    ASSERT_TRUE(boundsOf("MS_Mode", ms));
    EXPECT_EQ(ms, juce::Rectangle<int>(344, 332, 128, 28));
}

TEST_F(RepairPanelWindow, DialogueClickDetectionLineSitsAtSixKilohertz)
{
    ASSERT_TRUE(open("dialogue")) << child->output();
    juce::Rectangle<int> curve;
    ASSERT_TRUE(boundsOf("equalizerCurve", curve));
    EXPECT_EQ(curve, juce::Rectangle<int>(184, 80, 512, 224));
    const auto image = shot("repair-dialogue.png");
    const float x = float(curve.getX()) + 0.7755f * float(curve.getWidth());
    EXPECT_GT(rowsWithColour(image, curve, x, juce::Colour(0xFFFFA500)), curve.getHeight() / 2)
        << "the orange line runs across the curve";
    EXPECT_LT(rowsWithColour(image, curve, x - 40.0f, juce::Colour(0xFFFFA500)), 10);
}

TEST_F(RepairPanelWindow, ClipRestorationThresholdLinesAndSwatches)
{
    ASSERT_TRUE(open("brevin", {"--feed"})) << child->output();
    juce::Rectangle<int> editor;
    ASSERT_TRUE(boundsOf("histogramCurveEditor", editor));
    EXPECT_EQ(editor, juce::Rectangle<int>(344, 76, 432, 252));
    uitest::xdotool({"sleep", "0.5"});
    const auto image = shot("repair-brevin.png");
    const float green = float(editor.getX()) + 0.7506f * float(editor.getWidth());
    const float red = float(editor.getX()) + 0.2494f * float(editor.getWidth());
    EXPECT_GT(rowsWithColour(image, editor, green, juce::Colour(0xFF90EE90)), editor.getHeight() / 2);
    EXPECT_GT(rowsWithColour(image, editor, red, juce::Colour(0xFFFF0000)), editor.getHeight() / 2);
    EXPECT_TRUE(colourNear(image, 41, 100, juce::Colour(0xFF008000), 0)) << uitest::describe(image.getPixelAt(41, 100));
    EXPECT_TRUE(colourNear(image, 41, 148, juce::Colour(0xFFA00000), 0)) << uitest::describe(image.getPixelAt(41, 148));
    // The outline is lighter than the fill and than the background beside it.
    const auto outline = image.getPixelAt(35, 100), fill = image.getPixelAt(41, 100), outside = image.getPixelAt(32, 100);
    EXPECT_GT(outline.getBrightness(), fill.getBrightness());
    EXPECT_GT(outline.getBrightness(), outside.getBrightness());
}

TEST_F(RepairPanelWindow, ChannelMixerTabsForStereoAndMono)
{
    ASSERT_TRUE(open("mixer")) << child->output();
    juce::Rectangle<int> header;
    ASSERT_TRUE(boundsOf("header", header));
    EXPECT_EQ(header, juce::Rectangle<int>(0, 0, 840, 56));
    const auto stereo = shot("repair-mixer-stereo.png");
    EXPECT_GE(stereo.getWidth(), 840);
    EXPECT_GE(stereo.getHeight(), 400);
    child = nullptr;
    ASSERT_TRUE(open("mixer", {"--channels", "1"})) << child->output();
    const auto mono = shot("repair-mixer-mono.png");
    EXPECT_FALSE(uitest::sameImage(stereo, mono)) << "one tab and one column instead of two";
}

TEST_F(RepairPanelWindow, HumMarkersAndAMarkerDragThatIsOneGestureAndOneUndoStep)
{
    ASSERT_TRUE(open("molvar")) << child->output();
    juce::Rectangle<int> editor;
    ASSERT_TRUE(boundsOf("spectrumCurveEditor", editor));
    EXPECT_EQ(editor, juce::Rectangle<int>(56, 64, 600, 152));
    const auto image = shot("repair-molvar.png");
    // The amber triangle of the fundamental at the top; the line through it
    // is the first harmonic's, red until the trackers lock.
    const float x = float(editor.getX()) + 0.0570f * float(editor.getWidth());
    EXPECT_GE(rowsWithColour(image, editor.withHeight(24), x, juce::Colour(0xFFEEAC18)), 3);
    EXPECT_GT(rowsWithColour(image, editor.withTrimmedTop(24), x, juce::Colour(0xFFFF0000)), editor.getHeight() / 2);

    // Drag the fundamental's triangle (at the top edge) to the right edge.
    const int startX = juce::roundToInt(x), startY = editor.getY() + 4;
    ASSERT_TRUE(uitest::xdotool({"mousemove", "--window", window, "--sync", std::to_string(startX),
                                 std::to_string(startY)}));
    ASSERT_TRUE(uitest::xdotool({"sleep", "0.3", "mousedown", "1"}));
    for (int step = 1; step <= 10; ++step)
        ASSERT_TRUE(uitest::xdotool({"mousemove", "--window", window, "--sync",
                                     std::to_string(startX + step * (editor.getRight() + 20 - startX) / 10),
                                     std::to_string(startY), "sleep", "0.05"}));
    ASSERT_TRUE(uitest::xdotool({"mouseup", "1"}));
    ASSERT_TRUE(child->waitForLine("gesture end 0", 20000)) << child->output();
    ASSERT_TRUE(child->waitForLine("value 0 500.0000", 20000)) << child->output();
    ASSERT_TRUE(child->waitForLine("undo 1", 20000)) << child->output();
    uitest::xdotool({"sleep", "0.5"});
    EXPECT_EQ(child->countLines("gesture start 0"), 1u) << child->output();
    EXPECT_EQ(child->countLines("gesture end 0"), 1u) << child->output();
    EXPECT_EQ(child->countLines("undo "), 1u) << "one undo step: " << child->output();
    shot("repair-molvar-dragged.png");
}
} // namespace

// The room fingerprint on a test voice model with audio playing: the
// estimate's spectrogram and the amber early-reflections curve show, beside
// the two buttons, at the panel's places.
TEST_F(RepairPanelWindow, RoomFingerprintShowsItsEstimateAndEarlyReflections)
{
    ASSERT_TRUE(open("room", {"--feed"})) << child->output();
    juce::Rectangle<int> spectrogram, spectrum, exportButton, postButton;
    ASSERT_TRUE(boundsOf("spectrogramCurveEditor", spectrogram)) << child->output();
    ASSERT_TRUE(boundsOf("spectrumCurveEditor", spectrum));
    ASSERT_TRUE(boundsOf("exportIrButton", exportButton));
    ASSERT_TRUE(boundsOf("zuverozButton", postButton));
    EXPECT_EQ(spectrogram, juce::Rectangle<int>(80, 80, 680, 184));
    EXPECT_EQ(spectrum, juce::Rectangle<int>(80, 336, 544, 128));
    EXPECT_EQ(exportButton.getPosition(), juce::Point<int>(640, 336));
    EXPECT_EQ(postButton.getPosition(), juce::Point<int>(640, 376));
    uitest::xdotool({"sleep", "2.5"});
    const auto image = shot("room-fingerprint.png");
    ASSERT_TRUE(image.isValid());
    int amber = 0;
    for (int y = spectrum.getY(); y < spectrum.getBottom(); ++y)
        for (int x = spectrum.getX(); x < spectrum.getRight(); ++x)
            amber += uitest::near(image.getPixelAt(x, y), juce::Colour(0xFFEEAC18), 50) ? 1 : 0;
    EXPECT_GT(amber, 100) << "the early-reflections curve";
    // The learnt taps colour the spectrogram: its pixels are not all one colour.
    std::set<juce::uint32> colours;
    for (int y = spectrogram.getY() + 2; y < spectrogram.getBottom() - 2; y += 3)
        for (int x = spectrogram.getX() + 2; x < spectrogram.getRight() - 2; x += 3)
            colours.insert(image.getPixelAt(x, y).getARGB());
    EXPECT_GT(colours.size(), 20u) << "the spectrogram shows the estimate";
}

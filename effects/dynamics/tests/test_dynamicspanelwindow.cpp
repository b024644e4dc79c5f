// The compressor's and the multiband compressor's panels in their own test
// window, their handles dragged with xdotool as a user would. Compressor: the
// threshold handle to the middle gives -30 dB, the side threshold handle to
// the top 0 dB, the ratio handle down to the threshold's height the largest
// ratio. Limiter: Shift while the input slider is dragged sets the output
// ceiling to its negation, on the parameter and on its slider, and a click
// on the auto-release switch writes 0 as one gesture. Multiband: the middle
// crossover dragged past the right one stops at
// its frequency, a band handle at the top gives +15 dB with its x kept, and
// Shift at the press moves all four band gains. Each drag is one undo step
// and one begin and end of each gesture it opens. The screenshots stay beside
// the gallery.
#include "GuiTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace uitest = velk::uitest;

namespace
{
class DynamicsPanelWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(uitest::startPrivateDisplay(), "") << "private X server";
        ASSERT_FALSE(uitest::findProgram("xdotool").empty()) << "xdotool";
        ASSERT_FALSE(uitest::findProgram("/usr/bin/import").empty()) << "imagemagick's import";
    }

    // The gallery's window with the panel named (empty: the compressor's).
    void start(const std::string& panel)
    {
        title = "velk-dynamicspanel-" + std::to_string(::getpid()) + panel;
        std::vector<std::string> arguments{std::string(VELK_GALLERY_DIR) + "/velk-dynamicspanel", "--title", title};
        if (!panel.empty())
            arguments.insert(arguments.end(), {"--panel", panel});
        child = std::make_unique<uitest::Child>(arguments);
        window = uitest::waitForReadyWindow(*child, title);
        ASSERT_FALSE(window.empty()) << child->output();
    }

    // The last announced "WORD ID X Y" line's point.
    bool pointOf(const std::string& kind, int id, int& x, int& y) const
    {
        std::istringstream in(child->output());
        bool found = false;
        for (std::string line; std::getline(in, line);)
        {
            std::istringstream words(line);
            std::string word;
            int h = -1, hx = 0, hy = 0;
            if (words >> word >> h >> hx >> hy && word == kind && h == id)
            {
                x = hx;
                y = hy;
                found = true;
            }
        }
        return found;
    }

    bool handleAt(int id, int& x, int& y) const { return pointOf("handle", id, x, y); }

    // The last value announced as "WORD I V": by default the value the
    // processor heard for a parameter.
    bool lastValue(int index, double& value, const std::string& kind = "value") const
    {
        std::istringstream in(child->output());
        bool found = false;
        for (std::string line; std::getline(in, line);)
        {
            std::istringstream words(line);
            std::string word;
            int i = -1;
            double v = 0.0;
            if (words >> word >> i >> v && word == kind && i == index)
            {
                value = v;
                found = true;
            }
        }
        return found;
    }

    // With `shift`, Shift is held from before the press to after the
    // release.
    bool drag(int fromX, int fromY, int toX, int toY, bool shift = false)
    {
        auto move = [&](int x, int y) {
            return uitest::xdotool({"mousemove", "--window", window, "--sync", std::to_string(x), std::to_string(y)});
        };
        if (!move(fromX, fromY) || !uitest::xdotool({"sleep", "0.2"}))
            return false;
        if (shift && !(uitest::xdotool({"keydown", "shift"}) && uitest::xdotool({"sleep", "0.1"})))
            return false;
        if (!uitest::xdotool({"mousedown", "1"}))
            return false;
        for (int k = 1; k <= 8; ++k)
            if (!move(fromX + (toX - fromX) * k / 8, fromY + (toY - fromY) * k / 8) || !uitest::xdotool({"sleep", "0.05"}))
                return false;
        const bool released =
            uitest::xdotool({"sleep", "0.2"}) && uitest::xdotool({"mouseup", "1"}) && uitest::xdotool({"sleep", "0.3"});
        return (!shift || uitest::xdotool({"keyup", "shift"})) && released;
    }

    void keepScreenshot(const std::string& name)
    {
        const auto shot = uitest::screenshot(window);
        ASSERT_TRUE(shot.isValid());
        uitest::writePng(shot, juce::File(std::string(VELK_GALLERY_DIR) + "/" + name));
    }

    // The undo step, then the handles announced after the drag's values.
    bool waitForUndo(int n)
    {
        if (!child->waitForLine("undo " + std::to_string(n), 20000))
            return false;
        uitest::xdotool({"sleep", "0.3"});
        return true;
    }

    std::string title, window;
    std::unique_ptr<uitest::Child> child;
};

TEST_F(DynamicsPanelWindow, HandleDragsSetThresholdAndRatioAsOneStepEach)
{
    start("");
    if (HasFatalFailure())
        return;
    int x = 0, y = 0;
    // The graph spans x 56 .. 594 and y 96 .. 364 of the panel.
    ASSERT_TRUE(handleAt(0, x, y)) << child->output();
    EXPECT_NEAR(x, 486, 1);
    EXPECT_NEAR(y, 364, 1);
    ASSERT_TRUE(drag(x, y - 8, 56 + 269, y - 8));
    ASSERT_TRUE(waitForUndo(1)) << child->output();
    double threshold = 0.0;
    ASSERT_TRUE(lastValue(0, threshold));
    EXPECT_NEAR(threshold, -30.0, 0.25);
    EXPECT_EQ(child->countLines("begin 0"), 1u);
    EXPECT_EQ(child->countLines("end 0"), 1u);

    ASSERT_TRUE(handleAt(1, x, y));
    ASSERT_TRUE(drag(x + 8, y, x + 8, 90));
    ASSERT_TRUE(waitForUndo(2)) << child->output();
    ASSERT_TRUE(lastValue(0, threshold));
    EXPECT_NEAR(threshold, 0.0, 0.01);
    EXPECT_EQ(child->countLines("begin 0"), 2u);
    EXPECT_EQ(child->countLines("end 0"), 2u);

    // Back to -12 dB by dragging the side handle, then the ratio handle down
    // past the threshold's height.
    ASSERT_TRUE(handleAt(1, x, y));
    ASSERT_TRUE(drag(x + 8, y, x + 8, 96 + 268 / 5));
    ASSERT_TRUE(waitForUndo(3)) << child->output();
    ASSERT_TRUE(handleAt(2, x, y));
    ASSERT_TRUE(drag(x - 8, y, x - 8, 300));
    ASSERT_TRUE(waitForUndo(4)) << child->output();
    double ratio = 0.0;
    ASSERT_TRUE(lastValue(1, ratio)) << child->output();
    EXPECT_EQ(ratio, 100.0);
    EXPECT_EQ(child->countLines("begin 1"), 1u);
    EXPECT_EQ(child->countLines("end 1"), 1u);

    keepScreenshot("dynamicspanel.png");
}

TEST_F(DynamicsPanelWindow, MultibandCrossoverAndBandHandleDragsAreOneStepEach)
{
    start("multiband");
    if (HasFatalFailure())
        return;
    // Crossovers are parameters 24-26 (200, 600, 2000 Hz by default), band
    // gains 36-39.
    int x = 0, y = 0, rightX = 0, rightY = 0;
    ASSERT_TRUE(handleAt(2, x, y)) << child->output();
    ASSERT_TRUE(handleAt(3, rightX, rightY)) << child->output();
    EXPECT_NEAR(x, 364, 1);
    EXPECT_NEAR(rightX, 467, 1);
    // Past the right crossover by 100 pixels: it stops at 2000 Hz.
    // Their handles sit on the editor's bottom edge: pressed just inside.
    EXPECT_NEAR(y, 184, 1);
    ASSERT_TRUE(drag(x, y - 4, rightX + 100, y - 4));
    ASSERT_TRUE(waitForUndo(1)) << child->output();
    double value = 0.0;
    ASSERT_TRUE(lastValue(25, value)) << child->output();
    EXPECT_NEAR(value, 2000.0, 0.5);
    EXPECT_FALSE(lastValue(26, value)) << "the right crossover stayed";
    EXPECT_EQ(child->countLines("begin 25"), 1u);
    EXPECT_EQ(child->countLines("end 25"), 1u);

    // Band 2's handle above the editor's top: +15 dB, its x kept.
    int bandX = 0, bandY = 0;
    ASSERT_TRUE(handleAt(257, bandX, bandY)) << child->output();
    EXPECT_NEAR(bandY, 120, 1);
    ASSERT_TRUE(drag(bandX, bandY, bandX + 30, 20));
    ASSERT_TRUE(waitForUndo(2)) << child->output();
    ASSERT_TRUE(lastValue(37, value)) << child->output();
    EXPECT_EQ(value, 15.0);
    EXPECT_FALSE(lastValue(36, value)) << "band 1 stayed";
    ASSERT_TRUE(handleAt(257, x, y));
    EXPECT_NEAR(x, bandX, 1);

    // Shift at the press: band 1 below the bottom takes all four to -15 dB,
    // each as one gesture, the whole drag as one undo step.
    ASSERT_TRUE(handleAt(256, x, y)) << child->output();
    ASSERT_TRUE(drag(x, y, x, 300, true));
    ASSERT_TRUE(waitForUndo(3)) << child->output();
    for (int band = 0; band < 4; ++band)
    {
        ASSERT_TRUE(lastValue(36 + band, value)) << band << "\n" << child->output();
        EXPECT_EQ(value, -15.0) << band;
        EXPECT_EQ(child->countLines("end " + std::to_string(36 + band)),
                  child->countLines("begin " + std::to_string(36 + band)))
            << band;
    }
    EXPECT_EQ(child->countLines("begin 36"), 1u);
    EXPECT_EQ(child->countLines("begin 37"), 2u);
    EXPECT_EQ(child->countLines("begin 38"), 1u);
    EXPECT_EQ(child->countLines("begin 39"), 1u);
    EXPECT_FALSE(child->output().find("undo 4") != std::string::npos) << "one undo step per drag";
    keepScreenshot("multibandpanel.png");
}
TEST_F(DynamicsPanelWindow, LimiterShiftDragAndAutoReleaseClick)
{
    start("limiter");
    if (HasFatalFailure())
        return;
    // The input level (parameter 0) up by 30 pixels with Shift held.
    int x = 0, y = 0;
    ASSERT_TRUE(pointOf("thumb", 0, x, y)) << child->output();
    ASSERT_TRUE(drag(x, y, x, y - 30, true));
    ASSERT_TRUE(waitForUndo(1)) << child->output();
    double input = 0.0, output = 0.0, shown = 0.0;
    ASSERT_TRUE(lastValue(0, input)) << child->output();
    EXPECT_GT(input, 1.0) << "the drag raised the input level";
    ASSERT_TRUE(lastValue(1, output)) << child->output();
    EXPECT_EQ(output, -input);
    ASSERT_TRUE(lastValue(1, shown, "shown")) << child->output();
    EXPECT_EQ(shown, -input) << "the output slider shows the ceiling";
    EXPECT_EQ(child->countLines("begin 0"), 1u);
    EXPECT_EQ(child->countLines("end 0"), 1u);

    // Auto-release (parameter 8, on by default) clicked off: one gesture.
    std::istringstream in(child->output());
    bool found = false;
    for (std::string line; std::getline(in, line);)
        if (std::sscanf(line.c_str(), "autorelease %d %d", &x, &y) == 2)
            found = true;
    ASSERT_TRUE(found) << child->output();
    ASSERT_TRUE(uitest::xdotool({"mousemove", "--window", window, "--sync", std::to_string(x), std::to_string(y)}));
    ASSERT_TRUE(uitest::xdotool({"sleep", "0.2"}) && uitest::xdotool({"click", "1"}));
    ASSERT_TRUE(child->waitForLine("end 8", 20000)) << child->output();
    double release = 1.0;
    ASSERT_TRUE(lastValue(8, release)) << child->output();
    EXPECT_EQ(release, 0.0);
    EXPECT_EQ(child->countLines("begin 8"), 1u);
    EXPECT_EQ(child->countLines("end 8"), 1u);
    keepScreenshot("limiterpanel.png");
}
} // namespace

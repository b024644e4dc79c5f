// The compressor's panel in its own test window, its handles dragged with
// xdotool as a user would: the threshold handle to the middle gives -30 dB,
// the side threshold handle to the top 0 dB, the ratio handle down to the
// threshold's height the largest ratio; each drag is one undo step and one
// begin and end of its parameter's gesture. The screenshot stays beside the
// gallery.
#include "GuiTestSupport.h"

#include <gtest/gtest.h>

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
        title = "velk-dynamicspanel-" + std::to_string(::getpid());
        child = std::make_unique<uitest::Child>(
            std::vector<std::string>{std::string(VELK_GALLERY_DIR) + "/velk-dynamicspanel", "--title", title});
        window = uitest::waitForReadyWindow(*child, title);
        ASSERT_FALSE(window.empty()) << child->output();
    }

    // The last announced position of a handle.
    bool handleAt(int id, int& x, int& y) const
    {
        std::istringstream in(child->output());
        bool found = false;
        for (std::string line; std::getline(in, line);)
        {
            std::istringstream words(line);
            std::string word;
            int h = -1, hx = 0, hy = 0;
            if (words >> word >> h >> hx >> hy && word == "handle" && h == id)
            {
                x = hx;
                y = hy;
                found = true;
            }
        }
        return found;
    }

    // The last value the processor heard for a parameter.
    bool lastValue(int index, double& value) const
    {
        std::istringstream in(child->output());
        bool found = false;
        for (std::string line; std::getline(in, line);)
        {
            std::istringstream words(line);
            std::string word;
            int i = -1;
            double v = 0.0;
            if (words >> word >> i >> v && word == "value" && i == index)
            {
                value = v;
                found = true;
            }
        }
        return found;
    }

    bool drag(int fromX, int fromY, int toX, int toY)
    {
        auto move = [&](int x, int y) {
            return uitest::xdotool({"mousemove", "--window", window, "--sync", std::to_string(x), std::to_string(y)});
        };
        if (!move(fromX, fromY) || !uitest::xdotool({"sleep", "0.2"}) || !uitest::xdotool({"mousedown", "1"}))
            return false;
        for (int k = 1; k <= 8; ++k)
            if (!move(fromX + (toX - fromX) * k / 8, fromY + (toY - fromY) * k / 8) || !uitest::xdotool({"sleep", "0.05"}))
                return false;
        return uitest::xdotool({"sleep", "0.2"}) && uitest::xdotool({"mouseup", "1"}) && uitest::xdotool({"sleep", "0.3"});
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

    const auto shot = uitest::screenshot(window);
    ASSERT_TRUE(shot.isValid());
    juce::FileOutputStream out(juce::File(std::string(VELK_GALLERY_DIR) + "/dynamicspanel.png"));
    if (out.openedOk())
    {
        out.setPosition(0);
        out.truncate();
        juce::PNGImageFormat().writeImageToStream(shot, out);
    }
}
} // namespace

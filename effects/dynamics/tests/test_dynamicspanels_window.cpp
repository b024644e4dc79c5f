// The equalizer and de-esser panels in their own test windows, driven by
// xdotool as a user would: a band handle dragged on the curve doubles the
// band's frequency and sets the gain under the pointer in one undo step, with
// gestures on the full panel only; the de-esser's threshold handle dragged
// to the top sets 0 dB. The screenshots stay beside the gallery.
#include "GuiTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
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
    void start(const std::string& kind)
    {
        ASSERT_EQ(uitest::startPrivateDisplay(), "") << "private X server";
        ASSERT_FALSE(uitest::findProgram("xdotool").empty()) << "xdotool";
        ASSERT_FALSE(uitest::findProgram("/usr/bin/import").empty()) << "imagemagick's import";
        title = "velk-dynamicspanels-" + kind + "-" + std::to_string(::getpid());
        child = std::make_unique<uitest::Child>(std::vector<std::string>{
            std::string(VELK_GALLERY_DIR) + "/velk-dynamicspanels", "--panel", kind, "--title", title});
        window = uitest::waitForReadyWindow(*child, title);
        ASSERT_FALSE(window.empty()) << child->output();
    }

    // The two numbers after a word of the announcement.
    bool point(const std::string& word, int& x, int& y) const
    {
        std::istringstream in(child->output());
        for (std::string line; std::getline(in, line);)
            if (line.rfind(word + " ", 0) == 0)
                return std::sscanf(line.c_str() + word.size(), "%d %d", &x, &y) == 2;
        return false;
    }

    // The last value the processor heard for a parameter (NaN for none).
    float lastValue(int index) const
    {
        const auto line = child->lastLine("value " + std::to_string(index) + " ");
        return line.empty() ? NAN : std::stof(line.substr(line.rfind(' ') + 1));
    }

    bool drag(int fromX, int fromY, int toX, int toY)
    {
        using std::to_string;
        if (!uitest::xdotool({"mousemove", "--window", window, "--sync", to_string(fromX), to_string(fromY)})
            || !uitest::xdotool({"sleep", "0.2"}) || !uitest::xdotool({"mousedown", "1"}))
            return false;
        for (int k = 1; k <= 10; ++k)
        {
            const int x = fromX + (toX - fromX) * k / 10, y = fromY + (toY - fromY) * k / 10;
            if (!uitest::xdotool({"mousemove", "--window", window, "--sync", to_string(x), to_string(y)})
                || !uitest::xdotool({"sleep", "0.03"}))
                return false;
        }
        return uitest::xdotool({"sleep", "0.1"}) && uitest::xdotool({"mouseup", "1"});
    }

    void waitForUndo(size_t count)
    {
        for (int i = 0; i < 100 && child->lastLine("undo ") != "undo " + std::to_string(count); ++i)
            uitest::xdotool({"sleep", "0.05"});
    }

    void keepScreenshot(const std::string& name)
    {
        const auto shot = uitest::screenshot(window);
        ASSERT_TRUE(shot.isValid());
        juce::FileOutputStream out(juce::File(std::string(VELK_GALLERY_DIR) + "/" + name + ".png"));
        if (out.openedOk())
        {
            out.setPosition(0);
            out.truncate();
            juce::PNGImageFormat().writeImageToStream(shot, out);
        }
    }

    std::string title, window;
    std::unique_ptr<uitest::Child> child;
};

TEST_F(DynamicsPanelWindow, ABandHandleDragDoublesTheFrequencyInOneUndoStep)
{
    struct Case
    {
        const char* kind;
        bool gestures;
    };
    for (const Case c : {Case{"full", true}, Case{"reduced", false}})
    {
        SCOPED_TRACE(c.kind);
        start(c.kind);
        if (HasFatalFailure())
            return;
        int x = 0, y = 0, tx = 0, ty = 0;
        ASSERT_TRUE(point("handle 0", x, y)) << child->output();
        ASSERT_TRUE(point("target", tx, ty)) << child->output();
        ASSERT_TRUE(drag(x, y, tx, ty));
        waitForUndo(1);
        EXPECT_EQ(child->lastLine("undo "), "undo 1") << child->output();
        // Band 1 starts at 500 Hz.
        EXPECT_NEAR(lastValue(12), 1000.0f, 10.0f) << child->output();
        EXPECT_NEAR(lastValue(24), 6.0f, 0.1f) << child->output();
        if (c.gestures)
        {
            EXPECT_EQ(child->countLines("begin 12"), 1u);
            EXPECT_EQ(child->countLines("begin 24"), 1u);
            EXPECT_EQ(child->countLines("end 12"), 1u);
            EXPECT_EQ(child->countLines("end 24"), 1u);
        }
        else
        {
            EXPECT_EQ(child->countLines("begin "), 0u);
        }
        keepScreenshot(std::string(c.kind) + "equalizerpanel");
        child->stop();
        child.reset();
    }
}

// The gain range menu shows at its button without a modal loop: "-24" chosen
// with the keys gives -24 on the button; a dismissed menu changes nothing.
TEST_F(DynamicsPanelWindow, TheGainRangeMenuSetsTheRangeAndADismissedOneNothing)
{
    start("full");
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(child->waitForLine("gainrange -18")) << child->output();
    int x = 0, y = 0;
    ASSERT_TRUE(point("button gainRange", x, y)) << child->output();
    // Away first: a synchronous move onto the pointer's own place waits.
    auto click = [&] {
        return uitest::xdotool({"mousemove", "--window", window, std::to_string(x + 200), std::to_string(y - 100)})
               && uitest::xdotool({"mousemove", "--window", window, "--sync", std::to_string(x), std::to_string(y)})
               && uitest::xdotool({"sleep", "0.2"}) && uitest::xdotool({"click", "1"})
               && uitest::xdotool({"sleep", "0.5"});
    };
    // Dismissed with Escape.
    ASSERT_TRUE(click());
    ASSERT_TRUE(uitest::xdotool({"key", "Escape"}));
    ASSERT_TRUE(uitest::xdotool({"sleep", "0.5"}));
    EXPECT_EQ(child->lastLine("gainrange "), "gainrange -18");
    // The fifth item, "-24".
    ASSERT_TRUE(click());
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(uitest::xdotool({"key", "Down"}) && uitest::xdotool({"sleep", "0.1"}));
    ASSERT_TRUE(uitest::xdotool({"key", "Return"}));
    EXPECT_TRUE(child->waitForLine("gainrange -24", 5000)) << child->output();
    EXPECT_EQ(child->countLines("undo "), 0u) << "the range menus store no undo step";
}

TEST_F(DynamicsPanelWindow, TheDeEssersThresholdDraggedToTheTopIsZeroDecibels)
{
    start("deesser");
    if (HasFatalFailure())
        return;
    int x = 0, y = 0, tx = 0, ty = 0;
    ASSERT_TRUE(point("handle 5", x, y)) << child->output();
    ASSERT_TRUE(point("top", tx, ty)) << child->output();
    ASSERT_TRUE(drag(x, y, tx + 40, ty - 10));
    waitForUndo(1);
    EXPECT_EQ(child->lastLine("undo "), "undo 1") << child->output();
    EXPECT_EQ(lastValue(0), 0.0f) << child->output();
    EXPECT_EQ(child->countLines("begin 0"), 1u);
    EXPECT_EQ(child->countLines("end 0"), 1u);
    keepScreenshot("deesserpanel");
}
} // namespace

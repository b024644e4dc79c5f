// The editor view widgets in a real window on a private X server (no window
// manager), driven by xdotool and photographed: time ruler band and clicks,
// the overview bar's handles and clicks, the zoom bar's buttons and the
// status bar's cancel button.
#include "support/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

using velk::uitest::describe;
using velk::uitest::near;
using velk::uitest::xdotool;

namespace
{
class ViewsWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(velk::uitest::startPrivateDisplay(), "") << "private X server";
        for (const char* tool : {"xdotool", "/usr/bin/import"})
            ASSERT_NE(velk::uitest::findProgram(tool), "") << tool << " is not installed";
        title = "velk-views-" + std::to_string(::getpid());
        child = std::make_unique<velk::uitest::Child>(std::vector<std::string>{
            VELK_GALLERY, "--scene", "views", "--theme", "dark", "--lang", "en", "--size", "800x300", "--title", title});
        ASSERT_TRUE(child->started() && child->waitForLine("ready"));
        window = velk::uitest::findWindow(title);
        ASSERT_FALSE(window.empty());
        xdotool({"windowfocus", "--sync", window});
        xdotool({"sleep", "0.3"});
    }
    bool move(int x, int y) const
    {
        return xdotool({"mousemove", "--window", window, "--sync", std::to_string(x), std::to_string(y)})
               && xdotool({"sleep", "0.05"});
    }
    bool click(int x, int y) const { return move(x, y) && xdotool({"click", "1"}) && xdotool({"sleep", "0.15"}); }
    std::vector<std::string> lines() const { return child->lines(); }
    size_t count(const std::string& line) const
    {
        const auto all = lines();
        return size_t(std::count(all.begin(), all.end(), line));
    }
    // The last line that starts with the prefix.
    std::string last(const std::string& prefix) const { return child->lastLine(prefix); }

    std::string title, window;
    std::unique_ptr<velk::uitest::Child> child;
};

TEST_F(ViewsWindow, PaintsRulerOverviewAndBars)
{
    juce::Image image;
    for (int attempt = 0; attempt < 50; ++attempt)
    {
        image = velk::uitest::screenshot(window);
        if (image.isValid() && near(image.getPixelAt(81, 188), juce::Colour(238, 172, 24), 2))
            break;
        xdotool({"sleep", "0.1"});
    }
    ASSERT_TRUE(image.isValid());
    // Overview of 480000 samples over 792 pixels from x 4: view 48000 ... 240000.
    EXPECT_TRUE(near(image.getPixelAt(81, 188), juce::Colour(238, 172, 24), 2)) << describe(image.getPixelAt(81, 188));
    EXPECT_TRUE(near(image.getPixelAt(402, 188), juce::Colour(238, 172, 24), 2)) << describe(image.getPixelAt(402, 188));
    // The cursor pointer (x 300 of the editor's view) and the selection band.
    const juce::Colour pointer = image.getPixelAt(300, 36);
    EXPECT_GT(pointer.getRed(), 200) << describe(pointer);
    EXPECT_LT(pointer.getGreen(), 80) << describe(pointer);
    EXPECT_GT(image.getPixelAt(250, 3).getBrightness(), image.getPixelAt(50, 3).getBrightness());
    // Labels of the second marks in the ruler's label row.
    int text = velk::uitest::countDifferent(image, {0, 24, 800, 12}, image.getPixelAt(2, 30), 40);
    EXPECT_GT(text, 200);
    // The status bar's progress bar is drawn.
    EXPECT_GT(velk::uitest::countDifferent(image, {544, 272, 200, 16}, image.getPixelAt(300, 284), 30), 100);
}

TEST_F(ViewsWindow, ClicksAndDragsReachTheEditor)
{
    // Cancel: once.
    ASSERT_TRUE(click(772, 280));
    ASSERT_TRUE(child->waitForLine("cancel", 3000));
    EXPECT_EQ(count("cancel"), 1u);

    // A click in the band clears the selection and moves the cursor
    // (view 48000 ... 240000 over 800 pixels).
    ASSERT_TRUE(click(700, 8));
    ASSERT_TRUE(child->waitForLine("clicked 216000", 3000)) << child->output();
    EXPECT_EQ(count("selection none"), 1u);
    EXPECT_EQ(last("cursor "), "cursor 216000");

    // A drag in the band selects; the release puts the cursor at its start.
    ASSERT_TRUE(move(100, 8));
    ASSERT_TRUE(xdotool({"mousedown", "1"}));
    ASSERT_TRUE(move(150, 8));
    ASSERT_TRUE(move(200, 9));
    ASSERT_TRUE(xdotool({"mouseup", "1"}));
    ASSERT_TRUE(child->waitForLine("clicked 72000", 3000)) << child->output();
    EXPECT_EQ(last("selection "), "selection 72000 96000");

    // A click on the overview moves the cursor, and the editor's view follows.
    ASSERT_TRUE(click(604, 188));
    ASSERT_TRUE(child->waitForLine("cursor 363636", 3000)) << child->output();
    EXPECT_EQ(last("view "), "view 171636 363636");

    // Zoom in (the third button from the right) narrows the view by 1.15.
    ASSERT_TRUE(click(760, 224));
    ASSERT_TRUE(child->waitForLine("view 184157 351114", 3000)) << child->output();
}
} // namespace

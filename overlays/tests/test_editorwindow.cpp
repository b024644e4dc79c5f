// The editor base and the anchor overlay in a real window on a private X
// server, driven by xdotool and photographed: anchors in their colours, the
// drag threshold of a selection, an anchor snapped by a real drag, the
// context menu from the right button, the middle-button pan, the wheel
// zoom and auto-scrolling while the mouse is held beyond the view.
#include "GuiTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

using velk::uitest::describe;
using velk::uitest::xdotool;

namespace
{
class EditorWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(velk::uitest::startPrivateDisplay(), "") << "private X server";
        for (const char* tool : {"xdotool", "/usr/bin/import"})
            ASSERT_NE(velk::uitest::findProgram(tool), "") << tool << " is not installed";
        title = "velk-editor-" + std::to_string(::getpid());
        child = std::make_unique<velk::uitest::Child>(
            std::vector<std::string>{std::string(VELK_GALLERY_DIR) + "/velk-editorgallery", "--title", title});
        window = velk::uitest::waitForReadyWindow(*child, title);
        ASSERT_FALSE(window.empty()) << child->output();
        std::istringstream content(last("content "));
        std::string word;
        content >> word >> dx >> dy;
    }
    // Window coordinates of an editor point.
    bool move(int x, int y) const
    {
        return xdotool({"mousemove", "--window", window, "--sync", std::to_string(x + dx), std::to_string(y + dy)})
               && xdotool({"sleep", "0.05"});
    }
    bool button(const char* action, int b) const
    {
        return xdotool({action, std::to_string(b)}) && xdotool({"sleep", "0.1"});
    }
    std::vector<std::string> lines() const { return child->lines(); }
    std::string last(const std::string& prefix) const { return child->lastLine(prefix); }
    size_t count(const std::string& prefix) const { return child->countLines(prefix); }
    // The numbers of the last line with the prefix.
    std::vector<long long> numbers(const std::string& prefix) const
    {
        std::istringstream in(last(prefix).substr(prefix.size()));
        std::vector<long long> out;
        for (long long v; in >> v;)
            out.push_back(v);
        return out;
    }

    std::string title, window;
    int dx = 0, dy = 0;
    std::unique_ptr<velk::uitest::Child> child;
};

TEST_F(EditorWindow, AnchorsSelectionsAndTheMouseFrame)
{
    // The anchors in their colours, 100 samples a pixel.
    juce::Image image;
    for (int attempt = 0; attempt < 50; ++attempt)
    {
        image = velk::uitest::screenshot(window);
        if (image.isValid() && velk::uitest::near(image.getPixelAt(dx + 200, dy + 250), juce::Colour(0xffff00ff), 2))
            break;
        xdotool({"sleep", "0.1"});
    }
    ASSERT_TRUE(image.isValid());
    // The theme's editor background, between the anchors.
    const juce::Colour background = image.getPixelAt(dx + 300, dy + 250);
    EXPECT_LT(background.getBrightness(), 0.2f) << describe(background);
    struct Pixel
    {
        int x;
        juce::Colour colour;
    };
    for (const Pixel p : {Pixel{200, juce::Colour(0xffff00ff)}, Pixel{400, juce::Colour(0xff4682b4)},
                          Pixel{600, juce::Colour(0xff4682b4)}, Pixel{700, juce::Colour(0xffff00ff)},
                          Pixel{500, background.overlaidWith(juce::Colour(0xff4682b4).withAlpha(juce::uint8(0x33)))},
                          Pixel{320, background}})
        EXPECT_TRUE(velk::uitest::near(image.getPixelAt(dx + p.x, dy + 250), p.colour, 2))
            << p.x << ": " << describe(image.getPixelAt(dx + p.x, dy + 250));
    // The labels are drawn in white beside their lines.
    EXPECT_GT(velk::uitest::countDifferent(image, {dx + 203, dy + 2, 40, 18}, background, 60), 20);
    EXPECT_GT(velk::uitest::countDifferent(image, {dx + 403, dy + 2, 40, 18}, background, 60), 20);

    // A selection drag: nothing of it before 5 pixels of movement.
    ASSERT_TRUE(move(300, 150));
    ASSERT_TRUE(button("mousedown", 1));
    for (int x : {301, 302, 303, 304})
        ASSERT_TRUE(move(x, 151));
    EXPECT_EQ(count("update "), 0u) << child->output();
    ASSERT_TRUE(move(350, 150));
    ASSERT_TRUE(button("mouseup", 1));
    ASSERT_TRUE(child->waitForLine("selection 30000 35000", 15000)) << child->output();
    EXPECT_EQ(last("update "), "update 350");

    // The label at 70000 dragged to 3 pixels from the region's end snaps onto it.
    ASSERT_TRUE(move(701, 150));
    ASSERT_TRUE(button("mousedown", 1));
    ASSERT_TRUE(move(650, 150));
    ASSERT_TRUE(move(603, 150));
    ASSERT_TRUE(button("mouseup", 1));
    ASSERT_TRUE(child->waitForLine("anchors 20000 40000:20000 60000", 15000)) << child->output();
    EXPECT_EQ(last("selection "), "selection 30000 35000") << "the anchor drag was no selection";

    // The right button: the menu, and no gesture.
    const size_t selections = count("selection ");
    ASSERT_TRUE(move(100, 150));
    ASSERT_TRUE(button("mousedown", 3));
    ASSERT_TRUE(move(140, 150));
    ASSERT_TRUE(button("mouseup", 3));
    for (int attempt = 0; attempt < 30 && last("menu ").empty(); ++attempt)
        xdotool({"sleep", "0.1"});
    EXPECT_FALSE(last("menu ").empty()) << child->output();
    EXPECT_EQ(count("selection "), selections);
    EXPECT_EQ(count("update "), 1u);

    // The middle button pans: dragged 100 pixels to the left, later content comes in.
    ASSERT_TRUE(move(450, 100)); // clear of the anchor lines, which take any press
    ASSERT_TRUE(button("mousedown", 2));
    ASSERT_TRUE(move(400, 100));
    ASSERT_TRUE(move(350, 100));
    ASSERT_TRUE(button("mouseup", 2));
    ASSERT_TRUE(child->waitForLine("view 10000 90000", 15000)) << child->output();

    // One wheel step up zooms in about the cursor by 2^(-3 delta).
    ASSERT_TRUE(move(300, 100));
    ASSERT_TRUE(button("click", 4));
    xdotool({"sleep", "0.2"});
    const auto zoomed = numbers("view ");
    ASSERT_EQ(zoomed.size(), 2u);
    const double ratio = double(zoomed[1] - zoomed[0]) / 80000.0;
    EXPECT_LT(ratio, 0.99) << last("view ");
    // The wheel's delta is JUCE's for one X button click.
    const double delta = -std::log2(ratio) / 3.0;
    EXPECT_NEAR(delta, 50.0 / 256.0, 0.005) << last("view ");

    // Auto-scroll: a selection held 80 pixels right of the view moves the
    // view by a fifth of its width per view width of distance every tick.
    const auto before = numbers("view ");
    ASSERT_TRUE(move(780, 150));
    ASSERT_TRUE(button("mousedown", 1));
    ASSERT_TRUE(move(880, 150));
    xdotool({"sleep", "0.6"});
    // Released back over the window: a release over the bare root window
    // may never reach the gallery's window.
    ASSERT_TRUE(move(790, 150));
    ASSERT_TRUE(button("mouseup", 1));
    const auto after = numbers("view ");
    ASSERT_EQ(after.size(), 2u);
    EXPECT_GT(after[0], before[0] + 2 * (before[1] - before[0]) / 10) << "the view scrolled";
    EXPECT_EQ(after[1] - after[0], before[1] - before[0]);
    // The program may report the selection a little after the release.
    auto selected = numbers("selection ");
    for (int attempt = 0; attempt < 30 && (selected.size() != 2 || selected[1] <= before[1]); ++attempt)
    {
        xdotool({"sleep", "0.1"});
        selected = numbers("selection ");
    }
    ASSERT_EQ(selected.size(), 2u);
    EXPECT_GT(selected[1], before[1]) << "the selection followed the scroll";

}
} // namespace

// The stand-alone waveform view with a curve overlay, and the automation
// curve chooser, in real windows on a private X server: colours and lines of
// the view on screen, a point inserted and dragged with the mouse and removed
// by a double click, and curves added and removed with the chooser's arrows,
// each with its undo step, photographed.
#include "GuiTestSupport.h"
#include "ThemeTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

using velk::uitest::describe;
using velk::uitest::xdotool;

namespace
{
class OverlayWindow : public ::testing::Test
{
protected:
    void open(const std::string& scene)
    {
        ASSERT_EQ(velk::uitest::startPrivateDisplay(), "") << "private X server";
        for (const char* tool : {"xdotool", "/usr/bin/import"})
            ASSERT_NE(velk::uitest::findProgram(tool), "") << tool << " is not installed";
        title = "velk-overlays-" + scene + "-" + std::to_string(::getpid());
        child = std::make_unique<velk::uitest::Child>(std::vector<std::string>{
            std::string(VELK_GALLERY_DIR) + "/velk-overlaygallery", "--title", title, "--scene", scene});
        window = velk::uitest::waitForReadyWindow(*child, title);
        ASSERT_FALSE(window.empty()) << child->output();
        std::istringstream content(child->lastLine("content "));
        std::string word;
        content >> word >> dx >> dy;
    }
    bool move(int x, int y) const
    {
        return xdotool({"mousemove", "--window", window, "--sync", std::to_string(x + dx), std::to_string(y + dy)})
               && xdotool({"sleep", "0.05"});
    }
    bool drag(int x, int y, int toX, int toY) const
    {
        if (!move(x, y) || !xdotool({"mousedown", "1"}))
            return false;
        for (int i = 1; i <= 8; ++i)
            if (!move(x + (toX - x) * i / 8, y + (toY - y) * i / 8))
                return false;
        return xdotool({"sleep", "0.1"}) && xdotool({"mouseup", "1"}) && xdotool({"sleep", "0.3"});
    }
    bool click(int x, int y, int times = 1) const
    {
        return move(x, y) && xdotool({"click", "--repeat", std::to_string(times), "--delay", "80", "1"})
               && xdotool({"sleep", "0.4"});
    }
    bool waitFor(const std::string& line) const { return child->waitForLine(line, 5000); }
    juce::Image shot(const std::string& name, int w, int h) const
    {
        const auto image = velk::uitest::screenshot(window);
        if (!image.isValid() || image.getWidth() < dx + w || image.getHeight() < dy + h)
            return {};
        auto area = image.getClippedImage({dx, dy, w, h}).createCopy();
        velk::uitest::keepScreenshot(area, name);
        return area;
    }
    void TearDown() override
    {
        if (child != nullptr)
        {
            child->stop();
            EXPECT_EQ(child->takeUnexpectedEnd(), "");
        }
    }

    std::unique_ptr<velk::uitest::Child> child;
    std::string title, window;
    int dx = 0, dy = 0;
};

// The curve's steel blue, also where it is blended over the waveform.
bool steelBlueIn(const juce::Image& image, int x, int y0, int y1)
{
    for (int y = y0; y <= y1; ++y)
    {
        const auto c = image.getPixelAt(x, y);
        if (c.getBlue() > c.getRed() + 40 && c.getBlue() > 120)
            return true;
    }
    return false;
}
} // namespace

TEST_F(OverlayWindow, TheWaveformViewShowsItsLinesAndTakesCurveEditsFromTheMouse)
{
    open("host");
    auto image = shot("overlay-host", 608, 296);
    ASSERT_TRUE(image.isValid());
    const juce::Colour fill(0xFF232429), yellow(0xFFFFDE6F);
    EXPECT_EQ(image.getPixelAt(300, 20), fill) << describe(image.getPixelAt(300, 20));
    EXPECT_TRUE(velk::uitest::near(image.getPixelAt(0, 100), juce::Colours::white.withBrightness(0.3f), 1));
    EXPECT_TRUE(velk::uitest::near(image.getPixelAt(607, 200), juce::Colours::white.withBrightness(0.3f), 1));
    const juce::Colour centre = yellow.overlaidWith(juce::Colours::white.withAlpha(juce::uint8(0x33)));
    for (int row : {74, 222})
        EXPECT_TRUE(velk::uitest::near(image.getPixelAt(300, row), centre, 2)) << row << " "
                                                                             << describe(image.getPixelAt(300, row));
    EXPECT_TRUE(velk::uitest::near(image.getPixelAt(300, 60), yellow, 2)) << "the band of the upper lane";
    // The theme's shadow darkens the top rows toward the edge.
    EXPECT_LT(image.getPixelAt(300, 1).getBrightness(), image.getPixelAt(300, 5).getBrightness());
    // The empty curve lies on its default value, the middle row.
    EXPECT_TRUE(steelBlueIn(image, 300, 147, 149));

    // A press on the line inserts a point and drags it up: one change.
    ASSERT_TRUE(drag(300, 148, 300, 60));
    ASSERT_TRUE(waitFor("curve 1 | Insert curve point")) << child->output();
    image = shot("overlay-host-point", 608, 296);
    ASSERT_TRUE(image.isValid());
    // The point sits at the sample under the press: 608 x round(300 x 96000 / 608) / 96000.
    const int px = int(608LL * std::llround(300.0 * 96000.0 / 608.0) / 96000);
    for (auto [x, y] : {std::pair{px - 6, 60}, {px + 5, 60}, {px, 54}, {px, 65}})
        EXPECT_EQ(image.getPixelAt(x, y), juce::Colours::white) << x << "," << y << " " << describe(image.getPixelAt(x, y));
    EXPECT_TRUE(steelBlueIn(image, 100, 54, 66)) << "the curve runs level at the point's value";

    // A double click on the point removes it.
    ASSERT_TRUE(click(px, 60, 2));
    const std::string removed = "curve 0 | Remove curve point";
    bool found = false;
    for (int t = 0; t < 50 && !found; ++t)
    {
        found = child->lastLine("curve ").rfind(removed, 0) == 0;
        velk::uitest::pump(100);
    }
    EXPECT_TRUE(found) << child->output();
}

TEST_F(OverlayWindow, TheChooserAddsAndRemovesCurvesWithItsArrows)
{
    open("chooser");
    const auto image = shot("overlay-chooser", 600, 320);
    ASSERT_TRUE(image.isValid());
    velk::DarkTheme theme(velk::localization::English);
    const juce::Colour highlight = theme.findColour(0x2001002);
    EXPECT_TRUE(velk::uitest::near(image.getPixelAt(250, 46), highlight, 2))
        << describe(image.getPixelAt(250, 46)) << " vs " << describe(highlight);
    // The arrows are drawn on their buttons (dark on the light faces).
    int dark = 0;
    for (int y = 122; y < 146; ++y)
        for (int x = 286; x < 314; ++x)
            dark += image.getPixelAt(x, y).getBrightness() < 0.3f ? 1 : 0;
    EXPECT_GE(dark, 10) << "the add arrow";
    ASSERT_TRUE(waitFor("curves  | "));
    ASSERT_TRUE(click(300, 134)); // add: "Volume", the selected target
    ASSERT_TRUE(waitFor("curves 0 | Add automation curve")) << child->output();
    ASSERT_TRUE(click(300, 186)); // remove it again
    ASSERT_TRUE(waitFor("curves  | Remove automation curve|Add automation curve")) << child->output();
    shot("overlay-chooser-after", 600, 320);
}

TEST_F(OverlayWindow, TheLoopPanelShowsTheLoopAndNudgesItWithItsButtons)
{
    open("loop");
    ASSERT_TRUE(waitFor("loop 24000 25000")) << child->output();
    const auto image = shot("overlay-loop-panel", 664, 640);
    ASSERT_TRUE(image.isValid());
    // The waveform view (16, 40, 632, 184): its frame, its background, and the
    // sampler loop's orange begin line at the view's middle column.
    EXPECT_TRUE(velk::uitest::near(image.getPixelAt(16, 100), juce::Colours::white.withBrightness(0.3f), 1));
    EXPECT_EQ(image.getPixelAt(100, 60), juce::Colour(0xFF232429)) << describe(image.getPixelAt(100, 60));
    int orange = 0;
    for (int x = 16 + 310; x < 16 + 322; ++x)
        orange += velk::uitest::near(image.getPixelAt(x, 200), juce::Colour(0xffffa500), 40) ? 1 : 0;
    EXPECT_GE(orange, 1) << "the loop's begin line";
    // "<" of the loop begin (L - 56, h - 368) moves the begin one sample earlier.
    ASSERT_TRUE(click(312 - 56 + 12, 640 - 368 + 12));
    EXPECT_TRUE(waitFor("loop 23999 25000")) << child->output();
    // ">" of the loop end (R + L - 48, h - 368) one sample later.
    ASSERT_TRUE(click(336 + 312 - 48 + 12, 640 - 368 + 12));
    EXPECT_TRUE(waitFor("loop 23999 25001")) << child->output();
    shot("overlay-loop-panel-after", 664, 640);
}

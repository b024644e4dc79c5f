// The processing-chain panel in a window of its own under a private X
// server: photographed at 300 x 200, with its toolbar, level column and
// member rows where the layout puts them.

#include "GuiTestSupport.h"
#include "engine/ui/tests/support/ScreenshotFiles.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace
{
// How many pixels of the rectangle differ from its top-left pixel.
int detail(const juce::Image& image, juce::Rectangle<int> area)
{
    const auto base = image.getPixelAt(area.getX(), area.getY());
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            n += image.getPixelAt(x, y) != base ? 1 : 0;
    return n;
}

TEST(ChainPanelWindow, ShowsTheToolbarTheLevelColumnAndTheMembers)
{
    ASSERT_EQ(velk::uitest::startPrivateDisplay(), "") << "private X server";
    const std::string title = "velk-chainpanel-" + std::to_string(::getpid());
    velk::uitest::Child child({std::string(VELK_GALLERY_DIR) + "/velk-chainpanelgallery", "--title", title});
    const auto window = velk::uitest::waitForReadyWindow(child, title);
    ASSERT_FALSE(window.empty()) << child.output();
    velk::uitest::pump(500);
    const auto image = velk::uitest::screenshot(window);
    ASSERT_TRUE(image.isValid());
    velk::uitest::keepScreenshot(image, "chainpanel");
    ASSERT_EQ(image.getWidth(), 300);
    ASSERT_EQ(image.getHeight(), 200);
    // Each button shows its icon; the level column its label and slider;
    // the chain editor its two rows. The gap between save and apply is
    // plain background.
    const struct
    {
        const char* what;
        juce::Rectangle<int> area;
        bool drawn;
    } areas[] = {{"enable", {8, 8, 24, 20}, true},        {"mono check", {40, 8, 24, 20}, true},
                 {"load", {80, 8, 24, 20}, true},         {"save", {112, 8, 24, 20}, true},
                 {"apply", {150, 8, 78, 20}, true},       {"level label", {236, 4, 64, 28}, true},
                 {"slider", {236, 32, 64, 160}, true},    {"member rows", {0, 36, 236, 56}, true},
                 {"gap before apply", {141, 6, 6, 24}, false}};
    for (const auto& a : areas)
        if (a.drawn)
            EXPECT_GT(detail(image, a.area), 10) << a.what;
        else
            EXPECT_EQ(detail(image, a.area), 0) << a.what;
    child.stop();
}
} // namespace

// The processing-chain panel in a window of its own under a private X
// server: photographed at 300 x 200, with its toolbar, level column and
// member rows where the layout puts them, and at the width it has when
// docked in the default layout, where every control still shows.

#include "GuiTestSupport.h"
#include "engine/ui/tests/support/ScreenshotFiles.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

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

// A double click on the level slider, as the mouse gives it, returns it to 0.0.
TEST(ChainPanelWindow, ADoubleClickOnTheLevelSliderReturnsItToZero)
{
    ASSERT_EQ(velk::uitest::startPrivateDisplay(), "") << "private X server";
    const std::string title = "velk-chainpanel-level-" + std::to_string(::getpid());
    velk::uitest::Child child(
        {std::string(VELK_GALLERY_DIR) + "/velk-chainpanelgallery", "--title", title, "--level", "-6"});
    const auto window = velk::uitest::waitForReadyWindow(child, title);
    ASSERT_FALSE(window.empty()) << child.output();
    velk::uitest::pump(500);
    // The slider takes x 236-300 and y 32-192; its thumb sits at -6, so the
    // click lands on the track above it.
    ASSERT_TRUE(velk::uitest::xdotool({"mousemove", "--window", window, "268", "60"}));
    velk::uitest::pump(100);
    ASSERT_TRUE(velk::uitest::xdotool({"click", "--repeat", "2", "--delay", "80", "1"}));
    bool returned = false;
    for (int i = 0; i < 300 && !returned; ++i)
    {
        velk::uitest::pump(50);
        const std::string out = child.output();
        const auto last = out.rfind("level ");
        returned = last != std::string::npos && out.compare(last, 10, "level 0.0\n") == 0;
    }
    EXPECT_TRUE(returned) << child.output();
    child.stop();
}

TEST(ChainPanelWindow, EveryControlShowsAtTheDockedWidthToo)
{
    ASSERT_EQ(velk::uitest::startPrivateDisplay(), "") << "private X server";
    velk::uitest::TempFolder folder;
    const struct
    {
        int width, height;
        bool statusShown; // at 300 the apply button takes the toolbar's rest
    } sizes[] = {{300, 200, false}, {190, 190, true}, {230, 190, true}};
    for (const auto& size : sizes)
    {
        const std::string name = std::to_string(size.width) + "x" + std::to_string(size.height);
        const std::string title = "velk-chainpanel-" + name + "-" + std::to_string(::getpid());
        const juce::File boundsFile = folder.file("bounds-" + name + ".json");
        velk::uitest::Child child({std::string(VELK_GALLERY_DIR) + "/velk-chainpanelgallery", "--title", title, "--size",
                                   name, "--bounds", boundsFile.getFullPathName().toStdString()});
        const auto window = velk::uitest::waitForReadyWindow(child, title);
        ASSERT_FALSE(window.empty()) << child.output();
        velk::uitest::pump(500);
        const auto image = velk::uitest::screenshot(window);
        ASSERT_TRUE(image.isValid()) << name;
        velk::uitest::keepScreenshot(image, "chainpanel-" + name);
        ASSERT_EQ(image.getWidth(), size.width);
        ASSERT_EQ(image.getHeight(), size.height);
        const juce::var bounds = juce::JSON::parse(boundsFile);
        const auto boundsOf = [&bounds](const char* child) {
            const auto* a = bounds[child].getArray();
            if (a == nullptr || a->size() != 4)
                return juce::Rectangle<int>();
            return juce::Rectangle<int>(int((*a)[0]), int((*a)[1]), int((*a)[2]), int((*a)[3]));
        };

        // Each control lies inside the window, overlaps no other and is drawn.
        std::vector<std::pair<std::string, juce::Rectangle<int>>> shown;
        for (const char* control : {"Enable", "Mono check", "Load", "Save", "Apply", "SRC", "SampleRate", "LevelLabel",
                                    "OutputLevel"})
        {
            const auto area = boundsOf(control);
            const bool status = std::string(control) == "SRC" || std::string(control) == "SampleRate";
            if (status && !size.statusShown)
                continue;
            EXPECT_TRUE(image.getBounds().contains(area)) << name << " " << control << " " << area.toString();
            EXPECT_GE(area.getWidth(), status ? 60 : 24) << name << " " << control;
            EXPECT_GE(area.getHeight(), status ? 14 : 24) << name << " " << control;
            EXPECT_GT(detail(image, area.reduced(2).getIntersection(image.getBounds())), 10) << name << " " << control;
            for (const auto& [other, otherArea] : shown)
                EXPECT_FALSE(area.intersects(otherArea)) << name << " " << control << " and " << other;
            shown.emplace_back(control, area);
        }
        child.stop();
    }
}
} // namespace

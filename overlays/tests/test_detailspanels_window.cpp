// The details panels in a real window on a private X server, laid out as in
// a 1200 x 400 clip view: their bounds, the legend's palette on screen, a
// selection end and an upper frequency typed with the keyboard (and a typed
// value thrown away with Escape), the keyboard focus handed back to the
// editor by Return and by presses on the panels' background, and legend drags
// that change the spectrogram's levels and render it again, photographed
// before and after.
#include "GuiTestSupport.h"
#include "ThemeTestSupport.h"
#include "overlays/IntensityLegend.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

using velk::uitest::describe;
using velk::uitest::xdotool;

namespace
{
class DetailsWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(velk::uitest::startPrivateDisplay(), "") << "private X server";
        for (const char* tool : {"xdotool", "/usr/bin/import"})
            ASSERT_NE(velk::uitest::findProgram(tool), "") << tool << " is not installed";
        title = "velk-details-" + std::to_string(::getpid());
        boundsFile = folder.file("bounds.json");
        child = std::make_unique<velk::uitest::Child>(std::vector<std::string>{
            std::string(VELK_GALLERY_DIR) + "/velk-detailsgallery", "--title", title, "--bounds",
            boundsFile.getFullPathName().toStdString()});
        window = velk::uitest::waitForReadyWindow(*child, title);
        ASSERT_FALSE(window.empty()) << child->output();
        std::istringstream content(last("content "));
        std::string word;
        content >> word >> dx >> dy;
    }
    // Window coordinates of a content point.
    bool move(int x, int y) const
    {
        return xdotool({"mousemove", "--window", window, "--sync", std::to_string(x + dx), std::to_string(y + dy)})
               && xdotool({"sleep", "0.05"});
    }
    bool click(int x, int y) const { return move(x, y) && xdotool({"click", "1"}) && xdotool({"sleep", "0.2"}); }
    bool keys(const std::vector<std::string>& args) const
    {
        std::vector<std::string> all = {"key", "--delay", "30"};
        all.insert(all.end(), args.begin(), args.end());
        return xdotool(all) && xdotool({"sleep", "0.3"});
    }
    bool type(const std::string& text) const
    {
        return xdotool({"type", "--delay", "30", text}) && xdotool({"sleep", "0.2"});
    }
    // Press at (x, y), move by dx in steps, release.
    bool drag(int x, int y, int by) const
    {
        if (!move(x, y) || !xdotool({"mousedown", "1"}))
            return false;
        const int steps = 8;
        for (int i = 1; i <= steps; ++i)
            if (!move(x + by * i / steps, y))
                return false;
        return xdotool({"sleep", "0.1"}) && xdotool({"mouseup", "1"}) && xdotool({"sleep", "0.3"});
    }
    std::vector<std::string> lines() const { return child->lines(); }
    std::string last(const std::string& prefix) const { return child->lastLine(prefix); }
    size_t count(const std::string& prefix) const { return child->countLines(prefix); }
    std::vector<double> numbers(const std::string& line, const std::string& prefix) const
    {
        std::istringstream in(line.substr(std::min(prefix.size(), line.size())));
        std::vector<double> out;
        for (std::string w; in >> w;)
            if (w != "renders")
                out.push_back(std::stod(w));
        return out;
    }
    // Waits for a line with the prefix beyond the first `seen` of them.
    bool waitFor(const std::string& prefix, size_t seen, int timeoutMs = 5000) const
    {
        for (int t = 0; t < timeoutMs; t += 50)
        {
            if (count(prefix) > seen)
                return true;
            velk::uitest::pump(50);
        }
        return false;
    }
    // The content area of a window screenshot.
    juce::Image shot(const std::string& name) const
    {
        const auto image = velk::uitest::screenshot(window);
        if (!image.isValid() || image.getWidth() < dx + 1200 || image.getHeight() < dy + 400)
            return {};
        auto area = image.getClippedImage({dx, dy, 1200, 400}).createCopy();
        velk::uitest::keepScreenshot(area, name);
        return area;
    }

    velk::uitest::TempFolder folder;
    juce::File boundsFile;
    std::string title, window;
    int dx = 0, dy = 0;
    std::unique_ptr<velk::uitest::Child> child;
};

TEST_F(DetailsWindow, LayoutPaletteTypingAndLegendDrags)
{
    // The view's layout.
    const auto bounds = juce::JSON::parse(boundsFile);
    const std::vector<std::pair<const char*, juce::Rectangle<int>>> layout = {
        {"clipEditor", {80, 72, 1088, 224}},
        {"clipDetailsPanel", {16, 320, 608, 80}},
        {"spectralDetailsPanel", {632, 320, 552, 80}},
        {"intensityLegend", {880, 342, 304, 56}},
        {"gradientDisplay", {896, 342, 272, 12}},
        {"cursorPositionEditor", {536, 342, 80, 18}},
        {"formatLabel", {424, 364, 192, 20}},
        {"araClipName", {424, 320, 200, 22}},
    };
    for (const auto& [name, r] : layout)
    {
        const auto v = bounds[name];
        ASSERT_TRUE(v.isArray()) << name << " missing from " << boundsFile.loadFileAsString();
        EXPECT_EQ(juce::Rectangle<int>(int(v[0]), int(v[1]), int(v[2]), int(v[3])), r) << name;
    }

    // The bar shows the standard palette, stretched over its width.
    juce::Image before;
    for (int attempt = 0; attempt < 20 && !before.isValid(); ++attempt)
    {
        before = shot("details-before.png");
        if (!before.isValid())
            velk::uitest::pump(200);
    }
    ASSERT_TRUE(before.isValid()) << "no screenshot";
    const auto palette = velk::IntensityLegendComponent::createGradientImage(velk::graphics::Standard);
    for (int x : {4, 68, 136, 204, 268})
    {
        const auto expected = palette.getPixelAt(int(x * 512.0 / 272.0), 0);
        const auto actual = before.getPixelAt(896 + x, 348);
        EXPECT_TRUE(velk::uitest::near(actual, expected, 12))
            << "bar at " << x << ": " << describe(actual) << " expected " << describe(expected);
    }
    // Every field holds text: light glyph pixels on its background.
    for (const auto& [name, r] : std::vector<std::pair<const char*, juce::Rectangle<int>>>{
             {"selection end", {188, 342, 80, 18}}, {"view length", {280, 364, 80, 18}},
             {"upper frequency", {716, 342, 72, 18}}, {"format", {424, 364, 192, 20}}})
    {
        const auto background = before.getPixelAt(r.getRight() - 2, r.getBottom() - 2);
        EXPECT_GT(velk::uitest::countDifferent(before, r.reduced(2), background, 60), 20) << name << " shows no text";
    }

    // A selection end typed in the clock format moves the selection, and the
    // keyboard focus goes back to the editor.
    const size_t selections = count("selection "), focus = count("focus editor");
    ASSERT_TRUE(click(228, 351));
    ASSERT_TRUE(keys({"ctrl+a"}));
    ASSERT_TRUE(type("00:00:01:500"));
    ASSERT_TRUE(keys({"Return"}));
    ASSERT_TRUE(waitFor("selection ", selections)) << child->output();
    EXPECT_EQ(last("selection "), "selection 24000 72000");
    EXPECT_TRUE(waitFor("focus editor", focus)) << child->output();

    // Typed and thrown away with Escape: no selection change.
    const size_t afterTyping = count("selection ");
    ASSERT_TRUE(click(120, 351));
    ASSERT_TRUE(keys({"ctrl+a"}));
    ASSERT_TRUE(type("00:00:00:100"));
    ASSERT_TRUE(keys({"Escape"}));
    velk::uitest::pump(500);
    EXPECT_EQ(count("selection "), afterTyping) << child->output();

    // A press on either panel's background hands the focus to the editor.
    for (const auto& [field, background] : std::vector<std::pair<juce::Point<int>, juce::Point<int>>>{
             {{228, 351}, {366, 392}}, {{752, 351}, {732, 392}}})
    {
        ASSERT_TRUE(click(field.x, field.y));
        const size_t before = count("focus editor");
        ASSERT_TRUE(click(background.x, background.y));
        EXPECT_TRUE(waitFor("focus editor", before)) << "background at " << background.x << " " << background.y;
    }

    // An upper frequency typed into the spectral panel gives the selection
    // a frequency range and keeps its time range.
    const size_t beforeBand = count("selection ");
    ASSERT_TRUE(click(752, 351));
    ASSERT_TRUE(keys({"ctrl+a"}));
    ASSERT_TRUE(type("8000"));
    ASSERT_TRUE(keys({"Return"}));
    ASSERT_TRUE(waitFor("selection ", beforeBand)) << child->output();
    EXPECT_EQ(last("selection "), "selection 24000 72000 0 8000");

    // The whole level range dragged right by a quarter of the bar: 25 dB.
    const size_t levels = count("levels ");
    ASSERT_TRUE(drag(1032, 348, 68));
    ASSERT_TRUE(waitFor("levels ", levels)) << child->output();
    auto v = numbers(last("levels "), "levels ");
    ASSERT_EQ(v.size(), 3u);
    EXPECT_NEAR(v[0], -95.0, 1e-3);
    EXPECT_NEAR(v[1], 5.0, 1e-3);
    const double rendersAfterShift = v[2];
    EXPECT_GT(rendersAfterShift, 0.0);
    velk::uitest::pump(300);
    const auto after = shot("details-after-shift.png");
    ASSERT_TRUE(after.isValid());
    // The spectrogram was drawn again with the new levels.
    int changed = 0;
    for (int y = 80; y < 290; y += 4)
        for (int x = 90; x < 1160; x += 4)
            changed += velk::uitest::near(before.getPixelAt(x, y), after.getPixelAt(x, y), 8) ? 0 : 1;
    EXPECT_GT(changed, 2000) << "the spectrogram looks the same after the level change";

    // The lower end, gripped 3 pixels inside the bar, raised by 27 pixels.
    const size_t shifted = count("levels ");
    ASSERT_TRUE(drag(899, 348, 27));
    ASSERT_TRUE(waitFor("levels ", shifted)) << child->output();
    v = numbers(last("levels "), "levels ");
    ASSERT_EQ(v.size(), 3u);
    EXPECT_NEAR(v[0], -95.0 + 100.0 * 27.0 / 272.0, 1e-3);
    EXPECT_NEAR(v[1], 5.0, 1e-3);
    EXPECT_GT(v[2], rendersAfterShift);
    const double rendersAfterEnd = v[2];

    // A double click restores -90 ... 0 dB.
    const size_t dragged = count("levels ");
    ASSERT_TRUE(move(1000, 348));
    ASSERT_TRUE(xdotool({"click", "--repeat", "2", "--delay", "80", "1"}));
    ASSERT_TRUE(waitFor("levels ", dragged)) << child->output();
    v = numbers(last("levels "), "levels ");
    ASSERT_EQ(v.size(), 3u);
    EXPECT_NEAR(v[0], -90.0, 1e-3);
    EXPECT_NEAR(v[1], 0.0, 1e-3);
    EXPECT_GT(v[2], rendersAfterEnd);
    velk::uitest::pump(300);
    ASSERT_TRUE(shot("details-after-reset.png").isValid());
}
} // namespace

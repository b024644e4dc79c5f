// The neural removal panel in its own test window, driven by xdotool as a
// user would: a drag of the low-shelf handle, a click on "Solo noise" while
// a sox-made sine runs through the processor, the cursor text of a pressed
// handle, and a screenshot of the live spectra.
#include "GuiTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace uitest = velk::uitest;

namespace
{
class RnaPanelWindow : public ::testing::Test
{
protected:
    void start(const std::string& scene)
    {
        ASSERT_EQ(uitest::startPrivateDisplay(), "") << "private X server";
        ASSERT_FALSE(uitest::findProgram("xdotool").empty()) << "xdotool";
        static int counter = 0;
        // The display is shared by tests running side by side: the process id
        // keeps this window's title its own.
        title = "velk-neuralremovalpanel-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
        child = std::make_unique<uitest::Child>(std::vector<std::string> {
            std::string(VELK_GALLERY_DIR) + "/velk-neuralremovalpanel", "--scene", scene, "--title", title});
        ASSERT_TRUE(child->started() && child->waitForLine("ready", 30000)) << child->output();
        window = uitest::findWindow(title);
        ASSERT_FALSE(window.empty());
        uitest::xdotool({"windowfocus", "--sync", window});
        const auto bounds = lines("editor");
        ASSERT_EQ(bounds.size(), 1u) << child->output();
        std::istringstream in(bounds[0]);
        std::string word;
        in >> word >> editorX >> editorY >> editorW >> editorH;
    }

    std::vector<std::string> lines(const std::string& word) const
    {
        std::vector<std::string> found;
        std::istringstream in(child->output());
        for (std::string line; std::getline(in, line);)
            if (line.rfind(word + " ", 0) == 0)
                found.push_back(line);
        return found;
    }
    size_t count(const std::string& line) const
    {
        size_t n = 0;
        std::istringstream in(child->output());
        for (std::string l; std::getline(in, l);)
            n += l == line ? 1 : 0;
        return n;
    }
    // Generous: a loaded machine may starve the panel for seconds.
    bool waitFor(const std::string& line, int ms = 20000)
    {
        for (int i = 0; i < ms / 50; ++i)
        {
            if (count(line) > 0)
                return true;
            uitest::xdotool({"sleep", "0.05"});
        }
        return false;
    }
    // The last position reported for a handle.
    bool handle(int id, int& x, int& y)
    {
        for (int i = 0; i < 100; ++i)
        {
            const auto found = lines("handle " + std::to_string(id));
            if (!found.empty())
            {
                std::istringstream in(found.back());
                std::string word;
                int reported = 0;
                in >> word >> reported >> x >> y;
                return true;
            }
            uitest::xdotool({"sleep", "0.05"});
        }
        return false;
    }
    // The pause lets the panel take the motion (hover, handle under the
    // pointer) before a press follows, which a busy machine may delay.
    bool move(int x, int y)
    {
        return uitest::xdotool({"mousemove", "--window", window, "--sync", std::to_string(x), std::to_string(y)})
               && uitest::xdotool({"sleep", "0.2"});
    }
    // The last "ratio" value, after at least `after` of them.
    double ratio(size_t after)
    {
        for (int i = 0; i < 100 && lines("ratio").size() <= after; ++i)
            uitest::xdotool({"sleep", "0.05"});
        const auto found = lines("ratio");
        return found.size() > after ? std::stod(found.back().substr(6)) : -1.0;
    }

    // VELK_KEEP_SCREENSHOTS names a folder that keeps the pictures for a look.
    static void keep(const juce::Image& shot, const char* name)
    {
        if (const char* folder = std::getenv("VELK_KEEP_SCREENSHOTS"); folder != nullptr && *folder != '\0')
        {
            const juce::File out = juce::File(folder).getChildFile(name);
            out.deleteFile();
            juce::FileOutputStream stream(out);
            juce::PNGImageFormat().writeImageToStream(shot, stream);
        }
    }

    std::string title, window;
    std::unique_ptr<uitest::Child> child;
    int editorX = 0, editorY = 0, editorW = 0, editorH = 0;
};
} // namespace

TEST_F(RnaPanelWindow, DraggingTheLowShelfHandleIsOneUndoStepAndOneGesturePerParameter)
{
    start("lowshelf");
    int x = 0, y = 0;
    ASSERT_TRUE(handle(0, x, y)) << child->output();
    ASSERT_TRUE(move(x, y));
    ASSERT_TRUE(uitest::xdotool({"mousedown", "1"}) && uitest::xdotool({"sleep", "0.1"}));
    for (int i = 0; i < 30; ++i)
        ASSERT_TRUE(uitest::xdotool({"mousemove_relative", "--sync", "--", "2", "-1"}) &&
                    uitest::xdotool({"sleep", "0.03"}));
    ASSERT_TRUE(uitest::xdotool({"mouseup", "1"}));
    ASSERT_TRUE(waitFor("end 5")) << child->output();
    ASSERT_TRUE(waitFor("undo 1")) << child->output();
    for (int index : {3, 4, 5})
    {
        EXPECT_EQ(count("start " + std::to_string(index)), 1u) << index << "\n" << child->output();
        EXPECT_EQ(count("end " + std::to_string(index)), 1u) << index;
    }
    EXPECT_FALSE(lines("value 3").empty()) << child->output();
    EXPECT_FALSE(lines("value 4").empty()) << child->output();
    EXPECT_TRUE(lines("value 5").empty()) << "the slope stays";
    EXPECT_EQ(count("undo 2"), 0u);
    // The raised shelf is shaded in its colour (red) above the middle line.
    uitest::xdotool({"sleep", "0.3"});
    const juce::Image shot = uitest::screenshot(window);
    ASSERT_TRUE(shot.isValid());
    keep(shot, "rna-lowshelf.png");
    int red = 0;
    for (int px = editorX; px < editorX + editorW / 4; ++px)
        for (int py = editorY; py < editorY + editorH / 2; ++py)
        {
            const juce::Colour c = shot.getPixelAt(px, py);
            red += c.getRed() > c.getGreen() + 30 && c.getRed() > c.getBlue() + 30 ? 1 : 0;
        }
    EXPECT_GT(red, 500) << "no raised red low-shelf curve";
    // Right and up: a higher corner and a positive emphasis.
    const auto frequency = lines("value 3"), emphasis = lines("value 4");
    EXPECT_GT(std::stod(frequency.back().substr(8)), 100.0);
    EXPECT_GT(std::stod(emphasis.back().substr(8)), 0.0);
}

TEST_F(RnaPanelWindow, PressingAHandleShowsItsCursorText)
{
    start("lowshelf");
    // A click a loaded X server loses is made again, at most three times.
    auto clickShows = [this](int id, const std::string& text) {
        int x = 0, y = 0;
        for (int attempt = 0; attempt < 3; ++attempt)
        {
            if (!handle(id, x, y) || !move(x, y) || !uitest::xdotool({"click", "1"}))
                return false;
            if (waitFor(text, 7000))
                return true;
        }
        return false;
    };
    EXPECT_TRUE(clickShows(0, "cursor 100.0 Hz (G2), 0.0%")) << child->output();
    // The slope handle of the low shelf (12 % / oct. shown as ten times that).
    EXPECT_TRUE(clickShows(8195, "cursor 120.0 %/oct.")) << child->output();
}

TEST_F(RnaPanelWindow, SoloNoiseClickIsOneUndoStepAndTheProcessorThenOutputsTheRemovedPart)
{
    start("sine");
    // The model keeps a quarter: G = 0.001 + 0.999 / 4, R = 1 - G.
    const double kept = 0.001 + 0.999 * 0.25;
    ratio(2);
    EXPECT_NEAR(ratio(lines("ratio").size()), kept, 0.02) << child->output();
    // "Solo noise" at (w - 192, h - 40, 136, 28) of the 784 x 368 panel.
    ASSERT_TRUE(move(784 - 192 + 68, 368 - 40 + 14));
    ASSERT_TRUE(uitest::xdotool({"click", "1"}));
    ASSERT_TRUE(waitFor("value 15 1.0000")) << child->output();
    EXPECT_TRUE(waitFor("undo 1"));
    EXPECT_EQ(count("start 15"), 1u);
    EXPECT_EQ(count("end 15"), 1u);
    const size_t seen = lines("ratio").size();
    ratio(seen + 2);
    EXPECT_NEAR(ratio(lines("ratio").size()), 1.0 - kept, 0.02) << child->output();
}

TEST_F(RnaPanelWindow, TheSinePeaksInTheColumnOfOneKilohertz)
{
    start("sine");
    ratio(4);
    uitest::xdotool({"sleep", "0.3"});
    const juce::Image shot = uitest::screenshot(window);
    ASSERT_TRUE(shot.isValid());
    keep(shot, "rna-sine.png");
    // The removed spectrum is drawn in orange: its highest point per column.
    int bestX = -1, bestY = 1 << 20;
    for (int x = editorX + 2; x < editorX + editorW - 2; ++x)
        for (int y = editorY + 1; y < editorY + editorH - 1; ++y)
        {
            const juce::Colour c = shot.getPixelAt(x, y);
            if (c.getRed() > 180 && c.getGreen() > 110 && c.getGreen() < 210 && c.getBlue() < 90)
            {
                if (y < bestY)
                {
                    bestY = y;
                    bestX = x;
                }
                break;
            }
        }
    ASSERT_GE(bestX, 0) << "no orange curve drawn";
    const double expected = editorX + editorW * std::log10(1000.0 / 20.0) / std::log10(24000.0 / 20.0);
    EXPECT_NEAR(bestX, expected, 4.0);
    // Above the level of the noise-free bins far from the sine.
    EXPECT_LT(bestY, editorY + editorH / 2);
}

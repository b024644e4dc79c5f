// The time stretch, transpose, phase rotation and signal generator panels
// in their own test windows, driven by xdotool as a user would: their
// controls sit where the layout puts them at the panels' sizes, typed tempi
// and durations set the percentage, the generator's type switches its
// frequency sliders, and the phase rotation pages its channel columns. The
// screenshots stay beside the galleries.
#include "GuiTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace uitest = velk::uitest;

namespace
{
struct Box
{
    int x = 0, y = 0, w = 0, h = 0;
    bool visible = false, enabled = false;
};

class MorePanelsWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(uitest::startPrivateDisplay(), "") << "private X server";
        ASSERT_FALSE(uitest::findProgram("xdotool").empty()) << "xdotool";
        ASSERT_FALSE(uitest::findProgram("/usr/bin/import").empty()) << "imagemagick's import";
    }

    void open(const std::string& panel, int channels = 2)
    {
        title = "velk-morepanels-" + panel + "-" + std::to_string(::getpid());
        child = std::make_unique<uitest::Child>(std::vector<std::string>{
            std::string(VELK_GALLERY_DIR) + "/velk-morepanels", "--title", title, "--panel", panel, "--channels",
            std::to_string(channels)});
        window = uitest::waitForReadyWindow(*child, title);
        ASSERT_FALSE(window.empty()) << child->output();
    }

    // The controls as the last report of the word gave them.
    std::map<std::string, Box> controls(const std::string& word = "control") const
    {
        std::map<std::string, Box> out;
        std::istringstream in(child->output());
        for (std::string line; std::getline(in, line);)
        {
            std::istringstream words(line);
            std::string w, name;
            Box b;
            int visible = 0, enabled = 0;
            if (words >> w >> name >> b.x >> b.y >> b.w >> b.h >> visible >> enabled && w == word)
            {
                b.visible = visible != 0;
                b.enabled = enabled != 0;
                out[name] = b;
            }
        }
        return out;
    }

    // The state after the next report.
    std::map<std::string, Box> settled()
    {
        const size_t ticks = child->countLines("tick");
        for (int i = 0; i < 200 && child->countLines("tick") < ticks + 2; ++i)
            uitest::xdotool({"sleep", "0.05"});
        return controls("state");
    }

    std::string textOf(const std::string& name) const
    {
        const std::string prefix = "text " + name + " ";
        const std::string line = child->lastLine(prefix);
        return line.size() >= prefix.size() ? line.substr(prefix.size()) : line;
    }

    bool click(int x, int y)
    {
        return uitest::xdotool({"mousemove", "--window", window, "--sync", std::to_string(x), std::to_string(y)}) &&
               uitest::xdotool({"sleep", "0.2"}) && uitest::xdotool({"click", "1"});
    }
    bool clickOn(const Box& b) { return click(b.x + b.w / 2, b.y + b.h / 2); }

    bool typeInto(const Box& b, const std::string& text, bool returnKey = true)
    {
        if (!clickOn(b) || !uitest::xdotool({"sleep", "0.2"}) || !uitest::xdotool({"key", "ctrl+a"}))
            return false;
        return uitest::xdotool({"type", "--delay", "40", text}) && (!returnKey || uitest::xdotool({"key", "Return"}));
    }

    void save(const std::string& name)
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

void expectBox(const std::map<std::string, Box>& c, const std::string& name, int x, int y, int w, int h)
{
    SCOPED_TRACE(name);
    const auto it = c.find(name);
    ASSERT_NE(it, c.end());
    EXPECT_EQ(it->second.x, x);
    EXPECT_EQ(it->second.y, y);
    EXPECT_EQ(it->second.w, w);
    EXPECT_EQ(it->second.h, h);
}

TEST_F(MorePanelsWindow, TimeStretchFieldsFollowTypedTempiAndDurations)
{
    open("stretch");
    auto c = controls();
    expectBox(c, "durationScaleSlider", 168, 56, 488, 24);
    expectBox(c, "originalDurationEditor", 176, 96, 104, 24);
    expectBox(c, "newDurationEditor", 320, 96, 104, 24);
    expectBox(c, "originalTempoEditor", 176, 135, 104, 24);
    expectBox(c, "newTempoEditor", 320, 135, 104, 24);
    EXPECT_EQ(textOf("originalDurationEditor"), "00:00:02:000");

    ASSERT_TRUE(typeInto(c["newTempoEditor"], "60"));
    EXPECT_TRUE(child->waitForLine("value 0 200.0000")) << child->output();
    settled();
    EXPECT_EQ(textOf("newDurationEditor"), "00:00:04:000");
    ASSERT_TRUE(typeInto(c["newTempoEditor"], "20"));
    EXPECT_TRUE(child->waitForLine("value 0 400.0000")) << child->output();
    settled();
    EXPECT_EQ(textOf("newTempoEditor"), "30.00");
    // A duration without digits changes nothing; one of 3 s gives 150 %.
    ASSERT_TRUE(typeInto(c["newDurationEditor"], "abc"));
    ASSERT_TRUE(typeInto(c["newDurationEditor"], "00:00:03:000"));
    EXPECT_TRUE(child->waitForLine("value 0 150.0000")) << child->output();
    EXPECT_EQ(child->countLines("value 0 "), 3u) << child->output();
    // "0" in both tempo fields keeps the percentage.
    ASSERT_TRUE(typeInto(c["newTempoEditor"], "0", false));
    ASSERT_TRUE(typeInto(c["originalTempoEditor"], "0"));
    settled();
    EXPECT_EQ(child->countLines("value 0 "), 3u) << child->output();
    EXPECT_EQ(textOf("originalTempoEditor"), "0.00");
    save("timestretchpanel");
}

TEST_F(MorePanelsWindow, TransposeDirectionButtonsAndIntervalCombo)
{
    open("transpose");
    auto c = controls();
    expectBox(c, "intervalCombo", 168, 56, 296, 24);
    expectBox(c, "upButton", 472, 56, 24, 24);
    expectBox(c, "downButton", 496, 56, 24, 24);
    expectBox(c, "smoothingSlider", 528, 80, 104, 80);
    ASSERT_TRUE(clickOn(c["downButton"]));
    EXPECT_TRUE(child->waitForLine("value 1 1.0000")) << child->output();
    EXPECT_TRUE(child->waitForLine("undo 1")) << child->output();
    ASSERT_TRUE(clickOn(c["maintainTimbreToggle"]));
    EXPECT_TRUE(child->waitForLine("value 4 0.0000")) << child->output();
    EXPECT_FALSE(settled()["smoothingSlider"].enabled);
    save("transposepanel");
}

TEST_F(MorePanelsWindow, SignalGeneratorTypeSwitchesTheFrequencySliders)
{
    open("generator");
    auto c = controls();
    expectBox(c, "signalTypeCombo", 168, 56, 616, 24);
    for (int row = 0; row < 4; ++row)
        expectBox(c, (const char*[]){"durationSlider", "amplitudeSlider", "startFrequencySlider", "endFrequencySlider"}[row],
                  160, 88 + 40 * row, 624, 34);
    EXPECT_TRUE(c["startFrequencySlider"].enabled);
    EXPECT_FALSE(c["endFrequencySlider"].enabled) << "a sine has no end frequency";
    // The keyboard picks the fourth item, white noise.
    ASSERT_TRUE(clickOn(c["signalTypeCombo"]));
    ASSERT_TRUE(uitest::xdotool({"sleep", "0.4"}));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(uitest::xdotool({"key", "Down"}));
    ASSERT_TRUE(uitest::xdotool({"key", "Return"}));
    EXPECT_TRUE(child->waitForLine("value 1 3.0000")) << child->output();
    const auto s = settled();
    EXPECT_FALSE(s.at("startFrequencySlider").enabled);
    EXPECT_FALSE(s.at("endFrequencySlider").enabled);
    save("signalgeneratorpanel");
}

TEST_F(MorePanelsWindow, PhaseRotationPagesSixChannels)
{
    open("rotate", 6);
    auto c = controls();
    expectBox(c, "Adaptive_mode", 16, 64, 128, 28);
    expectBox(c, "Link_channels", 16, 100, 128, 28);
    EXPECT_FALSE(c["previousButton"].visible);
    ASSERT_TRUE(c["nextButton"].visible);
    expectBox(c, "nextButton", 596, 122, 20, 20);
    int shown = 0;
    for (int ch = 0; ch < 6; ++ch)
        if (c["rotationSlider" + std::to_string(ch)].visible)
            ++shown;
    EXPECT_EQ(shown, 4);
    expectBox(c, "channelLabel0", 180, 64, 104, 16);
    save("rotatephasepanel-6");
    ASSERT_TRUE(clickOn(c["nextButton"]));
    auto s = settled();
    ASSERT_TRUE(s["previousButton"].visible);
    expectBox(s, "previousButton", 160, 122, 20, 20);
    EXPECT_FALSE(s["rotationSlider0"].visible);
    EXPECT_TRUE(s["rotationSlider4"].visible);
    // The adaptive button switches the mode without an undo step.
    ASSERT_TRUE(clickOn(c["Adaptive_mode"]));
    EXPECT_TRUE(child->waitForLine("value 0 1.0000")) << child->output();
    EXPECT_TRUE(settled()["rotationSlider1"].enabled);
    EXPECT_EQ(child->countLines("undo "), 0u);
    save("rotatephasepanel-6-paged");
}

TEST_F(MorePanelsWindow, PhaseRotationShowsStereoWithoutPaging)
{
    open("rotate", 2);
    const auto c = controls();
    EXPECT_FALSE(c.at("previousButton").visible);
    EXPECT_FALSE(c.at("nextButton").visible);
    EXPECT_TRUE(c.at("rotationSlider0").visible);
    EXPECT_TRUE(c.at("rotationSlider1").visible);
    EXPECT_FALSE(c.at("rotationSlider2").visible);
    EXPECT_FALSE(c.at("rotationSlider0").enabled) << "adaptive mode";
    save("rotatephasepanel-2");
}
} // namespace

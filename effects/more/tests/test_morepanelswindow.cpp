// The time stretch, transpose, phase rotation, signal generator and volume
// curve panels in their own test windows, driven by xdotool as a user would:
// their controls sit where the layout puts them at the panels' sizes, typed
// tempi and durations set the percentage, the generator's type switches its
// frequency sliders, the phase rotation pages its channel columns, and the
// volume curve's points are inserted, dragged and removed with the mouse;
// the recover panel's unconnected controls only record undo steps.
// The screenshots stay beside the galleries.
#include "GuiTestSupport.h"
#include "core/tests/support/TemporaryFolder.h"
#include "dsp/neural/removal/tests/support/RemovalTestModels.h"
#include "dsp/restoration/tests/support/StemModels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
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

    void open(const std::string& panel, int channels = 2, const std::vector<std::string>& more = {})
    {
        title = "velk-morepanels-" + panel + "-" + std::to_string(::getpid());
        std::vector<std::string> args{std::string(VELK_GALLERY_DIR) + "/velk-morepanels", "--title", title, "--panel",
                                      panel, "--channels", std::to_string(channels)};
        args.insert(args.end(), more.begin(), more.end());
        child = std::make_unique<uitest::Child>(args);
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

    juce::Image save(const std::string& name)
    {
        const auto shot = uitest::screenshot(window);
        EXPECT_TRUE(shot.isValid());
        juce::FileOutputStream out(juce::File(std::string(VELK_GALLERY_DIR) + "/" + name + ".png"));
        if (out.openedOk())
        {
            out.setPosition(0);
            out.truncate();
            juce::PNGImageFormat().writeImageToStream(shot, out);
        }
        return shot;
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

// Each channel within the tolerance: smoothed lines blend into what lies
// under them.
bool near(juce::Colour pixel, juce::Colour want, int tolerance)
{
    return std::abs(pixel.getRed() - want.getRed()) <= tolerance &&
           std::abs(pixel.getGreen() - want.getGreen()) <= tolerance &&
           std::abs(pixel.getBlue() - want.getBlue()) <= tolerance;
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

// The slider's box at 50 % doubles the tempo; a typed duration of twice the
// 2 s selection gives 200 %; a slower original tempo shortens the result.
TEST_F(MorePanelsWindow, TimeStretchPercentageFollowsTheSliderTheDurationAndTheOriginalTempo)
{
    open("stretch");
    auto c = controls();
    const Box& slider = c["durationScaleSlider"];
    // The text box is the slider's right 72 pixels.
    ASSERT_TRUE(click(slider.x + slider.w - 36, slider.y + slider.h / 2));
    ASSERT_TRUE(uitest::xdotool({"sleep", "0.2", "key", "ctrl+a", "type", "--delay", "40", "50"}));
    ASSERT_TRUE(uitest::xdotool({"key", "Return"}));
    EXPECT_TRUE(child->waitForLine("value 0 50.0000")) << child->output();
    settled();
    EXPECT_EQ(textOf("newTempoEditor"), "240.00");
    EXPECT_EQ(textOf("newDurationEditor"), "00:00:01:000");

    ASSERT_TRUE(typeInto(c["newDurationEditor"], "00:00:04:000"));
    EXPECT_TRUE(child->waitForLine("value 0 200.0000")) << child->output();
    settled();
    EXPECT_EQ(textOf("newTempoEditor"), "60.00");

    ASSERT_TRUE(typeInto(c["newTempoEditor"], "120"));
    EXPECT_TRUE(child->waitForLine("value 0 100.0000")) << child->output();
    ASSERT_TRUE(typeInto(c["originalTempoEditor"], "100"));
    EXPECT_TRUE(child->waitForLine("value 0 83.3333")) << child->output();
    settled();
    EXPECT_EQ(textOf("originalTempoEditor"), "100.00");
    EXPECT_EQ(textOf("newTempoEditor"), "120.00");
    EXPECT_EQ(child->countLines("value 0 "), 4u) << child->output();
    EXPECT_EQ(child->howItEnded(), "");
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
// In fixed mode a drag of the first channel's knob stores one undo state,
// and with the channels linked the second follows it to the same angle.
TEST_F(MorePanelsWindow, PhaseRotationKnobDragIsOneUndoStepAndLinkedChannelsFollow)
{
    open("rotate", 2);
    auto c = controls();
    ASSERT_TRUE(clickOn(c["Adaptive_mode"]));
    EXPECT_TRUE(child->waitForLine("value 0 1.0000")) << child->output();
    ASSERT_TRUE(settled()["rotationSlider0"].enabled);
    const Box& knob = c["rotationSlider0"];
    const int x = knob.x + knob.w / 2, y = knob.y + knob.h / 3;
    ASSERT_TRUE(uitest::xdotool({"mousemove", "--window", window, "--sync", std::to_string(x), std::to_string(y)}));
    ASSERT_TRUE(uitest::xdotool({"sleep", "0.2", "mousedown", "1"}));
    for (int step = 1; step <= 8; ++step)
        ASSERT_TRUE(uitest::xdotool({"mousemove", "--window", window, "--sync", std::to_string(x),
                                     std::to_string(y - 5 * step), "sleep", "0.05"}));
    ASSERT_TRUE(uitest::xdotool({"mouseup", "1"}));
    EXPECT_TRUE(child->waitForLine("undo 1")) << child->output();
    settled();
    const std::string first = child->lastLine("value 2 "), second = child->lastLine("value 3 ");
    ASSERT_FALSE(first.empty()) << child->output();
    ASSERT_FALSE(second.empty()) << "the linked channel did not follow: " << child->output();
    EXPECT_NE(std::stod(first.substr(8)), 0.0);
    EXPECT_EQ(first.substr(8), second.substr(8));
    EXPECT_EQ(child->countLines("undo "), 1u) << child->output();
    save("rotatephasepanel-2-dragged");
    EXPECT_EQ(child->howItEnded(), "");
}

// The volume curve over 1-3 s of a sine: ruler, waveform and axis where the
// layout puts them, the unity line in the curve colour; a press on the line
// inserts a point, a drag takes it to 50 %, a double click removes it, and
// the header's undo brings the curve back.
TEST_F(MorePanelsWindow, VolumeCurvePointsFollowTheMouse)
{
    open("curve", 1);
    auto c = controls();
    expectBox(c, "timeRuler", 56, 48, 608, 32);
    expectBox(c, "waveformHost", 56, 80, 608, 296);
    expectBox(c, "gainAxis", 8, 64, 48, 328);
    const auto shot = save("volumecurvepanel");
    ASSERT_TRUE(shot.isValid());
    // Values 0 to 2 over the host's 296 rows: 1.0 on row 148.
    const int unityY = 80 + 148, x = 56 + 304;
    int curveRows = 0;
    std::string seen;
    for (int y = unityY - 2; y <= unityY + 2; ++y)
    {
        const auto colour = shot.getPixelAt(x + 100, y);
        seen += " " + colour.toDisplayString(true).toStdString();
        // A 1.5 pixel line between two rows, blended over the waveform.
        if (near(colour, juce::Colour(0xFF4682B4), 0x40))
            ++curveRows;
    }
    EXPECT_EQ(curveRows, 2) << "the unity line in the curve colour:" << seen;
    EXPECT_EQ(shot.getPixelAt(x + 100, 80 + 6).getARGB(), 0xFF232429u) << "the host's background";

    ASSERT_TRUE(click(x, unityY));
    EXPECT_TRUE(child->waitForLine("curve 1 1.0000")) << child->output();
    EXPECT_TRUE(child->waitForLine("undo 1")) << child->output();
    // Half the gain lies a quarter of the host lower.
    ASSERT_TRUE(uitest::xdotool({"mousemove", "--window", window, "--sync", std::to_string(x), std::to_string(unityY)}));
    ASSERT_TRUE(uitest::xdotool({"mousedown", "1"}));
    for (int step = 1; step <= 6; ++step)
        ASSERT_TRUE(uitest::xdotool({"mousemove", "--window", window, "--sync", std::to_string(x),
                                     std::to_string(unityY + step * 74 / 6), "sleep", "0.05"}));
    const auto dragged = save("volumecurvepanel-drag");
    ASSERT_TRUE(uitest::xdotool({"mouseup", "1"}));
    settled();
    const std::string line = child->lastLine("curve ");
    ASSERT_EQ(line.rfind("curve 1 ", 0), 0u) << child->output();
    EXPECT_NEAR(std::stod(line.substr(8)), 0.5, 0.01) << line;
    EXPECT_TRUE(child->waitForLine("undo 2")) << child->output();

    ASSERT_TRUE(uitest::xdotool({"mousemove", "--window", window, "--sync", std::to_string(x),
                                 std::to_string(unityY + 74)}));
    ASSERT_TRUE(uitest::xdotool({"sleep", "0.3", "click", "--repeat", "2", "--delay", "80", "1"}));
    settled();
    EXPECT_EQ(child->lastLine("curve "), "curve 0") << child->output();
    save("volumecurvepanel-removed");
    // The header's undo arrow brings the point back; a drag of the point the
    // overlay still has selected then works on the restored list.
    ASSERT_TRUE(click(516, 19));
    EXPECT_TRUE(child->waitForLine(line)) << child->output();
    ASSERT_TRUE(uitest::xdotool({"mousemove", "--window", window, "--sync", std::to_string(x),
                                 std::to_string(unityY + 74), "mousedown", "1", "mousemove", "--window", window,
                                 "--sync", std::to_string(x + 40), std::to_string(unityY), "mouseup", "1"}));
    settled();
    EXPECT_EQ(child->lastLine("curve "), "curve 1 1.0000") << child->output();
    EXPECT_EQ(child->howItEnded(), "");
}
TEST_F(MorePanelsWindow, RecoverButtonsOnlyRecordUndoSteps)
{
    open("recover");
    auto c = controls();
    expectBox(c, "spectrumCurveEditor", 56, 64, 528, 152);
    expectBox(c, "horizontalAxis", 40, 216, 560, 42);
    expectBox(c, "Lower_crossover", 24, 288, 128, 96);
    // The upper slider and its label share their name too; the label is listed last.
    expectBox(c, "Upper_crossover", 160, 256, 128, 32);
    expectBox(c, "Solo_generated", 456, 352, 128, 28);
    // The two mode buttons share their name: the last one listed wins.
    expectBox(c, "Processing_mode", 456, 304, 128, 28);
    ASSERT_TRUE(click(328 + 64, 304 + 14));
    EXPECT_TRUE(child->waitForLine("undo 1")) << child->output();
    ASSERT_TRUE(click(456 + 64, 352 + 14));
    EXPECT_TRUE(child->waitForLine("undo 2")) << child->output();
    EXPECT_EQ(child->countLines("value "), 0u);
    save("recoverpanel");
}

// The Doderedo panel at its size: the curve editor where the layout puts it
// with the four band handles in their colours.
TEST_F(MorePanelsWindow, DoderedoShowsItsFourBands)
{
    open("doderedo");
    auto c = controls();
    expectBox(c, "equalizerCurve", 200, 56, 464, 232);
    expectBox(c, "Dry_level", 7, 96, 66, 232);
    expectBox(c, "Effect_level", 79, 96, 66, 232);
    expectBox(c, "frequencyAxis", 184, 288, 496, 48);
    const auto shot = save("doderedopanel");
    ASSERT_TRUE(shot.isValid());
    for (const juce::uint32 colour : {0xFFFF0000u, 0xFF008000u, 0xFF0000FFu, 0xFFEE82EEu})
    {
        int found = 0;
        for (int y = 56; y < 288; ++y)
            for (int x = 200; x < 664; ++x)
                if (near(shot.getPixelAt(x, y), juce::Colour(colour), 16))
                    ++found;
        EXPECT_GT(found, 4) << std::hex << colour;
    }
}
// The green shelf handle dragged by the mouse past the edges of the view:
// left of the scale it stops at 4000 Hz, above the view at the view's top
// (+12 dB, inside the parameter's +24 dB), and at 96 kHz, whose scale runs on
// to 48000 Hz, right of the scale at the parameter's 24000 Hz; each drag is
// one undo step, the handle shows where it stopped, and a double click on it
// resets the band to 12000 Hz, 0 dB and 12 dB/Oct.
TEST_F(MorePanelsWindow, DoderedoShelfDraggedPastTheViewStopsAtItsEdgesAndResets)
{
    // The editor (200, 56, 464, 232) spans 4000 Hz to max(20000, rate / 2)
    // and -12 to +12 dB; a target of -1 keeps the handle's own x or y.
    const struct
    {
        const char* name;
        int rate, toX, toY;
        double frequency, frequencyTolerance, gain, gainTolerance;
    } drags[] = {
        {"left of the scale", 48000, 40, -1, 4000.0, 0.0, 0.0, 0.3},
        {"above the view", 48000, -1, 4, 12000.0, 240.0, 12.0, 0.0},
        {"past the top left corner", 48000, 40, 4, 4000.0, 0.0, 12.0, 0.0},
        {"right of the scale at 96 kHz", 96000, 710, -1, 24000.0, 0.0, 0.0, 0.3},
    };
    auto param = [this](int index) {
        const std::string prefix = "param " + std::to_string(index) + " ";
        const std::string line = child->lastLine(prefix);
        return line.size() > prefix.size() ? std::stod(line.substr(prefix.size())) : std::nan("");
    };
    // Green-lit pixels of the shelf handle within 8 pixels of the window
    // point of (f, g), inside the editor.
    auto greenAround = [](const juce::Image& shot, int rate, double f, double g) {
        const double top = std::max(20000.0, rate / 2.0);
        const int hx = 201 + int(std::lround(std::log(f / 4000.0) / std::log(top / 4000.0) * 463.0));
        const int hy = 57 + int(std::lround((12.0 - g) / 24.0 * 231.0));
        int lit = 0;
        for (int yy = std::max(56, hy - 8); yy <= std::min(287, hy + 8); ++yy)
            for (int xx = std::max(200, hx - 8); xx <= std::min(663, hx + 8); ++xx)
            {
                const auto p = shot.getPixelAt(xx, yy);
                lit += p.getGreen() - p.getRed() > 50 && p.getGreen() - p.getBlue() > 50 ? 1 : 0;
            }
        return std::make_tuple(lit, std::clamp(hx, 204, 660), std::clamp(hy, 60, 284));
    };
    for (const auto& d : drags)
    {
        SCOPED_TRACE(d.name);
        open("doderedo", 2, {"--rate", std::to_string(d.rate)});
        const auto shot = save("doderedopanel-before-drag");
        ASSERT_TRUE(shot.isValid());
        long sumX = 0, sumY = 0, count = 0;
        for (int y = 56; y < 288; ++y)
            for (int x = 200; x < 664; ++x)
                if (near(shot.getPixelAt(x, y), juce::Colour(0xFF008000u), 16))
                {
                    sumX += x;
                    sumY += y;
                    ++count;
                }
        ASSERT_GT(count, 4) << "the green handle";
        const int x = int(sumX / count), y = int(sumY / count);
        const int toX = d.toX < 0 ? x : d.toX, toY = d.toY < 0 ? y : d.toY;
        ASSERT_TRUE(uitest::xdotool({"mousemove", "--window", window, "--sync", std::to_string(x), std::to_string(y)}));
        ASSERT_TRUE(uitest::xdotool({"sleep", "0.2", "mousedown", "1"}));
        for (int step = 1; step <= 10; ++step)
            ASSERT_TRUE(uitest::xdotool({"mousemove", "--window", window, "--sync",
                                         std::to_string(x + step * (toX - x) / 10),
                                         std::to_string(y + step * (toY - y) / 10), "sleep", "0.03"}));
        ASSERT_TRUE(uitest::xdotool({"mouseup", "1"}));
        EXPECT_TRUE(child->waitForLine("undo 1")) << child->output();
        settled();
        settled();
        EXPECT_NEAR(param(4), d.frequency, d.frequencyTolerance) << child->output();
        EXPECT_NEAR(param(5), d.gain, d.gainTolerance);
        EXPECT_EQ(param(6), 12.0);
        EXPECT_EQ(child->countLines("undo "), 1u) << child->output();

        // The handle (lit as the one last dragged) where the values put it.
        const auto dragged = save(std::string("doderedopanel-dragged-") + std::to_string(&d - drags));
        const auto [lit, hx, hy] = greenAround(dragged, d.rate, param(4), param(5));
        EXPECT_GT(lit, 4) << "the handle at " << hx << ", " << hy;

        // A double click inside the handle's reach resets the band.
        ASSERT_TRUE(uitest::xdotool({"mousemove", "--window", window, "--sync", std::to_string(hx), std::to_string(hy)}));
        ASSERT_TRUE(uitest::xdotool({"sleep", "0.3", "click", "--repeat", "2", "--delay", "80", "1"}));
        EXPECT_TRUE(child->waitForLine("param 4 12000.0000")) << child->output();
        settled();
        settled();
        EXPECT_EQ(param(4), 12000.0);
        EXPECT_EQ(param(5), 0.0);
        EXPECT_EQ(param(6), 12.0);
        const auto reset = save(std::string("doderedopanel-reset-") + std::to_string(&d - drags));
        EXPECT_GT(std::get<0>(greenAround(reset, d.rate, 12000.0, 0.0)), 4) << "the handle back at 12000 Hz, 0 dB";
        EXPECT_EQ(child->howItEnded(), "");
        child.reset();
        // No later window opens with a handle lit under the pointer.
        ASSERT_TRUE(uitest::xdotool({"mousemove", "100", "20"}));
    }
}

// The pitch correction panel at its size over a 440 Hz tone: the controls
// where the layout puts them, the detected curve in red inside the editor,
// and a freehand stroke at +0.5 semitone over the middle third that sets
// those values of the processor's curve and no others, as one step of the
// clip's undo list.
TEST_F(MorePanelsWindow, PitchCorrectionCurveIsRedrawnFreehand)
{
    open("pitch", 1);
    auto c = controls();
    expectBox(c, "editor", 56, 104, 704, 336);
    expectBox(c, "timeRuler", 56, 56, 704, 48);
    expectBox(c, "deviationAxis", 8, 88, 48, 368);
    expectBox(c, "rededctButton", 64, 496, 144, 28);
    expectBox(c, "selectionModeButton", 384, 496, 32, 28);
    expectBox(c, "freehandModeButton", 416, 496, 32, 28);
    expectBox(c, "Tuning", 464, 496, 96, 84);
    expectBox(c, "clearButton", 64, 536, 144, 28);
    expectBox(c, "shiftUpButton", 216, 536, 72, 28);
    expectBox(c, "shiftDownButton", 288, 536, 72, 28);
    ASSERT_TRUE(child->waitForLine("ready")) << child->output();
    const std::string zeroLine = child->lastLine("valuey 0.0 ");
    const std::string halfLine = child->lastLine("valuey 0.5 ");
    ASSERT_FALSE(zeroLine.empty()) << child->output();
    ASSERT_FALSE(halfLine.empty()) << child->output();
    const int zeroY = std::stoi(zeroLine.substr(11)), halfY = std::stoi(halfLine.substr(11));
    EXPECT_LT(halfY, zeroY);
    uitest::xdotool({"sleep", "0.5"});
    const auto shot = save("pitchcorrectpanel");
    ASSERT_TRUE(shot.isValid());
    // The curve lies on the picture's brightest rows (the tone's deviation),
    // so its smoothed edges mix with their yellow.
    int red = 0;
    for (int y = 104; y < 440; ++y)
        for (int x = 100; x < 700; ++x)
            if (near(shot.getPixelAt(x, y), juce::Colours::red, 0x40))
                ++red;
    EXPECT_GT(red, 500) << "the detected curve in red across the editor";

    const std::string before = child->lastLine("pitchcurve ");
    ASSERT_EQ(before.rfind("pitchcurve 563 ", 0), 0u) << child->output();
    ASSERT_TRUE(click(416 + 16, 496 + 14)); // freehand mode
    const int from = 56 + 704 / 3 + 4, to = 56 + 2 * 704 / 3 - 4;
    ASSERT_TRUE(uitest::xdotool({"mousemove", "--window", window, "--sync", std::to_string(from), std::to_string(halfY)}));
    ASSERT_TRUE(uitest::xdotool({"mousedown", "1"}));
    for (int x = from; x <= to; x += 8)
        ASSERT_TRUE(uitest::xdotool({"mousemove", "--window", window, "--sync", std::to_string(x), std::to_string(halfY)}));
    ASSERT_TRUE(uitest::xdotool({"mousemove", "--window", window, "--sync", std::to_string(to), std::to_string(halfY)}));
    ASSERT_TRUE(uitest::xdotool({"mouseup", "1"}));
    settled();
    save("pitchcorrectpanel-freehand");
    EXPECT_TRUE(child->waitForLine("clipundo 1")) << child->output();
    std::istringstream words(child->lastLine("pitchcurve "));
    std::string word;
    int count = 0;
    double first = 0, middle = 0, last = 0;
    words >> word >> count >> first >> middle >> last;
    EXPECT_EQ(count, 563);
    EXPECT_NEAR(middle, 0.5, 0.03) << child->lastLine("pitchcurve ");
    std::istringstream old(before);
    double oldFirst = 0, oldMiddle = 0, oldLast = 0;
    old >> word >> count >> oldFirst >> oldMiddle >> oldLast;
    EXPECT_NEAR(first, oldFirst, 0.002);
    EXPECT_NEAR(last, oldLast, 0.002);
}

// Pixels of the area that differ between two shots by more than a few steps.
int changedPixels(const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    int changed = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (!near(a.getPixelAt(x, y), b.getPixelAt(x, y), 8))
                ++changed;
    return changed;
}

void touch(const std::string& path)
{
    std::ofstream(path) << "go";
}

// The remix with constant-mask stem models: five strips 120 wide, the third
// strip's "M" mutes the bass in red and the header's undo brings it back;
// while audio runs through the processor the other meters move and the
// muted one stays dark; closing the panel while audio runs leaves no writer.
TEST_F(MorePanelsWindow, RemixMixesFiveMeteredStems)
{
    velk::removaltest::ModelHome home;
    for (int i = 0; i < velk::audio::SourceSeparation::modelCount; ++i)
        home.install(velk::audio::SourceSeparation::getModelFileName(i),
                     velk::testing::stems::constantMask(velk::testing::stems::masks[i], 2, 48000.0));
    velk::testsupport::TemporaryFolder folder;
    const std::string feed = folder.file("feed"), close = folder.file("close");
    open("remix", 2, {"--feed", feed, "--close", close});
    auto c = controls();
    const char* stems[] = {"Vocals", "Piano", "Bass", "Drums", "Other"};
    for (int s = 0; s < 5; ++s)
    {
        const int x = 16 + 120 * s;
        expectBox(c, std::string(stems[s]) + "_Gain", x + 30, 96, 60, 208);
        expectBox(c, "levelMeter" + std::to_string(s), x + 78, 110, 12, 156);
        expectBox(c, std::string("Solo_") + stems[s], x + 32, 312, 28, 24);
        expectBox(c, std::string("Mute_") + stems[s], x + 60, 312, 28, 24);
        expectBox(c, std::string(stems[s]) + "_Sensitivity", x + 30, 368, 60, 88);
    }
    const auto quiet = save("remixpanel");
    ASSERT_TRUE(clickOn(c["Mute_Bass"]));
    EXPECT_TRUE(child->waitForLine("param 7 1.0000")) << child->output();
    EXPECT_TRUE(child->waitForLine("undo 1")) << child->output();
    // Away from the button, which lights up under the mouse.
    ASSERT_TRUE(uitest::xdotool({"mousemove", "--window", window, "--sync", "600", "200"}));
    settled();
    const auto muted = save("remixpanel-muted");
    const Box m = c["Mute_Bass"];
    int red = 0;
    for (int y = m.y + 3; y < m.y + m.h - 3; ++y)
        for (int x = m.x + 3; x < m.x + m.w - 3; ++x)
            red += near(muted.getPixelAt(x, y), juce::Colour(0xFFFF4A4A), 4) ? 1 : 0;
    EXPECT_GT(red, (m.w - 6) * (m.h - 6) / 3) << "the muted bass shows red";
    // The header's undo arrow (the theme's margin is 16).
    ASSERT_TRUE(click(632 - 16 - 168 + 12, 16 + 12));
    EXPECT_TRUE(child->waitForLine("param 7 0.0000")) << child->output();
    EXPECT_TRUE(child->waitForLine("undo 0")) << "the undo took its step back";
    ASSERT_TRUE(clickOn(c["Mute_Bass"]));
    for (int i = 0; i < 100 && child->countLines("param 7 1.0000") < 2; ++i)
        uitest::xdotool({"sleep", "0.05"});
    EXPECT_EQ(child->countLines("param 7 1.0000"), 2u) << child->output();

    touch(feed);
    ASSERT_TRUE(child->waitForLine("feeding")) << child->output();
    uitest::xdotool({"sleep", "1.5"});
    const auto running = save("remixpanel-running");
    for (int s = 0; s < 5; ++s)
    {
        const juce::Rectangle<int> column(16 + 120 * s + 78, 110, 12, 156);
        const int changed = changedPixels(quiet, running, column);
        if (s == 2)
            EXPECT_EQ(changed, 0) << "the muted bass meter moved";
        else
            EXPECT_GT(changed, 12 * 10) << stems[s] << " meter did not move";
    }
    touch(close);
    EXPECT_TRUE(child->waitForLine("writers 0")) << child->output();
    EXPECT_EQ(child->howItEnded(), "");
}

// The reference canceller at 736 x 480: the legend's square and bar in their
// colours, no bands until the emphasis switch shows all four, and with audio
// running and analysis off "Reset" puts the transfer curve on the 0 dB line.
TEST_F(MorePanelsWindow, ReferenceCancellerBandsOverLiveSpectra)
{
    velk::testsupport::TemporaryFolder folder;
    const std::string feed = folder.file("feed");
    open("canceller", 2, {"--feed", feed});
    auto c = controls();
    expectBox(c, "spectrumCurveEditor", 56, 64, 624, 216);
    expectBox(c, "emphasisToggle", 432, 422, 208, 24);
    expectBox(c, "analysisToggle", 432, 398, 128, 24);
    expectBox(c, "resetButton", 584, 398, 118, 24);
    expectBox(c, "referenceChannelComboBox", 436, 362, 268, 24);
    expectBox(c, "timeAlignSlider", 320, 368, 88, 96);
    const auto shot = save("referencecancellerpanel");
    // The square blends 0x40FFFFFF over the background beside it; the bar is opaque.
    const juce::Colour ground = shot.getPixelAt(524, 310);
    const juce::Colour square = ground.interpolatedWith(juce::Colours::white, float(0x40) / 255.0f);
    EXPECT_TRUE(near(shot.getPixelAt(538, 310), square, 2))
        << shot.getPixelAt(538, 310).toDisplayString(true) << " over " << ground.toDisplayString(true);
    EXPECT_EQ(shot.getPixelAt(538, 328).getARGB(), 0xFFFFB000u);
    EXPECT_EQ(shot.getPixelAt(538, 329).getARGB(), 0xFFFFB000u);
    const juce::uint32 bands[] = {0xFFFF0000u, 0xFF008000u, 0xFF0000FFu, 0xFFEE82EEu};
    const auto countColour = [](const juce::Image& image, juce::uint32 colour, juce::Rectangle<int> area) {
        int found = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                found += near(image.getPixelAt(x, y), juce::Colour(colour), 16) ? 1 : 0;
        return found;
    };
    const juce::Rectangle<int> editor(56, 64, 624, 216);
    for (const auto colour : bands)
        EXPECT_LE(countColour(shot, colour, editor), 2) << std::hex << colour << " without emphasis";
    ASSERT_TRUE(clickOn(c["emphasisToggle"]));
    EXPECT_TRUE(child->waitForLine("value 5 1.0000")) << child->output();
    settled();
    const auto emphasis = save("referencecancellerpanel-emphasis");
    for (const auto colour : bands)
        EXPECT_GT(countColour(emphasis, colour, editor), 4) << std::hex << colour;

    // Off again: the bands and their flat sum leave the 0 dB line free.
    ASSERT_TRUE(clickOn(c["emphasisToggle"]));
    EXPECT_TRUE(child->waitForLine("value 5 0.0000")) << child->output();
    touch(feed);
    ASSERT_TRUE(child->waitForLine("feeding")) << child->output();
    ASSERT_TRUE(clickOn(c["resetButton"]));
    EXPECT_TRUE(child->waitForLine("undo 3")) << child->output();
    uitest::xdotool({"sleep", "1.0"});
    const auto running = save("referencecancellerpanel-running");
    // 0 dB is the middle of the +-24 dB scale.
    const int zero = 64 + 108;
    int onLine = 0;
    for (int x = 80; x < 660; ++x)
        for (int y = zero - 2; y <= zero + 2; ++y)
            if (near(running.getPixelAt(x, y), juce::Colour(0xFFEEAC18), 0x30))
            {
                ++onLine;
                break;
            }
    EXPECT_GT(onLine, 400) << "the flat transfer on the 0 dB line";
    for (const auto colour : bands)
        EXPECT_LE(countColour(running, colour, editor), 2) << std::hex << colour << " after switching off";
    EXPECT_GT(changedPixels(emphasis, running, editor), 2000) << "the input spectrum shows";
    EXPECT_EQ(child->howItEnded(), "");
}
} // namespace

// The graph editors' gallery scenes in real windows on a private X server
// (no window manager), driven by xdotool and photographed.
#include "support/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>

using velk::uitest::describe;
using velk::uitest::near;
using velk::uitest::xdotool;

namespace
{
// Runs one gallery scene in a child process and drives its window from outside. Input goes in
// through xdotool; results come back as screenshots and as lines the child prints. A test checks
// ok() first, takes count() as a mark before a step, then reads only what lines(mark) or
// after(mark) add to it.
class Scene
{
public:
    Scene(const std::string& scene, const std::string& size)
    {
        // The counter gives every Scene in this process its own title, so the search by title
        // can't pick up the window of an earlier one, even for the same scene.
        static int counter = 0;
        title = "velk-graph-" + scene + "-" + std::to_string(++counter);
        child = std::make_unique<velk::uitest::Child>(std::vector<std::string>{
            VELK_GALLERY, "--scene", scene, "--theme", "dark", "--lang", "en", "--size", size, "--title", title});
        // If the start, the wait or the search fails, window stays empty, and that is the one
        // failure sign ok() looks at.
        if (child->started() && child->waitForLine("ready"))
            window = velk::uitest::findWindow(title);
        if (!window.empty())
        {
            // With no window manager nothing else hands out the focus, and the key events sent
            // later name no window, so they need it here.
            xdotool({"windowfocus", "--sync", window});
            xdotool({"sleep", "0.3"});
        }
    }
    bool ok() const { return !window.empty(); }
    bool move(int x, int y) const
    {
        // Coordinates count from the window's top left corner, not the screen's. The short pause
        // separates successive moves, so a drag arrives as several steps.
        return xdotool({"mousemove", "--window", window, "--sync", std::to_string(x), std::to_string(y)})
               && xdotool({"sleep", "0.05"});
    }
    // Buttons and keys act where the pointer and the focus are, so move() has to come before a
    // click.
    bool run(const std::vector<std::string>& args) const { return xdotool(args) && xdotool({"sleep", "0.1"}); }
    // A screenshot once the test passes (repaints are asynchronous), or the last after 5 s.
    juce::Image shotUntil(const std::function<bool(const juce::Image&)>& ready) const
    {
        juce::Image image;
        // Fifty tries with 0.1 s between them; the time for the screenshots comes on top. The
        // condition is never asked about an invalid image, but one can still be returned, and a
        // timeout isn't reported, so callers repeat the check on the result.
        for (int attempt = 0; attempt < 50; ++attempt)
        {
            image = velk::uitest::screenshot(window);
            if (image.isValid() && ready(image))
                break;
            xdotool({"sleep", "0.1"});
        }
        return image;
    }
    bool says(const std::string& line, int timeoutMs = 3000) const { return child->waitForLine(line, timeoutMs); }
    // The output lines after the first `skip` ones.
    std::vector<std::string> lines(size_t skip = 0) const
    {
        // The whole output is split again on each call, so an index taken from count() stays valid
        // as the output grows.
        std::vector<std::string> out;
        std::istringstream in(child->output());
        std::string line;
        for (size_t i = 0; std::getline(in, line); ++i)
            if (i >= skip)
                out.push_back(line);
        return out;
    }
    size_t count() const { return lines().size(); }
    std::string after(size_t skip) const
    {
        // Every line gets its newline back, so a search can span neighbouring lines, or include
        // "\n" to pin the end of one.
        std::string s;
        for (const auto& l : lines(skip))
            s += l + "\n";
        return s;
    }

    std::string title, window;
    std::unique_ptr<velk::uitest::Child> child;
};

class GraphWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no scene starts without
        // a display or the tools. An empty string from startPrivateDisplay() means success.
        ASSERT_EQ(velk::uitest::startPrivateDisplay(), "") << "private X server";
        for (const char* tool : {"xdotool", "/usr/bin/import"})
            ASSERT_NE(velk::uitest::findProgram(tool), "") << tool << " is not installed";
    }
};

bool has(const std::string& text, const std::string& part)
{
    // Plain, case-sensitive substring search; the part may contain newlines and so check the order
    // of adjacent lines.
    return text.find(part) != std::string::npos;
}

// Numbers after a prefix in the last line that starts with it.
std::vector<double> numbersOf(const std::vector<std::string>& lines, const std::string& prefix)
{
    std::vector<double> out;
    // Searching from the back gives the latest state. The prefix should include the handle's
    // index: "drag ended 1" on "drag ended 1 0.250 0.500" yields {0.25, 0.5}. Without such a line
    // the result is empty, so check the size before indexing.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it)
        if (it->rfind(prefix, 0) == 0)
        {
            std::istringstream in(it->substr(prefix.size()));
            std::string word;
            // std::stod throws on words such as "Hz" or "dB"; the catch inside the loop drops just
            // that word and goes on to the next.
            while (in >> word)
                try
                {
                    size_t used = 0;
                    const double v = std::stod(word, &used);
                    if (used > 0)
                        out.push_back(v);
                }
                catch (...)
                {
                }
            break;
        }
    return out;
}
} // namespace

TEST_F(GraphWindowTest, CurveEditorColoursAndHandleDrags)
{
    Scene scene("curves", "320x200");
    ASSERT_TRUE(scene.ok());
    const auto image = scene.shotUntil([](const juce::Image& i) { return near(i.getPixelAt(200, 180), juce::Colour(35, 36, 41), 1); });
    ASSERT_TRUE(image.isValid());
    EXPECT_TRUE(near(image.getPixelAt(200, 180), juce::Colour(35, 36, 41), 1)) << describe(image.getPixelAt(200, 180));
    EXPECT_TRUE(near(image.getPixelAt(319, 180), juce::Colour(77, 77, 77), 2)) << describe(image.getPixelAt(319, 180));
    EXPECT_LT(image.getPixelAt(200, 2).getBlue(), 39) << describe(image.getPixelAt(200, 2));
    EXPECT_LT(image.getPixelAt(2, 180).getBlue(), 39) << describe(image.getPixelAt(2, 180));
    // The curve from x = 0.1 to 0.9 reaches both edges.
    for (int x : {1, 318})
    {
        bool orange = false;
        // Background and grid are nearly grey, with red and blue close together, so a red lead of
        // more than 80 can only come from the coloured curve.
        for (int y = 1; y < 199; ++y)
            orange = orange || image.getPixelAt(x, y).getRed() > image.getPixelAt(x, y).getBlue() + 80;
        EXPECT_TRUE(orange) << "column " << x;
    }

    // Handle 1 sits at (0.25, 0.5): pixel (80, 100).
    size_t mark = scene.count();
    ASSERT_TRUE(scene.move(80, 100));
    ASSERT_TRUE(scene.run({"mousedown", "1"}));
    // Three pixels are too little to start moving the handle: the log must still show 0.250 0.500
    // at the end.
    ASSERT_TRUE(scene.move(83, 100));
    ASSERT_TRUE(scene.run({"mouseup", "1"}));
    ASSERT_TRUE(scene.says("selected 1"));
    std::string log = scene.after(mark);
    EXPECT_TRUE(has(log, "drag started 1\nposition changed 1 0.250 0.500\ndrag ended 1 0.250 0.500")) << log;

    mark = scene.count();
    ASSERT_TRUE(scene.run({"mousedown", "1"}));
    // The pointer is still at 83 from the last step. These moves go far enough for the handle to
    // follow.
    for (int x : {86, 90, 95})
        ASSERT_TRUE(scene.move(x, 100));
    ASSERT_TRUE(scene.run({"mouseup", "1"}));
    ASSERT_TRUE(scene.says("selected 1"));
    log = scene.after(mark);
    EXPECT_TRUE(has(log, "drag started 1\nposition changed 1 0.250 0.500\nposition changed 1 0.")) << log;
    const auto ended = numbersOf(scene.lines(mark), "drag ended 1");
    ASSERT_EQ(ended.size(), 2u) << log;
    // The handle lands under the pointer: 94 / 319 = 0.295. Keeping the grab offset from 83 would
    // give 0.25 + 12 / 319 = 0.288, outside the tolerance, which is itself less than one pixel
    // (0.003).
    EXPECT_NEAR(ended[0], (95 - 1) / 319.0, 0.002);

    // Alt-drag moves only vertically, Alt+Shift-drag only horizontally.
    struct Case
    {
        std::vector<std::string> keys;
        bool movesX, movesY;
    };
    // The second case starts where the first one left the handle, so the order matters.
    for (const auto& c : {Case{{"alt"}, false, true}, Case{{"alt", "shift"}, true, false}})
    {
        const auto before = numbersOf(scene.lines(), "drag ended 1");
        // Turns the logged position back into a pixel, with y flipped: 0.295 gives 1 + 94.1, so
        // column 95. Both values exist, since the size was asserted after the previous drag.
        const auto start = juce::Point<int>(int(1 + before[0] * 319), int(1 + (1 - before[1]) * 199));
        mark = scene.count();
        ASSERT_TRUE(scene.move(start.x, start.y));
        ASSERT_TRUE(scene.run({"mousedown", "1"}));
        // The keys go down after the button and come up after its release, so the modifiers act on
        // a running drag and still hold when it ends.
        for (const auto& k : c.keys)
            ASSERT_TRUE(scene.run({"keydown", k}));
        // The path is diagonal so that both axes could move. Twenty pixels are about 0.06 in x and
        // 0.10 in y, well above the 0.01 that counts as movement below.
        for (int d : {5, 10, 20})
            ASSERT_TRUE(scene.move(start.x + d, start.y + d));
        ASSERT_TRUE(scene.run({"mouseup", "1"}));
        for (const auto& k : c.keys)
            ASSERT_TRUE(scene.run({"keyup", k}));
        ASSERT_TRUE(scene.says("selected 1"));
        const auto after = numbersOf(scene.lines(mark), "drag ended 1");
        ASSERT_EQ(after.size(), 2u);
        EXPECT_EQ(std::abs(after[0] - before[0]) > 0.01, c.movesX) << scene.after(mark);
        EXPECT_EQ(std::abs(after[1] - before[1]) > 0.01, c.movesY) << scene.after(mark);
    }
}

TEST_F(GraphWindowTest, CurveEditorCrosshairAndRubberBand)
{
    Scene scene("curves", "320x200");
    ASSERT_TRUE(scene.ok());
    ASSERT_TRUE(scene.move(200, 150));
    ASSERT_TRUE(scene.run({"keydown", "alt"}));
    // Column 200 is 199 / 319 = 0.62, and row 150 is 1 - 149 / 199 = 0.25.
    EXPECT_TRUE(scene.says("cursor info at 0.62 0.25")) << scene.after(0);
    // The sampled points share only the row or only the column with the pointer, so they test the
    // two crosshair lines and not the spot under it.
    const auto shot = scene.shotUntil([](const juce::Image& i) { return near(i.getPixelAt(100, 150), juce::Colours::grey, 3); });
    EXPECT_TRUE(near(shot.getPixelAt(100, 150), juce::Colours::grey, 3)) << describe(shot.getPixelAt(100, 150));
    EXPECT_TRUE(near(shot.getPixelAt(200, 190), juce::Colours::grey, 3)) << describe(shot.getPixelAt(200, 190));
    ASSERT_TRUE(scene.run({"keyup", "alt"}));

    // A rubber band around handles 1 and 2 (pixels 80 and 160 on row 100).
    const size_t mark = scene.count();
    // The press has to miss the handles, or it would drag one. The band then spans 30 to 170 by 60
    // to 140 and encloses both.
    ASSERT_TRUE(scene.move(30, 60));
    ASSERT_TRUE(scene.run({"mousedown", "1"}));
    for (auto p : {juce::Point<int>(100, 100), juce::Point<int>(170, 140)})
        ASSERT_TRUE(scene.move(p.x, p.y));
    ASSERT_TRUE(scene.run({"mouseup", "1"}));
    EXPECT_TRUE(scene.says("selected 1,2")) << scene.after(mark);
}

TEST_F(GraphWindowTest, EqualizerShadingAboveHalfTheSampleRate)
{
    // x(16 kHz) = 0.9677 of 1000 columns; column 985 lies right of it.
    for (const auto& [name, shaded] : {std::pair<std::string, bool>{"equalizer32k", true}, {"equalizer", false}})
    {
        Scene scene(name, "1000x430");
        ASSERT_TRUE(scene.ok());
        const auto expected = shaded ? juce::Colour(79, 29, 33) : juce::Colour(35, 36, 41);
        // Column 985 is about 18 kHz. The second scene must show the plain background at this same
        // pixel, which ties the shading to the sample rate.
        const auto image = scene.shotUntil([&](const juce::Image& i) { return near(i.getPixelAt(985, 110), expected, 3); });
        EXPECT_TRUE(near(image.getPixelAt(985, 110), expected, 3)) << name << " " << describe(image.getPixelAt(985, 110));
        if (shaded)
        {
            // Column 900 is about 10 kHz, below the 16 kHz limit, so it stays unshaded in the 32
            // kHz scene too.
            EXPECT_TRUE(near(image.getPixelAt(900, 110), juce::Colour(35, 36, 41), 3)) << describe(image.getPixelAt(900, 110));
        }
    }
}

TEST_F(GraphWindowTest, EqualizerPointerWheelKeyboardAndAxis)
{
    Scene scene("equalizer", "1000x430");
    ASSERT_TRUE(scene.ok());

    // Background double click: a new band where the pointer is.
    size_t mark = scene.count();
    ASSERT_TRUE(scene.move(300, 100));
    ASSERT_TRUE(scene.run({"click", "--repeat", "2", "--delay", "80", "1"}));
    // If the wait finds nothing, the name anywhere in the new output is still enough; the test
    // stops only when both fail.
    ASSERT_TRUE(scene.says("newBandRequest", 3000) || has(scene.after(mark), "newBandRequest")) << scene.after(mark);
    const auto request = numbersOf(scene.lines(mark), "newBandRequest");
    ASSERT_EQ(request.size(), 2u) << scene.after(mark);
    // Three decades from 20 Hz over 999 steps: column 300 gives 158.1 Hz, and row 100 gives 5.04
    // dB on the scale from -10 to 10. One pixel is about 1.1 Hz or 0.05 dB, so being off by one
    // fails.
    EXPECT_NEAR(request[0], 20.0 * std::pow(10.0, 3.0 * 299.0 / 999.0), 0.2);
    EXPECT_NEAR(request[1], -10.0 + 20.0 * (1.0 - 99.0 / 399.0), 0.01);

    // Right press and release on the peak's handle at (0.566, 0.8): audition, then back.
    mark = scene.count();
    ASSERT_TRUE(scene.move(566, 80));
    ASSERT_TRUE(scene.run({"mousedown", "3"}));
    ASSERT_TRUE(scene.run({"mouseup", "3"}));
    EXPECT_TRUE(scene.says("bandModeChanged(false, false)")) << scene.after(mark);
    EXPECT_TRUE(has(scene.after(mark), "bandModeChanged(true, false)\n")) << scene.after(mark);
    // If the first text were missing, find would return npos, the largest value, and this would
    // fail as well.
    EXPECT_LT(scene.after(mark).find("bandModeChanged(true, false)"), scene.after(mark).find("bandModeChanged(false, false)"));

    // Shift + wheel up: the gain rises by one notch, inside a gesture.
    mark = scene.count();
    ASSERT_TRUE(scene.run({"keydown", "shift"}));
    // X11 reports the wheel as buttons: 4 is up, 5 is down. The pointer still rests on the handle
    // at 0.8, which is 6 dB, so one notch of 0.2 gives 6.20.
    ASSERT_TRUE(scene.run({"click", "4"}));
    ASSERT_TRUE(scene.run({"keyup", "shift"}));
    ASSERT_TRUE(scene.says("bandGestureChange end 0")) << scene.after(mark);
    EXPECT_TRUE(has(scene.after(mark), "bandGestureChange start 0\nbandDefinitionChanged 0 1000.0 Hz 6.20 dB")) << scene.after(mark);

    // The keyboard strip near A4.
    mark = scene.count();
    // Column 449 would be about 443 Hz on the frequency scale, yet exactly 440.0 is expected: the
    // strip sets the pitch of the key, not of the pixel.
    ASSERT_TRUE(scene.move(449, 392));
    ASSERT_TRUE(scene.run({"click", "1"}));
    EXPECT_TRUE(scene.says("bandDefinitionChanged 0 440.0 Hz 6.20 dB 1.000 oct 12.00 dB/oct")) << scene.after(mark);

    // Fifty notches down on the peak: nothing becomes NaN or infinite.
    mark = scene.count();
    ASSERT_TRUE(scene.move(566, 76));
    ASSERT_TRUE(scene.run({"click", "--repeat", "50", "--delay", "5", "5"}));
    // The number of lines isn't fixed, so there is no last line to wait for; a pause lets the
    // child work through the quick clicks.
    xdotool({"sleep", "0.5"});
    const auto log = scene.after(mark);
    EXPECT_GE(std::count(log.begin(), log.end(), '\n'), 50) << log;
    for (const char* bad : {"nan", "inf"})
        EXPECT_FALSE(has(log, bad)) << log;

    // The frequency axis: the start end dragged past the end never collapses.
    mark = scene.count();
    ASSERT_TRUE(scene.move(2, 415));
    ASSERT_TRUE(scene.run({"mousedown", "1"}));
    for (int x : {200, 600, 999})
        ASSERT_TRUE(scene.move(x, 415));
    ASSERT_TRUE(scene.run({"mouseup", "1"}));
    ASSERT_TRUE(scene.move(500, 415));
    ASSERT_TRUE(scene.run({"mousedown", "1"}));
    for (int x : {400, 100})
        ASSERT_TRUE(scene.move(x, 415));
    ASSERT_TRUE(scene.run({"mouseup", "1"}));
    xdotool({"sleep", "0.3"});
    int axisLines = 0;
    // Each reported range is checked, not just the final one, so a brief collapse in the middle of
    // a drag fails too.
    for (const auto& line : scene.lines(mark))
        if (line.rfind("axis ", 0) == 0)
        {
            ++axisLines;
            const auto r = numbersOf({line}, "axis");
            ASSERT_EQ(r.size(), 2u);
            EXPECT_GE(r[0], 20.0 - 1e-3) << line;
            EXPECT_LE(r[1], 40000.0 + 1e-3) << line;
            EXPECT_LT(r[0], r[1]) << line;
        }
    // Keeps the loop above from passing merely because no axis line was printed.
    EXPECT_GE(axisLines, 4) << scene.after(mark);
}

TEST_F(GraphWindowTest, PannerSpeakersKeysAndDoubleClick)
{
    Scene scene("panner", "180x180");
    ASSERT_TRUE(scene.ok());
    const auto image = scene.shotUntil([](const juce::Image& i) { return i.getPixelAt(90, 90).getRed() > 150; });
    // The pan handle in the highlight colour at the centre, the pan area lighter than the margin.
    EXPECT_GT(image.getPixelAt(90, 90).getRed(), 150) << describe(image.getPixelAt(90, 90));
    EXPECT_GT(image.getPixelAt(40, 120).getBrightness(), image.getPixelAt(100, 8).getBrightness());

    // Ctrl-release on the left speaker (its icon square is 2, 2, 16, 16).
    size_t mark = scene.count();
    ASSERT_TRUE(scene.move(10, 10));
    ASSERT_TRUE(scene.run({"keydown", "ctrl"}));
    ASSERT_TRUE(scene.run({"click", "1"}));
    ASSERT_TRUE(scene.run({"keyup", "ctrl"}));
    EXPECT_TRUE(scene.says("panChannelStatesChanged 100000")) << scene.after(mark);

    // Shift and a mostly horizontal move lock the pan handle to x.
    mark = scene.count();
    ASSERT_TRUE(scene.move(90, 90));
    ASSERT_TRUE(scene.run({"keydown", "shift"}));
    ASSERT_TRUE(scene.run({"mousedown", "1"}));
    // The moves end 30 pixels right and 7 down. The y value must nevertheless be exactly 0, not
    // just small.
    for (auto p : {juce::Point<int>(98, 92), juce::Point<int>(110, 95), juce::Point<int>(120, 97)})
        ASSERT_TRUE(scene.move(p.x, p.y));
    // Button first, then Shift, so the lock lasts until the drag is over.
    ASSERT_TRUE(scene.run({"mouseup", "1"}));
    ASSERT_TRUE(scene.run({"keyup", "shift"}));
    ASSERT_TRUE(scene.says("panChangeEnded")) << scene.after(mark);
    const auto pan = numbersOf(scene.lines(mark), "panChanged");
    ASSERT_EQ(pan.size(), 3u) << scene.after(mark);
    EXPECT_GT(pan[0], 0.3);
    EXPECT_EQ(pan[1], 0.0);

    // A double click in the pan area centres x and y.
    mark = scene.count();
    ASSERT_TRUE(scene.move(60, 60));
    ASSERT_TRUE(scene.run({"click", "--repeat", "2", "--delay", "80", "1"}));
    EXPECT_TRUE(scene.says("panChanged 0.000 0.000 0.000")) << scene.after(mark);
}

TEST_F(GraphWindowTest, CompactPannerReportsOnlyTheClick)
{
    Scene scene("panner-compact", "40x40");
    ASSERT_TRUE(scene.ok());
    const size_t mark = scene.count();
    ASSERT_TRUE(scene.move(20, 20));
    ASSERT_TRUE(scene.run({"mousedown", "1"}));
    // A move with the button held, which would drag the handle in the full panner; here it must
    // print nothing.
    ASSERT_TRUE(scene.move(28, 22));
    ASSERT_TRUE(scene.run({"mouseup", "1"}));
    ASSERT_TRUE(scene.says("panComponentClicked")) << scene.after(mark);
    // Gives an unwanted extra line time to arrive, since the comparison below is with the entire
    // output after the mark.
    xdotool({"sleep", "0.2"});
    EXPECT_EQ(scene.after(mark), "panComponentClicked\n");
}

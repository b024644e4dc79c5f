// The noise reduction panels in windows on a private X server, driven by
// xdotool: the screenshots show the amber threshold line and the band
// handles in their colours; the learn buttons switch the mode; a band drag
// on the full panel is one undo step with gestures on the band's three
// parameters, on the reduced panel one undo step without gestures. The
// screenshots stay beside the gallery.
#include "GuiTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace uitest = velk::uitest;

namespace
{
// The panel runs in a child process, so the tests cannot ask it anything directly. They act
// through xdotool and read the lines the child prints: control and handle for positions, value,
// undo, start and end for what happened.
class NoiseReductionPanelWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp() makes googletest skip the test body, so no test runs without
        // its display and tools.
        ASSERT_EQ(uitest::startPrivateDisplay(), "") << "private X server";
        ASSERT_FALSE(uitest::findProgram("xdotool").empty()) << "xdotool";
        ASSERT_FALSE(uitest::findProgram("/usr/bin/import").empty()) << "imagemagick's import";
    }
    void TearDown() override { child = nullptr; }

    void start(const std::vector<std::string>& options)
    {
        // Process id and counter make the title unique, so a window of another run or of an
        // earlier start is not taken for this one.
        title = "velk-noisereduction-" + std::to_string(::getpid()) + "-" + std::to_string(++started);
        std::vector<std::string> args = {std::string(VELK_GALLERY_DIR) + "/velk-noisereductionpanels", "--title",
                                         title};
        args.insert(args.end(), options.begin(), options.end());
        child = std::make_unique<uitest::Child>(args);
        window = uitest::waitForReadyWindow(*child, title);
        ASSERT_FALSE(window.empty()) << child->output();
    }

    // Numbers after the words of a line that starts with them.
    bool numbersOf(const std::string& start, std::vector<int>& out) const
    {
        // Reads the output from its beginning and stops at the first matching line. The added
        // space keeps "handle 1" from matching "handle 10". A match without numbers still returns
        // true, so callers check the count.
        std::istringstream in(child->output());
        for (std::string line; std::getline(in, line);)
            if (line.rfind(start + " ", 0) == 0)
            {
                std::istringstream rest(line.substr(start.size()));
                out.clear();
                for (int v = 0; rest >> v;)
                    out.push_back(v);
                return true;
            }
        return false;
    }
    juce::Rectangle<int> control(const std::string& name) const
    {
        std::vector<int> v;
        // Four numbers are x, y, width and height: "control editor 64 56 616 184". Anything else
        // gives an empty rectangle.
        if (!numbersOf("control " + name, v) || v.size() != 4)
            return {};
        return {v[0], v[1], v[2], v[3]};
    }
    juce::Point<int> handle(int band) const
    {
        std::vector<int> v;
        // The first line printed for a band counts, so this stays its starting position after a
        // drag. A missing line gives -1, which the test can tell from a real position.
        if (!numbersOf("handle " + std::to_string(band), v) || v.size() != 2)
            return {-1, -1};
        return {v[0], v[1]};
    }

    bool click(juce::Point<int> p)
    {
        // Coordinates are relative to the window. --sync waits until the pointer has moved, so the
        // press does not land at the old place, and the chain stops at the first command that
        // fails.
        return uitest::xdotool({"mousemove", "--window", window, "--sync", std::to_string(p.x), std::to_string(p.y)})
               && uitest::xdotool({"sleep", "0.2"}) && uitest::xdotool({"click", "1"});
    }
    bool drag(juce::Point<int> from, juce::Point<int> to)
    {
        bool ok = uitest::xdotool({"mousemove", "--window", window, "--sync", std::to_string(from.x),
                                   std::to_string(from.y)})
                  && uitest::xdotool({"sleep", "0.2"}) && uitest::xdotool({"mousedown", "1"});
        for (int step = 1; ok && step <= 6; ++step)
        {
            // Multiplying before dividing makes the last step land exactly on the target. For a
            // drag by (40, -30), step 3 is at (20, -15) and step 6 at (40, -30).
            const auto p = from + (to - from) * step / 6;
            ok = uitest::xdotool({"mousemove", "--window", window, "--sync", std::to_string(p.x), std::to_string(p.y)})
                 && uitest::xdotool({"sleep", "0.05"});
        }
        return ok && uitest::xdotool({"sleep", "0.2"}) && uitest::xdotool({"mouseup", "1"});
    }
    bool waitForLine(const std::string& line) { return child->waitForLine(line, 20000); }
    size_t undoSteps() const
    {
        // The newest line holds the current count; the number follows the five characters of "undo
        // ". Before any such line the count is 0.
        const std::string last = child->lastLine("undo ");
        return last.empty() ? 0 : size_t(std::stoi(last.substr(5)));
    }
    void waitForUndo(size_t steps)
    {
        // Polls up to 100 times with 0.05 s between, about five seconds. It returns quietly when
        // time runs out, so the caller has to compare the count itself.
        for (int i = 0; i < 100 && undoSteps() < steps; ++i)
            uitest::xdotool({"sleep", "0.05"});
    }

    juce::Image shoot(const std::string& name)
    {
        // Gives the window time to paint what the last action changed.
        uitest::xdotool({"sleep", "0.3"});
        const auto shot = uitest::screenshot(window);
        juce::FileOutputStream out(juce::File(std::string(VELK_GALLERY_DIR) + "/" + name + ".png"));
        if (out.openedOk() && shot.isValid())
        {
            // A JUCE file stream opens an existing file at its end. Without going back to the
            // start and cutting the file off, a second run would append its image to the old one.
            out.setPosition(0);
            out.truncate();
            juce::PNGImageFormat().writeImageToStream(shot, out);
        }
        return shot;
    }

    // Pixels of the area within `tolerance` of the colour, per channel.
    static int countNear(const juce::Image& shot, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
    {
        int n = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                const auto p = shot.getPixelAt(x, y);
                // Each channel has to be within the tolerance by itself, limits included. For the
                // amber (238, 172, 24) and 24, green may run from 148 to 196 and blue from 0 to
                // 48.
                if (std::abs(p.getRed() - colour.getRed()) <= tolerance
                    && std::abs(p.getGreen() - colour.getGreen()) <= tolerance
                    && std::abs(p.getBlue() - colour.getBlue()) <= tolerance)
                    ++n;
            }
        return n;
    }

    std::string title, window;
    std::unique_ptr<uitest::Child> child;
    int started = 0;
};

TEST_F(NoiseReductionPanelWindow, TheFullPanelDrawsItsCurvesAndHandlesAndItsButtonsSetTheMode)
{
    // Emphasis is on from the start, because the editor has no bands, and so no handles, while it
    // is off.
    start({"--panel", "full", "--emphasis"});
    const auto editor = control("editor");
    EXPECT_EQ(editor, juce::Rectangle<int>(64, 56, 616, 184));
    EXPECT_EQ(control("learn").getPosition(), juce::Point<int>(398, 324));
    EXPECT_EQ(control("on").getPosition(), juce::Point<int>(498, 324));
    EXPECT_EQ(control("dynamic").getPosition(), juce::Point<int>(548, 324));

    const auto shot = shoot("noisereduction-full");
    ASSERT_TRUE(shot.isValid());
    EXPECT_GE(shot.getWidth(), 736);
    EXPECT_GT(countNear(shot, editor, juce::Colour(0xffeeac18), 24), 100) << "the amber threshold line";
    const juce::uint32 colours[] = {0xffff0000, 0xff008000, 0xff0000ff, 0xffee82ee};
    for (int band = 0; band < 4; ++band)
    {
        const auto at = handle(band);
        ASSERT_GE(at.x, 0) << "band " << band << "\n" << child->output();
        // A square of 11 by 11 pixels centred on the handle, 121 in all, of which at least five
        // must be near the band's colour.
        EXPECT_GT(countNear(shot, juce::Rectangle<int>(at.x - 5, at.y - 5, 11, 11), juce::Colour(colours[band]), 60), 4)
            << "band " << band << " in its colour at " << at.toString();
    }

    // Learn, then On: Learn then Static.
    ASSERT_TRUE(click(control("learn").getCentre()));
    // Waiting for the line makes sure Learn has arrived before On is clicked, as On gives Static
    // from there.
    EXPECT_TRUE(waitForLine("value 4 2.0000")) << child->output();
    shoot("noisereduction-full-learn");
    ASSERT_TRUE(click(control("on").getCentre()));
    EXPECT_TRUE(waitForLine("value 4 1.0000")) << child->output();

    // A drag of the green band: one undo step, gestures on 13, 14 and 15.
    const size_t undoBefore = undoSteps();
    // The mode clicks may already have printed gestures, so the drag is judged by the difference:
    // three more starts.
    const size_t startsBefore = child->countLines("start ");
    ASSERT_TRUE(drag(handle(1), handle(1) + juce::Point<int>(40, -30)));
    // The child's output arrives later than the mouse release, so the count is compared only after
    // this wait.
    waitForUndo(undoBefore + 1);
    EXPECT_EQ(undoSteps(), undoBefore + 1) << child->output();
    for (const char* line : {"start 13", "start 14", "start 15", "end 13", "end 14", "end 15"})
        EXPECT_TRUE(waitForLine(line)) << line << "\n" << child->output();
    EXPECT_EQ(child->countLines("start "), startsBefore + 3);
    EXPECT_FALSE(child->lastLine("value 13 ").empty()) << "the drag moved the band";
}

TEST_F(NoiseReductionPanelWindow, TheReducedPanelLearnsTwiceAndItsBandDragsHaveNoGestures)
{
    start({"--panel", "light", "--emphasis"});
    EXPECT_EQ(control("editor"), juce::Rectangle<int>(56, 64, 608, 192));
    EXPECT_EQ(control("learn"), juce::Rectangle<int>(328, 328, 150, 28));
    const auto shot = shoot("noisereduction-light");
    ASSERT_TRUE(shot.isValid());
    EXPECT_GT(countNear(shot, control("editor"), juce::Colour(0xffeeac18), 24), 100) << "the amber threshold line";

    ASSERT_TRUE(click(control("learn").getCentre()));
    // The second click must meet the panel in Learn to give Static, hence the wait between the
    // two.
    EXPECT_TRUE(waitForLine("value 4 2.0000")) << child->output();
    ASSERT_TRUE(click(control("learn").getCentre()));
    EXPECT_TRUE(waitForLine("value 4 1.0000")) << child->output();

    const size_t undoBefore = undoSteps();
    ASSERT_TRUE(drag(handle(2), handle(2) + juce::Point<int>(-40, 30)));
    waitForUndo(undoBefore + 1);
    EXPECT_EQ(undoSteps(), undoBefore + 1) << child->output();
    EXPECT_FALSE(child->lastLine("value 16 ").empty()) << "the drag moved the band\n" << child->output();
    // Counts over the whole run, so the two learn clicks are covered too. It comes after the wait
    // for the undo step, since a zero before the drag was handled would prove nothing.
    EXPECT_EQ(child->countLines("start "), 0u) << child->output();
}
} // namespace

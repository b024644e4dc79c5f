// The track panes of a session tab in a real 1280 x 800 window on a private
// X server, driven by xdotool: knob drags and double clicks, pane drags
// that reorder the tracks, bottom-edge drags that set a track's height and
// the colour call-out, each judged by the session the gallery reports; the
// pane's meter and colour cell are found by numpy in the screenshots.
#include "GuiTestSupport.h"
#include "multitrack/views/tests/support/SessionWindowTest.h"

#include "core/tests/support/ExternalTools.h"
#include "core/tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace
{
namespace sessiontest = velk::sessionviewtest;
namespace ui = velk::uitest;

struct Pane
{
    std::string colour;
    int height = 0;
    double volume = 0.0, leftToRight = 0.0, backToFront = 0.0;
};

struct State : sessiontest::SessionReport
{
    std::vector<Pane> panes;
};

class SessionPanesWindow : public sessiontest::SessionWindowTest
{
protected:
    SessionPanesWindow() : SessionWindowTest("sessionpanes", {"/usr/bin/python3"}) {}

    bool open(const std::string& name, int tracks, const std::vector<std::string>& extra = {})
    {
        return launch(name,
                      {"--clip", tone, "--at", "10", "--tracks", std::to_string(tracks), "--bounds",
                       folder.file(name + ".json")},
                      extra);
    }

    State state()
    {
        State s;
        readReport(s, [&](const std::string& first, std::istringstream& words, const std::string&) {
            if (first == "pane")
            {
                Pane p;
                int index = 0;
                words >> index >> p.colour >> p.height >> p.volume >> p.leftToRight >> p.backToFront;
                s.panes.push_back(p);
            }
        });
        return s;
    }

    std::vector<std::string> colours(const State& s)
    {
        std::vector<std::string> result;
        for (const auto& p : s.panes)
            result.push_back(p.colour);
        return result;
    }

    // Press, move through a few steps as a hand does, and optionally look
    // before the release.
    void drag(int x0, int y0, int x1, int y1, const std::string& shotBeforeRelease = {})
    {
        std::vector<std::string> args{"mousemove", std::to_string(x0), std::to_string(y0), "mousedown", "1"};
        for (int step = 1; step <= 4; ++step)
            args.insert(args.end(), {"mousemove", std::to_string(x0 + (x1 - x0) * step / 4),
                                     std::to_string(y0 + (y1 - y0) * step / 4), "sleep", "0.05"});
        ASSERT_TRUE(ui::xdotool(args));
        if (!shotBeforeRelease.empty())
        {
            ui::pump(300);
            shoot(shotBeforeRelease);
        }
        ASSERT_TRUE(ui::xdotool({"mouseup", "1"}));
    }

    // The window's screenshot, kept beside the gallery; its path.
    std::string shoot(const std::string& name, const std::string& of = {})
    {
        const auto shot = ui::screenshot(of.empty() ? window : of);
        EXPECT_TRUE(shot.isValid()) << name;
        const std::string path = shotPath(name);
        juce::File(path).deleteFile();
        saveShot(shot, name);
        return path;
    }

    std::vector<int> boundsOf(const std::string& scene, const std::string& component)
    {
        return bounds(scene)[component];
    }

    // Runs the numpy check on the picture; its printed verdict.
    std::string judge(const std::string& png, const std::string& script)
    {
        std::string output;
        const int status = ui::run({"/usr/bin/python3", "-c",
                                    "import sys, numpy, subprocess\n"
                                    "raw = subprocess.run(['convert', sys.argv[1], '-depth', '8', 'rgb:-'], check=True,"
                                    " capture_output=True).stdout\n"
                                    "w, h = [int(v) for v in subprocess.run(['identify', '-format', '%w %h', sys.argv[1]],"
                                    " check=True, capture_output=True, text=True).stdout.split()]\n"
                                    "a = numpy.frombuffer(raw, numpy.uint8).reshape(h, w, 3).astype(int)\n"
                                        + script,
                                    png},
                                   &output);
        EXPECT_EQ(status, 0) << output;
        return output;
    }

};

// Pane rows: 72 pixels each from y 120; the background left of the name.
constexpr int paneTop = 120, paneHeight = 72, grabX = 12;

TEST_F(SessionPanesWindow, KnobGesturesStoreTheirValueAsChangesWithoutUndoSteps)
{
    ASSERT_TRUE(open("knobs", 1));
    struct Gesture
    {
        const char* what;
        std::vector<std::string> events;
        double low, high;
    };
    const Gesture gestures[] = {
        {"drag up", {"mousemove", "160", "150", "mousedown", "1", "mousemove", "160", "140", "sleep", "0.05",
                     "mousemove", "160", "120", "sleep", "0.05", "mousemove", "160", "100", "mouseup", "1"},
         0.5, 12.0},
        {"double click", {"mousemove", "160", "150", "click", "--repeat", "2", "--delay", "80", "1"}, 0.0, 0.0},
        {"drag far down", {"mousemove", "160", "150", "mousedown", "1", "mousemove", "160", "250", "sleep", "0.05",
                           "mousemove", "160", "450", "sleep", "0.05", "mousemove", "160", "650", "mouseup", "1"},
         -60.0, -60.0},
    };
    for (const auto& g : gestures)
    {
        SCOPED_TRACE(g.what);
        ASSERT_TRUE(ui::xdotool(g.events));
        const auto s = state();
        ASSERT_EQ(s.panes.size(), 1u) << child->output();
        EXPECT_GE(s.panes[0].volume, g.low);
        EXPECT_LE(s.panes[0].volume, g.high);
        EXPECT_TRUE(s.modified);
        EXPECT_EQ(s.undos, 0);
    }
}

TEST_F(SessionPanesWindow, DraggingAPaneMovesItsTrackInOneUndoStep)
{
    ASSERT_TRUE(open("reorder", 3));
    const std::string red = "ffcc2929", blue = "ff2966cc";
    EXPECT_EQ(colours(state()), (std::vector<std::string>{red, blue, blue}));
    // Below the last pane: after it. The line shows 1 pixel below it.
    drag(grabX, paneTop + 4, grabX, 500, "reorder-dragging");
    auto s = state();
    EXPECT_EQ(colours(s), (std::vector<std::string>{blue, blue, red}));
    EXPECT_EQ(s.undo, "Change track order");
    EXPECT_EQ(s.undos, 1);
    EXPECT_TRUE(s.modified);
    const std::string dragging = std::string(VELK_GALLERY_DIR) + "/sessionpanes-reorder-dragging.png";
    EXPECT_EQ(judge(dragging, "line = a[337, 8:286]\n"
                              "print(int((numpy.abs(line - [0xee, 0xac, 0x18]).max(axis=1) <= 2).sum()),"
                              " int((numpy.abs(a[335, 8:286] - [0xee, 0xac, 0x18]).max(axis=1) <= 2).sum()))\n"),
              "278 0\n")
        << "an orange line of the column's width just below the last pane";

    // Above the first pane: before it.
    drag(grabX, paneTop + 2 * paneHeight + 4, grabX, 100);
    s = state();
    EXPECT_EQ(colours(s), (std::vector<std::string>{red, blue, blue}));
    EXPECT_EQ(s.undos, 2);

    // Released beside the column: nothing.
    drag(grabX, paneTop + 4, 700, 400);
    s = state();
    EXPECT_EQ(colours(s), (std::vector<std::string>{red, blue, blue}));
    EXPECT_EQ(s.undos, 2);

    // A press on a knob drags the knob, not the pane.
    drag(160, paneTop + 30, 160, 500);
    s = state();
    EXPECT_EQ(colours(s), (std::vector<std::string>{red, blue, blue}));
    EXPECT_EQ(s.undos, 2);
}

TEST_F(SessionPanesWindow, DraggingAPanesBottomEdgeStoresTheTracksHeightWithoutAnUndoStep)
{
    ASSERT_TRUE(open("height", 2));
    drag(grabX, paneTop + paneHeight - 2, grabX, paneTop + paneHeight + 38);
    auto s = state();
    ASSERT_EQ(s.panes.size(), 2u);
    EXPECT_EQ(s.panes[0].height, 112);
    EXPECT_EQ(s.panes[1].height, 72);
    EXPECT_EQ(s.undos, 0);
    EXPECT_TRUE(s.modified);
    // The second pane and its track's lane moved down with it; the pane is
    // never lower than 72.
    const auto shot = shoot("height");
    EXPECT_EQ(judge(shot, "cell = a[120 + 112 + 9:120 + 112 + 23, 17:31]\n"
                          "print(int((numpy.abs(cell - [0x29, 0x66, 0xcc]).max(axis=2) <= 2).sum()))\n"),
              "196\n");
    drag(grabX, paneTop + 110, grabX, paneTop + 10);
    s = state();
    EXPECT_EQ(s.panes[0].height, 72);
    EXPECT_EQ(s.undos, 0);
}

TEST_F(SessionPanesWindow, ThePaneShowsItsColourCellAndMeterWhereTheyBelong)
{
    ASSERT_TRUE(open("meter", 1));
    const auto shot = shoot("pane");
    // The colour cell exactly; the meter's bars darken the pane over
    // (270, 120, 16, 72), and left of it lies the pane's own background.
    const auto verdict = judge(shot, "cell = a[129:143, 17:31]\n"
                                     "ok_cell = (numpy.abs(cell - [0xcc, 0x29, 0x29]).max(axis=2) <= 2).all()\n"
                                     "pane = a[186:190, 200:260].reshape(-1, 3).mean(axis=0)\n"
                                     "bars = a[122:190, 271:285].reshape(-1, 3).mean(axis=0)\n"
                                     "outside = a[150, 286]\n"
                                     "print(bool(ok_cell), bool((bars < pane - 4).all()),"
                                     " bool((numpy.abs(a[122:190, 269] - pane).max() <= 3)),"
                                     " bool((numpy.abs(outside - pane).max() >= 2)))\n");
    EXPECT_EQ(verdict, "True True True True\n");
}

TEST_F(SessionPanesWindow, TheColourCallOutPicksAnOpaqueColourWithoutAnUndoStep)
{
    ASSERT_TRUE(open("colour", 1));
    ASSERT_TRUE(ui::xdotool({"mousemove", "24", "136", "click", "1"}));
    ASSERT_TRUE(child->waitForLine("picker open")) << child->output();
    std::istringstream at(child->lastLine("picker at ").substr(10));
    int x = 0, y = 0, w = 0, h = 0;
    at >> x >> y >> w >> h;
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    ui::pump(300);
    shoot("colour-callout", "root");
    // A click in the colour space, a quarter in from its left and top.
    ASSERT_TRUE(ui::xdotool({"mousemove", std::to_string(x + w / 4), std::to_string(y + h / 4), "click", "1"}));
    ui::pump(300);
    ASSERT_TRUE(ui::xdotool({"key", "Escape"}));
    const auto s = state();
    ASSERT_EQ(s.panes.size(), 1u);
    EXPECT_NE(s.panes[0].colour, "ffcc2929") << "a new colour";
    EXPECT_EQ(s.panes[0].colour.substr(0, 2), "ff") << "opaque";
    EXPECT_TRUE(s.modified);
    EXPECT_EQ(s.undos, 0);
}
// A 5.1 session pans on the speaker layout: compact panners stand where
// the pan knobs were, and a click opens the large panner whose handle drag
// moves both of the track's pans.
TEST_F(SessionPanesWindow, ASurroundTrackPansThroughItsPopUp)
{
    ASSERT_TRUE(open("surround", 1, {"--channels", "6"}));
    const std::pair<const char*, std::vector<int>> panners[] = {
        {"surround panner", {184, 128, 40, 48}},
        {"master surround panner", {98, 28, 40, 48}},
        {"send surround panner", {239, 28, 40, 48}},
    };
    for (const auto& [name, r] : panners)
        EXPECT_EQ(boundsOf("surround", name), r) << name;
    shoot("surround");
    ASSERT_TRUE(ui::xdotool({"mousemove", "204", "152", "click", "1"}));
    ASSERT_TRUE(child->waitForLine("popup open")) << child->output();
    std::istringstream at(child->lastLine("popup at ").substr(9));
    int x = 0, y = 0, w = 0, h = 0;
    at >> x >> y >> w >> h;
    ASSERT_GT(w, 40);
    ASSERT_GT(h, 40);
    ui::pump(300);
    shoot("surround-popup", "root");
    // From the centred handle a quarter of the area left and up.
    const int cx = x + w / 2, cy = y + h / 2;
    ASSERT_TRUE(ui::xdotool({"mousemove", std::to_string(cx), std::to_string(cy), "mousedown", "1", "mousemove",
                             std::to_string(cx - w / 8), std::to_string(cy - h / 8), "sleep", "0.05", "mousemove",
                             std::to_string(cx - w / 4), std::to_string(cy - h / 4), "sleep", "0.05", "mouseup", "1"}));
    ui::pump(300);
    ASSERT_TRUE(ui::xdotool({"key", "Escape"}));
    const auto s = state();
    ASSERT_EQ(s.panes.size(), 1u);
    EXPECT_NEAR(s.panes[0].leftToRight, -50.0, 10.0);
    EXPECT_NEAR(s.panes[0].backToFront, 50.0, 10.0);
    EXPECT_TRUE(s.modified);
    EXPECT_EQ(s.undos, 0);
}
} // namespace

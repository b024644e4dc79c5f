// Automation curves in the session tab, in a real window on a private X
// server driven by xdotool: the chooser that the context menu opens adds a
// curve that the timeline then draws over its track, points are inserted,
// dragged and removed on the curve, and the export plays the curve drawn,
// judged by numpy.
#include "GuiTestSupport.h"
#include "multitrack/views/tests/support/SessionWindowTest.h"

#include "core/tests/support/ExternalTools.h"
#include "core/tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
namespace sessiontest = velk::sessionviewtest;
namespace ui = velk::uitest;

struct Curve
{
    int track = 0, id = 0;
    std::vector<std::pair<double, float>> points;
};

struct Report : sessiontest::SessionReport
{
    std::vector<Curve> curves;
    std::vector<std::pair<bool, std::string>> menu;
};

// The view lies 24 rows down under its menu bar; the timeline's view starts
// at (291, 121) of the view and shows 0 ... 60 s over 972 columns; tracks
// are 72 rows high. A volume curve maps 12 ... -60 dB onto the 72 rows of
// its track, so 0 dB lies 12 rows down.
constexpr int menuBar = 24;
int columnOf(double seconds)
{
    return 291 + int(seconds * 972.0 / 60.0);
}
int rowOf(int track, float decibels)
{
    return menuBar + 121 + 72 * track + int(12.0f - decibels);
}

class SessionAutomationWindow : public sessiontest::SessionWindowTest
{
protected:
    SessionAutomationWindow() : SessionWindowTest("sessionautomation") {}

    // The gallery with the menu bar and the tone on track 0 from 10 s.
    bool open(const std::string& name, std::vector<std::string> extra)
    {
        return launch(name, {"--clip", tone, "--at", "10", "--menu"}, extra);
    }

    Report report()
    {
        Report r;
        readReport(r, [&](const std::string& first, std::istringstream& words, const std::string&) {
            if (first == "curve")
            {
                Curve c;
                size_t n = 0;
                words >> c.track >> c.id >> n;
                for (size_t k = 0; k < n; ++k)
                {
                    double at = 0;
                    float value = 0;
                    words >> at >> value;
                    c.points.emplace_back(at, value);
                }
                r.curves.push_back(c);
            }
            else if (first == "menu")
            {
                const bool active = flag(words);
                r.menu.emplace_back(active, rest(words));
            }
        });
        return r;
    }

    void drag(int x0, int y0, int x1, int y1)
    {
        std::vector<std::string> args{"mousemove", std::to_string(x0), std::to_string(y0), "mousedown", "1"};
        for (int step = 1; step <= 4; ++step)
            args.insert(args.end(), {"mousemove", std::to_string(x0 + (x1 - x0) * step / 4),
                                     std::to_string(y0 + (y1 - y0) * step / 4), "sleep", "0.05"});
        args.insert(args.end(), {"mouseup", "1"});
        ASSERT_TRUE(ui::xdotool(args));
    }

    void click(int x, int y, int button = 1)
    {
        ASSERT_TRUE(ui::xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", std::to_string(button)}));
    }

    // The window's place on the screen.
    static juce::Point<int> originOf(const std::string& id)
    {
        std::string geometry;
        EXPECT_EQ(ui::run({"xdotool", "getwindowgeometry", "--shell", id}, &geometry), 0);
        juce::Point<int> at;
        std::istringstream lines(geometry);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("X=", 0) == 0)
                at.x = std::stoi(line.substr(2));
            else if (line.rfind("Y=", 0) == 0)
                at.y = std::stoi(line.substr(2));
        return at;
    }

    // Pixels of a rectangle in steel blue or blended from it, as the
    // curve's line and points are drawn.
    static int bluish(const juce::Image& shot, juce::Rectangle<int> area)
    {
        int n = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                const auto c = shot.getPixelAt(x, y);
                n += c.getBlue() > c.getRed() + 40 && c.getBlue() > c.getGreen() + 20 ? 1 : 0;
            }
        return n;
    }

};

// "Automation Curves..." from the context menu of the focused track opens
// the chooser for that track; its arrow adds a volume curve as one undo
// step, and the timeline draws it over that track's row only.
TEST_F(SessionAutomationWindow, TheChooserAddsACurveThatTheTimelineDrawsOverItsTrack)
{
    ASSERT_TRUE(open("chooser", {"--tracks", "3"}));
    const int row2 = rowOf(2, 0.0f) + 24; // inside track 2, off its line
    click(800, row2);                      // track 2 becomes the focused track
    click(800, row2, 3);
    ui::pump(500);
    // Enabled entries: Import, Insert Audio Track, Delete Track, Automation Curves...
    ASSERT_TRUE(ui::xdotool({"key", "--delay", "60", "Down", "Down", "Down", "Down", "Return"}));
    const auto chooser = ui::findWindow("Automation Curves", 10000);
    ASSERT_FALSE(chooser.empty()) << child->output();
    ui::pump(400);
    EXPECT_EQ(child->lastLine("error "), "");
    shoot("chooser", chooser);
    // The add arrow at (284, 120, 32, 28) of the chooser, the close button
    // at (16, 276, 96, 28).
    const auto at = originOf(chooser);
    click(at.x + 300, at.y + 134);
    auto r = report();
    EXPECT_EQ(r.undo, "Add automation curve");
    ASSERT_EQ(r.curves.size(), 1u) << child->output();
    EXPECT_EQ(r.curves[0].track, 2);
    EXPECT_EQ(r.curves[0].id, 0);
    EXPECT_TRUE(r.curves[0].points.empty());
    ui::pump(300);
    shoot("chooser-added", chooser);
    click(at.x + 64, at.y + 290);
    bool closed = false;
    for (int i = 0; i < 50 && !closed; ++i)
    {
        ui::pump(100);
        closed = ui::findWindow("Automation Curves", 100).empty();
    }
    EXPECT_TRUE(closed) << "Close left the chooser open";

    report();
    const auto shot = shoot("curve-on-track-2");
    ASSERT_TRUE(shot.isValid());
    // The 0 dB line of track 2 across the view, nothing bluish on tracks 0
    // and 1 (the clip lies on track 0 from column 453 to 615).
    const int line = rowOf(2, 0.0f);
    EXPECT_GT(bluish(shot, {700, line - 2, 500, 5}), 400) << "no curve on track 2";
    EXPECT_EQ(bluish(shot, {700, menuBar + 121, 500, 144}), 0) << "a curve over tracks 0 and 1";
}

// Pixels of a rectangle blended at least a third of the way from the
// background toward the colour.
int toward(const juce::Image& shot, juce::Rectangle<int> area, juce::Colour background, juce::Colour colour)
{
    const float dr = colour.getFloatRed() - background.getFloatRed(),
                dg = colour.getFloatGreen() - background.getFloatGreen(),
                db = colour.getFloatBlue() - background.getFloatBlue();
    const float span = dr * dr + dg * dg + db * db;
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto p = shot.getPixelAt(x, y);
            const float pr = p.getFloatRed() - background.getFloatRed(), pg = p.getFloatGreen() - background.getFloatGreen(),
                        pb = p.getFloatBlue() - background.getFloatBlue();
            const float t = (pr * dr + pg * dg + pb * db) / span;
            const float off = (pr - t * dr) * (pr - t * dr) + (pg - t * dg) * (pg - t * dg) + (pb - t * db) * (pb - t * db);
            n += t > 0.33f && off < 0.01f ? 1 : 0;
        }
    return n;
}

// Each kind of curve draws in its colour at its default value's row of its
// own track: volume 0 dB (12 rows down), send volume -60 dB (the last row),
// the pans 0 (the middle).
TEST_F(SessionAutomationWindow, EachCurveKindDrawsInItsColourOverItsTrack)
{
    ASSERT_TRUE(open("kinds", {"--tracks", "4", "--curve", "0:0", "--curve", "1:1", "--curve", "2:2", "--curve", "3:3"}));
    const auto r = report();
    ASSERT_EQ(r.curves.size(), 4u) << child->output();
    const auto shot = shoot("kinds");
    ASSERT_TRUE(shot.isValid());
    struct Kind
    {
        const char* what;
        juce::uint32 colour;
        int row; // of the line within its track
    };
    const Kind kinds[] = {{"volume", 0xFF4682B4, 12},
                          {"send volume", 0xFF20B2AA, 71},
                          {"left to right pan", 0xFFFFFF00, 36},
                          {"back to front pan", 0xFFFF0000, 36}};
    for (int track = 0; track < 4; ++track)
    {
        const auto& kind = kinds[track];
        SCOPED_TRACE(kind.what);
        const int top = menuBar + 121 + 72 * track;
        const auto background = shot.getPixelAt(1000, top + (kind.row < 36 ? 50 : 20));
        const juce::Colour colour(kind.colour);
        // Along 500 columns off the clip, the line's one or two rows.
        EXPECT_GT(toward(shot, {700, top + kind.row - 1, 500, 3}, background, colour), 450);
        // Nowhere else in the track, nor in the colour on the other tracks.
        EXPECT_EQ(toward(shot, {700, top + 2, 500, kind.row - 4}, background, colour), 0);
        EXPECT_EQ(toward(shot, {700, top + kind.row + 3, 500, std::max(0, 68 - kind.row)}, background, colour), 0);
        for (int other = 0; other < 4; ++other)
        {
            if (other == track)
                continue;
            const int otherTop = menuBar + 121 + 72 * other;
            EXPECT_EQ(toward(shot, {700, otherTop + 1, 500, 70}, shot.getPixelAt(1000, otherTop + 50), colour), 0)
                << "on track " << other;
        }
    }
}

// On a volume curve of the clip's track: a click on the line inserts a
// point, a press on the line dragged down inserts one and takes it to the
// lowest value, a point dragged sideways moves, a double click removes one,
// each its own undo step; the exported mix follows the curve that is left.
TEST_F(SessionAutomationWindow, PointsAddedDraggedAndRemovedShapeTheExportedMix)
{
    ASSERT_TRUE(velk::testsupport::havePythonModules("numpy, scipy.io.wavfile"));
    const std::string home = folder.file("Home");
    std::filesystem::create_directories(home);
    const std::string mix = folder.file("Mix.wav");
    ASSERT_TRUE(open("edit", {"--curve", "0:0", "--folder", home, "--answer", mix}));

    struct Step
    {
        const char* what;
        std::vector<std::string> events;
        std::vector<std::pair<double, float>> points;
        const char* undo;
    };
    const auto at = [](int x, int y) { return std::vector<std::string>{"mousemove", std::to_string(x), std::to_string(y)}; };
    const int zero = rowOf(0, 0.0f);
    auto clickAt = at(columnOf(10), zero);
    clickAt.insert(clickAt.end(), {"click", "1"});
    auto pressBelow = at(columnOf(40), rowOf(0, -58.0f));
    pressBelow.insert(pressBelow.end(), {"click", "1"});
    auto doubleClick = at(columnOf(40), rowOf(0, -58.0f));
    doubleClick.insert(doubleClick.end(), {"click", "--repeat", "2", "1"});
    const Step steps[] = {
        {"click on the line", clickAt, {{10.0, 0.0f}}, "Insert curve point"},
        {"press on the line dragged down", {}, {{10.0, 0.0f}, {20.0, -60.0f}}, "Insert curve point"},
        {"point dragged left", {}, {{5.0, 0.0f}, {20.0, -60.0f}}, "Move curve point"},
        {"click near the low line", pressBelow, {{5.0, 0.0f}, {20.0, -60.0f}, {40.0, -58.0f}}, "Insert curve point"},
        {"double click on that point", doubleClick, {{5.0, 0.0f}, {20.0, -60.0f}}, "Remove curve point"},
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.what);
        const std::string what = step.what;
        if (what == "press on the line dragged down")
            drag(columnOf(20), zero, columnOf(20), zero + 70);
        else if (what == "point dragged left")
            drag(columnOf(10), zero, columnOf(5), zero + 2);
        else
            ASSERT_TRUE(ui::xdotool(step.events));
        const auto r = report();
        EXPECT_EQ(r.undo, step.undo) << child->output();
        ASSERT_EQ(r.curves.size(), 1u);
        ASSERT_EQ(r.curves[0].points.size(), step.points.size());
        for (size_t k = 0; k < step.points.size(); ++k)
        {
            EXPECT_NEAR(r.curves[0].points[k].first, step.points[k].first, 0.05) << k;
            EXPECT_NEAR(r.curves[0].points[k].second, step.points[k].second, 0.01f) << k;
        }
        if (what == "press on the line dragged down")
        {
            shoot("points");
            // Held on the low point, the value text shows above it in a
            // light box ("-60.0 dB"); holding moves nothing.
            ASSERT_TRUE(ui::xdotool({"mousemove", std::to_string(columnOf(20)), std::to_string(rowOf(0, -58.0f)),
                                     "mousedown", "1"}));
            report();
            const auto held = shoot("value-text");
            ASSERT_TRUE(ui::xdotool({"mouseup", "1"}));
            int light = 0;
            for (int y = rowOf(0, -60.0f) - 24; y < rowOf(0, -60.0f) - 8; ++y)
                for (int x = columnOf(20) - 40; x < columnOf(20) + 40; ++x)
                    light += held.getPixelAt(x, y).getBrightness() > 0.55f ? 1 : 0;
            EXPECT_GT(light, 100) << "no value text above the held point";
            const auto after = report();
            EXPECT_EQ(after.undo, "Insert curve point") << "holding a point made a change";
            EXPECT_EQ(after.curves.at(0).points.size(), 2u);
        }
        // Apart, so that the next click does not count as a second one.
        ASSERT_TRUE(ui::xdotool({"mousemove", "800", "700"}));
        ui::pump(600);
    }
    const auto curve = report().curves.at(0);

    // File > Export Audio File... by the keyboard over the enabled entries.
    const auto r = report();
    int downs = 0;
    bool found = false;
    for (const auto& [active, name] : r.menu)
        if (active && !found)
        {
            ++downs;
            found = name == "Export Audio File...";
        }
    ASSERT_TRUE(found) << child->output();
    click(20, 12);
    ui::pump(400);
    std::vector<std::string> keys{"key", "--delay", "60"};
    keys.insert(keys.end(), size_t(downs), "Down");
    keys.push_back("Return");
    ASSERT_TRUE(ui::xdotool(keys));
    auto s = report();
    for (int i = 0; i < 100 && (s.tasks > 0 || !std::filesystem::exists(mix)); ++i)
    {
        ui::pump(200);
        s = report();
    }
    ASSERT_EQ(s.tasks, 0) << "the export did not end";
    ASSERT_EQ(child->lastLine("error "), "") << child->output();
    ASSERT_TRUE(std::filesystem::exists(mix));

    // The tone (0.5 of full scale, 10 ... 20 s) times the curve's gain: the
    // level of every 50 ms from 10.1 s to 19.9 s within 0.2 dB, and nothing
    // before the clip.
    std::ostringstream points;
    for (const auto& [t, v] : curve.points)
        points << t << "," << v << ";";
    const std::string script = folder.file("judge.py");
    {
        std::ofstream out(script);
        out << "import sys, numpy as np\n"
               "from scipy.io import wavfile\n"
               "rate, raw = wavfile.read(sys.argv[1])\n"
               "data = raw.astype(np.float64)\n"
               "if raw.dtype.kind == 'i': data /= float(np.iinfo(raw.dtype).max) + 1.0\n"
               "pts = [tuple(map(float, p.split(','))) for p in sys.argv[2].split(';') if p]\n"
               "ts = np.array([p[0] for p in pts]); vs = np.array([p[1] for p in pts])\n"
               "worst = 0.0\n"
               "for start in np.arange(10.1, 19.85, 0.05):\n"
               "    a, b = int(start * rate), int((start + 0.05) * rate)\n"
               "    level = 20 * np.log10(np.sqrt(np.mean(data[a:b, 0] ** 2)) / (0.5 / np.sqrt(2)))\n"
               "    expected = np.interp(start + 0.025, ts, vs)\n"
               "    worst = max(worst, abs(level - expected))\n"
               "silent = np.abs(data[:int(9.9 * rate)]).max()\n"
               "print('%.4f %.6f' % (worst, silent))\n"
               "sys.exit(0 if worst < 0.2 and silent < 1e-6 else 1)\n";
    }
    std::string verdict;
    EXPECT_EQ(ui::run({"/usr/bin/python3", script, mix, points.str()}, &verdict), 0) << verdict;
}
} // namespace

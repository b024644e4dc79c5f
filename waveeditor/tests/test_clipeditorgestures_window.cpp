// The clip editor's mouse gestures in a real window on a private X server,
// driven with xdotool: hit testing and the move cursor, the channel
// quarters of a stereo view, Shift-click, drags past the end, drag and drop
// saved and compared with the files sox builds, shapes on the spectrogram,
// the zoom rectangle and the pencil, whose saved samples numpy checks.
#include "GuiTestSupport.h"

#include "core/tests/support/ExternalTools.h"
#include "core/tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using velk::testsupport::TemporaryFolder;

// One editor window over a file, told what to do through its control file.
class Editor
{
public:
    Editor(const TemporaryFolder& folder, const std::string& file, const std::string& name)
        : control(folder.file(name + ".control")),
          title("velk-gestures-" + name + "-" + std::to_string(::getpid())),
          child({std::string(VELK_GALLERY_DIR) + "/velk-clipeditorgestures", "--title", title, "--file", file,
                 "--control", control})
    {
        window = velk::uitest::waitForReadyWindow(child, title);
        std::istringstream out(child.output());
        for (std::string line; std::getline(out, line);)
            if (line.rfind("screen ", 0) == 0)
                std::istringstream(line.substr(7)) >> sx >> sy;
    }
    bool ok() const { return !window.empty(); }
    std::string output() const { return child.output(); }
    // A picture of the window beside the gallery program, for a look.
    void photograph(const std::string& name)
    {
        const juce::Image shot = velk::uitest::screenshot(window);
        EXPECT_TRUE(shot.isValid()) << "no screenshot of " << name;
        if (!shot.isValid())
            return;
        juce::File file(std::string(VELK_GALLERY_DIR) + "/clipeditorgestures-" + name + ".png");
        file.deleteFile();
        juce::FileOutputStream out(file);
        juce::PNGImageFormat().writeImageToStream(shot, out);
    }
    bool running() { return child.running(); }

    // Runs one command; its answer line (the last line before "done").
    std::string command(const std::string& line)
    {
        {
            std::ofstream out(control, std::ios::app);
            out << line << "\n";
        }
        ++count;
        if (!child.waitForLine("done " + std::to_string(count), 20000))
        {
            ADD_FAILURE() << "no answer to " << line << ":\n" << child.output();
            return {};
        }
        const auto lines = child.lines();
        for (size_t i = 0; i < lines.size(); ++i)
            if (lines[i] == "done " + std::to_string(count))
                return i > 0 ? lines[i - 1] : std::string();
        return {};
    }

    // The state's words, and the undo names after '|'.
    std::vector<std::string> state(std::string* undo = nullptr)
    {
        const std::string s = command("state");
        const auto bar = s.find('|');
        if (undo != nullptr)
            *undo = bar == std::string::npos ? std::string() : s.substr(bar + 1);
        std::istringstream in(s.substr(0, bar));
        std::vector<std::string> words;
        for (std::string w; in >> w;)
            words.push_back(w);
        return words;
    }

    // xdotool steps in editor coordinates: "move x y", "down", "up",
    // "key+ name", "key- name"; each followed by a short pause. Returns once
    // the editor has handled the last mouse step.
    void mouse(const std::vector<std::string>& steps)
    {
        std::vector<std::string> args;
        std::string last;
        for (const auto& step : steps)
        {
            std::istringstream in(step);
            std::string what;
            in >> what;
            if (what == "move")
            {
                in >> px >> py;
                args.insert(args.end(), {"mousemove", std::to_string(sx + px), std::to_string(sy + py)});
                last = "move";
            }
            else if (what == "down")
            {
                args.insert(args.end(), {"mousedown", "1"});
                last = "down";
            }
            else if (what == "up")
            {
                args.insert(args.end(), {"mouseup", "1"});
                last = "up";
            }
            else if (what == "key+" || what == "key-")
            {
                std::string key;
                in >> key;
                args.insert(args.end(), {what == "key+" ? "keydown" : "keyup", key});
            }
            args.insert(args.end(), {"sleep", "0.08"});
        }
        EXPECT_TRUE(velk::uitest::xdotool(args));
        // X may merge or drop a pointer motion, so a sync that never comes
        // only costs its wait; the states read afterwards judge the gesture.
        if (!last.empty())
            command("sync " + last);
    }
    void drag(int x0, int y0, const std::vector<std::pair<int, int>>& path, const std::string& key = {})
    {
        std::vector<std::string> steps{"move " + std::to_string(x0) + " " + std::to_string(y0)};
        if (!key.empty())
            steps.push_back("key+ " + key);
        steps.push_back("down");
        for (const auto& [x, y] : path)
            steps.push_back("move " + std::to_string(x) + " " + std::to_string(y));
        steps.push_back("up");
        if (!key.empty())
            steps.push_back("key- " + key);
        mouse(steps);
    }

private:
    std::string control, title;
    velk::uitest::Child child;
    std::string window;
    int sx = 0, sy = 0, px = 0, py = 0, count = 0;
};

class GestureWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VELK_NEED_TOOLS("sox");
        ASSERT_TRUE(velk::testsupport::havePythonModules("numpy")) << "/usr/bin/python3 with numpy";
        ASSERT_TRUE(velk::testsupport::havePythonModules("scipy")) << "/usr/bin/python3 with scipy";
        ASSERT_EQ(velk::uitest::startPrivateDisplay(), "") << "private X server";
        ASSERT_NE(velk::uitest::findProgram("xdotool"), "") << "xdotool is not installed";
        // 2 s of stereo noise at 48 kHz (96 samples a pixel over the whole
        // clip) and 2 s of a mono 1 kHz tone.
        noise = folder.file("noise.wav");
        tone = folder.file("tone.wav");
        ASSERT_TRUE(sox("-D -n -r 48000 -c 2 -e floating-point -b 32 " + q(noise) + " synth 2 whitenoise vol 0.5"));
        ASSERT_TRUE(sox("-D -n -r 48000 -c 1 -e floating-point -b 32 " + q(tone) + " synth 2 sine 1000 vol 0.5"));
    }

    static std::string q(const std::string& s) { return "'" + s + "'"; }
    static bool sox(const std::string& args) { return std::system(("sox " + args + " 2>/dev/null").c_str()) == 0; }
    // The numbers python prints for a script over the arguments.
    std::string python(const std::string& script, const std::vector<std::string>& args)
    {
        const std::string path = folder.file("judge.py");
        std::ofstream(path) << script;
        std::vector<std::string> argv{"/usr/bin/python3", path};
        argv.insert(argv.end(), args.begin(), args.end());
        std::string out;
        EXPECT_EQ(velk::uitest::run(argv, &out), 0) << out;
        return out;
    }
    // Largest absolute difference of two WAV files of equal shape, or -1.
    double difference(const std::string& a, const std::string& b)
    {
        const std::string out = python(R"(
import sys, numpy as np
from scipy.io import wavfile
_, a = wavfile.read(sys.argv[1]); _, b = wavfile.read(sys.argv[2])
print(-1 if a.shape != b.shape else float(np.max(np.abs(a.astype(np.float64) - b.astype(np.float64)))))
)",
                                       {a, b});
        return std::atof(out.c_str());
    }

    TemporaryFolder folder{"velk-gestures-window"};
    std::string noise, tone;
};

// Selection [9600, 19200) lies at x 101 ... 201 of the editor.
TEST_F(GestureWindow, HitTestingChannelsExtensionAndTheEnd)
{
    Editor e(folder, noise, "hits");
    ASSERT_TRUE(e.ok()) << e.output();
    struct Case
    {
        int x, state;
        const char* what;
    };
    // In an order that never clicks twice near one place (a double click).
    for (const Case& c : {Case{107, 2, "6 px inside: drag and drop"}, Case{195, 2, "6 px inside the end"},
                          Case{106, 1, "5 px from the edge: a selection"}, Case{196, 1, "5 px from the end"}})
    {
        e.command("select 9600 19200");
        e.mouse({"move " + std::to_string(c.x) + " 200", "down"});
        EXPECT_EQ(e.state()[1], std::to_string(c.state)) << c.what;
        if (c.state == 2)
        {
            EXPECT_EQ(e.command("cursor"), "cursor move") << c.what;
        }
        e.mouse({"up"});
    }
    // The upper quarter selects the left channel, the lower the right (no
    // press lands on an edge of the selection before it).
    e.drag(301, 40, {{350, 40}, {401, 60}});
    auto s = e.state();
    EXPECT_EQ(s[8], "10");
    EXPECT_EQ(s[3], "28800");
    EXPECT_EQ(s[4], "38400");
    e.drag(501, 360, {{550, 370}, {601, 380}});
    EXPECT_EQ(e.state()[8], "01");
    e.drag(651, 200, {{700, 210}, {751, 200}});
    s = e.state();
    EXPECT_EQ(s[8], "11");
    EXPECT_EQ(s[3], "62400");
    // Shift-click extends to the click.
    e.mouse({"move 851 200", "key+ shift", "down", "up", "key- shift"});
    s = e.state();
    EXPECT_EQ(s[3], "62400");
    EXPECT_EQ(s[4], "81600");
    // Past the end the range stops at the clip's length.
    e.drag(901, 200, {{950, 200}, {1200, 200}});
    s = e.state();
    EXPECT_EQ(s[3], "86400");
    EXPECT_EQ(s[4], "96000");
}

TEST_F(GestureWindow, DragAndDropMatchesSox)
{
    // The pieces of the noise: A = [0, 9600), B = [9600, 19200) (dragged),
    // C = [19200, 57600), D = [57600, 96000).
    const auto piece = [&](const std::string& name, long long from, long long length) {
        const std::string out = folder.file(name + ".wav");
        EXPECT_TRUE(sox(q(noise) + " " + q(out) + " trim " + std::to_string(from) + "s " + std::to_string(length) + "s"));
        return q(out);
    };
    const std::string A = piece("A", 0, 9600), B = piece("B", 9600, 9600), C = piece("C", 19200, 38400),
                      D = piece("D", 57600, 38400), rest = piece("rest", 19200, 76800);
    const std::string moved = folder.file("moved.wav"), copied = folder.file("copied.wav"),
                      mixed = folder.file("mixed.wav"), front = folder.file("front.wav"),
                      shifted = folder.file("shifted.wav");
    ASSERT_TRUE(sox(A + " " + C + " " + B + " " + D + " " + q(moved)));
    ASSERT_TRUE(sox(A + " " + B + " " + C + " " + B + " " + D + " " + q(copied)));
    ASSERT_TRUE(sox(B + " " + q(shifted) + " pad 57600s"));
    ASSERT_TRUE(sox("-m -v 1 " + q(noise) + " -v 1 " + q(shifted) + " " + q(mixed) + " trim 0 96000s"));
    ASSERT_TRUE(sox(B + " " + A + " " + rest + " " + q(front)));

    struct Case
    {
        const char* key;
        int dropX;
        const char* undo;
        std::string expected;
    };
    const Case cases[] = {{"", 601, "Drag and drop move;", moved},
                          {"ctrl", 601, "Drag and drop copy;", copied},
                          {"alt", 601, "Drag and drop mix;", mixed},
                          // The view's first column (a release beyond it,
                          // below time 0, is the headless test's: X loses
                          // the release there).
                          {"", 1, "Drag and drop move;", front}};
    int n = 0;
    for (const auto& c : cases)
    {
        Editor e(folder, noise, "drop" + std::to_string(n));
        ASSERT_TRUE(e.ok()) << e.output();
        e.command("select 9600 19200");
        std::vector<std::string> steps{"move 150 200", "down", "move 250 200"};
        if (*c.key != '\0')
            steps.push_back(std::string("key+ ") + c.key);
        steps.push_back("move " + std::to_string(c.dropX) + " 200");
        steps.push_back("up");
        if (*c.key != '\0')
            steps.push_back(std::string("key- ") + c.key);
        e.mouse(steps);
        std::string undo;
        for (int tries = 0; tries < 100; ++tries)
        {
            e.state(&undo);
            if (undo == c.undo)
                break;
            velk::uitest::xdotool({"sleep", "0.1"});
        }
        EXPECT_EQ(undo, c.undo) << c.key << " " << c.dropX;
        const std::string saved = folder.file("saved" + std::to_string(n++) + ".wav");
        EXPECT_EQ(e.command("save " + saved), "saved");
        EXPECT_GE(difference(saved, c.expected), 0.0) << "same shape, " << c.undo;
        EXPECT_LT(difference(saved, c.expected), 1e-6) << c.undo << " at " << c.dropX;
    }
}

// The tone's spectrogram on its Mel scale over 0 ... 24 kHz: row y of the
// lane (rows 1 ... 400) shows 700 (exp(m / 1127) - 1) Hz with
// m = mel(24000) (401 - y) / 400.
double melRowFrequency(double y)
{
    const double top = 1127.0 * std::log(1.0 + 24000.0 / 700.0);
    const double p = std::clamp((401.0 - y) / 400.0, 0.0, 1.0);
    return 700.0 * (std::exp(p * top / 1127.0) - 1.0);
}

double melRow(double f)
{
    const double top = 1127.0 * std::log(1.0 + 24000.0 / 700.0);
    return 401.0 - 400.0 * 1127.0 * std::log(1.0 + f / 700.0) / top;
}

TEST_F(GestureWindow, ShapesOnTheSpectrogram)
{
    Editor e(folder, tone, "shapes");
    ASSERT_TRUE(e.ok()) << e.output();
    e.command("mode 1");
    e.command("tool 2");
    // A rectangle from 1.5 kHz down to 700 Hz around the tone.
    const int yTop = int(std::lround(melRow(1500.0))), yBottom = int(std::lround(melRow(700.0)));
    e.drag(201, yTop, {{300, 200}, {601, yBottom}});
    auto s = e.state();
    ASSERT_EQ(s.size(), 17u);
    EXPECT_EQ(s[9], "1") << "one polygon";
    const double low = std::atof(s[6].c_str()), high = std::atof(s[7].c_str());
    EXPECT_GE(low, melRowFrequency(yBottom + 1));
    EXPECT_LE(low, melRowFrequency(yBottom - 1));
    EXPECT_GE(high, melRowFrequency(yTop + 1));
    EXPECT_LE(high, melRowFrequency(yTop - 1));
    EXPECT_LT(low, 1000.0);
    EXPECT_GT(high, 1000.0);
    e.photograph("rectangle");
    // The handles' cursors: edges, corners (top-left to bottom-right at
    // corners 0 and 2) and the inside.
    const int yMid = (yTop + yBottom) / 2;
    const std::pair<std::string, std::string> handles[] = {
        {"move 601 " + std::to_string(yMid), "cursor leftright"}, {"move 400 " + std::to_string(yTop), "cursor updown"},
        {"move 201 " + std::to_string(yTop), "cursor topleft"},   {"move 601 " + std::to_string(yTop), "cursor topright"},
        {"move 601 " + std::to_string(yBottom), "cursor topleft"}, {"move 400 " + std::to_string(yMid), "cursor hand"},
        {"move 800 100", "cursor arrow"}};
    for (const auto& [where, cursor] : handles)
    {
        e.mouse({where});
        EXPECT_EQ(e.command("cursor"), cursor) << where;
    }

    // Alt cuts the upper part out: the top drops to the cut's lower edge.
    const int yCut = int(std::lround(melRow(1200.0)));
    e.drag(101, yCut, {{300, 100}, {701, 5}}, "alt");
    s = e.state();
    EXPECT_LE(std::atof(s[7].c_str()), melRowFrequency(yCut - 1));
    EXPECT_GE(std::atof(s[6].c_str()), melRowFrequency(yBottom + 1));

    // A figure of eight drawn freehand with Shift, and a brush stroke that
    // doubles back: the program goes on.
    e.command("tool 3");
    e.drag(200, 100, {{400, 300}, {400, 100}, {200, 300}, {220, 120}}, "shift");
    e.command("tool 4");
    e.drag(100, 250, {{300, 250}, {120, 260}, {320, 240}, {200, 150}, {200, 350}});
    EXPECT_TRUE(e.running());
    s = e.state();
    ASSERT_EQ(s.size(), 17u);
    EXPECT_EQ(s[10], "1") << "finite";

    // A corner dragged past the opposite corner collapses the shape.
    e.command("tool 2");
    e.drag(201, 100, {{300, 150}, {601, 300}});
    e.drag(201, 100, {{400, 200}, {900, 390}});
    s = e.state();
    EXPECT_EQ(s[10], "1") << "no NaN";
    EXPECT_TRUE(e.running());
}

TEST_F(GestureWindow, TheZoomRectangle)
{
    Editor e(folder, tone, "zoom");
    ASSERT_TRUE(e.ok()) << e.output();
    // Waveform: only the time range (x 101 ... 301: 9600 ... 28800).
    e.command("tool 6");
    e.drag(101, 100, {{200, 200}, {301, 300}});
    auto s = e.state();
    EXPECT_EQ(s[12], "9600");
    EXPECT_EQ(s[13], "28800");
    // Alt-click: the previous view.
    e.mouse({"move 500 200", "key+ alt", "down", "up", "key- alt"});
    s = e.state();
    EXPECT_EQ(s[12], "0");
    EXPECT_EQ(s[13], "96000");
    // Spectrogram: time and band.
    e.command("mode 1");
    e.command("tool 6");
    const int y2k = int(std::lround(melRow(2000.0))), y500 = int(std::lround(melRow(500.0)));
    e.drag(101, y2k, {{200, 200}, {301, y500}});
    s = e.state();
    EXPECT_EQ(s[12], "9600");
    EXPECT_EQ(s[13], "28800");
    EXPECT_NEAR(std::atof(s[14].c_str()), melRowFrequency(y500), 0.02 * melRowFrequency(y500));
    EXPECT_NEAR(std::atof(s[15].c_str()), melRowFrequency(y2k), 0.02 * melRowFrequency(y2k));
}

TEST_F(GestureWindow, ThePencilDrawsTheLineAsOneStep)
{
    Editor e(folder, noise, "pencil");
    ASSERT_TRUE(e.ok()) << e.output();
    e.command("tool 7");
    e.mouse({"move 500 100"});
    EXPECT_EQ(e.command("cursor"), "cursor illegal") << "zoomed out";
    // A pixel per sample: x shows sample 10000 + x - 1.
    e.command("view 10000 11000");
    e.mouse({"move 530 120"});
    EXPECT_EQ(e.command("cursor"), "cursor pencil");
    e.drag(101, 40, {{201, 150}, {301, 60}});
    velk::uitest::xdotool({"sleep", "0.5"});
    e.photograph("pencil");
    std::string undo;
    e.state(&undo);
    EXPECT_EQ(undo, "Draw waveform;");
    const std::string saved = folder.file("pencil.wav");
    ASSERT_EQ(e.command("save " + saved), "saved");
    // Left lane rows 1 ... 196: the value of row y is -1 + 2 (197 - y) / 196.
    const std::string worst = python(R"(
import sys, numpy as np
from scipy.io import wavfile
_, a = wavfile.read(sys.argv[1]); _, b = wavfile.read(sys.argv[2])
v = lambda y: -1.0 + 2.0 * min(max((197.0 - y) / 196.0, 0.0), 1.0)
pts = [(10100, v(40)), (10200, v(150)), (10300, v(60))]
exp = a[:, 0].astype(np.float64).copy()
for (t0, v0), (t1, v1) in zip(pts, pts[1:]):
    k = np.arange(t1 - t0 + 1)
    exp[t0:t1 + 1] = v0 + k * (v1 - v0) / (t1 - t0)
print(float(np.max(np.abs(b[:, 0] - exp))), float(np.max(np.abs(b[:, 1] - a[:, 1]))))
)",
                                     {noise, saved});
    double line = -1, other = -1;
    std::istringstream(worst) >> line >> other;
    EXPECT_LT(line, 1e-6) << worst;
    EXPECT_EQ(other, 0.0) << "the right channel stays";

    // A stroke past the end: every channel keeps the clip's length.
    e.command("view 95000 96000");
    e.drag(801, 40, {{950, 60}, {1100, 80}});
    auto s = e.state();
    ASSERT_EQ(s.size(), 18u);
    EXPECT_EQ(s[11], "96000");
    EXPECT_EQ(s[16], "96000");
    EXPECT_EQ(s[17], "96000");
}
} // namespace

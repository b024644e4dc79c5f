// The timeline's clip gestures in a real 1280 x 800 window on a private X
// server, driven by xdotool: a time stretch dragged at a clip's lower right
// edge renders a new clip (judged by soxi), and a click in a cross-fade opens
// the menu of cross-fade functions. The screenshots stay beside the gallery.
#include "GuiTestSupport.h"
#include "multitrack/views/tests/support/SessionWindowTest.h"

#include "core/tests/support/ExternalTools.h"
#include "core/tests/support/TemporaryFolder.h"
#include "multitrack/model/tests/support/SessionFixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace
{
namespace sessiontest = velk::sessionviewtest;
namespace ui = velk::uitest;

struct Clip
{
    int track = 0;
    long long start = 0, end = 0;
    bool selected = false;
    std::string id;
    bool ready = false;
    int crossFade = 0;
    std::string title, file;
};

struct State : sessiontest::SessionReport
{
    std::vector<Clip> clips;
};

// The gallery's view shows 0 ... 60 s over 972 pixels from x 291 (16.2
// pixels a second); track 0 covers y 121 ... 192.
class SessionClipWindow : public sessiontest::SessionWindowTest
{
protected:
    SessionClipWindow() : SessionWindowTest("sessionclip") {}

    void SetUp() override
    {
        VELK_NEED_TOOLS("soxi");
        ASSERT_NO_FATAL_FAILURE(SessionWindowTest::SetUp());
        std::filesystem::create_directories(folder / "session");
    }

    // The gallery with the tone at each of the positions (seconds).
    bool open(const std::string& name, const std::vector<int>& at)
    {
        std::vector<std::string> args{"--folder", (folder / "session").string()};
        for (const int seconds : at)
            args.insert(args.end(), {"--clip", tone, "--at", std::to_string(seconds)});
        return launch(name, args);
    }

    // The whole screen: menus are windows of their own.
    void shoot(const std::string& name) { EXPECT_EQ(ui::run({"import", "-window", "root", shotPath(name)}), 0); }

    State state()
    {
        State s;
        std::vector<Clip> infos;
        readReport(s, [&](const std::string& first, std::istringstream& words, const std::string&) {
            if (first == "clip")
            {
                Clip c;
                long long offset = 0, fadeIn = 0;
                words >> c.track >> c.start >> c.end >> offset >> fadeIn;
                c.selected = flag(words);
                words >> c.id;
                s.clips.push_back(c);
            }
            else if (first == "clipinfo")
            {
                Clip c;
                words >> c.id;
                c.ready = flag(words);
                words >> c.crossFade;
                std::string text;
                std::getline(words, text);
                const auto tab = text.find('\t'), second = text.find('\t', tab + 1);
                if (tab != std::string::npos && second != std::string::npos)
                {
                    c.title = text.substr(tab + 1, second - tab - 1);
                    c.file = text.substr(second + 1);
                }
                infos.push_back(c);
            }
        });
        for (auto& c : s.clips)
            for (const auto& info : infos)
                if (info.id == c.id)
                {
                    c.ready = info.ready;
                    c.crossFade = info.crossFade;
                    c.title = info.title;
                    c.file = info.file;
                }
        return s;
    }

    // The session once its background tasks have ended (a minute at most).
    State settled()
    {
        State s = state();
        for (int i = 0; i < 300 && s.tasks > 0; ++i)
        {
            ui::pump(200);
            s = state();
        }
        EXPECT_EQ(s.tasks, 0) << "background tasks still run";
        return s;
    }

    void drag(int x0, int y0, int x1, int y1, const std::string& key = {})
    {
        std::vector<std::string> args{"mousemove", std::to_string(x0), std::to_string(y0)};
        if (!key.empty())
            args.insert(args.end(), {"keydown", key});
        args.insert(args.end(), {"mousedown", "1"});
        for (int step = 1; step <= 4; ++step)
            args.insert(args.end(), {"mousemove", std::to_string(x0 + (x1 - x0) * step / 4),
                                     std::to_string(y0 + (y1 - y0) * step / 4), "sleep", "0.05"});
        args.insert(args.end(), {"mouseup", "1"});
        if (!key.empty())
            args.insert(args.end(), {"keyup", key});
        ASSERT_TRUE(ui::xdotool(args));
    }

    // The file's sample count once its writer has closed it (it is let go
    // after its task ends), or what soxi says after half a minute.
    static std::string samplesOnceWritten(const std::string& file, const std::string& expected)
    {
        std::string said;
        for (int i = 0; i < 300; ++i)
        {
            said = velk::editing::sessiontest::commandOutput("soxi -s '" + file + "'");
            if (said == expected)
                break;
            ui::pump(100);
        }
        return said;
    }

};

TEST_F(SessionClipWindow, AStretchDragAtTheLowerRightEdgeRendersAStretchedClip)
{
    ASSERT_TRUE(open("stretch", {10}));
    // From the end at 20 s (x 615) in the lower half to 25 s (x 696): 150 %.
    drag(615, 180, 696, 180);
    auto s = state();
    ASSERT_EQ(s.clips.size(), 1u) << child->output();
    EXPECT_EQ(s.clips[0].start, 480000);
    EXPECT_EQ(s.clips[0].end, 1200000);
    EXPECT_EQ(s.clips[0].title, "Tone (stretched)");
    EXPECT_EQ(s.undo, "Time stretch clip");
    EXPECT_EQ(s.undos, 1);
    const std::string first = s.clips[0].id;
    s = settled();
    ASSERT_EQ(s.clips.size(), 1u);
    EXPECT_TRUE(s.clips[0].ready);
    EXPECT_EQ(samplesOnceWritten(s.clips[0].file, "720000"), "720000");
    ui::pump(300);
    shoot("stretched");

    // A click at the lower right edge without a move re-renders at 100 %, as
    // its own step, and the title stays.
    ASSERT_TRUE(ui::xdotool({"mousemove", "696", "180", "click", "1"}));
    s = state();
    ASSERT_EQ(s.clips.size(), 1u);
    EXPECT_NE(s.clips[0].id, first);
    EXPECT_EQ(s.clips[0].end, 1200000);
    EXPECT_EQ(s.clips[0].title, "Tone (stretched)");
    EXPECT_EQ(s.undo, "Time stretch clip");
    EXPECT_EQ(s.undos, 2);
    s = settled();
    EXPECT_EQ(samplesOnceWritten(s.clips[0].file, "720000"), "720000");
}

TEST_F(SessionClipWindow, AClickInACrossFadeChoosesItsFunctionFromTheMenu)
{
    // The clips overlap from 15 s (x 534) to 20 s (x 615).
    ASSERT_TRUE(open("crossfade", {10, 15}));
    struct Pick
    {
        const char* what;
        std::vector<std::string> keys;
        int function;
        int undos;
    };
    // The menu opens with the pointer over its first item, which is highlighted.
    const std::vector<Pick> picks{
        {"Linear, the second item", {"Down", "Return"}, 2, 1},
        {"the ticked item again", {"Down", "Return"}, 2, 1},
        {"a dismissed menu", {"Escape"}, 2, 1},
        {"Constant power sinusoidal, the last", {"Up", "Return"}, 6, 2},
        {"Sinusoidal, the first", {"Return"}, 3, 3},
    };
    for (size_t i = 0; i < picks.size(); ++i)
    {
        const auto& pick = picks[i];
        SCOPED_TRACE(pick.what);
        ASSERT_TRUE(ui::xdotool({"mousemove", "575", "150", "click", "1"}));
        ui::pump(500);
        if (i == 0)
            shoot("crossfademenu");
        std::vector<std::string> keys{"key", "--delay", "80"};
        keys.insert(keys.end(), pick.keys.begin(), pick.keys.end());
        ASSERT_TRUE(ui::xdotool(keys));
        const auto s = state();
        ASSERT_EQ(s.clips.size(), 2u) << child->output();
        EXPECT_EQ(s.clips[1].crossFade, pick.function);
        EXPECT_EQ(s.clips[0].crossFade, 3) << "the earlier clip keeps its own";
        EXPECT_EQ(s.undos, pick.undos);
        if (pick.undos > 0)
            EXPECT_EQ(s.undo, "Change cross fade function");
        EXPECT_EQ(s.clips[0].start, 480000) << "the press moved nothing";
        EXPECT_EQ(s.clips[1].start, 720000);
    }
}
// A left release with Ctrl held completes its gesture like any release: the
// drag is one step, and the next edit is one of its own.
TEST_F(SessionClipWindow, ACtrlDragIsOneStepOfItsOwn)
{
    ASSERT_TRUE(open("ctrldrag", {10}));
    drag(530, 160, 611, 160, "ctrl");
    auto s = state();
    ASSERT_EQ(s.clips.size(), 1u) << child->output();
    const long long moved = 480000 + (611 - 530) * 2880000LL / 972;
    EXPECT_EQ(s.clips[0].start, moved);
    EXPECT_TRUE(s.clips[0].selected);
    EXPECT_EQ(s.undo, "Move clip(s)");
    EXPECT_EQ(s.undos, 1);
    ASSERT_TRUE(ui::xdotool({"key", "Delete"}));
    s = state();
    EXPECT_TRUE(s.clips.empty());
    EXPECT_EQ(s.undos, 2) << "the delete did not nest in the drag's change";
    ASSERT_TRUE(ui::xdotool({"key", "ctrl+z"}));
    s = state();
    ASSERT_EQ(s.clips.size(), 1u);
    EXPECT_EQ(s.clips[0].start, moved) << "one undo takes back the delete alone";
}
} // namespace

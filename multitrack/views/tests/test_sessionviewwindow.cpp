// The session tab in a real 1280 x 800 window on a private X server: where
// the panes, bars and the timeline lie and what they paint, and the mouse
// and keys driven by xdotool, judged by the session the program reports.
// The screenshots stay beside the gallery for a look.
#include "GuiTestSupport.h"
#include "multitrack/views/tests/support/SessionWindowTest.h"

#include "core/tests/support/ExternalTools.h"
#include "core/tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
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
    long long start = 0, end = 0, offset = 0, fadeIn = 0;
    bool selected = false;
    std::string id;
};

struct State : sessiontest::SessionReport
{
    std::vector<Clip> clips;
    bool mono = false;
    bool titles = false;
    bool statusShown = false;
    std::string statusText;
    std::string name, file;
    // The File menu's entries in order, with whether each is enabled.
    std::vector<std::pair<bool, std::string>> menu;
};

class SessionViewWindow : public sessiontest::SessionWindowTest
{
protected:
    SessionViewWindow() : SessionWindowTest("sessionview") {}

    // Starts the gallery with the tone at 10 s; false when its window never showed.
    bool open(const std::string& name, std::vector<std::string> extra = {})
    {
        return launch(name, {"--clip", tone, "--at", "10", "--bounds", folder.file(name + ".json")}, extra);
    }

    // The session after everything sent so far was handled.
    State state()
    {
        State s;
        readReport(s, [&](const std::string& first, std::istringstream& words, const std::string&) {
            if (first == "clip")
            {
                Clip c;
                words >> c.track >> c.start >> c.end >> c.offset >> c.fadeIn;
                c.selected = flag(words);
                words >> c.id;
                s.clips.push_back(c);
            }
            else if (first == "status")
            {
                s.statusShown = flag(words);
                s.statusText = rest(words);
            }
            else if (first == "titles")
                s.titles = flag(words);
            else if (first == "mono")
                s.mono = flag(words);
            else if (first == "name")
                s.name = rest(words);
            else if (first == "file")
                s.file = rest(words);
            else if (first == "menu")
            {
                const bool active = flag(words);
                s.menu.emplace_back(active, rest(words));
            }
        });
        return s;
    }

    // A left drag through a few steps, as a hand moves.
    void drag(int x0, int y0, int x1, int y1, const std::vector<std::string>& keys = {})
    {
        std::vector<std::string> args{"mousemove", std::to_string(x0), std::to_string(y0)};
        for (const auto& k : keys)
            args.insert(args.end(), {"keydown", k});
        args.insert(args.end(), {"mousedown", "1"});
        for (int step = 1; step <= 4; ++step)
            args.insert(args.end(), {"mousemove", std::to_string(x0 + (x1 - x0) * step / 4),
                                     std::to_string(y0 + (y1 - y0) * step / 4), "sleep", "0.05"});
        args.insert(args.end(), {"mouseup", "1"});
        for (const auto& k : keys)
            args.insert(args.end(), {"keyup", k});
        ASSERT_TRUE(ui::xdotool(args));
    }

    // The session once its background tasks have ended.
    State settled()
    {
        State s = state();
        for (int i = 0; i < 100 && s.tasks > 0; ++i)
        {
            ui::pump(200);
            s = state();
        }
        EXPECT_EQ(s.tasks, 0) << "background tasks still run";
        return s;
    }

    // Opens the menu bar's File menu and picks the entry by the keyboard,
    // which steps over disabled entries.
    void fileMenu(const std::string& entry)
    {
        const auto s = state();
        int steps = 0;
        bool found = false;
        for (const auto& [active, name] : s.menu)
        {
            if (!active)
                continue;
            ++steps;
            if (name == entry)
            {
                found = true;
                break;
            }
        }
        ASSERT_TRUE(found) << entry << " is not an enabled File menu entry\n" << child->output();
        click(20, 12);
        ui::pump(400);
        std::vector<std::string> keys{"key", "--delay", "60"};
        for (int i = 0; i < steps; ++i)
            keys.push_back("Down");
        keys.push_back("Return");
        ASSERT_TRUE(ui::xdotool(keys));
        ui::pump(300);
    }

    void click(int x, int y) { ASSERT_TRUE(ui::xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "1"})); }
    void key(const std::string& k) { ASSERT_TRUE(ui::xdotool({"key", k})); }

};

juce::Colour over(juce::Colour base, juce::Colour top)
{
    return base.overlaidWith(top);
}

TEST_F(SessionViewWindow, LaysOutThePanesBarsAndTimeline)
{
    ASSERT_TRUE(open("layout"));
    auto b = bounds("layout");
    const std::map<std::string, std::vector<int>> expected = {
        {"master pane", {8, 8, 278, 80}},       {"master chain", {16, 32, 24, 24}},
        {"auxiliary chain", {157, 32, 24, 24}}, {"mono", {16, 56, 24, 24}},
        {"master volume", {52, 28, 44, 56}},    {"master pan", {96, 28, 44, 56}},
        {"auxiliary volume", {193, 28, 44, 56}}, {"auxiliary pan", {237, 28, 44, 56}},
        {"Vol.", {138, 104, 40, 16}},           {"Pan", {184, 104, 40, 16}},
        {"Send", {228, 104, 40, 16}},           {"track pane", {8, 120, 278, 72}},
        {"record", {16, 152, 36, 24}},          {"solo", {56, 152, 24, 24}},
        {"mute", {80, 152, 24, 24}},            {"chain", {104, 152, 24, 24}},
        {"volume", {138, 128, 44, 56}},         {"pan", {182, 128, 44, 56}},
        {"send", {226, 128, 44, 56}},           {"overview", {290, 0, 990, 88}},
        {"ruler", {290, 88, 974, 32}},          {"timeline", {290, 120, 974, 644}},
        {"zoom bar", {290, 764, 954, 20}},      {"view settings", {1244, 764, 20, 20}}};
    for (const auto& [name, r] : expected)
        EXPECT_EQ(b[name], r) << name;

    const auto shot = shoot("layout");
    ASSERT_TRUE(shot.isValid());
    const auto background = shot.getPixelAt(4, 4);
    const auto paneHalf = over(background, juce::Colours::white.withAlpha(juce::uint8(0x10)));
    for (const auto& p : {juce::Point<int>(10, 12), juce::Point<int>(143, 86), juce::Point<int>(150, 12),
                          juce::Point<int>(284, 86)})
        EXPECT_TRUE(ui::near(shot.getPixelAt(p.x, p.y), paneHalf, 2)) << p.toString() << " " << ui::describe(shot.getPixelAt(p.x, p.y));
    EXPECT_TRUE(ui::near(shot.getPixelAt(146, 40), background, 2)) << "gap between the halves";
    // Colour cell, focused band, frame and clip body with its outline.
    EXPECT_EQ(ui::countDifferent(shot, {17, 129, 14, 14}, juce::Colour(0xffcc2929), 2), 0);
    EXPECT_EQ(ui::countDifferent(shot, {300, 121, 140, 70}, juce::Colour(0xff26262c), 2), 0);
    EXPECT_EQ(ui::countDifferent(shot, {292, 300, 970, 20}, juce::Colours::black, 2), 0) << "below the tracks";
    const auto frame = juce::Colours::white.withBrightness(0.3f);
    EXPECT_TRUE(ui::near(shot.getPixelAt(290, 400), frame, 2)) << ui::describe(shot.getPixelAt(290, 400));
    EXPECT_TRUE(ui::near(shot.getPixelAt(700, 120), frame, 2)) << ui::describe(shot.getPixelAt(700, 120));
    EXPECT_EQ(ui::countDifferent(shot, {455, 123, 158, 3}, juce::Colour(0xffcc2929), 2), 0) << "body above the wave";
    const auto outline = over(juce::Colour(0xffcc2929), juce::Colours::white.withAlpha(juce::uint8(0x80)));
    EXPECT_TRUE(ui::near(shot.getPixelAt(453, 150), outline, 3)) << ui::describe(shot.getPixelAt(453, 150));
    EXPECT_TRUE(ui::near(shot.getPixelAt(614, 150), outline, 3)) << ui::describe(shot.getPixelAt(614, 150));
    EXPECT_TRUE(ui::near(shot.getPixelAt(452, 150), juce::Colour(0xff26262c), 2)) << "left of the clip";
    EXPECT_TRUE(ui::near(shot.getPixelAt(616, 150), juce::Colour(0xff26262c), 2)) << "right of the clip";
    // The waveform darkens the body where the sine swings (both lanes).
    const auto wave = over(juce::Colour(0xffcc2929), juce::Colours::black.withAlpha(juce::uint8(0x80)));
    EXPECT_TRUE(ui::near(shot.getPixelAt(530, 138), wave, 3)) << ui::describe(shot.getPixelAt(530, 138));
    EXPECT_TRUE(ui::near(shot.getPixelAt(530, 173), wave, 3)) << ui::describe(shot.getPixelAt(530, 173));
}

TEST_F(SessionViewWindow, DragsMoveTrimAndFadeClipsEachAsOneUndoStep)
{
    struct Gesture
    {
        const char* name;
        int x0, y0, x1, y1;
        Clip expected;
        const char* undo;
    };
    // The view shows 0 ... 60 s over 972 pixels from x 291: 16.2 pixels a second.
    const Gesture gestures[] = {
        {"move right and down", 530, 160, 692, 232, {1, 960000, 1440000, 0, 0, true}, "Move clip(s)"},
        {"trim end", 614, 140, 534, 140, {0, 480000, 720000, 0, 0, true}, "Trim clip"},
        {"trim start", 454, 170, 534, 170, {0, 720000, 960000, 240000, 0, true}, "Trim clip"},
        {"fade in", 453, 125, 534, 125, {0, 480000, 960000, 0, 240000, true}, "Changed clip fade-in"},
        // A clip stays at least one sample long.
        {"trim start past the end", 454, 170, 800, 170, {0, 959999, 960000, 479999, 0, true}, "Trim clip"},
        {"trim end past the start", 614, 140, 300, 140, {0, 480000, 480001, 0, 0, true}, "Trim clip"},
    };
    for (const auto& g : gestures)
    {
        SCOPED_TRACE(g.name);
        ASSERT_TRUE(open("gesture", {"--tracks", "2"}));
        drag(g.x0, g.y0, g.x1, g.y1);
        const auto s = state();
        ASSERT_EQ(s.clips.size(), 1u) << child->output();
        EXPECT_EQ(s.clips[0].track, g.expected.track);
        EXPECT_EQ(s.clips[0].start, g.expected.start);
        EXPECT_EQ(s.clips[0].end, g.expected.end);
        EXPECT_EQ(s.clips[0].offset, g.expected.offset);
        EXPECT_EQ(s.clips[0].fadeIn, g.expected.fadeIn);
        EXPECT_EQ(s.clips[0].selected, g.expected.selected);
        EXPECT_EQ(s.undo, g.undo);
        EXPECT_EQ(s.undos, 1);
        if (std::string(g.name) == "move right and down")
            shoot("moved");
        child->stop();
        child.reset();
    }
}

TEST_F(SessionViewWindow, RubberBandSelectsWhatItTouchesAndNothingBelowTheTracks)
{
    ASSERT_TRUE(open("band"));
    drag(300, 130, 470, 180);
    auto s = state();
    ASSERT_EQ(s.clips.size(), 1u);
    EXPECT_TRUE(s.clips[0].selected);
    EXPECT_EQ(s.undos, 0) << "a selection changes nothing";
    drag(300, 400, 700, 450);
    s = state();
    ASSERT_EQ(s.clips.size(), 1u);
    EXPECT_FALSE(s.clips[0].selected);
}

TEST_F(SessionViewWindow, KeysUndoDeleteAndInsertTracks)
{
    ASSERT_TRUE(open("keys"));
    drag(530, 160, 692, 160);
    auto s = state();
    ASSERT_EQ(s.clips.size(), 1u);
    EXPECT_EQ(s.clips[0].start, 960000);
    key("ctrl+z");
    s = state();
    ASSERT_EQ(s.clips.size(), 1u);
    EXPECT_EQ(s.clips[0].start, 480000);
    EXPECT_TRUE(s.clips[0].selected) << "the selection follows the clip that undo brought back";
    // Delete after an undo removes the live clip, not the one undo replaced.
    key("Delete");
    s = state();
    EXPECT_TRUE(s.clips.empty());
    EXPECT_EQ(s.undo, "Delete clip(s)");
    key("ctrl+z");
    s = state();
    EXPECT_EQ(s.clips.size(), 1u);
    key("ctrl+t");
    s = state();
    EXPECT_EQ(s.tracks, 2);
    EXPECT_EQ(s.undo, "Insert audio track");
    ASSERT_EQ(s.clips.size(), 1u);
    EXPECT_EQ(s.clips[0].track, 1) << "the new track goes in at the focused track";
    shoot("keys");
}

TEST_F(SessionViewWindow, CopyAndTwoPastesPlaceIndependentCopiesOneAfterTheOther)
{
    ASSERT_TRUE(open("paste"));
    click(530, 400); // below the track: the cursor goes to x 530
    click(530, 150); // selects the clip, the cursor stays
    key("ctrl+c");
    key("ctrl+v");
    key("ctrl+v");
    const auto s = state();
    ASSERT_EQ(s.clips.size(), 3u) << child->output();
    const long long cursor = (530 - 291) * 2880000LL / 972;
    EXPECT_EQ(s.clips[0].start, 480000);
    EXPECT_EQ(s.clips[1].start, cursor);
    EXPECT_EQ(s.clips[2].start, cursor + 480000);
    EXPECT_NE(s.clips[0].id, s.clips[1].id);
    EXPECT_NE(s.clips[1].id, s.clips[2].id);
    EXPECT_NE(s.clips[0].id, s.clips[2].id);
    EXPECT_TRUE(s.clips[0].selected && !s.clips[1].selected && !s.clips[2].selected)
        << "the copied clip stays selected, the pasted ones are not";
    EXPECT_EQ(s.undo, "Paste clip(s)");
    EXPECT_EQ(s.undos, 2);
    shoot("pasted");
}

TEST_F(SessionViewWindow, PaneEditsMarkTheSessionModifiedWithoutUndoSteps)
{
    ASSERT_TRUE(open("panes"));
    auto s = state();
    EXPECT_FALSE(s.modified);
    click(92, 164); // mute
    s = state();
    EXPECT_TRUE(s.modified);
    EXPECT_EQ(s.undos, 0);
    shoot("muted");
}

// The chain buttons open the chain editors of their track and buses, each
// in a window named after what it edits.
TEST_F(SessionViewWindow, TheChainButtonsOpenTheirChainEditors)
{
    ASSERT_TRUE(open("chains"));
    const std::pair<juce::Point<int>, const char*> buttons[] = {
        {{116, 164}, "Effect Chain - Untitled"},
        {{28, 44}, "Effect Chain - Master"},
        {{169, 44}, "Effect Chain - Auxillary"},
    };
    for (const auto& [at, title] : buttons)
    {
        SCOPED_TRACE(title);
        click(at.x, at.y);
        const auto opened = ui::findWindow(title, 10000);
        ASSERT_FALSE(opened.empty()) << child->output();
        ui::pump(300);
        if (std::string(title) == "Effect Chain - Untitled")
            shoot("chain", opened);
        EXPECT_EQ(child->lastLine("error "), "");
    }
    EXPECT_FALSE(state().modified) << "opening an editor changes nothing";
}

// The mono switch is for listening: it mixes the master bus down to mono
// and is no change of the session.
TEST_F(SessionViewWindow, TheMonoSwitchTogglesTheMasterBusWithoutAChange)
{
    ASSERT_TRUE(open("mono"));
    click(28, 68);
    auto s = state();
    EXPECT_TRUE(s.mono);
    EXPECT_FALSE(s.modified);
    EXPECT_EQ(s.undos, 0);
    EXPECT_EQ(child->lastLine("error "), "");
    shoot("mono");
    click(28, 68);
    s = state();
    EXPECT_FALSE(s.mono);
}
} // namespace

// The File menu on the session's files, as the menu bar above the view
// offers it (the view starts 24 pixels down); the panels are answered
// through the chooser's hook.
namespace
{
long long soxSamples(const std::string& path)
{
    std::string out;
    if (ui::run({"soxi", "-s", path}, &out) != 0)
        return -1;
    return std::atoll(out.c_str());
}
} // namespace

TEST_F(SessionViewWindow, SaveAsReopenAndSaveAgainGiveTheSameBytes)
{
    const std::string home = folder.file("Home"), copy = folder.file("Copy");
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(copy);
    const std::string saved = copy + "/Copy.session";
    ASSERT_TRUE(open("saveas", {"--folder", home, "--menu", "--answer", saved}));
    drag(530, 184, 692, 184); // the clip moves: the session is modified
    auto s = state();
    ASSERT_TRUE(s.modified);
    fileMenu("Save As...");
    s = state();
    EXPECT_EQ(child->lastLine("panel "), "panel Save Multitrack Session File");
    EXPECT_EQ(child->lastLine("error "), "") << child->output();
    EXPECT_FALSE(s.modified);
    EXPECT_EQ(s.name, "Copy.session");
    EXPECT_EQ(s.file, saved);
    ASSERT_TRUE(std::filesystem::is_regular_file(saved));
    // The session now lives in the new folder: its content folders are there.
    EXPECT_TRUE(std::filesystem::is_directory(copy + "/Audio Files"));
    EXPECT_TRUE(std::filesystem::is_directory(copy + "/Peak Files"));
    shoot("saved");
    child->stop();
    child.reset();

    const std::string before = folder.file("first.session");
    std::filesystem::copy_file(saved, before);
    ASSERT_TRUE(open("reopened", {"--open", saved, "--menu"}));
    s = state();
    ASSERT_EQ(s.clips.size(), 1u) << child->output();
    EXPECT_EQ(s.clips[0].start, 960000) << "the moved clip reopens where it was saved";
    EXPECT_EQ(s.name, "Copy.session");
    EXPECT_FALSE(s.modified);
    fileMenu("Save");
    s = state();
    EXPECT_EQ(child->lastLine("error "), "") << child->output();
    EXPECT_EQ(ui::run({"cmp", saved, before}), 0) << "saving the reopened session changed its bytes";
}

TEST_F(SessionViewWindow, AFailedSaveShowsTheReasonAndChangesNothing)
{
    const std::string home = folder.file("Home"), taken = folder.file("Taken");
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(taken + "/Audio Files");
    struct Case
    {
        const char* what;
        std::string answer;
        std::string error;
        std::string reason; // the system's words shown with it
    };
    const Case cases[] = {
        {"a folder that does not exist", folder.file("Missing") + "/New.session",
         "error Unable to create the file New.session", "No such file or directory"},
        {"a folder that holds content folders", taken + "/Taken.session",
         "error Cannot overwrite audio and peak file folders that already exist in the specified folder.", ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(open("savefails", {"--folder", home, "--menu", "--answer", c.answer}));
        drag(530, 184, 692, 184);
        fileMenu("Save As...");
        const auto s = state();
        const auto error = child->lastLine("error ");
        EXPECT_EQ(error.substr(0, c.error.size()), c.error) << child->output();
        EXPECT_NE(child->output().find(c.reason), std::string::npos) << child->output();
        EXPECT_TRUE(s.modified) << "a failed save marked the session saved";
        EXPECT_EQ(s.name, "Session 1");
        EXPECT_EQ(s.file, "");
        EXPECT_FALSE(std::filesystem::exists(c.answer));
        child->stop();
        child.reset();
    }
    EXPECT_TRUE(std::filesystem::is_empty(taken + "/Audio Files")) << "the refused save copied into the folder";
}

TEST_F(SessionViewWindow, ImportAndExportRunAsTasksJudgedBySox)
{
    VELK_NEED_TOOLS("soxi");
    const std::string home = folder.file("Home");
    std::filesystem::create_directories(home);
    // One second at 44.1 kHz becomes one second at the session's 48 kHz.
    const std::string flac = folder.file("Second.flac");
    ASSERT_EQ(std::system(("sox -V1 -n -r 44100 -c 1 -b 16 '" + flac + "' synth 1 sine 300 vol 0.5").c_str()), 0);
    const std::string mix = folder.file("Mix.wav");
    ASSERT_TRUE(open("transfers", {"--folder", home, "--menu", "--answer", "-", "--answer", flac, "--answer", mix}));
    // A double click off the clips asks for files too; cancelled, nothing comes.
    // It makes track 0 the current track and puts the cursor there.
    ASSERT_TRUE(ui::xdotool({"mousemove", "800", "184", "click", "--repeat", "2", "1"}));
    auto s = state();
    EXPECT_EQ(child->lastLine("panel "), "panel Import File");
    EXPECT_EQ(s.clips.size(), 1u);
    EXPECT_EQ(s.undos, 0);
    fileMenu("Import Audio File...");
    s = settled();
    EXPECT_EQ(child->lastLine("panel "), "panel Import File");
    ASSERT_EQ(s.clips.size(), 2u) << child->output();
    const long long cursor = (800 - 291) * 2880000LL / 972;
    EXPECT_EQ(s.clips[1].start, cursor);
    EXPECT_EQ(s.clips[1].end - s.clips[1].start, 48000);
    EXPECT_EQ(s.undo, "Import Second");
    std::vector<std::string> written;
    for (const auto& entry : std::filesystem::directory_iterator(home + "/Audio Files"))
        written.push_back(entry.path().string());
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(soxSamples(written[0]), 48000) << written[0];

    // The whole session: its length and five seconds of tails.
    fileMenu("Export Audio File...");
    s = settled();
    EXPECT_EQ(child->lastLine("panel "), "panel Save Audio File");
    EXPECT_EQ(child->lastLine("error "), "") << child->output();
    EXPECT_EQ(soxSamples(mix), s.clips[1].end + 5 * 48000);
    shoot("transfers");
}

// A long export shows the status bar over the bottom rows with its text;
// its cancel button stops the export without an alert and hides the bar.
TEST_F(SessionViewWindow, AnExportShowsTheStatusBarAndItsCancelStopsIt)
{
    const std::string home = folder.file("Home");
    std::filesystem::create_directories(home);
    const std::string mix = folder.file("Long.flac");
    // The tone again at 50 minutes: the export writes 50 minutes of the mix.
    ASSERT_TRUE(open("export", {"--folder", home, "--menu", "--answer", mix, "--clip", tone, "--at", "3000"}));
    fileMenu("Export Audio File...");
    State s;
    for (int i = 0; i < 50 && !s.statusShown; ++i)
    {
        ui::pump(100);
        s = state();
    }
    ASSERT_TRUE(s.statusShown) << child->output();
    EXPECT_EQ(s.statusText.rfind("Exporting to file Long.flac", 0), 0u) << s.statusText;
    const auto shot = shoot("exporting");
    ASSERT_TRUE(shot.isValid());
    // The cancel button sits at the right end of the bar, the bottom 32 rows
    // of the view (24 rows down, under the menu bar).
    ASSERT_TRUE(ui::xdotool({"mousemove", "1252", std::to_string(24 + 768 + 12), "click", "1"}));
    s = settled();
    EXPECT_FALSE(s.statusShown);
    EXPECT_EQ(child->lastLine("error "), "") << "a cancelled export says nothing";
}

// A double click on a clip, and Ctrl+E on the selected one, lend its audio
// to the wave editor under its title.
TEST_F(SessionViewWindow, ADoubleClickOnAClipOpensItInTheWaveEditor)
{
    ASSERT_TRUE(open("lend"));
    ASSERT_TRUE(ui::xdotool({"mousemove", "530", "150", "click", "--repeat", "2", "1"}));
    auto s = state();
    EXPECT_EQ(child->lastLine("lent "), "lent 480000 Tone");
    EXPECT_EQ(s.undos, 0) << "lending changes nothing";
    key("ctrl+e");
    s = state();
    const auto lines = child->lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "lent 480000 Tone"), 2) << child->output();
}

// The view settings button opens its modal dialog: Escape keeps the
// settings, "Yes" for clip titles shows them and marks the session modified
// without an undo step.
TEST_F(SessionViewWindow, TheViewSettingsShowClipTitles)
{
    ASSERT_TRUE(open("settings"));
    // The dialog's rows, from its top left: the choice at (412, 27), OK at
    // (62, 66); the choice's pop-up takes the arrow keys.
    struct Answer
    {
        const char* what;
        bool choose;
        bool titles;
    };
    const Answer answers[] = {
        {"Escape", false, false},
        {"Yes", true, true},
    };
    for (const auto& answer : answers)
    {
        SCOPED_TRACE(answer.what);
        click(1254, 774);
        const auto dialog = ui::findWindow("View Settings", 10000);
        ASSERT_FALSE(dialog.empty()) << "no dialog\n" << child->output();
        ui::pump(400);
        if (answer.titles)
            shoot("settings", dialog);
        ASSERT_TRUE(ui::xdotool({"windowfocus", "--sync", dialog}));
        if (!answer.choose)
            ASSERT_TRUE(ui::xdotool({"key", "Escape"}));
        else
        {
            std::string geometry;
            ASSERT_EQ(ui::run({"xdotool", "getwindowgeometry", "--shell", dialog}, &geometry), 0);
            int x = 0, y = 0;
            std::istringstream lines(geometry);
            for (std::string line; std::getline(lines, line);)
                if (line.rfind("X=", 0) == 0)
                    x = std::stoi(line.substr(2));
                else if (line.rfind("Y=", 0) == 0)
                    y = std::stoi(line.substr(2));
            click(x + 412, y + 27);
            ui::pump(400);
            ASSERT_TRUE(ui::xdotool({"key", "--delay", "150", "Up", "Return"}));
            ui::pump(300);
            click(x + 62, y + 66);
        }
        ui::pump(400);
        const auto s = state();
        EXPECT_EQ(s.titles, answer.titles);
        EXPECT_EQ(s.modified, answer.titles);
        EXPECT_EQ(s.undos, 0);
    }
    shoot("titles");
}

// The right button opens the timeline's context menu of commands; picked
// by the keyboard (disabled entries are stepped over), they act on the
// session. The view starts 24 pixels down, under the menu bar.
TEST_F(SessionViewWindow, TheContextMenuCarriesOutItsCommands)
{
    // Enabled with a focused track, no selection and an empty clipboard:
    // Import, Insert Audio Track, Delete Track, Automation Curves... and the
    // three zoom entries. With the clip selected (pressed at x 530) Edit
    // Clips..., Cut, Copy, Group, Ungroup and Split Clips come on too.
    struct Pick
    {
        const char* entry;
        int pressX;
        int downs;
        int tracks;
        const char* undo;
        const char* error;
    };
    const Pick picks[] = {
        {"Insert Audio Track", 800, 2, 2, "Insert audio track", ""},
        {"Delete Track", 800, 3, 0, "Delete track", ""},
        {"Split Clips", 530, 10, 1, "Split clip(s)", ""},
        {"Automation Curves...", 800, 4, 1, "-", ""},
    };
    for (const auto& pick : picks)
    {
        SCOPED_TRACE(pick.entry);
        ASSERT_TRUE(open("context", {"--menu"}));
        click(pick.pressX, 184); // track 0 becomes the focused track
        click(530, 124); // the ruler puts the cursor inside the clip
        ASSERT_TRUE(ui::xdotool({"mousemove", "530", "184", "click", "3"}));
        ui::pump(500);
        if (std::string(pick.entry) == "Insert Audio Track")
            ASSERT_TRUE(ui::run({"import", "-window", "root", std::string(VELK_GALLERY_DIR) + "/sessionview-context.png"}) == 0);
        std::vector<std::string> keys{"key", "--delay", "60"};
        for (int i = 0; i < pick.downs; ++i)
            keys.push_back("Down");
        keys.push_back("Return");
        ASSERT_TRUE(ui::xdotool(keys));
        const auto s = state();
        EXPECT_EQ(s.tracks, pick.tracks);
        EXPECT_EQ(s.undo, pick.undo) << child->output();
        EXPECT_EQ(child->lastLine("error "), pick.error);
        child->stop();
        child.reset();
    }
}

// What the session tab does not do yet says so when it is asked for.
TEST_F(SessionViewWindow, WhatIsNotBuiltYetSaysSo)
{
    ASSERT_TRUE(open("notbuilt"));
    struct Ask
    {
        const char* what;
        std::vector<std::string> events;
        const char* error;
    };
    const std::vector<Ask> asks = {
    };
    for (const auto& ask : asks)
    {
        SCOPED_TRACE(ask.what);
        ASSERT_TRUE(ui::xdotool(ask.events));
        ASSERT_TRUE(ui::waitForInputMarker(*child, window));
        EXPECT_EQ(child->lastLine("error "), std::string("error ") + ask.error);
    }
}

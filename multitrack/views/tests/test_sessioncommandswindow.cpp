// The session tab's commands in a real 1280 x 800 window on a private X
// server: the insert-silence and session-properties dialogs typed into with
// xdotool, with good and bad values, the Edit menu's snap ticks and Undo
// name, and the toolbar with its Undo and Redo history pickers and its Play
// drop-down. Judged by the session the gallery reports; the
// screenshots stay beside the gallery for a look.
#include "GuiTestSupport.h"
#include "multitrack/views/tests/support/SessionWindowTest.h"

#include "core/tests/support/ExternalTools.h"
#include "core/tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace
{
namespace sessiontest = velk::sessionviewtest;
namespace ui = velk::uitest;

struct Placed
{
    long long start = 0, end = 0;
    bool operator==(const Placed&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Placed& p)
{
    return out << p.start << " .. " << p.end;
}

struct Entry
{
    bool active = false, ticked = false;
};

struct Report : sessiontest::SessionReport
{
    std::vector<Placed> clips;
    int anchors = 0;
    std::string tooltip;
    bool loop = false, undoButton = false;
    double tempo = 0.0, snap = -1.0;
    int numerator = 0, denominator = 0;
    long long cursor = -1;
    std::map<std::string, Entry> entries; // "Menu/Submenu|Name"
};

class SessionCommandsWindow : public sessiontest::SessionWindowTest
{
protected:
    SessionCommandsWindow() : SessionWindowTest("sessioncommands") {}

    // The gallery with the ten-second tone at the start and the cursor at
    // one second.
    bool open(const std::string& name, std::vector<std::string> extra = {})
    {
        if (child != nullptr)
            child->stop();
        return launch(name, {"--clip", tone, "--at", "0", "--cursor", "1"}, extra);
    }

    Report report()
    {
        Report r;
        readReport(r, [&](const std::string& first, std::istringstream& words, const std::string&) {
            if (first == "clip")
            {
                Placed p;
                int track = 0;
                words >> track >> p.start >> p.end;
                r.clips.push_back(p);
            }
            else if (first == "tempo")
                words >> r.tempo >> r.numerator >> r.denominator;
            else if (first == "anchors")
                words >> r.anchors;
            else if (first == "snap")
                words >> r.snap;
            else if (first == "loop")
                r.loop = flag(words);
            else if (first == "cursor")
                words >> r.cursor;
            else if (first == "tooltip")
                r.tooltip = rest(words);
            else if (first == "undobutton")
                r.undoButton = flag(words);
            else if (first == "entry")
            {
                const bool active = flag(words), ticked = flag(words);
                r.entries[rest(words)] = {active, ticked};
            }
        });
        return r;
    }

    // The top left of a window on the screen.
    static juce::Point<int> originOf(const std::string& id)
    {
        std::string geometry;
        EXPECT_EQ(ui::run({"xdotool", "getwindowgeometry", "--shell", id}, &geometry), 0);
        int x = 0, y = 0;
        std::istringstream lines(geometry);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("X=", 0) == 0)
                x = std::stoi(line.substr(2));
            else if (line.rfind("Y=", 0) == 0)
                y = std::stoi(line.substr(2));
        return {x, y};
    }

    // Waits until the screen's area differs from what it showed before in
    // at least a tenth of its pixels (a pop-up drawn there); the screen then.
    juce::Image waitForChange(const juce::Image& before, juce::Rectangle<int> area, int timeoutMs = 15000)
    {
        const auto until = juce::Time::getMillisecondCounter() + juce::uint32(timeoutMs);
        while (juce::Time::getMillisecondCounter() < until)
        {
            auto now = ui::screenshot("root");
            if (now.isValid() && before.isValid())
            {
                int changed = 0;
                for (int y = area.getY(); y < area.getBottom(); ++y)
                    for (int x = area.getX(); x < area.getRight(); ++x)
                        changed += now.getPixelAt(x, y) != before.getPixelAt(x, y) ? 1 : 0;
                if (changed * 10 >= area.getWidth() * area.getHeight())
                    return now;
            }
            ui::pump(100);
        }
        return {};
    }

    // Types the texts into the dialog's text fields, in order (an empty
    // text leaves a field as it is), then presses OK; "Escape" as the only
    // text cancels. The fields lie one under the other.
    void answerDialog(const std::string& dialogTitle, const std::vector<std::string>& texts,
                      const std::string& shotName = {})
    {
        const auto dialog = ui::findWindow(dialogTitle, 15000);
        ASSERT_FALSE(dialog.empty()) << dialogTitle << " did not open\n" << child->output();
        ui::pump(400);
        ASSERT_TRUE(ui::xdotool({"windowfocus", "--sync", dialog}));
        if (!shotName.empty())
            shoot(shotName, dialog);
        if (texts.size() == 1 && texts.front() == "Escape")
        {
            ASSERT_TRUE(ui::xdotool({"key", "Escape"}));
            ui::pump(300);
            return;
        }
        const auto origin = originOf(dialog);
        for (size_t i = 0; i < texts.size(); ++i)
        {
            if (texts[i].empty())
                continue;
            const int y = origin.y + fieldTop + int(i) * fieldPitch;
            ASSERT_TRUE(ui::xdotool({"mousemove", std::to_string(origin.x + fieldX), std::to_string(y), "click", "1"}));
            ui::pump(200);
            ASSERT_TRUE(ui::xdotool({"key", "--delay", "40", "ctrl+a", "BackSpace"}));
            ASSERT_TRUE(ui::xdotool({"type", "--delay", "40", "--", texts[i]}));
            ASSERT_TRUE(ui::xdotool({"key", "Tab"}));
            ui::pump(200);
        }
        const int okY = origin.y + fieldTop + int(texts.size()) * fieldPitch + okBelow;
        ASSERT_TRUE(ui::xdotool({"mousemove", std::to_string(origin.x + okX), std::to_string(okY), "click", "1"}));
        ui::pump(400);
    }

    // Where the view starts: under the menu bar or the toolbar when shown.
    int top = 0;
    // The dialog rows, from its top left.
    static constexpr int fieldX = 412, fieldTop = 27, fieldPitch = 33, okX = 62, okBelow = 6;

    // A key to the view, which gets the keyboard first by a click on the
    // "Vol." heading, as a closed dialog leaves it nowhere.
    // Opens the menu bar's menu (its title's x) and picks the entry by the
    // keyboard: the steps count the enabled entries down to it.
    // Inside a submenu, Right opens it on its first entry.
    void menu(int titleX, int steps, int subSteps = -1)
    {
        ASSERT_TRUE(ui::xdotool({"mousemove", std::to_string(titleX), "12", "click", "1"}));
        ui::pump(400);
        std::vector<std::string> keys{"key", "--delay", "80"};
        for (int i = 0; i < steps; ++i)
            keys.push_back("Down");
        if (subSteps >= 0)
        {
            keys.push_back("Right");
            for (int i = 0; i < subSteps; ++i)
                keys.push_back("Down");
        }
        keys.push_back("Return");
        ASSERT_TRUE(ui::xdotool(keys));
        ui::pump(300);
    }
    static constexpr int editMenu = 68, sessionMenu = 289;

    void key(const std::string& k)
    {
        ASSERT_TRUE(ui::xdotool({"mousemove", "158", std::to_string(112 + top), "click", "1"}));
        ui::pump(200);
        ASSERT_TRUE(ui::xdotool({"key", k}));
    }

};

constexpr long long second = 48000;

// Ctrl+Shift+S asks for a duration and opens that gap at the cursor: the
// ten-second clip from 0 becomes 0 .. 1 s and 3 .. 12 s in one undo step.
// What is not a positive number changes nothing, is reported and is not
// kept for the next dialog, which offers the last good duration.
TEST_F(SessionCommandsWindow, InsertSilenceTakesOnlyPositiveDurations)
{
    ASSERT_TRUE(open("silence"));
    key("ctrl+shift+s");
    answerDialog("Insert Silence", {"2"}, "insertsilence");
    auto r = report();
    EXPECT_EQ(r.clips, (std::vector<Placed>{{0, second}, {3 * second, 12 * second}})) << child->output();
    EXPECT_EQ(r.undo, "Insert silence");
    EXPECT_EQ(r.undos, 1);
    EXPECT_EQ(child->lastLine("error "), "");

    // Less than one sample counts as nothing too. (The field itself keeps
    // its value for text that is no finite number.)
    for (const char* bad : {"-2", "0", "0.00000001"})
    {
        SCOPED_TRACE(bad);
        const size_t errors = child->countLines("error ");
        key("ctrl+shift+s");
        answerDialog("Insert Silence", {bad});
        r = report();
        EXPECT_EQ(r.clips, (std::vector<Placed>{{0, second}, {3 * second, 12 * second}}));
        EXPECT_EQ(r.undos, 1);
        EXPECT_EQ(child->countLines("error "), errors + 1) << child->output();
    }

    // Cancelled, nothing happens; confirmed untouched, the kept 2 s again.
    key("ctrl+shift+s");
    answerDialog("Insert Silence", {"Escape"});
    EXPECT_EQ(report().undos, 1);
    key("ctrl+shift+s");
    answerDialog("Insert Silence", {""});
    r = report();
    EXPECT_EQ(r.undos, 2);
    EXPECT_EQ(r.clips, (std::vector<Placed>{{0, second}, {5 * second, 14 * second}}));
}

// Session > Session Properties... stores meter and tempo as a change without
// an undo step; a tempo that is not positive or a meter value below 1 is
// refused with a message and changes nothing.
TEST_F(SessionCommandsWindow, SessionPropertiesTakeOnlyValidValues)
{
    top = 24;
    ASSERT_TRUE(open("properties", {"--menu"}));
    struct Answer
    {
        const char* what;
        std::vector<std::string> texts; // numerator, denominator, tempo
        bool refused;
    };
    const Answer answers[] = {
        {"valid", {"3", "8", "90"}, false},
        {"tempo 0", {"", "", "0"}, true},
        {"negative tempo", {"", "", "-5"}, true},
        {"numerator 0", {"0", "", ""}, true},
        {"denominator 0", {"", "0", ""}, true},
        {"negative numerator", {"-3", "", ""}, true},
        {"cancelled", {"Escape"}, false},
    };
    bool first = true;
    for (const auto& a : answers)
    {
        SCOPED_TRACE(a.what);
        const size_t errors = child->countLines("error ");
        menu(sessionMenu, 5);
        answerDialog("Session Properties", a.texts, first ? "properties" : "");
        first = false;
        const auto r = report();
        EXPECT_EQ(r.tempo, 90.0);
        EXPECT_EQ(r.numerator, 3);
        EXPECT_EQ(r.denominator, 8);
        EXPECT_TRUE(r.modified);
        EXPECT_EQ(r.undos, 0) << "the properties are no undo step";
        EXPECT_EQ(child->countLines("error "), errors + (a.refused ? 1 : 0)) << child->output();
    }
}

// Edit > Snap ticks only the chosen entry and sets the editor's grid.
TEST_F(SessionCommandsWindow, TheSnapEntriesAreExclusiveTicks)
{
    top = 24;
    ASSERT_TRUE(open("snap", {"--menu"}));
    // Enabled in the Edit menu without a selection: Add Region Marker, Add
    // Label, Move Cursor to, Selection, Snap, Preferences...
    const std::pair<int, double> choices[] = {{3, 0.25}, {1, 1.0}, {2, 0.5}, {0, 0.0}};
    const char* names[] = {"No Snap", "Snap to Quarters", "Snap to Eights", "Snap to Sixteenths"};
    for (const auto& [index, grid] : choices)
    {
        SCOPED_TRACE(names[index]);
        menu(editMenu, 5, index);
        auto r = report();
        EXPECT_EQ(r.snap, grid);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(r.entries["Edit/Snap|" + std::string(names[i])].ticked, i == index) << names[i];
    }
}

// The toolbar above the view: its Undo button names the step in its tooltip
// as the Edit menu does, and is off with nothing to undo; Play Looped and
// Move Cursor to End act on the editor.
TEST_F(SessionCommandsWindow, TheToolbarNamesTheUndoStepAndActs)
{
    top = 44;
    ASSERT_TRUE(open("toolbar", {"--toolbar"}));
    auto r = report();
    EXPECT_FALSE(r.entries["Edit|Undo"].active);
    EXPECT_EQ(r.tooltip.rfind("Undo ", 0), std::string::npos) << r.tooltip;
    EXPECT_FALSE(r.undoButton);
    const auto bar = shoot("toolbar", window);
    ASSERT_TRUE(bar.isValid());
    // Each of the eighteen buttons draws its icon: light pixels in its middle.
    int drawn = 0;
    for (int x = 8; x < 8 + 18 * 32; x += 4)
        for (int y = 14; y < 30; ++y)
            if (bar.getPixelAt(x, y).getBrightness() > 0.6f)
            {
                ++drawn;
                break;
            }
    EXPECT_GT(drawn, 40) << "too few icon columns";

    // The clip moved by ten seconds.
    const int y = 160 + top;
    ASSERT_TRUE(ui::xdotool({"mousemove", "370", std::to_string(y), "mousedown", "1", "mousemove", "410",
                             std::to_string(y), "sleep", "0.05", "mousemove", "480", std::to_string(y), "sleep",
                             "0.05", "mousemove", "532", std::to_string(y), "sleep", "0.05", "mouseup", "1"}));
    r = report();
    ASSERT_EQ(r.clips.size(), 1u);
    EXPECT_EQ(r.clips[0].start, 10 * second);
    EXPECT_TRUE(r.entries["Edit|Undo Move clip(s)"].active) << child->output();
    EXPECT_EQ(r.tooltip.rfind("Undo Move clip(s)", 0), 0u) << r.tooltip;
    EXPECT_TRUE(r.undoButton) << "the toolbar kept the state from before the move";
    shoot("toolbar-moved", window);

    // Buttons from the left: New (44), Open, Save, gap, Cut, Copy, Paste,
    // gap, Undo (44), Redo (44), gap, Begin, Rewind, Play (44), Loop ...
    const int loopX = 8 + 44 + 32 + 32 + 8 + 3 * 32 + 8 + 44 + 44 + 8 + 32 + 32 + 44 + 16;
    ASSERT_TRUE(ui::xdotool({"mousemove", std::to_string(loopX), "22", "click", "1"}));
    r = report();
    EXPECT_TRUE(r.loop);
    EXPECT_TRUE(r.entries["Audio|Play Looped"].ticked);
    const int endX = loopX - 16 + 32 * 4 + 16;
    ASSERT_TRUE(ui::xdotool({"mousemove", std::to_string(endX), "22", "click", "1"}));
    r = report();
    EXPECT_EQ(r.cursor, 20 * second) << "the end of the moved clip";
}

// The toolbar's Undo and Redo arrows open the history pickers under their
// buttons: the row under the pointer and those above it are undone (or
// redone) at once as one pick, Escape picks nothing. The Play arrow opens
// the playback menu, whose last entry loops.
TEST_F(SessionCommandsWindow, TheToolbarsHistoryPickersAndPlayMenu)
{
    top = 44;
    ASSERT_TRUE(open("history", {"--toolbar"}));
    // Three moves of the clip, ten seconds each.
    const int y = 160 + top;
    for (int step = 0; step < 3; ++step)
    {
        const int from = 370 + step * 162;
        std::vector<std::string> drag{"mousemove", std::to_string(from), std::to_string(y), "mousedown", "1"};
        for (const int dx : {40, 110, 162})
            for (const std::string& word :
                 {std::string("mousemove"), std::to_string(from + dx), std::to_string(y), std::string("sleep"),
                  std::string("0.05")})
                drag.push_back(word);
        drag.push_back("mouseup");
        drag.push_back("1");
        ASSERT_TRUE(ui::xdotool(drag));
        ASSERT_EQ(report().undos, step + 1) << child->output();
    }
    auto r = report();
    ASSERT_EQ(r.clips.size(), 1u);
    ASSERT_EQ(r.clips[0].start, 30 * second);

    // Buttons from the left, as above: Undo at 228 and Redo at 272, 44 wide
    // with their arrows in the right 14 pixels; Play at 388. The buttons
    // span y 8 ... 36, and a picker opens under its button with its rows
    // 18 pixels high from 4 pixels below its top.
    struct Pick
    {
        const char* what;
        int arrowX;
        int row; // -1: Escape
        int undos;
        long long start;
    };
    const Pick picks[] = {
        {"undo two steps", 228 + 37, 1, 1, 10 * second},
        {"escape from the redo picker", 272 + 37, -1, 1, 10 * second},
        {"redo one step", 272 + 37, 0, 2, 20 * second},
        {"undo both steps", 228 + 37, 1, 0, 0},
        {"redo all three", 272 + 37, 2, 3, 30 * second},
    };
    bool first = true;
    for (const auto& p : picks)
    {
        SCOPED_TRACE(p.what);
        const auto before = ui::screenshot("root");
        ASSERT_TRUE(before.isValid());
        const int left = p.arrowX - 37;
        ASSERT_TRUE(ui::xdotool({"mousemove", std::to_string(p.arrowX), "22", "click", "1"}));
        const auto shown = waitForChange(before, {left, 40, 200, 40});
        ASSERT_TRUE(shown.isValid()) << "no picker opened under the button\n" << child->output();
        if (first)
            saveShot(shown, "undopicker");
        first = false;
        if (p.row < 0)
            ASSERT_TRUE(ui::xdotool({"key", "Escape"}));
        else
        {
            const int rowY = 36 + 4 + p.row * 18 + 9;
            ASSERT_TRUE(ui::xdotool({"mousemove", std::to_string(left + 40), std::to_string(rowY - 3), "sleep",
                                     "0.1", "mousemove", std::to_string(left + 40), std::to_string(rowY), "sleep",
                                     "0.1", "click", "1"}));
        }
        r = report();
        EXPECT_EQ(r.undos, p.undos) << child->output();
        ASSERT_EQ(r.clips.size(), 1u);
        EXPECT_EQ(r.clips[0].start, p.start);
        EXPECT_EQ(r.undoButton, p.undos > 0);
    }

    // The Play arrow: Play, Play All, then Play Looped as the last entry.
    EXPECT_FALSE(r.loop);
    const auto before = ui::screenshot("root");
    ASSERT_TRUE(ui::xdotool({"mousemove", std::to_string(388 + 37), "22", "click", "1"}));
    const auto menuShot = waitForChange(before, {388, 40, 100, 40});
    ASSERT_TRUE(menuShot.isValid()) << "the Play menu did not open\n" << child->output();
    saveShot(menuShot, "playmenu");
    ASSERT_TRUE(ui::xdotool({"key", "--delay", "100", "Up", "Return"}));
    r = report();
    EXPECT_TRUE(r.loop) << child->output();
    EXPECT_TRUE(r.entries["Audio|Play Looped"].ticked);
    EXPECT_EQ(r.undos, 3) << "the menu changed the session";
}
} // namespace

// The docked workspace in a real window on a private X server: panels dragged
// by their title strips and windows onto dock buttons, splitters dragged,
// tabs closed, and the colours and geometry photographed.
#include "GuiTestSupport.h"
#include "ui/themes/DarkTheme.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using velk::uitest::describe;
using velk::uitest::near;

namespace
{
using State = std::map<std::string, std::string>;

std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator))
        parts.push_back(part);
    return parts;
}

juce::Rectangle<int> rect(const std::string& text)
{
    std::istringstream in(text);
    int x = 0, y = 0, w = 0, h = 0;
    if (!(in >> x >> y >> w >> h))
        return {};
    return {x, y, w, h};
}

class Gallery
{
public:
    explicit Gallery(const std::vector<std::string>& extra = {})
    {
        static int counter = 0;
        title = "velk-dockgallery-" + std::to_string(++counter);
        std::vector<std::string> args{std::string(VELK_GALLERY_DIR) + "/velk-dockgallery", "--title", title};
        args.insert(args.end(), extra.begin(), extra.end());
        child = std::make_unique<velk::uitest::Child>(args);
        if (child->started() && child->waitForLine("ready"))
            window = velk::uitest::findWindow(title);
        if (!window.empty())
        {
            velk::uitest::xdotool({"windowfocus", "--sync", window});
            velk::uitest::xdotool({"sleep", "0.4"});
        }
    }
    bool ok() const { return !window.empty(); }

    // The newest state line.
    State state() const
    {
        State s;
        const auto lines = split(child->output(), '\n');
        for (auto it = lines.rbegin(); it != lines.rend(); ++it)
            if (it->rfind("state|", 0) == 0)
            {
                for (const auto& field : split(*it, '|'))
                    if (const auto eq = field.find('='); eq != std::string::npos)
                        s[field.substr(0, eq)] = field.substr(eq + 1);
                break;
            }
        return s;
    }
    // Waits up to 15 s for a state the test accepts (a full parallel run can
    // hold a window back that long); the last one otherwise.
    State waitFor(const std::function<bool(State&)>& test) const
    {
        State s;
        for (int i = 0; i < 150; ++i)
        {
            s = state();
            if (test(s))
                break;
            velk::uitest::xdotool({"sleep", "0.1"});
        }
        return s;
    }
    bool says(const std::string& line) const { return child->waitForLine(line, 4000); }
    // The input sent so far has been handled and the state printed after it
    // (see waitForInputMarker).
    bool handled() const { return velk::uitest::waitForInputMarker(*child, window); }
    // Small pointer steps around a point until the state shows what the test
    // waits for: a busy machine may handle a step before the window that
    // follows the pointer has moved.
    State moveUntil(int x, int y, const std::function<bool(State&)>& test) const
    {
        State s;
        for (int step = 0; step < 30; ++step)
        {
            move(x + (step % 2), y + (step % 3 == 0 ? 1 : 0));
            s = state();
            if (test(s))
                break;
        }
        return s;
    }

    // Real pointer input at screen coordinates (the window sits at 0, 0).
    static bool move(int x, int y)
    {
        return velk::uitest::xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y)})
               && velk::uitest::xdotool({"sleep", "0.15"});
    }
    static bool press(int button = 1) { return velk::uitest::xdotool({"mousedown", std::to_string(button)}); }
    static bool release(int button = 1)
    {
        return velk::uitest::xdotool({"mouseup", std::to_string(button)}) && velk::uitest::xdotool({"sleep", "0.3"});
    }
    static bool click(int x, int y, int button = 1)
    {
        return move(x, y) && velk::uitest::xdotool({"click", std::to_string(button)}) && velk::uitest::xdotool({"sleep", "0.3"});
    }
    bool key(const std::string& name) const
    {
        return velk::uitest::xdotool({"windowfocus", "--sync", window}) && velk::uitest::xdotool({"key", name})
               && velk::uitest::xdotool({"sleep", "0.3"});
    }
    juce::Image shot() const { return velk::uitest::screenshot(window); }

    std::string title, window;
    std::unique_ptr<velk::uitest::Child> child;
};

bool hasWindowNamed(const std::string& name)
{
    std::string out;
    velk::uitest::run({"xdotool", "search", "--onlyvisible", "--name", "^" + name + "$"}, &out);
    return !out.empty();
}

// Every visible top-level window's name, from xwininfo.
std::string windowTree()
{
    std::string out;
    velk::uitest::run({"xwininfo", "-root", "-tree"}, &out);
    return out;
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

class DockWindows : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(velk::uitest::startPrivateDisplay(), "") << "private X server";
        for (const char* tool : {"xdotool", "xwininfo", "/usr/bin/import"})
            ASSERT_NE(velk::uitest::findProgram(tool), "") << tool << " is not installed";
        // Start every test with the pointer away from the window.
        Gallery::move(1500, 950);
    }
};

// Starts a drag of the title strip of the panel's dock and moves far enough to
// float it; the pointer stays pressed.
void dragTitleStripOut(const Gallery& g, const std::string& panel, juce::Point<int> via)
{
    const auto bounds = rect(g.state()[panel]);
    ASSERT_FALSE(bounds.isEmpty()) << panel << " is not shown";
    Gallery::move(bounds.getX() + 40, bounds.getY() - 12);
    Gallery::press();
    Gallery::move(bounds.getX() + 40 + 30, bounds.getY() - 12);
    Gallery::move(via.x, via.y);
}
} // namespace

TEST_F(DockWindows, TitleStripDragOpensAWindowAt17PixelsAndDocksOnAMainButton)
{
    // A loaded X server now and then loses the press, or handles it so late
    // that the window floats after the wait; the gesture is then made again
    // in a fresh gallery, at most three times.
    std::unique_ptr<Gallery> gallery;
    State s;
    juce::Rectangle<int> a;
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        if (gallery != nullptr)
        {
            // The last gallery's windows gone first, a floating "A" among them.
            Gallery::move(1500, 950);
            gallery.reset();
            for (int i = 0; i < 50 && contains(windowTree(), "\"A\""); ++i)
                velk::uitest::xdotool({"sleep", "0.1"});
        }
        gallery = std::make_unique<Gallery>();
        Gallery& g = *gallery;
        ASSERT_TRUE(g.ok());
        s = g.waitFor([](State& s) { return !s.empty(); });
        a = rect(s["A"]);
        ASSERT_FALSE(a.isEmpty()) << s["A"];
        EXPECT_EQ(a.getWidth(), 298);
        const int x = a.getX() + 40, y = a.getY() - 12;
        Gallery::move(x, y);
        Gallery::press();
        Gallery::move(x + 16, y);
        ASSERT_TRUE(g.handled()) << g.child->output();
        EXPECT_EQ(g.state()["floating"], "0");
        EXPECT_FALSE(contains(windowTree(), "\"A\"")) << "a window opened at 16 pixels";
        Gallery::move(x + 17, y);
        s = g.waitFor([](State& s) { return s["floating"] == "1"; });
        if (s["floating"] == "1")
            break;
        Gallery::release();
    }
    Gallery& g = *gallery;
    EXPECT_EQ(s["floating"], "1");
    EXPECT_EQ(s["alpha"], "0.70");
    EXPECT_TRUE(contains(windowTree(), "\"A\"")) << windowTree();
    // The window follows the pointer; the main buttons come with the next step.
    Gallery::move(300, 300);
    s = g.waitFor([](State& s) { return contains(s["buttons"], "mainDockLeft"); });
    const auto buttons = s["buttons"];
    EXPECT_TRUE(contains(buttons, "mainDockLeft 8 334 32 32")) << buttons;
    EXPECT_TRUE(contains(buttons, "mainDockRight 960 334 32 32")) << buttons;
    EXPECT_TRUE(contains(buttons, "mainDockUp 484 8 32 32")) << buttons;
    EXPECT_TRUE(contains(buttons, "mainDockDown 484 660 32 32")) << buttons;
    s = g.moveUntil(24, 350, [](State& s) { return contains(s["buttons"], "mainDockLeft*"); });
    EXPECT_TRUE(contains(s["buttons"], "mainDockLeft*")) << s["buttons"];
    Gallery::release();
    s = g.waitFor([](State& s) { return s["floating"] == "0" && rect(s["A"]).getX() == 0; });
    if (s["floating"] == "1" && contains(s["buttons"], "mainDockLeft*"))
    {
        // The release was lost on its way (the window still follows the
        // pointer over the lit button): it is sent once more.
        Gallery::release();
        s = g.waitFor([](State& s) { return s["floating"] == "0" && rect(s["A"]).getX() == 0; });
    }
    EXPECT_EQ(s["floating"], "0");
    // At the left of the whole workspace with its 300 pixels.
    // Its dock is as wide as the panel was (at most half the workspace),
    // less half a splitter for the panel.
    EXPECT_EQ(rect(s["A"]), juce::Rectangle<int>(0, 24, a.getWidth() - 2, 676)) << s["A"];
    EXPECT_TRUE(contains(s["layout"], "<MAIN><VERTICAL-SPLIT RESIZE-MODE=\"1\" WIDTH=\"1000\" HEIGHT=\"700\"><CONTENT NAME=\"A\""))
        << s["layout"];
    EXPECT_EQ(s["buttons"], "");
}

TEST_F(DockWindows, ReleasedOverNothingItFloatsAndItsTitleBarDocksItAsATab)
{
    Gallery g;
    ASSERT_TRUE(g.ok());
    g.waitFor([](State& s) { return !s.empty(); });
    dragTitleStripOut(g, "A", {1300, 850});
    Gallery::release();
    auto s = g.waitFor([](State& s) { return s["floating"] == "1" && s["alpha"] == "1.00" && !contains(s["layout"], "<CONTENT NAME=\"A\""); });
    EXPECT_EQ(s["alpha"], "1.00");
    EXPECT_FALSE(contains(s["layout"], "<CONTENT NAME=\"A\"")) << s["layout"];
    EXPECT_TRUE(contains(s["layout"], "<FLOATING NAME=\"A\"")) << s["layout"];
    const auto a = rect(s["A"]);
    ASSERT_FALSE(a.isEmpty());
    EXPECT_GE(a.getRight(), 1000);

    // The window's own title bar lies above the panel.
    Gallery::move(a.getX() + 60, a.getY() - 12);
    Gallery::press();
    // Over the documents: local buttons, but no centre one.
    const auto docs = rect(s["documents"]);
    s = g.moveUntil(docs.getCentreX() - 40, docs.getCentreY() + 60, [](State& s) { return contains(s["buttons"], "localDockLeft"); });
    EXPECT_TRUE(contains(s["buttons"], "localDockLeft")) << s["buttons"];
    EXPECT_FALSE(contains(s["buttons"], "localDockCenter")) << s["buttons"];
    // Onto B's centre button. Under a full machine a release right after
    // the last step may still find the window where it was; the drag is
    // then made again from the window's title bar where it now floats.
    const auto b = rect(s["B"]);
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        if (attempt > 0)
        {
            const auto now = rect(s["A"]);
            Gallery::move(now.getX() + 60, now.getY() - 12);
            Gallery::press();
            Gallery::move(now.getX() + 90, now.getY() - 12);
        }
        s = g.moveUntil(b.getCentreX(), b.getCentreY(), [](State& s) { return contains(s["buttons"], "localDockCenter*"); });
        EXPECT_TRUE(contains(s["buttons"], "localDockCenter*")) << s["buttons"];
        Gallery::release();
        s = g.waitFor([](State& s) { return s["floating"] == "0"; });
        if (s["floating"] == "0")
            break;
    }
    EXPECT_EQ(s["floating"], "0");
    EXPECT_TRUE(contains(s["layout"], "<TABS SELECTEDINDEX=\"1\" RESIZE-MODE=\"0\"")) << s["layout"];
    EXPECT_TRUE(contains(s["layout"], "<CONTENT NAME=\"B\"/><CONTENT NAME=\"A\"/></TABS>")) << s["layout"];
    EXPECT_FALSE(hasWindowNamed("A"));
    // A shows where B was, under the tab strip.
    EXPECT_EQ(rect(s["A"]), b) << s["A"];
}

TEST_F(DockWindows, ClosingAFloatingWindowKeepsThePanelAndItsShowCommandDocksItBack)
{
    Gallery g;
    ASSERT_TRUE(g.ok());
    auto s = g.waitFor([](State& s) { return !s.empty(); });
    const auto before = rect(s["A"]);
    dragTitleStripOut(g, "A", {1250, 800});
    Gallery::release();
    s = g.waitFor([](State& s) { return s["floating"] == "1" && !s["closebuttons"].empty(); });
    const auto close = rect(s["closebuttons"]);
    ASSERT_FALSE(close.isEmpty()) << s["closebuttons"];
    // A window just mapped on a busy machine may miss the first click.
    for (int attempt = 0; attempt < 3 && s["floating"] != "0"; ++attempt)
    {
        Gallery::click(close.getCentreX(), close.getCentreY());
        s = g.waitFor([](State& s) { return s["floating"] == "0"; });
    }
    EXPECT_EQ(s["floating"], "0");
    EXPECT_EQ(s["A"], "hidden");
    EXPECT_FALSE(hasWindowNamed("A"));
    ASSERT_TRUE(g.key("F1"));
    s = g.waitFor([](State& s) { return s["A"] != "hidden"; });
    // Back right of the documents, where it was (its dock as wide as the
    // panel last was, so the panel may lose half a splitter).
    auto backWhereItWas = [&](const juce::Rectangle<int>& r) {
        EXPECT_EQ(r.getRight(), before.getRight()) << r.toString();
        EXPECT_EQ(r.getY(), before.getY());
        EXPECT_EQ(r.getHeight(), before.getHeight());
        EXPECT_NEAR(r.getWidth(), before.getWidth(), 4);
    };
    backWhereItWas(rect(s["A"]));
    EXPECT_EQ(s["floating"], "0");
    // Shown: the command hides it; once more and it comes back.
    ASSERT_TRUE(g.key("F1"));
    s = g.waitFor([](State& s) { return s["A"] == "hidden"; });
    EXPECT_EQ(s["A"], "hidden");
    ASSERT_TRUE(g.key("F1"));
    s = g.waitFor([](State& s) { return s["A"] != "hidden"; });
    backWhereItWas(rect(s["A"]));
}

TEST_F(DockWindows, SplittersDragAndDocumentTabsClose)
{
    Gallery g;
    ASSERT_TRUE(g.ok());
    auto s = g.waitFor([](State& s) { return !s.empty(); });
    const auto b = rect(s["B"]);
    ASSERT_EQ(b.getX(), 752) << s["B"];
    // The root's splitter lies between 748 and 752.
    Gallery::move(750, 400);
    Gallery::press();
    Gallery::move(700, 400);
    Gallery::move(650, 400);
    Gallery::release();
    s = g.waitFor([](State& s) { return rect(s["B"]).getX() == 652; });
    EXPECT_EQ(rect(s["B"]), juce::Rectangle<int>(652, 24, 348, 676)) << s["B"];

    // Tabs: "Song* 0 W selected,Take X W,Mix X W"
    auto tab = [&](const std::string& title) {
        for (const auto& t : split(g.state()["tabs"], ','))
            if (t.rfind(title + " ", 0) == 0)
            {
                std::istringstream in(t.substr(title.size() + 1));
                float x = 0, w = 0;
                in >> x >> w;
                return juce::Rectangle<float>(x, 0, w, 24);
            }
        return juce::Rectangle<float>();
    };
    const auto docs = rect(s["documents"]);
    const auto take = tab("Take");
    ASSERT_FALSE(take.isEmpty()) << s["tabs"];
    // Its close button: 10 x 10, 28 pixels left of the tab's right edge.
    // A click lost on a busy machine is given again while nothing closed.
    auto clickUntil = [&](int x, int y, int button, const std::string& line) {
        for (int attempt = 0; attempt < 3; ++attempt)
        {
            Gallery::click(x, y, button);
            if (g.says(line))
                return true;
        }
        return false;
    };
    EXPECT_TRUE(clickUntil(docs.getX() + juce::roundToInt(take.getRight()) - 23, docs.getY() + 12, 1, "closed Take"));
    const auto mix = tab("Mix");
    ASSERT_FALSE(mix.isEmpty());
    EXPECT_TRUE(clickUntil(docs.getX() + juce::roundToInt(mix.getCentreX()), docs.getY() + 12, 2, "closed Mix"));
    // The modified song asks in the real box; Return answers yes, which saves.
    const auto song = tab("Song*");
    ASSERT_FALSE(song.isEmpty()) << g.state()["tabs"];
    // A busy machine may lose the click that lands while the tab strip
    // repaints after the close above: click again until the box is up.
    std::string box;
    for (int attempt = 0; attempt < 3 && box.empty(); ++attempt)
    {
        Gallery::click(docs.getX() + juce::roundToInt(song.getRight()) - 23, docs.getY() + 12);
        box = velk::uitest::findWindow("You might lose some changes!", 5000);
    }
    ASSERT_FALSE(box.empty()) << "no question box";
    velk::uitest::xdotool({"windowfocus", "--sync", box});
    velk::uitest::xdotool({"key", "Return"});
    EXPECT_TRUE(g.says("save Song"));
    EXPECT_TRUE(g.says("closed Song"));
    s = g.waitFor([](State& s) { return s["tabs"].empty(); });
    EXPECT_EQ(s["tabs"], "");
}

TEST_F(DockWindows, StripsTabsAndFocusInTheirColours)
{
    Gallery g;
    ASSERT_TRUE(g.ok());
    auto s = g.waitFor([](State& s) { return !s.empty(); });
    const auto docs = rect(s["documents"]);
    // Tab widths: the title in the theme's font plus 58.
    velk::DarkTheme theme(velk::localization::English);
    const auto font = theme.getInternationalFont(17.0f, 0);
    float x = 0;
    for (const auto& t : split(s["tabs"], ','))
    {
        const auto title = t.substr(0, t.find(' '));
        juce::AttributedString text(title);
        text.setFont(font);
        juce::TextLayout layout;
        layout.createLayout(text, 4096.0f);
        std::istringstream in(t.substr(title.size() + 1));
        float tx = 0, w = 0;
        in >> tx >> w;
        EXPECT_NEAR(w, layout.getWidth() + 58.0f, 0.02f) << title;
        EXPECT_NEAR(tx, x, 1.0f) << title;
        x += w;
    }
    // Clicking the selected tab gives the documents the keyboard focus.
    Gallery::click(docs.getX() + 40, docs.getY() + 14);
    auto image = g.shot();
    ASSERT_TRUE(image.isValid());
    const int row = docs.getY() + 20;
    EXPECT_TRUE(near(image.getPixelAt(docs.getX() + 30, row), juce::Colour(0xfff8b824), 3))
        << describe(image.getPixelAt(docs.getX() + 30, row));
    EXPECT_TRUE(near(image.getPixelAt(docs.getX() + juce::roundToInt(x) + 40, docs.getY() + 10), juce::Colour(0xff31343c), 3));
    const auto takeX = docs.getX() + juce::roundToInt(split(s["tabs"], ',').size() > 1 ? x / 2 : 0);
    EXPECT_TRUE(near(image.getPixelAt(takeX, row), juce::Colour(0xff646a7b), 3)) << describe(image.getPixelAt(takeX, row));

    // Focus to B: the selected document tab turns grey, B's strip shows the focus line.
    const auto b = rect(s["B"]);
    Gallery::click(b.getCentreX(), b.getCentreY());
    image = g.shot();
    EXPECT_TRUE(near(image.getPixelAt(docs.getX() + 30, row), juce::Colour(0xffcecece), 3))
        << describe(image.getPixelAt(docs.getX() + 30, row));
    EXPECT_TRUE(near(image.getPixelAt(b.getX() + 100, b.getY() - 1), juce::Colour(0xfff8b824), 3))
        << describe(image.getPixelAt(b.getX() + 100, b.getY() - 1));
    EXPECT_TRUE(near(image.getPixelAt(b.getX() + 100, b.getY() - 12), juce::Colour(0xff31343c), 3));
    // A has no focus: no line.
    const auto a = rect(s["A"]);
    EXPECT_TRUE(near(image.getPixelAt(a.getX() + 100, a.getY() - 1), juce::Colour(0xff31343c), 3))
        << describe(image.getPixelAt(a.getX() + 100, a.getY() - 1));
}

TEST_F(DockWindows, SplitPaneGeometryOnScreen)
{
    struct Case
    {
        const char* sizes;
        const char* size;
        std::vector<juce::Rectangle<int>> expected;
    };
    const Case cases[] = {
        {"p300,p700", "1000x200", {{0, 0, 298, 200}, {302, 0, 698, 200}}},
        {"p300,f0,p200", "400x200", {{0, 0, 238, 200}, {242, 0, 20, 200}, {266, 0, 158, 200}}},
    };
    for (const auto& c : cases)
    {
        Gallery g({"--scene", "split", "--sizes", c.sizes, "--size", c.size});
        ASSERT_TRUE(g.ok());
        const auto lines = split(g.child->output(), '\n');
        std::string last;
        for (const auto& l : lines)
            if (l.rfind("split|", 0) == 0)
                last = l;
        const auto parts = split(last, '|');
        ASSERT_EQ(parts.size(), c.expected.size() + 1) << last;
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ(juce::Rectangle<int>::fromString(parts[i + 1].substr(parts[i + 1].find('=') + 1)), c.expected[i])
                << c.sizes << " " << parts[i + 1];
        const auto image = g.shot();
        ASSERT_TRUE(image.isValid());
        const auto first = c.expected[0];
        EXPECT_TRUE(near(image.getPixelAt(first.getRight() - 1, 100), juce::Colour(0xffc04040), 2));
        for (int x = first.getRight(); x < first.getRight() + 4; ++x)
            EXPECT_TRUE(near(image.getPixelAt(x, 100), juce::Colour(0xff232429), 2)) << x << describe(image.getPixelAt(x, 100));
        EXPECT_TRUE(near(image.getPixelAt(first.getRight() + 4, 100), juce::Colour(0xff40c040), 2));
    }
}

TEST_F(DockWindows, UnderAWindowManagerFloatingWindowsStayOnTopAndAMinimisedOneComesBack)
{
    ASSERT_NE(velk::uitest::findProgram("openbox"), "") << "openbox is not installed (Debian package openbox)";
    ASSERT_NE(velk::uitest::findProgram("xprop"), "") << "xprop is not installed";
    velk::uitest::Child wm({"openbox", "--sm-disable"});
    ASSERT_TRUE(wm.started());
    // Wait until the window manager has taken the screen.
    bool managed = false;
    for (int i = 0; i < 50 && !managed; ++i)
    {
        std::string out;
        velk::uitest::run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, &out);
        managed = contains(out, "window id");
        if (!managed)
            velk::uitest::xdotool({"sleep", "0.1"});
    }
    ASSERT_TRUE(managed) << "openbox did not start";
    Gallery g;
    ASSERT_TRUE(g.ok());
    auto s = g.waitFor([](State& s) { return !s.empty() && !rect(s["A"]).isEmpty(); });
    dragTitleStripOut(g, "A", {1300, 850});
    Gallery::release();
    s = g.waitFor([](State& s) { return s["floating"] == "1" && s["alpha"] == "1.00"; });
    ASSERT_EQ(s["floating"], "1");
    const auto id = velk::uitest::findWindow("A", 5000);
    ASSERT_FALSE(id.empty());
    std::string props;
    velk::uitest::run({"xprop", "-id", id, "_NET_WM_STATE"}, &props);
    EXPECT_TRUE(contains(props, "_NET_WM_STATE_ABOVE")) << props;

    velk::uitest::xdotool({"windowminimize", "--sync", id});
    s = g.waitFor([](State& s) { return s["A"] == "hidden"; });
    ASSERT_EQ(s["A"], "hidden");
    // Its show command brings the window back rather than docking A twice.
    ASSERT_TRUE(g.key("F1"));
    s = g.waitFor([](State& s) { return s["A"] != "hidden"; });
    EXPECT_NE(s["A"], "hidden");
    EXPECT_EQ(s["floating"], "1");
    EXPECT_FALSE(contains(s["layout"], "<CONTENT NAME=\"A\"")) << s["layout"];
    EXPECT_TRUE(hasWindowNamed("A"));
    g.child->stop();
    wm.stop();
}

TEST_F(DockWindows, ASavedLayoutFileBringsTheArrangementBack)
{
    velk::uitest::TempFolder folder;
    const auto file = folder.file("mine.zelyt");
    ::setenv("VELK_DOCK_LAYOUT", file.getFullPathName().toRawUTF8(), 1);
    Gallery g;
    ::unsetenv("VELK_DOCK_LAYOUT");
    ASSERT_TRUE(g.ok());
    auto s = g.waitFor([](State& s) { return !s.empty(); });
    const auto saved = s["layout"];
    const auto a = rect(s["A"]);
    ASSERT_TRUE(g.key("F5"));
    ASSERT_TRUE(g.says("saved"));
    // A floats off; then the file puts it back.
    dragTitleStripOut(g, "A", {1300, 850});
    Gallery::release();
    s = g.waitFor([](State& s) { return s["floating"] == "1" && !contains(s["layout"], "<CONTENT NAME=\"A\""); });
    ASSERT_EQ(s["floating"], "1");
    ASSERT_TRUE(g.key("F6"));
    ASSERT_TRUE(g.says("loaded"));
    s = g.waitFor([&](State& s) { return s["layout"] == saved; });
    EXPECT_EQ(s["layout"], saved);
    EXPECT_EQ(s["floating"], "0");
    EXPECT_EQ(rect(s["A"]), a) << s["A"];
    EXPECT_FALSE(hasWindowNamed("A"));
}

TEST_F(DockWindows, ATabBeyondTheStripComesToTheFrontFromTheOverflowMenu)
{
    Gallery g({"--documents", "8"});
    ASSERT_TRUE(g.ok());
    auto s = g.waitFor([](State& s) { return !s.empty(); });
    const auto docs = rect(s["documents"]);
    auto tabs = split(s["tabs"], ',');
    ASSERT_EQ(tabs.size(), 11u) << s["tabs"];
    EXPECT_EQ(tabs.back().rfind("Doc 8 ", 0), 0u) << tabs.back();
    // The menu button sits at the strip's right end; the last entry is Doc 8.
    Gallery::click(docs.getRight() - 12, docs.getY() + 12);
    velk::uitest::xdotool({"sleep", "0.4"});
    velk::uitest::xdotool({"key", "Up"});
    velk::uitest::xdotool({"key", "Return"});
    s = g.waitFor([](State& s) { return s["tabs"].rfind("Doc 8 0 ", 0) == 0; });
    tabs = split(s["tabs"], ',');
    ASSERT_FALSE(tabs.empty());
    EXPECT_EQ(tabs.front().rfind("Doc 8 0 ", 0), 0u) << s["tabs"];
    EXPECT_TRUE(contains(tabs.front(), "selected")) << tabs.front();
    EXPECT_EQ(tabs.size(), 11u);
}

TEST_F(DockWindows, ATabDraggedOutWithTheMiddleButtonStaysATab)
{
    // As with the title strip: a press the loaded server loses is made again
    // in a fresh gallery, at most three times.
    std::unique_ptr<Gallery> gallery;
    State s;
    juce::Rectangle<int> tabC;
    std::string saved;
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        if (gallery != nullptr)
        {
            Gallery::release(2);
            Gallery::move(1500, 950);
            gallery.reset();
            for (int i = 0; i < 50 && hasWindowNamed("C"); ++i)
                velk::uitest::xdotool({"sleep", "0.1"});
        }
        gallery = std::make_unique<Gallery>(std::vector<std::string>{"--tabbed", "1"});
        ASSERT_TRUE(gallery->ok());
        s = gallery->waitFor([](State& s) { return !s.empty() && !s["paneltabs"].empty(); });
        // "B x y w h,C x y w h"
        const auto tabs = split(s["paneltabs"], ',');
        ASSERT_EQ(tabs.size(), 2u) << s["paneltabs"];
        tabC = rect(tabs[1].substr(2));
        ASSERT_FALSE(tabC.isEmpty());
        saved = s["layout"];
        Gallery::move(tabC.getX() + 12, tabC.getCentreY());
        Gallery::press(2);
        Gallery::move(tabC.getX() + 40, tabC.getCentreY() + 30);
        Gallery::move(tabC.getX() + 60, tabC.getCentreY() + 200);
        s = gallery->waitFor([](State& s) { return s["floating"] == "1"; });
        if (s["floating"] == "1")
            break;
    }
    Gallery& g = *gallery;
    ASSERT_EQ(s["floating"], "1") << "the drag made no window";
    Gallery::release(2);
    s = g.waitFor([](State& s) { return s["floating"] == "0"; });
    EXPECT_EQ(s["floating"], "0");
    EXPECT_EQ(s["buttons"], "");
    EXPECT_EQ(s["layout"], saved);
    EXPECT_EQ(split(s["paneltabs"], ',').size(), 2u) << s["paneltabs"];
    EXPECT_FALSE(hasWindowNamed("C"));
    // C's panel is back behind its tab: choosing the tab shows it in the pane.
    Gallery::click(tabC.getCentreX() - 10, tabC.getCentreY());
    s = g.waitFor([](State& s) { return s["C"] != "hidden"; });
    const auto c = rect(s["C"]);
    EXPECT_EQ(c.getY(), tabC.getBottom()) << s["C"];
    EXPECT_EQ(c.getHeight(), 676);
    EXPECT_EQ(s["B"], "hidden");
}

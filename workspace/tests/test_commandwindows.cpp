// The command test window and the file dialog on a private X server, driven
// by xdotool (real input) and photographed with ImageMagick.
#include "GuiTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

using velk::uitest::describe;
using velk::uitest::near;
using velk::uitest::xdotool;

namespace
{
std::string str(int v)
{
    return std::to_string(v);
}

class Gallery
{
public:
    Gallery(const std::string& scene, const std::vector<std::string>& extra = {})
    {
        static int counter = 0;
        title = "velk-commands-" + scene + "-" + str(++counter);
        std::vector<std::string> args{std::string(VELK_GALLERY_DIR) + "/velk-commandgallery", "--scene", scene,
                                      "--title", title, "--size", "640x300"};
        args.insert(args.end(), extra.begin(), extra.end());
        child = std::make_unique<velk::uitest::Child>(args);
        window = velk::uitest::waitForReadyWindow(*child, title);
    }

    bool ok() const { return !window.empty(); }
    std::string output() const { return child->output(); }

    std::vector<std::string> lines() const
    {
        std::vector<std::string> all;
        std::stringstream in(output());
        for (std::string line; std::getline(in, line);)
            all.push_back(line);
        return all;
    }
    int count(const std::string& line) const
    {
        int n = 0;
        for (const auto& l : lines())
            n += l == line ? 1 : 0;
        return n;
    }
    // Waits until the line has been printed `times` times.
    bool says(const std::string& line, int times = 1, int timeoutMs = 15000) const
    {
        for (int waited = 0; waited < timeoutMs; waited += 50)
        {
            if (count(line) >= times)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // The words after the prefix of the last line that starts with it.
    std::vector<int> numbers(const std::string& prefix, int timeoutMs = 5000) const
    {
        for (int waited = 0; waited < timeoutMs; waited += 50)
        {
            const auto all = lines();
            for (auto l = all.rbegin(); l != all.rend(); ++l)
                if (l->rfind(prefix, 0) == 0)
                {
                    std::vector<int> values;
                    std::stringstream in(l->substr(prefix.size()));
                    for (int v; in >> v;)
                        values.push_back(v);
                    return values;
                }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return {};
    }
    juce::Rectangle<int> at(const std::string& name) const
    {
        const auto v = numbers("at " + name + " ");
        return v.size() == 4 ? juce::Rectangle<int>(v[0], v[1], v[2], v[3]) : juce::Rectangle<int>();
    }

    std::string title, window;
    std::unique_ptr<velk::uitest::Child> child;
};

// Real pointer and keys, in screen coordinates (windows sit at 0,0 without a
// window manager, so the gallery's window coordinates are screen coordinates).
// No --sync: it waits for a motion that never comes when the pointer is there.
bool moveTo(juce::Point<int> p)
{
    return xdotool({"mousemove", str(p.x), str(p.y)}) && xdotool({"sleep", "0.15"});
}
bool clickAt(juce::Point<int> p)
{
    return moveTo(p) && xdotool({"click", "1"}) && xdotool({"sleep", "0.3"});
}
bool pressAt(juce::Point<int> p)
{
    return moveTo(p) && xdotool({"mousedown", "1"}) && xdotool({"sleep", "0.1"}) && xdotool({"mouseup", "1"})
           && xdotool({"sleep", "0.3"});
}
bool keys(const std::vector<std::string>& names)
{
    std::vector<std::string> args{"key", "--delay", "80"};
    args.insert(args.end(), names.begin(), names.end());
    return xdotool(args) && xdotool({"sleep", "0.3"});
}

// The geometry of the first visible window of that exact name, in the screen.
juce::Rectangle<int> windowGeometry(const std::string& name)
{
    std::string out;
    if (velk::uitest::run({"xdotool", "search", "--sync", "--onlyvisible", "--name", "^" + name + "$",
                           "getwindowgeometry", "--shell"},
                          &out)
        != 0)
        return {};
    std::map<std::string, int> v;
    std::stringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (auto eq = line.find('='); eq != std::string::npos)
            v[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
    return {v["X"], v["Y"], v["WIDTH"], v["HEIGHT"]};
}

juce::var readJson(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return juce::JSON::parse(juce::String(text.str()));
}

juce::Rectangle<int> boundsOf(const juce::var& all, const char* name)
{
    const auto* a = all[name].getArray();
    if (a == nullptr || a->size() != 4)
        return {};
    return {int((*a)[0]), int((*a)[1]), int((*a)[2]), int((*a)[3])};
}

class CommandWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(velk::uitest::startPrivateDisplay(), "") << "private X server";
        for (const char* tool : {"xdotool", "/usr/bin/import"})
            ASSERT_NE(velk::uitest::findProgram(tool), "") << tool << " is not installed";
    }
};

const juce::Colour toolbarColour(0xff454954);
} // namespace

TEST_F(CommandWindowTest, ToolbarButtonsStatesTooltipsMenusAndKeys)
{
    velk::uitest::TempFolder temp;
    const auto json = temp.file("bounds.json").getFullPathName().toStdString();
    Gallery g("commands", {"--dump-bounds", json});
    ASSERT_TRUE(g.ok()) << g.output();

    const auto bounds = readJson(json);
    EXPECT_EQ(boundsOf(bounds, "toolbar"), juce::Rectangle<int>(0, 24, 640, 44));
    EXPECT_EQ(boundsOf(bounds, "New"), juce::Rectangle<int>(8, 32, 32, 28));
    EXPECT_EQ(boundsOf(bounds, "Open"), juce::Rectangle<int>(40, 32, 32, 28));
    EXPECT_EQ(boundsOf(bounds, "Zoom"), juce::Rectangle<int>(80, 32, 44, 28));
    EXPECT_EQ(boundsOf(bounds, "Loop"), juce::Rectangle<int>(132, 32, 32, 28));
    EXPECT_EQ(boundsOf(bounds, "Off"), juce::Rectangle<int>(164, 32, 32, 28));
    const auto record = boundsOf(bounds, "Record");
    EXPECT_EQ(record.getPosition(), juce::Point<int>(204, 32));
    EXPECT_GT(record.getWidth(), 42 + 30);

    auto shot = velk::uitest::screenshot(g.window);
    ASSERT_TRUE(shot.isValid());
    // The toolbar's own fill around and between the buttons.
    for (auto p : {juce::Point<int>(4, 46), juce::Point<int>(76, 46), juce::Point<int>(128, 46),
                   juce::Point<int>(400, 50), juce::Point<int>(300, 28)})
        EXPECT_TRUE(near(shot.getPixelAt(p.x, p.y), toolbarColour, 2)) << p.toString() << describe(shot.getPixelAt(p.x, p.y));
    const auto loopBefore = shot.getPixelAt(136, 36);

    // The disabled button ignores a click; the loop button runs its command
    // and shows the ticked state it reports.
    ASSERT_TRUE(clickAt({180, 46}));
    ASSERT_TRUE(clickAt({148, 46}));
    ASSERT_TRUE(g.says("invoked Loop"));
    EXPECT_EQ(g.count("invoked Off"), 0);
    juce::Colour loopAfter;
    for (int i = 0; i < 30 && !(loopAfter.getRed() > 200 && loopAfter.getBlue() < 100); ++i)
    {
        xdotool({"sleep", "0.1"});
        loopAfter = velk::uitest::screenshot(g.window).getPixelAt(136, 36);
    }
    EXPECT_TRUE(loopAfter.getRed() > 200 && loopAfter.getBlue() < 100)
        << describe(loopBefore) << " -> " << describe(loopAfter);
    EXPECT_FALSE(loopBefore.getRed() > 200 && loopBefore.getBlue() < 100) << describe(loopBefore);

    // Hovering shows the description with the key in the platform's text.
    ASSERT_TRUE(moveTo({24, 46}));
    EXPECT_TRUE(g.says("tooltip Creates a new recording (ctrl + N)")) << g.output();

    // The default key reaches the command through the key mappings.
    ASSERT_TRUE(moveTo({400, 200}));
    ASSERT_TRUE(keys({"ctrl+n"}));
    ASSERT_TRUE(g.says("invoked New")) << g.output();

    // The menu bar's File menu: its first entry is the command, the dynamic
    // entries stand in place of their item.
    ASSERT_TRUE(clickAt({20, 12}));
    ASSERT_TRUE(g.says("menus 1")) << g.output();
    const auto popup = g.numbers("popup ");
    ASSERT_EQ(popup.size(), 4u) << g.output();
    EXPECT_LE(std::abs(popup[1] - 24), 2) << g.output(); // right under the bar
    const auto root = velk::uitest::screenshot("root");
    ASSERT_TRUE(root.isValid());
    const juce::Rectangle<int> menuArea(popup[0], popup[1], popup[2], popup[3]);
    // Text is drawn in the menu: more than its flat background.
    EXPECT_GT(velk::uitest::countDifferent(root, menuArea.reduced(4), root.getPixelAt(popup[0] + popup[2] - 6, popup[1] + 6), 30), 50);
    ASSERT_TRUE(keys({"Down", "Return"}));
    EXPECT_TRUE(g.says("invoked New", 2)) << g.output();

    // The last title is a command, and its menu is empty: nothing opens.
    ASSERT_TRUE(clickAt({122, 12}));
    ASSERT_TRUE(keys({"Escape"}));
    EXPECT_EQ(g.count("invoked Save"), 0);
}

TEST_F(CommandWindowTest, DropDownMenuChoosesASubCommandAndTogglesTheButton)
{
    Gallery g("commands");
    ASSERT_TRUE(g.ok()) << g.output();
    const auto before = velk::uitest::screenshot(g.window).getPixelAt(84, 36);
    // The drop-down part of Zoom: the right half of its height.
    ASSERT_TRUE(pressAt({80 + 40, 46}));
    ASSERT_TRUE(g.says("menus 1")) << g.output();
    const auto popup = g.numbers("popup ");
    ASSERT_EQ(popup.size(), 4u);
    EXPECT_EQ(popup[0], 80);
    EXPECT_LE(std::abs(popup[1] - 60), 2);
    EXPECT_EQ(g.count("invoked Zoom"), 0); // the press on the strip is no click
    ASSERT_TRUE(keys({"Down", "Down", "Down", "Return"}));
    ASSERT_TRUE(g.says("invoked Stereo")) << g.output();
    ASSERT_TRUE(g.says("menus 0"));
    // Stereo is now ticked, so its group's button shows toggled.
    juce::Colour after;
    for (int i = 0; i < 30 && !(after.getRed() > 200 && after.getBlue() < 100); ++i)
    {
        xdotool({"sleep", "0.1"});
        after = velk::uitest::screenshot(g.window).getPixelAt(84, 36);
    }
    EXPECT_TRUE(after.getRed() > 200 && after.getBlue() < 100) << describe(before) << " -> " << describe(after);
    // The body of the button is a click on its own command.
    ASSERT_TRUE(clickAt({90, 46}));
    EXPECT_TRUE(g.says("invoked Zoom")) << g.output();
}

TEST_F(CommandWindowTest, DropDownSurvivesTheToolbarChangingUnderIt)
{
    {
        Gallery g("commands", {"--rebuild-while-open", "1"});
        ASSERT_TRUE(g.ok()) << g.output();
        ASSERT_TRUE(pressAt({120, 46}));
        ASSERT_TRUE(g.says("rebuilt")) << g.output();
        // The open menu still works, and a new drop-down opens afterwards.
        ASSERT_TRUE(keys({"Down", "Down", "Return"}));
        EXPECT_TRUE(g.says("invoked Mono")) << g.output();
        ASSERT_TRUE(g.says("menus 0"));
        ASSERT_TRUE(pressAt({120, 46}));
        EXPECT_TRUE(g.says("menus 1", 2)) << g.output();
        ASSERT_TRUE(keys({"Escape"}));
        EXPECT_TRUE(g.child->running());
    }
    {
        Gallery g("commands", {"--delete-while-open", "1"});
        ASSERT_TRUE(g.ok()) << g.output();
        ASSERT_TRUE(pressAt({120, 46}));
        ASSERT_TRUE(g.says("deleted")) << g.output();
        ASSERT_TRUE(keys({"Escape"}));
        ASSERT_TRUE(g.says("menus 0")) << g.output();
        // The new toolbar opens its own drop-down and runs the chosen command.
        ASSERT_TRUE(pressAt({120, 46}));
        ASSERT_TRUE(g.says("menus 1", 2)) << g.output();
        ASSERT_TRUE(keys({"Down", "Return"}));
        EXPECT_TRUE(g.says("invoked Zoom")) << g.output();
        EXPECT_TRUE(g.child->running());
    }
}

namespace
{
void touch(const juce::File& f)
{
    f.getParentDirectory().createDirectory();
    f.replaceWithText("x");
}
} // namespace

TEST_F(CommandWindowTest, SaveDialogTypeRowRenamesAndExtraButtonRuns)
{
    velk::uitest::TempFolder temp;
    touch(temp.file("a.wav"));
    touch(temp.file("b.mp3"));
    const auto dir = temp.path().string();
    Gallery g("save", {"--dir", dir, "--initial", "/x/take.wav", "--extra", "1"});
    ASSERT_TRUE(g.ok()) << g.output();
    ASSERT_TRUE(g.says("dialog")) << g.output();
    ASSERT_TRUE(g.says("name take.wav")) << g.output();

    const auto label = g.at("fileTypeLabel"), box = g.at("fileTypeBox"), extra = g.at("extraButton0");
    EXPECT_EQ(label.getWidth(), 80);
    EXPECT_EQ(label.getHeight(), 22);
    EXPECT_EQ(box, juce::Rectangle<int>(label.getX() + 80, label.getY(), 320, 22));
    EXPECT_EQ(extra, juce::Rectangle<int>(label.getX() + 400, label.getY() - 6, 92, 34));

    const auto dialog = velk::uitest::findWindow("Save audio");
    ASSERT_FALSE(dialog.empty());
    const auto geometry = windowGeometry("Save audio");
    const auto shot = velk::uitest::screenshot(dialog);
    ASSERT_TRUE(shot.isValid());
    // The label's text is drawn inside its box.
    const auto inShot = label.translated(-geometry.getX(), -geometry.getY());
    EXPECT_GT(velk::uitest::countDifferent(shot, inShot, shot.getPixelAt(inShot.getRight() - 1, inShot.getY()), 40), 20);

    // The extra button runs while the dialog stays open.
    ASSERT_TRUE(clickAt(extra.getCentre()));
    ASSERT_TRUE(g.says("options 0")) << g.output();
    EXPECT_EQ(g.count("done"), 0);

    // Choosing the second type in the pop-up renames the file.
    ASSERT_TRUE(clickAt(box.getCentre()));
    const auto menu = windowGeometry("menu");
    ASSERT_FALSE(menu.isEmpty()) << "no pop-up of the types";
    ASSERT_TRUE(clickAt({menu.getCentreX(), menu.getY() + menu.getHeight() * 3 / 4}));
    ASSERT_TRUE(g.says("name take.mp3")) << g.output();
    ASSERT_TRUE(clickAt(extra.getCentre()));
    ASSERT_TRUE(g.says("options 1")) << g.output();

    ASSERT_TRUE(clickAt(g.at("okButton").getCentre()));
    ASSERT_TRUE(g.says("done")) << g.output();
    const auto lines = g.lines();
    const std::vector<std::string> tail(lines.end() - 5, lines.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"result 1", "path /previous", "path " + dir + "/take.mp3", "index 1", "done"}));
}

TEST_F(CommandWindowTest, SaveDialogTypedPathWithReturnAndCancel)
{
    velk::uitest::TempFolder temp;
    touch(temp.file("sub/old.wav"));
    const auto dir = temp.path().string();
    {
        Gallery g("save", {"--dir", dir, "--initial", "/x/take.wav"});
        ASSERT_TRUE(g.ok()) << g.output();
        ASSERT_TRUE(g.says("dialog")) << g.output();
        ASSERT_TRUE(clickAt(g.at("fileNameBox").getCentre()));
        ASSERT_TRUE(keys({"ctrl+a"}));
        const auto typed = dir + "/sub/typed.wav";
        ASSERT_TRUE(xdotool({"type", "--delay", "20", typed}));
        ASSERT_TRUE(keys({"Return"}));
        ASSERT_TRUE(g.says("done")) << g.output();
        const auto lines = g.lines();
        const std::vector<std::string> tail(lines.end() - 5, lines.end());
        EXPECT_EQ(tail, (std::vector<std::string>{"result 1", "path /previous", "path " + typed, "index 0", "done"}));
    }
    {
        // A bare name with Return is saved in the shown folder, with the
        // selected type's extension added.
        Gallery g("save", {"--dir", dir, "--initial", "/x/take.mp3"});
        ASSERT_TRUE(g.ok()) << g.output();
        ASSERT_TRUE(g.says("dialog")) << g.output();
        ASSERT_TRUE(clickAt(g.at("fileNameBox").getCentre()));
        ASSERT_TRUE(keys({"ctrl+a"}));
        ASSERT_TRUE(xdotool({"type", "--delay", "20", "noext"}));
        ASSERT_TRUE(keys({"Return"}));
        ASSERT_TRUE(g.says("done")) << g.output();
        const auto lines = g.lines();
        const std::vector<std::string> tail(lines.end() - 5, lines.end());
        EXPECT_EQ(tail, (std::vector<std::string>{"result 1", "path /previous", "path " + dir + "/noext.mp3", "index 1", "done"}));
    }
    {
        // An existing file is replaced only when the user agrees (the title
        // is a pattern for xdotool, hence the escaped question mark).
        Gallery g("save", {"--dir", dir + "/sub", "--initial", "/x/old.wav"});
        ASSERT_TRUE(g.ok()) << g.output();
        ASSERT_TRUE(g.says("dialog")) << g.output();
        ASSERT_TRUE(clickAt(g.at("okButton").getCentre()));
        ASSERT_FALSE(velk::uitest::findWindow("Replace file?", 5000).empty()) << g.output();
        ASSERT_TRUE(keys({"Escape"}));
        EXPECT_FALSE(g.says("done", 1, 1000));
        ASSERT_TRUE(clickAt(g.at("okButton").getCentre()));
        ASSERT_FALSE(velk::uitest::findWindow("Replace file?", 5000).empty()) << g.output();
        ASSERT_TRUE(keys({"Return"}));
        ASSERT_TRUE(g.says("done")) << g.output();
        const auto lines = g.lines();
        const std::vector<std::string> tail(lines.end() - 5, lines.end());
        EXPECT_EQ(tail, (std::vector<std::string>{"result 1", "path /previous", "path " + dir + "/sub/old.wav", "index 0", "done"}));
    }
    {
        Gallery g("save", {"--dir", dir, "--initial", "/x/take.wav"});
        ASSERT_TRUE(g.ok()) << g.output();
        ASSERT_TRUE(g.says("dialog")) << g.output();
        ASSERT_TRUE(clickAt(g.at("cancelButton").getCentre()));
        ASSERT_TRUE(g.says("done")) << g.output();
        const auto lines = g.lines();
        const std::vector<std::string> tail(lines.end() - 4, lines.end());
        EXPECT_EQ(tail, (std::vector<std::string>{"result 0", "path /previous", "index 0", "done"}));
    }
}

// Without a modal loop (inside a host) the call returns while the dialog is
// open, and the answer comes when it closes: cancelled, or with the file.
TEST_F(CommandWindowTest, TheAsynchronousDialogReturnsAtOnceAndAnswersWhenItCloses)
{
    velk::uitest::TempFolder temp;
    touch(temp.file("take.wav"));
    const auto dir = temp.path().string();
    {
        Gallery g("open", {"--dir", dir, "--async", "1"});
        ASSERT_TRUE(g.ok()) << g.output();
        ASSERT_TRUE(g.says("dialog")) << g.output();
        const auto lines = g.lines();
        ASSERT_NE(std::find(lines.begin(), lines.end(), "returned"), lines.end()) << g.output();
        EXPECT_EQ(g.count("done"), 0) << "answered before the dialog closed";
        ASSERT_TRUE(clickAt(g.at("cancelButton").getCentre()));
        ASSERT_TRUE(g.says("done")) << g.output();
        const auto after = g.lines();
        const std::vector<std::string> tail(after.end() - 4, after.end());
        EXPECT_EQ(tail, (std::vector<std::string>{"result 0", "path /previous", "index 0", "done"}));
    }
    Gallery g("open", {"--dir", dir, "--async", "1"});
    ASSERT_TRUE(g.ok()) << g.output();
    ASSERT_TRUE(g.says("dialog")) << g.output();
    const auto list = g.at("fileList");
    ASSERT_TRUE(moveTo({list.getX() + 60, list.getY() + 10}));
    ASSERT_TRUE(xdotool({"click", "--repeat", "2", "--delay", "80", "1"}));
    ASSERT_TRUE(g.says("done")) << g.output();
    const auto lines = g.lines();
    const std::vector<std::string> tail(lines.end() - 5, lines.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"result 1", "path /previous", "path " + dir + "/take.wav", "index 0", "done"}));
}

TEST_F(CommandWindowTest, OpenDialogReturnsTheNameAsTheFileSystemHasIt)
{
    velk::uitest::TempFolder temp;
    // "Café" with the accent as a combining character (decomposed form).
    const std::string decomposed = "Cafe\xcc\x81.wav";
    {
        std::ofstream out(temp.path() / decomposed);
        out << "x";
    }
    touch(temp.file("notes.txt")); // not offered by the filters
    const auto dir = temp.path().string();
    {
        // Several files, in the list's order.
        velk::uitest::TempFolder several;
        for (const char* name : {"a.wav", "b.mp3", "c.bwf", "d.txt"})
            touch(several.file(name));
        const auto folder = several.path().string();
        Gallery g("open", {"--dir", folder, "--multiple", "1"});
        ASSERT_TRUE(g.ok()) << g.output();
        ASSERT_TRUE(g.says("dialog")) << g.output();
        const auto list = g.at("fileList");
        ASSERT_TRUE(clickAt({list.getX() + 60, list.getY() + 11}));
        ASSERT_TRUE(xdotool({"keydown", "shift"}));
        ASSERT_TRUE(clickAt({list.getX() + 60, list.getY() + 11 + 2 * 22}));
        ASSERT_TRUE(xdotool({"keyup", "shift"}));
        ASSERT_TRUE(clickAt(g.at("okButton").getCentre()));
        ASSERT_TRUE(g.says("done")) << g.output();
        const auto lines = g.lines();
        const std::vector<std::string> tail(lines.end() - 7, lines.end());
        EXPECT_EQ(tail, (std::vector<std::string>{"result 1", "path /previous", "path " + folder + "/a.wav",
                                                  "path " + folder + "/b.mp3", "path " + folder + "/c.bwf", "index 0",
                                                  "done"}));
    }
    Gallery g("open", {"--dir", dir});
    ASSERT_TRUE(g.ok()) << g.output();
    ASSERT_TRUE(g.says("dialog")) << g.output();
    const auto list = g.at("fileList");
    ASSERT_FALSE(list.isEmpty()) << g.output();
    // The only row offered is the wave file; a double click opens it.
    ASSERT_TRUE(moveTo({list.getX() + 60, list.getY() + 10}));
    ASSERT_TRUE(xdotool({"click", "--repeat", "2", "--delay", "80", "1"}));
    ASSERT_TRUE(g.says("done")) << g.output();
    const auto lines = g.lines();
    const std::vector<std::string> tail(lines.end() - 5, lines.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"result 1", "path /previous", "path " + dir + "/" + decomposed, "index 0", "done"}));
}

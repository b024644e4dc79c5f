// The media file browser in a real window on a private X server, driven by
// xdotool: previews through the audio engine on a JACK server of the test's
// own (the test's JACK client hears the engine's ports), the play and stop
// icons, the keys, drags into another component, a sub-folder that refreshes
// after a change on disk, and the last folder kept across browsers.

#include "core/tests/support/ExternalTools.h"
#include "core/tests/support/TemporaryFolder.h"
#include "engine/tests/JackTestSupport.h"
#include "ui/tests/support/GuiTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
namespace fs = std::filesystem;
using velk::jacktest::JackServer;
using velk::jacktest::Probe;

// Root mean square and zero-crossing frequency of the last `frames` captured
// frames of the left channel.
struct Heard
{
    double rms = 0.0;
    double frequency = 0.0;
};

Heard listen(Probe& probe, int milliseconds)
{
    probe.startCapture();
    velk::jacktest::runFor(milliseconds);
    probe.stopCapture();
    const auto& left = probe.getCaptured(0);
    const int64_t frames = std::min<int64_t>(probe.getCapturedFrames(), int64_t(left.size()));
    Heard heard;
    if (frames <= 0)
        return heard;
    double sum = 0.0;
    int crossings = 0;
    for (int64_t i = 0; i < frames; ++i)
    {
        sum += double(left[size_t(i)]) * left[size_t(i)];
        if (i > 0 && (left[size_t(i - 1)] < 0.0f) != (left[size_t(i)] < 0.0f))
            ++crossings;
    }
    heard.rms = std::sqrt(sum / double(frames));
    heard.frequency = crossings / 2.0 / (double(frames) / 48000.0);
    return heard;
}

class BrowserWindow
{
public:
    BrowserWindow(const fs::path& folder, const fs::path& controlFile) : control(controlFile)
    {
        static int counter = 0;
        title = "velk-browser-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
        child = std::make_unique<velk::uitest::Child>(std::vector<std::string>{
            std::string(VELK_GALLERY_DIR) + "/velk-browsergallery", "--folder", folder.string(), "--size", "800x400",
            "--title", title, "--multiple", "1", "--jack", "1", "--control", control.string()});
        if (child->started() && child->waitForLine("ready"))
            window = velk::uitest::findWindow(title);
        if (window.empty())
            return;
        velk::uitest::xdotool({"windowfocus", "--sync", window});
        std::istringstream in(lineStartingWith("list "));
        std::string word;
        in >> word >> listX >> listY >> listWidth >> listHeight >> rowHeight;
    }

    bool ok() const { return !window.empty() && rowHeight > 0; }

    std::string lineStartingWith(const std::string& start) const
    {
        std::istringstream in(child->output());
        std::string line;
        while (std::getline(in, line))
            if (line.rfind(start, 0) == 0)
                return line;
        return {};
    }
    bool says(const std::string& line, int timeoutMs = 4000) const { return child->waitForLine(line, timeoutMs); }
    // The input sent so far has been handled and what it changed printed
    // (see waitForInputMarker).
    bool handled() const { return velk::uitest::waitForInputMarker(*child, window); }
    // Counts the whole lines equal to `line` so far.
    int count(const std::string& line) const
    {
        std::istringstream in(child->output());
        std::string l;
        int n = 0;
        while (std::getline(in, l))
            n += l == line ? 1 : 0;
        return n;
    }

    // Waits until the line has come more often than `before` times.
    bool saysAgain(const std::string& line, int before, int timeoutMs = 4000) const
    {
        return velk::jacktest::waitFor([&] { return count(line) > before; }, timeoutMs);
    }

    int rowCentre(int row) const { return listY + row * rowHeight + rowHeight / 2; }
    bool moveTo(int x, int y) const
    {
        return velk::uitest::xdotool({"mousemove", "--window", window, "--sync", std::to_string(x), std::to_string(y)});
    }
    bool click(int x, int y, const std::vector<std::string>& clickArgs = {"click", "1"}) const
    {
        return moveTo(x, y) && velk::uitest::xdotool(clickArgs) && velk::uitest::xdotool({"sleep", "0.2"});
    }
    // A click on a row, `fromRight` pixels left of its right end.
    bool clickRow(int row, int fromRight) const { return click(listX + listWidth - fromRight, rowCentre(row)); }
    // Keys go to the window that has the X focus; a drag's picture window
    // may have taken it.
    bool key(const std::string& name) const
    {
        return velk::uitest::xdotool({"windowfocus", "--sync", window}) && velk::uitest::xdotool({"key", name}) && velk::uitest::xdotool({"sleep", "0.2"});
    }
    bool drag(int fromX, int fromY, int toX, int toY) const
    {
        if (!moveTo(fromX, fromY) || !velk::uitest::xdotool({"mousedown", "1"}))
            return false;
        for (int step = 1; step <= 10; ++step)
        {
            moveTo(fromX + (toX - fromX) * step / 10, fromY + (toY - fromY) * step / 10);
            velk::uitest::xdotool({"sleep", "0.05"});
        }
        return velk::uitest::xdotool({"mouseup", "1"}) && velk::uitest::xdotool({"sleep", "0.3"});
    }
    void command(const std::string& text) const { std::ofstream(control) << text << "\n"; }

    juce::Image shot(const std::string& name) const
    {
        auto image = velk::uitest::screenshot(window);
        if (const char* folder = std::getenv("VELK_SCREENSHOT_DIR"); folder != nullptr && image.isValid())
        {
            juce::File file(juce::String(folder) + "/browser-" + name + ".png");
            file.deleteFile();
            juce::FileOutputStream out(file);
            juce::PNGImageFormat().writeImageToStream(image, out);
        }
        return image;
    }

    // A point of the row's play/stop picture, as fractions of the picture.
    juce::Colour iconPixel(const juce::Image& image, int row, float fx, float fy) const
    {
        const int side = rowHeight - 8;
        const int x = listX + listWidth - rowHeight + int(fx * float(side));
        const int y = listY + row * rowHeight + 4 + int(fy * float(side));
        return image.getPixelAt(x, y);
    }
    // The stop picture is a square: its upper right part is ink, which the
    // play triangle leaves empty.
    bool showsStop(const juce::Image& image, int row, juce::Colour ink) const
    {
        return velk::uitest::near(iconPixel(image, row, 0.72f, 0.28f), ink, 40)
               && velk::uitest::near(iconPixel(image, row, 0.5f, 0.5f), ink, 40);
    }
    bool showsPlay(const juce::Image& image, int row, juce::Colour ink) const
    {
        return !velk::uitest::near(iconPixel(image, row, 0.72f, 0.28f), ink, 40)
               && velk::uitest::near(iconPixel(image, row, 0.45f, 0.5f), ink, 40);
    }

    fs::path control;
    std::string title, window;
    std::unique_ptr<velk::uitest::Child> child;
    int listX = 0, listY = 0, listWidth = 0, listHeight = 0, rowHeight = 0;
};

TEST(BrowserWindow, PreviewsKeysDragsWatchesAndRemembersItsFolder)
{
    ASSERT_EQ(velk::uitest::startPrivateDisplay(), "") << "private X server";
    for (const char* tool : {"xdotool", "/usr/bin/import", "sox", "jackd"})
        ASSERT_NE(velk::uitest::findProgram(tool), "") << tool << " is not installed";

    velk::testsupport::TemporaryFolder folder("velk-browserwindow");
    const fs::path media = folder / "media";
    fs::create_directories(media / "sub");
    std::ofstream(media / "b.txt") << "not audio";
    for (const auto& [name, frequency] : {std::pair<const char*, int>{"tone1.wav", 440}, {"tone2.wav", 1000}})
    {
        const std::string command = "sox -n -r 48000 -c 2 -b 16 '" + (media / name).string() + "' synth 30 sine "
                                    + std::to_string(frequency) + " vol 0.5";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    JackServer server(48000, 256);
    ASSERT_TRUE(server.isRunning()) << "jackd did not start";
    Probe probe(3, 48000);
    ASSERT_TRUE(probe.isOk());

    BrowserWindow w(media, folder / "control");
    ASSERT_TRUE(w.ok()) << w.child->output();
    ASSERT_TRUE(w.says("rows 3 " + media.string())) << w.child->output();
    const juce::Colour white(0xffffffff), black(0xff000000);
    // Rows: sub, tone1.wav, tone2.wav (b.txt is no audio).
    {
        const auto image = w.shot("start");
        ASSERT_TRUE(image.isValid());
        EXPECT_TRUE(w.showsPlay(image, 1, white)) << velk::uitest::describe(w.iconPixel(image, 1, 0.45f, 0.5f));
        EXPECT_TRUE(w.showsPlay(image, 2, white));
    }

    // Left of the play strip: selects, plays nothing. The first click after
    // the window appeared may come before it takes pointer events: once more.
    ASSERT_TRUE(w.clickRow(1, 40));
    if (!w.says("selection 1"))
    {
        ASSERT_TRUE(w.clickRow(1, 40));
    }
    ASSERT_TRUE(w.says("selection 1"));
    ASSERT_TRUE(w.handled()) << w.child->output();
    EXPECT_EQ(w.count("preview 1"), 0);

    // On the play picture: previews, the row shows the stop picture and the
    // engine's ports carry the tone.
    ASSERT_TRUE(w.clickRow(1, 10));
    ASSERT_TRUE(w.says("preview 1")) << w.child->output();
    ASSERT_TRUE(velk::jacktest::waitFor([&] { return probe.connectEngine(true, false); }, 5000))
        << "the engine's output ports";
    {
        const auto image = w.shot("previewing");
        EXPECT_TRUE(w.showsStop(image, 1, black)) << velk::uitest::describe(w.iconPixel(image, 1, 0.72f, 0.28f));
        EXPECT_TRUE(w.showsPlay(image, 2, white));
    }
    velk::jacktest::runFor(200);
    Heard heard = listen(probe, 600);
    EXPECT_GT(heard.rms, 0.2);
    EXPECT_NEAR(heard.frequency, 440.0, 15.0);

    // Space stops it; the picture turns back.
    int stops = w.count("preview -1");
    ASSERT_TRUE(w.key("space"));
    ASSERT_TRUE(w.saysAgain("preview -1", stops));
    velk::jacktest::runFor(300);
    EXPECT_LT(listen(probe, 300).rms, 1e-3);
    EXPECT_TRUE(w.showsPlay(w.shot("stopped"), 1, black));

    // Space previews the selected row; moving the selection switches.
    const int starts = w.count("preview 1");
    ASSERT_TRUE(w.key("space"));
    ASSERT_TRUE(w.saysAgain("preview 1", starts));
    ASSERT_TRUE(w.key("Down"));
    ASSERT_TRUE(w.says("preview 2"));
    velk::jacktest::runFor(300);
    heard = listen(probe, 600);
    EXPECT_GT(heard.rms, 0.2);
    EXPECT_NEAR(heard.frequency, 1000.0, 25.0);
    {
        const auto image = w.shot("switched");
        EXPECT_TRUE(w.showsStop(image, 2, black));
        EXPECT_TRUE(w.showsPlay(image, 1, white));
    }

    // Return hands the file to the listeners.
    ASSERT_TRUE(w.key("Return"));
    EXPECT_TRUE(w.says("selected " + (media / "tone2.wav").string()));

    // A click on another row's play picture moves the selection, which
    // switches the preview; the click itself does not stop it.
    stops = w.count("preview -1");
    const int again = w.count("preview 1");
    ASSERT_TRUE(w.clickRow(1, 10));
    ASSERT_TRUE(w.saysAgain("preview 1", again));
    velk::jacktest::runFor(500);
    ASSERT_TRUE(w.handled()) << w.child->output();
    EXPECT_EQ(w.count("preview -1"), stops);
    EXPECT_NEAR(listen(probe, 400).frequency, 440.0, 15.0);
    stops = w.count("preview -1");
    ASSERT_TRUE(w.key("space"));
    ASSERT_TRUE(w.saysAgain("preview -1", stops));

    // Ctrl+A selects every row.
    ASSERT_TRUE(w.click(w.listX + 100, w.rowCentre(1)));
    ASSERT_TRUE(w.key("ctrl+a"));
    ASSERT_TRUE(w.says("selection 0,1,2")) << "every row, the last one too\n" << w.child->output();
    // Two files drag as their paths; a selection holding a folder drags nothing.
    ASSERT_TRUE(w.click(w.listX + 100, w.rowCentre(1)));
    ASSERT_TRUE(w.click(w.listX + 100, w.rowCentre(2), {"keydown", "ctrl", "click", "1", "keyup", "ctrl"}));
    ASSERT_TRUE(w.saysAgain("selection 1,2", 0));
    ASSERT_TRUE(w.drag(w.listX + 100, w.rowCentre(2), 700, 200));
    ASSERT_TRUE(w.says("dropped [\"" + (media / "tone1.wav").string() + "\", \"" + (media / "tone2.wav").string() + "\"]"))
        << w.child->output();
    const int previews = w.count("preview 1");
    const int allSelected = w.count("selection 0,1,2");
    ASSERT_TRUE(w.click(w.listX + 100, w.rowCentre(0), {"keydown", "ctrl", "click", "1", "keyup", "ctrl"}));
    ASSERT_TRUE(w.saysAgain("selection 0,1,2", allSelected));
    ASSERT_TRUE(w.drag(w.listX + 100, w.rowCentre(1), 700, 200));
    ASSERT_TRUE(w.handled()) << w.child->output();
    // Released far right of the rows: no click on a play strip either.
    EXPECT_EQ(w.count("preview 1"), previews);
    EXPECT_EQ(w.child->output().find("dropped [\"" + (media / "sub").string()), std::string::npos);
    {
        std::istringstream in(w.child->output());
        std::string line;
        int drops = 0;
        while (std::getline(in, line))
            drops += line.rfind("dropped", 0) == 0 ? 1 : 0;
        EXPECT_EQ(drops, 1);
    }

    // A sub-folder entered by double click follows changes on disk.
    ASSERT_TRUE(w.click(w.listX + 100, w.rowCentre(0), {"click", "--repeat", "2", "--delay", "80", "1"}));
    ASSERT_TRUE(w.says("rows 0 " + (media / "sub").string())) << w.child->output();
    std::ofstream(media / "sub" / "c.wav") << "";
    EXPECT_TRUE(w.says("rows 1 " + (media / "sub").string(), 1500)) << "c.wav within 1.5 s";
    w.shot("subfolder");
    // c.wav is empty: listed, but its preview silently does nothing.
    ASSERT_TRUE(w.clickRow(0, 10));
    ASSERT_TRUE(w.handled()) << w.child->output();
    EXPECT_EQ(w.count("preview 0"), 0);

    // The parent button goes back up; the folder chooser picks a folder.
    ASSERT_TRUE(w.click(600 - 64 + 12, 20));
    ASSERT_TRUE(w.saysAgain("rows 3 " + media.string(), 0));
    ASSERT_TRUE(w.click(600 - 32 + 12, 20));
    const std::string dialog = velk::uitest::findWindow("Please choose a folder");
    ASSERT_FALSE(dialog.empty()) << "the folder chooser";
    velk::uitest::xdotool({"windowfocus", "--sync", dialog});
    // Where the dialog's file name field and its Open button are (screen).
    auto locate = [&](const std::string& start) {
        const int before = w.count("buttons done");
        w.command("buttons");
        w.saysAgain("buttons done", before);
        std::istringstream in(w.lineStartingWith(start));
        std::string word;
        juce::Rectangle<int> r;
        int x = 0, y = 0, width = 0, height = 0;
        for (size_t words = std::count(start.begin(), start.end(), ' '); words > 0; --words)
            in >> word;
        in >> x >> y >> width >> height;
        return r.withPosition(x, y).withSize(width, height);
    };
    auto clickScreen = [](juce::Rectangle<int> r) {
        return velk::uitest::xdotool({"mousemove", "--sync", std::to_string(r.getCentreX()), std::to_string(r.getCentreY())})
               && velk::uitest::xdotool({"click", "1"}) && velk::uitest::xdotool({"sleep", "0.2"});
    };
    const auto field = locate("editor ");
    ASSERT_GT(field.getWidth(), 0) << w.child->output();
    ASSERT_TRUE(clickScreen(field));
    velk::uitest::xdotool({"type", "--delay", "20", (media / "sub").string() + "/"});
    velk::uitest::xdotool({"key", "Return"});
    velk::uitest::xdotool({"sleep", "0.5"});
    {
        const auto image = velk::uitest::screenshot(dialog);
        if (const char* shots = std::getenv("VELK_SCREENSHOT_DIR"); shots != nullptr && image.isValid())
        {
            juce::File file(juce::String(shots) + "/browser-chooser.png");
            file.deleteFile();
            juce::FileOutputStream out(file);
            juce::PNGImageFormat().writeImageToStream(image, out);
        }
    }
    const auto open = locate("button Open ");
    ASSERT_GT(open.getWidth(), 0) << w.child->output();
    ASSERT_TRUE(clickScreen(open));
    EXPECT_TRUE(w.saysAgain("rows 1 " + (media / "sub").string(), 0)) << w.child->output();

    // The folder shown is stored when the browser goes, and the next opens there.
    w.command("recreate");
    EXPECT_TRUE(w.says("stored " + (media / "sub").string()));
    EXPECT_TRUE(w.says("opened " + (media / "sub").string()));
    w.command("quit");
    EXPECT_TRUE(velk::jacktest::waitFor([&] { return !w.child->running(); }, 5000));
}
} // namespace

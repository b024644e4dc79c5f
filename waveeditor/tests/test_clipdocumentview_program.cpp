// The built editor program with its wave editor views, on a JACK dummy
// server of 256 frames: a file named on the command line opens as a tab named
// after it, Shift+Space plays the whole file and a selection handed over by a
// second launch plays as exactly that range, each captured by a JACK client
// of the test and compared with sox's resampling; a channel switched off
// during playback falls silent once what was read ahead has played, a looped
// selection repeats without gaps, and
// keys after the tab is closed reach the main window. A path typed into the
// open dialog that Ctrl+O shows, and a file dropped on the window by an XDND
// drag of the test's own, open as tabs named after their files.

#include "Applications/Tessiva/tests/support/EditorProgramFixture.h"
#include "core/tests/support/ExternalTools.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace velk
{
namespace
{
// Drags the files from an X window of the test's own onto the X window
// `target` and drops them at its centre, with the XDND protocol a file
// manager speaks (version 3, the file list as text/uri-list). True once the
// target has said it finished the drop; `log` tells how far it got.
bool dropFilesOnWindow(unsigned long target, const std::vector<std::string>& paths, std::string& log);

class ClipViewProgram : public editortest::EditorProgramTest
{
protected:
    ClipViewProgram() { jackPeriod = 256; }

    void SetUp() override
    {
        editortest::EditorProgramTest::SetUp();
        VELK_NEED_TOOLS("sox");
        dumpFile = temp.path() / "components.txt";
        env.push_back(std::make_unique<testsupport::ScopedEnvironmentVariable>("VELK_COMPONENT_DUMP", dumpFile.string()));
    }

    // Waits until the dump names the component; its bounds (empty on time-out).
    juce::Rectangle<int> waitForComponent(const std::string& name, int milliseconds = 20000)
    {
        return editortest::EditorProgramTest::waitForComponent(dumpFile, name, milliseconds);
    }

    // Captures what the program plays after the keys, until it has been
    // quiet for a second after sound (or the time is up).
    void playAndCapture(jacktest::Probe& probe, const std::string& keys)
    {
        EXPECT_TRUE(probe.connectEngine(true, false)) << "the editor's JACK output ports";
        uitest::pump(300);
        probe.startCapture();
        uitest::xdotool({"key", keys});
        int64_t lastLoud = -1;
        jacktest::waitFor(
            [&] {
                const int64_t n = probe.getCapturedFrames();
                const int64_t last = jacktest::lastAbove(probe.getCaptured(0).data(), n, 1e-4f);
                if (last >= 0)
                    lastLoud = last;
                return lastLoud >= 0 && n - lastLoud > 48000;
            },
            20000);
        probe.stopCapture();
    }

    // Takes of one playback before its comparison counts in spite of xruns.
    static constexpr int maxTakes = 6;

    // Xruns the probe was told of and cycles the server logged as missed.
    std::pair<int, int> glitches(const jacktest::Probe& probe) const
    {
        return {probe.getXruns(), jack->countMessages("not finished")};
    }

    // Waits until the dump names the component or the time is up.
    bool waitForName(const std::string& name, bool present, int milliseconds)
    {
        return jacktest::waitFor([&] { return (editortest::readComponentDump(dumpFile).count(name) != 0) == present; }, milliseconds);
    }

    // A short sox tone of that name in the test's folder.
    std::string makeTone(const std::string& name)
    {
        const auto path = (temp.path() / name).string();
        EXPECT_EQ(uitest::run({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", path, "synth", "1", "sine", "440",
                               "vol", "0.5"}),
                  0)
            << "sox made no " << name;
        return path;
    }

    // Starts the editor without files and waits until its window is on
    // screen with the keyboard focus.
    std::string startEmpty()
    {
        const auto id = start();
        if (id.empty())
            return id;
        jacktest::waitFor([&] { return !editortest::readComponentDump(dumpFile).empty(); }, 30000);
        uitest::xdotool({"windowactivate", "--sync", id});
        uitest::pump(300);
        return id;
    }

    std::filesystem::path dumpFile;
};

TEST_F(ClipViewProgram, AFileOnTheCommandLineOpensAsItsTabAndPlaysOnJack)
{
    const auto wav = (temp.path() / "a.wav").string();
    ASSERT_TRUE(jacktest::writeWav(wav, 44100.0, jacktest::fadedTones(44100.0, 3.0)));
    const auto reference = jacktest::soxResample(wav, (temp.path() / "a.raw").string(), 2, 48000.0);
    ASSERT_GT(reference[0].size(), 140000u) << "sox resampling";

    const auto id = start({wav});
    ASSERT_FALSE(id.empty()) << editor->output();
    // The view is named after the file, which names its tab.
    const auto view = waitForComponent("a.wav");
    ASSERT_FALSE(view.isEmpty()) << "no view named a.wav on screen\n" << editor->output();
    const auto area = waitForComponent("editor");
    ASSERT_FALSE(area.isEmpty());
    EXPECT_TRUE(view.contains(area));
    editortest::keepScreenshot("clipview-opened", uitest::screenshot(id));

    jacktest::Probe probe(12, 48000);
    ASSERT_TRUE(probe.isOk());
    // The editor takes the keys once it has the focus. The click lands
    // between the two channels, which keeps both chosen: near a channel's
    // outer edge it would choose that channel alone, and playback follows
    // the chosen channels.
    uitest::xdotool({"mousemove", std::to_string(area.getCentreX()), std::to_string(area.getCentreY())});
    uitest::xdotool({"click", "1"});
    uitest::pump(500);

    // The engine opens its device again for the clip's format when playback
    // first starts, with new ports: a start and a stop before the probe
    // connects.
    uitest::xdotool({"key", "shift+space"});
    uitest::pump(700);
    uitest::xdotool({"key", "shift+space"});
    uitest::pump(500);

    // Play All from the keyboard: the whole file, resampled to the server's
    // rate. A cycle the loaded machine missed (an xrun) drops or repeats a
    // period, so such a take is played again.
    for (int take = 1;; ++take)
    {
        const auto marks = glitches(probe);
        playAndCapture(probe, "shift+space");
        if (glitches(probe) != marks && take < maxTakes)
            continue;
        const auto& left = probe.getCaptured(0);
        const int64_t n = probe.getCapturedFrames();
        const int64_t offset = jacktest::bestOffset(reference[0], left.data(), n);
        ASSERT_GE(offset, 0) << "nothing was heard\n" << editor->output();
        for (int c = 0; c < 2; ++c)
            EXPECT_GE(jacktest::snrDecibels(reference[size_t(c)], probe.getCaptured(c).data(), n, offset), 60.0)
                << "channel " << c << ", take " << take;
        const int64_t heard = jacktest::lastAbove(left.data(), n, 1e-4f) - jacktest::firstAbove(left.data(), n, 1e-4f);
        const int64_t expected = jacktest::lastAbove(reference[0].data(), int64_t(reference[0].size()), 1e-4f)
                                 - jacktest::firstAbove(reference[0].data(), int64_t(reference[0].size()), 1e-4f);
        EXPECT_LE(std::abs(heard - expected), 256) << "heard " << heard << " frames of " << expected;
        break;
    }

    // A selection from 1 s to 2 s, handed over by a second launch; Alt+Left
    // puts the cursor at its start and Space plays exactly that range.
    const auto selection = (temp.path() / "middle.tvsel").string();
    std::ofstream(selection) << "<selection><timerange begin=\"44100\" end=\"88200\"/></selection>";
    ASSERT_EQ(uitest::run({editortest::editorPath(), selection}), 0);
    uitest::pump(1500);
    uitest::xdotool({"windowactivate", "--sync", id});
    uitest::xdotool({"mousemove", std::to_string(area.getCentreX()), std::to_string(area.getY() + 20)});
    uitest::pump(300);
    for (int take = 1;; ++take)
    {
        uitest::xdotool({"key", "alt+Left"});
        uitest::pump(300);
        const auto marks = glitches(probe);
        playAndCapture(probe, "space");
        if (glitches(probe) != marks && take < maxTakes)
            continue;
        const auto& left = probe.getCaptured(0);
        const int64_t n = probe.getCapturedFrames();
        const int64_t first = jacktest::firstAbove(left.data(), n, 1e-4f);
        const int64_t last = jacktest::lastAbove(left.data(), n, 1e-4f);
        ASSERT_GE(first, 0) << "the selection was not heard";
        EXPECT_LE(std::abs((last + 1 - first) - 48000), 256) << "heard " << (last + 1 - first) << " frames";
        // Inside the range the samples are the file's, from 1 s on.
        const std::vector<float> middle(reference[0].begin() + 48000 + 2000, reference[0].begin() + 96000 - 2000);
        EXPECT_GE(jacktest::snrDecibels(middle, left.data(), n, first + 2000), 60.0) << "take " << take;
        break;
    }

    // Ctrl+Space switches looping on: Space then repeats the selection, each
    // round the same 48000 frames, with no gap between them.
    uitest::xdotool({"key", "ctrl+space"});
    uitest::pump(300);
    for (int take = 1;; ++take)
    {
        uitest::xdotool({"key", "alt+Left"});
        uitest::pump(300);
        const auto marks = glitches(probe);
        EXPECT_TRUE(probe.connectEngine(true, false));
        probe.startCapture();
        uitest::xdotool({"key", "space"});
        uitest::pump(3800);
        uitest::xdotool({"key", "space"});
        uitest::pump(300);
        probe.stopCapture();
        if (glitches(probe) != marks && take < maxTakes)
            continue;
        const auto& left = probe.getCaptured(0);
        const int64_t n = probe.getCapturedFrames();
        const int64_t first = jacktest::firstAbove(left.data(), n, 1e-4f);
        ASSERT_GE(first, 0) << "the loop was not heard";
        ASSERT_GE(n, first + 3 * 48000) << "the loop ended early";
        int64_t longestQuiet = 0, quiet = 0;
        for (int64_t i = first; i < first + 3 * 48000; ++i)
        {
            quiet = std::abs(left[size_t(i)]) < 1e-4f ? quiet + 1 : 0;
            longestQuiet = std::max(longestQuiet, quiet);
        }
        EXPECT_LE(longestQuiet, 16) << "a gap in the loop, take " << take;
        const std::vector<float> round(left.begin() + first + 2000, left.begin() + first + 46000);
        EXPECT_GE(jacktest::snrDecibels(round, left.data(), n, first + 48000 + 2000), 60.0)
            << "the second round differs from the first, take " << take;
        break;
    }
    uitest::xdotool({"key", "ctrl+space"});
    uitest::pump(300);

    // Key 2 during Play All switches the second channel off while the first
    // plays on. What was read ahead before the key (the editor's half second
    // and the engine's prefetch) still sounds: the right channel falls silent
    // within 1.25 s of the key.
    EXPECT_TRUE(probe.connectEngine(true, false));
    probe.startCapture();
    uitest::xdotool({"key", "shift+space"});
    uitest::pump(700);
    const int64_t beforeKey = probe.getCapturedFrames();
    uitest::xdotool({"key", "2"});
    uitest::pump(1800);
    uitest::xdotool({"key", "shift+space"});
    uitest::pump(300);
    probe.stopCapture();
    {
        const int64_t n = probe.getCapturedFrames();
        const auto& right = probe.getCaptured(1);
        const auto& left = probe.getCaptured(0);
        ASSERT_GT(n, beforeKey + 76800);
        const int64_t onset = jacktest::firstAbove(right.data(), n, 1e-4f);
        ASSERT_GE(onset, 0) << "the second channel was not heard before the key";
        EXPECT_LT(onset, beforeKey);
        const int64_t lastRight = jacktest::lastAbove(right.data(), n, 1e-4f);
        std::cout << "the switched-off channel fell silent " << (lastRight - beforeKey) << " frames after the key"
                  << std::endl;
        const int64_t from = beforeKey + 60000, to = beforeKey + 76800;
        EXPECT_LT(jacktest::firstAbove(right.data() + from, to - from, 1e-4f), 0) << "the channel still sounded";
        EXPECT_GE(jacktest::firstAbove(left.data() + from, to - from, 1e-4f), 0) << "the first channel fell silent";
    }
    editortest::keepScreenshot("clipview-played", uitest::screenshot(id));

    // Ctrl+W closes the tab; the keys pressed afterwards reach the main
    // window, not the closed view.
    uitest::xdotool({"key", "ctrl+w"});
    ASSERT_TRUE(jacktest::waitFor([&] { return editortest::readComponentDump(dumpFile).count("a.wav") == 0; }, 10000))
        << "the tab stayed open";
    uitest::xdotool({"key", "space"});
    uitest::xdotool({"key", "Right"});
    uitest::pump(1000);
    ASSERT_TRUE(editor->running()) << "the editor ended after keys with its view closed";
    EXPECT_TRUE(quitWithKeys(id));
}

TEST_F(ClipViewProgram, APathTypedIntoTheOpenDialogOpensAsItsTab)
{
    const auto wav = makeTone("typed.wav");
    const auto id = startEmpty();
    ASSERT_FALSE(id.empty()) << editor->output();

    // Ctrl+O shows the dialog; the key is pressed again only while no dialog
    // has come up, as a key lost on a loaded machine would leave it.
    bool shown = false;
    for (int attempt = 0; attempt < 4 && !shown; ++attempt)
    {
        uitest::xdotool({"windowactivate", "--sync", id});
        uitest::xdotool({"key", "ctrl+o"});
        shown = waitForName("fileNameBox", true, attempt < 3 ? 8000 : 30000);
    }
    ASSERT_TRUE(shown) << "Ctrl+O showed no open dialog\n" << editor->output();

    // The path goes into the file field and Return confirms it. While the
    // dialog stays up, a character was lost: the field is typed again.
    bool opened = false;
    for (int attempt = 0; attempt < 3 && !opened; ++attempt)
    {
        const auto field = editortest::readComponentDump(dumpFile)["fileNameBox"];
        if (field.isEmpty())
            break;
        // The dialog is a window of its own: it takes the keys once active.
        const auto dialog = uitest::findWindow("Open File", 5000);
        if (!dialog.empty())
        {
            uitest::xdotool({"windowactivate", "--sync", dialog});
            uitest::xdotool({"windowfocus", "--sync", dialog});
        }
        uitest::xdotool({"mousemove", std::to_string(field.getCentreX()), std::to_string(field.getCentreY())});
        uitest::pump(200);
        uitest::xdotool({"click", "1"});
        uitest::pump(300);
        uitest::xdotool({"key", "--delay", "80", "ctrl+a"});
        uitest::xdotool({"type", "--delay", "40", wav});
        uitest::pump(300);
        uitest::xdotool({"key", "Return"});
        opened = waitForName("typed.wav", true, attempt < 2 ? 10000 : 30000);
        if (!opened && !waitForName("fileNameBox", true, 100))
            break; // the dialog went without opening the file
    }
    if (!opened)
        editortest::keepScreenshot("clipview-typed-failed", uitest::screenshot("root"));
    ASSERT_TRUE(opened) << "no view named typed.wav after the dialog\n" << editor->output();
    EXPECT_TRUE(waitForName("fileNameBox", false, 30000)) << "the dialog stayed open";
    const auto all = editortest::readComponentDump(dumpFile);
    ASSERT_EQ(all.count("editor"), 1u);
    EXPECT_TRUE(all.at("typed.wav").contains(all.at("editor")));
    editortest::keepScreenshot("clipview-typed", uitest::screenshot(id));
    EXPECT_TRUE(quitWithKeys(id));
}

TEST_F(ClipViewProgram, AFileDroppedOnTheWindowOpensAsItsTab)
{
    // A name that needs escaping in a file URI.
    const auto wav = makeTone("dropped 100% #1.wav");
    const auto id = startEmpty();
    ASSERT_FALSE(id.empty()) << editor->output();

    // A drag the window did not finish is made again; one it finished must
    // have opened the file.
    std::string log;
    bool finished = false;
    for (int attempt = 0; attempt < 3 && !finished; ++attempt)
        finished = dropFilesOnWindow(std::stoul(id), {wav}, log);
    ASSERT_TRUE(finished) << log << "\n" << editor->output();
    ASSERT_TRUE(waitForName("dropped 100% #1.wav", true, 30000))
        << "no view named after the dropped file\n" << log << "\n" << editor->output();
    const auto all = editortest::readComponentDump(dumpFile);
    ASSERT_EQ(all.count("editor"), 1u);
    EXPECT_TRUE(all.at("dropped 100% #1.wav").contains(all.at("editor")));
    editortest::keepScreenshot("clipview-dropped", uitest::screenshot(id));
    EXPECT_TRUE(quitWithKeys(id));
}
} // namespace
} // namespace velk

// The X side of the drag, after every other header: Xlib's macros (None,
// Bool, KeyPress, ...) would clash with the names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace velk
{
namespace
{
// A file URI of the path, every byte outside the unreserved set escaped.
std::string fileUri(const std::string& path)
{
    static const char* hex = "0123456789ABCDEF";
    std::string uri = "file://";
    for (const unsigned char c : path)
    {
        if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_' || c == '~')
            uri += char(c);
        else
        {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 15];
        }
    }
    return uri;
}

bool dropFilesOnWindow(unsigned long target, const std::vector<std::string>& paths, std::string& log)
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
    {
        log += "no X display; ";
        return false;
    }
    const Window root = DefaultRootWindow(display);
    const Window source = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
    const auto atom = [&](const char* name) { return XInternAtom(display, name, False); };
    const Atom aware = atom("XdndAware"), selection = atom("XdndSelection"), enter = atom("XdndEnter"),
               position = atom("XdndPosition"), status = atom("XdndStatus"), drop = atom("XdndDrop"),
               finished = atom("XdndFinished"), leave = atom("XdndLeave"), copy = atom("XdndActionCopy"),
               uriList = atom("text/uri-list");

    std::string data;
    for (const auto& path : paths)
        data += fileUri(path) + "\r\n";

    // The window must say that it takes drops.
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* version = nullptr;
    const bool isAware = XGetWindowProperty(display, Window(target), aware, 0, 1, False, XA_ATOM, &type, &format,
                                            &count, &left, &version)
                             == Success
                         && count == 1;
    if (version != nullptr)
        XFree(version);
    if (!isAware)
    {
        log += "the window has no XdndAware property; ";
        XDestroyWindow(display, source);
        XCloseDisplay(display);
        return false;
    }

    XWindowAttributes attributes {};
    XGetWindowAttributes(display, Window(target), &attributes);
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display, Window(target), root, attributes.width / 2, attributes.height / 2, &x, &y, &child);
    // Owned since the server's first millisecond: the target asks for the
    // list while the pointer moves with the packed position as its time.
    XSetSelectionOwner(display, selection, source, 1);

    const auto send = [&](Atom message, long l1, long l2, long l3, long l4) {
        XEvent event {};
        event.xclient.type = ClientMessage;
        event.xclient.display = display;
        event.xclient.window = Window(target);
        event.xclient.message_type = message;
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(source);
        event.xclient.data.l[1] = l1;
        event.xclient.data.l[2] = l2;
        event.xclient.data.l[3] = l3;
        event.xclient.data.l[4] = l4;
        XSendEvent(display, Window(target), False, NoEventMask, &event);
        XFlush(display);
    };

    // Serves requests for the file list and waits for a message of the
    // target; false when none came in time.
    bool accepted = false;
    int served = 0;
    const auto waitForMessage = [&](Atom wanted, int milliseconds) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (std::chrono::steady_clock::now() < until)
        {
            while (XPending(display) > 0)
            {
                XEvent event {};
                XNextEvent(display, &event);
                if (event.type == SelectionRequest)
                {
                    const XSelectionRequestEvent& request = event.xselectionrequest;
                    XEvent reply {};
                    reply.xselection.type = SelectionNotify;
                    reply.xselection.display = display;
                    reply.xselection.requestor = request.requestor;
                    reply.xselection.selection = request.selection;
                    reply.xselection.target = request.target;
                    reply.xselection.time = request.time;
                    reply.xselection.property = 0;
                    if (request.target == uriList && request.property != 0)
                    {
                        XChangeProperty(display, request.requestor, request.property, uriList, 8, PropModeReplace,
                                        reinterpret_cast<const unsigned char*>(data.data()), int(data.size()));
                        reply.xselection.property = request.property;
                        ++served;
                    }
                    XSendEvent(display, request.requestor, False, NoEventMask, &reply);
                    XFlush(display);
                }
                else if (event.type == ClientMessage && event.xclient.message_type == status)
                {
                    accepted = (event.xclient.data.l[1] & 1) != 0;
                    if (wanted == status)
                        return true;
                }
                else if (event.type == ClientMessage && event.xclient.message_type == wanted)
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    };

    send(enter, 3L << 24, long(uriList), 0, 0);
    send(position, 0, (long(x) << 16) | long(y & 0xffff), CurrentTime, long(copy));
    bool done = false;
    if (!waitForMessage(status, 10000))
        log += "no XdndStatus; ";
    else if (!accepted)
        log += "the window refused the drag; ";
    else
    {
        // The target asks for the list while the pointer moves over it.
        waitForMessage(0, 500);
        send(drop, 0, CurrentTime, 0, 0);
        done = waitForMessage(finished, 30000);
        if (!done)
            log += "no XdndFinished; ";
    }
    if (!done)
        send(leave, 0, 0, 0, 0);
    log += "file list sent " + std::to_string(served) + " times; ";
    XDestroyWindow(display, source);
    XCloseDisplay(display);
    return done;
}
} // namespace
} // namespace velk

// The Transfer module in the test host with the real, built editor on a JACK
// dummy server: a sox-made selection goes over the pipe and opens as the
// host's tab in the running editor; rendered there unedited, it comes back
// bit for bit; the module's window tells what happened, and a killed editor
// shows as a lost connection.

#include "Applications/Tessiva/tests/support/EditorProgramFixture.h"
#include "PlugIns/Transfer/Source/TransferHostProcessor.h"
#include "PlugIns/Transfer/tests/support/TransferTestSupport.h"
#include "core/tests/support/ExternalTools.h"
#include "ui/tests/support/GuiTestSupport.h"

#include <gtest/gtest.h>
#include <iterator>
#include <sstream>
#include <fstream>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>

namespace velk
{
namespace
{
namespace fs = std::filesystem;

// Sample frames of a WAV file's data chunk as numpy sees them, compared bit
// for bit; "same" or what differs.
const char* compareScript = R"(
import sys, struct, numpy as np
def data(path):
    b = open(path, 'rb').read()
    at, channels, fmt = 12, 0, 0
    while at + 8 <= len(b):
        tag, size = b[at:at+4], struct.unpack('<I', b[at+4:at+8])[0]
        if tag == b'fmt ':
            fmt, channels = struct.unpack('<HH', b[at+8:at+12])
        if tag == b'data':
            return fmt, np.frombuffer(b[at+8:at+8+size], dtype='<f4').reshape(-1, channels)
        at += 8 + size + (size & 1)
a_fmt, a = data(sys.argv[1])
b_fmt, b = data(sys.argv[2])
n = min(len(a), len(b))
diff = np.flatnonzero((a[:n] != b[:n]).any(axis=1)) if a.shape[1:] == b.shape[1:] else [0]
if len(diff):
    print('differs at frame %d' % int(diff[0]))
elif a.shape != b.shape:
    print('shapes %s %s' % (a.shape, b.shape))
else:
    print('same %d' % a.shape[0])
)";

class TransferWithEditor : public editortest::EditorProgramTest
{
protected:
    void SetUp() override
    {
        editortest::EditorProgramTest::SetUp();
        ASSERT_TRUE(testsupport::haveTools({"sox", "pgrep"}));
        ASSERT_TRUE(testsupport::havePythonModules("numpy"));
        ASSERT_TRUE(fs::exists(VELK_TRANSFER_MODULE)) << VELK_TRANSFER_MODULE;
        // Serves twice: the tests look up components' places on screen in this file, and its path
        // in the environment marks an editor as belonging to this test.
        dumpFile = temp.path() / "components.txt";
        // Both variables are set before a test starts its editor or host, so that those processes
        // inherit them.
        env.push_back(std::make_unique<testsupport::ScopedEnvironmentVariable>("VELK_COMPONENT_DUMP", dumpFile.string()));
        env.push_back(std::make_unique<testsupport::ScopedEnvironmentVariable>("VELK_TRANSFER_EDITOR", editortest::editorPath()));
        folder = temp.path() / "runtime" / "velk-digital";
        input = (temp.path() / "selection.wav").string();
        output = (temp.path() / "rendered.wav").string();
    }

    // The host is stopped before the base class tears its part down. It is null when a test ended
    // before startHost.
    void TearDown() override
    {
        if (host != nullptr)
            host->stop();
        editortest::EditorProgramTest::TearDown();
    }

    // Writes the selection as 32-bit float at 48,000 Hz, so 10 seconds give 480,000 frames. Float
    // samples need no conversion before compare reads them.
    void makeInput(int channels, double seconds)
    {
        std::vector<std::string> sox{"sox", "-n", "-r", "48000", "-c", std::to_string(channels), "-b", "32", "-e",
                                     "floating-point", input, "synth", std::to_string(seconds)};
        // Appends one tone per channel: 440 Hz, 660 Hz, then 880 Hz for the third and later ones.
        // Different tones make swapped channels show up as a difference.
        for (int c = 0; c < channels; ++c)
            for (const char* s : {"sine", c == 0 ? "440" : c == 1 ? "660" : "880"})
                sox.push_back(s);
        sox.insert(sox.end(), {"gain", "-3"});
        std::string out;
        ASSERT_EQ(uitest::run(sox, &out), 0) << out;
    }

    // Takes input and output as they are at the time of the call, so the input file has to be made
    // first. The commands go last on the command line, in the order given.
    void startHost(const std::vector<std::string>& commands)
    {
        std::vector<std::string> args{VELK_TRANSFER_HOST, VELK_TRANSFER_MODULE, "--input", input, "--output", output,
                                      "--window", "Transfer"};
        args.insert(args.end(), commands.begin(), commands.end());
        host = std::make_unique<uitest::Child>(args);
    }

    // Compares whatever input and output name at the moment; the cut test points input at other
    // files between calls. The exit code is not looked at, since a script that fails does not
    // print the "same" line the callers expect.
    std::string compare()
    {
        std::string out;
        uitest::run({"/usr/bin/python3", "-c", compareScript, input, output}, &out);
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }

    // This test's editors: other tests run the same program at the same
    // time, so an editor counts only with this test's dump file in its
    // environment.
    int editorsRunning()
    {
        std::string out;
        // The pattern is anchored at both ends, so only a process whose whole command line is the
        // editor's path matches, not one that merely mentions it. No match leaves the output empty
        // and the count at 0.
        uitest::run({"pgrep", "-f", "^" + editortest::editorPath() + "$"}, &out);
        const std::string mine = "VELK_COMPONENT_DUMP=" + dumpFile.string();
        int count = 0;
        std::istringstream pids(out);
        for (std::string pid; pids >> pid;)
        {
            // A process that ended since pgrep ran has no readable environ file; the text is then
            // empty and the process is not counted.
            std::ifstream environ("/proc/" + pid + "/environ", std::ios::binary);
            const std::string text((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
            std::istringstream entries(text);
            // The kernel separates the entries with zero bytes, hence the delimiter. Whole entries
            // are compared, so a longer path that starts the same does not count.
            for (std::string entry; std::getline(entries, entry, '\0');)
                if (entry == mine)
                {
                    ++count;
                    break;
                }
        }
        return count;
    }

    // Pixels of the label's area near the colour.
    static int labelPixels(const juce::Image& shot, juce::Colour colour)
    {
        // The area has 352 x 108 = 38,016 pixels. With 37,900 of them counted as different from
        // the colour, 116 are near it and the result is 116.
        const juce::Rectangle<int> label{120, 60, 352, 108};
        return label.getWidth() * label.getHeight() - uitest::countDifferent(shot, label, colour, 40);
    }

    fs::path dumpFile, folder;
    std::string input, output;
    // Null until startHost. It is replaced, not reused, if a test starts another host.
    std::unique_ptr<uitest::Child> host;
};

TEST_F(TransferWithEditor, AClipGoesToTheRunningEditorAndComesBackBitForBitWhenRenderedUnedited)
{
    makeInput(2, 10.0);
    const auto id = start();
    ASSERT_FALSE(id.empty()) << "the editor's window";
    // The FIFO shows that the running editor has set up its end of the pipe. The host starts only
    // after that, so that the transfer finds this editor.
    ASSERT_TRUE(jacktest::waitFor([&] { return fs::exists(folder / "velk-digital-tessiva-transfer_in"); }, 20000));

    // "serve" after the render keeps the host and its window going, which the lost connection at
    // the end of the test needs.
    startHost({"analyze", "wait-render", "120", "serve", "60"});
    ASSERT_TRUE(host->waitForLine("PostAnalyze 0", 40000)) << host->output();
    EXPECT_EQ(host->lastLine("notice"), "notice TRPA");
    EXPECT_EQ(host->lastLine("analyzed"), "analyzed 480000");
    const auto tab = EditorProgramTest::waitForComponent(dumpFile, "Pro Tools", 30000);
    EXPECT_FALSE(tab.isEmpty()) << "a tab named after the host";
    // Looks for names that begin with "transfer". The FIFOs in the same folder begin with
    // "velk-digital" and so do not keep the wait from ending.
    EXPECT_TRUE(jacktest::waitFor(
        [&] {
            for (const auto& entry : fs::directory_iterator(folder))
                if (entry.path().filename().string().rfind("transfer", 0) == 0)
                    return false;
            return true;
        },
        10000))
        << "the analysis file is gone";
    // The plug-in's start of the editor handed over to the running one.
    jacktest::waitFor([&] { return editorsRunning() == 1; }, 10000);
    // The wait's own result is dropped; this check repeats the question so that a failure prints
    // the number found.
    EXPECT_EQ(editorsRunning(), 1);
    std::string active;
    jacktest::waitFor(
        [&] {
            // Window ids are compared as numbers, because strtoul stops at the newline that ends
            // xdotool's output while a text comparison would trip over it.
            uitest::run({"xdotool", "getactivewindow"}, &active);
            return std::strtoul(active.c_str(), nullptr, 10) == std::strtoul(id.c_str(), nullptr, 10);
        },
        10000);
    EXPECT_EQ(std::strtoul(active.c_str(), nullptr, 10), std::strtoul(id.c_str(), nullptr, 10))
        << "the editor's window in front";

    const auto window = uitest::findWindow("Transfer");
    ASSERT_FALSE(window.empty());
    // Gives the window time to paint the notice before the picture is taken.
    uitest::pump(800);
    const auto transferred = uitest::screenshot(window);
    editortest::keepScreenshot("transfer-window-transferred", transferred);
    EXPECT_GT(labelPixels(transferred, juce::Colours::white), 50) << "white text of the transferred notice";
    // No orange at all: the lost notice must not be showing while the transferred one is.
    EXPECT_EQ(labelPixels(transferred, juce::Colour(0xffffa500)), 0);

    // Render in the editor, unedited.
    const auto render = EditorProgramTest::waitForComponent(dumpFile, "Render", 20000);
    ASSERT_FALSE(render.isEmpty()) << "the view's Render button";
    // The dump gives the button's bounds, and the click goes to their centre. The pause between
    // moving and clicking lets the editor see the pointer arrive first.
    uitest::xdotool({"mousemove", std::to_string(render.getCentreX()), std::to_string(render.getCentreY())});
    uitest::pump(300);
    uitest::xdotool({"click", "1"});
    // The frame count in this line is already a check: an unedited clip has to come back with all
    // its 480,000 frames.
    ASSERT_TRUE(host->waitForLine("wrote 480000", 60000)) << host->output();
    EXPECT_EQ(host->lastLine("delegate ForceProcess"), "delegate ForceProcess");
    EXPECT_EQ(host->lastLine("bounds"), "bounds 0 480000") << "the editor's length";
    EXPECT_EQ(compare(), "same 480000");

    // The editor dies: the window shows the lost connection.
    killEditor(id);
    // The notice has to arrive by itself; the test sends the host no further command after killing
    // the editor.
    ASSERT_TRUE(host->waitForLine("notice TRCL", 20000)) << host->output();
    uitest::pump(800);
    const auto lost = uitest::screenshot(window);
    editortest::keepScreenshot("transfer-window-lost", lost);
    EXPECT_GT(labelPixels(lost, juce::Colour(0xffffa500)), 50) << "orange text of the lost notice";
    // The editor is already dead, so its handle is dropped here and is not left for TearDown.
    editor.reset();
}

// The length of the cut is not known beforehand. The test reads it from the bounds, finds the
// place by comparing, rebuilds the same cut with sox and expects equal samples.
TEST_F(TransferWithEditor, ACutMadeInTheEditorComesBackWithItsLength)
{
    // 16-bit samples read as floats without loss, by sox as by the host.
    std::string out;
    ASSERT_EQ(uitest::run({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", input, "synth", "10", "sine", "440",
                           "sine", "660", "gain", "-3"},
                          &out),
              0)
        << out;
    const auto id = start();
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(jacktest::waitFor([&] { return fs::exists(folder / "velk-digital-tessiva-transfer_in"); }, 20000));
    startHost({"analyze", "wait-render", "120"});
    ASSERT_TRUE(host->waitForLine("PostAnalyze 0", 40000)) << host->output();
    ASSERT_FALSE(EditorProgramTest::waitForComponent(dumpFile, "Pro Tools", 30000).isEmpty());
    // From the start, a selection a few jumps long, cut with the keys.
    uitest::xdotool({"windowactivate", "--sync", id});
    // The keys that follow go to whatever window has the focus, so the activation gets time to
    // settle.
    uitest::pump(500);
    uitest::xdotool({"key", "Home"});
    for (int i = 0; i < 5; ++i)
        uitest::xdotool({"key", "shift+ctrl+Right"});
    uitest::pump(300);
    uitest::xdotool({"key", "ctrl+x"});
    uitest::pump(800);
    const auto render = EditorProgramTest::waitForComponent(dumpFile, "Render", 20000);
    ASSERT_FALSE(render.isEmpty());
    uitest::xdotool({"mousemove", std::to_string(render.getCentreX()), std::to_string(render.getCentreY())});
    uitest::pump(300);
    uitest::xdotool({"click", "1"});
    // Waits for the end of the render pass instead of a "wrote" line with a number, since the
    // number depends on the cut.
    ASSERT_TRUE(host->waitForLine("PostRender 0", 60000)) << host->output();
    const auto bounds = host->lastLine("bounds");
    ASSERT_EQ(bounds.rfind("bounds 0 ", 0), 0u) << bounds;
    // "bounds 0 " is 9 characters long, so "bounds 0 400000" gives 400000. The prefix check above
    // makes sure that the range starts at 0.
    const long long edited = std::stoll(bounds.substr(9));
    ASSERT_GT(edited, 0);
    ASSERT_LT(edited, 480000) << "the cut shortened the clip";
    EXPECT_EQ(host->lastLine("wrote"), "wrote " + std::to_string(edited));
    // Where the cut began: the first frame that differs from the input as
    // floats (none: the cut took the end).
    const auto original = input;
    // compare reads the data as 32-bit floats, which the 16-bit input is not, so sox converts it
    // first.
    const auto asFloats = (temp.path() / "input-float.wav").string();
    ASSERT_EQ(uitest::run({"sox", original, "-e", "floating-point", "-b", "32", asFloats}, &out), 0) << out;
    input = asFloats;
    const auto first = compare();
    // "differs at frame " is 17 characters long and the number follows it. If frames on both sides
    // of the cut happen to be equal, the number is later than the real start, but removing the
    // same length there gives the same samples.
    const long long from = first.rfind("differs at frame ", 0) == 0 ? std::stoll(first.substr(17)) : edited;
    // What sox makes of the same cut: the frames before it and after it.
    const auto expected = (temp.path() / "expected.wav").string();
    // With edited = 400000 and from = 30000, 80,000 frames were cut: sox keeps frames 0 to 29,999
    // and those from 110,000 on, 30,000 + 370,000 = 400,000 in all. "=" counts from the start of
    // the file and "s" means samples.
    ASSERT_EQ(uitest::run({"sox", original, "-e", "floating-point", "-b", "32", expected, "trim", "0",
                           "=" + std::to_string(from) + "s", "=" + std::to_string(from + 480000 - edited) + "s"},
                          &out),
              0)
        << out;
    input = expected;
    EXPECT_EQ(compare(), "same " + std::to_string(edited)) << "cut at " << from;
}

TEST_F(TransferWithEditor, TheFirstTransferStartsTheEditor)
{
    makeInput(3, 1.0);
    // Nothing of this test may be running yet; otherwise the editor counted later would not prove
    // that the transfer started it.
    ASSERT_EQ(editorsRunning(), 0);
    startHost({"analyze", "serve", "60"});
    ASSERT_TRUE(host->waitForLine("PostAnalyze 0", 60000)) << host->output();
    EXPECT_EQ(host->lastLine("analyzed"), "analyzed 48000");
    const auto tab = EditorProgramTest::waitForComponent(dumpFile, "Pro Tools", 30000);
    EXPECT_FALSE(tab.isEmpty()) << "a tab named after the host";
    EXPECT_EQ(editorsRunning(), 1);
    // The editor is not the test's child: it ends as a user would end it.
    const auto id = uitest::findWindow("Tessiva");
    ASSERT_FALSE(id.empty());
    std::string out;
    ASSERT_EQ(uitest::run({"xdotool", "getwindowpid", id}, &out), 0);
    const int pid = std::stoi(out);
    ::kill(pid, SIGTERM);
    EXPECT_TRUE(jacktest::waitFor([&] { return editorsRunning() == 0; }, 20000));
    // The check above is an EXPECT, so a failure still gets here and an editor that ignores the
    // polite signal does not outlive the test.
    if (editorsRunning() != 0)
        ::kill(pid, SIGKILL);
}

TEST_F(TransferWithEditor, LengthRequestsRoundTripQuickly)
{
    const auto id = start();
    ASSERT_FALSE(id.empty());
    const std::string pipe = (folder / "velk-digital-tessiva-transfer").string();
    ASSERT_TRUE(jacktest::waitFor([&] { return fs::exists(pipe + "_in"); }, 20000));
    // Declared before the processor and so destroyed after it, which keeps the interface valid for
    // the processor's whole life.
    transfertest::RecordingHost recorder;
    TransferHostProcessor processor(pipe);
    processor.Initialize(&recorder.interface);
    ASSERT_EQ(processor.PreAnalyze(2, 2), 0);
    ASSERT_TRUE(processor.isConnected());
    std::vector<double> milliseconds;
    for (int i = 0; i < 1000; ++i)
    {
        int64_t from = 0, to = 0;
        const auto start = std::chrono::steady_clock::now();
        processor.InitOutputBounds(0, 100, &from, &to);
        milliseconds.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        // No clip was sent, so the end of the source range comes back. Starting from 0, the value
        // also shows that the call wrote it.
        ASSERT_EQ(to, 100) << "no clip: no length";
    }
    std::sort(milliseconds.begin(), milliseconds.end());
    // Of 1,000 sorted values, index 500 is the upper of the two in the middle. The bound on the
    // worst is ten times looser and leaves room for a single slow turn.
    const double median = milliseconds[500], worst = milliseconds.back();
    std::cout << "length request round trip over 1,000: median " << median << " ms, worst " << worst << " ms"
              << std::endl;
    EXPECT_LT(median, 2.0);
    EXPECT_LT(worst, 20.0);
    processor.PostAnalyze();
}

TEST_F(TransferWithEditor, AMissingEditorShowsTheLostNoticeAndStartsNothing)
{
    makeInput(1, 0.5);
    // Overrides the editor path that SetUp put in place with one where no file exists.
    env.push_back(std::make_unique<testsupport::ScopedEnvironmentVariable>("VELK_TRANSFER_EDITOR",
                                                                         (temp.path() / "no-editor").string()));
    startHost({"analyze", "serve", "30"});
    // The failure shows in PreAnalyze already, before any audio is read; with an editor that can
    // be started the pass would go on.
    ASSERT_TRUE(host->waitForLine("PreAnalyze -9989", 20000)) << host->output();
    EXPECT_EQ(host->lastLine("notice"), "notice TRCL");
    EXPECT_EQ(editorsRunning(), 0);
    const auto window = uitest::findWindow("Transfer");
    ASSERT_FALSE(window.empty());
    uitest::pump(800);
    const auto shot = uitest::screenshot(window);
    editortest::keepScreenshot("transfer-window-missing-editor", shot);
    EXPECT_GT(labelPixels(shot, juce::Colour(0xffffa500)), 50);
}
} // namespace
} // namespace velk

// A new user's session with the editor, started the way scripts/start.sh
// starts it (the built program, and the script's own JACK dummy server when
// none runs), on a display of 1440 x 900 with a fresh home: a file from the
// command line shows its waveform and its silent gap in the theme's colours;
// Play All is captured on the editor's ports and compared with sox's
// resampling while the red cursor moves; files open from the open dialog and
// from a second launch in another folder; Save As FLAC is judged by flac; the
// settings left after quitting hold the recent files, the save folder and
// extension and the layout, which a restart brings back; Space at the end of
// a clip stops at once with the cursor field at the end; and a killed
// editor's cut is recovered at the next start as a modified tab.

#include "Applications/Tessiva/tests/support/EditorProgramFixture.h"
#include "core/tests/support/ExternalTools.h"
#include "formats/MediaFileFormatManager.h"
#include "multitrack/views/base/BaseEditor.h"
#include "ui/tests/support/GuiTestSupport.h"
#include "ui/themes/DarkTheme.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <csignal>
#include <fstream>
#include <iostream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace velk
{
namespace
{
namespace fs = std::filesystem;

std::vector<char> bytesOf(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An X server of the size a new user's screen has, started by its process id.
class Display1440
{
public:
    Display1440()
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        const pid_t parent = ::getpid();
        pid = ::fork();
        if (pid == 0)
        {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent)
                ::_exit(1);
            const std::string fd = std::to_string(fds[1]);
            ::close(fds[0]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1440x900x24", "-nolisten", "tcp",
                     "-noreset", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string number;
        for (int i = 0; i < 300; ++i)
        {
            pollfd p{fds[0], POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            char c = 0;
            if (::read(fds[0], &c, 1) <= 0 || c == '\n')
                break;
            number += c;
        }
        ::close(fds[0]);
        if (!number.empty())
            display = ":" + number;
    }

    ~Display1440()
    {
        if (pid > 0)
        {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }

    pid_t pid = -1;
    std::string display;
};

// The wave editor's colour of its waveform, as themes name it.
constexpr int waveformColourId = 0x2001205;

class EndToEnd : public editortest::EditorProgramTest
{
protected:
    static void SetUpTestSuite()
    {
        screen = new Display1440();
        ASSERT_FALSE(screen->display.empty()) << "Xvfb (Debian package xvfb) did not start";
        ::setenv("DISPLAY", screen->display.c_str(), 1);
        ASSERT_NE(uitest::findProgram("openbox"), "") << "openbox is not installed";
        windowManager = new uitest::Child({"openbox"});
        uitest::pump(500);
    }

    static void TearDownTestSuite()
    {
        delete windowManager;
        windowManager = nullptr;
        delete screen;
        screen = nullptr;
    }

    EndToEnd() { startJackServer = false; }

    void SetUp() override
    {
        editortest::EditorProgramTest::SetUp();
        VELK_NEED_TOOLS("sox", "soxi", "flac", "jack_wait", "bash");
        dumpFile = temp.path() / "components.txt";
        env.push_back(
            std::make_unique<testsupport::ScopedEnvironmentVariable>("VELK_COMPONENT_DUMP", dumpFile.string()));
        // The script starts a server of this name when none of it runs.
        env.push_back(std::make_unique<testsupport::ScopedEnvironmentVariable>(
            "JACK_DEFAULT_SERVER", "velk-e2e-" + std::to_string(::getpid())));
        env.push_back(std::make_unique<testsupport::ScopedEnvironmentVariable>("VELK_START_NO_BUILD", "1"));
        env.push_back(std::make_unique<testsupport::ScopedEnvironmentVariable>("VELK_BUILD", VELK_BUILD_DIR));
        ASSERT_TRUE(fs::exists(script())) << script();
    }

    static std::string script() { return std::string(VELK_SOURCE_DIR) + "/scripts/start.sh"; }

    // The editor through the start script, its messages on the child's output.
    std::string startScript(const std::vector<std::string>& arguments, const std::string& title = "Tessiva")
    {
        std::error_code ignored;
        fs::remove(dumpFile, ignored);
        std::vector<std::string> command{"bash", "-c", "exec \"$0\" \"$@\" 2>&1", script()};
        command.insert(command.end(), arguments.begin(), arguments.end());
        editor = std::make_unique<uitest::Child>(command);
        const auto id = uitest::findWindow(title, 30000);
        uitest::pump(1000);
        return id;
    }

    // The process id of the JACK server the script said it started (0 when
    // it said none).
    int scriptJackPid() const
    {
        static const std::regex said("process ([0-9]+)\\) for this session");
        std::smatch match;
        const auto text = editor->output();
        return std::regex_search(text, match, said) ? std::stoi(match[1]) : 0;
    }

    static bool processRuns(int pid)
    {
        if (pid <= 0 || ::kill(pid, 0) != 0)
            return false;
        // A zombie has ended.
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        return close != std::string::npos && line.size() > close + 2 && line[close + 2] != 'Z';
    }

    // Where the window's content lies on the screen.
    static juce::Point<int> windowOrigin(const std::string& id)
    {
        std::string where;
        uitest::run({"xwininfo", "-id", id}, &where);
        std::smatch match;
        juce::Point<int> origin;
        if (std::regex_search(where, match, std::regex("Absolute upper-left X: +(-?[0-9]+)")))
            origin.x = std::stoi(match[1]);
        if (std::regex_search(where, match, std::regex("Absolute upper-left Y: +(-?[0-9]+)")))
            origin.y = std::stoi(match[1]);
        return origin;
    }

    // Whether a whole dump (one that names the level meter) lacks the name.
    bool goneFromDump(const std::string& name) const
    {
        const auto dump = editortest::readComponentDump(dumpFile);
        return dump.count("Level Meter") == 1 && dump.count(name) == 0;
    }

    // The titles of the visible windows, for messages.
    static std::string windowNames()
    {
        std::string ids, names;
        uitest::run({"xdotool", "search", "--onlyvisible", "--name", "."}, &ids);
        std::istringstream lines(ids);
        for (std::string line; std::getline(lines, line);)
        {
            std::string name;
            uitest::run({"xdotool", "getwindowname", line}, &name);
            names.append("[").append(juce::String(name).trim().toStdString()).append("] ");
        }
        return names;
    }

    juce::Rectangle<int> component(const std::string& name, int milliseconds = 30000)
    {
        return waitForComponent(dumpFile, name, milliseconds);
    }

    // The click lands between the two channels, which keeps both chosen:
    // near a channel's outer edge it would choose that channel alone, and
    // playback follows the chosen channels.
    void focusEditor(const std::string& id, juce::Rectangle<int> area)
    {
        uitest::xdotool({"windowactivate", "--sync", id});
        uitest::xdotool({"mousemove", std::to_string(area.getCentreX()), std::to_string(area.getCentreY())});
        uitest::xdotool({"click", "1"});
        uitest::pump(400);
    }

    // The 16-bit samples of a sound file, interleaved, as sox reads it.
    std::vector<int16_t> samplesOf(const fs::path& file, const std::string& stem)
    {
        const auto raw = temp.path() / (stem + ".raw");
        EXPECT_EQ(uitest::run({"sox", file.string(), "-t", "s16", raw.string()}), 0) << file;
        const auto bytes = bytesOf(raw);
        std::vector<int16_t> samples(bytes.size() / 2);
        std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
        return samples;
    }

    // The largest difference of two equally long sample lists, and the
    // first frame (of two channels) where they differ.
    static std::pair<int, size_t> difference(const std::vector<int16_t>& a, const std::vector<int16_t>& b)
    {
        int worst = 0;
        size_t first = a.size();
        for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
            if (a[i] != b[i])
            {
                worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
                first = std::min(first, i / 2);
            }
        return {worst, first};
    }

    // Two tones in each channel for a second, a second of silence, and the
    // tones again: 3 s, 44.1 kHz, 16 bits.
    void makeTones(const fs::path& target)
    {
        const auto tones = temp.path() / "tones.wav";
        const auto gap = temp.path() / "gap.wav";
        ASSERT_EQ(uitest::run({"sox",
                               "-D",
                               "-n",
                               "-r",
                               "44100",
                               "-c",
                               "2",
                               "-b",
                               "16",
                               tones.string(),
                               "synth",
                               "1",
                               "sine",
                               std::to_string(lowTone),
                               "sine",
                               std::to_string(lowTone * 1.25),
                               "synth",
                               "1",
                               "sine",
                               "mix",
                               std::to_string(highTone),
                               "sine",
                               "mix",
                               std::to_string(highTone * 1.25),
                               "vol",
                               "0.45"}),
                  0);
        ASSERT_EQ(
            uitest::run({"sox", "-D", "-n", "-r", "44100", "-c", "2", "-b", "16", gap.string(), "trim", "0", "1"}), 0);
        ASSERT_EQ(uitest::run({"sox", tones.string(), gap.string(), tones.string(), target.string()}), 0);
    }

    // What the script's JACK server said, for messages.
    std::string jackLog() const
    {
        std::string text;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(temp.path() / "runtime", error))
            if (entry.path().filename().string().rfind("tessiva-jackd-", 0) == 0)
            {
                const auto bytes = bytesOf(entry.path());
                text.append(bytes.begin(), bytes.end());
            }
        return text.size() > 3000 ? text.substr(text.size() - 3000) : text;
    }

    // The entries of the main window's menus in the order the program
    // dumped them.
    std::vector<std::string> menuEntries() const
    {
        std::vector<std::string> entries;
        std::ifstream in(dumpFile);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("menu ", 0) == 0)
                entries.push_back(line.substr(0, line.find('\t')));
        return entries;
    }

    // The entry of the main window's menus that starts with the text ("menu
    // Edit > Undo"), as the program's dump lists them; empty without one.
    std::string menuEntry(const std::string& start) const { return editortest::menuEntry(dumpFile, start); }

    // Waits until the menu entry starting with `start` reads `wanted`.
    bool waitForMenuEntry(const std::string& start, const std::string& wanted, std::string& seen)
    {
        return jacktest::waitFor(
            [&]
            {
                seen = menuEntry(start);
                return seen == wanted;
            },
            30000);
    }


    // The save dialog that the keys open, answered with the whole path typed
    // into its name box; true once the file is there.
    bool saveThroughDialog(const std::string& id, const std::string& keys, const fs::path& path)
    {
        uitest::xdotool({"windowactivate", "--sync", id});
        uitest::xdotool({"key", keys});
        const auto save = uitest::findWindow("Save Audio File", 30000);
        if (save.empty())
        {
            ADD_FAILURE() << keys << " opened no save dialog\n" << editor->output();
            return false;
        }
        uitest::xdotool({"windowactivate", "--sync", save});
        const auto shot = uitest::screenshot(save);
        click(save, shot.getWidth() / 2, shot.getHeight() - 109);
        uitest::xdotool({"key", "ctrl+a"});
        uitest::xdotool({"type", "--delay", "20", path.string()});
        uitest::pump(300);
        for (int press = 0; press < 3 && !uitest::findWindow("Save Audio File", 500).empty(); ++press)
        {
            uitest::xdotool({"key", "Return"});
            jacktest::waitFor([] { return uitest::findWindow("Save Audio File", 200).empty(); }, 10000);
        }
        // Written whole: the size stays for a second.
        std::uintmax_t last = 0;
        int quiet = 0;
        return jacktest::waitFor(
            [&]
            {
                uitest::pump(250);
                std::error_code error;
                const auto size = fs::file_size(path, error);
                quiet = !error && size > 44 && size == last ? quiet + 1 : 0;
                last = error ? 0 : size;
                return quiet >= 4;
            },
            30000);
    }

    // The clip editor's lanes of a two-channel clip, in screen coordinates,
    // from the editor's bounds: a one-pixel frame, and lanes of equal height
    // with a gap of 8 pixels between them.
    static juce::Rectangle<int> laneOf(juce::Rectangle<int> editorArea, int channel)
    {
        const auto view = editorArea.reduced(1);
        const int avail = view.getHeight() - 8;
        return {view.getX(), view.getY() + channel * (avail / 2 + 8), view.getWidth(), (avail + 1) / 2};
    }

    // The row of a frequency in a lane of the spectrogram on the Mel scale
    // from 0 Hz to the clip's Nyquist frequency.
    static double melRow(juce::Rectangle<int> lane, double hertz, double nyquist = 22050.0)
    {
        const auto mel = [](double f) { return 1127.0 * std::log(1.0 + f / 700.0); };
        return lane.getBottom() - mel(hertz) * lane.getHeight() / mel(nyquist);
    }

    // The sample the editor puts under a column of its view, the whole clip
    // of `length` samples shown.
    static long long sampleAt(juce::Rectangle<int> editorArea, int x, long long length)
    {
        const auto view = editorArea.reduced(1);
        return (long long)std::llround(double(length) * double(x - view.getX()) / double(view.getWidth()));
    }

    // The column that shows a time in seconds of the 3 s clip.
    static int columnAt(juce::Rectangle<int> editorArea, double seconds)
    {
        const auto view = editorArea.reduced(1);
        return view.getX() + int(view.getWidth() * seconds / 3.0);
    }

    // The amplitude of a frequency in a stretch of samples (Hann window).
    static double toneLevel(const float* data, int64_t count, double hertz, double rate)
    {
        double re = 0.0, im = 0.0, weights = 0.0;
        for (int64_t i = 0; i < count; ++i)
        {
            const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * double(i) / double(count - 1));
            const double phase = 2.0 * M_PI * hertz * double(i) / rate;
            re += w * data[i] * std::cos(phase);
            im -= w * data[i] * std::sin(phase);
            weights += w;
        }
        return 2.0 * std::hypot(re, im) / weights;
    }

    static double rms(const float* data, int64_t count)
    {
        double sum = 0.0;
        for (int64_t i = 0; i < count; ++i)
            sum += double(data[i]) * data[i];
        return count > 0 ? std::sqrt(sum / double(count)) : 0.0;
    }

    static constexpr double lowTone = 400.0, highTone = 3000.0;
    static inline Display1440* screen = nullptr;
    fs::path dumpFile;
};

TEST_F(EndToEnd, ANewUsersSessionOpensPlaysAndLeavesItsSettings)
{
    const auto media = temp.path() / "media";
    const auto other = temp.path() / "other";
    fs::create_directories(media);
    fs::create_directories(other);
    const auto a = media / "a.wav", b = media / "b.flac", c = other / "c.mp3";
    makeTones(a);
    ASSERT_EQ(uitest::run({"sox", a.string(), b.string()}), 0);
    ASSERT_EQ(uitest::run({"sox", a.string(), "-C", "192", c.string()}), 0);

    // Splices as sox makes them: without the editor's smoothing of the seams.
    setSetting("SpliceTaskel", "0");

    // 1. The file on the command line: its tab, the script's JACK server.
    const auto id = startScript({a.string()});
    ASSERT_FALSE(id.empty()) << editor->output();
    const int jackPid = scriptJackPid();
    EXPECT_TRUE(processRuns(jackPid)) << "the script started no JACK server of its own\n" << editor->output();
    ASSERT_FALSE(component("a.wav").isEmpty()) << "no tab a.wav\n" << editor->output();
    const auto area = component("editor");
    ASSERT_FALSE(area.isEmpty());
    {
        std::string geometry;
        ASSERT_EQ(uitest::run({"xdotool", "getdisplaygeometry"}, &geometry), 0);
        EXPECT_EQ(juce::String(geometry).trim(), "1440 900");
    }
    uitest::pump(1500);
    const auto opened = uitest::screenshot(id);
    editortest::keepScreenshot("endtoend-opened", opened);
    {
        // The screenshot is of the window: the dump's screen bounds less the
        // window's position.
        const auto lanes = area - windowOrigin(id);
        // The colours of the program's theme.
        DarkTheme theme(localization::English);
        const auto wave = theme.findColour(waveformColourId);
        const auto laneBackground = theme.findColour(BaseEditor::backgroundColourId);
        const int top = lanes.getY(), bottom = lanes.getBottom();
        std::cout << "the editor's lanes at " << lanes.toString() << " of the window" << std::endl;
        // Columns inside the first tones, in the gap, and in the last tones,
        // by their share of the view's width (3 s shown whole).
        const auto column = [&](double seconds)
        {
            return lanes.getX() + int(lanes.getWidth() * seconds / 3.0);
        };
        // The lanes' rows: those the waveform fills in a column of tones.
        // The other columns of tones fill the same rows; in the gap they show
        // the lanes' background (but for the zero line).
        std::vector<int> laneRows;
        for (int y = top; y < bottom; ++y)
            if (uitest::near(opened.getPixelAt(column(0.5), y), wave, 40))
                laneRows.push_back(y);
        ASSERT_GT(laneRows.size(), 20u) << "no waveform at 0.5 s";
        const auto rowsOf = [&](double seconds, juce::Colour colour, int tolerance)
        {
            int count = 0;
            for (const int y : laneRows)
                count += uitest::near(opened.getPixelAt(column(seconds), y), colour, tolerance) ? 1 : 0;
            return count;
        };
        for (const double seconds : {0.2, 0.8, 2.2, 2.8})
            EXPECT_GE(rowsOf(seconds, wave, 40), int(laneRows.size()) * 9 / 10) << "no waveform at " << seconds << " s";
        for (const double seconds : {1.3, 1.5, 1.7})
        {
            EXPECT_EQ(rowsOf(seconds, wave, 40), 0) << "waveform in the gap at " << seconds << " s";
            EXPECT_GE(rowsOf(seconds, laneBackground, 8), int(laneRows.size()) - 4)
                << "the gap is not background at " << seconds << " s";
        }
    }

    // 5. Play All (Shift+Space): the capture on the editor's output ports
    // matches the file, resampled by sox to the server's rate, and the red
    // cursor moves on between screenshots.
    {
        const auto reference = jacktest::soxResample(a.string(), (temp.path() / "a.raw").string(), 2, 48000.0);
        ASSERT_GT(reference[0].size(), 140000u) << "sox resampling";
        jacktest::Probe probe(12, 48000);
        ASSERT_TRUE(probe.isOk()) << "no JACK client on the script's server";
        focusEditor(id, area);
        // The first playback opens the device again for the clip's format,
        // with new ports: a start and a stop before the probe connects.
        uitest::xdotool({"key", "shift+space"});
        uitest::pump(700);
        uitest::xdotool({"key", "shift+space"});
        uitest::pump(500);
        const auto lanes = area - windowOrigin(id);
        // The column of the lanes with the most red pixels, -1 without one.
        const auto cursorColumn = [&](const juce::Image& image) {
            int best = -1, bestCount = 8;
            for (int x = lanes.getX(); x < lanes.getRight(); ++x)
            {
                int count = 0;
                for (int y = lanes.getY(); y < lanes.getBottom(); ++y)
                {
                    const auto c = image.getPixelAt(x, y);
                    count += c.getRed() > 180 && c.getGreen() < 90 && c.getBlue() < 90 ? 1 : 0;
                }
                if (count > bestCount)
                {
                    best = x;
                    bestCount = count;
                }
            }
            return best;
        };
        for (int take = 1;; ++take)
        {
            const int xruns = probe.getXruns();
            ASSERT_TRUE(probe.connectEngine(true, false)) << "the editor's JACK output ports";
            uitest::pump(300);
            probe.startCapture();
            uitest::xdotool({"key", "shift+space"});
            std::vector<int> columns;
            int64_t lastLoud = -1;
            jacktest::waitFor(
                [&] {
                    const int64_t n = probe.getCapturedFrames();
                    if (columns.size() < 2 && n > 48000 * int64_t(columns.size() + 1) / 2)
                    {
                        const auto shot = uitest::screenshot(id);
                        columns.push_back(cursorColumn(shot));
                        if (columns.size() == 2)
                            editortest::keepScreenshot("endtoend-playing", shot);
                    }
                    const int64_t last = jacktest::lastAbove(probe.getCaptured(0).data(), n, 1e-4f);
                    if (last >= 0)
                        lastLoud = last;
                    return columns.size() == 2 && lastLoud >= 0 && n - lastLoud > 48000;
                },
                30000);
            probe.stopCapture();
            if (probe.getXruns() != xruns && take < 6)
                continue;
            const int64_t n = probe.getCapturedFrames();
            const int64_t offset = jacktest::bestOffset(reference[0], probe.getCaptured(0).data(), n);
            ASSERT_GE(offset, 0) << "nothing was heard\n" << editor->output();
            for (int c = 0; c < 2; ++c)
                EXPECT_GE(jacktest::snrDecibels(reference[size_t(c)], probe.getCaptured(c).data(), n, offset), 60.0)
                    << "channel " << c << ", take " << take;
            ASSERT_EQ(columns.size(), 2u);
            EXPECT_GE(columns[0], 0) << "no red cursor during playback";
            EXPECT_GT(columns[1], columns[0]) << "the cursor stood still";
            break;
        }
    }

    // 2. The open dialog, the path typed: a second tab. A second launch from
    // another folder hands its file to this window and ends with 0.
    focusEditor(id, area);
    uitest::xdotool({"key", "ctrl+o"});
    const auto dialog = uitest::findWindow("Open File", 30000);
    ASSERT_FALSE(dialog.empty()) << "Ctrl+O opened no dialog";
    uitest::pump(800);
    editortest::keepScreenshot("endtoend-opendialog", uitest::screenshot(dialog));
    {
        // The whole path typed into the name box above the buttons, then
        // Return (pressed again should it come before the typed text).
        uitest::xdotool({"windowactivate", "--sync", dialog});
        const auto shot = uitest::screenshot(dialog);
        click(dialog, shot.getWidth() / 2, shot.getHeight() - 72);
        uitest::xdotool({"type", "--delay", "20", b.string()});
        uitest::pump(300);
        editortest::keepScreenshot("endtoend-opendialog-typed", uitest::screenshot(dialog));
        for (int press = 0; press < 3 && !uitest::findWindow("Open File", 500).empty(); ++press)
        {
            uitest::xdotool({"key", "Return"});
            jacktest::waitFor([] { return uitest::findWindow("Open File", 200).empty(); }, 10000);
        }
        EXPECT_TRUE(jacktest::waitFor(
            []
            {
                return uitest::findWindow("Open File", 200).empty();
            },
            30000))
            << "the open dialog stayed";
    }
    EXPECT_FALSE(component("b.flac").isEmpty()) << "no tab b.flac\n" << editor->output();
    {
        std::string out;
        const int status =
            uitest::run({"bash", "-c", "cd \"$0\" && exec \"$1\" c.mp3 2>&1", other.string(), script()}, &out, 60000);
        EXPECT_EQ(status, 0) << out;
    }
    EXPECT_FALSE(component("c.mp3").isEmpty()) << "the second launch's file opened no tab\n" << editor->output();
    EXPECT_EQ(uitest::findWindow("Tessiva", 1000), id) << "another main window";
    editortest::keepScreenshot("endtoend-threetabs", uitest::screenshot(id));

    // Back on a.wav: the newer tabs closed.
    for (const char* name : {"c.mp3", "b.flac"})
    {
        uitest::xdotool({"windowactivate", "--sync", id});
        uitest::xdotool({"key", "ctrl+w"});
        EXPECT_TRUE(jacktest::waitFor([&] { return goneFromDump(name); }, 30000)) << name << " stayed open";
    }
    constexpr long long clipLength = 3 * 44100;
    const auto editorArea = component("editor");
    ASSERT_FALSE(editorArea.isEmpty());
    const auto origin = windowOrigin(id);
    const juce::Rectangle<int> lanes[] = {laneOf(editorArea, 0), laneOf(editorArea, 1)};
    focusEditor(id, editorArea);

    // 3. Shift+S: the spectrogram, each tone's brightest row where the Mel
    // scale puts its frequency.
    {
        uitest::xdotool({"key", "shift+s"});
        struct Tone
        {
            int channel;
            double hertz;
            double expected = 0.0;
            int found = -1;
        };
        std::vector<Tone> tones = {{0, lowTone}, {0, highTone}, {1, lowTone * 1.25}, {1, highTone * 1.25}};
        juce::Image shot;
        const auto findRows = [&]
        {
            shot = uitest::screenshot(id);
            bool all = true;
            for (auto& tone : tones)
            {
                const auto& lane = lanes[tone.channel];
                tone.expected = melRow(lane, tone.hertz);
                double best = -1.0;
                // The tones of a lane lie more than 12 rows apart.
                for (int y = int(tone.expected) - 5; y <= int(tone.expected) + 5; ++y)
                {
                    if (y < lane.getY() || y >= lane.getBottom())
                        continue;
                    double sum = 0.0;
                    for (int x = columnAt(editorArea, 0.2); x < columnAt(editorArea, 0.8); x += 3)
                    {
                        const auto c = shot.getPixelAt(x - origin.x, y - origin.y);
                        sum += c.getRed() + c.getGreen() + c.getBlue();
                    }
                    if (sum > best)
                    {
                        best = sum;
                        tone.found = y;
                    }
                }
                all = all && std::abs(tone.found - tone.expected) <= 2.0;
            }
            return all;
        };
        const bool placed = jacktest::waitFor(findRows, 30000);
        editortest::keepScreenshot("endtoend-spectrogram", shot);
        for (const auto& tone : tones)
            EXPECT_NEAR(tone.found, tone.expected, 2.0)
                << tone.hertz << " Hz in channel " << tone.channel << " (placed " << placed << ")";
    }

    // 4. The time tool: a drag from x1 to x2 selects the samples the view's
    // columns stand for (Save Selection As judged by sox). Then Shift+R and
    // a drag around the lower tone of the first channel.
    const auto original = temp.path() / "original.wav";
    fs::copy_file(a, original);
    {
        uitest::xdotool({"key", "shift+t"});
        const int x1 = columnAt(editorArea, 0.2), x2 = columnAt(editorArea, 0.6);
        const int y = lanes[0].getCentreY();
        drag({x1, y}, {x2, y});
        const long long t1 = sampleAt(editorArea, x1, clipLength), t2 = sampleAt(editorArea, x2, clipLength);
        const auto selected = temp.path() / "selected.wav";
        ASSERT_TRUE(saveThroughDialog(id, "shift+F12", selected)) << "no selected.wav; windows: " << windowNames();
        const auto expected = temp.path() / "selected-sox.wav";
        ASSERT_EQ(uitest::run({"sox", original.string(), expected.string(), "trim", std::to_string(t1) + "s",
                               std::to_string(t2 - t1) + "s"}),
                  0);
        std::string length;
        ASSERT_EQ(uitest::run({"soxi", "-s", selected.string()}, &length), 0);
        EXPECT_EQ(juce::String(length).trim(), juce::String(t2 - t1)) << "from x " << x1 << " to " << x2;
        const auto got = samplesOf(selected, "selected"), wanted = samplesOf(expected, "selected-sox");
        EXPECT_EQ(got.size(), wanted.size());
        const auto [worst, first] = difference(got, wanted);
        EXPECT_EQ(worst, 0) << "the selection differs from sox's trim " << t1 << "s " << (t2 - t1) << "s from frame "
                            << first;
    }

    // The rectangle tool: a drag from 150 Hz to 1200 Hz, 0.25 s to 0.75 s,
    // in the first channel's lane, around the lower tone and below the
    // higher one. Its corners show the editor's white handles.
    const int rectangleLeft = columnAt(editorArea, 0.25), rectangleRight = columnAt(editorArea, 0.75);
    const int rectangleTop = int(std::lround(melRow(lanes[0], 1200.0)));
    const int rectangleBottom = int(std::lround(melRow(lanes[0], 150.0)));
    ASSERT_GT(melRow(lanes[0], lowTone), rectangleTop + 1);
    ASSERT_LT(melRow(lanes[0], lowTone), rectangleBottom - 1);
    ASSERT_LT(melRow(lanes[0], highTone), rectangleTop - 2);
    {
        uitest::xdotool({"key", "shift+r"});
        uitest::pump(300);
        drag({rectangleLeft, rectangleTop}, {rectangleRight, rectangleBottom});
        juce::Image shot;
        const auto handles = [&]
        {
            shot = uitest::screenshot(id);
            int corners = 0;
            for (const int x : {rectangleLeft, rectangleRight})
                for (const int y : {rectangleTop, rectangleBottom})
                {
                    int white = 0;
                    for (int dx = -3; dx <= 3; ++dx)
                        for (int dy = -3; dy <= 3; ++dy)
                        {
                            const auto c = shot.getPixelAt(x + dx - origin.x, y + dy - origin.y);
                            white += c.getRed() > 220 && c.getGreen() > 220 && c.getBlue() > 220 ? 1 : 0;
                        }
                    corners += white >= 6 ? 1 : 0;
                }
            return corners == 4;
        };
        EXPECT_TRUE(jacktest::waitFor(handles, 30000)) << "no rectangle with handles at its corners";
        editortest::keepScreenshot("endtoend-rectangle", shot);
    }
    const long long rectangleStart = sampleAt(editorArea, rectangleLeft, clipLength);
    const long long rectangleEnd = sampleAt(editorArea, rectangleRight, clipLength);

    // 5. Space plays from the cursor through the rectangle's filter: in the
    // first channel the lower tone keeps its level within 1 dB, the higher
    // one is at least 40 dB down.
    const auto reference = jacktest::soxResample(original.string(), (temp.path() / "original.raw").string(), 2, 48000.0);
    ASSERT_GT(reference[0].size(), 140000u) << "sox resampling";
    {
        jacktest::Probe probe(12, 48000);
        ASSERT_TRUE(probe.isOk()) << "no JACK client on the script's server";
        for (int take = 1;; ++take)
        {
            const int xruns = probe.getXruns();
            ASSERT_TRUE(probe.connectEngine(true, false)) << "the editor's JACK output ports";
            uitest::pump(300);
            uitest::xdotool({"windowactivate", "--sync", id});
            uitest::pump(500);
            probe.startCapture();
            uitest::xdotool({"key", "space"});
            int64_t lastLoud = -1;
            jacktest::waitFor(
                [&]
                {
                    const int64_t n = probe.getCapturedFrames();
                    const int64_t last = jacktest::lastAbove(probe.getCaptured(0).data(), n, 1e-4f);
                    if (last >= 0)
                        lastLoud = last;
                    return lastLoud >= 0 && n - lastLoud > 48000;
                },
                30000);
            probe.stopCapture();
            if (probe.getXruns() != xruns && take < 6)
            {
                std::cout << "filtered playback, take " << take << ": xruns" << std::endl;
                continue;
            }
            const int64_t n = probe.getCapturedFrames();
            const auto* left = probe.getCaptured(0).data();
            if (lastLoud < 0 && take < 6)
            {
                std::cout << "filtered playback, take " << take << ": nothing played; the server said:\n"
                          << jackLog() << std::endl;
                continue;
            }
            int64_t firstLoud = 0;
            while (firstLoud < n && std::abs(left[firstLoud]) < 1e-4f)
                ++firstLoud;
            // 0.3 s from 50 ms after the start, against the same stretch of
            // the file played plain.
            const int64_t from = firstLoud + 2400, count = 14400;
            ASSERT_LT(from + count, n) << "too little was heard\n" << editor->output();
            const int64_t dryFrom = int64_t(std::llround(double(rectangleStart) * 48000.0 / 44100.0)) + 2400;
            const auto level = [&](const float* data, double hertz)
            {
                return 20.0 * std::log10(toneLevel(data, count, hertz, 48000.0) + 1e-12);
            };
            const double inside = level(left + from, lowTone) - level(reference[0].data() + dryFrom, lowTone);
            const double outside = level(left + from, highTone) - level(reference[0].data() + dryFrom, highTone);
            // A take that missed the playback (a loaded machine) is taken again.
            if (inside < -20.0 && take < 6)
            {
                std::cout << "filtered playback, take " << take << ": nothing heard" << std::endl;
                uitest::xdotool({"key", "Escape"});
                uitest::pump(1000);
                continue;
            }
            std::cout << "filtered playback: " << lowTone << " Hz at " << inside << " dB, " << highTone << " Hz at "
                      << outside << " dB" << std::endl;
            EXPECT_NEAR(inside, 0.0, 1.0) << "the tone inside the rectangle";
            EXPECT_LE(outside, -40.0) << "the tone outside the rectangle";
            break;
        }
    }

    // 6. Shift+W makes the selection the rectangle's time range on all
    // channels; cut, End, paste, undo twice, redo twice: the Edit menu's Undo
    // entry follows every step. The pasted range, saved as a copy, is sox's
    // trim of the file.
    {
        struct Step
        {
            const char* key;
            const char* undo;
            const char* redo;
        };
        const Step steps[] = {
            {"shift+w", "Undo (disabled)", "Redo (disabled)"},
            {"ctrl+x", "Undo Cut", "Redo (disabled)"},
            {"End", "Undo Cut", "Redo (disabled)"},
            {"ctrl+v", "Undo Paste", "Redo (disabled)"},
            {"ctrl+z", "Undo Cut", "Redo Paste"},
            {"ctrl+z", "Undo (disabled)", "Redo Cut"},
            {"ctrl+y", "Undo Cut", "Redo Paste"},
            // The paste back, for the volume step to work on.
            {"ctrl+y", "Undo Paste", "Redo (disabled)"},
        };
        uitest::xdotool({"windowactivate", "--sync", id});
        for (const auto& step : steps)
        {
            uitest::xdotool({"key", step.key});
            std::string seen;
            EXPECT_TRUE(waitForMenuEntry("menu Edit > Undo", std::string("menu Edit > ") + step.undo, seen))
                << "after " << step.key << ": " << seen;
            EXPECT_TRUE(waitForMenuEntry("menu Edit > Redo", std::string("menu Edit > ") + step.redo, seen))
                << "after " << step.key << ": " << seen;
        }
        // The pasted range at the clip's end, handed over as a selection file
        // by a second launch (the editor leaves the selection empty at the
        // end of the paste).
        const long long pasteStart = clipLength - (rectangleEnd - rectangleStart);
        const auto selection = temp.path() / "pasted.tvsel";
        std::ofstream(selection) << "<selection><timerange begin=\"" << pasteStart << "\" end=\"" << clipLength
                                 << "\"/></selection>";
        ASSERT_EQ(uitest::run({"bash", "-c", "exec \"$0\" \"$1\" 2>&1", script(), selection.string()}), 0);
        uitest::pump(1000);
        uitest::xdotool({"windowactivate", "--sync", id});
        uitest::xdotool({"key", "shift+a"}); // View All Horizontally
        uitest::pump(500);
        editortest::keepScreenshot("endtoend-pasted", uitest::screenshot(id));
        const auto pasted = temp.path() / "pasted.wav";
        ASSERT_TRUE(saveThroughDialog(id, "shift+F12", pasted)) << "no pasted.wav; windows: " << windowNames();
        const auto expected = temp.path() / "pasted-sox.wav";
        ASSERT_EQ(uitest::run({"sox", original.string(), expected.string(), "trim",
                               std::to_string(rectangleStart) + "s",
                               std::to_string(rectangleEnd - rectangleStart) + "s"}),
                  0);
        const auto got = samplesOf(pasted, "pasted"), wanted = samplesOf(expected, "pasted-sox");
        ASSERT_EQ(got.size(), wanted.size()) << "the pasted range";
        const auto [worst, first] = difference(got, wanted);
        EXPECT_EQ(worst, 0) << "the pasted range differs from sox's trim from frame " << first;
    }

    // 7. "Volume..." (Alt+V) on the pasted range, -6 typed into the level's
    // box, then the preview: the capture is the range at -6 dB, and bypass
    // brings 0 dB without a gap. "Process" adds one undo step.
    {
        uitest::xdotool({"windowactivate", "--sync", id});
        uitest::xdotool({"key", "alt+v"});
        const auto volume = uitest::findWindow("Volume", 30000);
        ASSERT_FALSE(volume.empty()) << "Alt+V opened no volume window; windows: " << windowNames();
        const auto slider = component("volumeSlider");
        ASSERT_FALSE(slider.isEmpty());
        uitest::xdotool({"windowactivate", "--sync", volume});
        // The value box at the slider's right end.
        uitest::xdotool({"mousemove", std::to_string(slider.getRight() - 30), std::to_string(slider.getCentreY())});
        uitest::pump(300);
        uitest::xdotool({"click", "1"});
        uitest::pump(600);
        editortest::keepScreenshot("endtoend-volume-editing", uitest::screenshot(volume));
        // The box's old text erased, then the new value.
        uitest::xdotool({"key", "End"});
        for (int i = 0; i < 12; ++i)
            uitest::xdotool({"key", "BackSpace"});
        // "--": the value is no option of xdotool's.
        uitest::xdotool({"type", "--delay", "40", "--", "-6"});
        uitest::pump(300);
        editortest::keepScreenshot("endtoend-volume-typed", uitest::screenshot(volume));
        uitest::xdotool({"key", "Return"});
        uitest::pump(600);
        editortest::keepScreenshot("endtoend-volume", uitest::screenshot(volume));
        const auto buttonAt = [&](const char* name)
        {
            const auto r = component(name);
            EXPECT_FALSE(r.isEmpty()) << name;
            return r.getCentre();
        };
        const auto press = [&](juce::Point<int> p)
        {
            uitest::xdotool({"mousemove", std::to_string(p.x), std::to_string(p.y)});
            uitest::pump(200);
            uitest::xdotool({"click", "1"});
        };
        const auto play = buttonAt("playButton"), bypass = buttonAt("bypassButton"), stop = buttonAt("stopButton");
        // The dry level: the range's stretch of the file, resampled by sox.
        const int64_t dryFrom = int64_t(std::llround(double(rectangleStart) * 48000.0 / 44100.0)) + 2400;
        const int64_t dryCount = int64_t(double(rectangleEnd - rectangleStart) * 48000.0 / 44100.0) - 4800;
        double dry[2];
        for (int c = 0; c < 2; ++c)
            dry[c] = rms(reference[size_t(c)].data() + dryFrom, dryCount);
        jacktest::Probe probe(12, 48000);
        ASSERT_TRUE(probe.isOk());
        for (int take = 1;; ++take)
        {
            const int xruns = probe.getXruns();
            ASSERT_TRUE(probe.connectEngine(true, false)) << "the editor's JACK output ports";
            uitest::pump(300);
            probe.startCapture();
            // Loops for two seconds, then bypass switched twice, 1.2 s apart.
            // A press lost on a loaded machine is repeated.
            bool heard = false;
            for (int attempt = 0; attempt < 3 && !heard; ++attempt)
            {
                press(play);
                heard = jacktest::waitFor(
                    [&] { return jacktest::lastAbove(probe.getCaptured(0).data(), probe.getCapturedFrames(), 1e-4f) >= 0; },
                    15000);
            }
            ASSERT_TRUE(heard) << "the preview played nothing\n" << editor->output() << "\nthe server said:\n" << jackLog();
            const auto runFor = [&](int64_t frames)
            {
                const int64_t from = probe.getCapturedFrames();
                jacktest::waitFor([&] { return probe.getCapturedFrames() > from + frames; }, 30000);
            };
            runFor(96000);
            press(bypass);
            runFor(57600);
            press(bypass);
            runFor(57600);
            probe.stopCapture();
            press(stop);
            uitest::pump(500);
            if (probe.getXruns() != xruns && take < 6)
                continue;
            const int64_t n = probe.getCapturedFrames();
            // The first loud frame, and the levels of 0.2 s windows from there.
            const auto* left = probe.getCaptured(0).data();
            int64_t firstLoud = 0;
            while (firstLoud < n && std::abs(left[firstLoud]) < 1e-4f)
                ++firstLoud;
            constexpr int64_t window = 9600;
            std::vector<double> levels;
            for (int64_t at = firstLoud; at + window <= n; at += window)
            {
                double l = 0.0;
                for (int c = 0; c < 2; ++c)
                    l += 10.0 * std::log10(rms(probe.getCaptured(c).data() + at, window) / dry[c]);
                levels.push_back(l);
            }
            ASSERT_GE(levels.size(), 16u) << "too little was heard";
            // From the last silent window on (the preview may pause once while
            // it starts), windows at -6 dB (W) and at 0 dB (D) in three runs,
            // one level, the other, the first again, with at most one window
            // (X) holding each switch and nothing silent.
            size_t start = 0;
            for (size_t i = 0; i < levels.size(); ++i)
                if (levels[i] < -20.0)
                    start = i + 1;
            std::string classes;
            for (size_t i = start + 1; i < levels.size(); ++i) // the first may hold the onset
                classes += std::abs(levels[i] + 6.0) <= 0.05 ? 'W' : std::abs(levels[i]) <= 0.05 ? 'D' : 'X';
            std::cout << "volume preview, 0.2 s windows in dB:";
            for (const double l : levels)
                std::cout << " " << l;
            std::cout << "\nfrom window " << start + 1 << ": " << classes << std::endl;
            static const std::regex switched("(W{3,}X?D{3,}X?W{2,}|D{3,}X?W{3,}X?D{2,})");
            EXPECT_TRUE(std::regex_match(classes, switched))
                << "not -6 dB and 0 dB switched twice without a gap: " << classes;
            break;
        }
        // Process: one step, "Apply Volume", on top of the paste.
        const auto process = buttonAt("mainButton");
        press(bypass); // the effect on again
        uitest::pump(300);
        press(process);
        uitest::pump(1000);
        if (!uitest::findWindow("Volume", 2000).empty())
        {
            uitest::xdotool({"windowactivate", "--sync", uitest::findWindow("Volume", 2000)});
            uitest::xdotool({"key", "Escape"});
        }
        std::cout << "windows after Process: " << windowNames() << std::endl;
        uitest::xdotool({"windowactivate", "--sync", id});
        std::string seen;
        EXPECT_TRUE(waitForMenuEntry("menu Edit > Undo", "menu Edit > Undo Apply Volume", seen)) << seen;
        uitest::xdotool({"key", "ctrl+z"});
        EXPECT_TRUE(waitForMenuEntry("menu Edit > Undo", "menu Edit > Undo Paste", seen)) << seen;
        uitest::xdotool({"key", "ctrl+y"});
        EXPECT_TRUE(waitForMenuEntry("menu Edit > Undo", "menu Edit > Undo Apply Volume", seen)) << seen;
    }

    // 8. Save As (F12) with the name "out.flac" typed: flac's own test
    // passes, and its decoding gives the samples of the edits.
    const auto out = media / "out.flac";
    {
        focusEditor(id, component("a.wav"));
        uitest::xdotool({"key", "F12"});
        const auto save = uitest::findWindow("Save Audio File", 30000);
        ASSERT_FALSE(save.empty()) << "F12 opened no save dialog\n" << editor->output();
        uitest::xdotool({"windowactivate", "--sync", save});
        const auto shot = uitest::screenshot(save);
        editortest::keepScreenshot("endtoend-savedialog", shot);
        // The type FLAC first: the dialog lists the formats that save, in
        // the order of the program's registry. The type box takes the focus
        // from a click (its list closed again with Escape); Up to the first
        // type, then Down to FLAC.
        files::MediaFileFormatManager formats;
        formats.registerDefaultFileFormats();
        int flacType = -1, type = 0;
        for (const auto& format : formats.getFileFormats())
            if (format->canSave())
            {
                if (flacType < 0 && format->getFileFilter().supportsExtension("flac"))
                    flacType = type;
                ++type;
            }
        ASSERT_GE(flacType, 0);
        click(save, shot.getWidth() / 2 - 70, shot.getHeight() - 74);
        uitest::xdotool({"key", "Escape"});
        uitest::pump(500);
        ASSERT_FALSE(uitest::findWindow("Save Audio File", 1000).empty()) << "Escape closed the save dialog";
        for (int i = 0; i < type; ++i)
            uitest::xdotool({"key", "Up"});
        for (int i = 0; i < flacType; ++i)
            uitest::xdotool({"key", "Down"});
        uitest::pump(500);
        editortest::keepScreenshot("endtoend-savedialog-flac", uitest::screenshot(save));
        // The name box: the row above the type box.
        click(save, shot.getWidth() / 2, shot.getHeight() - 109);
        uitest::xdotool({"key", "ctrl+a"});
        uitest::xdotool({"type", "--delay", "20", out.string()});
        uitest::pump(300);
        editortest::keepScreenshot("endtoend-savedialog-named", uitest::screenshot(save));
        // A Return that came before the typed name had arrived is pressed again.
        for (int press = 0; press < 3 && !uitest::findWindow("Save Audio File", 500).empty(); ++press)
        {
            uitest::xdotool({"key", "Return"});
            jacktest::waitFor([] { return uitest::findWindow("Save Audio File", 200).empty(); }, 10000);
        }
        ASSERT_TRUE(uitest::findWindow("Save Audio File", 500).empty())
            << "the save dialog stayed; windows: " << windowNames();
        uitest::pump(1500);
        editortest::keepScreenshot("endtoend-saving", uitest::screenshot(id));
        ASSERT_TRUE(jacktest::waitFor([&] { return fs::exists(out) && fs::file_size(out) > 1000; }, 30000))
            << "no out.flac; windows: " << windowNames() << "\n" << editor->output();
        ASSERT_FALSE(component("out.flac").isEmpty()) << "the tab was not renamed";
        uitest::pump(1000);
        if (const auto warnings = uitest::findWindow("Encoder Warnings", 3000); !warnings.empty())
        {
            editortest::keepScreenshot("endtoend-encoderwarnings", uitest::screenshot(warnings));
            ADD_FAILURE() << "the FLAC encoder warned";
            uitest::xdotool({"windowactivate", "--sync", warnings});
            uitest::xdotool({"key", "Return"});
        }
        std::string said;
        EXPECT_EQ(uitest::run({"flac", "-t", "-s", out.string()}, &said), 0) << said;
        const auto decoded = temp.path() / "out-decoded.wav";
        ASSERT_EQ(uitest::run({"flac", "-d", "-s", "-o", decoded.string(), out.string()}, &said), 0) << said;
        // What sox builds of the edits: the file without the range, then the
        // range at -6 dB.
        const auto head = temp.path() / "head.wav", tail = temp.path() / "tail.wav", mid = temp.path() / "mid.wav";
        const auto edited = temp.path() / "edited.wav";
        ASSERT_EQ(uitest::run({"sox", "-D", original.string(), head.string(), "trim", "0s",
                               std::to_string(rectangleStart) + "s"}),
                  0);
        ASSERT_EQ(uitest::run({"sox", "-D", original.string(), tail.string(), "trim", std::to_string(rectangleEnd) + "s"}),
                  0);
        ASSERT_EQ(uitest::run({"sox", "-D", original.string(), mid.string(), "trim", std::to_string(rectangleStart) + "s",
                               std::to_string(rectangleEnd - rectangleStart) + "s", "vol", "-6dB"}),
                  0);
        ASSERT_EQ(uitest::run({"sox", "-D", head.string(), tail.string(), mid.string(), edited.string()}), 0);
        const auto got = samplesOf(decoded, "got"), wanted = samplesOf(edited, "wanted");
        ASSERT_EQ(got.size(), wanted.size());
        const auto [worst, first] = difference(got, wanted);
        EXPECT_LE(worst, 1) << "flac's decoding differs from sox's edits from frame " << first;
    }

    // 9. Quit: the settings hold the recent files and the layout; the
    // script's server has ended with the editor.
    // The panels, by their names and places, to compare after the restart.
    uitest::pump(1000);
    const auto panelsBefore = editortest::readComponentDump(dumpFile);
    editortest::keepScreenshot("endtoend-beforequit", uitest::screenshot(id));
    ASSERT_TRUE(quitWithKeys(id)) << "windows: " << windowNames() << "\n" << editor->output();
    EXPECT_FALSE(processRuns(jackPid)) << "the JACK server outlived the editor";
    const auto settings = juce::parseXML(settingsText());
    ASSERT_NE(settings, nullptr) << "no settings file";
    juce::StringArray recent;
    bool layout = false;
    for (auto* value : settings->getChildWithTagNameIterator("VALUE"))
    {
        const auto name = value->getStringAttribute("name");
        if (name == "RECENTFILES")
            if (auto* list = value->getFirstChildElement())
                for (auto* entry : list->getChildIterator())
                    recent.add(entry->getAllSubText().trim());
        if (name == "DOCKING-STATE")
            layout = value->getChildByName("MAIN") != nullptr;
    }
    ASSERT_FALSE(recent.isEmpty()) << settingsText();
    // Oldest first: the file saved last heads the menu.
    EXPECT_EQ(recent[recent.size() - 1], juce::String(out.string()));
    for (const auto& f : {a, b, c})
        EXPECT_TRUE(recent.contains(juce::String(f.string()))) << f;
    EXPECT_TRUE(layout) << "no layout in the settings\n" << settingsText();
    std::map<juce::String, juce::String> values;
    for (auto* value : settings->getChildWithTagNameIterator("VALUE"))
        values[value->getStringAttribute("name")] = value->getStringAttribute("val");
    EXPECT_EQ(values["LastAudioSaveFolder"], juce::String(media.string()));
    EXPECT_EQ(values["LastAudioExtension"], ".flac");

    // A restart shows the same layout: the panels show again where they
    // were.
    const auto again = startScript({});
    ASSERT_FALSE(again.empty()) << editor->output();
    ASSERT_FALSE(component("Level Meter").isEmpty()) << "no level meter after the restart";
    uitest::pump(1500);
    editortest::keepScreenshot("endtoend-restarted", uitest::screenshot(again));
    {
        // "out.flac" heads the File menu's recent files.
        std::vector<std::string> recentEntries;
        const bool listed = jacktest::waitFor(
            [&]
            {
                const auto entries = menuEntries();
                const auto header = std::find(entries.begin(), entries.end(), "menu File > Recent Files");
                recentEntries.assign(header == entries.end() ? entries.end() : header + 1, entries.end());
                return !recentEntries.empty() && juce::String(recentEntries[0]).contains("out.flac");
            },
            30000);
        EXPECT_TRUE(listed) << "no out.flac first under Recent Files: "
                            << (recentEntries.empty() ? std::string("nothing") : recentEntries[0]);
        // The menu opened for a look: a window of its own, so the whole screen.
        click(again, 20, 11);
        uitest::pump(800);
        uitest::run({"import", "-window", "root", std::string(VELK_EDITOR_DIR) + "/endtoend-restarted-filemenu.png"});
        uitest::xdotool({"key", "Escape"});
        uitest::pump(400);
    }
    const auto panelsAfter = editortest::readComponentDump(dumpFile);
    for (const char* panel : {"Level Meter", "Correlation Meter", "Loudness Meter", "Spectrum Analyzer",
                              "Media File Browser", "Processing Chain"})
    {
        const auto before = panelsBefore.find(panel), after = panelsAfter.find(panel);
        ASSERT_TRUE(before != panelsBefore.end()) << panel << " did not show before quitting";
        ASSERT_TRUE(after != panelsAfter.end()) << panel << " does not show after the restart";
        EXPECT_EQ(after->second.toString(), before->second.toString()) << panel << " moved";
    }
    ASSERT_TRUE(quitWithKeys(again)) << editor->output();
}

// An 8 s clip, End, then Space: the play stops at once, the cursor field
// keeps showing the clip's end and the Play button goes dark; the same when
// Space comes after a play that ran to the end by itself.
TEST_F(EndToEnd, SpaceAtTheEndOfAClipStopsThereAndTheCursorStaysAtTheEnd)
{
    const auto wav = temp.path() / "eight.wav";
    ASSERT_EQ(uitest::run({"sox", "-D", "-n", "-r", "44100", "-c", "2", "-b", "16", wav.string(), "synth", "8", "sine",
                           "440", "sine", "660", "vol", "0.5"}),
              0);
    const auto id = startScript({wav.string()});
    ASSERT_FALSE(id.empty()) << editor->output();
    ASSERT_FALSE(component("eight.wav").isEmpty()) << "no tab eight.wav\n" << editor->output();
    const auto area = component("editor");
    const auto field = component("cursorPositionEditor");
    const auto playButton = component("Play from Cursor Position");
    ASSERT_FALSE(area.isEmpty());
    ASSERT_FALSE(field.isEmpty()) << "no cursor field";
    ASSERT_FALSE(playButton.isEmpty()) << "no Play button";
    const auto origin = windowOrigin(id);
    // The pixels of a component as the window shows them now.
    const auto look = [&](juce::Rectangle<int> screenBounds)
    {
        const auto shot = uitest::screenshot(id);
        return shot.getClippedImage(screenBounds - origin).createCopy();
    };
    const auto same = [](const juce::Image& a, const juce::Image& b) { return uitest::sameImage(a, b); };
    // Waits until the component's look has stayed the same for a second.
    const auto settled = [&](juce::Rectangle<int> bounds)
    {
        juce::Image last = look(bounds);
        int quiet = 0;
        jacktest::waitFor(
            [&]
            {
                uitest::pump(200);
                const auto now = look(bounds);
                quiet = same(now, last) ? quiet + 1 : 0;
                last = now;
                return quiet >= 5;
            },
            15000);
        return last;
    };

    focusEditor(id, area);
    uitest::xdotool({"key", "Home"});
    const auto fieldAtStart = settled(field);
    const auto playIdle = settled(playButton);
    // On a loaded server a key can reach the window before it has the
    // focus; this test is about Space, so End is pressed again then.
    bool moved = false;
    for (int attempt = 0; attempt < 3 && !moved; ++attempt)
    {
        if (attempt > 0)
            uitest::xdotool({"windowactivate", "--sync", id});
        uitest::xdotool({"key", "End"});
        moved = jacktest::waitFor([&] { return !same(look(field), fieldAtStart); }, 5000);
    }
    ASSERT_TRUE(moved) << "End did not move the cursor";
    const auto fieldAtEnd = settled(field);

    // For 2.5 s after Space the field shows the end, and the button is dark.
    const auto spaceKeepsTheEnd = [&](const std::string& when)
    {
        uitest::xdotool({"key", "space"});
        const auto until = juce::Time::getMillisecondCounter() + 2500;
        int looks = 0;
        while (juce::Time::getMillisecondCounter() < until)
        {
            ASSERT_TRUE(same(look(field), fieldAtEnd)) << "the cursor field left the end " << when << " after "
                                                       << looks << " looks";
            ++looks;
            uitest::pump(100);
        }
        EXPECT_TRUE(jacktest::waitFor([&] { return same(look(playButton), playIdle); }, 3000))
            << "the Play button stays lit " << when;
        editortest::keepScreenshot("endtoend-spaceattheend", uitest::screenshot(id));
    };
    ASSERT_NO_FATAL_FAILURE(spaceKeepsTheEnd("at the end"));

    // A play from three quarters of the clip that runs to its end: the
    // button lights, then goes dark with the field at the end.
    const auto view = area.reduced(1);
    uitest::xdotool({"mousemove", std::to_string(view.getX() + view.getWidth() * 3 / 4),
                     std::to_string(view.getCentreY())});
    uitest::xdotool({"click", "1"});
    ASSERT_TRUE(jacktest::waitFor([&] { return !same(look(field), fieldAtEnd); }, 10000))
        << "the click did not move the cursor";
    uitest::xdotool({"key", "space"});
    EXPECT_TRUE(jacktest::waitFor([&] { return !same(look(playButton), playIdle); }, 2000))
        << "the Play button did not light while playing";
    ASSERT_TRUE(jacktest::waitFor([&] { return same(look(field), fieldAtEnd) && same(look(playButton), playIdle); },
                                  10000))
        << "the play did not end at the clip's end\n"
        << editor->output();
    ASSERT_NO_FATAL_FAILURE(spaceKeepsTheEnd("after a play that ended by itself"));
    ASSERT_TRUE(quitWithKeys(id)) << editor->output();
}

TEST_F(EndToEnd, AKilledEditorsCutIsRecoveredAtTheNextStart)
{
    const auto wav = temp.path() / "a.wav";
    const auto original = temp.path() / "original.wav";
    const auto expected = temp.path() / "expected.wav";
    makeTones(original);
    fs::copy_file(original, wav);
    // A cut inside the silent gap, 1.2 s to 1.8 s, as sox makes it: its
    // splice joins silence, so any smoothing of it keeps the samples.
    ASSERT_EQ(uitest::run({"sox", original.string(), expected.string(), "trim", "0s", "=52920s", "=79380s"}), 0);

    const auto id = startScript({wav.string()});
    ASSERT_FALSE(id.empty()) << editor->output();
    ASSERT_FALSE(component("a.wav").isEmpty()) << editor->output();
    const auto area = component("editor");
    ASSERT_FALSE(area.isEmpty());
    const auto cache = temp.path() / "cache" / "Velk Digital";
    const auto records = [&]
    {
        std::vector<std::vector<char>> found;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(cache, error))
        {
            const auto name = entry.path().filename().string();
            if (name.rfind("clip", 0) == 0 && entry.path().extension() == ".tmp" && fs::file_size(entry.path()) > 0)
                found.push_back(bytesOf(entry.path()));
        }
        return found;
    };
    ASSERT_TRUE(jacktest::waitFor(
        [&]
        {
            return records().size() == 1;
        },
        30000))
        << "no recovery record";
    uitest::pump(1500);
    const auto beforeCut = records();

    // The range handed over by a second launch, then Ctrl+X.
    const auto selection = temp.path() / "gap.tvsel";
    std::ofstream(selection) << "<selection><timerange begin=\"52920\" end=\"79380\"/></selection>";
    ASSERT_EQ(uitest::run({"bash", "-c", "exec \"$0\" \"$1\" 2>&1", script(), selection.string()}), 0);
    uitest::pump(1000);
    focusEditor(id, area);
    // The click put the cursor down: hand the range over again.
    ASSERT_EQ(uitest::run({"bash", "-c", "exec \"$0\" \"$1\" 2>&1", script(), selection.string()}), 0);
    uitest::pump(1000);
    uitest::xdotool({"windowactivate", "--sync", id});
    uitest::xdotool({"key", "ctrl+x"});
    ASSERT_TRUE(jacktest::waitFor(
        [&]
        {
            return records() != beforeCut && records().size() == 1;
        },
        30000))
        << "the cut wrote no record";
    // Settled: unchanged for two seconds.
    {
        auto last = records();
        int quiet = 0;
        jacktest::waitFor(
            [&]
            {
                uitest::pump(250);
                const auto now = records();
                quiet = now == last ? quiet + 1 : 0;
                last = now;
                return quiet >= 8;
            },
            30000);
    }
    const int jackPid = scriptJackPid();
    killEditor(id);
    EXPECT_FALSE(processRuns(jackPid)) << "the JACK server outlived the killed editor";

    const auto alert = startScript({}, "Crash Recovery");
    ASSERT_FALSE(alert.empty()) << "no question after the crash\n" << editor->output();
    editortest::keepScreenshot("endtoend-recovery", uitest::screenshot(alert));
    uitest::xdotool({"windowactivate", "--sync", alert});
    uitest::xdotool({"key", "Return"});
    const auto main = uitest::findWindow("Tessiva", 30000);
    ASSERT_FALSE(main.empty()) << editor->output();
    ASSERT_FALSE(component("a").isEmpty()) << "no tab named a\n" << editor->output();
    uitest::pump(1000);
    editortest::keepScreenshot("endtoend-recovered", uitest::screenshot(main));
    focusEditor(main, component("editor"));

    // Modified: closing it asks first.
    uitest::xdotool({"key", "ctrl+w"});
    const auto question = uitest::findWindow("You might lose some changes!", 30000);
    EXPECT_FALSE(question.empty()) << "the recovered tab closed without asking";
    if (!question.empty())
    {
        uitest::xdotool({"windowactivate", "--sync", question});
        uitest::xdotool({"key", "Escape"});
        uitest::pump(800);
    }
    ASSERT_FALSE(component("a").isEmpty());

    const auto before = fs::last_write_time(wav);
    uitest::xdotool({"windowactivate", "--sync", main});
    uitest::xdotool({"key", "ctrl+s"});
    ASSERT_TRUE(jacktest::waitFor(
        [&]
        {
            return fs::last_write_time(wav) != before;
        },
        30000))
        << "not saved";
    uitest::pump(1500);
    std::string length;
    ASSERT_EQ(uitest::run({"soxi", "-s", wav.string()}, &length), 0);
    EXPECT_EQ(juce::String(length).trim(), "105840");
    const auto saved = samplesOf(wav, "saved");
    const auto cut = samplesOf(expected, "cut");
    ASSERT_EQ(saved.size(), cut.size());
    const auto [worst, first] = difference(saved, cut);
    EXPECT_EQ(worst, 0) << "the saved samples differ from sox's cut from frame " << first;
    ASSERT_TRUE(quitWithKeys(main)) << editor->output();
}
} // namespace
} // namespace velk

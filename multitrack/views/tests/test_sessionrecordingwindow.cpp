// Recording takes in the session tab, in a real window on a private X
// server, driven by xdotool, with the session on a JACK server of the test's
// own whose probe feeds the engine a 1 kHz sine: the record button and
// Ctrl+R record takes that grow on screen, Space ends them, the record
// button's arrow chooses a mono take. The takes' files are judged by sox.
#include "GuiTestSupport.h"
#include "multitrack/views/tests/support/SessionWindowTest.h"
#include "engine/tests/JackTestSupport.h"

#include "core/tests/support/ExternalTools.h"
#include "core/tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace
{
namespace sessiontest = velk::sessionviewtest;
namespace ui = velk::uitest;
using velk::jacktest::JackServer;
using velk::jacktest::Probe;

constexpr int rate = 48000;

struct Take
{
    long long start = 0, end = 0;
    std::string path, title;
};

struct Report
{
    bool recording = false, playing = false;
    int channels = 0;
    std::vector<Take> takes;
    std::vector<std::string> errors;
};

// What a shell command prints, without its trailing line end.
std::string outputOf(const std::string& command)
{
    std::string text;
    EXPECT_EQ(ui::run({"sh", "-c", command}, &text), 0) << command;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

class SessionRecordingWindow : public sessiontest::SessionWindowTest
{
protected:
    SessionRecordingWindow() : SessionWindowTest("sessionrecording") {}

    void SetUp() override
    {
        VELK_NEED_TOOLS("sox", "soxi", "jackd");
        ASSERT_NO_FATAL_FAILURE(startDisplay());
        server = std::make_unique<JackServer>(rate, 256);
        ASSERT_TRUE(server->isRunning()) << "jackd did not start";
        probe = std::make_unique<Probe>(1, rate);
        ASSERT_TRUE(probe->isOk());
        probe->setGenerator([](int64_t frame, float* left, float* right, int frames) {
            for (int i = 0; i < frames; ++i)
                left[i] = right[i] = float(0.5 * std::sin(2.0 * M_PI * 1000.0 * double(frame + i) / rate));
        });
        probe->setFeeding(true);
        for (const char* child : {"Audio Files", "Peak Files"})
            std::filesystem::create_directories(folder.path() / child);
        ASSERT_TRUE(launch({}, {"--folder", folder.path().string(), "--jack"}));
    }

    void TearDown() override
    {
        SessionWindowTest::TearDown();
        probe.reset();
        server.reset();
    }

    // The session after everything sent so far was handled.
    Report report(const char* when = "")
    {
        Report r;
        readReport(
            [&](const std::string& first, std::istringstream& words, const std::string& line) {
                if (first == "recording")
                    words >> r.recording;
                else if (first == "playing")
                    words >> r.playing;
                else if (first == "channels")
                    words >> r.channels;
                else if (first == "take")
                {
                    Take t;
                    std::string text;
                    words >> t.start >> t.end >> std::ws;
                    std::getline(words, text);
                    const auto bar = text.find('|');
                    t.path = text.substr(0, bar);
                    t.title = bar == std::string::npos ? std::string() : text.substr(bar + 1);
                    r.takes.push_back(t);
                }
                else if (first == "error")
                    r.errors.push_back(line);
            },
            when);
        return r;
    }

    // The probe's outputs on the engine's inputs, once the armed device has them.
    bool feedEngine(int channels)
    {
        return velk::jacktest::waitFor(
            [&] {
                const char** ports = jack_get_ports(probe->getClient(), "JUCEJack.*:in_", JACK_DEFAULT_AUDIO_TYPE,
                                                    JackPortIsInput);
                if (ports == nullptr)
                    return false;
                int connected = 0;
                for (int i = 0; ports[i] != nullptr && i < channels; ++i)
                {
                    const int error = jack_connect(probe->getClient(),
                                                   ("velkprobe:out_" + std::to_string(i + 1)).c_str(), ports[i]);
                    connected += error == 0 || error == EEXIST ? 1 : 0;
                }
                jack_free(ports);
                return connected == channels;
            },
            15000);
    }

    // Records a take after the gesture until it has grown past a second,
    // photographs it, ends it with Space and returns it.
    Take recordTake(const std::vector<std::string>& gesture, int channels, const std::string& shot)
    {
        const size_t before = report("before the take").takes.size();
        EXPECT_TRUE(ui::xdotool(gesture));
        Report r = report("after the record gesture");
        EXPECT_TRUE(r.recording) << child->output();
        EXPECT_TRUE(r.playing);
        EXPECT_TRUE(r.errors.empty()) << r.errors.front();
        if (r.takes.size() != before + 1)
        {
            ADD_FAILURE() << "no new clip for the take";
            return {};
        }
        // Only the first take lies alone on the track to be measured.
        const bool alone = before == 0;
        const int drawnAtStart = drawnTakeWidth(ui::screenshot(window));
        EXPECT_TRUE(feedEngine(channels));
        // Drawn as it grows: while it records, the reports show it longer,
        // until it holds a second of what was fed after the probe was
        // connected (how many reports see it in between depends on the load).
        const long long fedFrom = report("once fed").takes.back().end;
        long long last = fedFrom;
        for (int i = 0; i < 400 && last < fedFrom + rate; ++i)
        {
            r = report("while recording");
            last = r.takes.back().end;
            EXPECT_TRUE(r.recording) << "the take ended before it grew";
            if (!r.recording)
                break;
        }
        EXPECT_GE(last, fedFrom + rate) << "the take did not grow while recording";
        const auto picture = ui::screenshot(window);
        save(picture, shot);
        // On screen too: a second of the 60 s view is about 16 px.
        if (alone)
        {
            EXPECT_GE(drawnTakeWidth(picture), drawnAtStart + 12) << "the take was not drawn growing";
        }
        EXPECT_TRUE(ui::xdotool({"key", "space"}));
        r = report("after Space");
        EXPECT_FALSE(r.recording) << "Space did not end the take";
        EXPECT_FALSE(r.playing);
        return r.takes.back();
    }

    // Pixels of the track colour in a row of the first track above the
    // waveform, from the timeline's left edge on: the take at 0 as drawn.
    static int drawnTakeWidth(const juce::Image& picture)
    {
        int x = 292;
        while (picture.isValid() && x < picture.getWidth()
               && ui::near(picture.getPixelAt(x, 124), juce::Colour(0xffcc2929), 40))
            ++x;
        return x - 292;
    }

    // Kept beside the gallery for a look.
    static void save(const juce::Image& picture, const std::string& name)
    {
        if (!picture.isValid())
            return;
        juce::FileOutputStream out(juce::File(std::string(VELK_GALLERY_DIR) + "/sessionrecording-" + name + ".png"));
        out.setPosition(0);
        out.truncate();
        juce::PNGImageFormat().writeImageToStream(picture, out);
    }

    // The take's file: the session's rate, the channels, as long as its clip,
    // and the fed sine in its last half second.
    void checkFile(const Take& take, int channels)
    {
        SCOPED_TRACE(take.path);
        EXPECT_TRUE(std::regex_match(take.title, std::regex(R"(Take \d{4}-\d\d-\d\d at \d\d\.\d\d\.\d\d)")))
            << take.title;
        EXPECT_EQ(outputOf("soxi -r '" + take.path + "'"), std::to_string(rate));
        EXPECT_EQ(outputOf("soxi -c '" + take.path + "'"), std::to_string(channels));
        EXPECT_EQ(outputOf("soxi -s '" + take.path + "'"), std::to_string(take.end - take.start));
        const std::string stats = outputOf("sox '" + take.path + "' -n trim -0.5 remix 1 stats 2>&1");
        const auto at = stats.find("RMS lev dB");
        ASSERT_NE(at, std::string::npos) << stats;
        EXPECT_NEAR(std::stod(stats.substr(at + 10)), -9.03, 0.1) << "the fed sine at half scale";
    }

    std::unique_ptr<JackServer> server;
    std::unique_ptr<Probe> probe;
};
} // namespace

// The record button's left part, then Ctrl+R, each record a stereo take at
// the cursor; the arrow's "Record mono" makes the next take mono.
TEST_F(SessionRecordingWindow, TheRecordButtonAndCtrlRRecordTakes)
{
    ASSERT_EQ(report("at the start").channels, 2);
    const Take first = recordTake({"mousemove", "30", "164", "click", "1"}, 2, "button");
    EXPECT_EQ(first.start, 0);
    checkFile(first, 2);
    save(ui::screenshot(window), "ended");

    const Take second = recordTake({"key", "ctrl+r"}, 2, "ctrl-r");
    EXPECT_EQ(second.start, first.start) << "a stop puts the cursor back where the play started";
    checkFile(second, 2);

    // The arrow strip opens the menu under the button; its first item is
    // "Record mono".
    ASSERT_TRUE(ui::xdotool({"mousemove", "48", "164", "click", "1"}));
    const std::string menu = ui::findWindow("menu");
    ASSERT_FALSE(menu.empty()) << "no menu from the arrow";
    // The menu follows the pointer on its own timer: choose once the first
    // item shows highlighted (its right margin unlike the second item's).
    juce::Image shown;
    const auto highlighted = [&] {
        ui::xdotool({"mousemove", "60", "186", "mousemove", "60", "187"});
        shown = ui::screenshot(menu);
        const int w = shown.getWidth();
        return shown.isValid() && shown.getHeight() > 36
               && !ui::near(shown.getPixelAt(w - 6, 10), shown.getPixelAt(w - 6, shown.getHeight() - 10), 20);
    };
    ASSERT_TRUE(velk::jacktest::waitFor(highlighted, 10000)) << "the item under the pointer never showed highlighted";
    save(shown, "menu");
    // The menu takes its item from the keyboard (a click is too quick for
    // the menu's own polling of the button).
    ASSERT_TRUE(ui::xdotool({"key", "Return"}));
    ASSERT_EQ(report("after the menu").channels, 1) << child->output();
    const Take mono = recordTake({"mousemove", "30", "164", "click", "1"}, 1, "mono");
    checkFile(mono, 1);
    EXPECT_EQ(report().takes.size(), 3u);
}

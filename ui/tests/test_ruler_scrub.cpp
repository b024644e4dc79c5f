// Scrubbing with the time ruler through the real engine: a clip of a sox
// tone, the engine on a private JACK server with the dummy driver, its
// output captured by a test client while the ruler's pointer is dragged.
#include "support/EditorTestSupport.h"
#include "support/GuiTestSupport.h"

#include "core/tests/support/ExternalTools.h"
#include "engine/tests/JackTestSupport.h"
#include "ui/widgets/TimeRuler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

using namespace velk;
using namespace velk::jacktest;
using velk::audio::PlaybackState;
using velk::uitest::ClipViewEditor;
using velk::uitest::mouseAt;

namespace
{
constexpr double rate = 48000.0;

// How much of the capture is a 1 kHz tone: the mean, over 10 ms pieces
// that are not silent, of the 1 kHz amplitude's share of the piece's level
// (1 for a pure tone), and the fraction of pieces that are not silent.
struct ToneShare
{
    double share = 0.0;
    double loud = 0.0;
};

ToneShare toneShare(const std::vector<float>& x, int64_t begin, int64_t end)
{
    const int piece = 480;
    double shares = 0.0;
    int pieces = 0, loud = 0;
    for (int64_t at = begin; at + piece <= end; at += piece, ++pieces)
    {
        double s = 0.0, c = 0.0, power = 0.0;
        for (int k = 0; k < piece; ++k)
        {
            const double v = x[size_t(at + k)];
            const double w = 2.0 * M_PI * 1000.0 * double(k) / rate;
            s += v * std::sin(w);
            c += v * std::cos(w);
            power += v * v;
        }
        const double rms = std::sqrt(power / piece);
        if (rms < 0.01)
            continue;
        ++loud;
        shares += (2.0 / piece) * std::hypot(s, c) / std::sqrt(2.0) / rms;
    }
    ToneShare result;
    if (loud > 0)
        result.share = shares / loud;
    if (pieces > 0)
        result.loud = double(loud) / pieces;
    return result;
}

class ScrubOnJack : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(velk::uitest::startPrivateDisplay(), "") << "private X server";
        VELK_NEED_TOOLS("sox", "jackd");
        // Three seconds of a 1 kHz tone at half scale, made by sox.
        const std::string raw = folder.file("tone.raw");
        ASSERT_EQ(velk::uitest::run({"sox", "-n", "-r", "48000", "-c", "2", "-e", "floating-point", "-b", "32", "-t",
                                     "raw", raw, "synth", "3", "sine", "1000", "vol", "0.5"}),
                  0);
        std::ifstream in(raw, std::ios::binary);
        std::vector<float> interleaved;
        float v;
        while (in.read(reinterpret_cast<char*>(&v), sizeof v))
            interleaved.push_back(v);
        ASSERT_EQ(interleaved.size(), size_t(2 * 144000));
        audio::Signal32 tone(2, 144000);
        for (int k = 0; k < 144000; ++k)
            for (int c = 0; c < 2; ++c)
                tone.getWritePointer(c)[k] = interleaved[size_t(2 * k + c)];

        server = std::make_unique<JackServer>(int(rate), 256);
        ASSERT_TRUE(server->isRunning()) << "jackd did not start";
        probe = std::make_unique<Probe>(10, int(rate));
        ASSERT_TRUE(probe->isOk());
        manager = jackDeviceManager();
        io = std::make_unique<audio::AudioIO>(*manager, jackSetup());
        editor = std::make_unique<ClipViewEditor>(cliptest::makeClip(tone, rate), io.get());
        editor->setViewBounds({0, 0, 800, 100});
        editor->setViewTimeRange({0, 144000}); // 180 samples per pixel
        ruler.setSize(800, 40);
        ruler.attachEditor(editor.get());
    }

    void TearDown() override
    {
        ruler.attachEditor(nullptr);
        editor.reset();
        io.reset();
        manager.reset();
        probe.reset();
        server.reset();
    }

    // The pointer dragged from the cursor by `pixels` at 120 steps a second,
    // while the output is captured; the capture's tone share.
    ToneShare scrub(int pixels, bool release = true)
    {
        const int x0 = editor->toPixelPosition(editor->getCursorPosition());
        ruler.mouseDown(mouseAt(ruler, x0, 32));
        if (!connected)
        {
            connected = probe->connectEngine(true, false);
            runFor(100);
        }
        probe->startCapture();
        for (int step = 1; step <= std::abs(pixels); ++step)
        {
            ruler.mouseDrag(mouseAt(ruler, x0 + (pixels > 0 ? step : -step), 32, x0, 32));
            runFor(8);
        }
        probe->stopCapture();
        if (release)
            ruler.mouseUp(mouseAt(ruler, x0 + pixels, 32, x0, 32));
        // The first 100 ms hold what was queued before the scrub.
        return toneShare(probe->getCaptured(0), 4800, probe->getCapturedFrames());
    }

    TempFolder folder;
    std::unique_ptr<JackServer> server;
    std::unique_ptr<Probe> probe;
    std::unique_ptr<juce::AudioDeviceManager> manager;
    std::unique_ptr<audio::AudioIO> io;
    std::unique_ptr<ClipViewEditor> editor;
    TimeRuler ruler;
    bool connected = false;
};

// A scrub while stopped: after a play that ended at the content end (the
// engine's position left there), the pointer makes the tone audible and the
// release leaves the engine stopped with nothing connected.
TEST_F(ScrubOnJack, WhileStoppedSoundsTheToneAndEndsStopped)
{
    juce::String error;
    editor->setCursorPosition(138000, false, false);
    ASSERT_TRUE(editor->play(BaseEditor::PlayFromCursor, error)) << error;
    ASSERT_TRUE(waitFor([&] { return io->getPlaybackState() == PlaybackState::Stopped; }, 5000));
    ASSERT_EQ(io->getPosition(), 144000);
    // The stop leaves the editor's cursor at the engine's position.
    ASSERT_TRUE(waitFor([&] { return editor->getCursorPosition() == 144000; }, 2000));
    editor->setCursorPosition(138000, false, false);
    io->setPlayPosition(144000, false);

    const int x0 = editor->toPixelPosition(138000);
    ruler.mouseDown(mouseAt(ruler, x0, 32));
    ASSERT_TRUE(ruler.scrubbing);
    ASSERT_NE(editor->scrubReader, nullptr);
    EXPECT_EQ(io->getSource(), editor->scrubReader);
    EXPECT_EQ(editor->readerBeforeScrub, nullptr);
    EXPECT_EQ(io->getPlaybackState(), PlaybackState::Stopped);
    EXPECT_EQ(io->getPlaybackRange(), (types::Range<int64_t>(0, 144000)));
    EXPECT_EQ(io->getPosition(), 138000) << "the engine follows the cursor";
    EXPECT_EQ(editor->modes.back(), int(BaseEditor::PlayAll));
    ruler.mouseUp(mouseAt(ruler, x0, 32));

    const ToneShare heard = scrub(-120);
    EXPECT_GT(heard.loud, 0.8) << "the scrub was silent";
    EXPECT_GT(heard.share, 0.8) << "what was heard was not the tone";
    EXPECT_EQ(editor->getCursorPosition(), editor->toTimePosition(x0 - 120));
    EXPECT_EQ(io->getSource(), nullptr);
    EXPECT_EQ(io->getPlaybackState(), PlaybackState::Stopped);
    EXPECT_EQ(editor->scrubReader, nullptr);
    EXPECT_FALSE(ruler.scrubbing);
}

// A scrub during playback: the release resumes the editor's own reader from
// the new cursor, and the editor's channel choice holds throughout.
TEST_F(ScrubOnJack, DuringPlaybackResumesFromTheNewCursor)
{
    juce::String error;
    const uint64_t chosen = audio::ChannelMaskRamp::allChannels & ~uint64_t(2);
    editor->channelMask = chosen;
    editor->setCursorPosition(9000, false, false);
    ASSERT_TRUE(editor->play(BaseEditor::PlayFromCursor, error)) << error;
    EXPECT_EQ(io->getPlaybackChannelMask(), chosen);
    const auto reader = editor->playbackReader;
    runFor(200);
    ASSERT_EQ(io->getPlaybackState(), PlaybackState::Playing);

    // The cursor has followed playback; the scrub starts where it stands.
    const long long followed = editor->getCursorPosition();
    EXPECT_GT(followed, 9000);
    const ToneShare heard = scrub(-40, false);
    EXPECT_EQ(editor->readerBeforeScrub, reader);
    EXPECT_EQ(io->getSource(), editor->scrubReader);
    EXPECT_EQ(io->getPlaybackChannelMask(), chosen) << "while scrubbing";
    EXPECT_GT(heard.loud, 0.8);
    EXPECT_GT(heard.share, 0.8);
    ruler.mouseUp(mouseAt(ruler, 10, 32, 50, 32));
    const long long cursor = editor->toTimePosition(editor->toPixelPosition(followed) - 40);
    EXPECT_EQ(editor->getCursorPosition(), cursor);
    EXPECT_EQ(io->getSource(), reader);
    EXPECT_EQ(io->getPlaybackChannelMask(), chosen) << "after the scrub";
    EXPECT_EQ(io->getPlaybackState(), PlaybackState::Playing);
    EXPECT_EQ(io->getPlayStart(), cursor);
    EXPECT_EQ(io->getPlaybackRange(), (types::Range<int64_t>(9000, 144000))) << "the editor's range";
    EXPECT_EQ(editor->readerBeforeScrub, nullptr);
    EXPECT_EQ(editor->scrubReader, nullptr);
    probe->startCapture();
    runFor(300);
    probe->stopCapture();
    EXPECT_GT(toneShare(probe->getCaptured(0), 4800, probe->getCapturedFrames()).share, 0.95) << "playback resumed";
    io->stopPlayback();
}
} // namespace

// The clip editor playing through the engine on a private JACK server with
// the dummy driver, its output captured: a played time selection is exactly
// that range (resampled to the server's rate, against sox), a selection
// request after an undo leaves the cursor to playback while one after a
// paste moves it, and closing the editor stops its own playback only.
#include "support/ClipEditorTestSupport.h"

#include "core/tests/support/ExternalTools.h"
#include "engine/tests/JackTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using namespace velk;
using namespace velk::jacktest;
using audio::PlaybackState;

constexpr int serverRate = 48000;
constexpr double clipRate = 44100.0;
// Half a second of silence, the tones, half a second of silence.
constexpr int pad = 22050;

class ClipEditorOnJack : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VELK_NEED_TOOLS("jackd", "sox");
        // JACK keeps a registry of a few servers per machine; while other
        // test programs hold its places, the start is tried again.
        for (int attempt = 0; attempt < 30; ++attempt)
        {
            server = std::make_unique<JackServer>(serverRate, 256);
            if (server->isRunning())
                break;
            server.reset();
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        ASSERT_NE(server, nullptr) << "jackd did not start";
        probe = std::make_unique<Probe>(10, serverRate);
        ASSERT_TRUE(probe->isOk());
        manager = jackDeviceManager();
        io = std::make_unique<audio::AudioIO>(*manager, jackSetup());

        tones = fadedTones(clipRate, 1.0);
        const int n = int(tones[0].size());
        audio::Signal32 samples(2, n + 2 * pad);
        for (int c = 0; c < 2; ++c)
        {
            std::fill_n(samples.getWritePointer(c), n + 2 * pad, 0.0f);
            std::copy(tones[size_t(c)].begin(), tones[size_t(c)].end(), samples.getWritePointer(c) + pad);
        }
        clip = cliptest::makeClip(samples, clipRate);
        editor = std::make_unique<ClipEditor>(io.get());
        editor->setSize(1002, 402);
        editor->setContent(clip);
        clipeditortest::pump(30);
        editor->setViewTimeRange({0, clip->getLength()});
        editor->playbackScrollMode = BaseEditor::NoScrolling;
    }
    void TearDown() override
    {
        editor.reset();
        io.reset();
        manager.reset();
        probe.reset();
        server.reset();
    }

    std::vector<std::vector<float>> tones;
    TempFolder folder;
    std::unique_ptr<JackServer> server;
    std::unique_ptr<Probe> probe;
    std::unique_ptr<juce::AudioDeviceManager> manager;
    std::unique_ptr<audio::AudioIO> io;
    std::shared_ptr<audio::AudioClip> clip;
    std::unique_ptr<ClipEditor> editor;
};

TEST_F(ClipEditorOnJack, APlayedTimeSelectionIsExactlyThatRange)
{
    const long long begin = pad, end = pad + (long long)tones[0].size();
    // The engine's ports appear once its device has opened for a source.
    ASSERT_TRUE(io->connectSource(clip->createAudioReader(0))) << io->getLastError();
    ASSERT_TRUE(waitFor([&] { return probe->connectEngine(true, false); }, 5000));
    runFor(100);
    int xruns = 0;
    for (int attempt = 1; attempt <= 5; ++attempt)
    {
        editor->setSelection(Selection::fromTimeRange(begin, end));
        editor->setCursorPosition(begin, false, false);
        const int before = probe->getXruns();
        probe->startCapture();
        juce::String error;
        ASSERT_TRUE(editor->play(BaseEditor::PlayFromCursor, error)) << error;
        ASSERT_TRUE(waitFor([&] { return io->getPlaybackState() == PlaybackState::Stopped; }, 10000));
        runFor(400);
        probe->stopCapture();
        xruns = probe->getXruns() - before;
        if (xruns == 0)
            break;
    }
    EXPECT_EQ(io->getPosition(), end);

    const std::string wav = folder.file("range.wav");
    ASSERT_TRUE(writeWav(wav, clipRate, tones));
    const auto reference = soxResample(wav, folder.file("range.raw"), 2, serverRate);
    ASSERT_EQ(reference.size(), 2u);
    ASSERT_GT(reference[0].size(), 40000u) << "sox did not run";
    const int64_t frames = probe->getCapturedFrames();
    for (int c = 0; c < 2; ++c)
    {
        const float* captured = probe->getCaptured(c).data();
        ASSERT_GE(bestOffset(reference[size_t(c)], captured, frames), 0) << "nothing played on channel " << c;
        const PiecewiseSnr snr = piecewiseSnr(reference[size_t(c)], captured, frames);
        EXPECT_GT(snr.snr, 60.0) << "channel " << c << ", " << xruns << " xruns";
        std::printf("channel %d: %.1f dB against sox\n", c, snr.snr);
        const auto& ref = reference[size_t(c)];
        const int64_t referenceLength =
            lastAbove(ref.data(), int64_t(ref.size()), 1e-4f) - firstAbove(ref.data(), int64_t(ref.size()), 1e-4f);
        const int64_t playedLength = lastAbove(captured, frames, 1e-4f) - firstAbove(captured, frames, 1e-4f);
        EXPECT_LE(std::llabs(playedLength - referenceLength), 256 * (1 + xruns)) << "channel " << c;
    }
}

TEST_F(ClipEditorOnJack, AnUndoWhilePlayingLeavesTheCursorToPlaybackAPasteMovesIt)
{
    juce::String error;
    editor->setCursorPosition(0, false, false);
    ASSERT_TRUE(editor->play(BaseEditor::PlayAll, error)) << error;
    runFor(200);
    ASSERT_EQ(editor->getPlaybackState(), PlaybackState::Playing);

    const long long late = clip->getLength() - 1000;
    clip->notifyNewSelection(Selection::fromTimeRange(late, late + 500), false); // after an undo
    clipeditortest::pump(60);
    EXPECT_EQ(editor->getSelection().timeRange, (types::Range<long long>(late, late + 500)));
    EXPECT_LT(editor->getCursorPosition(), late - 20000) << "the cursor stays with playback";

    clip->notifyNewSelection(Selection::fromTimeRange(60000, 61000), true); // after a paste
    clipeditortest::pump(10);
    EXPECT_GE(editor->getCursorPosition(), 60000);
    EXPECT_LT(editor->getCursorPosition(), 60000 + 8192);
    io->stopPlayback();
}

TEST_F(ClipEditorOnJack, ClosingTheEditorStopsItsOwnPlaybackOnly)
{
    juce::String error;
    ASSERT_TRUE(editor->play(BaseEditor::PlayAll, error)) << error;
    runFor(100);
    ASSERT_EQ(io->getPlaybackState(), PlaybackState::Playing);
    editor.reset();
    EXPECT_EQ(io->getPlaybackState(), PlaybackState::Stopped);

    // Another editor's playback survives this one's end.
    auto other = std::make_unique<ClipEditor>(io.get());
    other->setContent(clip);
    clipeditortest::pump(30);
    auto idle = std::make_unique<ClipEditor>(io.get());
    ASSERT_TRUE(other->play(BaseEditor::PlayAll, error)) << error;
    runFor(100);
    idle.reset();
    runFor(50);
    EXPECT_EQ(io->getPlaybackState(), PlaybackState::Playing);
    io->stopPlayback();
}
} // namespace

// The clip editor playing through the engine on a private JACK server with
// the dummy driver, its output captured: a played time selection is exactly
// that range (resampled to the server's rate, against sox), a selection
// request after an undo leaves the cursor to playback while one after a
// paste moves it, closing the editor stops its own playback only, and a
// channel switched off or on during playback follows within a few device
// blocks, without a step and bit-exactly once back on; a play from the end of
// the clip or past the selection stops at once, or goes round to the loop's
// start, and the cursor never passes the clip's end.
#include "support/ClipEditorTestSupport.h"

#include "core/tests/support/ExternalTools.h"
#include "engine/tests/JackTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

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
    explicit ClipEditorOnJack(int serverPeriod = 256) : period(serverPeriod) {}

    void SetUp() override
    {
        startServerAndEngine();
        if (IsSkipped() || HasFatalFailure())
            return;
        tones = fadedTones(clipRate, 1.0);
        const int n = int(tones[0].size());
        audio::Signal32 samples(2, n + 2 * pad);
        for (int c = 0; c < 2; ++c)
        {
            std::fill_n(samples.getWritePointer(c), n + 2 * pad, 0.0f);
            std::copy(tones[size_t(c)].begin(), tones[size_t(c)].end(), samples.getWritePointer(c) + pad);
        }
        showClip(cliptest::makeClip(samples, clipRate));
    }

    void startServerAndEngine()
    {
        VELK_NEED_TOOLS("jackd", "sox");
        // JACK keeps a registry of a few servers per machine; while other
        // test programs hold its places, the start is tried again.
        for (int attempt = 0; attempt < 30; ++attempt)
        {
            server = std::make_unique<JackServer>(serverRate, period);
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
    }

    void showClip(std::shared_ptr<audio::AudioClip> shown)
    {
        clip = std::move(shown);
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

    const int period;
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

// At the period users run with, on a clip at the server's rate so that what
// comes out can be compared sample for sample: channel 0 is noise (it also
// finds where the clip lies in the capture), channel 1 a tone around a
// constant level, so that a hard cut is a step far above the tone's own.
class ChannelSwitchOnJack : public ClipEditorOnJack
{
protected:
    ChannelSwitchOnJack() : ClipEditorOnJack(512) {}

    void SetUp() override
    {
        startServerAndEngine();
        if (IsSkipped() || HasFatalFailure())
            return;
        const int n = 6 * serverRate;
        audio::Signal32 samples(2, n);
        uint32_t state = 12345;
        const double pi = 3.14159265358979323846;
        for (int i = 0; i < n; ++i)
        {
            state = state * 1664525u + 1013904223u;
            const float magnitude = 0.1f + 0.2f * float(state >> 8) / float(1u << 24);
            samples.getWritePointer(0)[i] = (state & 1u) != 0 ? magnitude : -magnitude;
            samples.getWritePointer(1)[i] = float(0.4 + 0.1 * std::sin(2.0 * pi * 330.0 * i / serverRate));
        }
        reference = samples;
        showClip(cliptest::makeClip(samples, double(serverRate)));
    }

    // The largest step between neighbouring samples of the capture in
    // [from, to).
    static float largestStep(const float* data, int64_t from, int64_t to)
    {
        float step = 0.0f;
        for (int64_t i = std::max<int64_t>(from, 1); i < to; ++i)
            step = std::max(step, std::abs(data[i] - data[i - 1]));
        return step;
    }

    audio::Signal32 reference;
};

TEST_F(ChannelSwitchOnJack, ASwitchedChannelFollowsWithinAFewBlocksWithoutAStep)
{
    constexpr int64_t bound = serverRate / 20; // 50 ms
    constexpr int64_t held = serverRate / 2;    // how long each state is checked to last
    ASSERT_TRUE(io->connectSource(clip->createAudioReader(0))) << io->getLastError();
    ASSERT_TRUE(waitFor([&] { return probe->connectEngine(true, false); }, 5000));
    runFor(100);

    const ChannelSelection both{true, true}, left{true, false};
    for (int attempt = 1; attempt <= 4; ++attempt)
    {
        Selection s;
        s.hasTimeRange = true;
        s.setChannelSelection(both);
        editor->setSelection(s);
        editor->setCursorPosition(0, false, false);
        const int xrunsBefore = probe->getXruns();
        probe->startCapture();
        juce::String error;
        ASSERT_TRUE(editor->play(BaseEditor::PlayAll, error)) << error;
        // Long enough for every read-ahead buffer to be full.
        runFor(1300);
        const int64_t offAt = probe->getCapturedFrames();
        s.setChannelSelection(left);
        editor->setSelection(s);
        runFor(1800);
        const int64_t onAt = probe->getCapturedFrames();
        s.setChannelSelection(both);
        editor->setSelection(s);
        runFor(1800);
        probe->stopCapture();
        io->stopPlayback();
        const int xruns = probe->getXruns() - xrunsBefore;

        const int64_t frames = probe->getCapturedFrames();
        const float* out0 = probe->getCaptured(0).data();
        const float* out1 = probe->getCaptured(1).data();
        const int64_t start = firstAbove(out0, frames, 1e-3f);
        ASSERT_GE(start, 0) << "nothing played";
        const float* in0 = reference.getReadPointer(0);
        const float* in1 = reference.getReadPointer(1);
        const int64_t length = reference.getNumOfSamples();
        auto clipAt = [&](int64_t frame) { return frame - start; };
        ASSERT_GT(frames, onAt + held);
        ASSERT_LT(clipAt(frames), length);

        // Channel 0 plays untouched throughout; a dropout (an xrun of a
        // loaded machine) shifts it, and the run is tried again.
        bool exact0 = true;
        for (int64_t k = start; k < frames && exact0; ++k)
            exact0 = out0[k] == in0[clipAt(k)];
        if (!exact0 && xruns > 0 && attempt < 4)
            continue;
        ASSERT_TRUE(exact0) << "channel 0 was changed, " << xruns << " xruns";

        // Off: the first frame from which channel 1 stays silent.
        int64_t silentFrom = -1;
        for (int64_t k = offAt; k + held <= onAt && silentFrom < 0; ++k)
            if (out1[k] == 0.0f && std::all_of(out1 + k, out1 + k + held, [](float v) { return v == 0.0f; }))
                silentFrom = k;
        ASSERT_GE(silentFrom, 0) << "channel 1 never fell silent";
        // On: the first frame from which channel 1 is the clip's again.
        int64_t exactFrom = -1;
        for (int64_t k = onAt; k + held <= frames && exactFrom < 0; ++k)
        {
            bool same = true;
            for (int64_t j = k; j < k + held && same; ++j)
                same = out1[j] == in1[clipAt(j)];
            if (same)
                exactFrom = k;
        }
        ASSERT_GE(exactFrom, 0) << "channel 1 never came back exactly";
        const int64_t offDelay = silentFrom - offAt, onDelay = exactFrom - onAt;
        std::printf("channel off after %.1f ms, on after %.1f ms (period %d, %d xruns)\n",
                    1000.0 * double(offDelay) / serverRate, 1000.0 * double(onDelay) / serverRate, period, xruns);
        EXPECT_LE(offDelay, bound);
        EXPECT_LE(onDelay, bound);

        // Until the switch the channel is the clip's, and across it no step
        // exceeds the tone's own by more than a short fade's.
        for (int64_t k = start; k < offAt; ++k)
            ASSERT_EQ(out1[k], in1[clipAt(k)]) << "frame " << k;
        const float ownStep = largestStep(in1, 1, length);
        EXPECT_LT(largestStep(out1, offAt, silentFrom + 1), ownStep + 0.02f);
        EXPECT_LT(largestStep(out1, onAt - 1, exactFrom + 1), ownStep + 0.02f);
        break;
    }
}
} // namespace

namespace
{
// What the engine tells of its transport (on the message thread or the
// prefetch thread), and every cursor position the editor tells.
struct PlaybackWatch : audio::AudioIO::Listener, BaseEditor::Listener
{
    void playbackStateChanged(std::shared_ptr<audio::BaseAudioReader>, PlaybackState state) override
    {
        std::lock_guard lock(mutex);
        states.push_back(state);
        if (state == PlaybackState::Stopped && engine != nullptr)
            stoppedAt = engine->getPosition();
    }
    void cursorPositionChanged(BaseEditor* editor) override { cursors.push_back(editor->getCursorPosition()); }
    std::vector<PlaybackState> told()
    {
        std::lock_guard lock(mutex);
        return states;
    }
    void clear()
    {
        std::lock_guard lock(mutex);
        states.clear();
        cursors.clear();
    }

    audio::AudioIO* engine = nullptr;
    std::mutex mutex;
    std::vector<PlaybackState> states;
    std::vector<long long> cursors;
    // The engine's position when it last told of a stop.
    std::atomic<int64_t> stoppedAt{-1};
};

std::string named(const std::vector<PlaybackState>& states)
{
    std::string text;
    for (const auto state : states)
        text += state == PlaybackState::Playing ? "playing " : state == PlaybackState::Stopped ? "stopped " : "paused ";
    return text;
}

// Two seconds of noise at the server's rate, so that what is heard can be
// matched with the clip sample for sample.
class PlaybackEndOnJack : public ClipEditorOnJack
{
protected:
    void SetUp() override
    {
        startServerAndEngine();
        if (IsSkipped() || HasFatalFailure())
            return;
        audio::Signal32 samples(2, length);
        uint32_t state = 777;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < length; ++i)
            {
                state = state * 1664525u + 1013904223u;
                const float magnitude = 0.1f + 0.2f * float(state >> 8) / float(1u << 24);
                samples.getWritePointer(c)[i] = (state & 1u) != 0 ? magnitude : -magnitude;
            }
        reference = samples;
        showClip(cliptest::makeClip(samples, double(serverRate)));
        watch.engine = io.get();
        io->addListener(&watch);
        editor->addListener(&watch);
    }
    void TearDown() override
    {
        if (editor != nullptr)
            editor->removeListener(&watch);
        if (io != nullptr)
            io->removeListener(&watch);
        ClipEditorOnJack::TearDown();
    }

    static constexpr int length = 2 * serverRate;
    audio::Signal32 reference;
    PlaybackWatch watch;
};

// Space at the end of the clip, or past the end of the selection, starts a
// play that stops at once and says so, the cursor where it was; with the loop
// on it goes round to the start of the loop. The cursor never shows a
// position past the clip's end.
TEST_F(PlaybackEndOnJack, AStartAtOrPastTheEndStopsThereOrGoesRoundWithTheLoop)
{
    ASSERT_TRUE(io->connectSource(clip->createAudioReader(0))) << io->getLastError();
    ASSERT_TRUE(waitFor([&] { return probe->connectEngine(true, false); }, 5000));
    runFor(100);

    constexpr long long none = -1;
    struct Case
    {
        const char* name;
        long long selectionStart, selectionEnd; // none: no selection
        long long cursor;
        BaseEditor::PlaybackMode mode;
        bool endedBefore;   // a play from just before the cursor ran to its end first
        long long loopFrom; // none: the play stops at once
    };
    const Case cases[] = {
        {"at the end", none, none, length, BaseEditor::PlayFromCursor, false, none},
        {"at the end a play has reached", none, none, length, BaseEditor::PlayFromCursor, true, none},
        {"at the end of the selection", 20000, 40000, 40000, BaseEditor::PlayFromCursor, false, none},
        {"past the selection", 20000, 40000, 60000, BaseEditor::PlayFromCursor, false, none},
        {"at the end a selection's play has reached", 20000, 40000, 40000, BaseEditor::PlayFromCursor, true, none},
        {"at the end, looped", none, none, length, BaseEditor::PlayLoop, false, 0},
        {"at the end past the selection, looped", 20000, 40000, length, BaseEditor::PlayLoop, false, 20000},
        {"past the selection, looped", 20000, 40000, 60000, BaseEditor::PlayLoop, false, 20000},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Selection s;
        if (c.selectionStart != none)
            s = Selection::fromTimeRange(c.selectionStart, c.selectionEnd);
        editor->setSelection(s);
        juce::String error;
        if (c.endedBefore)
        {
            editor->setCursorPosition(c.cursor - 4800, false, false);
            ASSERT_TRUE(editor->play(c.mode, error)) << error;
            ASSERT_TRUE(waitFor([&] { return io->getPlaybackState() == PlaybackState::Stopped; }, 5000));
            runFor(100);
            ASSERT_EQ(editor->getCursorPosition(), c.cursor) << "where the play ended";
        }
        else
            editor->setCursorPosition(c.cursor, false, false);
        runFor(50);
        watch.clear();
        const int xruns = probe->getXruns();
        probe->startCapture();
        ASSERT_TRUE(editor->play(c.mode, error)) << error;
        runFor(1200);
        probe->stopCapture();

        const auto told = watch.told();
        const long long furthest = watch.cursors.empty()
                                       ? editor->getCursorPosition()
                                       : *std::max_element(watch.cursors.begin(), watch.cursors.end());
        EXPECT_LE(furthest, (long long)length) << "the cursor went past the clip's end";
        const int64_t frames = probe->getCapturedFrames();
        const float* heard = probe->getCaptured(0).data();
        const int64_t first = firstAbove(heard, frames, 1e-3f);
        if (c.loopFrom == none)
        {
            EXPECT_EQ(named(told), "playing stopped ");
            EXPECT_EQ(io->getPlaybackState(), PlaybackState::Stopped);
            EXPECT_EQ(editor->getPlaybackState(), PlaybackState::Stopped);
            EXPECT_EQ(io->getPosition(), c.cursor);
            EXPECT_EQ(editor->getCursorPosition(), c.cursor);
            EXPECT_EQ(first, -1) << "something was heard";
            io->stopPlayback(); // a play that went on leaves the next case alone
            runFor(100);
            continue;
        }
        EXPECT_EQ(named(told), "playing ");
        EXPECT_EQ(editor->getPlaybackState(), PlaybackState::Playing);
        const long long loopTo = c.selectionStart != none ? c.selectionEnd : length;
        EXPECT_GE(editor->getCursorPosition(), c.loopFrom);
        EXPECT_LE(editor->getCursorPosition(), loopTo);
        io->stopPlayback();
        runFor(100);
        EXPECT_EQ(editor->getCursorPosition(), c.loopFrom) << "a stop goes back to where the play began";
        ASSERT_GE(first, 0) << "nothing was heard";
        ASSERT_GT(frames, first + 64);
        const float* clipStart = reference.getReadPointer(0) + c.loopFrom;
        const bool fromTheLoopStart = std::equal(heard + first, heard + first + 64, clipStart);
        EXPECT_TRUE(fromTheLoopStart || probe->getXruns() != xruns) << "the play did not begin at the loop's start";
    }
}

// The clip loses its second half while it plays: the play ends at the new
// end, and the cursor never shows a position past it.
TEST_F(PlaybackEndOnJack, TheCursorStaysInsideAClipThatShrinksWhileItPlays)
{
    juce::String error;
    editor->setCursorPosition(0, false, false);
    ASSERT_TRUE(editor->play(BaseEditor::PlayAll, error)) << error;
    runFor(300);
    ASSERT_EQ(io->getPlaybackState(), PlaybackState::Playing);
    clip->deleteSelection(Selection::fromTimeRange(length / 2, length));
    ASSERT_TRUE(waitFor([&] { return editor->getContentLength() == length / 2; }, 5000));
    watch.clear();
    ASSERT_TRUE(waitFor([&] { return io->getPlaybackState() == PlaybackState::Stopped; }, 5000));
    runFor(100);
    ASSERT_FALSE(watch.cursors.empty());
    EXPECT_LE(*std::max_element(watch.cursors.begin(), watch.cursors.end()), (long long)length / 2);
    EXPECT_LE(editor->getCursorPosition(), (long long)length / 2);
    EXPECT_EQ(watch.stoppedAt.load(), length / 2) << "the play did not end at the new end";
}

// An empty clip: without a processor nothing plays; a generator plays on
// without end (there is no content to bound it), heard, and the cursor stays
// at the clip's end, 0.
TEST_F(PlaybackEndOnJack, EmptyContentPlaysOnlyAGeneratorAndTheCursorStaysAtItsEnd)
{
    editor->removeListener(&watch);
    showClip(cliptest::makeClip(audio::Signal32(2, 0), double(serverRate)));
    editor->addListener(&watch);
    ASSERT_EQ(editor->getContentLength(), 0);
    ASSERT_TRUE(io->connectSource(clip->createAudioReader(0))) << io->getLastError();
    ASSERT_TRUE(waitFor([&] { return probe->connectEngine(true, false); }, 5000));
    runFor(100);
    watch.clear();

    juce::String error;
    ASSERT_TRUE(editor->play(BaseEditor::PlayFromCursor, error)) << error;
    runFor(300);
    EXPECT_EQ(named(watch.told()), "");
    EXPECT_EQ(io->getPlaybackState(), PlaybackState::Stopped);

    probe->startCapture();
    ASSERT_TRUE(editor->play(BaseEditor::PlayFromCursor, error, std::make_shared<cliptest::ConstantGenerator>(0, 0.5f)))
        << error;
    runFor(800);
    probe->stopCapture();
    EXPECT_EQ(editor->getPlaybackState(), PlaybackState::Playing);
    EXPECT_GT(io->getPosition(), 0) << "the generator did not run";
    EXPECT_GE(firstAbove(probe->getCaptured(0).data(), probe->getCapturedFrames(), 0.25f), 0) << "nothing was heard";
    for (const long long shown : watch.cursors)
        EXPECT_EQ(shown, 0);
    EXPECT_EQ(editor->getCursorPosition(), 0);
    io->stopPlayback();
}
} // namespace

// The session played on a private JACK server (dummy driver, 48 kHz, period
// 256) through the engine, captured by the probe: the capture equals the
// offline render, edits and undo are heard at once, and 64 tracks edited every
// 50 ms never leave the engine without mixed audio.

#include "JackTestSupport.h"
#include "core/tests/support/ExternalTools.h"
#include "core/tests/support/TemporaryFolder.h"
#include "formats/WaveDecoder.h"
#include "multitrack/model/Timeline.h"
#include "multitrack/model/TimelineAudioReader.h"
#include "multitrack/model/tests/support/SessionFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <random>

using namespace velk;
using namespace velk::editing;
using namespace velk::jacktest;
using velk::audio::AudioFormat;
using velk::audio::AudioIO;
using velk::audio::PlaybackState;
using velk::audio::Signal32;
using Range = velk::types::Range<int64_t>;
using namespace velk::editing::sessiontest;

namespace
{
// Each test gets its own server, probe, session and engine. The tests connect in a fixed order:
// the session's reader to the engine, then the engine to the probe, then a short wait before
// anything is captured or played.
class SessionOnJack : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VELK_NEED_TOOLS("sox", "jackd");
        // The sox files are written into this folder, so it has to exist before the first
        // makeFile.
        std::filesystem::create_directories(folder / "Audio Files");
        session = std::make_shared<Timeline>();
        session->setAudioRenderFormat(stereoFormat());
        // The server comes first because the probe and the device manager are its clients. A
        // failed assertion here leaves the later members null, and TearDown still runs.
        server = std::make_unique<JackServer>(48000, 256);
        ASSERT_TRUE(server->isRunning()) << "jackd did not start";
        probe = std::make_unique<Probe>(70, 48000);
        ASSERT_TRUE(probe->isOk());
        manager = jackDeviceManager();
        io = std::make_unique<AudioIO>(*manager, jackSetup());
    }

    void TearDown() override
    {
        // A failed SetUp can leave io null. Otherwise playback ends before the parts it runs on
        // are taken down.
        if (io != nullptr)
            io->stopPlayback();
        // The reverse of the order in SetUp: io was built on a reference to the manager, so it
        // goes first, and the server goes last, after its clients.
        io.reset();
        manager.reset();
        probe.reset();
        server.reset();
    }

    std::string makeFile(const std::string& name, const std::string& synth)
    {
        return makeSoxFile(folder.file("Audio Files/" + name + ".wav"), 2, synth);
    }

    std::shared_ptr<TimelineClip> place(int track, int64_t start, const std::string& path)
    {
        return placeClip(*session, track, start, path);
    }

    // Renders the session as it is at the time of the call, through a new reader and in one block.
    // The length has to fit an int, and the channel is 0 or 1 because the block is stereo.
    std::vector<float> render(int64_t length, int channel)
    {
        auto reader = session->createAudioReader(0);
        reader->setPosition(0);
        Signal32 block(2, int(length));
        reader->read(block);
        return std::vector<float>(block.getReadPointer(channel), block.getReadPointer(channel) + length);
    }

    // The first captured frame that is not silent.
    int64_t firstSound(int channel) const
    {
        // The comparison with zero is exact, so even the quietest sample counts as sound. The
        // result is -1 when the whole capture is silent, which callers have to check before using
        // it as an index.
        const auto& captured = probe->getCaptured(channel);
        for (int64_t i = 0; i < probe->getCapturedFrames(); ++i)
            if (captured[size_t(i)] != 0.0f)
                return i;
        return -1;
    }

    testsupport::TemporaryFolder folder;
    std::shared_ptr<Timeline> session;
    std::unique_ptr<JackServer> server;
    std::unique_ptr<Probe> probe;
    std::unique_ptr<juce::AudioDeviceManager> manager;
    std::unique_ptr<AudioIO> io;
};
} // namespace

TEST_F(SessionOnJack, PlaybackEqualsTheOfflineRender)
{
    for (int i = 0; i < 3; ++i)
        session->addTrack();
    // At 48 kHz the files last 48000, 24000 and 24000 frames, so the tone and the noise overlap
    // from 12000 and all three sound between 30000 and 36000. The comparison thus covers single
    // clips, sums and a panned track.
    place(0, 0, makeFile("tone", "synth 1 sine 440 sine 660 vol 0.4"));
    place(1, 12000, makeFile("noise", "synth 0.5 whitenoise vol 0.3"));
    place(2, 30000, makeFile("pink", "synth 0.5 pinknoise vol 0.3"));
    session->getTrackAtIndex(1)->setProperty(TimelineTrack::leftToRightPan, -40.0f, true);
    const int64_t length = session->getLength();
    ASSERT_TRUE(io->connectSource(session->createAudioReader(0))) << io->getLastError();
    ASSERT_TRUE(probe->connectEngine(true, false));
    runFor(100);
    // A loaded machine makes the dummy driver late now and then: the capture
    // is judged once the server reported no xrun during it (5 attempts).
    for (int attempt = 0; attempt < 5; ++attempt)
    {
        // An unchanged count after the capture marks a usable attempt and ends the loop. If the
        // fifth attempt has xruns too, its capture is still the one compared below.
        const int xruns = probe->getXruns();
        probe->startCapture();
        io->play(0, Range(0, length), false);
        ASSERT_TRUE(waitFor([&] { return io->getPlaybackState() == PlaybackState::Stopped; }, 10000));
        // The capture runs on for a moment after the engine reports Stopped, which leaves room for
        // frames still on their way to the probe.
        runFor(200);
        probe->stopCapture();
        if (probe->getXruns() == xruns)
            break;
    }
    for (int c = 0; c < 2; ++c)
    {
        const std::vector<float> expected = render(length, c);
        const int64_t start = firstSound(c);
        ASSERT_GE(start, 0);
        // Together with the check above, this keeps the indices below in range: they begin at
        // start and end at start - offset + length - 1, which is less than start + length.
        ASSERT_LE(start + length, probe->getCapturedFrames());
        // The render's first sample is not silent (the tone starts at 0 with
        // sin 0 = 0 only in its first frame).
        int64_t offset = 0;
        // The capture is aligned by its first nonzero sample, so the render's leading zeros must
        // be counted too. If the render has one such frame and the capture's first sound is at
        // 5000, offset is 1 and render frame i is compared with captured frame 4999 + i.
        while (expected[size_t(offset)] == 0.0f)
            ++offset;
        double worst = 0.0;
        for (int64_t i = offset; i < length; ++i)
            worst = std::max(worst, double(std::fabs(probe->getCaptured(c)[size_t(start - offset + i)]
                                                     - expected[size_t(i)])));
        EXPECT_LE(worst, 1e-6) << "channel " << c;
        // A second pass, made only on failure, finds the first differing frame, because the
        // maximum alone does not tell where the two part.
        if (worst > 1e-6)
            for (int64_t i = offset; i < length; ++i)
                if (std::fabs(probe->getCaptured(c)[size_t(start - offset + i)] - expected[size_t(i)]) > 1e-6)
                {
                    ADD_FAILURE() << "first difference at frame " << i << ": " << probe->getCaptured(c)[size_t(start - offset + i)] << " vs " << expected[size_t(i)] << " start " << start;
                    break;
                }
    }
}

TEST_F(SessionOnJack, AMoveAndItsUndoAreHeardAtOnce)
{
    session->addTrack();
    // A constant level of 0.5 makes each captured sample show by itself whether the clip is heard,
    // with no alignment needed.
    auto clip = place(0, 0, makeFile("dc", "synth 8 sine 0 vol 0 dcshift 0.5"));
    ASSERT_TRUE(io->connectSource(session->createAudioReader(0))) << io->getLastError();
    ASSERT_TRUE(probe->connectEngine(true, false));
    runFor(100);
    probe->startCapture();
    // The range of 8 s outlasts the 1 s of lead-in and the two steps of 0.7 s, so silence in the
    // capture cannot come from reaching the end.
    io->play(0, Range(0, 8 * 48000), false);
    runFor(1000);
    struct Step
    {
        // The exact sample value expected once the edit has taken effect.
        std::function<void()> edit;
        float heard;
    };
    const Step steps[] = {{[&] {
                               session->initChange(true, "Move clip(s)");
                               // The clip starts at 0 and lands at frame 960000, far past the
                               // played range of 384000 frames, so only silence remains. Undo
                               // brings back 0.5, which also shows that the silence was not a
                               // stopped playback.
                               int64_t t = 20 * 48000;
                               int k = 0;
                               session->moveClips({clip}, t, k);
                               session->commitChange();
                           },
                           0.0f},
                          {[&] { session->undo(1); }, 0.5f}};
    for (const Step& step : steps)
    {
        // Taken before the edit, so that the delay measured below includes the time the edit
        // itself takes.
        const int64_t before = probe->getCapturedFrames();
        step.edit();
        runFor(700);
        const int64_t after = probe->getCapturedFrames();
        // Within the engine's queue the new state is heard, and from then on
        // only it.
        const auto& captured = probe->getCaptured(0);
        int64_t changed = -1;
        for (int64_t i = before; i < after; ++i)
            if (captured[size_t(i)] == step.heard)
            {
                changed = i;
                break;
            }
        ASSERT_GE(changed, 0) << "the edit was not heard";
        // The limit is 12000 frames, or 250 ms. The 700 ms wait gives about 33600 frames, which
        // leaves well over 20000 to show that the old state does not come back.
        EXPECT_LT(changed - before, 48000 / 4) << "heard only after " << changed - before << " frames";
        for (int64_t i = changed; i < after; ++i)
            ASSERT_EQ(captured[size_t(i)], step.heard) << "frame " << i - changed << " after the change";
    }
    io->stopPlayback();
}

TEST_F(SessionOnJack, SixtyFourTracksEditedEveryFiftyMillisecondsNeverRunDry)
{
    // Kept quiet so that the sum stays below full scale: 64 tracks at 0.01 add up to 0.64 at most.
    const std::string tone = makeFile("tone", "synth 60 sine 440 vol 0.01");
    for (int i = 0; i < 64; ++i)
    {
        session->addTrack();
        place(i, int64_t(i) * 100, tone);
    }
    // The test keeps this reader in scope because mixdown is a plain pointer into it, used to
    // count mixed blocks while the engine plays.
    auto reader = session->createAudioReader(0);
    auto* mixdown = dynamic_cast<TimelineAudioReader*>(reader.get());
    ASSERT_TRUE(io->connectSource(reader)) << io->getLastError();
    ASSERT_TRUE(probe->connectEngine(true, false));
    runFor(100);
    const int xrunsBefore = probe->getXruns();
    // Two seconds longer than the editing loop, so that playback does not reach its end while
    // edits are still being made.
    io->play(0, Range(0, 62 * 48000), false);
    // A fixed seed gives the same sequence of tracks and shifts on each run.
    std::mt19937 random(5);
    uint64_t lastBlocks = 0;
    auto lastProgress = std::chrono::steady_clock::now();
    const auto end = lastProgress + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end)
    {
        auto track = session->getTrackAtIndex(int(random() % 64));
        session->initChange(true, "Move clip(s)");
        {
            // The lock covers both looking up the clip and moving it. The inner braces release it
            // before commitChange.
            const std::lock_guard lock(session->getSessionLock());
            // The remainder is 0 to 200, so the shift is between -100 and 100 frames.
            int64_t t = int64_t(random() % 201) - 100;
            int k = 0;
            if (!track->clips.empty())
                session->moveClips({track->clips.front()}, t, k);
        }
        session->commitChange();
        runFor(50);
        const auto now = std::chrono::steady_clock::now();
        if (mixdown->getNumOfMixedBlocks() != lastBlocks)
            lastBlocks = mixdown->getNumOfMixedBlocks(), lastProgress = now;
        // Ends the test early when mixing stalls: lastProgress moves forward only when the count
        // of mixed blocks has changed since the previous look.
        ASSERT_LT(now - lastProgress, std::chrono::seconds(2)) << "no block mixed for 2 s";
    }
    // The engine always had mixed audio ready. (The dummy driver's timer and
    // the scheduling of clients on a loaded machine cause server xruns of
    // their own, with no engine at all: printed, as the engine's endurance
    // test does.)
    EXPECT_EQ(io->getNumOfUnderruns(), 0) << "the mixdown did not keep up";
    std::printf("server xruns: %d (%d with a client late, %d of the driver's timer)\n", probe->getXruns() - xrunsBefore,
                server->countClientXruns(), server->countTimerXruns());
    io->stopPlayback();
}

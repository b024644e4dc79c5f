// The audio device object on a real JACK server with the dummy driver:
// device set-up and routing, rate conversion against sox, ranges and loops,
// the transport, gain, analysers and listeners, the stored set-up, what
// happens when no device can be opened, and a source whose seek waits for the
// message thread while that thread asks for the source or changes the range.

#include "core/tests/support/ScopedGuards.h"
#include "JackTestSupport.h"
#include "core/ThreadPool.h"
#include "document/BufferedAudioReader.h"
#include "document/tests/support/ClipTestSupport.h"
#include "engine/HostedPluginMessageThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{
using namespace velk::jacktest;
using velk::PropertyContainer;
using velk::audio::AnalyzerInput;
using velk::audio::AudioFormat;
using velk::audio::AudioIO;
using velk::audio::BaseAudioReader;
using velk::audio::BaseAudioWriter;
using velk::audio::ChannelMaskRamp;
using velk::audio::PlaybackState;
using velk::audio::RecordingState;
using velk::audio::Signal32;
using velk::audio::SpeakerId;
using Range = velk::types::Range<int64_t>;

std::vector<std::vector<float>> noise(int channels, int length, unsigned seed)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> value(0.05f, 0.45f);
    std::vector<std::vector<float>> out(static_cast<size_t>(channels), std::vector<float>(size_t(length)));
    for (auto& channel : out)
        for (auto& v : channel)
            v = (generator() & 1) ? value(generator) : -value(generator);
    return out;
}

// Where the captured stream starts to equal `expected` (16 samples checked).
int64_t findStart(const std::vector<float>& captured, int64_t frames, const std::vector<float>& expected, size_t from)
{
    for (int64_t d = 0; d + 16 < frames; ++d)
    {
        bool match = true;
        for (int k = 0; k < 16 && match; ++k)
            match = captured[size_t(d + k)] == expected[from + size_t(k)];
        if (match)
            return d;
    }
    return -1;
}

class TransportLog : public AudioIO::Listener
{
public:
    void sourceConnectionChanged(std::shared_ptr<BaseAudioReader>) override { ++connections; }
    void playbackStateChanged(std::shared_ptr<BaseAudioReader>, PlaybackState state) override
    {
        std::lock_guard lock(mutex);
        states.push_back(state);
    }
    void recordingStateChanged(std::shared_ptr<BaseAudioWriter>, RecordingState) override { ++recordings; }
    std::vector<PlaybackState> snapshot()
    {
        std::lock_guard lock(mutex);
        return states;
    }

    std::atomic<int> connections{0};
    std::atomic<int> recordings{0};
    std::mutex mutex;
    std::vector<PlaybackState> states;
};

class EngineOnJack : public ::testing::Test
{
protected:
    void start(int period = 256, int captureSeconds = 10, std::unique_ptr<juce::XmlElement> setup = jackSetup())
    {
        server = std::make_unique<JackServer>(48000, period);
        ASSERT_TRUE(server->isRunning()) << "jackd did not start";
        probe = std::make_unique<Probe>(captureSeconds, 48000);
        ASSERT_TRUE(probe->isOk());
        manager = jackDeviceManager();
        io = std::make_unique<AudioIO>(*manager, std::move(setup));
        io->setErrorReporter([this](const std::string& title, const std::string& message) {
            errors.push_back(title + ": " + message);
        });
        io->addListener(&log);
    }

    void TearDown() override
    {
        io.reset();
        manager.reset();
        probe.reset();
        server.reset();
    }

    // Connects the engine's outputs to the probe.
    void capture()
    {
        ASSERT_TRUE(probe->connectEngine(true, false));
        runFor(100);
    }

    // A capture is judged when the server reported no xrun meanwhile (a
    // loaded machine makes the dummy driver and its clients late now and
    // then), or after the last attempt.
    static constexpr int attempts = 5;

    // Plays [begin, end) once while capturing, again while the server reported
    // xruns (up to `attempts` times), then lets `tailMs` more of the output in.
    // The xruns of the last capture, or -1 when playback did not stop within
    // `waitMs`.
    int playOnceCapturing(long long begin, long long end, int waitMs, int tailMs)
    {
        for (int attempt = 1;; ++attempt)
        {
            const int before = probe->getXruns();
            probe->startCapture();
            io->play(begin, Range(begin, end), false);
            if (!waitFor([&] { return io->getPlaybackState() == PlaybackState::Stopped; }, waitMs))
                return -1;
            runFor(tailMs);
            probe->stopCapture();
            const int xruns = probe->getXruns() - before;
            if (xruns == 0 || attempt == attempts)
                return xruns;
        }
    }

    TempFolder folder;
    std::unique_ptr<JackServer> server;
    std::unique_ptr<Probe> probe;
    std::unique_ptr<juce::AudioDeviceManager> manager;
    std::unique_ptr<AudioIO> io;
    std::vector<std::string> errors;
    TransportLog log;
};

TEST_F(EngineOnJack, PlaysAFileAtAnotherRateLikeSox)
{
    ASSERT_NO_FATAL_FAILURE(start());
    const auto tones = fadedTones(44100.0, 2.0);
    const std::string wav = folder.file("tones.wav");
    ASSERT_TRUE(writeWav(wav, 44100.0, tones));
    const int64_t length = int64_t(tones[0].size());

    ASSERT_TRUE(io->connectSource(openWav(wav))) << io->getLastError();
    EXPECT_EQ(io->getDeviceSampleRate(), 48000.0);
    EXPECT_TRUE(io->isConvertingOutputRate());
    EXPECT_FALSE(io->hasOutputChannelConverter());
    ASSERT_NO_FATAL_FAILURE(capture());

    const int xruns = playOnceCapturing(0, length, 10000, 400);
    ASSERT_GE(xruns, 0) << "playback did not stop";
    EXPECT_EQ(io->getPosition(), length);
    EXPECT_EQ(io->getNumOfUnderruns(), 0);

    const auto reference = soxResample(wav, folder.file("tones.raw"), 2, 48000.0);
    ASSERT_EQ(reference.size(), 2u);
    ASSERT_GT(reference[0].size(), 90000u) << "sox did not run";
    const int64_t frames = probe->getCapturedFrames();
    int64_t firstOffset = -1;
    for (int c = 0; c < 2; ++c)
    {
        const float* captured = probe->getCaptured(c).data();
        const int64_t offset = bestOffset(reference[size_t(c)], captured, frames);
        ASSERT_GE(offset, 0) << "nothing was played on channel " << c;
        if (c == 0)
            firstOffset = offset;
        if (xruns == 0)
        {
            EXPECT_EQ(offset, firstOffset) << "channels are not aligned";
        }
        const PiecewiseSnr snr = piecewiseSnr(reference[size_t(c)], captured, frames);
        EXPECT_GT(snr.snr, 60.0) << "channel " << c << ", " << snr.jumps << " jumps, " << xruns << " xruns";
        EXPECT_LE(snr.jumps, xruns) << "channel " << c;

        const auto& ref = reference[size_t(c)];
        const int64_t referenceLength = lastAbove(ref.data(), int64_t(ref.size()), 1e-4f)
                                        - firstAbove(ref.data(), int64_t(ref.size()), 1e-4f);
        const int64_t playedLength = lastAbove(captured, frames, 1e-4f) - firstAbove(captured, frames, 1e-4f);
        EXPECT_LE(std::llabs(playedLength - referenceLength), 256 * (1 + xruns)) << "channel " << c;
    }
}

TEST_F(EngineOnJack, LoopedRangeRepeatsWithoutGaps)
{
    ASSERT_NO_FATAL_FAILURE(start());
    const auto content = noise(2, 48000, 7);
    const std::string wav = folder.file("noise.wav");
    ASSERT_TRUE(writeWav(wav, 48000.0, content));
    ASSERT_TRUE(io->connectSource(openWav(wav))) << io->getLastError();
    EXPECT_FALSE(io->isConvertingOutputRate());
    EXPECT_FALSE(io->hasOutputChannelConverter());
    ASSERT_NO_FATAL_FAILURE(capture());

    const int64_t begin = 12000, end = 19001, loopLength = end - begin;
    int xruns = 0;
    for (int attempt = 1;; ++attempt)
    {
        const int before = probe->getXruns();
        probe->startCapture();
        io->play(begin, Range(begin, end), true);
        runFor(800);
        probe->stopCapture();
        EXPECT_EQ(io->getPlaybackState(), PlaybackState::Playing);
        io->stopPlayback();
        xruns = probe->getXruns() - before;
        if (xruns == 0 || attempt == attempts)
            break;
        runFor(100);
    }

    const int64_t frames = probe->getCapturedFrames();
    const int64_t start = findStart(probe->getCaptured(0), frames, content[0], size_t(begin));
    ASSERT_GE(start, 0);
    for (int c = 0; c < 2; ++c)
    {
        const auto& channel = content[size_t(c)];
        const StreamMatch match = matchStream(
            probe->getCaptured(c).data(), frames, start,
            [&](int64_t k) { return channel[size_t(begin + k % loopLength)]; }, 4 * loopLength);
        EXPECT_TRUE(match.ok) << "channel " << c << ": " << match.why;
        EXPECT_LE(match.jumps, xruns) << "channel " << c;
    }
}

// A source whose seeks off the message thread (the prefetch thread's, where a
// loop turns) wait for a call on the message thread, as a hosted plug-in's
// reset does; it counts the calls that the message thread took and the ones
// withdrawn unrun.
class SeekCallsTheMessageThread : public BaseAudioReader
{
public:
    explicit SeekCallsTheMessageThread(std::shared_ptr<BaseAudioReader> inner) : inner(std::move(inner)) {}
    AudioFormat getFormat() const override { return inner->getFormat(); }
    bool canSeek() const override { return true; }
    long long getPosition() const override { return inner->getPosition(); }
    long long getNumOfSourceSamples() const override { return inner->getNumOfSourceSamples(); }
    int read(Signal32& signal) override { return inner->read(signal); }
    bool setPosition(long long position) override
    {
        if (!juce::MessageManager::getInstance()->isThisTheMessageThread())
        {
            waiting = true;
            // Time for the message thread to notice the wait before the call.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const bool ran = velk::audio::hosting::callOnMessageThread([] {});
            waiting = false;
            ++(ran ? taken : withdrawn);
        }
        return inner->setPosition(position);
    }

    std::shared_ptr<BaseAudioReader> inner;
    std::atomic<bool> waiting{false};
    std::atomic<int> taken{0}, withdrawn{0};
};

TEST_F(EngineOnJack, TheMessageThreadNeverWaitsForASeekThatWaitsForIt)
{
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string wav = folder.file("noise.wav");
    ASSERT_TRUE(writeWav(wav, 48000.0, noise(2, 48000, 3)));
    auto source = std::make_shared<SeekCallsTheMessageThread>(openWav(wav));
    ASSERT_TRUE(io->connectSource(source)) << io->getLastError();
    // A loop of a tenth of a second turns on the prefetch thread; while a
    // turn waits, the message thread asks for the source (as an editor's
    // playback timer does), then takes the turn's call.
    const auto previous = velk::audio::hosting::getMessageThreadWaitLimit();
    velk::audio::hosting::setMessageThreadWaitLimit(std::chrono::milliseconds(1000));
    io->play(0, Range(0, 4800), true);
    // Every other turn it also changes the range, as a user's edit of the
    // loop does, which takes the engine's own lock.
    int askedWhileWaiting = 0, changedWhileWaiting = 0;
    double longestAsk = 0.0, longestChange = 0.0;
    waitFor(
        [&] {
            if (source->waiting)
            {
                double before = juce::Time::getMillisecondCounterHiRes();
                EXPECT_EQ(io->getSource(), source);
                longestAsk = std::max(longestAsk, juce::Time::getMillisecondCounterHiRes() - before);
                ++askedWhileWaiting;
                if (askedWhileWaiting % 2 == 0)
                {
                    before = juce::Time::getMillisecondCounterHiRes();
                    io->setPlaybackRange(Range(0, 4800));
                    longestChange = std::max(longestChange, juce::Time::getMillisecondCounterHiRes() - before);
                    ++changedWhileWaiting;
                }
            }
            return source->taken + source->withdrawn >= 10;
        },
        30000);
    io->stopPlayback();
    velk::audio::hosting::setMessageThreadWaitLimit(previous);
    EXPECT_GE(askedWhileWaiting, 5) << "turns met while they waited";
    EXPECT_GE(source->taken.load(), 10);
    EXPECT_EQ(source->withdrawn.load(), 0) << "turns whose call the message thread never took";
    EXPECT_LT(longestAsk, 100.0) << "ms that asking for the source took";
    EXPECT_GE(changedWhileWaiting, 2) << "range changes made while a turn waited";
    EXPECT_LT(longestChange, 100.0) << "ms that changing the range took";
}

TEST_F(EngineOnJack, RangeWithoutLoopStopsAtItsEndAndTellsEveryone)
{
    ASSERT_NO_FATAL_FAILURE(start());
    RecordingAnalyzer output;
    io->addAnalyzer(AudioIO::AudioSource::Output, &output);
    const auto content = noise(2, 48000, 11);
    const std::string wav = folder.file("noise.wav");
    ASSERT_TRUE(writeWav(wav, 48000.0, content));
    ASSERT_TRUE(io->connectSource(openWav(wav))) << io->getLastError();
    EXPECT_EQ(log.connections.load(), 1);
    ASSERT_NO_FATAL_FAILURE(capture());

    const int xruns = playOnceCapturing(30000, 40000, 5000, 300);
    ASSERT_GE(xruns, 0) << "playback did not stop";
    EXPECT_EQ(io->getPosition(), 40000);

    const int64_t frames = probe->getCapturedFrames();
    const int64_t start = findStart(probe->getCaptured(0), frames, content[0], 30000);
    ASSERT_GE(start, 0);
    for (int c = 0; c < 2; ++c)
    {
        const auto& channel = content[size_t(c)];
        const float* captured = probe->getCaptured(c).data();
        const StreamMatch match = matchStream(
            captured, frames, start, [&](int64_t k) { return channel[size_t(30000 + k)]; }, 10000);
        ASSERT_TRUE(match.ok) << "channel " << c << ": " << match.why;
        EXPECT_LE(match.jumps, xruns);
        ASSERT_GT(frames, match.end + 4800);
        for (int64_t k = match.end; k < match.end + 4800; ++k)
            ASSERT_EQ(captured[k], 0.0f) << "after the end, frame " << k - match.end;
    }

    // Every play told Playing, then Stopped from the end of the range.
    const auto states = log.snapshot();
    ASSERT_FALSE(states.empty());
    ASSERT_EQ(states.size() % 2, 0u);
    for (size_t i = 0; i < states.size(); i += 2)
    {
        EXPECT_EQ(states[i], PlaybackState::Playing);
        EXPECT_EQ(states[i + 1], PlaybackState::Stopped);
    }
    std::lock_guard lock(output.mutex);
    ASSERT_EQ(output.transitions.size(), states.size());
    EXPECT_EQ(output.transitions[0].second, PlaybackState::Playing);
    EXPECT_EQ(output.transitions[1].second, PlaybackState::Stopped);
    EXPECT_GT(output.loudBlocks.load(), 0);
    ASSERT_FALSE(output.formats.empty());
    EXPECT_EQ(output.formats.back(), AudioFormat(2, 48000.0));
    io->removeAnalyzer(&output);
}

// A range set while stopped pulls a position left at the end of the last
// play back to its start; a position set while stopped is where the next
// play over that range starts, heard from there.
TEST_F(EngineOnJack, RangeAndPositionMoveWhileStopped)
{
    ASSERT_NO_FATAL_FAILURE(start());
    RecordingAnalyzer output;
    io->addAnalyzer(AudioIO::AudioSource::Output, &output);
    const auto content = noise(2, 48000, 5);
    const std::string wav = folder.file("noise.wav");
    ASSERT_TRUE(writeWav(wav, 48000.0, content));
    ASSERT_TRUE(io->connectSource(openWav(wav))) << io->getLastError();
    ASSERT_NO_FATAL_FAILURE(capture());
    ASSERT_GE(playOnceCapturing(30000, 40000, 5000, 100), 0) << "playback did not stop";
    ASSERT_EQ(io->getPosition(), 40000);

    io->setPlaybackRange(Range(0, 20000));
    EXPECT_EQ(io->getPlaybackState(), PlaybackState::Stopped);
    EXPECT_EQ(io->getPlaybackRange(), Range(0, 20000));
    EXPECT_EQ(io->getPosition(), 0);
    EXPECT_EQ(io->getPlayStart(), 0);
    ASSERT_FALSE(output.stampChanges.empty());
    EXPECT_EQ(output.stampChanges.back(), 0);
    io->setPlayPosition(7000, true);
    io->setPlaybackRange(Range(0, 48000)); // inside: stays
    EXPECT_EQ(io->getPosition(), 7000);
    EXPECT_EQ(io->getPlayStart(), 7000);
    EXPECT_EQ(output.stampChanges.back(), 7000);
    EXPECT_EQ(io->getPlaybackState(), PlaybackState::Stopped);

    probe->startCapture();
    io->play(io->getPlayStart(), Range(io->getPlayStart(), 12000), io->isLooping());
    ASSERT_TRUE(waitFor([&] { return io->getPlaybackState() == PlaybackState::Stopped; }, 5000));
    runFor(100);
    probe->stopCapture();
    EXPECT_GE(findStart(probe->getCaptured(0), probe->getCapturedFrames(), content[0], 7000), 0);
    io->removeAnalyzer(&output);
}

// A play that starts at or past the end of its range stops at once and says
// so, its position where it started and nothing heard; looped, it starts at
// the range's start, is heard from there, and a stop goes back there.
TEST_F(EngineOnJack, APlayFromOrPastItsRangesEndStopsThereOrGoesRound)
{
    ASSERT_NO_FATAL_FAILURE(start());
    const auto content = noise(2, 48000, 13);
    const std::string wav = folder.file("noise.wav");
    ASSERT_TRUE(writeWav(wav, 48000.0, content));
    ASSERT_TRUE(io->connectSource(openWav(wav))) << io->getLastError();
    ASSERT_NO_FATAL_FAILURE(capture());

    struct Case
    {
        int64_t start;
        bool loop;
    };
    const Range range(30000, 40000);
    for (const Case c : {Case{40000, false}, Case{45000, false}, Case{48000, false}, Case{40000, true},
                         Case{45000, true}})
    {
        SCOPED_TRACE(std::to_string(c.start) + (c.loop ? ", looped" : ""));
        {
            std::lock_guard lock(log.mutex);
            log.states.clear();
        }
        const int xruns = probe->getXruns();
        probe->startCapture();
        io->play(c.start, range, c.loop);
        runFor(500);
        probe->stopCapture();
        const int64_t frames = probe->getCapturedFrames();
        const int64_t first = firstAbove(probe->getCaptured(0).data(), frames, 1e-3f);
        if (!c.loop)
        {
            EXPECT_EQ(log.snapshot(), (std::vector<PlaybackState>{PlaybackState::Playing, PlaybackState::Stopped}));
            EXPECT_EQ(io->getPosition(), c.start);
            EXPECT_EQ(first, -1) << "something was heard";
            continue;
        }
        EXPECT_EQ(log.snapshot(), std::vector<PlaybackState>{PlaybackState::Playing});
        EXPECT_GE(io->getPosition(), range.start);
        EXPECT_LT(io->getPosition(), range.end);
        EXPECT_EQ(io->getPlayStart(), range.start);
        io->stopPlayback();
        EXPECT_EQ(io->getPosition(), range.start) << "a stop goes back to where the play began";
        runFor(50);
        ASSERT_GE(first, 0) << "nothing was heard";
        const int64_t from = findStart(probe->getCaptured(0), frames, content[0], size_t(range.start));
        EXPECT_TRUE(from == first || probe->getXruns() != xruns) << "heard from " << first << ", the range at " << from;
    }
}

// A clip document, edited, played as the editor plays it: the segment reader
// behind the read-ahead reader. What comes out is the edited audio.
TEST_F(EngineOnJack, PlaysAnEditedClipThroughTheReadAheadReader)
{
    ASSERT_NO_FATAL_FAILURE(start());
    const auto content = noise(2, 60000, 21);
    Signal32 samples(2, 60000);
    for (int c = 0; c < 2; ++c)
        std::copy(content[size_t(c)].begin(), content[size_t(c)].end(), samples.getWritePointer(c));
    auto clip = velk::cliptest::makeClip(samples, 48000.0);
    clip->smoothSplices = false; // the edits stay exact, so the check can be
    clip->deleteSelection(velk::Selection::fromTimeRange(10000, 20000));
    clip->mute(velk::Selection::fromTimeRange(30000, 31000));
    // The same edits on plain vectors.
    std::vector<std::vector<float>> expected = content;
    for (auto& row : expected)
    {
        row.erase(row.begin() + 10000, row.begin() + 20000);
        std::fill(row.begin() + 30000, row.begin() + 31000, 0.0f);
    }
    ASSERT_EQ(clip->getLength(), 50000);

    auto pool = std::make_shared<velk::ThreadPool>(1);
    auto reader = std::make_shared<velk::audio::BufferedAudioReader>(clip->createAudioReader(0), 1920, pool);
    ASSERT_TRUE(io->connectSource(reader)) << io->getLastError();
    ASSERT_NO_FATAL_FAILURE(capture());
    const int xruns = playOnceCapturing(0, 50000, 10000, 300);
    ASSERT_GE(xruns, 0) << "playback did not stop";
    const int64_t frames = probe->getCapturedFrames();
    const int64_t first = findStart(probe->getCaptured(0), frames, expected[0], 0);
    ASSERT_GE(first, 0);
    for (int c = 0; c < 2; ++c)
    {
        const auto& channel = expected[size_t(c)];
        const StreamMatch match = matchStream(
            probe->getCaptured(c).data(), frames, first, [&](int64_t k) { return channel[size_t(k)]; }, 50000);
        ASSERT_TRUE(match.ok) << "channel " << c << ": " << match.why;
        EXPECT_LE(match.jumps, xruns);
    }
    io->stopPlayback();
}

// Each frame of the clip holds its own number, so the capture says which
// frames were heard. A play stopped while its read-ahead is full, then a move
// and a new play at once: nothing of the old play may come before the new
// start, through the same reader or a new one connected for the play (as the
// editors do).
TEST_F(EngineOnJack, APlayRightAfterAStopAndAMoveStartsAtItsPosition)
{
    ASSERT_NO_FATAL_FAILURE(start());
    constexpr float unit = 1.0f / float(1 << 20);
    const int length = 4 * 48000;
    Signal32 samples(2, length);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            samples.getWritePointer(c)[i] = float(i + 1) * unit;
    auto clip = velk::cliptest::makeClip(samples, 48000.0);
    auto pool = std::make_shared<velk::ThreadPool>(1);
    auto makeReader = [&] {
        return std::make_shared<velk::audio::BufferedAudioReader>(clip->createAudioReader(0), 24000, pool);
    };
    // The first frame heard from capture index `from` on, or -1.
    auto firstHeard = [&](int64_t from) {
        const auto& left = probe->getCaptured(0);
        for (int64_t k = from; k < probe->getCapturedFrames(); ++k)
            if (left[size_t(k)] != 0.0f)
                return std::llround(double(left[size_t(k)]) / double(unit)) - 1;
        return -1LL;
    };
    ASSERT_TRUE(io->connectSource(makeReader())) << io->getLastError();
    ASSERT_NO_FATAL_FAILURE(capture());

    const struct
    {
        const char* name;
        bool newReader;
    } cases[] = {{"same reader", false}, {"new reader", true}};
    const Range span(48000, 72000);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (int round = 0; round < 6; ++round)
        {
            const long long old = 100000 + 9000 * round;
            probe->startCapture();
            io->play(old, Range(0, length), false);
            // Well under way, with the read-ahead filled.
            ASSERT_TRUE(waitFor([&] { return io->getPosition() > old + 20000; }, 10000));
            const int64_t stoppedAt = probe->getCapturedFrames();
            io->stopPlayback();
            ASSERT_EQ(io->getPlaybackState(), PlaybackState::Stopped);
            // What the device was handed before the stop may still come in
            // (a few periods); what was read ahead for later must not.
            const int64_t quiet = stoppedAt + 4 * 256;
            ASSERT_TRUE(waitFor([&] { return probe->getCapturedFrames() >= quiet + 2048; }, 10000));

            io->setPlayPosition(old + 7000, true);
            const long long asked = span.start + 1000 * round;
            io->setPlayPosition(asked, true);
            if (c.newReader)
                ASSERT_TRUE(io->connectSource(makeReader())) << io->getLastError();
            io->play(asked, span, true);
            ASSERT_TRUE(waitFor([&] { return probe->getCapturedFrames() > quiet + 9600 && firstHeard(quiet) >= 0; },
                                10000));
            io->stopPlayback();
            probe->stopCapture();
            EXPECT_EQ(firstHeard(quiet), asked) << "round " << round;
        }
    }
}

TEST_F(EngineOnJack, TransportFollowsItsStates)
{
    ASSERT_NO_FATAL_FAILURE(start());
    RecordingAnalyzer output;
    io->addAnalyzer(AudioIO::AudioSource::Output, &output);
    const std::string wav = folder.file("noise.wav");
    ASSERT_TRUE(writeWav(wav, 48000.0, noise(2, 96000, 3)));
    ASSERT_TRUE(io->connectSource(openWav(wav)));

    io->unpause(); // only from Paused
    EXPECT_EQ(io->getPlaybackState(), PlaybackState::Stopped);
    io->pause(); // also from Stopped
    EXPECT_EQ(io->getPlaybackState(), PlaybackState::Paused);
    io->stopPlayback();

    io->play(1000, Range(), false);
    EXPECT_EQ(io->getPlaybackState(), PlaybackState::Playing);
    runFor(100);
    io->play(5000, Range(), false); // already playing: nothing
    EXPECT_EQ(io->getPlayStart(), 1000);
    EXPECT_GT(io->getPosition(), 1000); // whole blocks without a range
    EXPECT_EQ((io->getPosition() - 1000) % 2048, 0);
    io->stopPlayback();
    EXPECT_EQ(io->getPosition(), 1000); // back to the play start

    io->alwaysPlayFromCursor = true;
    io->play(2000, Range(), false);
    runFor(100);
    io->stopPlayback();
    EXPECT_GT(io->getPosition(), 2000);
    io->alwaysPlayFromCursor = false;

    // Resuming a looped play outside its range starts at the range start.
    io->play(0, Range(40000, 45000), true);
    runFor(30);
    io->pause();
    ASSERT_LT(io->getPosition(), 40000);
    io->unpause();
    EXPECT_EQ(io->getPosition(), 40000);
    EXPECT_EQ(io->getPlayStart(), 40000);
    ASSERT_FALSE(output.stampChanges.empty());
    EXPECT_EQ(output.stampChanges.back(), 40000);
    io->stopPlayback();

    // A looped play started at or after its range's end plays the range.
    for (const int64_t start : {int64_t(45000), int64_t(60000)})
    {
        io->play(start, Range(40000, 45000), true);
        runFor(200);
        EXPECT_EQ(io->getPlaybackState(), PlaybackState::Playing) << start;
        EXPECT_GE(io->getPosition(), 40000) << start;
        EXPECT_LT(io->getPosition(), 45000) << start;
        io->stopPlayback();
    }
    io->removeAnalyzer(&output);

    const auto states = log.snapshot();
    const std::vector<PlaybackState> expected = {
        PlaybackState::Paused,  PlaybackState::Stopped, PlaybackState::Playing, PlaybackState::Stopped,
        PlaybackState::Playing, PlaybackState::Stopped, PlaybackState::Playing, PlaybackState::Paused,
        PlaybackState::Playing, PlaybackState::Stopped, PlaybackState::Playing, PlaybackState::Stopped,
        PlaybackState::Playing, PlaybackState::Stopped};
    EXPECT_EQ(states, expected);
}

TEST_F(EngineOnJack, GainScalesAndMonoPlaysOnTheStereoPair)
{
    ASSERT_NO_FATAL_FAILURE(start());
    const auto content = noise(1, 48000, 5);
    const std::string wav = folder.file("mono.wav");
    ASSERT_TRUE(writeWav(wav, 48000.0, content));
    auto reader = openWav(wav);
    ASSERT_EQ(reader->getFormat().speakers, std::vector<SpeakerId>{SpeakerId::M});
    ASSERT_TRUE(io->connectSource(reader));
    EXPECT_TRUE(io->hasOutputChannelConverter());
    ASSERT_NO_FATAL_FAILURE(capture());

    io->outputGainDecibels = -6.0f;
    const float gain = std::pow(10.0f, -6.0f / 20.0f);
    const int xruns = playOnceCapturing(0, 20000, 5000, 200);
    ASSERT_GE(xruns, 0) << "playback did not stop";

    std::vector<float> scaled(content[0].size());
    for (size_t i = 0; i < scaled.size(); ++i)
        scaled[i] = content[0][i] * gain;
    const int64_t frames = probe->getCapturedFrames();
    const int64_t start = findStart(probe->getCaptured(0), frames, scaled, 0);
    ASSERT_GE(start, 0);
    for (int c = 0; c < 2; ++c)
    {
        const StreamMatch match = matchStream(
            probe->getCaptured(c).data(), frames, start, [&](int64_t k) { return scaled[size_t(k)]; }, 20000);
        EXPECT_TRUE(match.ok) << "channel " << c << ": " << match.why;
        EXPECT_LE(match.jumps, xruns);
    }
}

// The peak of each channel the output analysers were given.
class PeakAnalyzer : public AnalyzerInput
{
public:
    void setFormat(const AudioFormat&) override {}
    void addAudio(const Signal32& block, bool, int64_t) override
    {
        std::lock_guard lock(mutex);
        peaks.resize(std::max(peaks.size(), size_t(block.getNumOfChannels())), 0.0f);
        for (int c = 0; c < block.getNumOfChannels(); ++c)
            for (int k = 0; k < block.getNumOfSamples(); ++k)
                peaks[size_t(c)] = std::max(peaks[size_t(c)], std::abs(block.getReadPointer(c)[k]));
    }
    void playbackStateChanged(PlaybackState, PlaybackState) override {}
    void timeStampChanged(int64_t) override {}

    std::mutex mutex;
    std::vector<float> peaks;
};

// Channels are switched before they are routed: with left and right swapped
// on the device, switching the source's left off silences device output 1,
// and output 0 plays the right channel unchanged. A new source plays every
// channel again.
TEST_F(EngineOnJack, ASwitchedOffChannelIsSilentWhereverItIsRouted)
{
    ASSERT_NO_FATAL_FAILURE(start());
    PeakAnalyzer analyzer;
    io->addAnalyzer(AudioIO::AudioSource::Output, &analyzer);
    const auto content = noise(2, 48000, 7);
    const std::string wav = folder.file("swapped.wav");
    ASSERT_TRUE(writeWav(wav, 48000.0, content));
    io->getOutputChannelMap().setProperty(int(SpeakerId::L), 1, false);
    io->getOutputChannelMap().setProperty(int(SpeakerId::R), 0, false);
    io->setPlaybackChannelMask(0);
    ASSERT_TRUE(io->connectSource(openWav(wav))) << io->getLastError();
    EXPECT_EQ(io->getPlaybackChannelMask(), ChannelMaskRamp::allChannels);
    EXPECT_TRUE(io->hasOutputChannelConverter());
    ASSERT_NO_FATAL_FAILURE(capture());

    io->setPlaybackChannelMask(ChannelMaskRamp::allChannels & ~uint64_t(1));
    const int xruns = playOnceCapturing(0, 20000, 5000, 200);
    ASSERT_GE(xruns, 0) << "playback did not stop";
    const int64_t frames = probe->getCapturedFrames();
    const int64_t begin = findStart(probe->getCaptured(0), frames, content[1], 0);
    ASSERT_GE(begin, 0) << "the right channel did not play on output 0";
    const StreamMatch match = matchStream(
        probe->getCaptured(0).data(), frames, begin, [&](int64_t k) { return content[1][size_t(k)]; }, 20000);
    EXPECT_TRUE(match.ok) << match.why;
    EXPECT_LE(match.jumps, xruns);
    const auto& left = probe->getCaptured(1);
    EXPECT_EQ(firstAbove(left.data(), frames, 0.0f), -1) << "the switched-off left channel sounded";
    {
        std::lock_guard lock(analyzer.mutex);
        ASSERT_EQ(analyzer.peaks.size(), 2u);
        EXPECT_EQ(analyzer.peaks[0], 0.0f);
        EXPECT_GT(analyzer.peaks[1], 0.1f);
    }
    io->removeAnalyzer(&analyzer);
}

TEST_F(EngineOnJack, ConvertersAndDeviceFollowTheFormats)
{
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string at48 = folder.file("a48.wav"), at44 = folder.file("a44.wav");
    ASSERT_TRUE(writeWav(at48, 48000.0, noise(2, 4800, 1)));
    ASSERT_TRUE(writeWav(at44, 44100.0, noise(2, 4410, 2)));

    ASSERT_TRUE(io->connectSource(openWav(at48)));
    EXPECT_FALSE(io->isConvertingOutputRate());
    EXPECT_FALSE(io->hasOutputChannelConverter());
    EXPECT_EQ(io->getNumOfDeviceOutputChannels(), 2);
    auto* device = manager->getCurrentAudioDevice();
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->getTypeName(), juce::String("JACK"));

    // The same format while the device plays: the source is swapped, the
    // device stays.
    io->play(0, Range(), false);
    ASSERT_TRUE(io->connectSource(openWav(at48)));
    EXPECT_EQ(manager->getCurrentAudioDevice(), device);
    io->stopPlayback();

    ASSERT_TRUE(io->connectSource(openWav(at44)));
    EXPECT_TRUE(io->isConvertingOutputRate());
    EXPECT_EQ(io->getDeviceSampleRate(), 48000.0);
    EXPECT_EQ(log.connections.load(), 3);

    // An output map entry beyond the device is put back on validation; the
    // routing then plays on the stereo pair.
    io->getOutputChannelMap().setProperty(int(SpeakerId::L), 5, false);
    ASSERT_TRUE(io->reinitializeDevice());
    EXPECT_EQ(io->getOutputChannelMap().getProperty<int>(int(SpeakerId::L), -1), 0);
    EXPECT_EQ(io->getDeviceSetup().outputChannels.countNumberOfSetBits(), 2);
}

TEST_F(EngineOnJack, StoredSetupComesBackWithItsMapsAndBufferSize)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(io->initialize()) << io->getLastError();
    io->getOutputChannelMap().setProperty(int(SpeakerId::C), 1, false);
    io->getInputChannelMap().setProperty(int(SpeakerId::M), 1, false);
    io->fixedSampleRate = true;
    auto stored = io->createSetupXml();
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->getTagName(), juce::String("AUDIO-IO"));
    auto* device = stored->getChildByName("DEVICESETUP");
    ASSERT_NE(device, nullptr);
    EXPECT_TRUE(device->getBoolAttribute("audioFixedSampleRate"));
    io.reset();

    // Stored buffer sizes: 127 or less gives the device default (the
    // server's period), 128 is kept.
    for (auto [storedSize, expected] : {std::pair{127, 256}, std::pair{128, 128}, std::pair{1024, 1024}})
    {
        auto copy = std::make_unique<juce::XmlElement>(*stored);
        copy->getChildByName("DEVICESETUP")->setAttribute("audioDeviceBufferSize", storedSize);
        AudioIO again(*manager, std::move(copy));
        ASSERT_TRUE(again.initialize()) << again.getLastError();
        EXPECT_EQ(again.getOutputChannelMap().getProperty<int>(int(SpeakerId::C), -1), 1);
        EXPECT_EQ(again.getInputChannelMap().getProperty<int>(int(SpeakerId::M), -1), 1);
        EXPECT_TRUE(again.fixedSampleRate.load());
        EXPECT_EQ(again.getDeviceSetup().bufferSize, expected) << "stored " << storedSize;
    }

    AudioIO settings(*manager, nullptr);
    settings.alwaysPlayFromCursor = true;
    settings.outputGainDecibels = -3.5f;
    auto editing = settings.createEditingSettingsXml();
    AudioIO restored(*manager, nullptr);
    restored.loadEditingSettingsXml(editing.get());
    EXPECT_TRUE(restored.alwaysPlayFromCursor.load());
    EXPECT_FLOAT_EQ(restored.outputGainDecibels.load(), -3.5f);
}

// The server dies under a playing engine: playback stops and listeners hear
// of it, the error is reported, connecting fails while no device is there,
// and works again once a server of that name is back.
TEST_F(EngineOnJack, ServerKilledDuringPlaybackStopsItAndReconnectsLater)
{
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string wav = folder.file("noise.wav");
    ASSERT_TRUE(writeWav(wav, 48000.0, noise(2, 48000 * 20, 5)));
    ASSERT_TRUE(io->connectSource(openWav(wav))) << io->getLastError();
    io->play(0, Range(), false);
    ASSERT_TRUE(waitFor([&] { return io->getPosition() > 48000; }, 10000));

    const std::string name = server->getName();
    server->kill();
    EXPECT_TRUE(waitFor([&] { return io->getPlaybackState() == PlaybackState::Stopped; }, 10000));
    // The state changes before the listeners are told, on the thread that
    // saw the device go.
    EXPECT_TRUE(waitFor(
        [&] {
            const auto states = log.snapshot();
            return !states.empty() && states.back() == PlaybackState::Stopped;
        },
        5000))
        << "the listeners did not hear of the stop";
    ASSERT_TRUE(waitFor([&] { return !errors.empty(); }, 5000));
    EXPECT_EQ(errors.front().rfind("Audio I/O Error: ", 0), 0u) << errors.front();
    const int64_t frozen = io->getPosition();
    runFor(300);
    EXPECT_EQ(io->getPosition(), frozen);

    // No server: connecting fails with the reason, and play does nothing.
    EXPECT_FALSE(io->connectSource(openWav(wav)));
    EXPECT_FALSE(io->getLastError().empty());
    io->play(0, Range(), false);
    EXPECT_NE(io->getPlaybackState(), PlaybackState::Playing);

    // The same name again (which also clears the killed server's entry in
    // JACK's registry): the next connect plays.
    probe.reset();
    server.reset(); // first, so that it gives the server variable back before the new one takes it
    server = std::make_unique<JackServer>(48000, 256, name);
    ASSERT_TRUE(server->isRunning()) << "jackd did not start again";
    ASSERT_TRUE(io->connectSource(openWav(wav))) << io->getLastError();
    io->play(0, Range(), false);
    EXPECT_EQ(io->getPlaybackState(), PlaybackState::Playing);
    EXPECT_TRUE(waitFor([&] { return io->getPosition() > 48000; }, 10000)) << "playback does not move";
    io->stopPlayback();
}

// The server dies under a recording engine: the recording is disarmed, its
// file holds every frame the engine received and is complete (sox reads it),
// and the recording state reaches the listeners.
TEST_F(EngineOnJack, ServerKilledDuringRecordingFinishesTheFile)
{
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(std::system("command -v soxi > /dev/null"), 0) << "soxi (sox) is needed for this test";
    const AudioFormat stereo(2, 48000.0);
    auto encoder = std::make_shared<velk::files::WaveEncoder>();
    encoder->setProperty(velk::files::metadata::SampleNumberFormat, velk::Variant(velk::audio::NumberFormat::Float32),
                         true);
    const std::string path = folder.file("take.wav");
    ASSERT_TRUE(encoder->createFile(velk::files::File(path), stereo));
    const int client = 0;
    ASSERT_TRUE(io->arm(stereo, encoder, stereo, &client)) << io->getLastError();
    ASSERT_TRUE(probe->connectEngine(false, true));
    probe->setGenerator([](int64_t frame, float* left, float* right, int n) {
        for (int i = 0; i < n; ++i)
        {
            left[i] = rampValue(frame + i);
            right[i] = -rampValue(frame + i);
        }
    });
    probe->setFeeding(true);
    io->startRecording();
    ASSERT_TRUE(waitFor([&] { return io->getRecordedSampleCount() > 96000; }, 10000));

    const std::string name = server->getName();
    server->kill();
    ASSERT_TRUE(waitFor([&] { return !io->isArmed(); }, 10000)) << "the recording stays armed";
    EXPECT_EQ(io->getRecordingState(), RecordingState::Idle);
    EXPECT_TRUE(waitFor([&] { return log.recordings.load() >= 2; }, 5000)) << "listeners were not told";
    ASSERT_TRUE(waitFor([&] { return !errors.empty(); }, 5000));
    EXPECT_EQ(errors.front().rfind("Audio I/O Error: ", 0), 0u) << errors.front();

    const int64_t received = io->getRecordedSampleCount();
    FILE* pipe = ::popen(("soxi -s '" + path + "' 2>&1").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[128] = {};
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    ::pclose(pipe);
    ASSERT_TRUE(read);
    EXPECT_EQ(std::atoll(line), received) << line;

    // The samples are the fed ramp, from wherever the recording began.
    auto reader = openWav(path);
    ASSERT_NE(reader, nullptr);
    Signal32 block(2, int(received));
    reader->setPosition(0);
    reader->read(block);
    ASSERT_GT(received, 0);
    const int64_t first = rampFrame(block.getReadPointer(0)[0], 0);
    // A late cycle of the dummy driver on a loaded machine makes the ramp jump
    // once (at most once per 256-frame period); a file that does not hold the
    // fed audio jumps at nearly every sample. The ramp is followed across jumps.
    int64_t jumps = 0, expected = first;
    for (int64_t k = 1; k < received; ++k)
    {
        const float value = block.getReadPointer(0)[k];
        if (value != rampValue(++expected))
        {
            ++jumps;
            expected = rampFrame(value, expected);
        }
    }
    EXPECT_LE(jumps, received / 64) << "the file does not hold the fed audio";

    // Clear the killed server's entry in JACK's registry.
    probe.reset();
    server.reset(); // first, so that it gives the server variable back before the new one takes it
    server = std::make_unique<JackServer>(48000, 256, name);
    EXPECT_TRUE(server->isRunning());
}

TEST(AudioIOWithoutDevice, ReportsItAndNeverHangs)
{
    const velk::testsupport::ScopedEnvironmentVariable noServer("JACK_DEFAULT_SERVER", "velk-test-no-such-server");
    TempFolder folder;
    const std::string wav = folder.file("a.wav");
    ASSERT_TRUE(writeWav(wav, 48000.0, noise(2, 4800, 1)));

    const auto before = std::chrono::steady_clock::now();
    auto manager = jackDeviceManager();
    std::vector<std::string> errors;
    {
        AudioIO io(*manager, jackSetup());
        io.setErrorReporter([&](const std::string& title, const std::string& message) {
            errors.push_back(title + ": " + message);
        });
        EXPECT_FALSE(io.connectSource(openWav(wav)));
        EXPECT_FALSE(io.getLastError().empty());
        EXPECT_FALSE(io.isInitialized());
        EXPECT_EQ(io.getSource(), nullptr);
        EXPECT_EQ(io.getOutputFormat().getNumOfChannels(), 0);

        EXPECT_FALSE(io.arm(AudioFormat(2, 48000.0), std::make_shared<MemoryWriter>(), AudioFormat(2, 48000.0)));
        EXPECT_FALSE(io.isArmed());
        io.play(0, Range(), false); // no source: nothing
        EXPECT_EQ(io.getPlaybackState(), PlaybackState::Stopped);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.front().rfind("Audio I/O Error: ", 0), 0u) << errors.front();
}

TEST(AudioIOSetup, ValidationPutsLeftRightAndMonoBackOnTheDevice)
{
    struct Case
    {
        int channels, left, right, mono;
        int expectedLeft, expectedRight, expectedMono;
    };
    for (const Case& c : {Case{2, 5, 7, 3, 0, 1, 0}, Case{8, 5, 7, 3, 5, 7, 3}, Case{1, 0, 1, 0, 0, 1, 0},
                          Case{2, 1, 0, 1, 1, 0, 1}})
    {
        PropertyContainer map;
        map.setProperty(int(SpeakerId::L), c.left, false);
        map.setProperty(int(SpeakerId::R), c.right, false);
        map.setProperty(int(SpeakerId::M), c.mono, false);
        map.setProperty(int(SpeakerId::C), 12, false);
        AudioIO::validateChannelMap(map, c.channels);
        EXPECT_EQ(map.getProperty<int>(int(SpeakerId::L), -1), c.expectedLeft);
        EXPECT_EQ(map.getProperty<int>(int(SpeakerId::R), -1), c.expectedRight);
        EXPECT_EQ(map.getProperty<int>(int(SpeakerId::M), -1), c.expectedMono);
        EXPECT_EQ(map.getProperty<int>(int(SpeakerId::C), -1), 12); // not checked here
    }
}

TEST(AudioIOSetup, PrefetchBlockIsAPowerOfTwoNearATwentyFifthOfASecond)
{
    for (auto [rate, last, expected] : {std::tuple{44100.0, 0, 2048}, std::tuple{48000.0, 0, 2048},
                                        std::tuple{96000.0, 0, 4096}, std::tuple{8000.0, 0, 256},
                                        std::tuple{19200.0, 0, 512}, std::tuple{22050.0, 0, 1024},
                                        std::tuple{48000.0, 4096, 4096}, std::tuple{10.0, 0, 1}})
        EXPECT_EQ(AudioIO::computePrefetchBlockSize(rate, last), expected) << rate;
}

TEST(AudioIOSetup, SilenceIsAnRmsAtMostOneTenthOfANanoUnit)
{
    EXPECT_TRUE(AudioIO::isSilent(Signal32(2, 256, 0.0f)));
    EXPECT_FALSE(AudioIO::isSilent(Signal32(2, 256, 2e-10f)));
    EXPECT_TRUE(AudioIO::isSilent(Signal32(2, 256, 0.5e-10f)));
    EXPECT_TRUE(AudioIO::isSilent(Signal32()));
}

TEST(AudioIOSetup, AnInputAnalyzerWithoutARecordingFormatIsToldStereo48k)
{
    const velk::testsupport::ScopedEnvironmentVariable noServer("JACK_DEFAULT_SERVER", "velk-test-no-such-server");
    auto manager = jackDeviceManager();
    AudioIO io(*manager, nullptr);
    RecordingAnalyzer analyzer;
    io.addAnalyzer(AudioIO::AudioSource::Input, &analyzer);
    ASSERT_EQ(analyzer.formats.size(), 1u);
    EXPECT_EQ(analyzer.formats[0], AudioFormat({SpeakerId::L, SpeakerId::R}, 48000.0));
    io.removeAnalyzer(&analyzer);
}
} // namespace

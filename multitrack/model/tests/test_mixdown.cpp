// The block mixdown against sox: clip fades, cross-fades, mute and solo,
// gains, pans, channel states and sends, rendered offline and compared with
// sox's mix of the same clip files.

#include "core/audio/BaseAudioProcessor.h"
#include "core/tests/support/AllocationCounter.h"
#include "core/tests/support/ExternalTools.h"
#include "core/tests/support/TemporaryFolder.h"
#include "formats/WaveDecoder.h"
#include "multitrack/model/Timeline.h"
#include "multitrack/model/TimelineAudioReader.h"
#include "multitrack/model/tests/support/SessionFixtures.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <random>
#include <stdexcept>
#include <thread>

using namespace velk;
using namespace velk::editing;
using velk::audio::AudioFormat;
using velk::audio::Signal32;
using namespace velk::editing::sessiontest;

namespace
{
bool shell(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

// Interleaved float samples that sox writes to its standard output for the
// inputs and effects.
std::vector<float> soxSamples(const std::string& inputs, const std::string& effects = "")
{
    std::vector<float> samples;
    if (FILE* pipe = ::popen(("sox -V1 " + inputs + " -t f32 - " + effects).c_str(), "r"))
    {
        float buffer[4096];
        size_t got;
        while ((got = std::fread(buffer, sizeof(float), 4096, pipe)) > 0)
            samples.insert(samples.end(), buffer, buffer + got);
        ::pclose(pipe);
    }
    return samples;
}

class Mixdown : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VELK_NEED_TOOLS("sox");
        std::filesystem::create_directories(folder / "Audio Files");
        session = std::make_shared<Timeline>();
        session->setAudioRenderFormat(stereoFormat());
        session->setProperty(Timeline::sessionFolder, folder.path().string(), true);
    }

    // A 32-bit float stereo clip file made by sox from its synth arguments.
    std::string makeFile(const std::string& name, const std::string& synth)
    {
        return makeSoxFile(folder.file("Audio Files/" + name + ".wav"), 2, synth);
    }

    std::shared_ptr<TimelineClip> place(int track, int64_t start, const std::string& path)
    {
        return placeClip(*session, track, start, path);
    }

    // The session rendered offline from 0, interleaved.
    std::vector<float> render(int64_t length, int block = 4096)
    {
        auto reader = session->createAudioReader(0);
        reader->setPosition(0);
        std::vector<float> out;
        for (int64_t done = 0; done < length;)
        {
            const int n = int(std::min<int64_t>(block, length - done));
            Signal32 b(2, n);
            EXPECT_EQ(reader->read(b), n);
            for (int i = 0; i < n; ++i)
                for (int c = 0; c < 2; ++c)
                    out.push_back(b.getReadPointer(c)[i]);
            done += n;
        }
        return out;
    }

    static void expectClose(const std::vector<float>& ours, const std::vector<float>& judge, double tolerance,
                            const std::string& what)
    {
        ASSERT_FALSE(judge.empty()) << what;
        ASSERT_LE(judge.size(), ours.size()) << what;
        double worst = 0.0;
        size_t at = 0;
        for (size_t i = 0; i < ours.size(); ++i)
        {
            const double d = std::fabs(double(ours[i]) - (i < judge.size() ? judge[i] : 0.0));
            if (d > worst)
                worst = d, at = i;
        }
        EXPECT_LE(worst, tolerance) << what << ": worst at frame " << at / 2 << " channel " << at % 2;
    }

    testsupport::TemporaryFolder folder;
    std::shared_ptr<Timeline> session;
};
} // namespace

TEST_F(Mixdown, LinearClipFadesEqualSoxFadeT)
{
    session->addTrack();
    const std::string noise = makeFile("noise", "synth 1 whitenoise vol 0.5");
    auto clip = place(0, 0, noise);
    clip->setProperty(TimelineClip::startFadeLength, int64_t(12000), true);
    clip->setProperty(TimelineClip::startCurvature, 0.5f, true);
    clip->setProperty(TimelineClip::endFadeLength, int64_t(6000), true);
    clip->setProperty(TimelineClip::endCurvature, 0.5f, true);
    // Blocks that straddle both fade ends.
    expectClose(render(48000, 1000), soxSamples("'" + noise + "'", "fade t 12000s 48000s 6000s"), 1e-6,
                "linear fades");
}

TEST_F(Mixdown, ExponentialAndLogarithmicFadesFollowTheirFormulas)
{
    session->addTrack();
    const std::string ones = makeFile("ones", "synth 1 sine 0 vol 0 dcshift 1");
    auto clip = place(0, 0, ones);
    struct Case
    {
        float curvature;
        const char* what;
    };
    for (const Case c : {Case{0.75f, "exponential"}, Case{0.25f, "logarithmic"}})
    {
        clip->setProperty(TimelineClip::startFadeLength, int64_t(10000), true);
        clip->setProperty(TimelineClip::startCurvature, c.curvature, true);
        const std::vector<float> ours = render(10000);
        // Both over -25 dB; d = i / 10000.
        const double base = std::pow(10.0, -25.0 / 20.0);
        double worst = 0.0;
        for (int i = 0; i < 10000; ++i)
        {
            const double d = i / 10000.0;
            const double g = c.curvature > 0.5f ? (std::pow(base, 1.0 - d) - base) / (1.0 - base)
                                                : 1.0 - 20.0 * std::log10(d * (1.0 - base) + base) / -25.0;
            worst = std::max(worst, std::fabs(ours[size_t(2 * i)] - std::clamp(g, 0.0, 1.0)));
        }
        EXPECT_LE(worst, 1e-6) << c.what;
    }
}

TEST_F(Mixdown, SinusoidalCrossFadeSumsToOneAndEachShareIsSoxFadeH)
{
    session->addTrack();
    const std::string ones = makeFile("ones", "synth 1 sine 0 vol 0 dcshift 1");
    const std::string silence = makeFile("zeros", "trim 0 1");
    struct Case
    {
        std::string second;
        std::string judge; // sox's value of the overlap, frames 47000 .. 47999
        const char* what;
    };
    const Case cases[] = {{ones, "", "sum of both"},
                          {silence, "'" + ones + "'|trim 47000s fade h 0 1000s 1000s", "first clip's share"}};
    for (const Case& c : cases)
    {
        session->removeTrackAtIndex(0, false);
        session->addTrack();
        place(0, 0, ones);
        place(0, 47000, c.second);
        const std::vector<float> ours = render(95000);
        const std::vector<float> overlap(ours.begin() + 2 * 47000, ours.begin() + 2 * 48000);
        if (c.judge.empty())
        {
            double worst = 0.0;
            for (float v : ours)
                worst = std::max(worst, std::fabs(v - 1.0));
            EXPECT_LE(worst, 1e-6) << c.what;
        }
        else
        {
            const size_t bar = c.judge.find('|');
            expectClose(overlap, soxSamples(c.judge.substr(0, bar), c.judge.substr(bar + 1)), 1e-6, c.what);
        }
    }
}

TEST_F(Mixdown, MuteAndSoloAsATable)
{
    const std::string tone = makeFile("tone", "synth 1 sine 440 vol 0.5");
    for (int i = 0; i < 2; ++i)
        place(session->addTrack() == nullptr ? 0 : i, 0, tone);
    struct Case
    {
        bool muted, soloed, otherSoloed;
        bool audible;
    };
    const Case cases[] = {{false, false, false, true},
                          {true, false, false, false},
                          {false, false, true, false},
                          {false, true, false, true},
                          {true, true, false, false}};
    auto first = session->getTrackAtIndex(0), other = session->getTrackAtIndex(1);
    other->setProperty(TimelineTrack::isMuted, true, true);
    for (const Case& c : cases)
    {
        first->setProperty(TimelineTrack::isMuted, c.muted, true);
        first->setProperty(TimelineTrack::isSoloed, c.soloed, true);
        other->setProperty(TimelineTrack::isSoloed, c.otherSoloed, true);
        auto reader = session->createAudioReader(0);
        reader->setPosition(1000);
        Signal32 block(2, 2000);
        reader->read(block);
        float peak = 0.0f;
        for (int i = 0; i < 2000; ++i)
            peak = std::max(peak, std::fabs(block.getReadPointer(0)[i]));
        EXPECT_EQ(peak > 0.1f, c.audible) << c.muted << c.soloed << c.otherSoloed;
        EXPECT_EQ(reader->getPosition(), 3000);
    }
}

TEST_F(Mixdown, ThreeTracksEqualSoxMix)
{
    const std::string tone = makeFile("tone", "synth 2 sine 440 sine 660 vol 0.4");
    const std::string noiseA = makeFile("noiseA", "synth 1 whitenoise vol 0.3");
    const std::string noiseB = makeFile("noiseB", "synth 1 pinknoise vol 0.3");
    const std::string noiseC = makeFile("noiseC", "synth 1.5 brownnoise vol 0.3");
    for (int i = 0; i < 3; ++i)
        session->addTrack();
    auto t1 = session->getTrackAtIndex(0), t2 = session->getTrackAtIndex(1), t3 = session->getTrackAtIndex(2);

    auto c1 = place(0, 0, tone);
    c1->setProperty(TimelineClip::startFadeLength, int64_t(24000), true);
    c1->setProperty(TimelineClip::startCurvature, 0.5f, true);
    t1->setProperty(TimelineTrack::volume, -6.0f, true);
    t1->setProperty(TimelineTrack::leftToRightPan, -50.0f, true);

    place(1, 0, noiseA);
    auto c2b = place(1, 47000, noiseB);
    c2b->setProperty(TimelineClip::endFadeLength, int64_t(9600), true);
    c2b->setProperty(TimelineClip::endCurvature, 0.5f, true);
    t2->setProperty(TimelineTrack::volume, -3.0f, true);

    auto c3 = place(2, 0, noiseC);
    c3->sourceStart = 12000;
    c3->timelineEnd = c3->timelineStart + (c3->sourceEnd - c3->sourceStart);
    t3->setProperty(TimelineTrack::leftToRightPan, 100.0f, true);
    t3->sendLevels = {1.0f, 0.5f};
    session->getBus(Timeline::AuxiliaryBus)->setProperty(AudioBus::volume, -6.0f, true);

    const std::string g6 = "0.501187233627", g3 = "0.707945784384";
    const std::string f = folder.file("");
    const auto build = [&](const std::string& name, const std::string& in, const std::string& effects) {
        EXPECT_TRUE(shell("sox -V1 '" + in + "' -e float -b 32 '" + f + name + ".wav' " + effects));
        return "-v 1 '" + f + name + ".wav'";
    };
    const std::string s1 = build("s1", tone, "fade t 24000s vol " + g6 + " remix 1 2v0.5");
    const std::string s2a = build("s2a", noiseA, "fade h 0 48000s 1000s vol " + g3);
    const std::string s2b = build("s2b", noiseB, "fade h 1000s fade t 0 48000s 9600s vol " + g3 + " pad 47000s");
    const auto mixOf = [&](const std::string& third) {
        return soxSamples("-m " + s1 + " " + s2a + " " + s2b + " " + third);
    };
    const std::string s3 = build("s3", noiseC, "trim 12000s remix 1v0 2 vol 1.250593616814");
    const int64_t length = session->getLength();
    EXPECT_EQ(length, 96000);
    expectClose(render(length), mixOf(s3), 2e-6, "three tracks");

    // A muted send bus drops every send.
    session->getBus(Timeline::AuxiliaryBus)->setProperty(AudioBus::isMuted, true, true);
    expectClose(render(length), mixOf(build("s3m", noiseC, "trim 12000s remix 1v0 2")), 2e-6, "muted send bus");
    session->getBus(Timeline::AuxiliaryBus)->setProperty(AudioBus::isMuted, false, true);

    // Bit 1 cleared: track 1 is silent on channel 1 only.
    t1->setProperty(TimelineTrack::channelStates, uint64_t(1), true);
    const std::string s1l = build("s1l", tone, "fade t 24000s vol " + g6 + " remix 1 0");
    expectClose(render(length), soxSamples("-m " + s1l + " " + s2a + " " + s2b + " " + s3), 2e-6,
                "channel 1 of track 1 off");
    t1->setProperty(TimelineTrack::channelStates, uint64_t(3), true);

    // Send automation on two tracks: both reach the send bus (-6 dB curve
    // times the bus's -6 dB).
    t3->sendLevels = {1.0f};
    for (auto& track : {t2, t3})
        track->createAutomationCurve(TimelineTrack::SendVolumeCurve).defaultValue = -6.0f;
    const std::string g12 = "0.251188643151";
    const std::string s2aSend = build("s2as", noiseA, "fade h 0 48000s 1000s vol " + g3 + " vol 1." + g12.substr(2));
    const std::string s2bSend =
        build("s2bs", noiseB, "fade h 1000s fade t 0 48000s 9600s vol " + g3 + " vol 1." + g12.substr(2) + " pad 47000s");
    const std::string s3Send = build("s3s", noiseC, "trim 12000s remix 1v0 2 vol 1." + g12.substr(2));
    expectClose(render(length), soxSamples("-m " + s1 + " " + s2aSend + " " + s2bSend + " " + s3Send), 2e-6,
                "send automation");
}

TEST_F(Mixdown, MetersGetTheTrackSignalUnlessTheExportTurnsThemOff)
{
    auto track = session->addTrack();
    place(0, 0, makeFile("dc", "synth 1 sine 0 vol 0 dcshift 0.5"));
    track->setProperty(TimelineTrack::volume, -6.0f, true);
    struct Meter : audio::BaseAudioWriter
    {
        void write(const Signal32& block) override
        {
            samples += block.getNumOfSamples();
            last = block.getReadPointer(0)[0];
        }
        std::atomic<int> samples{0};
        std::atomic<float> last{0.0f};
    };
    auto meter = std::make_shared<Meter>();
    track->addAnalyzerOutput(meter);
    auto reader = session->createAudioReader(0);
    auto* mixdown = dynamic_cast<TimelineAudioReader*>(reader.get());
    ASSERT_NE(mixdown, nullptr);
    Signal32 block(2, 1000);
    reader->read(block);
    EXPECT_EQ(meter->samples.load(), 1000);
    EXPECT_NEAR(meter->last.load(), 0.5f * std::pow(10.0f, -6.0f / 20.0f), 1e-6f); // after the track's gains
    mixdown->feedAnalyzers = false;
    reader->read(block);
    EXPECT_EQ(meter->samples.load(), 1000);
}

TEST_F(Mixdown, SilentSessionsStillDeliverWholeBlocks)
{
    // No tracks; then every bus muted: silence of the block's length, and
    // the read returns.
    for (int round = 0; round < 2; ++round)
    {
        if (round == 1)
        {
            place(session->addTrack() == nullptr ? 0 : 0, 0, makeFile("tone", "synth 1 sine 440"));
            session->getBus(Timeline::MasterBus)->setProperty(AudioBus::isMuted, true, true);
            session->getBus(Timeline::AuxiliaryBus)->setProperty(AudioBus::isMuted, true, true);
        }
        const std::vector<float> out = render(5000, 512);
        ASSERT_EQ(out.size(), 10000u);
        for (float v : out)
            ASSERT_EQ(v, 0.0f) << round;
    }
}

TEST_F(Mixdown, EditsAndUndoAreHeardFromTheNextBlock)
{
    const std::string tone = makeFile("tone", "synth 1 sine 0 vol 0 dcshift 0.5");
    session->addTrack();
    auto clip = place(0, 0, tone);
    auto reader = session->createAudioReader(0);
    reader->setPosition(0);
    Signal32 block(2, 1000);
    reader->read(block);
    EXPECT_FLOAT_EQ(block.getReadPointer(0)[999], 0.5f);

    session->initChange(true, "Move clip(s)");
    int64_t t = 30000;
    int k = 0;
    session->moveClips({clip}, t, k);
    session->commitChange();
    reader->read(block); // 1000 .. 2000: the clip starts at 30000 now
    EXPECT_EQ(block.getReadPointer(0)[0], 0.0f);
    ASSERT_TRUE(session->undo(1));
    reader->read(block); // the undone move plays again at once
    EXPECT_FLOAT_EQ(block.getReadPointer(0)[0], 0.5f);

    // setPosition: the first block starts exactly there; a track added
    // meanwhile plays on at the same position.
    reader->setPosition(40000);
    session->insertTrack(0, std::make_shared<TimelineTrack>(), true);
    reader->read(block);
    EXPECT_FLOAT_EQ(block.getReadPointer(0)[0], 0.5f);
    EXPECT_EQ(reader->getPosition(), 41000);
    reader->setPosition(47500);
    reader->read(block);
    EXPECT_FLOAT_EQ(block.getReadPointer(0)[499], 0.5f);
    EXPECT_EQ(block.getReadPointer(0)[500], 0.0f);
}

// Four tracks of many short clips cut from one file, with gaps, so that clip
// boundaries fall inside the player's 256-frame blocks. The session is played
// half-way, then each track gets one edit ahead of the play position, the
// ways the editors make them: a fade set, a fade removed, a slip of the
// source range written under the session lock, and later a pan alone. The
// rest of the play hears every edit. Each clip is judged by sox's trim and
// fade of the file.
TEST_F(Mixdown, ManyShortClipsPlayedInPlayerBlocksHearEditsAhead)
{
    const std::string noise = makeFile("noise", "synth 2 whitenoise vol 0.5");
    const int64_t sourceLength = 96000;
    constexpr int tracks = 4;
    for (int t = 0; t < tracks; ++t)
        session->addTrack();
    std::mt19937 random(11);
    std::vector<std::shared_ptr<TimelineClip>> clips[tracks];
    int64_t end = 0;
    for (int t = 0; t < tracks; ++t)
    {
        int64_t at = int64_t(t) * 37;
        for (int k = 0; k < 40; ++k)
        {
            at += int64_t(random() % 700);
            const int64_t length = 50 + int64_t(random() % 2950);
            auto clip = clipOfFile(t, at, noise);
            clip->sourceStart = int64_t(random() % uint32_t(sourceLength - length - 200));
            clip->sourceEnd = clip->sourceStart + length;
            clip->timelineEnd = at + length;
            if (k % 5 == 1)
            {
                clip->setProperty(TimelineClip::endFadeLength, length / 3, true);
                clip->setProperty(TimelineClip::endCurvature, 0.5f, true);
            }
            session->insertClip(clip, false);
            clips[t].push_back(clip);
            at += length;
        }
        end = std::max(end, at);
    }

    // Half-way, then the edits, all on clips that start later.
    const int64_t half = (clips[0][20]->timelineStart / 256) * 256;
    auto reader = session->createAudioReader(0);
    reader->setPosition(0);
    std::vector<float> out[2];
    const auto play = [&](int64_t until) {
        Signal32 block(2, 256);
        while (int64_t(out[0].size()) < until)
        {
            ASSERT_EQ(reader->read(block), 256);
            for (int c = 0; c < 2; ++c)
                out[c].insert(out[c].end(), block.getReadPointer(c), block.getReadPointer(c) + 256);
        }
    };
    play(half);
    // The first clip of the track ahead of the play position (with a fade-out).
    const auto ahead = [&](int t, bool faded) {
        for (const auto& clip : clips[t])
            if (clip->timelineStart > half + 256
                && (!faded || clip->getProperty<int64_t>(TimelineClip::endFadeLength, 0) > 0))
                return clip;
        ADD_FAILURE() << "no clip ahead on track " << t;
        return clips[t].back();
    };
    const auto fadeIn = ahead(0, false), unfaded = ahead(1, true), slipped = ahead(2, false);
    // Each under the session lock, as the editor makes it.
    const auto edit = [&](const std::function<void()>& change) {
        const std::lock_guard lock(session->getSessionLock());
        change();
    };
    edit([&] {
        fadeIn->setProperty(TimelineClip::startFadeLength, (fadeIn->timelineEnd - fadeIn->timelineStart) / 2, true);
        fadeIn->setProperty(TimelineClip::startCurvature, 0.5f, true);
    });
    edit([&] { EXPECT_TRUE(unfaded->removeProperty(TimelineClip::endFadeLength, true)); });
    edit([&] {
        slipped->sourceStart += 150;
        slipped->sourceEnd += 150;
    });
    // A change of gains alone, in a later block.
    const int64_t later = half + 256 * 40;
    ASSERT_LT(later + 256, end);
    play(later);
    session->getTrackAtIndex(3)->setProperty(TimelineTrack::leftToRightPan, 100.0f, true);
    play(end + 256);

    // What sox makes of each clip as it is now, summed in track order.
    std::vector<float> expected[tracks][2];
    for (auto& track : expected)
        for (auto& channel : track)
            channel.assign(out[0].size(), 0.0f);
    for (int t = 0; t < tracks; ++t)
        for (const auto& clip : clips[t])
        {
            const int64_t length = clip->timelineEnd - clip->timelineStart;
            const int64_t in = clip->getProperty<int64_t>(TimelineClip::startFadeLength, 0);
            const int64_t fadeOut = clip->getProperty<int64_t>(TimelineClip::endFadeLength, 0);
            std::string effects = "trim " + std::to_string(clip->sourceStart) + "s " + std::to_string(length) + "s";
            if (in > 0 || fadeOut > 0)
                effects += " fade t " + std::to_string(in) + "s " + std::to_string(length) + "s "
                           + std::to_string(fadeOut) + "s";
            const std::vector<float> samples = soxSamples("'" + noise + "'", effects);
            ASSERT_EQ(int64_t(samples.size()), 2 * length) << effects;
            for (int64_t i = 0; i < length; ++i)
                for (int c = 0; c < 2; ++c)
                    expected[t][c][size_t(clip->timelineStart + i)] = samples[size_t(2 * i + c)];
        }
    for (size_t i = size_t(later); i < out[0].size(); ++i)
        expected[3][0][i] = 0.0f; // panned right from the edit on

    double worst = 0.0;
    size_t at = 0;
    int channel = 0;
    for (int c = 0; c < 2; ++c)
        for (size_t i = 0; i < out[c].size(); ++i)
        {
            float sum = 0.0f;
            for (int t = 0; t < tracks; ++t)
                sum += expected[t][c][i];
            const double d = std::fabs(double(out[c][i]) - double(sum));
            if (d > worst)
                worst = d, at = i, channel = c;
        }
    EXPECT_LE(worst, 1e-6) << "worst at frame " << at << " channel " << channel << " (edits from frame " << half
                           << ")";
}

// An edit that holds the session lock never holds up a block: the block
// mixes from the snapshot before, and the first block after the edit hears it.
TEST_F(Mixdown, BlocksNeverWaitForAnEditHoldingTheSessionLock)
{
    const std::string tone = makeFile("tone", "synth 1 sine 0 vol 0 dcshift 0.5");
    session->addTrack();
    auto clip = place(0, 0, tone);
    auto reader = session->createAudioReader(0);
    reader->setPosition(0);
    std::promise<void> held, release;
    std::thread editor([&] {
        const std::lock_guard lock(session->getSessionLock());
        session->initChange(true, "Move clip(s)");
        int64_t t = 30000;
        int k = 0;
        session->moveClips({clip}, t, k);
        session->commitChange();
        held.set_value();
        release.get_future().wait();
    });
    held.get_future().wait();
    auto mixed = std::async(std::launch::async, [&] {
        Signal32 block(2, 256);
        reader->read(block);
        return block.getReadPointer(0)[0];
    });
    const auto status = mixed.wait_for(std::chrono::seconds(5));
    release.set_value();
    editor.join();
    ASSERT_EQ(status, std::future_status::ready) << "the block waited for the session lock";
    EXPECT_FLOAT_EQ(mixed.get(), 0.5f); // the clip where it was
    Signal32 block(2, 256);
    reader->read(block);
    EXPECT_EQ(block.getReadPointer(0)[0], 0.0f); // moved away
}

// A track chain that throws while a worker reads the track: the block's read
// reports it on the reading thread (never waits for ever), and once the chain
// works again the mix goes on.
TEST_F(Mixdown, AChainThatThrowsOnAWorkerFailsTheReadAndTheMixGoesOn)
{
    class Throwing : public audio::BaseAudioProcessor
    {
    public:
        Signal32 process(const Signal32& input, bool) override
        {
            if (armed.load())
                throw std::runtime_error("broken");
            return input;
        }
        using BaseAudioProcessor::process;
        std::string getName() const override { return "throwing"; }
        std::atomic<bool> armed{true};
    };
    const std::string tone = makeFile("tone", "synth 1 sine 0 vol 0 dcshift 0.5");
    for (int t = 0; t < 6; ++t)
    {
        session->addTrack();
        place(t, 0, tone);
    }
    auto throwing = std::make_shared<Throwing>();
    throwing->setFormat(stereoFormat(), stereoFormat());
    session->getTrackAtIndex(3)->processorChain->addProcessor(0, throwing);
    auto reader = session->createAudioReader(0);
    reader->setPosition(0);

    // Read on a thread of its own, so that a read that never returns fails
    // the test instead of stopping it.
    const auto readBlock = [reader] {
        auto result = std::make_shared<std::promise<std::pair<bool, float>>>();
        auto future = result->get_future();
        std::thread([reader, result] {
            Signal32 block(2, 256);
            try
            {
                reader->read(block);
                result->set_value({true, block.getReadPointer(0)[255]});
            }
            catch (const std::runtime_error&)
            {
                result->set_value({false, 0.0f});
            }
        }).detach();
        return future;
    };
    auto failed = readBlock();
    ASSERT_EQ(failed.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the read never returned";
    EXPECT_FALSE(failed.get().first) << "the chain's exception was not reported";
    throwing->armed = false;
    auto mixed = readBlock();
    ASSERT_EQ(mixed.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the mix stopped";
    const auto [read, last] = mixed.get();
    EXPECT_TRUE(read);
    EXPECT_FLOAT_EQ(last, 3.0f); // six tracks of 0.5
}

// A real-time reader waits for a late worker by spinning a moment, then
// asleep: a worker that takes 40 ms over its track costs the reader no more
// than a few milliseconds of processor time.
TEST_F(Mixdown, ARealTimeReaderSleepsWhileALateWorkerReads)
{
    class Late : public audio::BaseAudioProcessor
    {
    public:
        Signal32 process(const Signal32& input, bool) override
        {
            if (armed.exchange(false))
                std::this_thread::sleep_for(std::chrono::milliseconds(40));
            return input;
        }
        using BaseAudioProcessor::process;
        std::string getName() const override { return "late"; }
        std::atomic<bool> armed{false};
    };
    const std::string tone = makeFile("tone", "synth 1 sine 440 vol 0.3");
    for (int t = 0; t < 2; ++t)
    {
        session->addTrack();
        place(t, 0, tone);
    }
    auto late = std::make_shared<Late>();
    late->setFormat(stereoFormat(), stereoFormat());
    session->getTrackAtIndex(1)->processorChain->addProcessor(0, late);
    auto reader = session->createAudioReader(0);
    reader->setPosition(0);
    bool scheduled = false;
    double wall = 0.0, cpu = 0.0;
    std::thread([&] {
        sched_param param{};
        param.sched_priority = 5;
        scheduled = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
        if (!scheduled)
            return;
        const auto threadSeconds = [] {
            timespec now{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
            return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
        };
        Signal32 block(2, 256);
        for (int warm = 0; warm < 10; ++warm)
            reader->read(block);
        late->armed = true;
        // The chain reads ahead of the block: the late one is among the next.
        for (int b = 0; b < 64; ++b)
        {
            const auto t0 = std::chrono::steady_clock::now();
            const double c0 = threadSeconds();
            reader->read(block);
            const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            if (took > wall)
                wall = took, cpu = threadSeconds() - c0;
        }
    }).join();
    ASSERT_TRUE(scheduled) << "this machine refuses real-time scheduling (the test needs CAP_SYS_NICE or a "
                              "real-time priority limit)";
    EXPECT_GE(wall, 0.04) << "the block did not wait for its late track";
    EXPECT_LT(cpu, 0.015) << "the reader kept its processor while it waited";
}

TEST_F(Mixdown, ConcurrentEditsNeverStopTheMix)
{
    const std::string tone = makeFile("tone", "synth 2 sine 440");
    for (int i = 0; i < 8; ++i)
        place(session->addTrack() == nullptr ? 0 : i, i * 1000, tone);
    auto reader = session->createAudioReader(0);
    auto* mixdown = dynamic_cast<TimelineAudioReader*>(reader.get());
    ASSERT_NE(mixdown, nullptr);
    std::atomic<bool> stop{false};
    std::thread player([&] {
        Signal32 block(2, 256);
        while (!stop)
        {
            reader->read(block);
            if (reader->getPosition() > 90000)
                reader->setPosition(0);
        }
    });
    std::mt19937 random(3);
    uint64_t lastBlocks = 0;
    auto lastProgress = std::chrono::steady_clock::now();
    for (int i = 0; i < 2000; ++i)
    {
        const int kind = int(random() % 5);
        const int index = int(random() % uint32_t(session->getNumTracks()));
        if (kind == 0)
            session->undo(1);
        else if (kind == 1)
            session->redo(1);
        else if (kind == 2)
        {
            auto track = session->getTrackAtIndex(index);
            std::lock_guard lock(session->getSessionLock());
            if (track != nullptr && !track->clips.empty())
            {
                session->initChange(true, "Move clip(s)");
                int64_t t = int64_t(random() % 2001) - 1000;
                int k = int(random() % 3) - 1;
                session->moveClips({track->clips.front()}, t, k);
                session->commitChange();
            }
        }
        else if (kind == 3)
            session->insertTrack(index, std::make_shared<TimelineTrack>(), true);
        else if (session->getNumTracks() > 2)
            session->removeTrackAtIndex(index, true);
        const uint64_t blocks = mixdown->getNumOfMixedBlocks();
        const auto now = std::chrono::steady_clock::now();
        if (blocks != lastBlocks)
            lastBlocks = blocks, lastProgress = now;
        ASSERT_LT(now - lastProgress, std::chrono::seconds(2)) << "no block mixed for 2 s";
    }
    stop = true;
    player.join();
    EXPECT_GT(mixdown->getNumOfMixedBlocks(), 0u);
}

// The mono switch of the master bus: both channels carry the average of the
// mix, also while the bus has no effects.
TEST_F(Mixdown, TheMasterBusMonoSwitchEqualsSoxRemixToTheAverage)
{
    const std::string tone = makeFile("tone", "synth 1 sine 440 sine 660 vol 0.4");
    session->addTrack();
    place(0, 0, tone);
    const auto chain = session->getBus(Timeline::MasterBus)->processorChain;
    ASSERT_EQ(chain->getNumOfProcessors(), 0);
    chain->setMono(true);
    expectClose(render(48000), soxSamples("'" + tone + "'", "remix 1v0.5,2v0.5 1v0.5,2v0.5"), 2e-6, "mono");
    chain->setMono(false);
    expectClose(render(48000), soxSamples("'" + tone + "'"), 2e-6, "stereo again");
}

namespace
{
// Halves its input into an output block of its own, made on the first block.
class OwnBufferHalf : public audio::BaseAudioProcessor
{
public:
    using BaseAudioProcessor::process;
    Signal32 process(const Signal32& input, bool) override
    {
        out.setSize(input.getNumOfChannels(), input.getNumOfSamples());
        for (int c = 0; c < input.getNumOfChannels(); ++c)
        {
            const float* s = input.getReadPointer(c);
            float* d = out.getWritePointer(c);
            for (int i = 0; i < input.getNumOfSamples(); ++i)
                d[i] = 0.5f * s[i];
        }
        return out;
    }
    std::string getName() const override { return "half"; }

private:
    Signal32 out;
};

// Hands its input back as it is (sharing its buffer); while armed, the next
// block waits in it for the gate, so that a test can act during a block.
class PassThrough : public audio::BaseAudioProcessor
{
public:
    using BaseAudioProcessor::process;
    Signal32 process(const Signal32& input, bool) override
    {
        if (armed.exchange(false))
        {
            held = true;
            entered.set_value();
            gate.wait();
        }
        return input;
    }
    std::string getName() const override { return "pass"; }

    std::atomic<bool> armed{false}, held{false};
    std::promise<void> entered;
    std::shared_future<void> gate;
};

template <typename Processor>
std::shared_ptr<Processor> inChain(audio::CompositeAudioProcessor& chain)
{
    auto p = std::make_shared<Processor>();
    p->setFormat(stereoFormat(), stereoFormat());
    chain.addProcessor(0, p);
    return p;
}
} // namespace

#if defined(VELK_COUNTS_ALLOCATIONS)
// Steady playback allocates nothing on the reading thread, whatever the
// buses do: gains and pans on both buses, sends by level and by automation,
// bus chains that hand back their input or a buffer of their own, the mono
// switch, the main bus muted. Tracks are read on the pool's workers, so the
// count of the reading thread is the bus stage's and the mix's.
TEST_F(Mixdown, SteadyPlaybackAllocatesNothingOnTheReadingThread)
{
    {
        const long long before = t_allocations;
        const Signal32 probe(2, 64);
        ASSERT_GT(t_allocations - before, 0) << "the counter sees allocations";
    }
    const std::string noise = makeFile("noise", "synth 3 whitenoise vol 0.3");
    const std::string tone = makeFile("tone", "synth 3 sine 440 vol 0.3");
    for (int t = 0; t < 4; ++t)
    {
        auto track = session->addTrack();
        place(t, int64_t(t) * 300, t % 2 == 0 ? noise : tone);
        track->setProperty(TimelineTrack::volume, -2.0f * float(t), true);
        track->setProperty(TimelineTrack::leftToRightPan, -60.0f + 40.0f * float(t), true);
    }
    session->getTrackAtIndex(1)->sendLevels = {1.0f, 0.5f};
    auto& send = session->getTrackAtIndex(2)->createAutomationCurve(TimelineTrack::SendVolumeCurve);
    send.points = {{0.0, -20.0f, 0.0f, 0.0f}, {2.0, 0.0f, 0.0f, 0.0f}};
    auto master = session->getBus(Timeline::MasterBus), aux = session->getBus(Timeline::AuxiliaryBus);
    master->setProperty(AudioBus::volume, -3.0f, true);
    master->setProperty(AudioBus::leftToRightPan, 20.0f, true);
    aux->setProperty(AudioBus::volume, -6.0f, true);
    aux->setProperty(AudioBus::leftToRightPan, -30.0f, true);

    struct Row
    {
        const char* name;
        int auxChain;    // 0 none, 1 hands back its input, 2 a buffer of its own
        int masterChain; // 0 none, 1 mono switch, 2 a buffer of its own
        bool masterMuted;
    };
    const Row rows[] = {
        {"no chains", 0, 0, false},
        {"send chain hands back its input, main chain its own buffer", 1, 2, false},
        {"send chain its own buffer, main bus mono", 2, 1, false},
        {"main bus muted, send chain hands back its input", 1, 0, true},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        while (aux->processorChain->getNumOfProcessors() > 0)
            aux->processorChain->removeProcessor(0);
        while (master->processorChain->getNumOfProcessors() > 0)
            master->processorChain->removeProcessor(0);
        master->processorChain->setMono(row.masterChain == 1);
        if (row.auxChain == 1)
            inChain<PassThrough>(*aux->processorChain);
        else if (row.auxChain == 2)
            inChain<OwnBufferHalf>(*aux->processorChain);
        if (row.masterChain == 2)
            inChain<OwnBufferHalf>(*master->processorChain);
        master->setProperty(AudioBus::isMuted, row.masterMuted, true);

        auto reader = session->createAudioReader(0);
        reader->setPosition(0);
        Signal32 block(2, 256);
        block.getWritePointers(); // its row pointers are made on first use
        for (int warm = 0; warm < 20; ++warm)
            reader->read(block);
        double level = 0.0;
        const long long before = t_allocations;
        for (int b = 0; b < 200; ++b)
        {
            reader->read(block);
            level += std::fabs(block.getReadPointer(0)[b]) + std::fabs(block.getReadPointer(1)[b]);
        }
        EXPECT_EQ(t_allocations - before, 0);
        EXPECT_GT(level, 0.0) << "the mix is not silence";
    }
}

// Steady playback with volume and pan curves allocates nothing on any
// thread: the workers draw the curves into rows the track readers keep.
TEST_F(Mixdown, SteadyPlaybackWithVolumeAndPanCurvesAllocatesNothingOnTheWorkers)
{
    const std::string noise = makeFile("noise", "synth 3 whitenoise vol 0.3");
    for (int t = 0; t < 6; ++t)
    {
        auto track = session->addTrack();
        place(t, int64_t(t) * 200, noise);
        // Every track its own mix of curves: volume, pans, or all three.
        if (t % 3 != 1)
            track->createAutomationCurve(TimelineTrack::VolumeCurve).points = {{0.0, -30.0f, 0.0f, 0.0f},
                                                                               {2.0, 0.0f, 0.0f, 0.0f}};
        if (t % 3 != 0)
            track->createAutomationCurve(TimelineTrack::LeftRightPanCurve).points = {{0.0, -1.0f, 0.0f, 0.0f},
                                                                                     {2.0, 1.0f, 0.0f, 0.0f}};
        if (t % 3 == 2)
            track->createAutomationCurve(TimelineTrack::BackFrontPanCurve).points = {{0.0, 0.5f, 0.0f, 0.0f},
                                                                                     {2.0, -0.5f, 0.0f, 0.0f}};
    }
    auto reader = session->createAudioReader(0);
    reader->setPosition(0);
    Signal32 block(2, 256);
    block.getWritePointers();
    for (int warm = 0; warm < 20; ++warm)
        reader->read(block);
    double level = 0.0;
    const long long before = g_allocations.load();
    for (int b = 0; b < 200; ++b)
    {
        reader->read(block);
        level += std::fabs(block.getReadPointer(0)[b]) + std::fabs(block.getReadPointer(1)[b]);
    }
    EXPECT_EQ(g_allocations.load() - before, 0) << "allocations on the reading thread or the workers";
    EXPECT_GT(level, 0.0) << "the mix is not silence";
}

// The first block of a new reader makes the tracks' walks on the workers:
// what it allocates on the reading thread does not grow with the tracks.
TEST_F(Mixdown, TheFirstBlockMakesNoTrackWalkOnTheReadingThread)
{
    const std::string tone = makeFile("tone", "synth 1 sine 440 vol 0.3");
    long long firstBlock[2] = {0, 0};
    const int tracks[2] = {1, 24};
    for (int run = 0; run < 2; ++run)
    {
        while (session->getNumTracks() < tracks[run])
        {
            session->addTrack();
            place(session->getNumTracks() - 1, 0, tone);
        }
        auto reader = session->createAudioReader(0);
        reader->setPosition(0);
        Signal32 block(2, 256);
        block.getWritePointers();
        const long long before = t_allocations;
        reader->read(block);
        firstBlock[run] = t_allocations - before;
        EXPECT_NE(block.getReadPointer(0)[100], 0.0f);
    }
    EXPECT_EQ(firstBlock[1], firstBlock[0]) << "the first block with 1 track and with 24";
}
#endif

namespace
{
// Clip audio whose decoders are slow to let go on one chosen thread: the
// work a seek does where it runs (clip readers dropped, files closed).
class SlowToCloseSource : public ClipMediaSource
{
public:
    using ClipMediaSource::ClipMediaSource;
    std::shared_ptr<audio::BaseAudioReader> createAudioReader(int flags) override
    {
        std::shared_ptr<audio::BaseAudioReader> decoder = ClipMediaSource::createAudioReader(flags);
        if (decoder == nullptr)
            return nullptr;
        audio::BaseAudioReader* raw = decoder.get();
        return std::shared_ptr<audio::BaseAudioReader>(raw, [this, decoder](audio::BaseAudioReader*) mutable {
            if (std::this_thread::get_id() == slowThread.load() && !closing.exchange(true))
            {
                onClose();
                release.wait();
            }
            decoder.reset();
        });
    }
    std::atomic<std::thread::id> slowThread{};
    std::atomic<bool> closing{false};
    std::function<void()> onClose;
    std::shared_future<void> release;
};
} // namespace

// A seek from another thread never holds up a block: not while the seek's
// own work is slow on its thread, nor when it comes during a block (that
// block plays on unbroken). The first block after a seek starts exactly at
// the new position, for a track with an effect chain and one without;
// judged by sox's mix of the two files.
TEST_F(Mixdown, SeeksFromAnotherThreadNeverHoldUpABlockAndLandOnTheirSample)
{
    const std::string noise = makeFile("noise", "synth 2 whitenoise vol 0.4");
    const std::string tone = makeFile("tone", "synth 2 sine 330 vol 0.4");
    const std::vector<float> expected = soxSamples("-m -v 1 '" + noise + "' -v 1 '" + tone + "'");
    ASSERT_EQ(expected.size(), 2u * 96000u);
    session->addTrack();
    session->addTrack();
    auto slowClip = clipOfFile(0, 0, noise);
    auto slow = std::make_shared<SlowToCloseSource>(files::File(noise), files::File(noise + ".peaks"),
                                                    slowClip->mediaSource->getAudioFormat(),
                                                    slowClip->mediaSource->getLength());
    slowClip->mediaSource = slow;
    session->insertClip(slowClip, false);
    place(1, 0, tone);
    auto pass = inChain<PassThrough>(*session->getTrackAtIndex(0)->processorChain);

    auto reader = session->createAudioReader(0);
    reader->setPosition(0);
    Signal32 block(2, 256);
    const auto expectAt = [&](const Signal32& b, int64_t at, const char* what) {
        double worst = 0.0;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < b.getNumOfSamples(); ++i)
                worst = std::max(worst, std::fabs(double(b.getReadPointer(c)[i])
                                                  - double(expected[size_t(2 * (at + i) + c)])));
        EXPECT_LE(worst, 2e-6) << what << " (from frame " << at << ")";
    };
    for (int b = 0; b < 10; ++b)
        reader->read(block);
    expectAt(block, 9 * 256, "before the seeks");

    // The seek's work held on its own thread.
    const int64_t first = 30011;
    std::promise<void> underway, release;
    std::once_flag once;
    const auto signal = [&] { std::call_once(once, [&] { underway.set_value(); }); };
    slow->onClose = signal;
    slow->release = release.get_future().share();
    std::thread seeker([&] {
        slow->slowThread = std::this_thread::get_id();
        reader->setPosition(first);
        signal();
    });
    underway.get_future().wait();
    auto mixed = std::async(std::launch::async, [&] {
        Signal32 b(2, 256);
        reader->read(b);
        return b;
    });
    const auto status = mixed.wait_for(std::chrono::seconds(5));
    release.set_value();
    seeker.join();
    ASSERT_EQ(status, std::future_status::ready) << "the block waited for the seek";
    expectAt(mixed.get(), first, "the first block after the seek");
    reader->read(block);
    expectAt(block, first + 256, "the next block");

    // A seek during a block: the block goes on where it was, the next one
    // starts at the seek. The chain processes ahead of the blocks: blocks
    // are read until one of them runs it.
    const int64_t second = 60007;
    std::promise<void> open;
    pass->gate = open.get_future().share();
    pass->armed = true;
    auto entered = pass->entered.get_future();
    int64_t heldAt = first + 512;
    auto during = std::async(std::launch::async, [&] {
        Signal32 b(2, 256);
        for (;; heldAt += 256)
        {
            reader->read(b);
            if (pass->held.load())
                return b;
        }
    });
    ASSERT_EQ(entered.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    auto seek = std::async(std::launch::async, [&] { return reader->setPosition(second); });
    const auto seekStatus = seek.wait_for(std::chrono::seconds(5));
    EXPECT_EQ(seekStatus, std::future_status::ready) << "the seek waited for the block";
    if (seekStatus == std::future_status::ready)
    {
        EXPECT_EQ(reader->getPosition(), second) << "the request shows before a block takes it up";
    }
    open.set_value();
    EXPECT_TRUE(seek.get());
    const Signal32 held = during.get();
    expectAt(held, heldAt, "the block the seek came during");
    reader->read(block);
    expectAt(block, second, "the first block after the second seek");
    EXPECT_EQ(reader->getPosition(), second + 256);
}

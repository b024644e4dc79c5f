// The hand-over between the audio side and the message thread: block
// lengths, draining, halting, overflow, channel changes, no allocation on
// the audio side, and playback state changes from other threads.
// ThreadSanitizer brings its own allocation functions: the test that needs
// the count is left out of that build (VELK_COUNTS_ALLOCATIONS).
#include "core/tests/support/AllocationCounter.h"
#include "meters/BaseAnalyzer.h"
#include "meters/LevelMeter.h"
#include "support/MeterTestSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <thread>

namespace
{
using namespace velk;
using namespace velk::metertest;

// Records what reaches analyze and the message-thread reactions.
class Recorder : public BaseAnalyzer
{
public:
    // The returned keepRunning is the recorder's whole say in halting: with false, the base class
    // goes into its halted state after the drain, which the halting test relies on.
    bool analyze(const audio::Signal32& block, long long time) override
    {
        blocks.push_back(block);
        times.push_back(time);
        return keepRunning;
    }
    void onPlaybackStateChanged(PlaybackState oldState, PlaybackState newState) override
    {
        // The thread is asked for here, at the moment of the call, because nothing in the stored
        // record could tell it afterwards.
        states.emplace_back(oldState, newState,
                            juce::MessageManager::getInstance()->isThisTheMessageThread());
    }
    std::vector<audio::Signal32> blocks;
    std::vector<long long> times;
    std::vector<std::tuple<PlaybackState, PlaybackState, bool>> states;
    bool keepRunning = true;
};

// Sample i of channel c holds start + i + 1000 * c, so a value tells where it came from: ramp(2,
// 500, 960) begins with 960 in channel 0 and 1960 in channel 1. Passing the next start value
// continues an earlier ramp without a gap. All values are whole numbers small enough for a float
// to hold exactly, so the tests may compare with ==.
audio::Signal32 ramp(int channels, int n, float start)
{
    audio::Signal32 s(channels, n);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            s.getWritePointer(c)[i] = start + float(i) + 1000.0f * c;
    return s;
}

TEST(AnalyzerBase, BlockLengthsRoundToEven)
{
    // Each length is a fiftieth of a second. Only 11025 / 50 = 220.5 falls halfway and goes to the
    // even 220, where rounding up would give 221; 441 is exact and stays odd.
    const std::pair<double, int> cases[] = { { 48000, 960 }, { 44100, 882 }, { 22050, 441 }, { 11025, 220 },
                                             { 96000, 1920 } };
    for (auto [rate, length] : cases)
    {
        Recorder r;
        r.setFormat(audio::AudioFormat(2, rate));
        EXPECT_EQ(r.blockLength, length) << rate;
        EXPECT_EQ(r.hopLength, length) << rate;
    }
}

TEST(AnalyzerBase, DrainsWholeBlocksInOrderAndWaitsForMoreThanOne)
{
    Recorder r;
    r.setFormat(audio::AudioFormat(2, 48000));
    r.playbackState = PlaybackState::Playing;
    r.addAudio(ramp(2, 960, 0.0f), false, 960);
    // The tests call the timer's function themselves, so a drain happens at a known point and not
    // when a timer fires.
    r.timerCallback();
    EXPECT_TRUE(r.blocks.empty()) << "exactly one block length waits";
    // Now 1460 samples are queued, more than one block of 960: one block leaves and 500 stay
    // behind.
    r.addAudio(ramp(2, 500, 960.0f), false, 1460);
    r.timerCallback();
    ASSERT_EQ(r.blocks.size(), 1u);
    EXPECT_EQ(r.blocks[0].getNumOfSamples(), 960);
    EXPECT_EQ(r.blocks[0].getReadPointer(0)[959], 959.0f);
    EXPECT_EQ(r.blocks[0].getReadPointer(1)[0], 1000.0f);
    // The block carries the stamp of the newest addAudio, 1460, although its own last sample is
    // number 959.
    EXPECT_EQ(r.times[0], 1460);
    EXPECT_EQ(r.getNumOfQueuedSamples(), 500);
    // 500 + 461 = 961 is the smallest queue that exceeds one block, so this also pins the limit
    // from above. The second block joins the 500 samples left behind with 460 of the new ones.
    r.addAudio(ramp(2, 461, 1460.0f), false, 1921);
    r.timerCallback();
    ASSERT_EQ(r.blocks.size(), 2u);
    EXPECT_EQ(r.blocks[1].getReadPointer(0)[0], 960.0f) << "no sample lost across the ring";
}

TEST(AnalyzerBase, HaltedPanelDropsSilenceUntilSoundReturns)
{
    Recorder r;
    r.setFormat(audio::AudioFormat(1, 48000));
    r.keepRunning = false;
    r.addAudio(ramp(1, 2000, 1.0f), false, 0);
    r.timerCallback();
    EXPECT_TRUE(r.halted.load());
    // The count is kept instead of a fixed number, since what matters below is only whether it
    // grows.
    const size_t seen = r.blocks.size();
    // 4000 samples would make several blocks if they were queued. While halted they are dropped
    // but still counted as silence.
    r.addAudio(audio::Signal32(1, 4000, 0.0f), true, 0);
    r.timerCallback();
    EXPECT_EQ(r.blocks.size(), seen);
    EXPECT_EQ(r.silentSampleCount.load(), 4000);
    r.addAudio(ramp(1, 2000, 1.0f), false, 0);
    // Checked before the next drain: addAudio itself ends the halt as soon as a block with sound
    // arrives, so that this block is queued and not lost.
    EXPECT_FALSE(r.halted.load());
    r.timerCallback();
    EXPECT_GT(r.blocks.size(), seen);
    // While stopped the time stamp stays; write advances it only while playing.
    r.timeStamp = 77;
    // The stamp 5000 is ignored because the state is not Playing.
    r.addAudio(ramp(1, 100, 0.0f), false, 5000);
    EXPECT_EQ(r.timeStamp.load(), 77);
    r.write(ramp(1, 100, 0.0f));
    EXPECT_EQ(r.timeStamp.load(), 77);
    r.playbackState = PlaybackState::Playing;
    // write gets no stamp from its caller, so it advances the stored one by the block length: 77 +
    // 100 = 177.
    r.write(ramp(1, 100, 0.0f));
    EXPECT_EQ(r.timeStamp.load(), 177);
}

// write decides silence itself: an RMS over all channels of at most 1e-10.
// Sound anywhere in the block counts, also a single late sample or one in
// the last channel, and a sample that is not a number is never silence.
TEST(AnalyzerBase, WriteTellsSilenceFromSoundAnywhereInTheBlock)
{
    struct Case
    {
        const char* name;
        int channels, n;
        int channel, at; // the odd sample (at -1: none)
        float level;     // every sample of channel 0
        float odd;
        bool silent;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A lone sample x among N samples over all channels has an RMS of x / sqrt(N). So 1e-7 in 1000
    // gives 3.2e-9, which is sound, and 1e-9 gives 3.2e-11, which is silence. The third-channel
    // case divides by all 3 * 517 samples and is still 2.5e-8.
    const Case cases[] = {
        {"zeros", 2, 1000, 0, -1, 0.0f, 0.0f, true},
        {"RMS 0.9e-10", 1, 1000, 0, -1, 0.9e-10f, 0.0f, true},
        {"RMS 1.1e-10", 1, 1000, 0, -1, 1.1e-10f, 0.0f, false},
        {"0.9e-10 in one of two channels (RMS 0.64e-10)", 2, 1000, 0, -1, 0.9e-10f, 0.0f, true},
        {"only the last sample, 1e-7", 1, 1000, 0, 999, 0.0f, 1e-7f, false},
        {"only the last sample, 1e-9 (RMS 3.2e-11)", 1, 1000, 0, 999, 0.0f, 1e-9f, true},
        {"only the last sample of the third channel", 3, 517, 2, 516, 0.0f, 1e-6f, false},
        {"a sample past the first runs in a short block", 1, 70, 0, 69, 0.0f, 1e-8f, false},
        {"NaN at the end", 2, 1000, 1, 999, 0.0f, nan, false},
        {"infinity in the middle", 1, 1000, 0, 500, 0.0f, std::numeric_limits<float>::infinity(), false},
    };
    for (const auto& c : cases)
    {
        Recorder r;
        r.setFormat(audio::AudioFormat(c.channels, 48000));
        audio::Signal32 block(c.channels, c.n, 0.0f);
        // The odd sample has to be set after this fill, which would otherwise overwrite it when it
        // lies in channel 0.
        std::fill_n(block.getWritePointer(0), c.n, c.level);
        if (c.at >= 0)
            block.getWritePointer(c.channel)[c.at] = c.odd;
        // Starting from 5 separates the two outcomes: silence adds to the count (5 + 1000 = 1005),
        // while sound sets it back to 0.
        r.silentSampleCount = 5;
        r.write(block);
        EXPECT_EQ(r.silentSampleCount.load(), c.silent ? 5 + c.n : 0) << c.name;
    }
}

TEST(AnalyzerBase, AnotherChannelCountRestartsTheStream)
{
    Recorder r;
    r.setFormat(audio::AudioFormat(2, 48000));
    r.addAudio(ramp(2, 500, 0.0f), false, 0);
    // The channel count of the arriving block decides, not that of setFormat. The 500 queued
    // stereo samples are discarded, so the 1500 mono ones give one block beginning at 7 and leave
    // 540 waiting. Had the old samples stayed, 2000 would have made two blocks.
    r.addAudio(ramp(1, 1500, 7.0f), false, 0);
    r.timerCallback();
    ASSERT_EQ(r.blocks.size(), 1u);
    EXPECT_EQ(r.blocks[0].getNumOfChannels(), 1);
    EXPECT_EQ(r.blocks[0].getReadPointer(0)[0], 7.0f);
}

TEST(AnalyzerBase, OverflowPrintsOneLineAndRecovers)
{
    Recorder r;
    r.setFormat(audio::AudioFormat(2, 48000));
    // The capture starts before the first addAudio and ends after the drain, so the single line is
    // found whichever side prints it.
    testing::internal::CaptureStderr();
    // Two seconds without a drain: the message thread is held.
    for (int i = 0; i < 50; ++i)
        r.addAudio(ramp(2, 2048, 0.0f), false, 0);
    r.timerCallback();
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed, "Analyzer queue overflow occurred\n");
    // 50048 / 960 allows at most 52 whole blocks of the 102400 samples fed.
    EXPECT_LE(r.blocks.size() * 960, 48000u + 2048u) << "at most a second and a block survives";
    r.blocks.clear();
    testing::internal::CaptureStderr();
    // 10 * 2048 = 20480 samples make 21 whole blocks when each is drained in time; one fewer is
    // tolerated.
    for (int i = 0; i < 10; ++i)
    {
        r.addAudio(ramp(2, 2048, 0.0f), false, 0);
        r.timerCallback();
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_GE(r.blocks.size(), 20u);
}

#if defined(VELK_COUNTS_ALLOCATIONS)
TEST(AnalyzerBase, TheAudioSideNeverAllocates)
{
    ThemeScope theme;
    LevelMeter meter;
    meter.setFormat(stereo(48000));
    Recorder recorder;
    recorder.setFormat(stereo(48000));
    // Signals and meters are built before the counter is read, since building them allocates.
    const auto block = sine(2, 2048, 48000, 1000, 0.5);
    const auto silence = audio::Signal32(2, 2048, 0.0f);
    meter.playbackState = PlaybackState::Playing;
    testing::internal::CaptureStderr();
    const long long before = g_allocations.load();
    // Well past a second, so the overflow path runs too, and every entry.
    for (int i = 0; i < 60; ++i)
    {
        // The casts give the braced list a single element type; the two pointer types differ, and
        // the loop would not compile without them.
        for (BaseAnalyzer* a : { static_cast<BaseAnalyzer*>(&meter), static_cast<BaseAnalyzer*>(&recorder) })
        {
            // Blocks 3, 10, 17 and so on are silent, so the count covers the silent entry and the
            // return to sound as well.
            a->addAudio(i % 7 == 3 ? silence : block, i % 7 == 3, i * 2048);
            a->write(block);
        }
    }
    // Taken before the drains, because analysis on the message side may allocate: the recorder's
    // vectors grow there.
    const long long made = g_allocations.load() - before;
    meter.timerCallback();
    recorder.timerCallback();
    (void)testing::internal::GetCapturedStderr();
    EXPECT_EQ(made, 0);
}
#endif

TEST(AnalyzerBase, StateChangesFromOtherThreadsReachThePanelOnTheMessageThreadInOrder)
{
    Recorder r;
    std::thread engine([&] {
        r.playbackStateChanged(PlaybackState::Stopped, PlaybackState::Playing);
        r.playbackStateChanged(PlaybackState::Playing, PlaybackState::Paused);
        r.playbackStateChanged(PlaybackState::Paused, PlaybackState::Playing);
        r.playbackStateChanged(PlaybackState::Playing, PlaybackState::Stopped);
    });
    // After the join all four calls have returned, yet no reaction has run: they wait for the
    // message loop, which this thread has not entered.
    engine.join();
    EXPECT_EQ(r.playbackState.load(), PlaybackState::Stopped) << "the flag is stored at once";
    EXPECT_TRUE(r.states.empty());
    // The reactions arrive only while this loop runs. It must come after the check that states is
    // empty.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
    ASSERT_EQ(r.states.size(), 4u);
    const PlaybackState order[] = { PlaybackState::Playing, PlaybackState::Paused, PlaybackState::Playing,
                                    PlaybackState::Stopped };
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ(std::get<1>(r.states[i]), order[i]);
        EXPECT_TRUE(std::get<2>(r.states[i]));
    }
}

// The producer keeps writing while the message thread reformats and drains.
TEST(AnalyzerBase, FormatChangesWhileFedAreSafe)
{
    Recorder r;
    r.setFormat(audio::AudioFormat(2, 48000));
    testing::internal::CaptureStderr(); // an unpaced producer overflows
    std::atomic<bool> stop{false};
    std::thread engine([&] {
        // The producer stays at two channels whatever format is set, so blocks also arrive that do
        // not match the format in force.
        const auto block = ramp(2, 512, 1.0f);
        while (!stop.load())
            r.addAudio(block, false, 0);
    });
    for (int i = 0; i < 200; ++i)
    {
        // Rounds 0, 40, 80, 120 and 160 set mono at 44100, rounds 20, 60, 100, 140 and 180 stereo
        // at 48000. The last change is therefore stereo, the producer's own channel count.
        if (i % 20 == 0)
            r.setFormat(audio::AudioFormat(i % 40 == 0 ? 1 : 2, i % 40 == 0 ? 44100 : 48000));
        r.timerCallback();
        // Clearing each round bounds the memory and leaves only the final drain's blocks for the
        // check at the end.
        r.blocks.clear();
    }
    stop = true;
    // Joined before the last drain, so that nothing is queued while the result is judged.
    engine.join();
    (void)testing::internal::GetCapturedStderr();
    // What arrives after the last format change is whole blocks of it.
    r.timerCallback();
    for (const auto& block : r.blocks)
        EXPECT_EQ(block.getNumOfChannels(), r.format.getNumOfChannels());
}
} // namespace

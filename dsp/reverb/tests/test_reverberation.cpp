/*
 * Tests the complete reverb engine: a dry path, early reflections and one of two late tails,
 * chosen by a parameter. Most tests run once per algorithm, often with a fixed noise seed, build
 * an engine, change parameters and compare rendered blocks by sample or by energy. Some settings
 * make the engine rebuild its reflections on another thread; process posts the request and a later
 * block installs the result, so tests of that path keep calling process while they wait. Further
 * tests count allocations, drive the optional worker pool and let Python scripts measure decay
 * times and clicks.
 */
#include "dsp/reverb/Reverberation.h"

#include "core/files/MemoryStream.h"
#include "core/tests/support/AllocationCounter.h"
#include "core/tests/support/ExternalTools.h"
#include "support/EngineTestTools.h"
#include "support/ReverbTestTools.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <chrono>
#include <numbers>
#include <cmath>
#include <random>
#include <stdexcept>
#include <thread>
#include <future>
#include <string>
#include <atomic>

using namespace velk::audio;
using S = SpeakerId;
using R = Reverberation;
using reverbtest::render;

namespace
{
using reverbtest::FixedSeed;
using reverbtest::kAlgorithms;
using reverbtest::kNetwork;
using reverbtest::kRate;
using reverbtest::kSpectral;
using reverbtest::kStereo;
using reverbtest::makeEngine;
using reverbtest::settle;

std::unique_ptr<Reverberation> makeEngine()
{
    return makeEngine([](Reverberation&) {});
}


double energy(const Signal32& s, int from = 0, int to = -1)
{
    // A negative end stands for the signal's length, so the default arguments sum the whole signal
    // over its channels.
    if (to < 0)
        to = s.getNumOfSamples();
    double e = 0.0;
    for (int c = 0; c < s.getNumOfChannels(); ++c)
        for (int i = from; i < to; ++i)
            e += double(s.getReadPointer(c)[i]) * s.getReadPointer(c)[i];
    return e;
}

// Records the index of each description change in call order, duplicates included, so a test can
// check both how often and for which parameter the engine reported. The other notifications are
// ignored.
class Counting : public BaseAudioProcessor::Listener
{
public:
    void parameterChanged(int, float, const void*) override {}
    void settingsChanged() override {}
    void formatChanged(const AudioFormat&, const AudioFormat&) override {}
    void parameterDescriptionChanged(int index) override { changed.push_back(index); }
    std::vector<int> changed;
};
} // namespace

TEST(Reverberation, ParameterListAndTexts)
{
    Reverberation r;
    // 18 rows are the engine's own, typed out below, and 38 come from the late reverb at indices
    // 18 to 55.
    ASSERT_EQ(r.getNumOfParameters(), 56);
    struct Own
    {
        int index;
        const char* name;
        const char* unit;
        float minimum, maximum, defaultValue;
        int decimals, scale;
        bool discrete;
    };
    const Own own[] = {
        {0, "Dry Level", "dB", -48, 18, 0, 1, 0, false},
        {1, "Dry Mute", "", 0, 1, 1, 0, 0, true},
        {2, "Reverb Level", "dB", -48, 18, 0, 1, 0, false},
        {3, "Reverb Mute", "", 0, 1, 0, 0, 0, true},
        {4, "ER Boost", "dB", -48, 18, 0, 1, 0, false},
        {5, "ER Mute", "", 0, 1, 0, 0, 0, true},
        {6, "Algorithm", "", 0, 1, 0, 0, 0, true},
        {7, "EarlyReflectionsType", "", 0, 14, 12, 0, 0, true},
        {8, "Reverb Time", "s", 0.1f, 32, 2, 1, 1, false},
        {9, "Freeze", "", 0, 1, 0, 0, 0, true},
        {10, "Room Size", "%", 0, 100, 40, 1, 0, false},
        {11, "Pre-Delay", "ms", 0, 500, 0, 1, 0, false},
        {12, "Stereo Spread", "%", 0, 150, 100, 1, 0, false},
        {13, "Dispersion", "%", 0, 100, 0, 1, 0, false},
        {14, "Swirl", "%", -100, 100, 0, 1, 0, false},
        {15, "Bloom", "%", 25, 200, 100, 1, 0, false},
        {16, "Modulation Rate", "Hz", 0.1f, 5, 1, 1, 0, false},
        {17, "Modulation Depth", "Hz", 0, 100, 0, 1, 0, false},
    };
    for (const Own& e : own)
    {
        SCOPED_TRACE(e.name);
        const ParameterDescription d = r.getParameterDescription(e.index);
        EXPECT_EQ(d.name, e.name);
        EXPECT_EQ(d.unit, e.unit);
        EXPECT_FLOAT_EQ(d.minValue, e.minimum);
        EXPECT_FLOAT_EQ(d.maxValue, e.maximum);
        EXPECT_FLOAT_EQ(d.defaultValue, e.defaultValue);
        EXPECT_EQ(d.numDecimalPlaces, e.decimals);
        EXPECT_EQ(d.scale, e.scale);
        EXPECT_EQ(d.isDiscrete, e.discrete);
        EXPECT_TRUE(d.isAutomatable);
        EXPECT_FALSE(d.isMetaParameter);
    }
    // 18 .. 55 equal the late reverb's rows (typed out in its own test).
    FdnReverb late;
    // Both objects use the same index for the same row, so i needs no offset. Ranges and defaults
    // are compared exactly, without the float tolerance used above.
    for (int i = 18; i < 56; ++i)
    {
        const ParameterDescription a = r.getParameterDescription(i), b = late.getParameterDescription(i);
        EXPECT_EQ(a.name, b.name) << i;
        EXPECT_EQ(a.unit, b.unit) << i;
        EXPECT_EQ(a.minValue, b.minValue) << i;
        EXPECT_EQ(a.maxValue, b.maxValue) << i;
        EXPECT_EQ(a.defaultValue, b.defaultValue) << i;
        EXPECT_EQ(a.numDecimalPlaces, b.numDecimalPlaces) << i;
        EXPECT_EQ(a.scale, b.scale) << i;
        EXPECT_EQ(a.isDiscrete, b.isDiscrete) << i;
    }
    struct Text
    {
        int index;
        float value;
        const char* text;
    };
    // A discrete value is rounded to the nearest whole number before its name is looked up: 0.4
    // reads as 0 and 1.6 as 2, which no algorithm has, hence Invalid. The others print with the
    // row's decimal count and unit, as in 1.00 oct.
    for (const Text& t : {Text{6, 0.0f, "Zazad Irud"}, Text{6, 0.4f, "Zazad Irud"}, Text{6, 1.0f, "Legacy Hall"},
                          Text{6, 1.6f, "Invalid"}, Text{6, -0.6f, "Invalid"}, Text{8, 2.0f, "2.0 s"},
                          Text{28, 1.0f, "1.00 oct."}, Text{45, 2000.0f, "2000 Hz"}})
        EXPECT_EQ(r.formatParameterValue(t.index, t.value), t.text) << t.index << " " << t.value;
    // Storing rounds discrete parameters as well: 0.6 is kept as 1 and 20.4 as 20. Index 56 is one
    // past the end and throws instead of being ignored.
    r.setParameterValue(6, 0.6f);
    EXPECT_EQ(r.getParameterValue(6), 1.0f);
    r.setParameterValue(38, 20.4f);
    EXPECT_EQ(r.getParameterValue(38), 20.0f);
    r.setParameterValue(38, 21.0f);
    EXPECT_EQ(r.getParameterValue(38), 21.0f);
    EXPECT_THROW(r.setParameterValue(56, 1.0f), std::out_of_range);
    EXPECT_EQ(r.getName(), "Ravozaz 2");
    EXPECT_TRUE(r.allowChannelCountChange());
    EXPECT_EQ(r.getProcessingInfo().blockLatency, 0);
    EXPECT_EQ(r.getProcessingInfo().lengthRatio, 1.0);
}

// Switching the scale keeps the user's reverb time (a mended loss).
TEST(Reverberation, ReverbTimeScaleSwitchKeepsTheValue)
{
    Reverberation r;
    Counting listener;
    r.addListener(&listener);
    // 5 s differs from the default of 2 s, so a value lost in the switch would show up as 2.
    r.setParameterValue(R::ReverbTime, 5.0f);
    r.registerReverbTimeParam(false);
    EXPECT_FLOAT_EQ(r.getParameterValue(R::ReverbTime), 5.0f);
    EXPECT_EQ(r.getParameterDescription(R::ReverbTime).scale, 0);
    EXPECT_FLOAT_EQ(r.getParameterDescription(R::ReverbTime).defaultValue, 2.0f);
    r.registerReverbTimeParam(true);
    EXPECT_EQ(r.getParameterDescription(R::ReverbTime).scale, 1);
    EXPECT_EQ(listener.changed, (std::vector<int>{8, 8}));
    EXPECT_EQ(r.getNumOfParameters(), 56);
    // The listener is declared after the engine and is destroyed first, so it has to be taken off
    // before the scope ends.
    r.removeListener(&listener);
}

TEST(Reverberation, WetOnlyCausalAndPreDelayed)
{
  for (int algorithm : kAlgorithms)
  {
    SCOPED_TRACE(algorithm);
    // The engines of one round need the same noise, or the delayed tail could not be compared with
    // the plain one sample by sample.
    const FixedSeed seed;
    auto r = makeEngine([](Reverberation&) {}, 512, algorithm);
    const Signal32 x = reverbtest::impulse(2, 24000, 0);
    const Signal32 y = render(*r, x, 512);
    ASSERT_EQ(y.getNumOfChannels(), 2);
    // Dry Mute is on: nothing at the impulse; the first reflection burst of
    // "Wide (medium)" starts after 7.8 ms.
    EXPECT_LT(energy(y, 0, 375), 1e-12);
    EXPECT_GT(energy(y, 375, 24000), 0.0);

    auto delayed = makeEngine([](Reverberation& e) { e.setParameterValue(R::PreDelay, 10.0f); }, 512, algorithm);
    const Signal32 z = render(*delayed, x, 512);
    // 10 ms are 480 samples, so each output sample has to appear 480 later; the loop stops 480
    // short of the end to stay inside z.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i + 480 < 24000; ++i)
            ASSERT_NEAR(z.getReadPointer(c)[i + 480], y.getReadPointer(c)[i], 1e-6f) << c << " " << i;

    auto dry = makeEngine([](Reverberation& e) {
        e.setParameterValue(R::DryMute, 0.0f);
        e.setParameterValue(R::ReverbMute, 1.0f);
        e.setParameterValue(R::ErMute, 1.0f);
    }, 512, algorithm);
    const Signal32 d = render(*dry, x, 512);
    // With both wet parts muted the impulse comes back at 0 dB in sample 0 and nothing follows it:
    // the dry path adds no delay.
    EXPECT_NEAR(d.getReadPointer(0)[0], 1.0f, 1e-6f);
    EXPECT_EQ(energy(d, 1, 24000), 0.0);

    // After a reset, silence in is exact silence out.
    render(*r, reverbtest::gaussianNoise(2, 24000, 3), 512);
    // The noise rendered just before has filled the tail and the reflections, so the exact zero
    // shows that the reset leaves none of it behind.
    r->reset();
    const Signal32 quiet = render(*r, Signal32(2, 24000, 0.0f), 512);
    EXPECT_EQ(energy(quiet), 0.0);
  }
}

TEST(Reverberation, BypassProcessesOnceThenPassesTheDryInput)
{
  for (int algorithm : kAlgorithms)
  {
    SCOPED_TRACE(algorithm);
    const FixedSeed seed;
    const Signal32 x = reverbtest::gaussianNoise(2, 512, 3);
    // The two engines get the same seed and input, so b can be compared with a, which is never
    // bypassed.
    auto a = makeEngine([](Reverberation&) {}, 512, algorithm);
    auto b = makeEngine([](Reverberation&) {}, 512, algorithm);
    for (int i = 0; i < 4; ++i)
    {
        a->process(x, false);
        b->process(x, false);
    }
    const Signal32 full = a->process(x, false);
    // The first bypassed block is still processed in full, so b must equal a here. The one after
    // it is the input itself, sample for sample.
    const Signal32 first = b->process(x, true);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ(first.getReadPointer(c)[i], full.getReadPointer(c)[i]);
    const Signal32 second = b->process(x, true);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ(second.getReadPointer(c)[i], x.getReadPointer(c)[i]);
  }
}

// The gate takes magnitudes: a quiet negative offset is not silence.
TEST(Reverberation, SilenceGateUsesMagnitudes)
{
    struct Case
    {
        float level;
        bool zeros;
    };
    // Dry is open, so the offset reaches the output unless the gate closes. -0.001 is 60 dB below
    // full scale and must pass; compared without its magnitude it would lie below any positive
    // threshold. 2e-6, about -114 dB, is under the threshold and must come out as exact zeros.
    for (const Case& c : {Case{0.0f, true}, Case{-0.001f, false}, Case{2e-6f, true}})
    {
        SCOPED_TRACE(c.level);
        auto r = makeEngine([](Reverberation& e) { e.setParameterValue(R::DryMute, 0.0f); });
        const Signal32 x(2, 512, c.level);
        Signal32 last;
        // Ten seconds (937 blocks) let the 2 s tail die away and give the gate time to close; the
        // last block decides.
        for (int i = 0; i < int(10.0 * kRate / 512); ++i)
            last = r->process(x, false);
        EXPECT_EQ(energy(last) == 0.0, c.zeros);
    }
    for (int algorithm : kAlgorithms)
    {
        auto frozen = makeEngine([](Reverberation&) {}, 512, algorithm);
        Signal32 last;
        // The noise goes in before Freeze is set, since a frozen tail holds what is already in it.
        frozen->process(reverbtest::gaussianNoise(2, 48000, 1), false);
        frozen->setParameterValue(R::Freeze, 1.0f);
        for (int i = 0; i < int(10.0 * kRate / 512); ++i)
            last = frozen->process(Signal32(2, 512, 0.0f), false);
        EXPECT_GT(energy(last), 0.0) << "a frozen tail never becomes the zero block: " << algorithm;
    }
}

TEST(Reverberation, SavedStateRestoresTheSound)
{
  for (int algorithm : kAlgorithms)
  {
    SCOPED_TRACE(algorithm);
    const FixedSeed seed;
    auto a = makeEngine([](Reverberation& e) {
        e.setParameterValue(R::ReverbTime, 3.5f);
        e.setParameterValue(R::RoomSize, 70.0f);
        e.setParameterValue(R::ErType, 3.0f);
        e.setParameterValue(R::DryMute, 0.0f);
    }, 512, algorithm);
    auto stream = std::make_shared<velk::files::MemoryStream>();
    ASSERT_TRUE(a->saveState(stream));
    // int32 count, then 56 index/value pairs (a marker and an element count may follow).
    ASSERT_GE(stream->getBufferSize(), 4u + 56u * 8u);
    // The stream starts with the count as four raw bytes; with 8 bytes per pair the state takes at
    // least 4 + 56 * 8 = 452 bytes.
    int32_t count;
    std::memcpy(&count, stream->getData(), 4);
    EXPECT_EQ(count, 56);

    auto b = std::make_unique<Reverberation>();
    b->setEstimatedBlockSize(512);
    // Writing has moved the stream's position past the state, so it goes back to the start before
    // loading.
    stream->setPosition(0);
    // The state is loaded before a format is set, so setFormat builds the engine from the restored
    // values, algorithm included.
    ASSERT_TRUE(b->loadState(stream));
    ASSERT_TRUE(b->setFormat(kStereo, kStereo));
    settle(*b);
    EXPECT_EQ(b->getParameterValue(R::ReverbTime), 3.5f);
    EXPECT_EQ(b->getEarlyReflections()->getParameterValue(R::RoomSize), 70.0f);
    // Let the first parameter pass of each settle, then compare.
    const Signal32 x = reverbtest::gaussianNoise(2, 48000, 5);
    const Signal32 ya = render(*a, x, 512);
    const Signal32 yb = render(*b, x, 512);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 48000; ++i)
            ASSERT_NEAR(ya.getReadPointer(c)[i], yb.getReadPointer(c)[i], 1e-6f) << c << " " << i;
    EXPECT_EQ(&b->getCurrentLateReverb(), algorithm == kSpectral ? static_cast<const BaseLateReverb*>(&b->getSpectralLateReverb())
                                                                  : &b->getNetworkLateReverb());
  }
}

TEST(Reverberation, RebuildsAreInstalledWhileAudioFlows)
{
    auto r = makeEngine();
    const Signal32 x = reverbtest::gaussianNoise(2, 512, 9);
    for (int i = 0; i < 20; ++i)
        r->process(x, false);
    // The length is the sign of an installed set: room size 100 makes longer reflections than the
    // smaller size before it, and the getter shows the old set until a block swaps in the new one.
    const int before = r->getEarlyReflections()->getImpulseResponseLength();
    r->setParameterValue(R::RoomSize, 100.0f);
    // Installing happens inside process, so the wait has to keep blocks coming. The sleep gives
    // the rebuild thread time, and the limit of 2000 turns a missing rebuild into a failed check,
    // not an endless loop.
    for (int i = 0; i < 2000 && r->getEarlyReflections()->getImpulseResponseLength() == before; ++i)
    {
        const Signal32 y = r->process(x, false);
        ASSERT_EQ(y.getNumOfSamples(), 512);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_GT(r->getEarlyReflections()->getImpulseResponseLength(), before);
    EXPECT_FLOAT_EQ(r->getEarlyReflections()->getParameterValue(R::RoomSize), 100.0f);
}

TEST(Reverberation, SteadyStateProcessingDoesNotAllocate)
{
  for (int algorithm : kAlgorithms)
  {
    SCOPED_TRACE(algorithm);
    auto r = makeEngine([](Reverberation& e) {
        e.setParameterValue(R::StereoSpread, 60.0f);
        e.setParameterValue(R::Dispersion, 30.0f);
        e.setParameterValue(R::PreDelay, 12.0f);
        e.setParameterValue(R::Swirl, 40.0f);
    }, 512, algorithm);
    const Signal32 x = reverbtest::gaussianNoise(2, 512, 2);
    for (int i = 0; i < 100; ++i)
        r->process(x, false);
    // g_allocations counts other threads too, so a rebuild still running would spoil the count.
    // The loop calls process because a finished set stays pending until a block installs it.
    while (r->isRebuildPending())
    {
        r->process(x, false);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (int i = 0; i < 20; ++i)
        r->process(x, false);
    const long long before = g_allocations.load();
    for (int i = 0; i < 200; ++i)
    {
        const Signal32 y = r->process(x, false);
        ASSERT_EQ(y.getNumOfSamples(), 512);
    }
    EXPECT_EQ(g_allocations.load() - before, 0);
  }
}

// The block that installs a rebuilt set allocates nothing: its buffers are
// sized on the rebuild thread.
TEST(Reverberation, InstallingARebuiltSetDoesNotAllocate)
{
  for (int algorithm : kAlgorithms)
  {
    SCOPED_TRACE(algorithm);
    auto r = makeEngine([](Reverberation&) {}, 512, algorithm);
    const Signal32 x = reverbtest::gaussianNoise(2, 512, 12);
    for (int i = 0; i < 20; ++i)
        r->process(x, false);
    r->setParameterValue(R::ErType, 5.0f);
    // Blocks until the pass posts the rebuild, then no processing until it is done.
    for (int i = 0; i < 1000 && !r->isRebuildPending(); ++i)
        r->process(x, false);
    ASSERT_TRUE(r->isRebuildPending());
    // From here no block runs until the rebuild thread is idle with a result, so the new set is
    // complete but not yet in use, and the count below belongs to process alone.
    for (int i = 0; i < 10000 && !r->isRebuildIdleWithResult(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(r->isRebuildIdleWithResult());
    // Keeps the old set's identity: a different value after a block tells that this block made the
    // swap.
    const auto before = r->getEarlyReflections();
    // Ready: the block the request fixed installs it.
    long long installing = -1;
    // Each block is counted on its own, and the loop keeps only the count of the one that swapped
    // the sets. Later blocks are not run, so they cannot blur the figure.
    for (int i = 0; i < 100 && installing < 0; ++i)
    {
        const long long count = g_allocations.load();
        const Signal32 y = r->process(x, false);
        if (r->getEarlyReflections() != before)
            installing = g_allocations.load() - count;
    }
    EXPECT_EQ(installing, 0) << "-1: the set was never installed";
  }
}

// Blocks that meet a reset after a bypassed block or a parameter change
// (its pass, the posted rebuild and the block that installs the new set)
// allocate nothing on the processing thread. The rebuild thread allocates
// meanwhile, so only this thread's count is read.
struct MidStreamCase
{
    const char* name;
    int index; // -1: a bypassed block instead of a change
    float value;
};
// The engine under test starts with dispersion 30 and pre-delay 12, so the values here are real
// changes: pre-delay goes from 12 to 40 and dispersion from 30 to 75.
const MidStreamCase kMidStreamCases[] = {
    {"reset after a bypassed block", -1, 0.0f},
    {"room size (rebuild)", R::RoomSize, 90.0f},
    {"reflection pattern (rebuild)", R::ErType, 3.0f},
    {"dry level (gains)", R::DryLevel, -12.0f},
    {"pre-delay", R::PreDelay, 40.0f},
    {"dispersion (filter crossfade)", R::Dispersion, 75.0f},
    {"modulation depth", R::ModulationDepth, 60.0f},
    {"modulation rate", R::ModulationRate, 3.0f},
    {"reverb time", R::ReverbTime, 6.0f},
};

// Runs blocks until nothing is pending, each timed by the caller's counter.
template <typename F>
void runUntilSettled(Reverberation& r, F&& eachBlock)
{
    // At least 42 blocks run, about 0.45 s at 512 samples, because a change posts its rebuild at a
    // later parameter pass and nothing is pending until then. The sleep is taken only while the
    // other thread has work, and the limit ends a wait that would never finish.
    for (int i = 0; i < 20000; ++i)
    {
        eachBlock();
        if (i > 40 && !r.isRebuildPending())
            return;
        if (r.isRebuildPending())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ADD_FAILURE() << "a rebuild never settled";
}

TEST(Reverberation, ResetsAndMidStreamChangesDoNotAllocate)
{
#if !defined(VELK_COUNTS_ALLOCATIONS)
    // Without the counter a difference of zero would say nothing, so the test is skipped and not
    // passed.
    GTEST_SKIP() << "allocations are not counted in this build";
#endif
    for (int algorithm : kAlgorithms)
        for (const MidStreamCase& c : kMidStreamCases)
        {
            SCOPED_TRACE(std::string(c.name) + ", algorithm " + std::to_string(algorithm));
            auto r = makeEngine([](Reverberation& e) {
                e.setParameterValue(R::Dispersion, 30.0f);
                e.setParameterValue(R::PreDelay, 12.0f);
                e.setParameterValue(R::StereoSpread, 60.0f);
            }, 512, algorithm);
            const Signal32 x = reverbtest::gaussianNoise(2, 512, 21);
            runUntilSettled(*r, [&] { r->process(x, false); });
            const auto before = r->getEarlyReflections();
            long long made = 0;
            int blocks = 0;
            const auto timed = [&](bool bypass) {
                // Both readings enclose process alone; the checks after it may allocate on their
                // own. The total adds up over the blocks of one case, and setting the parameter
                // lies outside it.
                const long long count = t_allocations;
                const Signal32 y = r->process(x, bypass);
                made += t_allocations - count;
                ++blocks;
                ASSERT_EQ(y.getNumOfSamples(), 512);
            };
            if (c.index < 0)
            {
                timed(true); // processed, then reset
                timed(true); // passed through
                for (int i = 0; i < 20; ++i)
                    timed(false);
            }
            else
            {
                r->setParameterValue(c.index, c.value);
                runUntilSettled(*r, [&] { timed(false); });
                // These two settings are the ones that replace the reflections; without this check
                // a rebuild that never arrived would pass with a count of 0.
                if (c.index == R::RoomSize || c.index == R::ErType)
                    EXPECT_NE(r->getEarlyReflections(), before) << "the rebuilt set was never installed";
            }
            EXPECT_EQ(made, 0) << "over " << blocks << " blocks";
        }
}

// Processing never waits for a lock that another thread holds: with every
// lock of the rebuild hand-over held elsewhere, a stream that changes
// settings, posts its rebuild and is reset after a bypassed block still
// comes through. On failure the held locks are let go so the stream ends.
TEST(Reverberation, ProcessingRunsWhileAnotherThreadHoldsTheSharedLocks)
{
    for (int algorithm : kAlgorithms)
    {
        SCOPED_TRACE(algorithm);
        auto r = makeEngine([](Reverberation& e) { e.setParameterValue(R::Dispersion, 20.0f); }, 512, algorithm);
        const Signal32 x = reverbtest::gaussianNoise(2, 512, 22);
        for (int i = 0; i < 20; ++i)
            r->process(x, false);
        const auto first = r->getEarlyReflections();

        // held tells the test that the locks are taken, release tells the holder to let go. A
        // thread of its own keeps them, so neither the stream nor the test body owns a lock that
        // the stream might wait for.
        std::promise<void> held, release;
        std::thread holder([&] {
            auto hold = r->holdSharedLocksForTests();
            held.set_value();
            release.get_future().wait();
        });
        held.get_future().wait();

        // Tells how far the stream came if it times out: 0 in the blocks after the change, 2 in
        // the bypassed blocks and the one after them, 3 when finished.
        std::atomic<int> stage{0};
        std::promise<void> finished;
        std::thread stream([&] {
            // A change, its pass and its rebuild request.
            r->setParameterValue(R::RoomSize, 95.0f, nullptr, false);
            for (int i = 0; i < 30; ++i)
                r->process(x, false);
            stage.store(1);
            stage.store(2);
            r->process(x, true);
            r->process(x, true);
            r->process(x, false);
            stage.store(3);
            finished.set_value();
        });
        const bool done = finished.get_future().wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        EXPECT_TRUE(done) << "processing waited at stage " << stage.load();
        // The release comes before the joins: a stream stuck on a lock can then finish, and the
        // test fails on done instead of hanging.
        release.set_value();
        stream.join();
        holder.join();
        for (int i = 0; i < 20000 && r->isRebuildPending(); ++i)
        {
            r->process(x, false);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_NE(r->getEarlyReflections(), first) << "the rebuilt set was never installed";
    }
}

// Delay modulation acts on the network's input only.
TEST(Reverberation, ModulationMovesTheNetworkInput)
{
    const Signal32 x = reverbtest::gaussianNoise(2, 48000, 13, 0.2f);
    // With the reflections muted, and the dry signal muted by default, the output is the late tail
    // alone, so a difference comes from there.
    auto plain = makeEngine([](Reverberation& e) { e.setParameterValue(R::ErMute, 1.0f); });
    auto modulated = makeEngine([](Reverberation& e) {
        e.setParameterValue(R::ErMute, 1.0f);
        e.setParameterValue(R::ModulationDepth, 100.0f);
    });
    const Signal32 a = render(*plain, x, 512);
    const Signal32 b = render(*modulated, x, 512);
    double difference = 0.0;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 48000; ++i)
        {
            ASSERT_TRUE(std::isfinite(b.getReadPointer(c)[i]));
            difference += std::fabs(a.getReadPointer(c)[i] - b.getReadPointer(c)[i]);
        }
    EXPECT_GT(difference, 1.0);
    // The modulated tail must keep at least a tenth of the plain one's energy, so a modulation
    // that merely silences it does not pass as a difference.
    EXPECT_GT(energy(b), 0.1 * energy(a));
}

// The engine's impulse response (reflections and tail) decays as set, in
// octaves measured by scipy, for both tails; the decay shelves scale the
// outer octaves' times.
TEST(Reverberation, DecayFollowsTheSettings)
{
    ASSERT_TRUE(velk::testsupport::havePythonModules("numpy, scipy")) << "/usr/bin/python3 with numpy and scipy";
    velk::testsupport::TemporaryFolder folder("velk-reverb");
    ASSERT_TRUE(folder.valid());
    auto impulseResponse = [&](int algorithm, float t, bool shelves) {
        auto r = std::make_unique<Reverberation>();
        r->setParameterValue(R::Algorithm, static_cast<float>(algorithm));
        r->setParameterValue(R::ReverbTime, t);
        r->setParameterValue(reverb::DecaySet + reverb::HighCutEnable, 0.0f);
        if (shelves)
        {
            // The spectral tail's onset and the reflections decay with the
            // base time in every octave: the shelves are measured on its tail.
            if (algorithm == kSpectral)
                r->setParameterValue(R::ErMute, 1.0f);
            r->setParameterValue(reverb::DecaySet + reverb::LowShelfEnable, 1.0f);
            r->setParameterValue(reverb::DecaySet + reverb::DecayLowShelfTime, 200.0f);
            r->setParameterValue(reverb::DecaySet + reverb::HighShelfEnable, 1.0f);
            r->setParameterValue(reverb::DecaySet + reverb::DecayHighShelfTime, 50.0f);
        }
        r->setEstimatedBlockSize(1024);
        EXPECT_TRUE(r->setFormat(kStereo, kStereo));
        // The low shelf doubles the time at the bottom, so the render has to cover 2 * t: with t =
        // 2 that is 1.3 * 4 + 0.5 = 5.7 s.
        const float longest = shelves ? 2.0f * t : t;
        return render(*r, reverbtest::impulse(2, int((1.3f * longest + 0.5f) * kRate)), 1024);
    };
    const FixedSeed seed;
    for (int algorithm : kAlgorithms)
    {
        for (float t : {1.0f, 2.0f, 5.0f})
        {
            SCOPED_TRACE(::testing::Message() << algorithm << " " << t);
            const auto t60 =
                reverbtest::runPython(folder, reverbtest::kDecayScript, impulseResponse(algorithm, t, false),
                                      "48000 500 1000 2000");
            ASSERT_EQ(t60.size(), 6u);
            for (double v : t60)
                EXPECT_NEAR(v, t, 0.1 * t);
        }
        SCOPED_TRACE(::testing::Message() << algorithm << " shelves");
        const float t = 2.0f;
        const auto t60 = reverbtest::runPython(folder, reverbtest::kDecayScript, impulseResponse(algorithm, t, true),
                                               "48000 125 8000");
        ASSERT_EQ(t60.size(), 4u);
        // The spectral tail's decay times follow the shelves' first-order
        // magnitude (50 %/oct.), which at the octave centres is short of the
        // full 200 % and 50 %.
        const double low = algorithm == kSpectral ? reverbtest::decayShelfFactor(false, 200.0f, 200.0f, 125.0f) : 2.0;
        // The network tail gets the full factors: 2 * 2 s = 4 s at the bottom and 0.5 * 2 s = 1 s
        // at the top.
        const double high = algorithm == kSpectral ? reverbtest::decayShelfFactor(true, 50.0f, 5000.0f, 8000.0f) : 0.5;
        // The four values come grouped by octave: 125 Hz for both channels, then 8 kHz for both,
        // which is why the second check reads from index 2.
        for (int c = 0; c < 2; ++c)
        {
            EXPECT_NEAR(t60[static_cast<std::size_t>(c)], low * t, 0.15 * low * t);
            EXPECT_NEAR(t60[static_cast<std::size_t>(2 + c)], high * t, 0.15 * high * t);
        }
    }
}

// Pool mode delivers the direct output one block late: the same samples in
// the same order, none later than L - 1 after it entered.
TEST(Reverberation, PoolModeEqualsDirectProcessing)
{
    struct Case
    {
        int latency;
        int call;
    };
    const Signal32 x = reverbtest::gaussianNoise(2, 40000, 11, 0.2f);
  for (int algorithm : kAlgorithms)
    for (const Case& c : {Case{1024, 512}, Case{1024, 300}, Case{8192, 512}})
    {
        SCOPED_TRACE(::testing::Message() << algorithm << ": " << c.latency << " / " << c.call);
        const FixedSeed seed;
        // The pool works in blocks of half the latency, so the direct engine is built for and
        // rendered with that same length, which keeps both on the same block cuts.
        const int half = c.latency / 2;
        auto direct = makeEngine([](Reverberation&) {}, half, algorithm);
        auto pooled = makeEngine([](Reverberation&) {}, half, algorithm);
        {
            // Latency and pool are changed under one hold of the pool lock, so the two steps count
            // as a single change.
            const std::lock_guard<std::recursive_mutex> lock(pooled->getPoolLock());
            pooled->setProcessingLatency(c.latency);
            pooled->createWorkerPool();
        }
        EXPECT_EQ(pooled->getProcessingInfo().blockLatency, c.latency);
        const Signal32 want = render(*direct, x, half);
        std::vector<std::vector<float>> got(2);
        int fed = 0;
        // Calls of 300 samples do not divide the pool block of 512, so blocks fill across calls
        // and the returned lengths vary and can be 0. Output is therefore appended in order, not
        // placed by input position.
        for (int pos = 0; pos < x.getNumOfSamples(); pos += c.call)
        {
            const int n = std::min(c.call, x.getNumOfSamples() - pos);
            Signal32 part(2, n);
            for (int ch = 0; ch < 2; ++ch)
                std::copy(x.getReadPointer(ch) + pos, x.getReadPointer(ch) + pos + n, part.getWritePointer(ch));
            const Signal32 y = pooled->process(part, false);
            fed += n;
            for (int ch = 0; ch < y.getNumOfChannels(); ++ch)
                got[static_cast<std::size_t>(ch)].insert(got[static_cast<std::size_t>(ch)].end(), y.getReadPointer(ch),
                                                         y.getReadPointer(ch) + y.getNumOfSamples());
            // Every sample that entered L samples ago has left.
            EXPECT_GE(static_cast<int>(got[0].size()), fed - (c.latency - 1));
        }
        // The last blocks stay inside, as no later input pushes them out, so only the delivered
        // samples are compared; the check for a non-zero count keeps an empty result from passing.
        // With latency 8192 the 40000 samples fill nine blocks of 4096, and eight are returned.
        ASSERT_GT(got[0].size(), 0u);
        for (int ch = 0; ch < 2; ++ch)
            for (std::size_t i = 0; i < got[static_cast<std::size_t>(ch)].size(); ++i)
                ASSERT_EQ(got[static_cast<std::size_t>(ch)][i], want.getReadPointer(ch)[i]) << ch << " " << i;
    }
}

// Pool mode keeps its block buffers and queues each block as a closure of
// two pointers that the worker runs from its kept slot: in steady state no
// thread allocates for a pool block.
TEST(Reverberation, PoolBlocksAllocateNothing)
{
  for (int algorithm : kAlgorithms)
    for (const int latency : {1024, 2048}) // pool blocks of one call and of two
  {
    SCOPED_TRACE(::testing::Message() << algorithm << ", latency " << latency);
    auto r = makeEngine([](Reverberation&) {}, 512, algorithm);
    {
        const std::lock_guard<std::recursive_mutex> lock(r->getPoolLock());
        r->setProcessingLatency(latency);
        r->createWorkerPool();
    }
    const Signal32 x = reverbtest::gaussianNoise(2, 512, 3);
    // The number of warm-up calls is even: at latency 2048 a pool block of 1024 takes two calls,
    // so the counted loop starts at a block's first half, and its odd calls return 1024 samples,
    // its even ones none.
    for (int i = 0; i < 200; ++i)
        r->process(x, false);
    constexpr int blocks = 400;
    const long long before = g_allocations.load();
    const long long callerBefore = t_allocations;
    for (int i = 0; i < blocks; ++i)
    {
        const Signal32 y = r->process(x, false);
        ASSERT_EQ(y.getNumOfSamples(), latency == 1024 || i % 2 == 1 ? 512 * (latency / 1024) : 0) << i;
    }
    const double poolBlocks = blocks * 512.0 / (latency / 2);
    const double perBlock = double(g_allocations.load() - before) / poolBlocks;
    std::printf("[pool] allocations per pool block: %.2f (%.2f on the caller's thread)\n", perBlock,
                double(t_allocations - callerBefore) / poolBlocks);
    EXPECT_EQ(g_allocations.load() - before, 0) << perBlock << " per pool block";
  }
}

TEST(Reverberation, ClearingTheQueueDropsTheBlockInFlight)
{
    auto r = makeEngine([](Reverberation&) {}, 512);
    {
        const std::lock_guard<std::recursive_mutex> lock(r->getPoolLock());
        r->setProcessingLatency(1024);
        r->createWorkerPool();
    }
    const Signal32 x = reverbtest::gaussianNoise(2, 512, 4);
    // The first block of 512 is now under way; the second call hands in the next one and returns
    // the first.
    EXPECT_EQ(r->process(x, false).getNumOfSamples(), 0);
    EXPECT_EQ(r->process(x, false).getNumOfSamples(), 512);
    // Clearing discards the second block, so the sequence begins anew: one empty call, then the
    // block handed in after the clear.
    r->clearProcessingQueue();
    EXPECT_EQ(r->process(x, false).getNumOfSamples(), 0) << "the dropped block is not returned";
    EXPECT_EQ(r->process(x, false).getNumOfSamples(), 512);
    {
        const std::lock_guard<std::recursive_mutex> lock(r->getPoolLock());
        r->setProcessingLatency(1);
    }
    EXPECT_EQ(r->getProcessingInfo().blockLatency, 0);
    EXPECT_EQ(r->process(x, false).getNumOfSamples(), 512) << "a latency of 1 processes directly";
}

// Automation every block must not click: with a 500 Hz sine in and the
// level equalizer cutting above 3.5 kHz, the energy above 8 kHz stays 60 dB
// below the total.
TEST(Reverberation, AutomationDoesNotClick)
{
    ASSERT_TRUE(velk::testsupport::havePythonModules("numpy")) << "/usr/bin/python3 with numpy";
    velk::testsupport::TemporaryFolder folder("velk-reverb-clicks");
    ASSERT_TRUE(folder.valid());
  // The fixed run sets the parameters in each block too, with wave at 0.5, and so shows what the
  // measurement reads without movement.
  for (int algorithm : kAlgorithms)
  for (int automate = 0; automate < 2; ++automate)
  {
    SCOPED_TRACE(::testing::Message() << algorithm << (automate ? " automated" : " fixed"));
    auto r = makeEngine([](Reverberation&) {}, 512, algorithm);
    const int blocks = int(30.0 * kRate / 512);
    Signal32 out(2, blocks * 512, 0.0f);
    Signal32 x(2, 512);
    for (int b = 0; b < blocks; ++b)
    {
        // The phase comes from the running sample index b * 512 + k, so the sine continues across
        // block edges; a restart per block would put clicks into the input itself.
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < 512; ++k)
                x.getWritePointer(c)[k] =
                    0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 500.0 * (b * 512 + k) / kRate));
        // One swing takes 2 * pi * 200 = 1257 blocks, or 13.4 s, so the 2812 blocks hold a little
        // over two swings, and wave runs between 0 and 1 in both directions.
        const float phase = static_cast<float>(b) / 200.0f;
        const float wave = automate ? 0.5f + 0.5f * std::sin(phase) : 0.5f;
        r->setParameterValue(R::ReverbLevel, -12.0f + 12.0f * wave);
        r->setParameterValue(R::StereoSpread, 150.0f * wave);
        r->setParameterValue(R::Dispersion, 100.0f * wave);
        r->setParameterValue(R::Swirl, -100.0f + 200.0f * wave);
        r->setParameterValue(R::Bloom, 25.0f + 175.0f * wave);
        r->setParameterValue(54, 1000.0f + 2500.0f * wave);
        r->setParameterValue(R::ReverbTime, 0.5f + 4.0f * wave);
        if (algorithm == kSpectral)
            r->setParameterValue(R::RoomSize, 100.0f * wave);
        const Signal32 y = r->process(x, false);
        ASSERT_EQ(y.getNumOfSamples(), 512);
        for (int c = 0; c < 2; ++c)
            std::copy(y.getReadPointer(c), y.getReadPointer(c) + 512, out.getWritePointer(c) + b * 512);
    }
    const char* script = R"PY(
import sys, numpy as np
x = np.fromfile(sys.argv[1], dtype=np.float32).reshape(-1, int(sys.argv[2])).T.astype(np.float64)
for ch in x:
    s = np.abs(np.fft.rfft(ch * np.hanning(len(ch)))) ** 2
    f = np.fft.rfftfreq(len(ch), 1 / 48000.0)
    print(10 * np.log10(s[f > 8000].sum() / s.sum()))
)PY";
    // The script's Hann window spans the whole render and fades both ends, so that the cut ends of
    // the sine do not leak above 8 kHz. Each channel gives the share above 8 kHz in dB; -60 dB is
    // one millionth of the total energy.
    const auto ratios = reverbtest::runPython(folder, script, out);
    ASSERT_EQ(ratios.size(), 2u);
    for (double db : ratios)
        EXPECT_LT(db, -60.0);
  }
}

// Every layout in and out, for both tails: the output layout's channels,
// finite samples, and a silent low-frequency channel in the tail.
TEST(Reverberation, LayoutsForBothTails)
{
    const std::vector<SpeakerId> mono = {S::M}, stereo = {S::L, S::R}, lrc = {S::L, S::R, S::C},
                                 surround = {S::L, S::R, S::C, S::LFE, S::LS, S::RS},
                                 immersive = {S::L, S::R, S::C, S::LFE, S::LS, S::RS, S::SL, S::SR, S::TFL, S::TFR,
                                              S::TRL, S::TRR};
    const std::vector<SpeakerId>* layouts[] = {&mono, &stereo, &lrc, &surround, &immersive};
    // Five layouts in and five out give 25 pairs per algorithm, mixed down as well as up. With the
    // reflections and the dry signal muted the output holds the tail alone.
    for (int algorithm : kAlgorithms)
        for (const auto* in : layouts)
            for (const auto* out : layouts)
            {
                SCOPED_TRACE(::testing::Message() << algorithm << ": " << in->size() << " -> " << out->size());
                Reverberation r;
                r.setParameterValue(R::Algorithm, static_cast<float>(algorithm));
                r.setParameterValue(R::ErMute, 1.0f);
                r.setEstimatedBlockSize(1024);
                ASSERT_TRUE(r.setFormat(AudioFormat(*in, kRate), AudioFormat(*out, kRate)));
                const int channels = static_cast<int>(in->size());
                const Signal32 y = render(r, reverbtest::gaussianNoise(channels, 24000, 17), 1024);
                ASSERT_EQ(y.getNumOfChannels(), static_cast<int>(out->size()));
                for (int c = 0; c < y.getNumOfChannels(); ++c)
                {
                    double channelEnergy = 0.0;
                    for (int i = 0; i < y.getNumOfSamples(); ++i)
                    {
                        ASSERT_TRUE(std::isfinite(y.getReadPointer(c)[i]));
                        channelEnergy += double(y.getReadPointer(c)[i]) * y.getReadPointer(c)[i];
                    }
                    // The LFE must be exactly 0, not merely quiet. The other channels need sound
                    // even where the input has no such speaker, as from mono into twelve channels.
                    if ((*out)[static_cast<std::size_t>(c)] == S::LFE)
                        EXPECT_EQ(channelEnergy, 0.0) << c;
                    else
                        EXPECT_GT(channelEnergy, 0.0) << c;
                }
            }
}

// The spectral tail asks the reflections for one hop plus one frame.
TEST(Reverberation, ReflectionLengthsWithTheSpectralTail)
{
    // The minimum of 2400 + 9600 = 12000 samples lengthens short patterns; pattern 5 is longer by
    // itself and keeps its 13434.
    for (const auto& [pattern, length] : {std::pair{12, 12000}, std::pair{5, 13434}, std::pair{0, 12000}})
    {
        auto r = makeEngine([p = pattern](Reverberation& e) { e.setParameterValue(R::ErType, float(p)); }, 512,
                            kSpectral);
        EXPECT_EQ(r->getEarlyReflections()->getImpulseResponseLength(), length) << pattern;
        EXPECT_EQ(r->getEarlyReflections()->lateReverb, &r->getSpectralLateReverb());
    }
    // An engine that has not been given a format already uses the spectral tail, as parameter 6
    // defaults to 0, and its reflections point to that same object.
    Reverberation fresh;
    EXPECT_EQ(&fresh.getCurrentLateReverb(), &fresh.getSpectralLateReverb());
    EXPECT_EQ(fresh.getEarlyReflections()->lateReverb, &fresh.getSpectralLateReverb());
}

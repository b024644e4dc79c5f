// Steady-state blocks allocate nothing: the dereverberation in its modes,
// also with an early-reflections redesign on every block and at the filter's
// first start, and filter removal in Hold and while learning, with a
// panel-like reader holding copies of the spectra; the echo analysis
// likewise.

#include <gtest/gtest.h>

#include "core/tests/support/AllocationCounter.h"
#include "core/tests/support/ChangingBlocks.h"
#include "dsp/neural/Deconvolution.h"
#include "dsp/neural/Dereverberation.h"
#include "dsp/neural/EchoRemover.h"
#include "support/StreamSupport.h"

#include <functional>
#include <random>

using namespace velk;
using namespace velk::audio;
using velk::testing::makeFormat;

namespace
{
std::vector<Signal32> makeBlocks(int channels, int length, int count)
{
    std::mt19937 rng(9);
    std::normal_distribution<float> g(0.0f, 0.1f);
    std::vector<Signal32> blocks;
    for (int b = 0; b < count; ++b)
    {
        Signal32 s(channels, length);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < length; ++i)
                s.getWritePointer(c)[i] = g(rng);
        blocks.push_back(s);
    }
    return blocks;
}

long long allocationsOver(BaseAudioProcessor& p, const std::vector<Signal32>& blocks, int warmUp,
                          const std::function<void()>& reader = {})
{
    for (int b = 0; b < warmUp; ++b)
        p.process(blocks[size_t(b)], false);
    long long count = 0;
    for (size_t b = size_t(warmUp); b < blocks.size(); ++b)
    {
        const long long before = g_allocations.load();
        p.process(blocks[b], false);
        count += g_allocations.load() - before;
        if (reader)
            reader(); // the reader's own copies are not the processor's
    }
    return count;
}
} // namespace

TEST(RealTime, DereverberationBlocksAllocateNothing)
{
    struct Case
    {
        const char* name;
        int mode, erMode, channels, blockLength;
        bool estimateTime = false;
    };
    for (const Case& c : { Case{ "other", 1, 0, 2, 512 }, Case{ "other odd blocks", 1, 0, 2, 333 },
                           Case{ "ER enabled", 1, 2, 2, 512 }, Case{ "ER estimate", 1, 1, 2, 1024 },
                           Case{ "reverb time estimated", 1, 0, 2, 512, true },
                           Case{ "voice without model", 0, 0, 1, 512 } })
    {
        Dereverberation d;
        ASSERT_TRUE(d.setFormat(makeFormat(c.channels, 48000.0), makeFormat(c.channels, 48000.0)));
        d.setParameterValue(Dereverberation::ProcessingModeIndex, float(c.mode));
        d.setParameterValue(Dereverberation::EstimateReverbTimeIndex, c.estimateTime ? 1.0f : 0.0f);
        const std::vector<Signal32> blocks = makeBlocks(c.channels, c.blockLength, 400);
        if (c.erMode == 2)
        {
            d.setParameterValue(Dereverberation::ERModeIndex, 1.0f);
            for (const Signal32& b : blocks)
                d.process(b, false);
        }
        d.setParameterValue(Dereverberation::ERModeIndex, float(c.erMode));
        Signal32 input, output, reverb, estimate;
        const long long count = allocationsOver(d, blocks, 200, [&] {
            const std::lock_guard<std::recursive_mutex> lock(d.getProcessingLock());
            input = d.lastInputMagnitudes;
            output = d.lastOutputMagnitudes;
            reverb = d.reverbMagnitudes;
            estimate = d.earlyReflectionMagnitudes;
        });
        // A few once, when the reader first holds a buffer and its spare is made.
        EXPECT_LE(count, 8) << c.name;
    }
}

TEST(RealTime, EarlyReflectionsRedesignsAndSwitchesAllocateNothing)
{
    Dereverberation d;
    ASSERT_TRUE(d.setFormat(makeFormat(2, 48000.0), makeFormat(2, 48000.0)));
    d.setParameterValue(Dereverberation::ProcessingModeIndex, 1.0f);
    const std::vector<Signal32> blocks = makeBlocks(2, 512, 400);
    d.setParameterValue(Dereverberation::ERModeIndex, 1.0f);
    for (const Signal32& b : blocks)
        d.process(b, false); // learns an estimate
    d.setParameterValue(Dereverberation::ERModeIndex, 2.0f);
    for (int b = 0; b < 20; ++b)
    {
        d.setParameterValue(Dereverberation::ERFilterGainIndex, float(b % 2) - 1.0f);
        d.process(blocks[size_t(b)], false); // the first redesigns make the kept buffers
    }
    ASSERT_TRUE(d.hasEarlyReflectionsFilter());
    // The gain changes on every block, so the filter is designed again each time.
    long long count = 0;
    for (int b = 0; b < 200; ++b)
    {
        d.setParameterValue(Dereverberation::ERFilterGainIndex, float(b % 2) - 1.0f);
        const long long before = g_allocations.load();
        d.process(blocks[size_t(b)], false);
        count += g_allocations.load() - before;
    }
    EXPECT_EQ(count, 0);

    // New cut frequencies on every block: the curve's filters are evaluated
    // again into their kept buffers.
    count = 0;
    for (int b = 0; b < 200; ++b)
    {
        d.setParameterValue(Dereverberation::ERLowCutIndex, 80.0f + float(b % 7));
        d.setParameterValue(Dereverberation::ERHighCutIndex, 15000.0f + 100.0f * float(b % 5));
        const long long before = g_allocations.load();
        d.process(blocks[size_t(b)], false);
        count += g_allocations.load() - before;
    }
    EXPECT_EQ(count, 0) << "cut frequency changes";

    // Switched off and on again every few blocks.
    count = 0;
    for (int b = 0; b < 190; ++b) // ends switched on
    {
        if (b % 8 == 0)
            d.setParameterValue(Dereverberation::ERModeIndex, b % 16 == 0 ? 0.0f : 2.0f);
        const long long before = g_allocations.load();
        d.process(blocks[size_t(b)], false);
        count += g_allocations.load() - before;
    }
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(d.hasEarlyReflectionsFilter());
}

TEST(RealTime, TheFirstStartOfEarlyReflectionsAllocatesNothing)
{
    // The first start ever of the filter, mid-stream: the parameter read by
    // the processing thread, or a learnt estimate loaded under the lock as a
    // state load does it. The block length is announced, as hosts do, or not,
    // when the usual length is prepared for.
    struct Case
    {
        const char* name;
        int channels, blockLength;
        bool loaded, announced;
    };
    for (const Case& c : {Case{"switched on after learning", 2, 512, false, true},
                          Case{"switched on, odd blocks", 1, 333, false, true},
                          Case{"estimate loaded", 2, 256, true, true},
                          Case{"switched on, no block length announced", 2, 2048, false, false},
                          Case{"estimate loaded, no block length announced", 1, 2048, true, false}})
    {
        SCOPED_TRACE(c.name);
        Dereverberation d;
        if (c.announced)
            d.setEstimatedBlockSize(c.blockLength);
        ASSERT_TRUE(d.setFormat(makeFormat(c.channels, 48000.0), makeFormat(c.channels, 48000.0)));
        d.setParameterValue(Dereverberation::ProcessingModeIndex, float(Dereverberation::Other));
        const std::vector<Signal32> blocks = makeBlocks(c.channels, c.blockLength, 300);
        Signal32 estimate(c.channels, int(d.longBinFrequencies.size()), 1.0f);
        for (int k = 0; k < estimate.getNumOfSamples(); k += 7)
            estimate.getWritePointer(0)[k] = 0.5f;
        if (!c.loaded)
            d.setParameterValue(Dereverberation::ERModeIndex, float(Dereverberation::EREstimate));
        for (size_t b = 0; b < 200; ++b)
            d.process(blocks[b], false); // steady, learning or not
        ASSERT_FALSE(d.hasEarlyReflectionsFilter());
        long long count = 0;
        if (c.loaded)
        {
            const std::lock_guard<std::recursive_mutex> lock(d.getProcessingLock());
            const long long before = g_allocations.load();
            d.earlyReflectionMagnitudes = estimate;
            d.setParameterValue(Dereverberation::ERModeIndex, float(Dereverberation::EREnabled));
            d.updateErFilter();
            count += g_allocations.load() - before;
        }
        else
            d.setParameterValue(Dereverberation::ERModeIndex, float(Dereverberation::EREnabled));
        for (size_t b = 200; b < blocks.size(); ++b)
        {
            const long long before = g_allocations.load();
            d.process(blocks[b], false);
            count += g_allocations.load() - before;
        }
        EXPECT_TRUE(d.hasEarlyReflectionsFilter());
        EXPECT_EQ(count, 0);
    }
}

TEST(RealTime, EchoAnalysisBlocksAllocateNothing)
{
    EchoRemover e;
    ASSERT_TRUE(e.setFormat(makeFormat(2, 48000.0), makeFormat(2, 48000.0)));
    const std::vector<Signal32> blocks = makeBlocks(2, 512, 300);
    std::vector<Signal32> held;
    held.reserve(8);
    const long long count = allocationsOver(e, blocks, 100, [&] {
        const std::lock_guard<std::recursive_mutex> lock(e.getProcessingLock());
        held.assign(e.lagEchoSpectra.begin(), e.lagEchoSpectra.begin() + 4);
        held.push_back(e.meanPowerSpectrum);
    });
    // A few once, when the reader first holds a buffer and its spare is made.
    EXPECT_LE(count, 4);
}

TEST(RealTime, FilterRemovalInHoldAllocatesNothing)
{
    // Short blocks too: the analyzer queues hold more than a hop of them.
    for (const int length : { 512, 64 })
    {
        Deconvolution d;
        ASSERT_TRUE(d.setFormat(makeFormat(2, 48000.0), makeFormat(2, 48000.0)));
        const std::vector<Signal32> blocks = makeBlocks(2, length, 3200 / (length / 64 + 1) + 200);
        for (int b = 0; b < 200; ++b)
            d.process(blocks[size_t(b)], false); // learns a source filter
        d.setParameterValue(Deconvolution::EstimationModeIndex, float(Deconvolution::Hold));
        Signal32 held;
        const long long count = allocationsOver(d, blocks, 220, [&] {
            const std::lock_guard<std::recursive_mutex> lock(d.getProcessingLock());
            held = d.inputSpectrum;
        });
        // A few once, when the reader first holds a spectrum and its spare is made.
        EXPECT_LE(count, 4) << length;
    }
}

TEST(RealTime, FilterRemovalWhileLearningAllocatesNothing)
{
    // Estimation every 10 ms and a redesign every 40 ms of audio: the new
    // responses are swapped into the convolver without allocating.
    for (const double rate : { 48000.0, 192000.0 })
    {
        Deconvolution d;
        ASSERT_TRUE(d.setFormat(makeFormat(2, rate), makeFormat(2, rate)));
        d.setParameterValue(Deconvolution::FilterLengthIndex, 20.0f);
        const std::vector<Signal32> blocks = makeBlocks(2, 512, 400);
        EXPECT_EQ(allocationsOver(d, blocks, 100), 0) << rate;
    }
    // The same with a panel-like reader holding the correction and the spectra.
    Deconvolution d;
    ASSERT_TRUE(d.setFormat(makeFormat(2, 48000.0), makeFormat(2, 48000.0)));
    const std::vector<Signal32> blocks = makeBlocks(2, 512, 400);
    Signal32 correction, input, output;
    const long long count = allocationsOver(d, blocks, 100, [&] {
        const std::lock_guard<std::recursive_mutex> lock(d.getProcessingLock());
        correction = d.correctionMagnitudes;
        input = d.inputSpectrum;
        output = d.outputSpectrum;
    });
    // A few once, when the reader first holds a buffer and its spare is made.
    EXPECT_LE(count, 6);
}

TEST(RealTime, FilterRemovalRedesignsOnSettingsAllocateNothing)
{
    // A new target model or emphasis point before every block: each block
    // designs the correction again.
    Deconvolution d;
    ASSERT_TRUE(d.setFormat(makeFormat(2, 48000.0), makeFormat(2, 48000.0)));
    const std::vector<Signal32> blocks = makeBlocks(2, 512, 400);
    for (int b = 0; b < 200; ++b)
        d.process(blocks[size_t(b)], false); // learns a source filter
    d.setParameterValue(Deconvolution::EstimationModeIndex, float(Deconvolution::Hold));
    d.setParameterValue(Deconvolution::EnableEmphasisIndex, 1.0f);
    auto change = [&](int b) {
        d.setParameterValue(Deconvolution::TargetModelIndex, float(b % 5));
        d.setParameterValue(Deconvolution::PointLevelIndex, float(40 + b % 50));
        d.setParameterValue(Deconvolution::PointActiveIndex + 1, float(b % 2));
    };
    for (int b = 0; b < 20; ++b)
    {
        change(b);
        d.process(blocks[size_t(b)], false); // the first redesigns make the kept buffers
    }
    long long count = 0;
    for (int b = 20; b < 220; ++b)
    {
        change(b);
        const long long before = g_allocations.load();
        d.process(blocks[size_t(b)], false);
        count += g_allocations.load() - before;
    }
    EXPECT_EQ(count, 0);
}

// Blocks of changing lengths while the filter is estimated and redesigned
// every 40 ms, and in Hold: the convolver's buffers are kept across the
// redesigns and the length changes.
TEST(RealTime, FilterRemovalAllocatesNothingWhenBlocksChangeLength)
{
    for (const int mode : {int(Deconvolution::EstimateOnce), int(Deconvolution::Learn), int(Deconvolution::Hold)})
    {
        SCOPED_TRACE(mode);
        Deconvolution d;
        ASSERT_TRUE(d.setFormat(makeFormat(2, 48000.0), makeFormat(2, 48000.0)));
        d.setParameterValue(Deconvolution::EstimationModeIndex, float(mode));
        const auto run = velk::testing::runChangingBlocks(d, [] { return g_allocations.load(); });
        EXPECT_EQ(run.steady, 0) << run.steadyBlocks << " blocks";
        EXPECT_TRUE(run.finite);
    }
}

// Blocks of changing lengths in every mode, with the early-reflections
// estimate learnt and redesigned while processing: after the first block of
// each length nothing allocates.
TEST(RealTime, DereverberationAllocatesNothingWhenBlocksChangeLength)
{
    struct Case
    {
        const char* name;
        int mode, erMode;
        // Parameter writes before a steady block.
        std::function<void(Dereverberation&, int)> automate;
    };
    const auto none = [](Dereverberation&, int) {};
    const Case cases[] = {
        {"other", Dereverberation::Other, Dereverberation::ERDisabled, none},
        {"voice without model", Dereverberation::Voice, Dereverberation::ERDisabled, none},
        {"learning the estimate", Dereverberation::Other, Dereverberation::EREstimate, none},
        {"learnt filter, redesigned on every block", Dereverberation::Other, Dereverberation::EREnabled,
         [](Dereverberation& d, int i) {
             d.setParameterValue(Dereverberation::ERFilterGainIndex, float(i % 2) - 1.0f);
             if (i % 3 == 0)
                 d.setParameterValue(Dereverberation::ERHighCutIndex, 15000.0f + 100.0f * float(i % 5));
         }},
        {"switched between learning and the filter", Dereverberation::Other, Dereverberation::EREnabled,
         [](Dereverberation& d, int i) {
             if (i % 8 == 0)
                 d.setParameterValue(Dereverberation::ERModeIndex,
                                     i % 16 == 0 ? float(Dereverberation::EREstimate) : float(Dereverberation::EREnabled));
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Dereverberation d;
        ASSERT_TRUE(d.setFormat(makeFormat(2, 48000.0), makeFormat(2, 48000.0)));
        d.setParameterValue(Dereverberation::ProcessingModeIndex, float(c.mode));
        if (c.erMode == Dereverberation::EREnabled)
        {
            // An estimate to design from.
            d.setParameterValue(Dereverberation::ERModeIndex, float(Dereverberation::EREstimate));
            for (const Signal32& b : makeBlocks(2, 512, 200))
                d.process(b, false);
        }
        d.setParameterValue(Dereverberation::ERModeIndex, float(c.erMode));
        const auto run = velk::testing::runChangingBlocks(
            d, [] { return g_allocations.load(); }, 2, 3.0, [&](int i) { c.automate(d, i); });
        EXPECT_EQ(run.steady, 0) << run.steadyBlocks << " blocks";
        EXPECT_TRUE(run.finite);
        if (c.erMode == Dereverberation::EREnabled && d.erMode.getValue() == Dereverberation::EREnabled)
            EXPECT_TRUE(d.hasEarlyReflectionsFilter());
    }
}

// Dereverberation: formats, the block path, the conventional and the voice
// masks, early-reflections compensation, measured on synthetic rooms.

#include <gtest/gtest.h>

#include "core/tests/support/AllocationCounter.h"
#include "dsp/neural/Dereverberation.h"
#include "dsp/neural/EarlyReflectionsFilter.h"
#include "support/StreamSupport.h"

#include <cmath>
#include <iostream>
#include <random>

using namespace velk;
using namespace velk::audio;
using velk::testing::makeFormat;
using velk::testing::streamThrough;

namespace
{
// Gaussian noise from one generator that fills channel after channel, so the channels differ from
// one another while a seed gives the same signal again. Tests that run a signal in several ways
// depend on that.
Signal32 noise(int channels, int n, unsigned seed, float amplitude = 0.1f)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> g(0.0f, amplitude);
    Signal32 s(channels, n);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            s.getWritePointer(c)[i] = g(rng);
    return s;
}

// A failed ASSERT leaves this helper alone; the calling test goes on with its next line.
void configure(Dereverberation& d, int channels, double rate = 48000.0)
{
    ASSERT_TRUE(d.setFormat(makeFormat(channels, rate), makeFormat(channels, rate)));
}

// Energy ratios of one repetition of the probe: the 2.5 ms after the direct
// peak over the rest, and the first 50 ms over the rest, in dB.
struct Clarity
{
    double drr = 0.0;
    double c50 = 0.0;
};

// Averages both ratios in dB over repetitions and channels. It takes the direct sound to lie at
// the start of each repetition, so y has to be aligned with the probe.
Clarity measure(const Signal32& y, int period, int reps, double rate)
{
    Clarity sum;
    int count = 0;
    // At 48 kHz the direct part is 120 samples long and the early part 2400.
    const int direct = int(std::lround(0.0025 * rate));
    const int early = int(std::lround(0.05 * rate));
    // The first two repetitions are left out, because the room's tail and the processor's estimate
    // are still building up. A last repetition that the output does not fully contain is left out
    // as well.
    for (int r = 2; r < reps; ++r)
    {
        const int start = r * period;
        if (start + period > y.getNumOfSamples())
            break;
        for (int c = 0; c < y.getNumOfChannels(); ++c)
        {
            const float* x = y.getReadPointer(c) + start;
            double e1 = 0.0, e2 = 0.0, e3 = 0.0, e4 = 0.0;
            for (int i = 0; i < period; ++i)
            {
                // Each sample counts twice, once for each split: e1 against e2 at 2.5 ms, and e3
                // against e4 at 50 ms.
                const double p = double(x[i]) * x[i];
                (i < direct ? e1 : e2) += p;
                (i < early ? e3 : e4) += p;
            }
            sum.drr += 10.0 * std::log10(e1 / e2);
            sum.c50 += 10.0 * std::log10(e3 / e4);
            ++count;
        }
    }
    // With no complete repetition the sums stay 0, and the divisor of at least 1 gives 0 dB
    // instead of a division by zero.
    sum.drr /= std::max(count, 1);
    sum.c50 /= std::max(count, 1);
    return sum;
}
} // namespace

TEST(Dereverberation, FormatsGiveTheirSizes)
{
    struct Case
    {
        double rate;
        int frame, longFrame;
    };
    // The frame stays near 43 ms at 44.1 to 192 kHz (2048 / 48000 = 42.7 ms) and is 32 ms at 8
    // kHz. The long frame is four times as long and moves by an eighth of itself, 1024 samples at
    // 48 kHz.
    for (const Case& c : { Case{ 48000.0, 2048, 8192 }, Case{ 44100.0, 2048, 8192 }, Case{ 8000.0, 256, 1024 },
                           Case{ 192000.0, 8192, 32768 } })
    {
        Dereverberation d;
        configure(d, 2, c.rate);
        EXPECT_EQ(d.getFrameLength(), c.frame) << c.rate;
        EXPECT_EQ(d.getHopSize(), c.frame / 4) << c.rate;
        EXPECT_EQ(d.longFrameSize, c.longFrame) << c.rate;
        EXPECT_EQ(d.longHopSize, c.longFrame / 8) << c.rate;
        EXPECT_EQ(int(d.longBinFrequencies.size()), c.longFrame / 2 + 1);
        // The latency is the frame less one hop: 2048 - 512 = 1536 samples at 48 kHz.
        EXPECT_EQ(d.getProcessingInfo().blockLatency, 3 * c.frame / 4) << c.rate;
    }
}

TEST(Dereverberation, RefusedFormatsKeepTheWorkingOne)
{
    Dereverberation d;
    configure(d, 2);
    // Value 1 selects the conventional mode; the default of 0 is the voice mode.
    d.setParameterValue(Dereverberation::ProcessingModeIndex, 1.0f);
    // Input and output must agree in channel count and in rate. A refusal must leave the earlier
    // format in force, which the frame length and the stream below confirm.
    EXPECT_FALSE(d.setFormat(makeFormat(1, 48000.0), makeFormat(2, 48000.0)));
    EXPECT_FALSE(d.setFormat(makeFormat(2, 48000.0), makeFormat(2, 44100.0)));
    EXPECT_EQ(d.getFrameLength(), 2048);
    const Signal32 x = noise(2, 48000, 1);
    const Signal32 first = streamThrough(d, x, { 1000 });
    // The same formats again: nothing is reset, the stream goes on.
    EXPECT_TRUE(d.setFormat(makeFormat(2, 48000.0), makeFormat(2, 48000.0)));
    // As many samples come out as go in, as in a stream under way; one begun anew would first hold
    // samples back for its latency.
    const Signal32 more = d.process(velk::testing::slice(x, 0, 4096), false);
    EXPECT_EQ(more.getNumOfSamples(), 4096);
    EXPECT_GT(first.getNumOfSamples(), 40000);
}

TEST(Dereverberation, OutputModesOfTheBlockPath)
{
    const Signal32 x = noise(2, 96000, 2);
    // The setup runs after the common settings and before the first block, so a mode is in force
    // from the first frame on.
    auto run = [&](auto setup, bool bypass) {
        Dereverberation d;
        configure(d, 2);
        d.setParameterValue(Dereverberation::ProcessingModeIndex, 1.0f);
        d.setParameterValue(Dereverberation::InputReverbLevelIndex, -6.0f);
        setup(d);
        return streamThrough(d, x, { 700 }, bypass);
    };
    const Signal32 processed = run([](Dereverberation&) {}, false);
    const Signal32 residual =
        run([](Dereverberation& d) { d.setParameterValue(Dereverberation::ResidualModeIndex, 1.0f); }, false);
    const Signal32 bypassed = run([](Dereverberation&) {}, true);
    const Signal32 silent = run(
        [](Dereverberation& d) {
            d.setParameterValue(Dereverberation::EnableDryIndex, 0.0f);
            d.setParameterValue(Dereverberation::EnableReverbIndex, 0.0f);
        },
        false);
    // The outputs are compared with the input at the same index: the latency shows as samples
    // missing at the end, not as silence at the start. Hence n comes from the output, which is
    // shorter than the input's 96000.
    const int n = processed.getNumOfSamples();
    ASSERT_GT(n, 90000);
    ASSERT_EQ(residual.getNumOfSamples(), n);
    ASSERT_EQ(bypassed.getNumOfSamples(), n);
    // Processing did something, the residual is what it took away, bypass is the input.
    EXPECT_GT(velk::testing::maxDifference(processed, x, n), 1e-3);
    double worstSum = 0.0, loudest = 0.0;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; ++i)
        {
            // The residual is the output minus the input: if a sample of 0.5 becomes 0.3, the
            // residual holds -0.2, and 0.3 - (-0.2) - 0.5 = 0.
            worstSum = std::max(worstSum, double(std::fabs(processed.getReadPointer(c)[i] -
                                                           residual.getReadPointer(c)[i] - x.getReadPointer(c)[i])));
            loudest = std::max(loudest, double(std::fabs(silent.getReadPointer(c)[i])));
        }
    EXPECT_LT(worstSum, 1e-6);
    // Bypass must be exact to the bit, and with both parts switched off the output must be exact
    // zeros, so neither check has a tolerance.
    EXPECT_EQ(velk::testing::maxDifference(bypassed, x, n), 0.0);
    EXPECT_EQ(loudest, 0.0);
}

TEST(Dereverberation, VoiceModeWithoutModelPassesThroughAtItsLatency)
{
    for (int channels : { 1, 2 })
    {
        Dereverberation d;
        configure(d, channels);
        EXPECT_FALSE(d.hasVoiceModel());
        EXPECT_EQ(d.getProcessingInfo().blockLatency, 1536);
        // 280 blocks of exactly one hop each, so a backlog of even a few frames per hundred blocks
        // would show in the count below.
        const Signal32 x = noise(channels, 512 * 280, 3);
        const Signal32 y = streamThrough(d, x, { 512 });
        // The stream leaves within the reported latency and frames never pile up.
        EXPECT_GE(y.getNumOfSamples(), x.getNumOfSamples() - 1536);
        // The samples pass through analysis and resynthesis and match the input at the same index,
        // so a small rounding error is allowed.
        EXPECT_LT(velk::testing::maxDifference(y, x, y.getNumOfSamples()), 2e-6);
        EXPECT_LE(d.getPendingFrameCount(), 1);
    }
}

TEST(Dereverberation, BlockLengthsDoNotChangeTheOutput)
{
    // What a run leaves behind besides the output: the learnt estimate and
    // the reverb time read from the material.
    struct Run
    {
        Signal32 output;
        Signal32 estimate;
        float reverbTime = 0.0f;
    };
    // The tolerance applies to the output; the learnt estimate and the reverb time must agree
    // exactly in each case.
    struct Case
    {
        const char* name;
        int erMode;
        bool estimateTime;
        double tolerance;
    };
    // Decaying bursts, so that the reverb-time estimate has tails to read.
    Signal32 x = noise(2, 48000 * 4, 4);
    // The noise falls by a factor of exp(-6.9) = 0.001, or 60 dB, over 24000 samples and then
    // starts again at full level. That is a reverb time of 0.5 s, repeated eight times in 4
    // seconds.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < x.getNumOfSamples(); ++i)
            x.getWritePointer(c)[i] *= float(std::exp(-6.9 * double(i % 24000) / 24000.0));
    std::mt19937 rng(5);
    std::vector<int> randomLengths;
    for (int i = 0; i < 200; ++i)
        randomLengths.push_back(1 + int(rng() % 3000));
    // Conventional mode; the filter stage of Enabled is the only one not bit for bit.
    for (const Case& c : { Case{ "ER disabled", Dereverberation::ERDisabled, false, 0.0 },
                           Case{ "reverb time estimated", Dereverberation::ERDisabled, true, 0.0 },
                           Case{ "ER estimate", Dereverberation::EREstimate, false, 0.0 },
                           Case{ "ER enabled", Dereverberation::EREnabled, false, 1e-5 } })
    {
        SCOPED_TRACE(c.name);
        auto run = [&](const std::vector<int>& lengths) {
            Dereverberation d;
            configure(d, 2);
            d.setParameterValue(Dereverberation::ProcessingModeIndex, 1.0f);
            d.setParameterValue(Dereverberation::EstimateReverbTimeIndex, c.estimateTime ? 1.0f : 0.0f);
            // Enabled needs a filter, and the filter needs an estimate. So two seconds of noise
            // are learnt from in mode 1, then mode 2 is set and one silent sample lets the
            // processor build the filter. The training uses the same blocks in each run, so the
            // filters are alike.
            if (c.erMode == Dereverberation::EREnabled)
            {
                d.setParameterValue(Dereverberation::ERModeIndex, 1.0f);
                streamThrough(d, noise(2, 48000 * 2, 6), { 4096 });
                d.setParameterValue(Dereverberation::ERModeIndex, 2.0f);
                d.process(Signal32(2, 1, 0.0f), false);
                EXPECT_TRUE(d.hasEarlyReflectionsFilter());
                // The reset comes after the filter is confirmed and clears the training audio from
                // the stream before the measured run.
                d.reset();
            }
            else
                d.setParameterValue(Dereverberation::ERModeIndex, float(c.erMode));
            Run r;
            r.output = streamThrough(d, x, lengths);
            r.estimate = d.earlyReflectionMagnitudes;
            // With estimation on, the processor writes its result into the reverb time parameter,
            // so the estimate can be read back from there.
            r.reverbTime = d.getParameterValue(Dereverberation::ReverbTimeIndex);
            return r;
        };
        // The reference takes all 192000 samples in a single block.
        const Run whole = run({ x.getNumOfSamples() });
        if (c.erMode == Dereverberation::EREstimate)
        {
            // The estimate has a value for each bin of the long frame: 8192 / 2 + 1 = 4097.
            ASSERT_EQ(whole.estimate.getNumOfSamples(), 4097);
        }
        if (c.estimateTime)
        {
            // 1.0 is the parameter's default. Without this check, runs that never estimated
            // anything would agree as well.
            EXPECT_NE(whole.reverbTime, 1.0f) << "the estimate never moved";
        }
        for (const std::vector<int>& lengths :
             { std::vector<int>{ 1 }, std::vector<int>{ 7 }, std::vector<int>{ 511 }, std::vector<int>{ 4096 },
               randomLengths })
        {
            const Run split = run(lengths);
            // The number of samples given out must not depend on the block lengths either, and the
            // comparison below reads that many.
            ASSERT_EQ(split.output.getNumOfSamples(), whole.output.getNumOfSamples()) << lengths.front();
            EXPECT_LE(velk::testing::maxDifference(split.output, whole.output, whole.output.getNumOfSamples()),
                      c.tolerance)
                << "first length " << lengths.front();
            EXPECT_EQ(split.reverbTime, whole.reverbTime) << "first length " << lengths.front();
            ASSERT_EQ(split.estimate.getNumOfSamples(), whole.estimate.getNumOfSamples());
            // Where a case makes no estimate and both lengths are 0, this comparison yields 0.0
            // and passes.
            EXPECT_EQ(velk::testing::maxDifference(split.estimate, whole.estimate, whole.estimate.getNumOfSamples()),
                      0.0)
                << "first length " << lengths.front();
        }
    }
}

// Preparation sizes for every block length from 64 samples up to the
// estimated block size: a first run that meets many of those lengths
// allocates no more than one of the estimated length alone (the same
// samples, so the same frames and output blocks).
TEST(Dereverberation, PreparationCoversBlocksUpToTheEstimatedSize)
{
    // Lengths below, at and off the hop of 512, so that frames complete at changing places within
    // the blocks.
    const int lengths[] = {64, 480, 512, 100, 333, 512, 64, 483}; // 2548 samples
    const int total = 2548 * 24;
    const Signal32 x = noise(2, total, 7);
    const auto firstRun = [&](bool mixed) {
        Dereverberation d;
        // Set before the format, so that the preparation done there already knows the block size.
        d.setEstimatedBlockSize(512);
        configure(d, 2);
        // The input blocks are made before counting starts, so their memory does not enter the
        // result.
        std::vector<Signal32> inputs;
        for (int done = 0, i = 0; done < total; ++i)
        {
            // The last block takes what is left: with 512 alone, 119 blocks cover 60928 of the
            // 61152 samples and the last has 224.
            const int n = std::min(mixed ? lengths[i % 8] : 512, total - done);
            Signal32 s(2, n);
            for (int c = 0; c < 2; ++c)
                std::copy_n(x.getReadPointer(c) + done, n, s.getWritePointer(c));
            inputs.push_back(s);
            done += n;
        }
        const long long before = t_allocations;
        for (const Signal32& s : inputs)
            d.process(s, false);
        return t_allocations - before;
    };
    const long long alone = firstRun(false), mixed = firstRun(true);
    // The limit is the count of the other run, not zero, because output blocks may allocate in
    // both.
    EXPECT_LE(mixed, alone) << "blocks of the estimated size alone: " << alone;
}

TEST(Dereverberation, AReaderHoldingTheSpectraChangesNothing)
{
    // A panel copies the spectra between blocks; the running reverb estimate
    // must go on from its own values.
    const Signal32 x = noise(2, 48000, 13);
    auto run = [&](bool read) {
        Dereverberation d;
        configure(d, 2);
        d.setParameterValue(Dereverberation::ProcessingModeIndex, 1.0f);
        // Declared outside the loop so that the copies are still held while the next block is
        // processed; that is when a second holder of the same data could disturb the running
        // estimate.
        Signal32 input, output, reverb;
        std::vector<std::vector<float>> rows(2);
        // Whole blocks only: 93 of them, 47616 samples, and the last 384 samples stay unused.
        for (int pos = 0; pos + 512 <= x.getNumOfSamples(); pos += 512)
        {
            const Signal32 y = d.process(velk::testing::slice(x, pos, 512), false);
            for (int c = 0; c < y.getNumOfChannels(); ++c)
                rows[size_t(c)].insert(rows[size_t(c)].end(), y.getReadPointer(c), y.getReadPointer(c) + y.getNumOfSamples());
            if (read)
            {
                input = d.lastInputMagnitudes;
                output = d.lastOutputMagnitudes;
                reverb = d.reverbMagnitudes;
            }
        }
        return rows;
    };
    const auto alone = run(false), read = run(true);
    ASSERT_EQ(alone[0].size(), read[0].size());
    ASSERT_GT(alone[0].size(), 40000u);
    // Compares each sample of both channels exactly. The size check above rules out that two empty
    // results pass.
    EXPECT_TRUE(alone == read);
}

TEST(Dereverberation, ConventionalModeRaisesClarityOfRooms)
{
    struct Case
    {
        double T, roomDrr, minDrrGain, minC50Gain;
    };
    // The limits are gains over the untreated room, not absolute values. The short room of 0.5 s
    // has lower ones for both measures.
    for (const Case& c : { Case{ 1.0, 0.0, 3.0, 6.0 }, Case{ 1.0, -6.0, 3.0, 6.0 }, Case{ 2.0, 0.0, 3.0, 6.0 },
                           Case{ 2.0, -6.0, 3.0, 6.0 }, Case{ 0.5, 0.0, 2.0, 5.0 }, Case{ 0.5, -6.0, 2.0, 5.0 } })
    {
        for (int channels : { 1, 2 })
        {
            // Together with the six mono cases this makes eight runs, two of them in stereo.
            if (channels == 2 && c.T != 1.0)
                continue; // stereo once per room level
            velk::testing::ScratchFolder folder;
            std::ostringstream args;
            // The last argument follows from the reverb time: 0.5 s gives 6, 1 s gives 10 and 2 s
            // gives 17. Rooms with the same reverb time thus get the same value at both levels.
            args << "impulses " << c.T << " " << c.roomDrr << " 48000 " << channels << " " << int(c.T * 7 + 3);
            const auto room = velk::testing::makeRoomMaterial(folder, args.str(), channels);
            ASSERT_TRUE(room.ok);
            Dereverberation d;
            configure(d, channels);
            d.setParameterValue(Dereverberation::ProcessingModeIndex, 1.0f);
            // The processor is told the room's true reverb time, so the test judges the removal
            // and not the estimation of that time.
            d.setParameterValue(Dereverberation::ReverbTimeIndex, float(c.T));
            d.setParameterValue(Dereverberation::InputReverbLevelIndex, -6.0f);
            const Signal32 y = streamThrough(d, room.wet, { 1024 });
            // The material holds 12 repetitions of the probe; both measurements use the same
            // period, so output and input are cut at the same places.
            const int period = room.wet.getNumOfSamples() / 12;
            const Clarity before = measure(room.wet, period, 12, 48000.0);
            const Clarity after = measure(y, period, 12, 48000.0);
            std::cout << "T " << c.T << " s, room DRR " << c.roomDrr << " dB, " << channels << " ch: DRR +"
                      << after.drr - before.drr << " dB, C50 +" << after.c50 - before.c50 << " dB\n";
            EXPECT_GE(after.drr - before.drr, c.minDrrGain)
                << "T " << c.T << " DRR " << c.roomDrr << " ch " << channels << ": " << before.drr << " -> "
                << after.drr;
            EXPECT_GE(after.c50 - before.c50, c.minC50Gain)
                << "T " << c.T << " DRR " << c.roomDrr << " ch " << channels << ": " << before.c50 << " -> "
                << after.c50;
        }
    }
}

TEST(Dereverberation, SensitivityReachesTheControlLayerAtTheNextBlock)
{
    Dereverberation d;
    configure(d, 1);
    // The control layer is put in by hand, which lets the test run without a voice model.
    d.controlLayer = std::make_shared<neural::ControlLayer>();
    d.setParameterValue(Dereverberation::SensitivityIndex, 50.0f);
    // Setting the parameter alone must not reach the layer yet; the value is handed over when a
    // block is processed.
    EXPECT_EQ(d.controlLayer->getControlValue(), 0.0f);
    d.process(noise(1, 256, 7), false);
    // The control value is the sensitivity divided by -50: 50 gives -1 and -100 gives 2. The first
    // block of 256 samples is shorter than the hop of 512, so the handover does not wait for a
    // complete frame.
    EXPECT_FLOAT_EQ(d.controlLayer->getControlValue(), -1.0f);
    d.setParameterValue(Dereverberation::SensitivityIndex, -100.0f);
    d.process(noise(1, 256, 8), false);
    EXPECT_FLOAT_EQ(d.controlLayer->getControlValue(), 2.0f);
}

TEST(Dereverberation, ConventionalEstimateFollowsTheReverbDecay)
{
    Dereverberation d;
    configure(d, 1);
    d.setParameterValue(Dereverberation::ProcessingModeIndex, 1.0f);
    d.process(Signal32(1, 1, 0.0f), false); // consumes the flags
    // Spectra are fed in directly, past the block path: 2048 / 2 + 1 = 1025 bins, with magnitude 1
    // in loud and 0 in quiet.
    ComplexSignal32 loud(1, 1025), quiet(1, 1025);
    for (int k = 0; k < 1025; ++k)
    {
        loud.getWritePointer(0)[k] = { 1.0f, 0.0f };
        quiet.getWritePointer(0)[k] = { 0.0f, 0.0f };
    }
    // 50 frames at a hop of 512 cover 0.53 s, enough for the estimate to settle.
    for (int t = 0; t < 50; ++t)
        d.process(loud, Signal32(), false);
    // Stationary input: the estimate settles at the input reverb level.
    EXPECT_NEAR(d.reverbMagnitudes.getReadPointer(0)[100], std::pow(10.0f, -12.0f / 20.0f), 1e-4);
    const float before = d.reverbMagnitudes.getReadPointer(0)[100];
    // With silence as input, what remains of the estimate is its own decay over one hop: 0.2512
    // falls to about 0.2333.
    d.process(quiet, Signal32(), false);
    const float after = d.reverbMagnitudes.getReadPointer(0)[100];
    // One hop of a 1 s decay at 48 kHz: 0.001^(512 / 48000).
    EXPECT_NEAR(after / before, 0.92897f, 1e-4);
}

TEST(Dereverberation, MixOfDirectAndReverbSignals)
{
    struct Case
    {
        bool dry, reverb;
    };
    ComplexSignal32 x(2, 1025);
    std::mt19937 rng(11);
    std::normal_distribution<float> g(0.0f, 1.0f);
    std::vector<ComplexSignal32> frames;
    for (int t = 0; t < 30; ++t)
    {
        ComplexSignal32 f(2, 1025);
        // In each fifth frame the real part is stronger, 1.0 against 0.3, so the share of direct
        // and reverberant sound keeps changing and the sum is not tested on steady input alone.
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < 1025; ++k)
                f.getWritePointer(c)[k] = { g(rng) * (t % 5 == 0 ? 1.0f : 0.3f), g(rng) };
        frames.push_back(f);
    }
    std::vector<std::vector<ComplexSignal32>> outputs;
    // The order fixes the indices used below: outputs[0] holds the direct part, outputs[1] the
    // reverb and outputs[2] neither.
    for (const Case& c : { Case{ true, false }, Case{ false, true }, Case{ false, false } })
    {
        Dereverberation d;
        configure(d, 2);
        d.setParameterValue(Dereverberation::ProcessingModeIndex, 1.0f);
        d.setParameterValue(Dereverberation::EnableDryIndex, c.dry ? 1.0f : 0.0f);
        d.setParameterValue(Dereverberation::EnableReverbIndex, c.reverb ? 1.0f : 0.0f);
        // One silent sample lets the processor take up the parameters before the first spectrum
        // arrives.
        d.process(Signal32(2, 1, 0.0f), false);
        outputs.emplace_back();
        // A call returns a list of frames; they are joined into one row per case.
        for (const ComplexSignal32& f : frames)
            for (const ComplexSignal32& o : d.process(f, Signal32(), false))
                outputs.back().push_back(o);
    }
    // There must be one output frame for each input frame, or index t would pair frames of
    // different times below.
    ASSERT_EQ(outputs[0].size(), frames.size());
    // Direct and reverb parts add up to the input (levels 0 dB, flat emphasis).
    double worst = 0.0, silent = 0.0;
    for (size_t t = 0; t < frames.size(); ++t)
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < 1025; ++k)
            {
                // The sum is taken on complex values, so the two parts must match the input in
                // phase as well as in level.
                const std::complex<float> sum = outputs[0][t].getReadPointer(c)[k] + outputs[1][t].getReadPointer(c)[k];
                worst = std::max(worst, double(std::abs(sum - frames[t].getReadPointer(c)[k])));
                silent = std::max(silent, double(std::abs(outputs[2][t].getReadPointer(c)[k])));
            }
    EXPECT_LT(worst, 1e-4);
    EXPECT_EQ(silent, 0.0);
}

TEST(Dereverberation, ParameterTableAndValueTexts)
{
    Dereverberation d;
    ASSERT_EQ(d.getNumOfParameters(), 29);
    EXPECT_EQ(d.getName(), "Morrin 3");
    struct Case
    {
        int index;
        float value;
        const char* text;
    };
    // Index 0 is the processing mode and index 4 the early-reflections mode. A value beyond the
    // list, such as 5, must give the text Invalid.
    for (const Case& c : { Case{ 0, 0.0f, "Voice" }, Case{ 0, 1.0f, "Other" }, Case{ 4, 1.0f, "Estimate" },
                           Case{ 4, 2.0f, "Enabled" }, Case{ 0, 5.0f, "Invalid" } })
        EXPECT_EQ(d.formatParameterValue(c.index, c.value), c.text) << c.index << " " << c.value;
    // Defaults that stored states and presets rely on.
    EXPECT_EQ(d.getParameterValue(Dereverberation::ProcessingModeIndex), 0.0f);
    EXPECT_EQ(d.getParameterValue(Dereverberation::ReverbTimeIndex), 1.0f);
    EXPECT_EQ(d.getParameterValue(Dereverberation::InputReverbLevelIndex), -12.0f);
    EXPECT_EQ(d.getParameterValue(Dereverberation::EnableDryIndex), 1.0f);
    EXPECT_EQ(d.getParameterValue(Dereverberation::ERHighCutIndex), 20000.0f);
    float lo = 0.0f, hi = 0.0f;
    d.getParameterRange(Dereverberation::ReverbTimeIndex, lo, hi);
    EXPECT_EQ(lo, 0.1f);
    EXPECT_EQ(hi, 12.0f);
    EXPECT_EQ(d.getParameterDescription(Dereverberation::ResidualModeIndex).name, "Residual mode");
}

TEST(Dereverberation, SpeechInARoomLosesTailEnergy)
{
    // espeak-ng speech at 48 kHz (sox), through a 1 s room of 0 dB DRR (numpy).
    velk::testing::ScratchFolder folder;
    ASSERT_TRUE(velk::testing::requireTool("espeak-ng"));
    ASSERT_TRUE(velk::testing::requireTool("sox"));
    ASSERT_TRUE(velk::testing::runCommand(
        "espeak-ng -w '" + folder.file("speech.wav") +
        "' 'The quick brown fox jumps over the lazy dog. A room adds its tail to every word spoken in it.'"));
    ASSERT_TRUE(velk::testing::runCommand("sox '" + folder.file("speech.wav") + "' -r 48000 " +
                                          velk::testing::soxRaw(48000, 1) + " '" + folder.file("dry.f32") + "'"));
    // The tail is noise that falls by 60 dB in T seconds and is cut at 1.6 s, where it is 96 dB
    // down. Its first 120 samples, 2.5 ms, are cleared and its energy is scaled to 1; with the
    // direct sample h[0] = 1 the two are equal, which is 0 dB. The result is cut to the length of
    // the speech, so dry and wet share their sample indices.
    const char* room = R"(
import sys
import numpy as np
from scipy.signal import fftconvolve
x = np.fromfile(sys.argv[1], dtype=np.float32).astype(float)
rng = np.random.default_rng(3)
rate, T = 48000, 1.0
n = int(1.6 * T * rate)
t = np.arange(n) / rate
h = rng.standard_normal(n) * 10 ** (-3 * t / T)
h[:120] = 0
h *= np.sqrt(1 / np.sum(h * h))
h[0] = 1
fftconvolve(x, h)[: len(x)].astype(np.float32).tofile(sys.argv[2])
print(len(x))
)";
    ASSERT_TRUE(velk::testing::runPython(folder, room, "'" + folder.file("dry.f32") + "' '" + folder.file("wet.f32") + "'"));
    const Signal32 dry = velk::testing::planar(velk::testing::readFloats(folder.file("dry.f32")), 1);
    const Signal32 wet = velk::testing::planar(velk::testing::readFloats(folder.file("wet.f32")), 1);
    ASSERT_GT(dry.getNumOfSamples(), 48000);
    Dereverberation d;
    configure(d, 1);
    d.setParameterValue(Dereverberation::ProcessingModeIndex, 1.0f);
    d.setParameterValue(Dereverberation::ReverbTimeIndex, 1.0f);
    d.setParameterValue(Dereverberation::InputReverbLevelIndex, -6.0f);
    const Signal32 y = streamThrough(d, wet, { 1024 });
    // The tails: energy in the 10 ms frames where the dry speech is silent
    // (40 dB below its loudest frame) over the energy where it speaks.
    const int frame = 480;
    // Counts the complete 10 ms frames of the output; samples the processor still holds back are
    // not judged.
    const int frames = y.getNumOfSamples() / frame;
    std::vector<double> dryEnergy(static_cast<size_t>(frames), 0.0);
    double loudest = 0.0;
    for (int f = 0; f < frames; ++f)
    {
        for (int i = f * frame; i < (f + 1) * frame; ++i)
            dryEnergy[size_t(f)] += double(dry.getReadPointer(0)[i]) * dry.getReadPointer(0)[i];
        loudest = std::max(loudest, dryEnergy[size_t(f)]);
    }
    // The dry speech sorts the frames for both signals, so before and after are judged on the same
    // frames. Energy below 1e-4 of the loudest frame is silence (-40 dB) and above 1e-2 is speech
    // (-20 dB); frames in between count for neither. Dividing by the speech energy cancels an
    // overall change of level.
    auto ratio = [&](const Signal32& s) {
        double silent = 0.0, active = 0.0;
        for (int f = 0; f < frames; ++f)
        {
            double e = 0.0;
            for (int i = f * frame; i < (f + 1) * frame; ++i)
                e += double(s.getReadPointer(0)[i]) * s.getReadPointer(0)[i];
            if (dryEnergy[size_t(f)] < 1e-4 * loudest)
                silent += e;
            else if (dryEnergy[size_t(f)] > 1e-2 * loudest)
                active += e;
        }
        return 10.0 * std::log10(silent / active);
    };
    // The wet signal is cut to the output's length, so both ratios cover the same stretch.
    const double before = ratio(velk::testing::slice(wet, 0, y.getNumOfSamples()));
    const double after = ratio(y);
    std::cout << "speech: tail energy " << before << " -> " << after << " dB\n";
    // Measured 1.0 dB lower with these settings; a stage that removes nothing fails.
    EXPECT_LE(after - before, -0.5);
}

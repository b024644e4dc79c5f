/*
 * Checks FdnReverb from outside: line lengths and gains, the network chosen for a speaker layout,
 * block-by-block rendering, freeze, live parameter changes and decay times. The tests build their
 * own reverbs, so no reverb state passes from one to the next. The usual path is setFormat,
 * parameter writes, then process or render, with results read back through getters or as output
 * energy. Many expected figures rest on the defaults, a reverb time of 2 s and a room size of 40
 * %, at 48 kHz. The decay test also needs Python with numpy and scipy.
 */
#include "dsp/reverb/FdnReverb.h"

#include "core/tests/support/AllocationCounter.h"
#include "core/tests/support/ExternalTools.h"
#include "support/ReverbTestTools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <thread>

using namespace velk::audio;
using S = SpeakerId;
using reverbtest::impulse;
using reverbtest::render;

namespace
{
constexpr double kRate = 48000.0;

AudioFormat layout(std::vector<SpeakerId> speakers)
{
    return AudioFormat(std::move(speakers), kRate);
}

// Speaker order is part of a layout: LayoutsChooseTheNetwork expects R, L into this L, R to use
// spatial mapping, while L, R into L, R does not.
const std::vector<SpeakerId> kStereo = {S::L, S::R};
const std::vector<SpeakerId> kSurround = {S::L, S::R, S::C, S::LFE, S::LS, S::RS};


// Sum of squares over the half-open range from..to. The products are formed in double, where even
// the smallest float does not underflow when squared, so a result of exactly 0 means that all
// samples in the range are zero.
double energy(const Signal32& s, int channel, int from, int to)
{
    double e = 0.0;
    for (int i = from; i < to; ++i)
        e += double(s.getReadPointer(channel)[i]) * s.getReadPointer(channel)[i];
    return e;
}
} // namespace

TEST(FdnReverb, NetworkFiguresAtFortyEightKilohertz)
{
    FdnReverb r;
    ASSERT_TRUE(r.setFormat(layout(kStereo), layout(kStereo)));
    EXPECT_EQ(r.getNetworkChannels(), 2);
    EXPECT_FALSE(r.usesSpatialMapping());
    // Room size scales the lengths between the 1600 and 8000 samples checked below. A straight
    // line at the default 40 % gives 1600 + 0.4 * 6400 = 4160, one more than pinned here, so a
    // change in rounding shows up.
    EXPECT_EQ(r.getLineLength(0, 0), 4159);
    EXPECT_NEAR(r.getLineGain(0), 0.18533f, 1e-5f);
    EXPECT_NEAR(r.getLineGain(15), 0.13340f, 1e-5f);
    EXPECT_NEAR(FdnReverb::baseDelay(15), 0.06994536f, 1e-8f);
    EXPECT_EQ(r.getOutputFilter().getCoveredLength(), 4800);
    EXPECT_EQ(r.getOutputFilter().getPartitionLayoutCount(), 4);
    EXPECT_TRUE(r.getOutputFilter().getExtraHalfPartitions());

    // A short silent block follows each write below, and the new length is read only after it.
    const Signal32 silence(2, 16, 0.0f);
    r.setParameterValue(reverb::RoomSize, 0.0f);
    r.process(silence, false);
    EXPECT_EQ(r.getLineLength(0, 0), 1600);
    r.setParameterValue(reverb::RoomSize, 100.0f);
    r.process(silence, false);
    EXPECT_EQ(r.getLineLength(0, 0), 8000);

    FdnReverb wide;
    ASSERT_TRUE(wide.setFormat(layout(kStereo), layout(kSurround)));
    ASSERT_EQ(wide.getNetworkChannels(), 4);
    // Six outputs run on four network channels whose lines differ in length. Channel 0 has the
    // plain value, 0.06994536 * 2.6 * 48000 = 8729 samples, and the others are longer.
    const int line15[4] = {8729, 8885, 8807, 8964};
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(wide.getLineLength(c, 15), line15[c]) << c;
}

TEST(FdnReverb, LayoutsChooseTheNetwork)
{
    // In these rows the channel count follows the output: 1 and 2 stay as they are, 3 and 6 give
    // 4. Mapping is left out only where mono or stereo has the same speakers in the same order on
    // both sides.
    struct Case
    {
        std::vector<SpeakerId> in, out;
        int channels;
        bool spatial;
    };
    const Case cases[] = {
        {{S::M}, {S::M}, 1, false},
        {kStereo, kStereo, 2, false},
        {{S::M}, kStereo, 2, true},
        {kStereo, {S::M}, 1, true},
        {{S::L, S::R, S::C}, {S::L, S::R, S::C}, 4, true},
        {kSurround, kSurround, 4, true},
        {{S::R, S::L}, kStereo, 2, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.in.size() << " -> " << c.out.size());
        FdnReverb r;
        ASSERT_TRUE(r.setFormat(layout(c.in), layout(c.out)));
        EXPECT_EQ(r.getNetworkChannels(), c.channels);
        EXPECT_EQ(r.usesSpatialMapping(), c.spatial);
        const Signal32 y = render(r, reverbtest::gaussianNoise(static_cast<int>(c.in.size()), 20000, 3), 1024);
        ASSERT_EQ(y.getNumOfChannels(), static_cast<int>(c.out.size()));
        for (int ch = 0; ch < y.getNumOfChannels(); ++ch)
        {
            const double e = energy(y, ch, 0, y.getNumOfSamples());
            if (c.out[static_cast<std::size_t>(ch)] == S::LFE)
                EXPECT_EQ(e, 0.0) << "the LFE output stays silent";
            else
                EXPECT_GT(e, 0.0) << "channel " << ch;
        }
        EXPECT_EQ(r.getEarlyReflectionsIRs({Signal32(1, 300, 1.0f)}).size(), c.out.size());
    }

    FdnReverb r;
    ASSERT_TRUE(r.setFormat(layout(kStereo), layout(kSurround)));
    // The network supplies no early reflections: there is one signal per output, with the channels
    // and length of the signal passed in, and all of it is zero although the input is filled with
    // ones.
    const auto irs = r.getEarlyReflectionsIRs({Signal32(2, 500, 1.0f)});
    ASSERT_EQ(irs.size(), 6u);
    for (const Signal32& s : irs)
    {
        ASSERT_EQ(s.getNumOfChannels(), 2);
        ASSERT_EQ(s.getNumOfSamples(), 500);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 500; ++i)
                ASSERT_EQ(s.getReadPointer(c)[i], 0.0f);
    }
}

TEST(FdnReverb, RefusedFormatsAndUnformattedProcessingGiveSilence)
{
    FdnReverb fresh;
    const Signal32 y = fresh.process(Signal32(1, 100, 1.0f), false);
    EXPECT_EQ(y.getNumOfSamples(), 100);

    FdnReverb r;
    // Refused in turn: two different sample rates, an empty input layout, an empty output layout
    // and a rate of zero. None may leave a partly built network, hence the channel count of 0
    // afterwards.
    EXPECT_FALSE(r.setFormat(AudioFormat(2, 48000.0), AudioFormat(2, 44100.0)));
    EXPECT_FALSE(r.setFormat(AudioFormat(), AudioFormat(2, 48000.0)));
    EXPECT_FALSE(r.setFormat(AudioFormat(2, 48000.0), AudioFormat()));
    EXPECT_FALSE(r.setFormat(AudioFormat(2, 0.0), AudioFormat(2, 0.0)));
    EXPECT_EQ(r.getNetworkChannels(), 0);
    const Signal32 z = r.process(Signal32(2, 64, 1.0f), false);
    EXPECT_EQ(z.getNumOfSamples(), 64);
    for (int c = 0; c < z.getNumOfChannels(); ++c)
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ(z.getReadPointer(c)[i], 0.0f);

    // A refused change keeps the previous configuration running.
    ASSERT_TRUE(r.setFormat(layout(kStereo), layout(kStereo)));
    EXPECT_FALSE(r.setFormat(AudioFormat(2, 48000.0), AudioFormat(2, 96000.0)));
    EXPECT_EQ(r.getNetworkChannels(), 2);
    EXPECT_EQ(r.getLineLength(0, 0), 4159);
}

// The network's own delay: nothing before the shortest line; blocks of any
// length give the same samples; bypass keeps the tail for later.
TEST(FdnReverb, OutputIsCausalAndIndependentOfBlockLength)
{
    const Signal32 x = impulse(2, 30000, 0);
    Signal32 reference;
    // Power-of-two blocks run the output filter's 4800 taps in uniform
    // partitions of the block, and where that takes more than 32 of them
    // (blocks of 128 and less), those past eight partitions in partitions
    // four times as long; the others in doubling partitions.
    struct Case
    {
        // Partition sizes for the 4800 taps: 512 needs 10 partitions and stays uniform, 128 needs
        // 38, which is over 32, so the later ones are 4 * 128 = 512 long. Zero stands for a scheme
        // that is not in use.
        int block, partition, coarse;
    };
    for (const Case k : {Case{30000, 0, 0}, Case{10000, 0, 0}, Case{1000, 0, 0}, Case{512, 512, 0},
                         Case{2048, 2048, 0}, Case{128, 128, 512}, Case{64, 64, 256}, Case{77, 0, 0}})
    {
        const int block = k.block;
        SCOPED_TRACE(block);
        FdnReverb r;
        // The estimate is set before setFormat, as the partition sizes are checked right after it,
        // before any block has run.
        r.setEstimatedBlockSize(block);
        ASSERT_TRUE(r.setFormat(layout(kStereo), layout(kStereo)));
        EXPECT_EQ(r.getOutputFilter().getUniformPartitionSize(), k.partition);
        EXPECT_EQ(r.getOutputFilter().getCoarsePartitionSize(), k.coarse);
        const Signal32 y = render(r, x, block);
        for (int c = 0; c < 2; ++c)
        {
            // Zero up to the transforms' rounding.
            for (int i = 0; i < 4159; ++i)
                ASSERT_LT(std::fabs(y.getReadPointer(c)[i]), 1e-7f) << "sample " << i;
            EXPECT_GT(energy(y, c, 4159, 30000), 0.0);
        }
        // The first case, all 30000 samples in one block, becomes the reference. Later cases are
        // compared within 1e-6 and not bit for bit, because different partitions round
        // differently.
        if (reference.getNumOfSamples() == 0)
        {
            reference = y;
            continue;
        }
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 30000; ++i)
                ASSERT_NEAR(y.getReadPointer(c)[i], reference.getReadPointer(c)[i], 1e-6f) << c << " " << i;
    }

    FdnReverb r;
    ASSERT_TRUE(r.setFormat(layout(kStereo), layout(kStereo)));
    render(r, reverbtest::gaussianNoise(2, 4800, 5), 480);
    // Input of ones makes sure that the bypassed output is really silent and not a copy of the
    // input.
    const Signal32 bypassed = r.process(Signal32(2, 480, 1.0f), true);
    EXPECT_EQ(bypassed.getNumOfChannels(), 2);
    EXPECT_EQ(energy(bypassed, 0, 0, 480) + energy(bypassed, 1, 0, 480), 0.0);
    const Signal32 after = r.process(Signal32(2, 480, 0.0f), false);
    EXPECT_GT(energy(after, 0, 0, 480), 0.0) << "the tail survives a bypassed block";
    r.reset();
    // 9600 samples exceed the longest line pinned in this file (8964), so a sample left in a ring
    // by reset would come out here.
    const Signal32 cleared = render(r, Signal32(2, 9600, 0.0f), 480);
    EXPECT_EQ(energy(cleared, 0, 0, 9600) + energy(cleared, 1, 0, 9600), 0.0);
}

// Freeze keeps the network's energy: no new input, no decay, no colour.
TEST(FdnReverb, FreezeHoldsTheEnergy)
{
    FdnReverb r;
    ASSERT_TRUE(r.setFormat(layout(kStereo), layout(kStereo)));
    // The high shelf's default time of 75 % would shorten the highs, so a decay filter still at
    // work while frozen would lower the level.
    r.setParameterValue(reverb::DecaySet + reverb::LowShelfEnable, 1.0f);
    r.setParameterValue(reverb::DecaySet + reverb::HighShelfEnable, 1.0f);
    render(r, reverbtest::gaussianNoise(2, 24000, 8), 512);
    r.setParameterValue(reverb::Freeze, 1.0f);
    const int second = 48000;
    Signal32 loud = reverbtest::gaussianNoise(2, 11 * second, 9); // ignored while frozen
    const Signal32 y = render(r, loud, 512);
    std::vector<double> levels;
    // Ten one-second levels, both channels summed. Second 0 is skipped, as the switch to freeze
    // falls in it.
    for (int s = 1; s < 11; ++s)
        levels.push_back(10.0 * std::log10(energy(y, 0, s * second, (s + 1) * second) +
                                           energy(y, 1, s * second, (s + 1) * second)));
    for (double l : levels)
        EXPECT_NEAR(l, levels[0], 0.1);

    // Off again: the tail decays.
    r.setParameterValue(reverb::Freeze, 0.0f);
    const Signal32 z = render(r, Signal32(2, 3 * second, 0.0f), 512);
    // At 2 s for 60 dB, the third second should lie about 60 dB below the first; the factor 1e-3
    // on energy asks for 30 dB.
    EXPECT_LT(energy(z, 0, 2 * second, 3 * second), energy(z, 0, 0, second) * 1e-3);
}

TEST(FdnReverb, ChangesBetweenBlocksAreNotLost)
{
    FdnReverb r;
    ASSERT_TRUE(r.setFormat(layout(kStereo), layout(kStereo)));
    // One block runs first, so that the write below reaches a network already in operation.
    r.process(Signal32(2, 64, 0.0f), false);
    r.setParameterValue(reverb::ReverbTime, 8.0f);
    r.process(Signal32(2, 64, 0.0f), false);
    EXPECT_NEAR(r.getLineGain(0), 0.25f * std::pow(1000.0f, -0.0866667f / 8.0f), 1e-5f);
    // The block has taken over the change and cleared the flags of the whole index range, 0 to 74.
    EXPECT_FALSE(r.wereParametersModified(0, 74));
    // Parameters that have no effect still recompute nothing wrong.
    r.setParameterValue(reverb::DecaySet + reverb::DecayPeakTime, 150.0f);
    // The decay peak is off by default, so its time must leave the gain as it was.
    r.process(Signal32(2, 64, 0.0f), false);
    EXPECT_NEAR(r.getLineGain(0), 0.25f * std::pow(1000.0f, -0.0866667f / 8.0f), 1e-5f);
}

// A writer on another thread while blocks run: the last value written is
// the one the network ends up with (no change is lost between passes).
TEST(FdnReverb, ConcurrentWritesEndWithTheLastValue)
{
    FdnReverb r;
    r.setEstimatedBlockSize(256);
    ASSERT_TRUE(r.setFormat(layout(kStereo), layout(kStereo)));
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i)
            r.setParameterValue(reverb::ReverbTime, 1.0f + static_cast<float>(i % 20));
        // The loop ends on 1 + 1999 % 20 = 20, so a lost final write would show as a gain other
        // than that for 7 s, about 0.2295.
        r.setParameterValue(reverb::ReverbTime, 7.0f);
        done = true;
    });
    const Signal32 x(2, 256, 0.0f);
    while (!done.load())
        r.process(x, false);
    writer.join();
    // The loop's last block may have begun before the final write. After join the value is
    // certainly stored, and one more block must pick it up.
    r.process(x, false);
    EXPECT_NEAR(r.getLineGain(0), 0.25f * std::pow(1000.0f, -0.0866667f / 7.0f), 1e-5f);
}

TEST(FdnReverb, SteadyStateProcessingDoesNotAllocate)
{
    for (const auto& out : {kStereo, kSurround})
    {
        FdnReverb r;
        r.setEstimatedBlockSize(512);
        ASSERT_TRUE(r.setFormat(layout(kStereo), layout(out)));
        Signal32 x = reverbtest::gaussianNoise(2, 512, 4);
        // Warm-up blocks come before the first reading of the counter, so first-use allocations
        // are not counted.
        for (int i = 0; i < 20; ++i)
            r.process(x, false);
        const long long before = g_allocations.load();
        for (int i = 0; i < 200; ++i)
        {
            const Signal32 y = r.process(x, false);
            ASSERT_EQ(y.getNumOfSamples(), 512);
        }
        r.setParameterValue(reverb::ReverbTime, 3.0f);
        r.setParameterValue(reverb::RoomSize, 70.0f);
        r.setParameterValue(reverb::Freeze, 1.0f);
        // Covers the recomputation after the three writes, and switching between bypassed (even i)
        // and normal blocks.
        for (int i = 0; i < 20; ++i)
            r.process(x, i % 2 == 0);
        EXPECT_EQ(g_allocations.load() - before, 0) << out.size() << " outputs";
    }
}

// Decay per octave band against the setting, judged by scipy.
TEST(FdnReverb, DecayTimesMatchTheSettings)
{
    ASSERT_TRUE(velk::testsupport::havePythonModules("numpy, scipy")) << "/usr/bin/python3 with numpy and scipy";
    velk::testsupport::TemporaryFolder folder("velk-fdn");
    ASSERT_TRUE(folder.valid());
    struct Case
    {
        float time;
        bool shelves;
        std::vector<double> bands;
        // Seconds per band: the reverb time times the shelf's percentage. With shelves, 2 s * 200
        // % = 4 s at 125 Hz and 2 s * 50 % = 1 s at 8000 Hz. The tolerance is relative to these
        // values.
        std::vector<double> want;
        double tolerance;
    };
    const Case cases[] = {
        {1.0f, false, {500, 1000, 2000}, {1.0, 1.0, 1.0}, 0.10},
        {2.0f, false, {500, 1000, 2000}, {2.0, 2.0, 2.0}, 0.10},
        {5.0f, false, {500, 1000, 2000}, {5.0, 5.0, 5.0}, 0.10},
        {2.0f, true, {125, 8000}, {4.0, 1.0}, 0.15},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << c.time << (c.shelves ? " with shelves" : ""));
        FdnReverb r;
        ASSERT_TRUE(r.setFormat(layout(kStereo), layout(kStereo)));
        r.setParameterValue(reverb::ReverbTime, c.time);
        // This cut is on by default at 3500 Hz and would weaken the upper bands that are measured.
        r.setParameterValue(reverb::OutputSet + reverb::HighCutEnable, 0.0f);
        if (c.shelves)
        {
            r.setParameterValue(reverb::DecaySet + reverb::LowShelfEnable, 1.0f);
            r.setParameterValue(reverb::DecaySet + reverb::DecayLowShelfTime, 200.0f);
            r.setParameterValue(reverb::DecaySet + reverb::HighShelfEnable, 1.0f);
            r.setParameterValue(reverb::DecaySet + reverb::DecayHighShelfTime, 50.0f);
        }
        const float longest = c.shelves ? 4.0f : c.time;
        // The render must outlast the slowest band: 5 s gives 1.3 * 5 + 0.5 = 7 s of signal.
        const Signal32 y = render(r, impulse(2, static_cast<int>((1.3f * longest + 0.5f) * kRate)), 1024);
        std::string args = "48000";
        for (double b : c.bands)
            args.append(" ").append(std::to_string(b));
        const auto t60 = reverbtest::runPython(folder, reverbtest::kDecayScript, y, args);
        // Two values per band, channels side by side: band b, channel ch is at 2 * b + ch, so
        // three bands give six values.
        ASSERT_EQ(t60.size(), 2 * c.bands.size());
        for (std::size_t b = 0; b < c.bands.size(); ++b)
            for (int ch = 0; ch < 2; ++ch)
                EXPECT_NEAR(t60[2 * b + ch], c.want[b], c.tolerance * c.want[b])
                    << c.bands[b] << " Hz, channel " << ch;
    }
}

/*
 * Tests a late reverb that shapes noise frame by frame with an envelope taken from its input. The
 * tests set parameters, call setFormat, then push noise, bursts or silence through process, often
 * cut into blocks by render, and look at the output or at the curves and kernels the reverb
 * exposes. Parameter changes reach the curves at timed update passes, so many lengths here are
 * chosen against the hop of 2400 samples at 48 kHz or the gap between passes. Python scripts
 * measure decay times and the spectrum.
 */
#include "dsp/reverb/RandomReverb.h"

#include "core/tests/support/AllocationCounter.h"
#include "core/tests/support/ExternalTools.h"
#include "support/ReverbTestTools.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace velk::audio;
using S = SpeakerId;
using reverbtest::render;

namespace
{
constexpr double kRate = 48000.0;
const std::vector<SpeakerId> kStereo = {S::L, S::R};
const std::vector<SpeakerId> kSurround = {S::L, S::R, S::C, S::LFE, S::LS, S::RS};

AudioFormat layout(std::vector<SpeakerId> speakers, double rate = kRate)
{
    return AudioFormat(std::move(speakers), rate);
}

// Seeds fixed for one test.
struct FixedSeed
{
    // The seed is set through a static function and so outlives a single reverb; the destructor
    // clears it even when an ASSERT returns early. The tests create this object before the reverbs
    // it is meant for.
    explicit FixedSeed(uint32_t seed) { RandomReverb::fixNoiseSeed(seed); }
    ~FixedSeed() { RandomReverb::fixNoiseSeed(std::nullopt); }
};

double energy(const Signal32& s, int channel, int from, int to)
{
    // Summed in double, because a long run of float squares would lose the small terms of a fading
    // tail.
    double e = 0.0;
    for (int i = from; i < to; ++i)
        e += double(s.getReadPointer(channel)[i]) * s.getReadPointer(channel)[i];
    return e;
}

bool allZero(const Signal32& s, int channel)
{
    for (int i = 0; i < s.getNumOfSamples(); ++i)
        if (s.getReadPointer(channel)[i] != 0.0f)
            return false;
    return true;
}
} // namespace

TEST(RandomReverb, SizesFollowTheRate)
{
    struct Case
    {
        double rate;
        int hop, frame, fft, logBins;
    };
    // The hop is a twentieth of the rate with the fraction dropped (22050 / 20 = 1102.5 gives
    // 1102), a frame is four hops (4408), and the FFT is the next power of two that holds a frame
    // (8192). The reflections must cover at least one hop plus one frame, 2400 + 9600 = 12000 at
    // 48 kHz.
    for (const Case& c : {Case{48000, 2400, 9600, 16384, 2397}, Case{44100, 2205, 8820, 16384, 2378},
                          Case{22050, 1102, 4408, 8192, 2224}, Case{96000, 4800, 19200, 32768, 2551}})
    {
        SCOPED_TRACE(c.rate);
        RandomReverb r;
        EXPECT_EQ(r.getNumOfParameters(), 87);
        ASSERT_TRUE(r.setFormat(layout(kStereo, c.rate), layout(kStereo, c.rate)));
        EXPECT_EQ(r.getHopSize(), c.hop);
        EXPECT_EQ(r.getFrameSize(), c.frame);
        EXPECT_EQ(r.getFftSize(), c.fft);
        EXPECT_EQ(r.getLogBins(), c.logBins);
        EXPECT_EQ(r.getMinimumEarlyReflectionLength(), c.hop + c.frame);
    }
    RandomReverb r;
    // Differing rates and an input without speakers are refused. With no accepted format, process
    // still answers with a block.
    EXPECT_FALSE(r.setFormat(layout(kStereo, 44100), layout(kStereo, 48000)));
    EXPECT_FALSE(r.setFormat(layout({}), layout(kStereo)));
    const Signal32 y = r.process(Signal32(2, 100, 1.0f), false);
    EXPECT_EQ(y.getNumOfSamples(), 100) << "unformatted: silence of the input's length";
    for (int c = 0; c < y.getNumOfChannels(); ++c)
        EXPECT_TRUE(allZero(y, c));
}

TEST(RandomReverb, FramesAfterResetAndExactSilence)
{
    RandomReverb r;
    ASSERT_TRUE(r.setFormat(layout(kStereo), layout(kStereo)));
    // An empty block is enough to run the two frames that are due right after a format is set.
    EXPECT_EQ(r.process(Signal32(2, 0), false).getNumOfSamples(), 0);
    EXPECT_EQ(r.getFramesRun(), 2);
    r.reset();
    const long long before = r.getFramesRun();
    const Signal32 y = r.process(Signal32(2, 5000, 0.0f), false);
    EXPECT_EQ(y.getNumOfSamples(), 5000);
    // The reset makes those two frames due again, and 5000 samples add one per completed hop: 5000
    // / 2400 = 2, so four in all.
    EXPECT_EQ(r.getFramesRun() - before, 5000 / 2400 + 2);
    for (int c = 0; c < 2; ++c)
        EXPECT_TRUE(allZero(y, c)) << "a zero envelope shapes the noise to zero";
}

TEST(RandomReverb, FrameCoefficientsAndSwirlKernels)
{
    RandomReverb r;
    ASSERT_TRUE(r.setFormat(layout(kStereo), layout(kStereo)));
    EXPECT_NEAR(r.bloomCoefficient(), 0.33982f, 1e-5f);
    // 60 dB over a reverb time of 2 s is 1.5 dB per hop of 50 ms, and 10^(-1.5 / 20) = 0.8414.
    EXPECT_NEAR(r.baseDecay(), 0.84140f, 1e-5f);
    r.setParameterValue(reverb::RoomSize, 0.0f);
    // This coefficient follows the parameter with no block in between, unlike the kernels below,
    // which wait for an update pass.
    EXPECT_EQ(r.bloomCoefficient(), 0.0f);

    struct Case
    {
        float swirl;
        std::vector<float> smoothing, sharpening;
    };
    // Positive swirl smooths and negative swirl sharpens, while the kernel not in use is an
    // identity. Each kernel sums to 1, so a flat curve keeps its level: -1 + 3 - 1 = 1. At 100 the
    // smoothing is a raised cosine of 17 taps, 0.125 at its centre, half of that four taps out and
    // zero at both ends.
    const Case cases[] = {
        {10, {0.01031f, 0.97939f, 0.01031f}, {1}},
        {50, {0.06251f, 0.25636f, 0.36225f, 0.25636f, 0.06251f}, {1}},
        {100,
         {0, 0.00476f, 0.01831f, 0.03858f, 0.0625f, 0.08642f, 0.10669f, 0.12024f, 0.125f, 0.12024f, 0.10669f, 0.08642f,
          0.0625f, 0.03858f, 0.01831f, 0.00476f, 0},
         {1}},
        {0, {1}, {0, 1, 0}},
        {-100, {1}, {-1, 3, -1}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.swirl);
        r.setParameterValue(reverb::Swirl, c.swirl);
        r.process(Signal32(2, 48000, 0.0f), false); // an update pass
        const auto smoothing = r.getSwirlSmoothingKernel();
        const auto sharpening = r.getSwirlSharpeningKernel();
        ASSERT_EQ(smoothing.size(), c.smoothing.size());
        ASSERT_EQ(sharpening.size(), c.sharpening.size());
        for (std::size_t i = 0; i < smoothing.size(); ++i)
            EXPECT_NEAR(smoothing[i], c.smoothing[i], 1e-5f) << i;
        for (std::size_t i = 0; i < sharpening.size(); ++i)
            EXPECT_NEAR(sharpening[i], c.sharpening[i], 1e-6f) << i;
        // Above 0 the curves live on the logarithmic bins; at 0 and below they keep one value per
        // FFT bin, 16384 / 2 + 1 = 8193.
        EXPECT_EQ(r.isLogFrequencyMode(), c.swirl > 0.0f);
        EXPECT_EQ(static_cast<int>(r.getDecayCurve().size()), c.swirl > 0.0f ? r.getLogBins() : 8193);
    }
}

// The onset handed to the early reflections: delay by speaker distance,
// fade-in, decay and nothing from one hop plus one frame on.
TEST(RandomReverb, OnsetResponsesFollowTheSpeakerDistances)
{
    RandomReverb r;
    ASSERT_TRUE(r.setFormat(layout(kSurround), layout(kSurround)));
    const int M = 14000;
    std::vector<Signal32> noise;
    // Constant ones in place of noise make the result the bare onset envelope. The outer index is
    // the output speaker, the channel inside it the input speaker.
    for (int o = 0; o < 6; ++o)
        noise.push_back(Signal32(6, M, 1.0f));
    const std::vector<Signal32> irs = r.getEarlyReflectionsIRs(noise);
    ASSERT_EQ(irs.size(), 6u);
    auto firstNonZero = [](const Signal32& s, int c) {
        for (int i = 0; i < s.getNumOfSamples(); ++i)
            if (s.getReadPointer(c)[i] != 0.0f)
                return i;
        return -1;
    };
    // The delay grows linearly with distance: 998 samples at 0 and 1747 at 2 make 374.5 per unit,
    // so sqrt(2) gives 998 + 529.6, the 1528 expected further down.
    struct Case
    {
        int out, in, delay;
    };
    // Distances 0 (same speaker) and 2 (front to back on one side).
    for (const Case& c : {Case{0, 0, 998}, Case{0, 4, 1747}, Case{4, 0, 1747}, Case{5, 5, 998}})
    {
        SCOPED_TRACE(::testing::Message() << c.out << " <- " << c.in);
        // The fade-in starts with a zero factor: the first non-zero sample follows.
        EXPECT_EQ(firstNonZero(irs[static_cast<std::size_t>(c.out)], c.in), c.delay + 1);
        const float* x = irs[static_cast<std::size_t>(c.out)].getReadPointer(c.in);
        EXPECT_LT(x[c.delay + 100], x[c.delay + 1248 + 10]) << "rises over the fade-in";
        for (int i = 12000; i < M; ++i)
            ASSERT_EQ(x[i], 0.0f) << i;
    }
    // Distance sqrt(2): the centre (0, 1) and the left side (-1, 0).
    RandomReverb q;
    ASSERT_TRUE(q.setFormat(layout({S::C, S::SL}), layout({S::C, S::SL})));
    std::vector<Signal32> two(2, Signal32(2, M, 1.0f));
    const auto pair = q.getEarlyReflectionsIRs(two);
    EXPECT_EQ(firstNonZero(pair[0], 1), 1528 + 1);
    for (int c = 0; c < 6; ++c)
    {
        EXPECT_TRUE(allZero(irs[3], c)) << "LFE output";
        EXPECT_TRUE(allZero(irs[static_cast<std::size_t>(c)], 3)) << "LFE input";
    }
}

TEST(RandomReverb, LowFrequencyChannelStaysSilentInEveryLayout)
{
    RandomReverb r;
    ASSERT_TRUE(r.setFormat(layout(kSurround), layout(kSurround)));
    const Signal32 y = render(r, reverbtest::gaussianNoise(6, 48000, 3), 512);
    ASSERT_EQ(y.getNumOfChannels(), 6);
    EXPECT_TRUE(allZero(y, 3));
    for (int c : {0, 1, 2, 4, 5})
        EXPECT_GT(energy(y, c, 24000, 48000), 0.0) << c;

    for (const auto& [in, out] : std::vector<std::pair<std::vector<SpeakerId>, std::vector<SpeakerId>>>{
             {{S::M}, {S::M}}, {kStereo, {S::L, S::R, S::C}}, {kSurround, kStereo}, {{S::M}, kSurround}})
    {
        RandomReverb q;
        ASSERT_TRUE(q.setFormat(layout(in), layout(out)));
        const Signal32 z = render(q, reverbtest::gaussianNoise(static_cast<int>(in.size()), 24000, 4), 700);
        ASSERT_EQ(z.getNumOfChannels(), static_cast<int>(out.size()));
        // Both sides are booleans: there must be sound where the output speaker is not the LFE and
        // exact silence where it is.
        for (int c = 0; c < z.getNumOfChannels(); ++c)
            EXPECT_EQ(energy(z, c, 12000, 24000) > 0.0, out[static_cast<std::size_t>(c)] != S::LFE) << c;
    }
}

// Block lengths below, at and past the hop (2400) and the frame (9600), and
// the whole signal in one block: a frame's synthesis waits for a later block
// or runs at once, and the samples stay the same.
TEST(RandomReverb, FixedSeedRepeatsAndBlockLengthDoesNotMatter)
{
    const Signal32 x = reverbtest::gaussianNoise(2, 60000, 5);
    Signal32 a, c;
    {
        // The seed stays fixed for p and every q and is cleared at the end of this scope, before
        // the reverb that must sound different is built.
        FixedSeed seed(77);
        RandomReverb p;
        ASSERT_TRUE(p.setFormat(layout(kStereo), layout(kStereo)));
        a = render(p, x, 512);
        for (int length : {1, 7, 2399, 2400, 2401, 3001, 9600, 60000})
        {
            SCOPED_TRACE(::testing::Message() << "block " << length);
            RandomReverb q;
            ASSERT_TRUE(q.setFormat(layout(kStereo), layout(kStereo)));
            const Signal32 b = render(q, x, length);
            // The samples are compared for equality, without a tolerance: block cuts may move work
            // in time but not change a result.
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 60000; ++i)
                    ASSERT_EQ(a.getReadPointer(ch)[i], b.getReadPointer(ch)[i]) << ch << " " << i;
        }
    }
    RandomReverb other;
    ASSERT_TRUE(other.setFormat(layout(kStereo), layout(kStereo)));
    c = render(other, x, 512);
    double difference = 0.0;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 60000; ++i)
            difference += std::fabs(a.getReadPointer(ch)[i] - c.getReadPointer(ch)[i]);
    EXPECT_GT(difference, 1.0) << "unfixed seeds give other noise";
}

TEST(RandomReverb, FreezeHoldsTheEnvelope)
{
    RandomReverb r;
    ASSERT_TRUE(r.setFormat(layout(kStereo), layout(kStereo)));
    render(r, reverbtest::gaussianNoise(2, 48000, 8), 512);
    r.setParameterValue(reverb::Freeze, 1.0f);
    const int second = 48000;
    const Signal32 y = render(r, reverbtest::gaussianNoise(2, 11 * second, 9), 512); // ignored while frozen
    std::vector<double> levels;
    // Second 0 is left out because it holds the switch into freeze; the ten seconds after it must
    // lie within 0.5 dB of the first of them.
    for (int s = 1; s < 11; ++s)
        levels.push_back(10.0 * std::log10(energy(y, 0, s * second, (s + 1) * second) +
                                           energy(y, 1, s * second, (s + 1) * second)));
    for (double l : levels)
        EXPECT_NEAR(l, levels[0], 0.5);
    const std::vector<float> held = r.getEnvelope();
    // 4800 samples are two hops, so frames do run between the two readings, and still no value of
    // the envelope may differ.
    render(r, Signal32(2, 4800, 0.0f), 512);
    EXPECT_EQ(r.getEnvelope(), held);

    r.setParameterValue(reverb::Freeze, 0.0f);
    const Signal32 z = render(r, Signal32(2, 3 * second, 0.0f), 512);
    // With freeze off the envelope decays again: at 60 dB in 2 s the third second lies far more
    // than the required 30 dB (1e-3) under the first.
    EXPECT_LT(energy(z, 0, 2 * second, 3 * second), energy(z, 0, 0, second) * 1e-3);
}

// Above 100 % the slower envelope's excess comes back as the other side's
// noise in opposite phase.
TEST(RandomReverb, SpreadAddsAntiCorrelatedNoise)
{
    const Signal32 burst = [] {
        Signal32 s(2, 4 * 48000, 0.0f);
        const Signal32 n = reverbtest::gaussianNoise(2, 48000, 21);
        for (int c = 0; c < 2; ++c)
            std::copy(n.getReadPointer(c), n.getReadPointer(c) + 48000, s.getWritePointer(c));
        return s;
    }();
    auto correlation = [&](float spread) {
        FixedSeed seed(5);
        RandomReverb r;
        r.setParameterValue(reverb::Spread, spread);
        EXPECT_TRUE(r.setFormat(layout(kStereo), layout(kStereo)));
        const Signal32 y = render(r, burst, 512);
        double lr = 0.0, ll = 0.0, rr = 0.0;
        // The sum starts a full second after the burst has ended, so the tail alone is measured.
        // Dividing by the energies keeps the result between -1 and 1 whatever the level.
        for (int i = 2 * 48000; i < 4 * 48000; ++i)
        {
            const double a = y.getReadPointer(0)[i], b = y.getReadPointer(1)[i];
            lr += a * b;
            ll += a * a;
            rr += b * b;
        }
        return lr / std::sqrt(ll * rr);
    };
    EXPECT_LT(correlation(150.0f), -0.2);
    EXPECT_NEAR(correlation(100.0f), 0.0, 0.1);
}

TEST(RandomReverb, ChangesReachTheCurvesOnlyAtTheNextUpdatePass)
{
    RandomReverb r;
    ASSERT_TRUE(r.setFormat(layout(kStereo), layout(kStereo)));
    r.process(Signal32(2, 512, 0.0f), false); // the first pass
    const std::vector<float> before = r.getDecayCurve();
    r.setParameterValue(reverb::DecaySet + reverb::HighCutFrequency, 1000.0f);
    for (int i = 0; i < 9; ++i) // up to 0.096 s after the pass: no new pass yet
    {
        r.process(Signal32(2, 512, 0.0f), false);
        ASSERT_EQ(r.getDecayCurve(), before) << i;
    }
    // Two more blocks bring the time since the first pass to 11 * 512 / 48000 = 0.117 s, which is
    // past the gap between passes.
    r.process(Signal32(2, 512, 0.0f), false);
    r.process(Signal32(2, 512, 0.0f), false);
    EXPECT_NE(r.getDecayCurve(), before);
}

TEST(RandomReverb, SteadyStateProcessingDoesNotAllocate)
{
    for (float swirl : {0.0f, 60.0f, -60.0f})
    {
        SCOPED_TRACE(swirl);
        RandomReverb r;
        r.setParameterValue(reverb::Swirl, swirl);
        r.setParameterValue(reverb::Spread, 140.0f);
        r.setEstimatedBlockSize(512);
        ASSERT_TRUE(r.setFormat(layout(kSurround), layout(kSurround)));
        const Signal32 x = reverbtest::gaussianNoise(6, 512, 2);
        // 40 blocks are 20480 samples, more than eight hops and several update passes, so buffers
        // that grow on first use have reached their size. The 200 counted blocks span about 2.1 s.
        for (int i = 0; i < 40; ++i)
            r.process(x, false);
        const long long before = g_allocations.load();
        for (int i = 0; i < 200; ++i)
            ASSERT_EQ(r.process(x, false).getNumOfSamples(), 512);
        EXPECT_EQ(g_allocations.load() - before, 0);
    }
}

// The tail's decay per octave against the settings, and its long-term
// spectrum against the level equalizer (numpy/scipy as the judge).
TEST(RandomReverb, DecayAndSpectrumMeasuredByScipy)
{
    const FixedSeed seed(8);
    ASSERT_TRUE(velk::testsupport::havePythonModules("numpy, scipy")) << "/usr/bin/python3 with numpy and scipy";
    velk::testsupport::TemporaryFolder folder("velk-spectral");
    ASSERT_TRUE(folder.valid());
    const int second = 48000;
    auto burstThenSilence = [&](float seconds) {
        Signal32 s(1, static_cast<int>((0.5f + seconds) * second), 0.0f);
        const Signal32 n = reverbtest::gaussianNoise(1, second / 2, 31);
        std::copy(n.getReadPointer(0), n.getReadPointer(0) + second / 2, s.getWritePointer(0));
        return s;
    };
    // The decay after the burst: the tail alone, from the burst's end on.
    auto tail = [&](const Signal32& y) {
        // Starts 0.1 s, or two hops, past the burst's end, which keeps the burst itself out of the
        // fitted decay.
        const int from = second / 2 + 4800;
        Signal32 t(1, y.getNumOfSamples() - from);
        std::copy(y.getReadPointer(0) + from, y.getReadPointer(0) + y.getNumOfSamples(), t.getWritePointer(0));
        return t;
    };
    for (float t : {1.0f, 2.0f, 5.0f})
    {
        SCOPED_TRACE(t);
        RandomReverb r;
        r.setParameterValue(reverb::ReverbTime, t);
        // Both high cuts are off: the decay one would shorten the upper octaves' times, and the
        // output one would lower their level.
        r.setParameterValue(reverb::DecaySet + reverb::HighCutEnable, 0.0f);
        r.setParameterValue(reverb::OutputSet + reverb::HighCutEnable, 0.0f);
        ASSERT_TRUE(r.setFormat(layout({S::M}), layout({S::M})));
        const Signal32 y = render(r, burstThenSilence(1.3f * t), 512);
        // The string gives the rate and then the octave centres; one time comes back per octave
        // and channel, here three.
        const auto t60 = reverbtest::runPython(folder, reverbtest::kDecayScript, tail(y), "48000 500 1000 2000");
        ASSERT_EQ(t60.size(), 3u);
        for (double v : t60)
            EXPECT_NEAR(v, t, 0.1 * t);
    }
    {
        SCOPED_TRACE("shelves");
        RandomReverb r;
        r.setParameterValue(reverb::DecaySet + reverb::HighCutEnable, 0.0f);
        r.setParameterValue(reverb::DecaySet + reverb::LowShelfEnable, 1.0f);
        r.setParameterValue(reverb::DecaySet + reverb::DecayLowShelfTime, 200.0f);
        r.setParameterValue(reverb::DecaySet + reverb::HighShelfEnable, 1.0f);
        r.setParameterValue(reverb::DecaySet + reverb::DecayHighShelfTime, 50.0f);
        r.setParameterValue(reverb::OutputSet + reverb::HighCutEnable, 0.0f);
        ASSERT_TRUE(r.setFormat(layout({S::M}), layout({S::M})));
        const Signal32 y = render(r, burstThenSilence(5.5f), 512);
        const auto t60 = reverbtest::runPython(folder, reverbtest::kDecayScript, tail(y), "48000 125 8000");
        ASSERT_EQ(t60.size(), 2u);
        // The shelves' slope is not complete at the octave centres, so the target is the base time
        // of 2 s times the factor at 125 Hz or 8 kHz, not a plain 4 s or 1 s.
        const double low = 2.0 * reverbtest::decayShelfFactor(false, 200.0f, 200.0f, 125.0f);
        const double high = 2.0 * reverbtest::decayShelfFactor(true, 50.0f, 5000.0f, 8000.0f);
        EXPECT_NEAR(t60[0], low, 0.15 * low);
        EXPECT_NEAR(t60[1], high, 0.15 * high);
    }

    // Steady noise in: the output's spectrum over the input's follows the
    // level equalizer (defaults: high cut at 3.5 kHz) once the decay bands
    // are off.
    RandomReverb r;
    r.setParameterValue(reverb::DecaySet + reverb::HighCutEnable, 0.0f);
    ASSERT_TRUE(r.setFormat(layout({S::M}), layout({S::M})));
    const Signal32 x = reverbtest::gaussianNoise(1, 20 * second, 41);
    const Signal32 y = render(r, x, 512);
    // The first 2 s are dropped while the tail builds up. The other 18 s hold the input in channel
    // 0 and the output in channel 1, the order the script reads.
    Signal32 both(2, 18 * second);
    std::copy(x.getReadPointer(0) + 2 * second, x.getReadPointer(0) + 20 * second, both.getWritePointer(0));
    std::copy(y.getReadPointer(0) + 2 * second, y.getReadPointer(0) + 20 * second, both.getWritePointer(1));
    const std::vector<float> frequencies = {250, 500, 1000, 2000, 4000, 8000, 12000};
    const char* script = R"PY(
import sys, numpy as np
from scipy import signal
x = np.fromfile(sys.argv[1], dtype=np.float32).reshape(-1, 2).T.astype(np.float64)
f, pin = signal.welch(x[0], fs=48000, nperseg=8192)
f, pout = signal.welch(x[1], fs=48000, nperseg=8192)
for fc in [250, 500, 1000, 2000, 4000, 8000, 12000]:
    band = (f > fc / 2 ** (1 / 6)) & (f < fc * 2 ** (1 / 6))
    print(10 * np.log10(pout[band].sum() / pin[band].sum()))
)PY";
    const auto db = reverbtest::runPython(folder, script, both);
    ASSERT_EQ(db.size(), frequencies.size());
    // The script sums bands a third of an octave wide, 891 to 1122 Hz for the centre 1000. The
    // reference takes out the overall gain at 1000 Hz, so the shape of the curve is judged, and
    // the 1000 Hz row agrees by construction.
    const Signal32 eq = r.getEqFrequencyResponse(frequencies);
    const double reference = db[2] - 20.0 * std::log10(eq.getReadPointer(0)[2]);
    for (std::size_t i = 0; i < frequencies.size(); ++i)
        EXPECT_NEAR(db[i] - reference, 20.0 * std::log10(eq.getReadPointer(0)[i]), 1.5) << frequencies[i];
}

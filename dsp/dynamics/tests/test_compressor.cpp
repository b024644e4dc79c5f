/*
 * Feeds synthetic tones, bursts and noise to the Dynamics processor and compares the result with
 * its static curve, with a second instance that is run or set up differently, or with ffmpeg and
 * an LSP plug-in. A typical test sets parameters and a format on a fresh Dynamics, sends a signal
 * through runBlocks in one or many blocks, then reads the settled end of the output with peakDb or
 * the applied gain through a collector in gainWriters. Side-chain spectra are read with
 * analyzerMutex held, while analyseSideChain is called outside that lock. Oversampled output may
 * come out shorter than its input, so outputs are joined before they are compared.
 */
#include "dsp/dynamics/Dynamics.h"

#include "support/DynamicsTestTools.h"
#include "support/SideChainChanges.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <random>
#include <string>
#include <chrono>
#include <thread>
#include <numbers>

using namespace velk::audio;
using dyntest::row;

namespace
{
// Times and sample counts are tied to this rate: 1 ms is 48 samples and 48000 samples are one
// second.
constexpr double kRate = 48000.0;

using GainCollector = dyntest::CollectingWriter;

// Turns both forms of make-up off, so that the output level is the input level plus the curve's
// gain. Tests that expect a level straight from staticCurve depend on this. Attack, release, hold,
// range and the rest stay as they were.
void setFlat(Dynamics& d, float threshold, float ratio, float knee)
{
    d.setParameterValue(Dynamics::ThresholdLevel, threshold);
    d.setParameterValue(Dynamics::Ratio, ratio);
    d.setParameterValue(Dynamics::Knee, knee);
    d.setParameterValue(Dynamics::AutomaticMakeUp, 0.0f);
    d.setParameterValue(Dynamics::MakeUpLevel, 0.0f);
}

// Puts the same tone in each channel, starting at phase zero. peakDb is the level of the crest,
// not an RMS level: -20 gives an amplitude of 0.1 and 0 gives 1.0.
Signal32 sine(int channels, int n, double frequency, double peakDb, double rate = kRate)
{
    const double a = std::pow(10.0, peakDb / 20.0);
    Signal32 s(channels, n);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            s.getWritePointer(c)[i] = static_cast<float>(a * std::sin(2.0 * std::numbers::pi * frequency * i / rate));
    return s;
}

// Runs a whole signal through in blocks of the given sizes (one block when
// empty) and concatenates the outputs.
std::vector<std::vector<float>> runBlocks(Dynamics& d, const Signal32& in, const std::vector<int>& blocks,
                                          const Signal32* sideChain = nullptr)
{
    // Joins the output per channel. A block may give fewer samples than it took while the
    // converters fill, so positions in the joined rows count output samples, not input blocks.
    dyntest::Collector out;
    // An empty list stands for one block of the whole signal. Otherwise the sizes are taken as
    // they are, with no check against the length, so they must not add up to more than the signal
    // holds.
    std::vector<int> sizes = blocks.empty() ? std::vector<int>{in.getNumOfSamples()} : blocks;
    int at = 0;
    std::vector<Signal32> outputs;
    for (int b : sizes)
    {
        std::vector<Signal32> inputs{dyntest::slice(in, at, b)};
        // The side chain is the second input and is cut at the same position and length as the
        // main block, because a side chain of another length is not used.
        if (sideChain != nullptr)
            inputs.push_back(dyntest::slice(*sideChain, at, b));
        d.process(inputs, outputs, false);
        out.add(outputs[0]);
        at += b;
    }
    return out.rows;
}

// Stereo Gaussian noise whose level swells between 0.2 and 1 times its
// own, a cycle every 2 pi period samples.
Signal32 swellingNoise(int n, unsigned seed, double period)
{
    // The generator is seeded by the caller and channels are filled one after the other, so a seed
    // always gives the same signal. The added c shifts the second channel's swell by one radian,
    // so the two channels do not peak together.
    Signal32 in(2, n);
    std::mt19937 rng(seed);
    std::normal_distribution<float> g(0.0f, 0.2f);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; ++i)
            in.getWritePointer(c)[i] = g(rng) * static_cast<float>(0.6 + 0.4 * std::sin(i / period + c));
    return in;
}

// Skips the first from samples, which lets a caller leave out the attack and the latency. A silent
// or empty remainder gives minus infinity, which fails a near comparison instead of passing
// unnoticed.
double peakDb(const std::vector<float>& x, size_t from)
{
    float peak = 0.0f;
    for (size_t i = from; i < x.size(); ++i)
        peak = std::max(peak, std::fabs(x[i]));
    return 20.0 * std::log10(peak);
}
} // namespace

// Pins the curve to values worked out by hand, since other tests here take staticCurve as their
// reference.
TEST(Compressor, StaticCurveExamples)
{
    struct Case
    {
        float threshold, ratio, knee, level, expected;
    };
    // Without a knee, the part above the threshold is divided by the ratio: threshold -20, ratio
    // 4, level -8 gives -20 + 12 / 4 = -17. The knee reaches its full width to either side of the
    // threshold: with knee 10 at the threshold itself the gain is -0.75 * 10 * 10 / 40 = -1.875
    // dB, hence -21.875, and at +10 dB the straight line is met at -17.5. A ratio below 1 expands
    // downwards: -60 goes to -75, which is 5 dB above the -80 of the line without a knee.
    const Case cases[] = {
        {-12, 2, 8, 0, -6},           {-12, 2, 8, -20, -20},          {-30, 4, 0, 0, -22.5f},
        {-20, 4, 10, -20, -21.875f},  {-20, 4, 10, -25, -25.46875f},  {-20, 4, 10, -10, -17.5f},
        {-40, 0.5f, 10, -45, -47.5f}, {-40, 0.5f, 10, -60, -75},      {-40, 0.5f, 10, -30, -30},
        {-20, 1, 6, -7, -7},          {-20, 4, 0, -8, -17},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(Dynamics::staticCurve(c.level, c.threshold, c.ratio, c.knee), c.expected)
            << c.threshold << " " << c.ratio << " " << c.knee << " at " << c.level;
}

// CurveGain is the form that takes a linear amplitude. It is checked in both of its views, level
// in dB and gain as a factor, over ratios from strong expansion (0.01) to near limiting (100).
TEST(Compressor, FastCurveMatchesTheStaticCurve)
{
    for (float T : {-60.0f, -20.0f, -3.0f})
        for (float R : {0.01f, 0.5f, 1.0f, 2.0f, 100.0f})
            for (float K : {0.0f, 0.5f, 8.0f, 24.0f})
            {
                const dynamics::CurveGain curve(T, R, K);
                // The step of 0.37 dB keeps the levels from landing only on round numbers, while
                // the range still runs through both sides of each knee.
                for (float L = -100.0f; L <= 20.0f; L += 0.37f)
                {
                    const float want = Dynamics::staticCurve(L, T, R, K);
                    ASSERT_NEAR(curve.level(L), want, 1e-3f) << T << " " << R << " " << K << " at " << L;
                    // A single-precision gain has its smallest normal value near -759 dB. Ratio
                    // 0.01 goes far below that: threshold -3 and level -100 give -3 - 97 * 100 =
                    // -9703 dB, where the gain would round to zero and its logarithm would be
                    // infinite.
                    if (want - L < -700.0f)
                        continue; // below every gain floor the processors apply
                    // The curve is called with an amplitude, so the level is converted first and
                    // the resulting factor is turned back into dB. At ratio 0.01 the tolerance
                    // grows to 0.1 dB, a hundred times that of ratio 1.
                    const float z = std::pow(10.0f, L / 20.0f);
                    // The slope 1/R magnifies the level's rounding.
                    ASSERT_NEAR(20.0f * std::log10(curve(z)), want - L, 1e-3f * std::max(1.0f, 1.0f / R)) << T << " " << R << " " << K << " at " << L;
                }
            }
}

// The make-up is whatever lifts the curve's value at 0 dB to -6 dB. With threshold -30 and ratio
// 4, full scale comes out at -30 + 30 / 4 = -22.5 dB, so 16.5 dB is added. setFlat is left out
// here because it would switch the automatic make-up off.
TEST(Compressor, AutomaticMakeUpBringsFullScaleToMinusSix)
{
    Dynamics d;
    ASSERT_TRUE(d.setFormat(AudioFormat(1, kRate), AudioFormat(1, kRate)));
    d.setParameterValue(Dynamics::ThresholdLevel, -30.0f);
    d.setParameterValue(Dynamics::Ratio, 4.0f);
    d.setParameterValue(Dynamics::Knee, 0.0f);
    // A steady tone well below the threshold: unity gain, so only the
    // make-up of 16.5 dB shows.
    const auto out = runBlocks(d, sine(1, 48000, 1000, -50), {});
    EXPECT_NEAR(peakDb(out[0], 24000), -50.0 + 16.5, 0.05);
}

// Runs the whole chain, detector included, at 21 levels on both sides of the threshold. Knee 6
// also covers the curved part: a tone at -20 dB should settle at -21.125 dB.
TEST(Compressor, SteadyTonesFollowTheStaticCurve)
{
    for (float knee : {0.0f, 6.0f})
        for (double levelDb = -40.0; levelDb <= 0.0; levelDb += 2.0)
        {
            Dynamics d;
            ASSERT_TRUE(d.setFormat(AudioFormat(2, kRate), AudioFormat(2, kRate)));
            setFlat(d, -20.0f, 4.0f, knee);
            // A short release lets the gain settle well within the 36000 samples that are skipped
            // before the peak is read.
            d.setParameterValue(Dynamics::ReleaseTime, 50.0f);
            // 997 Hz does not divide the sample rate, so the samples fall on ever different phases
            // and the largest one comes close to the true crest.
            const auto out = runBlocks(d, sine(2, 48000, 997, levelDb), {});
            const double expected = Dynamics::staticCurve(static_cast<float>(levelDb), -20.0f, 4.0f, knee);
            EXPECT_NEAR(peakDb(out[0], 36000), expected, 0.1) << "level " << levelDb << " knee " << knee;
            EXPECT_NEAR(peakDb(out[1], 36000), expected, 0.1);
        }
}

// One point of the curve, -20 + 12 / 4 = -17 dB, reached through uneven blocks, so the settled
// level must not depend on where the blocks are cut.
TEST(Compressor, MinusEightPeakSineSettlesAtMinusSeventeen)
{
    Dynamics d;
    ASSERT_TRUE(d.setFormat(AudioFormat(1, kRate), AudioFormat(1, kRate)));
    setFlat(d, -20.0f, 4.0f, 0.0f);
    const auto out = runBlocks(d, sine(1, 96000, 440, -8), dyntest::randomSplit(96000, 700, 1));
    EXPECT_NEAR(peakDb(out[0], 48000), -17.0, 0.1);
}

// The times are measured on the gain itself, recorded by a gain writer, because the ripple of an
// audio signal would hide the moment at which 90 percent is reached.
TEST(Compressor, AttackAndReleaseCompleteNinetyPercentInTheirTimes)
{
    struct Case
    {
        float ratio, threshold, attackMs, releaseMs;
    };
    for (const Case& tc : {Case{4.0f, -20.0f, 10.0f, 100.0f}, Case{10.0f, -30.0f, 2.0f, 400.0f},
                           Case{0.5f, -20.0f, 5.0f, 50.0f}})
    {
        Dynamics d;
        ASSERT_TRUE(d.setFormat(AudioFormat(1, kRate), AudioFormat(1, kRate)));
        setFlat(d, tc.threshold, tc.ratio, 0.0f);
        // With the look-ahead at its shortest, the gain starts to move almost at the input's step
        // and the measured time is that of the smoothing alone.
        d.setParameterValue(Dynamics::Latency, 0.0f);
        d.setParameterValue(Dynamics::AttackTime, tc.attackMs);
        d.setParameterValue(Dynamics::ReleaseTime, tc.releaseMs);
        GainCollector gains;
        // Dynamics is handed a pointer, so the collector has to stay alive for as long as blocks
        // are processed.
        d.gainWriters.push_back(&gains);
        // Compressor: quiet, loud (attack), quiet (release). Expander: the
        // gain opens on the loud part, so attack is the rise.
        const int part = 48000;
        // The levels are about -40 and -0.9 dB, one on each side of every threshold used here. A
        // constant signal also keeps the detector free of ripple. At ratio 4 and threshold -20 the
        // gain goes from 1 to about 0.19; at ratio 0.5 it goes from 0.1 up to 1.
        const float quiet = 0.01f, loud = 0.9f;
        Signal32 in(1, 3 * part);
        for (int i = 0; i < 3 * part; ++i)
            in.getWritePointer(0)[i] = (i >= part && i < 2 * part) ? loud : quiet;
        runBlocks(d, in, dyntest::randomSplit(3 * part, 512, 3));
        const auto& g = gains.rows.rows[0];
        // Takes the gain just before the step and at the end of the part as the two ends of the
        // move, and returns the time in ms of the first sample that has covered 90 percent of it.
        // From 1 to 0.19 that is the first gain at or below about 0.27. start must be above 0, and
        // each part has to be long enough for the gain to settle. The absolute difference makes it
        // work for rising and falling gain alike.
        auto ninety = [&](int start, int end) {
            const float g0 = g[static_cast<size_t>(start - 1)], g1 = g[static_cast<size_t>(end - 1)];
            for (int i = start; i < end; ++i)
                if (std::fabs(g[static_cast<size_t>(i)] - g0) >= 0.9f * std::fabs(g1 - g0))
                    return (i - start) * 1000.0 / kRate;
            // Returned if the mark is never reached; far outside the tolerance, so the comparison
            // fails.
            return 1e9;
        };
        const double first = ninety(part, 2 * part), second = ninety(2 * part, 3 * part);
        // Ten percent of the set time plus 0.07 ms. The fixed part is slightly more than the three
        // samples (0.0625 ms) of look-ahead that remain at latency 0, which matters most for the 2
        // ms attack.
        EXPECT_NEAR(first, tc.attackMs, 0.1 * tc.attackMs + 0.07) << "ratio " << tc.ratio;
        EXPECT_NEAR(second, tc.releaseMs, 0.1 * tc.releaseMs + 0.07) << "ratio " << tc.ratio;
    }
}

// Checks that an external mono side chain replaces the main signal as the source of the gain, and
// that one of the wrong length is ignored in favour of the main signal.
TEST(Compressor, ExternalMonoSideChainDrivesBothChannelsEqually)
{
    Dynamics d;
    ASSERT_TRUE(d.setFormat(AudioFormat(2, kRate), AudioFormat(2, kRate)));
    setFlat(d, -30.0f, 4.0f, 0.0f);
    // With linking off, equal gains can come only from the shared side chain. Detected from the
    // main signal, the channels would differ widely: about -20 dB of gain for the one at -3 dB and
    // none for the one at -50 dB.
    d.setParameterValue(Dynamics::ChannelLinking, 0.0f);
    d.setParameterValue(Dynamics::SideChain, 1.0f);
    GainCollector gains;
    d.gainWriters.push_back(&gains);
    Signal32 main(2, 24000);
    const Signal32 a = sine(1, 24000, 300, -3), b = sine(1, 24000, 3000, -50);
    std::copy_n(a.getReadPointer(0), 24000, main.getWritePointer(0));
    std::copy_n(b.getReadPointer(0), 24000, main.getWritePointer(1));
    const Signal32 external = sine(1, 24000, 1000, -10);
    runBlocks(d, main, dyntest::randomSplit(24000, 1024, 4), &external);
    const auto& g = gains.rows.rows;
    ASSERT_EQ(g.size(), 2u);
    // Exact equality, since one mono source must give the very same gain to both channels.
    EXPECT_EQ(g[0], g[1]);
    // The side chain at -10 dB, not the main signal, sets the gain.
    EXPECT_NEAR(20.0 * std::log10(g[0].back()), Dynamics::staticCurve(-10, -30, 4, 0) + 10.0, 0.1);

    // A side chain of another length than the main block is not used.
    Dynamics e;
    ASSERT_TRUE(e.setFormat(AudioFormat(2, kRate), AudioFormat(2, kRate)));
    setFlat(e, -30.0f, 4.0f, 0.0f);
    e.setParameterValue(Dynamics::SideChain, 1.0f);
    Dynamics internal;
    ASSERT_TRUE(internal.setFormat(AudioFormat(2, kRate), AudioFormat(2, kRate)));
    setFlat(internal, -30.0f, 4.0f, 0.0f);
    // A full-scale chain of 100 samples against a main block of 24000. If it did steer the gain,
    // the output would differ from that of the instance without a side chain.
    const Signal32 shortChain = sine(1, 100, 1000, 0);
    std::vector<Signal32> outA, outB;
    e.process({main, shortChain}, outA, false);
    internal.process({main}, outB, false);
    // The fallback must be bit for bit the internal detection, not merely close to it.
    EXPECT_EQ(row(outA[0], 0), row(outB[0], 0));
    EXPECT_EQ(row(outA[0], 1), row(outB[0], 1));
}

// Checks the derived lengths. Look-ahead and detector window count samples at the oversampled
// rate, while outputLatency counts them at the stream's rate.
TEST(Compressor, LookAheadAndDetectorLengths)
{
    struct Case
    {
        float latencyMs, holdMs;
        int factor, lookAhead, window, outputLatency;
    };
    // 5 ms at 48 kHz is 240 samples, or 480 at factor 2; a hold of 10 ms adds 960 to the window,
    // giving 1440. The look-ahead does not go below 3 stream samples: 0.05 ms would be 2.4, so
    // factor 3 gives 3 * 3 = 9. The latency stays at 240 or 3 whatever the factor.
    for (const Case& c : {Case{5, 0, 1, 240, 240, 240}, Case{5, 10, 2, 480, 1440, 240}, Case{0, 0, 1, 3, 3, 3},
                          Case{0, 0, 4, 12, 12, 3}, Case{0.05f, 0, 3, 9, 9, 3}})
    {
        Dynamics d;
        d.setParameterValue(Dynamics::Latency, c.latencyMs);
        d.setParameterValue(Dynamics::HoldTime, c.holdMs);
        d.setParameterValue(Dynamics::Oversampling, static_cast<float>(c.factor));
        ASSERT_TRUE(d.setFormat(AudioFormat(2, kRate), AudioFormat(2, kRate)));
        EXPECT_EQ(d.getLookAheadLength(), c.lookAhead);
        EXPECT_EQ(d.getDetectorWindow(), c.window);
        EXPECT_EQ(d.getProcessingInfo().outputLatency, c.outputLatency);
        // The design length grows with the factor but stays a power of two: 2048 times 3 would be
        // 6144, and the result is 4096, the power of two below it.
        EXPECT_EQ(d.getDesignLength(), c.factor == 1 ? 2048 : (c.factor == 4 ? 8192 : 4096));
        // Block latency comes from the sample rate converters, so it is expected only when the
        // factor is above 1.
        EXPECT_EQ(d.getProcessingInfo().blockLatency > 0, c.factor > 1);
    }
}

// For factors 1 to 4: the cut into blocks must not change the output, the amount of output must
// match the reported block latency, and at ratio 1 the signal must come back unchanged except for
// the reported delay.
TEST(Compressor, BlockSplitsLatencyAndFlushAtEveryOversampling)
{
    const int n = 30000;
    Signal32 in(2, n);
    std::mt19937 rng(5);
    // Bursts of 40 tones between 50 Hz and 15 kHz (inside the converters' band).
    std::uniform_real_distribution<double> freq(50.0, 15000.0), ph(0.0, 2.0 * std::numbers::pi);
    for (int c = 0; c < 2; ++c)
    {
        float* x = in.getWritePointer(c);
        std::fill_n(x, n, 0.0f);
        for (int k = 0; k < 40; ++k)
        {
            const double f = freq(rng), p = ph(rng);
            // The tones fade over 2000 samples and leave the last 4000 silent, so a delayed output
            // still contains the whole signal.
            for (int i = 0; i < n - 4000; ++i) // ends in a zero crossing of the envelope's fade
                x[i] += static_cast<float>(std::min(1.0, (n - 4000 - i) / 2000.0)) * static_cast<float>(0.03 * std::sin(2.0 * std::numbers::pi * f * i / kRate + p));
        }
        // A slow swell between 0.1 and 1 makes the level rise and fall, so that the gain keeps
        // moving and a block cut at the wrong moment would show.
        for (int i = 0; i < n; ++i)
            x[i] *= static_cast<float>(0.55 + 0.45 * std::sin(2.0 * std::numbers::pi * i / 7000.0));
    }
    for (int factor = 1; factor <= 4; ++factor)
    {
        // Returns nothing because the fatal assertion inside needs a void function; such a failure
        // leaves this lambda, not the test.
        auto make = [&](Dynamics& d) {
            d.setParameterValue(Dynamics::Oversampling, static_cast<float>(factor));
            d.setParameterValue(Dynamics::HoldTime, 3.0f);
            ASSERT_TRUE(d.setFormat(AudioFormat(2, kRate), AudioFormat(2, kRate)));
            setFlat(d, -25.0f, 3.0f, 4.0f);
        };
        Dynamics whole, split;
        make(whole);
        make(split);
        const auto a = runBlocks(whole, in, {});
        const auto b = runBlocks(split, in, dyntest::randomSplit(n, 1500, static_cast<unsigned>(factor)));
        // Single blocks may return different amounts, but after the same input both instances must
        // have given out the same total.
        ASSERT_EQ(a[0].size(), b[0].size()) << factor;
        for (int c = 0; c < 2; ++c)
            for (size_t i = 0; i < a[0].size(); ++i)
                ASSERT_NEAR(a[static_cast<size_t>(c)][i], b[static_cast<size_t>(c)][i], 2e-5f)
                    << "factor " << factor << " sample " << i;

        const ProcessingInfo info = whole.getProcessingInfo();
        // Up to blockLatency samples may still be held in the converters at the end of the stream,
        // and never may more come out than went in.
        EXPECT_GE(static_cast<int>(a[0].size()), n - info.blockLatency) << factor;
        EXPECT_LE(static_cast<int>(a[0].size()), n) << factor;

        // Ratio 1: the output is the input delayed by outputLatency.
        Dynamics unity;
        make(unity);
        // Ratio 1 gives a gain of 1 at every level, so what is left to see is the delay and the
        // error of the converters.
        unity.setParameterValue(Dynamics::Ratio, 1.0f);
        const auto u = runBlocks(unity, in, dyntest::randomSplit(n, 800, 9));
        int bestLag = -1;
        double best = -1.0;
        // Finds the delay by correlation: the lag with the largest sum of products between output
        // and input wins. Broadband bursts give one clear peak. The search stops at 399 samples,
        // about 8.3 ms, so a longer latency set here would need a wider range.
        for (int lag = 0; lag < 400; ++lag)
        {
            double sum = 0.0;
            for (int i = 0; i + lag < static_cast<int>(u[0].size()); ++i)
                sum += static_cast<double>(u[0][static_cast<size_t>(i + lag)]) * in.getReadPointer(0)[i];
            if (sum > best)
                best = sum, bestLag = lag;
        }
        EXPECT_EQ(bestLag, info.outputLatency) << factor;
        double err = 0.0, ref = 0.0;
        // The last 200 samples are left out as well, which keeps the end of the stream out of the
        // error.
        for (int i = 500; i + bestLag < static_cast<int>(u[0].size()) - 200; ++i) // after the abrupt start
        {
            const double e = u[0][static_cast<size_t>(i + bestLag)] - in.getReadPointer(0)[i];
            err += e * e;
            ref += static_cast<double>(in.getReadPointer(0)[i]) * in.getReadPointer(0)[i];
        }
        // Error energy relative to signal energy. Without converters the error must stay below a
        // millionth of the amplitude (-120 dB); with them -70 dB, about 0.0003, is allowed for
        // their filters.
        EXPECT_LT(10.0 * std::log10(err / ref), factor == 1 ? -120.0 : -70.0) << factor;
    }
}

// A converter restart (at the format and at every reset) shifts the
// oversampled side chain off its filter's partition grid; the filter is then
// laid out on the grid again from its kept input. The output is the one of
// whole-block processing, which never realigns, across resets and for other
// announced block lengths.
TEST(Compressor, SideChainFilterRealignmentKeepsTheOutput)
{
    // 17000 is a multiple of neither block length (it leaves 104 for 512 and for 256), so the
    // first part ends in a short block before the reset.
    const int n = 40000, cut = 17000;
    const Signal32 in = swellingNoise(n, 12, 900.0);
    struct Case
    {
        int factor, block;
    };
    for (const Case& k : {Case{2, 512}, Case{3, 512}, Case{4, 512}, Case{4, 256}})
    {
        const auto make = [&](Dynamics& d) {
            d.setParameterValue(Dynamics::Oversampling, static_cast<float>(k.factor));
            d.setParameterValue(Dynamics::EnableLowCut, 1.0f);
            d.setParameterValue(Dynamics::LowCutFrequency, 300.0f);
            // Announced before the format is set. The first blocks then have the announced length,
            // apart from the remainder at the end of each part.
            d.setEstimatedBlockSize(k.block);
            ASSERT_TRUE(d.setFormat(AudioFormat(2, kRate), AudioFormat(2, kRate)));
            setFlat(d, -24.0f, 4.0f, 0.0f);
            // Without a running filter there would be nothing to realign and the comparison below
            // would prove nothing.
            ASSERT_TRUE(d.hasSideChainFilter());
        };
        // mixed: the first part in one block (longer than the kept input),
        // the rest in blocks, so that its realignment reads what the long
        // block left behind.
        Dynamics whole, blocks, mixed;
        make(whole);
        make(blocks);
        make(mixed);
        const Signal32 first = dyntest::slice(in, 0, cut), second = dyntest::slice(in, cut, n - cut);
        // Whole blocks first, the remainder last, so the sizes add up to each part: 33 * 512 + 104
        // = 17000 and 44 * 512 + 472 = 23000.
        std::vector<int> split(static_cast<size_t>(cut / k.block), k.block), rest(static_cast<size_t>((n - cut) / k.block), k.block);
        split.push_back(cut % k.block);
        rest.push_back((n - cut) % k.block);
        auto a = runBlocks(whole, first, {});
        auto b = runBlocks(blocks, first, split);
        auto x = runBlocks(mixed, first, {});
        EXPECT_GE(blocks.getSideChainRealignments(), 1) << k.factor;
        // Kept so that the check after the reset asks for new realignments and is not met by those
        // of the first part.
        const int64_t before = blocks.getSideChainRealignments();
        whole.reset();
        blocks.reset();
        mixed.reset();
        const auto a2 = runBlocks(whole, second, {});
        const auto b2 = runBlocks(blocks, second, rest);
        const auto x2 = runBlocks(mixed, second, rest);
        EXPECT_GE(mixed.getSideChainRealignments(), 1) << k.factor;
        EXPECT_GT(blocks.getSideChainRealignments(), before) << k.factor << ": after the reset";
        // Confirms that the reference is what it is taken for: an output made without any
        // realignment.
        EXPECT_EQ(whole.getSideChainRealignments(), 0) << k.factor;
        for (int c = 0; c < 2; ++c)
        {
            // Both parts are joined per channel, so that one comparison covers the stretch before
            // the reset, the restart and what follows.
            a[static_cast<size_t>(c)].insert(a[static_cast<size_t>(c)].end(), a2[static_cast<size_t>(c)].begin(), a2[static_cast<size_t>(c)].end());
            b[static_cast<size_t>(c)].insert(b[static_cast<size_t>(c)].end(), b2[static_cast<size_t>(c)].begin(), b2[static_cast<size_t>(c)].end());
            x[static_cast<size_t>(c)].insert(x[static_cast<size_t>(c)].end(), x2[static_cast<size_t>(c)].begin(), x2[static_cast<size_t>(c)].end());
            for (const auto* other : {&b, &x})
            {
                const auto& o = (*other)[static_cast<size_t>(c)];
                ASSERT_EQ(a[static_cast<size_t>(c)].size(), o.size()) << k.factor;
                for (size_t i = 0; i < o.size(); ++i)
                    ASSERT_NEAR(a[static_cast<size_t>(c)][i], o[i], 2e-5f)
                        << "factor " << k.factor << ", blocks of " << k.block << ", sample " << i
                        << (other == &x ? " (one long block first)" : "");
            }
        }
    }
}

// The side-chain filter follows the host's block length when it is not
// announced (partitions re-cut for each steady length); the output stays that
// of announced 512-sample blocks within float rounding, at most 2e-5 of its
// peak, at oversampling 1 and 4.
TEST(Compressor, SideChainFilterFollowsUnannouncedBlocks)
{
    const int n = 50000;
    const Signal32 in = swellingNoise(n, 21, 700.0);
    struct Sequence
    {
        const char* name;
        std::vector<int> blocks; // cycled
        int partition;           // expected at the end at oversampling 1 (0: not checked)
    };
    // A partition need not be the block itself: blocks of 1000 are expected to give partitions of
    // 500, two to a block. The ragged list has no steady length, so only its output is checked.
    const Sequence sequences[] = {
        {"480", {480}, 480},
        {"1000", {1000}, 500},
        {"steady lengths that change", dyntest::blockRuns({{480, 20}, {1000, 7}, {300, 9}, {37, 3}, {960, 30}}), 480},
        {"ragged", dyntest::randomSplit(n, 1100, 22), 0},
    };
    for (int factor : {1, 4})
    {
        // Builds a new instance for each run, so that no partition size carries over from an
        // earlier sequence. An announced length of 0 means that the host has told nothing.
        const auto process = [&](int announced, const std::vector<int>& blocks, int* partition) {
            Dynamics d;
            d.setParameterValue(Dynamics::Oversampling, static_cast<float>(factor));
            d.setParameterValue(Dynamics::EnableLowCut, 1.0f);
            d.setParameterValue(Dynamics::LowCutFrequency, 300.0f);
            d.setEstimatedBlockSize(announced);
            EXPECT_TRUE(d.setFormat(AudioFormat(2, kRate), AudioFormat(2, kRate)));
            setFlat(d, -30.0f, 4.0f, 0.0f);
            std::vector<Signal32> outputs;
            const auto out = dyntest::runInBlocks(
                [&](const Signal32& x) {
                    d.process(std::vector<Signal32>{x}, outputs, false);
                    return outputs[0];
                },
                in, blocks);
            // Read after the last block, when the partitions have adapted to the lengths seen.
            if (partition != nullptr)
                *partition = d.getSideChainPartitionSize();
            return out;
        };
        const auto want = process(512, {512}, nullptr);
        const float peak = dyntest::peakOf(want);
        // The tolerance below is relative to this peak, so a nearly silent reference would make it
        // meaningless.
        ASSERT_GT(peak, 0.05f);
        for (const Sequence& q : sequences)
        {
            int partition = 0;
            const float worst = dyntest::largestDifference(process(0, q.blocks, &partition), want);
            EXPECT_LE(worst, 2e-5f * peak) << q.name << ", oversampling " << factor;
            if (q.partition > 0)
            {
                // Partitions count oversampled samples: the 500 expected for blocks of 1000 become
                // 2000 at factor 4.
                EXPECT_EQ(partition, factor * q.partition) << q.name << ", oversampling " << factor;
            }
        }
    }
}

// With threshold -40 and ratio 20, a tone at -1 dB would get -40 + 39 / 20 = -38.05 dB, about 37
// dB of reduction. That is so much that range, bypass and mix each leave a plain mark. Range 6
// stops the gain at -6 dB and gives -7; range 60 does not come into play.
TEST(Compressor, RangeBypassAndMix)
{
    const Signal32 loud = sine(1, 24000, 500, -1);
    struct Case
    {
        const char* name;
        float range, mix;
        bool bypass;
        double expectedDb;
    };
    for (const Case& c : {Case{"range 0 forces unity", 0.0f, 100.0f, false, -1.0},
                          Case{"range 6 floors the gain", 6.0f, 100.0f, false, -7.0},
                          Case{"bypass", 60.0f, 100.0f, true, -1.0},
                          Case{"mix 0 is the dry signal", 60.0f, 0.0f, false, -1.0}})
    {
        Dynamics d;
        ASSERT_TRUE(d.setFormat(AudioFormat(1, kRate), AudioFormat(1, kRate)));
        setFlat(d, -40.0f, 20.0f, 0.0f);
        d.setParameterValue(Dynamics::Range, c.range);
        d.setParameterValue(Dynamics::Mix, c.mix);
        std::vector<Signal32> out;
        d.process({loud}, out, c.bypass);
        EXPECT_NEAR(peakDb(row(out[0]), 12000), c.expectedDb, 0.05) << c.name;
    }
}

// The order of the steps matters, as one instance goes from no format through a refused one to a
// valid one. Up to the valid format a block must come out exactly as it went in.
TEST(Compressor, UnformattedRefusedAndMismatchedBlocksPassThrough)
{
    const Signal32 in = sine(3, 600, 1000, -3);
    Dynamics d;
    std::vector<Signal32> out;
    d.process({in}, out, false);
    EXPECT_EQ(row(out[0], 2), row(in, 2)) << "before any format";
    // Input and output formats with different sample rates are refused.
    EXPECT_FALSE(d.setFormat(AudioFormat(2, 48000), AudioFormat(2, 44100)));
    d.process({in}, out, false);
    EXPECT_EQ(row(out[0], 0), row(in, 0)) << "after a refused format";

    ASSERT_TRUE(d.setFormat(AudioFormat(2, kRate), AudioFormat(2, kRate)));
    d.process({in}, out, false);
    // The output keeps the three channels of the block although the format has two; the third is
    // copied through undelayed.
    ASSERT_EQ(out[0].getNumOfChannels(), 3);
    EXPECT_EQ(row(out[0], 2), row(in, 2)) << "a channel beyond the format";
    // An empty block is valid input and gives an empty output.
    d.process({Signal32(2, 0)}, out, false);
    EXPECT_EQ(out[0].getNumOfSamples(), 0);
}

// Follows a side-chain filter as it appears, changes and goes away, then checks the scale of the
// analyzer.
TEST(Compressor, SideChainFilterAndAnalyzer)
{
    Dynamics d;
    ASSERT_TRUE(d.setFormat(AudioFormat(2, kRate), AudioFormat(2, kRate)));
    EXPECT_FALSE(d.hasSideChainFilter());
    // A peak of 0 dB: a flat minimum-phase response.
    d.setParameterValue(Dynamics::EnablePeak, 1.0f);
    std::vector<Signal32> out;
    // A changed parameter reaches the filter when the next block is processed, hence the short
    // silent block before the filter is looked at. The same holds for switching the band off
    // further down.
    d.process({Signal32(2, 64, 0.0f)}, out, false);
    ASSERT_TRUE(d.hasSideChainFilter());
    {
        const Signal32& h = d.getSideChainResponse();
        ComplexSignal32 spectrum;
        FourierTransform fft;
        fft.forwardReal(h, spectrum);
        // The magnitude must be 1 at every bin. This checks the impulse response itself, not only
        // that a filter exists.
        for (int k = 0; k < spectrum.getNumOfSamples(); ++k)
            ASSERT_NEAR(std::abs(spectrum.getReadPointer(0)[k]), 1.0f, 1e-3f) << k;
    }
    d.setParameterValue(Dynamics::EnablePeak, 0.0f);
    d.process({Signal32(2, 64, 0.0f)}, out, false);
    EXPECT_FALSE(d.hasSideChainFilter());

    // A low cut at 1 kHz takes a 100 Hz tone out of the side chain.
    d.setParameterValue(Dynamics::EnableLowCut, 1.0f);
    d.setParameterValue(Dynamics::LowCutFrequency, 1000.0f);
    d.setParameterValue(Dynamics::LowCutSlope, 48.0f);
    setFlat(d, -30.0f, 4.0f, 0.0f);
    const auto low = runBlocks(d, sine(2, 48000, 100, -6), {});
    // The tone is 24 dB over the threshold and would come out at -30 + 24 / 4 = -24 dB. It stays
    // at -6 dB because the detector no longer hears it: the filter acts on the side chain and
    // leaves the audio path alone.
    EXPECT_NEAR(peakDb(low[0], 24000), -6.0, 0.1);

    // Analyzer: 2048-sample frames, 1025 values; a full-scale sine reads
    // about 1.0 at its bin.
    Dynamics a;
    ASSERT_TRUE(a.setFormat(AudioFormat(1, kRate), AudioFormat(1, kRate)));
    // Set before processing, since the spectrum is made from the samples that pass while it is on.
    a.analyzerEnabled = true;
    // One bin is 48000 / 2048 = 23.4375 Hz. A tone at exactly 100 bins, 2343.75 Hz, falls in the
    // middle of its bin, so its full amplitude can be read there.
    const double binHz = kRate / 2048.0;
    runBlocks(a, sine(1, 20000, 100 * binHz, 0), dyntest::randomSplit(20000, 999, 2));
    ASSERT_TRUE(a.analyseSideChain());
    std::lock_guard lock(a.analyzerMutex);
    ASSERT_EQ(a.sideChainSpectrum.getNumOfSamples(), 1025);
    EXPECT_NEAR(a.sideChainSpectrum.getReadPointer(0)[100], 1.0f, 0.02f);
    EXPECT_LT(a.sideChainSpectrum.getReadPointer(0)[300], 0.01f);
}

// The side chain is analysed as the sum of its channels: a half-scale tone
// of its own in each channel reads about 0.5 at its bin, however many
// channels, over more samples than the queue holds (at 4x, where the queue
// fills with oversampled samples), and a bin between the tones stays low.
TEST(Compressor, SideChainSpectrumIsTheSumOfEveryChannel)
{
    // Counted at the stream's rate for factor 4 too: the spectrum keeps 1025 values and the tones
    // keep their bins at any oversampling.
    const double binHz = kRate / 2048.0;
    for (int factor : {1, 4})
        for (int channels : {1, 2, 3})
        {
            const std::string label = std::to_string(channels) + " channels at " + std::to_string(factor) + "x";
            Dynamics d;
            d.setParameterValue(Dynamics::Oversampling, static_cast<float>(factor));
            ASSERT_TRUE(d.setFormat(AudioFormat(channels, kRate), AudioFormat(channels, kRate)));
            d.analyzerEnabled = true;
            const int n = 96000;
            Signal32 in(channels, n);
            // Channel c gets its tone at bin 40 + 30 * c, so 40, 70 and 100. Tones of their own
            // tell a sum from a mean: with two channels a mean would read 0.25 in place of 0.5.
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < n; ++i)
                    in.getWritePointer(c)[i] =
                        0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * (40 + 30 * c) * binHz * i / kRate));
            runBlocks(d, in, dyntest::randomSplit(n, 1100, static_cast<unsigned>(channels)));
            ASSERT_TRUE(d.analyseSideChain()) << label;
            std::lock_guard lock(d.analyzerMutex);
            ASSERT_EQ(d.sideChainSpectrum.getNumOfSamples(), 1025) << label;
            const float* bins = d.sideChainSpectrum.getReadPointer(0);
            for (int c = 0; c < channels; ++c)
                EXPECT_NEAR(bins[40 + 30 * c], 0.5f, 0.02f) << label << ", channel " << c;
            // Bin 55 lies halfway between the first two tones.
            EXPECT_LT(bins[55], 0.02f) << label;
        }
}

// Needs ffmpeg, sox, lv2apply and the LSP plug-in on the machine; a tool that fails makes the test
// fail, not skip.
TEST(Compressor, ToneStepsAgreeWithFfmpegAndLsp)
{
    // 1 kHz square-wave steps from -40 to 0 dB, one second each: a steady
    // rectified level, which the peer's smoothed peak detector reads as it is.
    const int step = 48000;
    std::vector<double> levels;
    for (double l = -40.0; l <= 0.0; l += 2.0)
        levels.push_back(l);
    const int n = step * static_cast<int>(levels.size());
    std::vector<float> x(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
    {
        // 24 samples up and 24 down make a period of 48, which is 1 kHz. Dividing the sample index
        // by the step length picks the level, from -40 dB in the first second to 0 dB in the 21st.
        const double a = std::pow(10.0, levels[static_cast<size_t>(i / step)] / 20.0);
        x[static_cast<size_t>(i)] = static_cast<float>((i / 24) % 2 == 0 ? a : -a);
    }
    Dynamics d;
    ASSERT_TRUE(d.setFormat(AudioFormat(1, kRate), AudioFormat(1, kRate)));
    setFlat(d, -20.0f, 4.0f, 0.0f);
    const Signal32 in = dyntest::fromRows({x});
    const auto ours = runBlocks(d, in, dyntest::randomSplit(n, 1024, 8))[0];
    const int lag = d.getProcessingInfo().outputLatency;

    dyntest::TempFolder folder;
    // The threshold is given as a linear amplitude: 0.1 is the -20 dB set on our side. Ratio 4 and
    // no make-up also match.
    const auto peer = dyntest::ffmpegFilter(
        folder, {x}, "acompressor=threshold=0.1:ratio=4:knee=1:attack=10:release=200:detection=peak:makeup=1")[0];
    ASSERT_GE(peer.size(), x.size());
    dyntest::writeFloats(folder.file("in.f32"), x);
    int status = 0;

    // LSP Compressor Stereo through lv2apply: peak side chain, hard knee.
    const std::string raw = " -t raw -r 48000 -e floating-point -b 32 ";
    // The plug-in is stereo, so the mono signal is copied to both channels; the left one is taken
    // back out afterwards.
    dyntest::run("sox" + raw + "-c 1 " + folder.file("in.f32") + " -c 2 " + folder.file("in.wav") + " remix 1 1 2>&1",
                 status);
    ASSERT_EQ(status, 0) << "sox failed";
    const std::string lsp = dyntest::run("lv2apply -i " + folder.file("in.wav") + " -o " + folder.file("lsp.wav") +
                                             " -c al 0.1 -c cr 4 -c kn 1 -c scm 0 -c at 10 -c rt 200 -c mk 1 "
                                             "http://lsp-plug.in/plugins/lv2/compressor_stereo 2>&1",
                                         status);
    ASSERT_EQ(status, 0) << "lv2apply with LSP Compressor Stereo failed: " << lsp.substr(0, 300);
    dyntest::run("sox " + folder.file("lsp.wav") + raw + folder.file("lsp.f32") + " remix 1 2>&1", status);
    ASSERT_EQ(status, 0) << "sox failed";
    const auto lspOut = dyntest::readFloats(folder.file("lsp.f32"));
    ASSERT_GE(lspOut.size(), x.size());
    for (size_t k = 0; k < levels.size(); ++k)
    {
        // The last quarter of each step, once both have settled.
        const size_t from = k * step + 3 * step / 4;
        // Our output is read lag samples further on, so the last step ends early enough to keep
        // that index inside the output.
        const size_t to = std::min<size_t>((k + 1) * step, ours.size() - static_cast<size_t>(lag));
        float a = 0.0f, b = 0.0f, l = 0.0f;
        for (size_t i = from; i < to; ++i)
        {
            // Peaks over a quarter of a second are compared, not single samples. The level is
            // constant there, so the other two outputs need no alignment.
            a = std::max(a, std::fabs(ours[i + static_cast<size_t>(lag)]));
            b = std::max(b, std::fabs(peer[i]));
            l = std::max(l, std::fabs(lspOut[i]));
        }
        const double oursDb = 20.0 * std::log10(a), peerDb = 20.0 * std::log10(b), lspDb = 20.0 * std::log10(l);
        EXPECT_NEAR(oursDb, lspDb, 0.5) << "LSP, input level " << levels[k] << " dB";
        EXPECT_NEAR(oursDb, Dynamics::staticCurve(static_cast<float>(levels[k]), -20, 4, 0), 0.1) << levels[k];
        // The peer's knee is 1 dB wide: compared from 2 dB beyond the threshold.
        if (std::fabs(levels[k] + 20.0) >= 2.0)
        {
            EXPECT_NEAR(oursDb, peerDb, 0.5) << "input level " << levels[k] << " dB";
        }
    }
}


// Measures how long after the drop the gain begins to rise, with and without hold, and expects the
// difference to be the hold time.
TEST(Compressor, HoldDelaysTheRelease)
{
    auto releaseStart = [](float holdMs) {
        Dynamics d;
        EXPECT_TRUE(d.setFormat(AudioFormat(1, kRate), AudioFormat(1, kRate)));
        setFlat(d, -30.0f, 8.0f, 0.0f);
        d.setParameterValue(Dynamics::Latency, 0.0f);
        d.setParameterValue(Dynamics::HoldTime, holdMs);
        d.setParameterValue(Dynamics::ReleaseTime, 20.0f);
        GainCollector gains;
        d.gainWriters.push_back(&gains);
        Signal32 in(1, 24000);
        // The drop from about -0.9 to -60 dB at sample 12000 crosses the threshold at once. The
        // 250 ms after it leave room for a hold of 50 ms and the release.
        for (int i = 0; i < 24000; ++i)
            in.getWritePointer(0)[i] = i < 12000 ? 0.9f : 0.001f;
        runBlocks(d, in, dyntest::randomSplit(24000, 600, 5));
        const auto& g = gains.rows.rows[0];
        // The last gain before the drop. The release counts as started once the gain is 1 percent
        // above it, which for roughly 0.053 here is a very small step.
        const float settled = g[11999];
        for (size_t i = 12000; i < g.size(); ++i)
            if (g[i] > settled * 1.01f)
                return static_cast<double>(i - 12000) * 1000.0 / kRate;
        return 1e9;
    };
    const double none = releaseStart(0.0f);
    EXPECT_LT(none, 1.0);
    for (float hold : {10.0f, 50.0f})
        EXPECT_NEAR(releaseStart(hold) - none, hold, 0.2) << "hold " << hold << " ms";
}

// Redesigns while running reuse a spare filter and kept buffers; the
// response and every output sample are those of a filter built anew.
TEST(Compressor, SideChainRedesignsMatchNewFilters)
{
    struct Announcement
    {
        int length;
        bool afterFormat; // told only while a side-chain filter runs
    };
    for (int factor : {1, 4})
        for (const Announcement announced : {Announcement{0, false}, Announcement{480, false}, Announcement{480, true}})
        {
            const std::string label = "oversampling " + std::to_string(factor) + ", announced " +
                                      std::to_string(announced.length) + (announced.afterFormat ? " late" : "");
            Dynamics reused, rebuilt;
            // The reference allocates at every redesign, while the other instance reuses what it
            // has. Apart from this both get the same calls in the same order.
            rebuilt.setAllocatingRedesign(true);
            for (Dynamics* d : {&reused, &rebuilt})
            {
                setFlat(*d, -30.0f, 4.0f, 0.0f);
                d->setParameterValue(Dynamics::Oversampling, static_cast<float>(factor));
                if (!announced.afterFormat)
                    d->setEstimatedBlockSize(announced.length);
                ASSERT_TRUE(d->setFormat(AudioFormat(2, kRate), AudioFormat(2, kRate)));
                d->analyzerEnabled = true;
            }
            const auto blocks = sidechaintest::blocks(sidechaintest::blocksForAllChanges(), 480);
            std::vector<Signal32> a, b;
            int redesigns = 0;
            for (int k = 0; k < static_cast<int>(blocks.size()); ++k)
            {
                sidechaintest::applyChange(reused, k);
                sidechaintest::applyChange(rebuilt, k);
                if (announced.afterFormat && k == 10)
                {
                    // The late announcement is meant to hit a filter that is already running, so
                    // the test first makes sure there is one.
                    ASSERT_TRUE(reused.hasSideChainFilter());
                    reused.setEstimatedBlockSize(announced.length);
                    rebuilt.setEstimatedBlockSize(announced.length);
                }
                reused.process({blocks[static_cast<size_t>(k)]}, a, false);
                rebuilt.process({blocks[static_cast<size_t>(k)]}, b, false);
                ASSERT_EQ(reused.hasSideChainFilter(), rebuilt.hasSideChainFilter()) << label << ", block " << k;
                ASSERT_EQ(reused.getSideChainPartitionSize(), rebuilt.getSideChainPartitionSize())
                    << label << ", block " << k;
                // Responses are compared at the first block of each change, after processing,
                // because that is when a redesign has taken effect. The outputs are compared at
                // every block.
                if (k % sidechaintest::kBlocksPerChange == 0 && reused.hasSideChainFilter())
                {
                    ++redesigns;
                    const Signal32& h = reused.getSideChainResponse();
                    const Signal32& g = rebuilt.getSideChainResponse();
                    ASSERT_EQ(h.getNumOfChannels(), 2) << label;
                    ASSERT_EQ(h.getNumOfSamples(), g.getNumOfSamples()) << label;
                    for (int c = 0; c < 2; ++c)
                        ASSERT_EQ(row(h, c), row(g, c)) << label << ", block " << k << ", channel " << c;
                }
                ASSERT_EQ(a[0].getNumOfSamples(), b[0].getNumOfSamples()) << label << ", block " << k;
                for (int c = 0; c < 2; ++c)
                    ASSERT_EQ(row(a[0], c), row(b[0], c)) << label << ", block " << k << ", channel " << c;
            }
            // Guards the test itself: with few or no active filters the comparisons above would
            // pass without testing much.
            EXPECT_GT(redesigns, 15) << label;
            ASSERT_TRUE(reused.analyseSideChain()) << label;
            ASSERT_TRUE(rebuilt.analyseSideChain()) << label;
            std::lock_guard la(reused.analyzerMutex), lb(rebuilt.analyzerMutex);
            ASSERT_GT(reused.sideChainSpectrum.getNumOfSamples(), 0) << label;
            // The analyzer is fed from the side chain, so equal spectra show that its state came
            // through the redesigns as well.
            EXPECT_EQ(row(reused.sideChainSpectrum, 0), row(rebuilt.sideChainSpectrum, 0)) << label;
        }
}

// The side-chain spectrum worked out from the queue by a reader equals the
// one processing works out block by block, bit for bit: however often the
// reader comes (never, so that a full queue is analysed by processing, at
// every block, now and then, or from another thread all the while), with
// the stream restarted by a reset and by another factor in between.
TEST(Compressor, QueuedSideChainAnalysisEqualsTheAnalysisOfEveryBlock)
{
    enum Reading
    {
        never,
        everyBlock,
        everySeventh,
        otherThread
    };
    const std::vector<std::pair<Reading, const char*>> readings = {
        {never, "never read"}, {everyBlock, "read at every block"}, {everySeventh, "read at every 7th block"},
        {otherThread, "read from another thread"}};
    // One seeded generator gives both lengths and noise, so the 400 blocks are the same for each
    // factor and way of reading. Lengths run from 64 to 1563 samples, so blocks and analysis
    // frames of 2048 keep shifting against each other.
    std::mt19937 rng(11);
    std::normal_distribution<float> g(0.0f, 0.3f);
    std::vector<Signal32> blocks;
    for (int k = 0; k < 400; ++k)
    {
        const int n = 64 + static_cast<int>(rng() % 1500);
        Signal32 b(2, n);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                b.getWritePointer(c)[i] = g(rng) + 0.5f * static_cast<float>(std::sin(0.05 * (k * 1500 + i) * (c + 1)));
        blocks.push_back(std::move(b));
    }
    for (int factor : {1, 2, 4})
        for (const auto& [reading, name] : readings)
        {
            const std::string label = std::string(name) + ", oversampling " + std::to_string(factor);
            Dynamics queued, inlined;
            // The reference analyses within process, block by block. The other instance only
            // queues samples until a reader comes or room runs out.
            inlined.setInlineAnalysis(true);
            for (Dynamics* d : {&queued, &inlined})
            {
                d->setParameterValue(Dynamics::Oversampling, static_cast<float>(factor));
                d->setParameterValue(Dynamics::EnableLowCut, 1.0f);
                ASSERT_TRUE(d->setFormat(AudioFormat(2, kRate), AudioFormat(2, kRate)));
                d->analyzerEnabled = true;
            }
            // Atomic because the reader thread polls it while this thread sets it.
            std::atomic<bool> stop{false};
            std::thread reader;
            if (reading == otherThread)
                reader = std::thread([&] {
                    while (!stop.load())
                    {
                        queued.analyseSideChain();
                        std::this_thread::yield();
                    }
                });
            std::vector<Signal32> a, b;
            for (int k = 0; k < static_cast<int>(blocks.size()); ++k)
            {
                for (Dynamics* d : {&queued, &inlined})
                {
                    // Both changes reach the two instances before the same block, so their streams
                    // restart at the same sample.
                    if (k == 150)
                        d->reset();
                    if (k == 260)
                        d->setParameterValue(Dynamics::Oversampling, static_cast<float>(factor == 4 ? 2 : 4));
                }
                if (reading == otherThread)
                {
                    // A reader held up while it analyses a full queue makes
                    // processing drop a block (it never waits for it): the
                    // reader is given time to make room, however the threads
                    // are scheduled.
                    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                    // Room for 16384 samples is more than any block needs: the longest, 1563
                    // samples at factor 4, takes 6252. The deadline turns a reader that has
                    // stopped into a failed assertion instead of an endless wait.
                    while (queued.getSideChainQueueRoom() < 8 * 2048 && std::chrono::steady_clock::now() < until)
                        std::this_thread::yield();
                    ASSERT_GE(queued.getSideChainQueueRoom(), 8 * 2048) << label << ", block " << k;
                }
                queued.process({blocks[static_cast<size_t>(k)]}, a, false);
                inlined.process({blocks[static_cast<size_t>(k)]}, b, false);
                if (reading == everyBlock || (reading == everySeventh && k % 7 == 6))
                {
                    // Called on the processing thread right after the block, so here reading and
                    // processing alternate and never overlap.
                    ASSERT_TRUE(queued.analyseSideChain()) << label;
                }
            }
            // The reader is stopped and joined before the final analysis, so that the last samples
            // are taken from the queue by this thread alone.
            stop = true;
            if (reader.joinable())
                reader.join();
            if (reading == never)
            {
                // Processing analysed what it had to make room for.
                std::lock_guard lock(queued.analyzerMutex);
                // Checked before this test has called analyseSideChain at all, so the spectrum can
                // only come from processing. The lock ends with this scope, ahead of the next
                // analysis.
                ASSERT_EQ(queued.sideChainSpectrum.getNumOfSamples(), 1025) << label;
            }
            // Works off what is still queued; until then the queued instance may lag behind the
            // one that analyses inline.
            ASSERT_TRUE(queued.analyseSideChain()) << label;
            std::lock_guard la(queued.analyzerMutex), lb(inlined.analyzerMutex);
            ASSERT_EQ(inlined.sideChainSpectrum.getNumOfSamples(), 1025) << label;
            EXPECT_EQ(row(queued.sideChainSpectrum, 0), row(inlined.sideChainSpectrum, 0)) << label;
        }
}

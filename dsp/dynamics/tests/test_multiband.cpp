/*
 * Tests the four-band compressor through its public parameters, its crossover and band responses,
 * and its output streams. Helpers make noise or a tone, set up one working band and push a signal
 * through in random blocks. The results are then held against the delayed input, the processor's
 * own static curve, a response computed in Python or an external compressor. Parameters that
 * belong to a band or crossover lie next to each other, so the tests reach them as a base index
 * plus the band's number. Most tests configure first and set the format last.
 */
#include "dsp/dynamics/Tierlo.h"

#include "core/files/MemoryStream.h"
#include "support/DynamicsTestTools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <iostream>
#include <numbers>

using namespace velk::audio;
using dyntest::row;

namespace
{
constexpr double kRate = 48000.0;

using Collecting = dyntest::CollectingWriter;

// A fixed seed makes the signal repeatable. One generator runs on through the channels, so they
// carry different noise of the same level.
Signal32 noise(int channels, int n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> g(0.0f, 0.2f);
    Signal32 s(channels, n);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            s.getWritePointer(c)[i] = g(rng);
    return s;
}

// Sends the signal through in random blocks of up to 3000 samples and joins the output. The
// processor is not reset, so a second call on the same instance would carry on from the first.
std::vector<std::vector<float>> run(Tierlo& t, const Signal32& in, unsigned seed, bool bypass = false)
{
    dyntest::Collector out;
    int at = 0;
    for (int b : dyntest::randomSplit(in.getNumOfSamples(), 3000, seed))
    {
        out.add(t.process(dyntest::slice(in, at, b), bypass));
        at += b;
    }
    return out.rows;
}

// A tone in one band that alone compresses (hard knee); the others at
// ratio 1.
struct BandCase
{
    // Counted from zero; the messages add one.
    int band;
    double frequency, levelDb;
    float ratio, threshold;
};

// The level is the peak of the sine, not its effective value: -8 dB gives an amplitude of about
// 0.398.
std::vector<float> tone(const BandCase& k, int n)
{
    std::vector<float> x(static_cast<size_t>(n));
    const double a = std::pow(10.0, k.levelDb / 20.0);
    for (int i = 0; i < n; ++i)
        x[static_cast<size_t>(i)] = static_cast<float>(a * std::sin(2.0 * std::numbers::pi * k.frequency * i / kRate));
    return x;
}

void compressOneBand(Tierlo& t, const BandCase& k)
{
    // All ratios go to 1 first and the chosen band is set afterwards; the other order would wipe
    // out its ratio.
    for (int b = 0; b < Tierlo::numBands; ++b)
        t.setParameterValue(Tierlo::Ratio + b, 1.0f);
    t.setParameterValue(Tierlo::Ratio + k.band, k.ratio);
    t.setParameterValue(Tierlo::ThresholdLevel + k.band, k.threshold);
    t.setParameterValue(Tierlo::Knee + k.band, 0.0f);
}

// Evaluates the Fourier sum of the first channel at one frequency. The frequency need not fall on
// a bin, so the response can be read at the exact pitch of a tone.
double magnitudeAt(const Signal32& h, double frequency)
{
    std::complex<double> sum = 0.0;
    for (int i = 0; i < h.getNumOfSamples(); ++i)
        sum += static_cast<double>(h.getReadPointer(0)[i]) *
               std::polar(1.0, -2.0 * std::numbers::pi * frequency * i / kRate);
    return std::abs(sum);
}
} // namespace

TEST(Multiband, LengthsAndReportedDelay)
{
    struct Case
    {
        double rate;
        float phase;
        int t, c, U, e;
    };
    // The smoothing length is 30 ms: 1440 samples at 48 kHz and 1323 at 44.1 kHz. With phase 1 the
    // crossovers delay by half the response, 2048 / 2 = 1024; with phase 0 by 240 samples, which
    // is 5 ms at 48 kHz. The reported delay is the sum, so the second case must give 1440 + 240 =
    // 1680.
    for (const Case& k : {Case{48000, 1, 1440, 2048, 4096, 1024}, Case{48000, 0, 1440, 2048, 4096, 240},
                          Case{44100, 1, 1323, 2048, 4096, 1024}})
    {
        Tierlo t;
        t.setParameterValue(Tierlo::Phase, k.phase);
        ASSERT_TRUE(t.setFormat(AudioFormat(2, k.rate), AudioFormat(2, k.rate)));
        EXPECT_EQ(t.getSmoothingLength(), k.t);
        EXPECT_EQ(t.getBandResponses()[0].getNumOfSamples(), k.c);
        EXPECT_EQ(t.getAnalysisLength(), k.U);
        EXPECT_EQ(t.getCrossoverDelay(), k.e);
        EXPECT_EQ(t.getProcessingInfo().outputLatency, k.t + k.e);
    }
    Tierlo refused;
    EXPECT_FALSE(refused.setFormat(AudioFormat(2, 48000), AudioFormat(2, 44100)));
    const Signal32 in = noise(2, 100, 1);
    EXPECT_EQ(row(refused.process(in, false)), row(in)) << "refused formats pass through";
    // Blocks of other channel counts than the format keep their own count.
    Tierlo t;
    ASSERT_TRUE(t.setFormat(AudioFormat(2, kRate), AudioFormat(2, kRate)));
    EXPECT_EQ(t.process(noise(1, 64, 2), false).getNumOfChannels(), 1);
    const Signal32 wide = noise(3, 64, 3);
    const Signal32 out = t.process(wide, false);
    ASSERT_EQ(out.getNumOfChannels(), 3);
    // The channel beyond the format is returned undelayed and bit for bit.
    EXPECT_EQ(row(out, 2), row(wide, 2));
}

TEST(Multiband, CrossoversStayInOrderAndLoadedStatesComeBackExactly)
{
    Tierlo t;
    // A crossover cannot go below its lower neighbour: 100 Hz is asked for the second, and it
    // stops at the first one's 200 Hz. The outer limits are 20 Hz and 20 kHz.
    t.setParameterValue(Tierlo::CrossoverFrequency + 1, 100.0f);
    EXPECT_FLOAT_EQ(t.getParameterValue(Tierlo::CrossoverFrequency + 1), 200.0f);
    t.setParameterValue(Tierlo::CrossoverFrequency + 2, 30000.0f);
    EXPECT_FLOAT_EQ(t.getParameterValue(Tierlo::CrossoverFrequency + 2), 20000.0f);
    t.setParameterValue(Tierlo::CrossoverFrequency, 10.0f);
    EXPECT_FLOAT_EQ(t.getParameterValue(Tierlo::CrossoverFrequency), 20.0f);

    Tierlo source;
    // Set from the top down so that each value finds room under the one above. Starting with the
    // lowest would hold 1000 Hz against the second crossover's default of 632.5 Hz.
    source.setParameterValue(Tierlo::CrossoverFrequency + 2, 8000.0f);
    source.setParameterValue(Tierlo::CrossoverFrequency + 1, 3000.0f);
    source.setParameterValue(Tierlo::CrossoverFrequency, 1000.0f);
    auto stream = std::make_shared<velk::files::MemoryStream>();
    ASSERT_TRUE(source.saveState(stream));
    // Saving leaves the position at the end of the data, so it has to go back before loading.
    stream->setPosition(0);
    Tierlo target;
    // Loading must not hold the stored values against the target's defaults one by one, or the
    // lowest would stop short of its 1000 Hz.
    ASSERT_TRUE(target.loadState(stream));
    EXPECT_FLOAT_EQ(target.getParameterValue(Tierlo::CrossoverFrequency), 1000.0f);
    EXPECT_FLOAT_EQ(target.getParameterValue(Tierlo::CrossoverFrequency + 1), 3000.0f);
    EXPECT_FLOAT_EQ(target.getParameterValue(Tierlo::CrossoverFrequency + 2), 8000.0f);
}

TEST(Multiband, CrossoverMagnitudesAreSquaredButterworth)
{
    for (float phase : {1.0f, 0.0f})
    {
        Tierlo t;
        t.setParameterValue(Tierlo::Phase, phase);
        // The first crossover keeps its default slope, so steep and shallow designs are checked in
        // the same run.
        t.setParameterValue(Tierlo::CrossoverSlope + 1, 24.0f);
        t.setParameterValue(Tierlo::CrossoverSlope + 2, 6.0f);
        ASSERT_TRUE(t.setFormat(AudioFormat(1, kRate), AudioFormat(1, kRate)));
        dyntest::TempFolder folder;
        std::string script = "res = []\n";
        for (int k = 0; k < Tierlo::numCrossovers; ++k)
        {
            const std::string file = folder.file("hp" + std::to_string(k) + ".f32");
            dyntest::writeFloats(file, row(t.getCrossoverResponses()[static_cast<size_t>(k)]));
            // The exponent 2 * S / 3 is 16 for a slope of 24 and 4 for a slope of 6. At the
            // crossover itself the target is 1/2, just under the cut of about 0.501, so bins from
            // there down are left out. The small floor under f avoids a division by zero in the
            // first bin. Each deviation is divided by its tolerance, which brings all crossovers
            // to the same limit of 1.
            script += "h = np.fromfile('" + file + "', dtype=np.float32).astype(np.float64)\n"
                      "H = np.abs(np.fft.rfft(h, 1 << 16))\n"
                      "f = np.fft.rfftfreq(1 << 16, 1 / 48000)\n"
                      "fc = " + std::to_string(t.getParameterValue(Tierlo::CrossoverFrequency + k)) + "\n"
                      "S = " + std::to_string(t.getParameterValue(Tierlo::CrossoverSlope + k)) + "\n"
                      "want = 1 / (1 + (fc / np.maximum(f, 1e-9)) ** (2 * S / 3))\n"
                      "band = (want > 10 ** (-3 / 10)) & (f > 0)\n"
                      "dev = np.abs(20 * np.log10(H[band] / want[band]))\n"
                      "print(fc, S, np.max(dev), f[band][np.argmax(dev)], 10 * np.log10(want[band][np.argmax(dev)]))\n"
                      "res.append(np.max(dev) / (0.1 if fc >= 500 else 0.3))\n";
        }
        // The overall maximum is printed last, so it is the final number parsed, whatever the
        // lines before it hold.
        script += "print(max(res))\n";
        bool ok = false;
        const std::string text = dyntest::runPython(folder, script, ok);
        const auto v = dyntest::parseNumbers(text);
        ASSERT_TRUE(ok);
        ASSERT_FALSE(v.empty());
        // Deviation over the tolerance (0.1 dB; 0.3 dB below 500 Hz, where the
        // 40 ms design length blurs the steep edge), above -3 dB.
        EXPECT_LT(v.back(), 1.0) << "phase mode " << phase << ": fc, slope, deviation dB, at Hz, level dB\n" << text;
        std::cout << "[ report ] phase mode " << phase << " (fc, slope, largest deviation dB above -3 dB):\n" << text;
    }
}

TEST(Multiband, UnityRatiosAndBypassNullAgainstTheDelayedInput)
{
    const int n = 40000;
    const Signal32 in = noise(2, n, 2);
    struct Layout
    {
        const char* name;
        int disabledBand; // -1 for none
    };
    // With ratio 1 the bands have to add up to the input again. That is also asked with one band
    // disabled, so its range must not go missing from the output.
    for (float phase : {1.0f, 0.0f})
        for (const Layout& layout : {Layout{"none disabled", -1}, Layout{"inner band disabled", 1},
                                     Layout{"lowest band disabled", 0}, Layout{"highest band disabled", 3}})
            for (bool bypass : {false, true})
            {
                Tierlo t;
                t.setParameterValue(Tierlo::Phase, phase);
                for (int b = 0; b < Tierlo::numBands; ++b)
                {
                    // In bypass the ratio of 8 over a -40 dB threshold would change the noise
                    // strongly, so a null there proves that the compressors are out of the path.
                    t.setParameterValue(Tierlo::Ratio + b, bypass ? 8.0f : 1.0f);
                    t.setParameterValue(Tierlo::ThresholdLevel + b, -40.0f);
                }
                if (layout.disabledBand >= 0)
                    t.setParameterValue(Tierlo::BandModes + layout.disabledBand, 0.0f);
                // A solo band is ignored in bypass.
                if (bypass)
                    t.setParameterValue(Tierlo::BandModes + 2, 2.0f);
                ASSERT_TRUE(t.setFormat(AudioFormat(2, kRate), AudioFormat(2, kRate)));
                const auto out = run(t, in, 4, bypass);
                // The reported delay lines up the two signals, so a wrong report breaks the null
                // just as a wrong output would.
                const int d = t.getProcessingInfo().outputLatency;
                double err = 0.0, ref = 0.0;
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i + d < n; ++i)
                    {
                        const double x = in.getReadPointer(c)[i];
                        const double e = out[static_cast<size_t>(c)][static_cast<size_t>(i + d)] - x;
                        err += e * e;
                        ref += x * x;
                    }
                // The limit compares energies: -90 dB is a ratio of 1e-9, an error of about 3e-5
                // of the signal's effective level.
                EXPECT_LT(10.0 * std::log10(err / ref), -90.0)
                    << layout.name << ", phase " << phase << (bypass ? ", bypass" : ", ratio 1");
            }
}

// The crossovers follow the host's block length (partitions re-cut for each
// steady length, announced or not); the output stays that of 512-sample
// blocks within float rounding: at most 2e-5 of the peak, with the
// compressor working on every band, in both phase modes.
TEST(Multiband, OutputIsHeldForAnyBlockSequence)
{
    const int n = 60000;
    const Signal32 in = noise(2, n, 8);
    // Random lengths, each repeated one to four times.
    std::vector<int> repeated;
    {
        // Repeats give the processor stretches of steady length between changes, which a purely
        // random split would hardly contain.
        std::mt19937 rng(9);
        std::uniform_int_distribution<int> length(1, 1200), times(1, 4);
        for (int total = 0; total < n;)
        {
            const int l = length(rng);
            for (int k = times(rng); k > 0; --k, total += l)
                repeated.push_back(l);
        }
    }
    struct Sequence
    {
        const char* name;
        int announced;
        std::vector<int> blocks; // cycled
    };
    const Sequence sequences[] = {
        {"480 unannounced", 0, {480}},
        {"441 announced as 480", 480, {441}},
        {"steady lengths that change", 0, dyntest::blockRuns({{480, 20}, {1000, 7}, {300, 9}, {512, 5}, {37, 3}, {960, 9}})},
        {"ragged", 0, dyntest::randomSplit(n, 1100, 10)},
        {"ragged with repeats", 512, repeated},
    };
    for (float phase : {1.0f, 0.0f})
    {
        const auto process = [&](int announced, const std::vector<int>& blocks) {
            // Each run builds a new instance, as the comparison covers the start of the stream
            // too.
            Tierlo t;
            t.setParameterValue(Tierlo::Phase, phase);
            for (int b = 0; b < Tierlo::numBands; ++b)
                t.setParameterValue(Tierlo::ThresholdLevel + b, -40.0f);
            // The estimate is announced before the format, so it is known when the processor
            // prepares. The rows named unannounced pass 0.
            t.setEstimatedBlockSize(announced);
            // An ASSERT cannot be used here because the lambda returns a value.
            EXPECT_TRUE(t.setFormat(AudioFormat(2, kRate), AudioFormat(2, kRate)));
            return dyntest::runInBlocks([&](const Signal32& x) { return t.process(x, false); }, in, blocks);
        };
        const auto want = process(512, {512});
        const float peak = dyntest::peakOf(want);
        // The tolerance scales with the peak, and two silent outputs would agree perfectly, so a
        // real signal is required first.
        ASSERT_GT(peak, 0.05f);
        for (const Sequence& q : sequences)
        {
            const float worst = dyntest::largestDifference(process(q.announced, q.blocks), want);
            EXPECT_LE(worst, 2e-5f * peak) << q.name << ", phase " << phase;
        }
    }
}

TEST(Multiband, BandGainSettlesOnTheStaticCurve)
{
    // For the first case, -8 dB against a threshold of -20 at ratio 4 comes out at about -20 + 12
    // / 4 = -17 dB, a gain of roughly -9 dB. The second should settle near -18 dB.
    for (const BandCase& k : {BandCase{2, 1100.0, -8.0, 4.0f, -20.0f}, BandCase{1, 350.0, -10.0, 10.0f, -30.0f},
                              BandCase{3, 6000.0, -50.0, 0.5f, -40.0f}})
    {
        Tierlo t;
        compressOneBand(t, k);
        ASSERT_TRUE(t.setFormat(AudioFormat(1, kRate), AudioFormat(1, kRate)));
        Collecting gain;
        t.bandGainWriters[static_cast<size_t>(k.band)].push_back(&gain);
        run(t, dyntest::fromRows({tone(k, 96000)}), 6);
        // The band's detector sees the tone after the crossover, so the band response at that
        // frequency is added to the level before the curve is read.
        const double inBand =
            k.levelDb + 20.0 * std::log10(magnitudeAt(t.getBandResponses()[static_cast<size_t>(k.band)], k.frequency));
        const double expected = t.computeOutputLevel(k.band, static_cast<float>(inBand)) - inBand;
        // Only the last gain value counts; two seconds of steady tone give attack and release time
        // to settle.
        EXPECT_NEAR(20.0 * std::log10(gain.rows.rows[0].back()), expected, 0.1) << "band " << k.band + 1;
    }
}

TEST(Multiband, SoloSilenceAndSpectrum)
{
    const Signal32 in = noise(2, 6000, 3);
    Tierlo t;
    for (int b = 0; b < Tierlo::numBands; ++b)
        t.setParameterValue(Tierlo::BandModes + b, 0.0f);
    ASSERT_TRUE(t.setFormat(AudioFormat(2, kRate), AudioFormat(2, kRate)));
    EXPECT_EQ(t.getOutputSpectrum(100).getNumOfSamples(), 0) << "no analysis frame yet";
    // 4000 samples are just short of the analysis length of 4096, so there is still no spectrum.
    t.process(noise(2, 4000, 4), false);
    EXPECT_EQ(t.getOutputSpectrum(100).getNumOfSamples(), 0) << "fewer than U samples";
    const Signal32 silent = t.process(in, false);
    ASSERT_EQ(silent.getNumOfChannels(), 2);
    for (float v : row(silent, 1))
        ASSERT_EQ(v, 0.0f);

    // Mode 2 makes this band solo while the others stay off, so there is output again, and 4096
    // more samples fill an analysis frame.
    t.setParameterValue(Tierlo::BandModes + 1, 2.0f);
    t.process(noise(2, 4096, 5), false);
    const Signal32 spectrum = t.getOutputSpectrum(100);
    EXPECT_EQ(spectrum.getNumOfChannels(), 2);
    EXPECT_EQ(spectrum.getNumOfSamples(), 100);
}

TEST(Multiband, OutputLevelAgreesWithLspCompressors)
{
    // A tone in the middle of one compressing band (the others at ratio 1),
    // crossovers at the defaults, compared on the settled second half with
    // LSP Compressor Stereo at the band's settings (peak side chain without
    // reactivity smoothing, hard knee, no make-up): the tone lies wholly in
    // the band, so the band's static curve is the single compressor's. The
    // neighbours' share of the tone (2 % at 350 Hz) passes uncompressed, so
    // the cases keep the gain reduction moderate.
    // LSP Multiband Compressor Stereo at the same settings compresses such
    // a tone far below its static curve (about 14 dB more for the first
    // case), so its level is reported beside ours, not compared.
    const std::vector<BandCase> cases = {BandCase{2, 1100.0, -8.0, 4.0f, -20.0f}, BandCase{1, 350.0, -10.0, 3.0f, -24.0f},
                                         BandCase{3, 6000.0, -6.0, 3.0f, -24.0f}};
    for (const BandCase& k : cases)
    {
        const int n = 96000;
        const std::vector<float> x = tone(k, n);
        Tierlo t;
        compressOneBand(t, k);
        ASSERT_TRUE(t.setFormat(AudioFormat(2, kRate), AudioFormat(2, kRate)));
        // The same tone goes to both channels, so stereo linking in either compressor makes no
        // difference.
        const auto ours = run(t, dyntest::fromRows({x, x}), 8);

        auto settledPeakDb = [&](const std::vector<float>& x) {
            float peak = 0.0f;
            // The first second is skipped to leave out attack and filter start-up. The second
            // bound protects against an output shorter than the input.
            for (size_t i = static_cast<size_t>(n / 2); i < static_cast<size_t>(n) && i < x.size(); ++i)
                peak = std::max(peak, std::fabs(x[i]));
            return 20.0 * std::log10(peak);
        };
        // The external plugin takes its threshold as a linear value: -20 dB becomes 0.1.
        const std::string threshold = std::to_string(std::pow(10.0, k.threshold / 20.0));
        const std::string ratio = std::to_string(k.ratio);
        dyntest::TempFolder folder;
        const auto single = dyntest::lv2Apply(folder, {x, x},
                                              "-c scm 0 -c scr 0 -c al " + threshold + " -c cr " + ratio +
                                                  " -c kn 1 -c at 1 -c rt 100 -c mk 1",
                                              "http://lsp-plug.in/plugins/lv2/compressor_stereo");
        // The length is checked first, as the peak would otherwise be taken from whatever part of
        // the second half exists.
        ASSERT_GE(single[0].size(), static_cast<size_t>(n));
        const double oursDb = settledPeakDb(ours[0]), singleDb = settledPeakDb(single[0]);
        std::cout << "[ report ] band " << k.band + 1 << ", " << k.frequency << " Hz at " << k.levelDb
                  << " dB: output " << oursDb << " dB, LSP Compressor Stereo " << singleDb << " dB";
        EXPECT_NEAR(oursDb, singleDb, 1.0) << "band " << k.band + 1;
        // k refers to the element inside the vector, so comparing addresses picks out the first
        // case.
        if (&k == &cases.front())
        {
            // The plugin counts its bands from zero as well, so the index goes straight into the
            // parameter names.
            const std::string b = std::to_string(k.band);
            const auto multi = dyntest::lv2Apply(
                folder, {x, x},
                "-c cbe_1 1 -c sf_1 200 -c cbe_2 1 -c sf_2 632.5 -c cbe_3 1 -c sf_3 2000 -c scm_" + b + " 0 -c scr_" + b +
                    " 0 -c al_" + b + " " + threshold + " -c cr_" + b + " " + ratio + " -c kn_" + b + " 1 -c at_" + b +
                    " 1 -c rt_" + b + " 100 -c mk_" + b + " 1",
                "http://lsp-plug.in/plugins/lv2/mb_compressor_stereo");
            ASSERT_GE(multi[0].size(), static_cast<size_t>(n));
            std::cout << ", LSP Multiband Compressor Stereo " << settledPeakDb(multi[0]) << " dB";
        }
        std::cout << "\n";
    }
}

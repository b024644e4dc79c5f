/*
 * Checks the dithering processor by exact rounding, error statistics, feedback filter length and
 * noise spectrum. The tests build their own Dithering objects, so no state passes between them,
 * and most go through configure, which sets format, seed and parameters before process runs on a
 * whole signal. Exact tests compare samples bit for bit; statistical ones subtract input from
 * output and study that error. The spectrum test passes the error to Python through raw float
 * files and also runs sox, so both tools must be installed for it to pass.
 */
#include "dsp/dynamics/Dithering.h"

#include "support/DynamicsTestTools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

using namespace velk::audio;
using dyntest::row;

namespace
{
// Leaves FilterLength alone, so a test can set that before the call and keep it. The fixed seed
// makes the dither repeatable, which the statistical limits below rely on. EXPECT is used because
// gtest's ASSERT macros do not compile in a function that returns a value.
Dithering& configure(Dithering& d, double rate, int channels, float level, bool shaping, int bits = 16)
{
    EXPECT_TRUE(d.setFormat(AudioFormat(channels, rate), AudioFormat(channels, rate)));
    d.setDitherSeed(1234);
    d.setParameterValue(Dithering::DitherLevel, level);
    d.setParameterValue(Dithering::NoiseShaping, shaping ? 1.0f : 0.0f);
    d.setParameterValue(Dithering::TargetResolution, static_cast<float>(bits));
    return d;
}

Signal32 ofFunction(int n, const std::function<float(int)>& f)
{
    Signal32 s(1, n);
    for (int i = 0; i < n; ++i)
        s.getWritePointer(0)[i] = f(i);
    return s;
}

// True when every sample times q is a whole number.
bool onGrid(const Signal32& s, float q)
{
    // An empty signal passes, and a NaN fails because it compares unequal to itself.
    for (int c = 0; c < s.getNumOfChannels(); ++c)
        for (int i = 0; i < s.getNumOfSamples(); ++i)
        {
            // With q a power of two the product is exact in double, so a sample half a step off
            // the grid cannot be rounded onto it.
            const double v = static_cast<double>(s.getReadPointer(c)[i]) * q;
            if (v != std::floor(v))
                return false;
        }
    return true;
}
} // namespace

TEST(Dithering, WithoutDitherOrShapingRoundsHalvesToEven)
{
    Dithering d;
    configure(d, 48000, 1, 0.0f, false);
    // A power of two, so multiples of it up to the sizes used here are exact floats and the
    // vectors can be compared with plain equality.
    const float step = 1.0f / 32768.0f;
    // The ties tell the rounding modes apart: 0.5, 1.5 and 2.5 steps must give 0, 2 and 2, where
    // rounding halves away from zero would give 1, 2 and 3. The values 1.2 and -1.7 lie beyond
    // full scale and are expected to be rounded without clipping: 1.2 * 32768 = 39321.6 becomes
    // 39322 steps.
    const std::vector<float> in = {0.5f * step, 1.5f * step, 2.5f * step, -0.5f * step, -1.5f * step,
                                   0.49f * step, 1.2f,        -1.7f,       0.3f};
    const auto out = row(d.process(dyntest::fromRows({in}), false));
    // nearbyint follows the current rounding mode, by default nearest with halves to even. A
    // result of -0.0 for the -0.5 step input would still equal 0.0f.
    const std::vector<float> expected = {0.0f,  2 * step, 2 * step, 0.0f, -2 * step,
                                         0.0f,  std::nearbyint(1.2f * 32768.0f) * step,
                                         std::nearbyint(-1.7f * 32768.0f) * step, std::nearbyint(0.3f * 32768.0f) * step};
    EXPECT_EQ(out, expected);
}

TEST(Dithering, EveryOutputSampleLiesOnTheTargetGrid)
{
    for (int bits : {8, 12, 16, 20, 24})
        for (bool shaping : {false, true})
        {
            Dithering d;
            configure(d, 44100, 2, 100.0f, shaping, bits);
            // Seeding by bit depth gives the shaped and unshaped runs of one depth the same input.
            std::mt19937 rng(static_cast<unsigned>(bits));
            std::uniform_real_distribution<float> u(-0.9f, 0.9f);
            Signal32 in(2, 3000);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 3000; ++i)
                    in.getWritePointer(c)[i] = u(rng);
            const Signal32 out = d.process(in, false);
            // The grid has 2^(bits - 1) steps per unit: 128 for 8 bits, 8388608 for 24. Floats
            // between 0.5 and 1 are spaced 2^-24 apart, so even at 24 bits the input holds values
            // off the grid.
            EXPECT_TRUE(onGrid(out, std::ldexp(1.0f, bits - 1))) << bits << " bits, shaping " << shaping;
        }
}

TEST(Dithering, TriangularDitherMakesTheErrorIndependentOfTheSignal)
{
    const int n = 400000;
    const double step = 1.0 / 32768.0;
    // The ramp crosses about 655 steps in 400000 samples, the sine stays within 3.3 steps of zero,
    // and silence would give no error at all without dither. All three must show the same error
    // statistics.
    const std::vector<std::pair<const char*, std::function<float(int)>>> inputs = {
        {"slow ramp", [&](int i) { return static_cast<float>(-0.01 + 0.02 * i / n); }},
        {"low-level sine", [&](int i) { return static_cast<float>(3.3 * step * std::sin(0.0123 * i)); }},
        {"silence", [](int) { return 0.0f; }},
    };
    for (const auto& [name, f] : inputs)
    {
        Dithering d;
        configure(d, 48000, 1, 100.0f, false);
        const Signal32 in = ofFunction(n, f);
        const Signal32 out = d.process(in, false);
        double sum = 0, sum2 = 0;
        for (int i = 0; i < n; ++i)
        {
            const double e = static_cast<double>(out.getReadPointer(0)[i]) - in.getReadPointer(0)[i];
            sum += e;
            sum2 += e * e;
        }
        const double mean = sum / n;
        const double variance = sum2 / n - mean * mean;
        // The mean of 400000 errors with a deviation of half a step scatters by about 0.0008 step,
        // so the limit of 0.01 leaves ample room.
        EXPECT_NEAR(mean / step, 0.0, 0.01) << name;
        // Triangular dither is the sum of two uniform values one step wide, with variance 2 *
        // step^2 / 12. Rounding adds another step^2 / 12, which makes step^2 / 4 in total.
        EXPECT_NEAR(variance / (step * step / 4.0), 1.0, 0.02) << name;
    }
}

TEST(Dithering, SplinePassesThroughTheThresholdPoints)
{
    Dithering d;
    const auto& points = Dithering::thresholdPoints();
    // ASSERT, not EXPECT, because the loop indexes the table and must not run on a shorter one.
    ASSERT_EQ(points.size(), 32u);
    for (size_t i = 0; i < 29; ++i)
        EXPECT_NEAR(d.getThresholdCurve().evaluate(points[i].x), points[i].y, 1e-9) << points[i].x;
}

TEST(Dithering, FeedbackLengthFollowsRateAndFilterLength)
{
    struct Case
    {
        double rate;
        float ms;
        size_t taps;
    };
    // The count is rate * ms / 1000 rounded to nearest: 44.1 gives 44, 4.8 gives 5, and the tie
    // 220.5 is expected as 220. At 4000 Hz, 0.1 ms is 0.4 of a sample, which leaves no taps.
    for (const Case& c : {Case{44100, 1.0f, 44}, Case{44100, 0.1f, 4}, Case{44100, 5.0f, 220}, Case{48000, 0.1f, 5},
                          Case{48000, 5.0f, 240}, Case{4000, 0.1f, 0}})
    {
        Dithering d;
        // Set before the format, so this also checks that setFormat designs the filter from a
        // length chosen earlier.
        d.setParameterValue(Dithering::FilterLength, c.ms);
        ASSERT_TRUE(d.setFormat(AudioFormat(1, c.rate), AudioFormat(1, c.rate)));
        EXPECT_EQ(d.getCoefficients().size(), c.taps) << c.rate << " " << c.ms;
    }
}

TEST(Dithering, WithoutFeedbackTapsItQuantisesAndReportsAFlatCurve)
{
    Dithering d;
    d.setParameterValue(Dithering::FilterLength, 0.1f);
    // Shaping is on, but 0.4 of a sample rounds to zero taps, so the output must match plain
    // rounding.
    configure(d, 4000, 1, 0.0f, true);
    ASSERT_TRUE(d.getCoefficients().empty());
    const auto out = row(d.process(dyntest::fromRows({{0.25f / 32768.0f, 0.3f}}), false));
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[1], std::nearbyint(0.3f * 32768.0f) / 32768.0f);
    // The upper limit stays below 2000 Hz, half the sample rate.
    const Signal32 curve = d.getWeightingCurve(20.0f, 1900.0f, 16);
    for (float v : row(curve))
        EXPECT_EQ(v, 0.0f);
}

TEST(Dithering, RefusedFormatsBypassAndExtraChannelsPassThrough)
{
    Dithering d;
    // Neither value lies on the 16-bit grid (0.1234567 * 32768 is about 4045.4), so exact equality
    // proves that a path skipped quantisation.
    const Signal32 in = dyntest::fromRows({{0.1234567f, -0.7654321f}});
    EXPECT_EQ(row(d.process(in, false)), row(in)) << "before any format";
    EXPECT_FALSE(d.setFormat(AudioFormat(1, 48000), AudioFormat(2, 48000)));
    EXPECT_EQ(row(d.process(in, false)), row(in)) << "after a refused format";
    EXPECT_FALSE(d.setFormat(AudioFormat(1, 48000), AudioFormat(1, 44100)));
    EXPECT_EQ(row(d.process(in, false)), row(in));

    configure(d, 48000, 1, 0.0f, false);
    // Both rows hold the same samples, so one call shows channel 0 quantised and channel 1,
    // outside the mono format, untouched.
    const Signal32 two = dyntest::fromRows({{0.1234567f, -0.7654321f}, {0.1234567f, -0.7654321f}});
    const Signal32 out = d.process(two, false);
    EXPECT_NE(row(out, 0), row(in));
    EXPECT_EQ(row(out, 1), row(in)) << "a channel the format does not have";
    EXPECT_EQ(row(d.process(in, true)), row(in)) << "bypass";
}

TEST(Dithering, ShapedNoiseFollowsTheWeightingCurve)
{
    const double rate = 48000;
    // About 22 seconds at 48 kHz, enough segments for Welch's method to average the spectrum down
    // to a small scatter.
    const int n = 1 << 20;
    Dithering d;
    configure(d, rate, 1, 100.0f, true);
    std::mt19937 rng(3);
    std::normal_distribution<float> g(0.0f, 0.01f);
    Signal32 in(1, n);
    for (int i = 0; i < n; ++i)
        in.getWritePointer(0)[i] = g(rng);
    const Signal32 out = d.process(in, false);
    std::vector<float> error(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        error[static_cast<size_t>(i)] = out.getReadPointer(0)[i] - in.getReadPointer(0)[i];

    const int points = 60;
    const Signal32 curve = d.getWeightingCurve(100.0f, 20000.0f, points);
    dyntest::TempFolder folder;
    dyntest::writeFloats(folder.file("e.f32"), error);
    dyntest::writeFloats(folder.file("c.f32"), row(curve));
    bool ok = false;
    // The frequencies are rebuilt here with logarithmic spacing and must match the points of
    // getWeightingCurve; the 48000 must match rate. Subtracting the median removes any constant
    // offset, so the shape of the spectrum is judged and not its level.
    const std::string out_ = dyntest::runPython(folder, R"(
e = np.fromfile(')" + folder.file("e.f32") + R"(', dtype=np.float32).astype(np.float64)
c = np.fromfile(')" + folder.file("c.f32") + R"(', dtype=np.float32).astype(np.float64)
f, p = ss.welch(e, fs=48000, nperseg=8192)
freqs = 10 ** np.linspace(np.log10(100), np.log10(20000), len(c))
measured = 10 * np.log10(np.interp(freqs, f, p))
diff = measured - c
diff -= np.median(diff)
print(np.max(np.abs(diff)))
)",
                                                ok);
    ASSERT_TRUE(ok);
    const auto values = dyntest::parseNumbers(out_);
    ASSERT_FALSE(values.empty()) << out_;
    // The last number printed is the deviation, so earlier numbers in the output do no harm.
    EXPECT_LT(values.back(), 1.0) << "largest deviation of the noise spectrum from the curve, dB";

    // For the report: sox's shaped dither to 16 bits on the same input.
    dyntest::writeFloats(folder.file("in.f32"), row(in));
    int status = 0;
    // 2>&1 folds sox's messages into the returned text, which the assertion below prints on
    // failure.
    const std::string sox = dyntest::run("sox -R -t raw -r 48000 -e floating-point -b 32 -c 1 " + folder.file("in.f32") +
                                             " -b 16 " + folder.file("sox.wav") + " dither -s 2>&1",
                                         status);
    ASSERT_EQ(status, 0) << "sox dither failed: " << sox;
    // The sox figures are only printed, with no limit on them. Multiplying the density by 24000,
    // half the rate, gives the level white noise of that density would have over the whole band.
    const std::string report = dyntest::runPython(folder, R"(
import scipy.io.wavfile as wf
x = np.fromfile(')" + folder.file("in.f32") + R"(', dtype=np.float32).astype(np.float64)
rate, y = wf.read(')" + folder.file("sox.wav") + R"(')
e_sox = y.astype(np.float64) / 32768 - x[:len(y)]
e_ours = np.fromfile(')" + folder.file("e.f32") + R"(', dtype=np.float32).astype(np.float64)
f, ps = ss.welch(e_sox, fs=48000, nperseg=8192)
f, po = ss.welch(e_ours, fs=48000, nperseg=8192)
for hz in (100, 1000, 3000, 6000, 10000, 15000, 20000):
    k = np.argmin(np.abs(f - hz))
    print('%6d Hz  ours %7.1f dB  sox %7.1f dB' % (hz, 10 * np.log10(po[k] * 24000), 10 * np.log10(ps[k] * 24000)))
print('total     ours %7.1f dB  sox %7.1f dB' % (10 * np.log10(np.var(e_ours)), 10 * np.log10(np.var(e_sox))))
)",
                                                  ok);
    ASSERT_TRUE(ok);
    std::cout << "[ report ] error spectrum (dB re full scale, per-bin density x fs/2):\n" << report;
}

/*
 * Checks Oversampler in both directions against results that can be computed directly: sines
 * sampled at the other rate, a tone that must vanish, and a plain convolution in double. An object
 * is prepared once with direction, channel count and factor, then fed through process, which
 * carries its filter history from call to call. Outputs are expected in step with the input but
 * short by halfLength samples at the lower rate, because those still wait for input that follows
 * them.
 */
#include "dsp/dynamics/Oversampler.h"

#include "support/DynamicsTestTools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <vector>

using namespace velk::audio;

namespace
{
// The phase is zero at index 0 whatever the rate, so the same tone at rate * factor meets sample i
// of the slower signal at index i * factor. That lets the upsampled output be compared index by
// index.
Signal32 sine(int n, double frequency, double rate)
{
    Signal32 s(1, n);
    for (int i = 0; i < n; ++i)
        s.getWritePointer(0)[i] = static_cast<float>(std::sin(2.0 * std::numbers::pi * frequency * i / rate));
    return s;
}

// Residual of got against want in dB, over [from, to).
double residualDb(const float* got, const float* want, int from, int to)
{
    // Error power over reference power: -85 dB is an error of about 5.6e-5 of the signal's
    // amplitude. The reference must not be silent over the range, since r is the divisor.
    double e = 0.0, r = 0.0;
    for (int i = from; i < to; ++i)
    {
        e += (static_cast<double>(got[i]) - want[i]) * (static_cast<double>(got[i]) - want[i]);
        r += static_cast<double>(want[i]) * want[i];
    }
    return 10.0 * std::log10(e / r);
}
} // namespace

TEST(Oversampler, UpIsTheBandLimitedSignalAndTheRoundTripIsTransparent)
{
    const double rate = 48000.0;
    const int n = 20000;
    for (int factor : {2, 3, 4})
        for (double f : {100.0, 1000.0, 10000.0, 15000.0, 19000.0})
        {
            Oversampler up, down;
            up.prepare(Oversampler::Up, 1, factor, 1024);
            down.prepare(Oversampler::Down, 1, factor, 1024);
            const Signal32 x = sine(n, f, rate);
            Signal32 high, low;
            up.process(x, high);
            down.process(high, low);
            // Going up holds back the last halfLength inputs, each worth factor outputs. Going
            // down rounds up to whole outputs and holds back halfLength more, so n - 2 *
            // halfLength samples are left after the round trip.
            ASSERT_EQ(high.getNumOfSamples(), n * factor - Oversampler::halfLength * factor);
            ASSERT_EQ(low.getNumOfSamples(), (high.getNumOfSamples() + factor - 1) / factor - Oversampler::halfLength);
            const Signal32 ideal = sine(n * factor, f, rate * factor);
            // 19 kHz lies closest to the 24 kHz limit of the lower rate, where the filter has to
            // start falling, so it gets the looser bound.
            const double limit = f <= 15000.0 ? -85.0 : -75.0;
            // Both signals are read at equal indices, so an output shifted by one sample fails.
            // The margin of 400 low-rate samples keeps out the ringing of the sine's abrupt start,
            // which the ideal sine does not have.
            EXPECT_LT(residualDb(high.getReadPointer(0), ideal.getReadPointer(0), 400 * factor,
                                 high.getNumOfSamples() - 400 * factor),
                      limit)
                << "up, factor " << factor << ", " << f << " Hz";
            EXPECT_LT(residualDb(low.getReadPointer(0), x.getReadPointer(0), 400, low.getNumOfSamples() - 400), limit)
                << "round trip, factor " << factor << ", " << f << " Hz";
        }
}

TEST(Oversampler, DownRejectsWhatLiesAboveTheTargetBand)
{
    for (int factor : {2, 4})
    {
        const double high = 48000.0 * factor;
        Oversampler down;
        down.prepare(Oversampler::Down, 1, factor, 4096);
        // 30 kHz at the higher rate would alias to 18 kHz.
        Signal32 low;
        // The tone has amplitude 1, so the output peak in dB is the rejection itself. The target
        // rate is 48 kHz for both factors, hence the same alias at 48 - 30 = 18 kHz.
        down.process(sine(40000, 30000.0, high), low);
        float peak = 0.0f;
        // The first 200 outputs hold the tone's sudden onset, whose energy spreads into the
        // passband and rightly gets through.
        for (int i = 200; i < low.getNumOfSamples(); ++i)
            peak = std::max(peak, std::fabs(low.getReadPointer(0)[i]));
        EXPECT_LT(20.0 * std::log10(peak), -70.0) << factor;
    }
}

TEST(Oversampler, BlockSplitsGiveTheSameStream)
{
    for (int factor : {1, 2, 3, 4})
        for (auto direction : {Oversampler::Up, Oversampler::Down})
        {
            Oversampler whole, split;
            whole.prepare(direction, 2, factor, 64);
            split.prepare(direction, 2, factor, 64);
            Signal32 in(2, 5000);
            std::mt19937 rng(static_cast<unsigned>(factor));
            std::normal_distribution<float> g;
            // The two channels get different noise, so filter history mixed up between channels
            // would show.
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 5000; ++i)
                    in.getWritePointer(c)[i] = g(rng);
            Signal32 expected;
            whole.process(in, expected);
            dyntest::Collector got;
            int at = 0;
            for (int b : dyntest::randomSplit(5000, 700, 9))
            {
                Signal32 out;
                split.process(dyntest::slice(in, at, b), out);
                // A short block may not complete any output while the filter is still filling, so
                // empty results are skipped.
                if (out.getNumOfSamples() > 0)
                    got.add(out);
                at += b;
            }
            // Compared for exact equality: a split may not even change the rounding of a sum.
            for (int c = 0; c < 2; ++c)
                EXPECT_EQ(got.rows[static_cast<size_t>(c)], dyntest::row(expected, c)) << factor;
        }
}

namespace
{
// The decimated stream as a plain convolution in double: output q is the
// kernel centred on input q x factor (silence before the stream starts and
// after it ends), one output per factor inputs.
std::vector<double> plainDecimation(const std::vector<float>& kernel, const float* x, int n, int factor, int count)
{
    const int centre = Oversampler::halfLength * factor;
    std::vector<double> y(static_cast<size_t>(count), 0.0);
    for (int q = 0; q < count; ++q)
        for (int t = 0; t < static_cast<int>(kernel.size()); ++t)
        {
            // The tap at centre lands on input q * factor: at factor 3, output 5 is centred on
            // input 15. Taps run in the same direction as the input, which equals a convolution
            // for a symmetric kernel.
            const int i = q * factor + t - centre;
            if (i >= 0 && i < n)
                y[static_cast<size_t>(q)] += static_cast<double>(kernel[static_cast<size_t>(t)]) * x[i];
        }
    return y;
}
} // namespace

// The polyphase decimator against the plain convolution, over signals that
// expose a misplaced tap, phase or output (impulses, the highest frequency,
// an edge-of-band sine, noise, a step) and over block lengths that take every
// group width of the inner loops, whole and in random splits.
TEST(Oversampler, DownEqualsThePlainDecimation)
{
    const int n = 6000;
    struct Signal
    {
        const char* name;
        std::function<float(int, int)> at; // sample i at the factor
    };
    // Impulses 997 apart move through the phases: at factor 4, indices 13, 1010, 2007 and 3004
    // leave remainders 1, 2, 3 and 0. The edge sine makes 0.47 cycles per output sample, just
    // under the limit of 0.5. The noise seeds a generator from the index, so a sample depends on i
    // alone.
    const std::vector<Signal> signals = {
        {"impulses", [](int i, int) { return (i % 997 == 13 || i == 4001) ? 1.0f : 0.0f; }},
        {"alternating", [](int i, int) { return (i & 1) != 0 ? -1.0f : 1.0f; }},
        {"edge sine",
         [](int i, int f) { return static_cast<float>(std::sin(2.0 * std::numbers::pi * 0.47 * i / f + 0.3)); }},
        {"noise",
         [](int i, int) {
             std::mt19937 rng(static_cast<unsigned>(i) * 2654435761u + 7u);
             return std::uniform_real_distribution<float>(-1.0f, 1.0f)(rng);
         }},
        {"step", [](int i, int) { return i >= 2500 ? 0.75f : -0.25f; }},
    };
    for (int factor : {2, 3, 4, 8})
        for (const auto& signal : signals)
            for (int maxBlock : {0, 37, 700, 4096})
            {
                const std::string label =
                    std::string(signal.name) + ", factor " + std::to_string(factor) + ", blocks " + std::to_string(maxBlock);
                Signal32 x(1, n);
                for (int i = 0; i < n; ++i)
                    x.getWritePointer(0)[i] = signal.at(i, factor);
                Oversampler down;
                down.prepare(Oversampler::Down, 1, factor, 64);
                dyntest::Collector got;
                // A maxBlock of 0 stands for the whole signal in one call.
                const std::vector<int> blocks = maxBlock == 0 ? std::vector<int>{n} : dyntest::randomSplit(n, maxBlock, 3);
                int at = 0;
                for (int b : blocks)
                {
                    Signal32 out;
                    down.process(dyntest::slice(x, at, b), out);
                    if (out.getNumOfSamples() > 0)
                        got.add(out);
                    at += b;
                }
                ASSERT_EQ(got.rows.size(), 1u) << label;
                const auto& y = got.rows[0];
                ASSERT_EQ(static_cast<int>(y.size()), (n + factor - 1) / factor - Oversampler::halfLength) << label;
                const auto& kernel = down.getKernel();
                ASSERT_EQ(static_cast<int>(kernel.size()), 2 * Oversampler::halfLength * factor + 1) << label;
                const std::vector<double> want =
                    plainDecimation(kernel, x.getReadPointer(0), n, factor, static_cast<int>(y.size()));
                // The sum of absolute taps bounds the output for inputs within -1 to 1, as all
                // these signals are, so the tolerance scales with the largest value a sum can
                // reach.
                double gain = 0.0;
                for (float k : kernel)
                    gain += std::fabs(k);
                // Float rounding of a sum of taps products, against an error
                // of one tap's size or more from any misplaced sample.
                const double tolerance = 2e-6 * gain;
                double worst = 0.0;
                for (size_t q = 0; q < y.size(); ++q)
                    worst = std::max(worst, std::fabs(y[q] - want[q]));
                EXPECT_LT(worst, tolerance) << label;
            }
}

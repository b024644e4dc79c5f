#include "dsp/dynamics/Oversampler.h"

#include "support/DynamicsTestTools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace velk::audio;

namespace
{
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
            ASSERT_EQ(high.getNumOfSamples(), n * factor - Oversampler::halfLength * factor);
            ASSERT_EQ(low.getNumOfSamples(), (high.getNumOfSamples() + factor - 1) / factor - Oversampler::halfLength);
            const Signal32 ideal = sine(n * factor, f, rate * factor);
            const double limit = f <= 15000.0 ? -85.0 : -75.0;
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
        down.process(sine(40000, 30000.0, high), low);
        float peak = 0.0f;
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
                if (out.getNumOfSamples() > 0)
                    got.add(out);
                at += b;
            }
            for (int c = 0; c < 2; ++c)
                EXPECT_EQ(got.rows[static_cast<size_t>(c)], dyntest::row(expected, c)) << factor;
        }
}

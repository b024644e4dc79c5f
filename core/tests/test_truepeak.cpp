// Four-times oversampling for true peaks: exact at the input samples, the
// ideal band-limited signal in between, independent of block sizes, and
// allocation-free once prepared.

#include "core/dsp/TruePeakOversampler.h"
#include "core/tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

using namespace velk::audio;

namespace
{
constexpr int L = TruePeakOversampler::factor;
constexpr int delay = TruePeakOversampler::getLatency();

// cos(2 pi f t + phase) at input sample times t (fractions allowed).
double wave(double f, double phase, double t)
{
    return std::cos(2.0 * std::numbers::pi * f * t + phase);
}

Signal32 sampled(int channels, int n, double f, double phase)
{
    Signal32 s(channels, n);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            s.getWritePointer(c)[i] = float(wave(f, phase + c, i));
    return s;
}

// The whole signal through the oversampler in blocks of the given lengths.
std::vector<std::vector<float>> oversample(const Signal32& signal, const std::vector<int>& lengths, int prepared = 4096)
{
    TruePeakOversampler o;
    o.prepare(signal.getNumOfChannels(), prepared);
    std::vector<std::vector<float>> out(size_t(signal.getNumOfChannels()));
    Signal32 result;
    int at = 0;
    for (size_t k = 0; at < signal.getNumOfSamples(); ++k)
    {
        const int n = std::min(lengths[k % lengths.size()], signal.getNumOfSamples() - at);
        Signal32 block(signal.getNumOfChannels(), n);
        for (int c = 0; c < signal.getNumOfChannels(); ++c)
            std::copy_n(signal.getReadPointer(c) + at, n, block.getWritePointer(c));
        o.process(block, result);
        EXPECT_EQ(result.getNumOfSamples(), L * n);
        for (int c = 0; c < result.getNumOfChannels(); ++c)
            out[size_t(c)].insert(out[size_t(c)].end(), result.getReadPointer(c), result.getReadPointer(c) + L * n);
        at += n;
    }
    return out;
}
} // namespace

TEST(TruePeakOversampler, InterpolatesTheBandLimitedSignalBetweenItsSamples)
{
    struct Case
    {
        double frequency; // of the input rate
        double tolerance; // largest error against the ideal signal
    };
    for (const Case& c : {Case{0.01, 6e-4}, Case{0.1, 6e-4}, Case{0.25, 6e-4}, Case{0.35, 1.5e-3}, Case{0.42, 2e-3}})
    {
        const int n = 4000;
        const auto out = oversample(sampled(1, n, c.frequency, 0.4), {512});
        double worst = 0.0, phaseZero = 0.0;
        for (int m = L * 2 * delay; m < L * n; ++m)
        {
            const double t = double(m) / L - delay;
            const double error = std::abs(out[0][size_t(m)] - wave(c.frequency, 0.4, t));
            worst = std::max(worst, error);
            if (m % L == 0)
                phaseZero = std::max(phaseZero, error);
        }
        EXPECT_LT(worst, c.tolerance) << "frequency " << c.frequency;
        EXPECT_LT(phaseZero, 1e-6) << "the input samples pass unchanged, frequency " << c.frequency;
    }
}

TEST(TruePeakOversampler, FindsThePeakOfAQuarterRateSineBetweenSamples)
{
    // Sample peaks at 0.707, the wave's peak half-way between them.
    const auto out = oversample(sampled(2, 2000, 0.25, std::numbers::pi / 4), {1920});
    for (const auto& channel : out)
        ASSERT_FALSE(channel.empty());
    const float peak = *std::max_element(out[0].begin() + 200, out[0].end());
    EXPECT_NEAR(20.0 * std::log10(peak), 0.0, 0.005);
}

TEST(TruePeakOversampler, BlocksOfAnyLengthGiveTheSameStream)
{
    const Signal32 signal = sampled(3, 5000, 0.13, 1.0);
    const auto whole = oversample(signal, {5000}, 5000);
    for (const std::vector<int>& lengths : {std::vector<int>{1}, {7, 300, 1}, {960}, {23}})
    {
        const auto pieces = oversample(signal, lengths, 16);
        ASSERT_EQ(pieces.size(), whole.size());
        for (size_t c = 0; c < whole.size(); ++c)
        {
            ASSERT_EQ(pieces[c].size(), whole[c].size());
            // Equal up to the summation order of the vector code.
            float worst = 0.0f;
            for (size_t i = 0; i < whole[c].size(); ++i)
                worst = std::max(worst, std::abs(pieces[c][i] - whole[c][i]));
            EXPECT_LT(worst, 1e-6f) << "channel " << c << ", first length " << lengths[0];
        }
    }
}

TEST(TruePeakOversampler, KeepsPreparedChannelsAndAllocatesNothingOncePrepared)
{
    TruePeakOversampler o;
    o.prepare(2, 1920);
    Signal32 out;
    o.process(sampled(4, 1920, 0.1, 0.0), out);
    EXPECT_EQ(out.getNumOfChannels(), 2);
    EXPECT_EQ(out.getNumOfSamples(), L * 1920);
    const Signal32 block = sampled(2, 1920, 0.1, 0.0);
    const long long before = g_allocations.load();
    for (int k = 0; k < 10; ++k)
        o.process(block, out);
    EXPECT_EQ(g_allocations.load() - before, 0);
    // Empty blocks give empty output; a reset gives silence back its history.
    o.process(Signal32(2, 0), out);
    EXPECT_EQ(out.getNumOfSamples(), 0);
    o.reset();
    o.process(Signal32(2, 100, 0.0f), out);
    EXPECT_EQ(*std::max_element(out.getReadPointer(0), out.getReadPointer(0) + 400), 0.0f);
}

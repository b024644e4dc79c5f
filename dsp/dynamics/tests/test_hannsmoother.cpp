#include "dsp/dynamics/HannSmoother.h"

#include "dsp/dynamics/DynamicsCommon.h"
#include "support/DynamicsTestTools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using namespace velk::audio;

namespace
{
// Gain-like rows: held values in [1e-3, 1] with jumps, slow ramps and a few
// single-sample dips, as gain computers give.
Signal32 gains(int channels, int n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> db(-60.0f, 0.0f);
    std::uniform_int_distribution<int> run(1, 3000);
    Signal32 s(channels, n);
    for (int c = 0; c < channels; ++c)
    {
        float* r = s.getWritePointer(c);
        int i = 0;
        while (i < n)
        {
            const int k = std::min(n - i, run(rng));
            const float a = std::pow(10.0f, db(rng) / 20.0f), b = std::pow(10.0f, db(rng) / 20.0f);
            const bool ramp = (k & 1) != 0;
            for (int j = 0; j < k; ++j)
                r[i + j] = ramp ? a + (b - a) * static_cast<float>(j) / static_cast<float>(k) : a;
            i += k;
        }
        r[n / 3] = 1e-3f;
    }
    return s;
}

// The convolution with the kernel in double; history `start`.
std::vector<std::vector<double>> directly(const Signal32& in, int length, float start)
{
    const Signal32 kernel = dynamics::normalisedHannKernel(1, length);
    const float* h = kernel.getReadPointer(0);
    std::vector<std::vector<double>> out(static_cast<size_t>(in.getNumOfChannels()));
    for (int c = 0; c < in.getNumOfChannels(); ++c)
    {
        const float* x = in.getReadPointer(c);
        auto& y = out[static_cast<size_t>(c)];
        y.resize(static_cast<size_t>(in.getNumOfSamples()));
        for (int k = 0; k < in.getNumOfSamples(); ++k)
        {
            double sum = 0.0;
            for (int m = 0; m < length; ++m)
                sum += static_cast<double>(h[m]) * (k - m >= 0 ? x[k - m] : start);
            y[static_cast<size_t>(k)] = sum;
        }
    }
    return out;
}

// The smoother over a stream in blocks of the split; history `start`.
std::vector<std::vector<float>> smoothed(const Signal32& in, int length, float start, const std::vector<int>& split)
{
    dynamics::HannSmoother h;
    h.prepare(in.getNumOfChannels(), 64);
    h.setLength(length, start);
    dyntest::Collector out;
    int at = 0;
    for (int b : split)
    {
        Signal32 block = dyntest::slice(in, at, b); // a fresh copy
        h.process(block.getWritePointers(), block.getNumOfChannels(), b);
        out.add(block);
        at += b;
    }
    return out.rows;
}
} // namespace

// The running sums stand in for the convolution with the normalised Hann
// kernel: the gains of the convolution in double within 1e-5 dB (the
// single-precision FFT convolution they replace is off by up to 1e-4 dB where
// a window holds gains 60 dB apart), over several fresh summations, for any
// block split and from a constant history.
TEST(HannSmoother, EqualsTheHannConvolution)
{
    struct Case
    {
        int length, channels;
        float start;
    };
    const int n = 3 * static_cast<int>(dynamics::HannSmoother::resumPeriod) + 7001;
    for (const Case& k : {Case{3, 1, 1.0f}, Case{4, 2, 0.5f}, Case{240, 2, 1.0f}, Case{1441, 3, 0.25f},
                          Case{5761, 2, 1.0f}})
    {
        SCOPED_TRACE("length " + std::to_string(k.length) + ", channels " + std::to_string(k.channels));
        const Signal32 in = gains(k.channels, n, static_cast<unsigned>(k.length));
        const auto want = directly(in, k.length, k.start);
        const auto a = smoothed(in, k.length, k.start, dyntest::randomSplit(n, 2000, 1));
        const auto b = smoothed(in, k.length, k.start, dyntest::randomSplit(n, 700, 2));
        for (int c = 0; c < k.channels; ++c)
        {
            EXPECT_EQ(a[static_cast<size_t>(c)], b[static_cast<size_t>(c)]) << "block splits differ, channel " << c;
            double worst = 0.0;
            int at = 0;
            for (int i = 0; i < n; ++i)
            {
                const double d = std::fabs(20.0 * std::log10(a[static_cast<size_t>(c)][static_cast<size_t>(i)] /
                                                             want[static_cast<size_t>(c)][static_cast<size_t>(i)]));
                if (!(d <= worst))
                {
                    worst = d;
                    at = i;
                }
            }
            EXPECT_LT(worst, 1e-5) << "dB at sample " << at << ", channel " << c;
        }
    }
}

TEST(HannSmoother, LengthChangesAndChannelFills)
{
    // A new length keeps no history but the given constant; a refilled
    // channel leaves the others alone; rows beyond the channel count stay.
    dynamics::HannSmoother h;
    h.prepare(2, 8);
    h.setLength(100, 0.5f); // beyond the prepared length: grows
    Signal32 block(3, 50, 0.5f);
    h.process(block.getWritePointers(), 3, 50);
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 50; ++i)
            ASSERT_NEAR(block.getReadPointer(c)[i], 0.5f, 1e-6f) << c << " " << i;
    h.fill(1, 0.25f);
    Signal32 next(2, 1, 0.25f);
    h.process(next.getWritePointers(), 2, 1);
    EXPECT_NEAR(next.getReadPointer(1)[0], 0.25f, 1e-6f);
    // Channel 0 still holds 0.5 except the newest sample (0.25).
    EXPECT_GT(next.getReadPointer(0)[0], 0.49f);
    EXPECT_LT(next.getReadPointer(0)[0], 0.5f);
}

// Several smoothers at once give each one's own values to the bit: those
// alike in lanes of four and eight with pairs and singles left over, and
// those of another length or stream position alone, across fresh summations
// and block splits.
TEST(HannSmoother, TogetherEqualsEachAlone)
{
    struct Case
    {
        const char* name;
        std::vector<int> lengths; // one smoother each
        int channels;
        int aheadBy; // samples the last smoother has run before the others
    };
    const std::vector<Case> cases = {
        {"four stereo bands", {1440, 1440, 1440, 1440}, 2, 0},
        {"three stereo bands", {1440, 1440, 1440}, 2, 0},
        {"four mono bands", {241, 241, 241, 241}, 1, 0},
        {"two of three channels", {37, 37}, 3, 0},
        {"one smoother", {1440}, 2, 0},
        {"one length differs", {1440, 700, 1440, 1440}, 2, 0},
        {"one position differs", {300, 300, 300, 300, 300}, 2, 513},
    };
    const int n = static_cast<int>(dynamics::HannSmoother::resumPeriod) + 9000;
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.name);
        const size_t count = k.lengths.size();
        std::vector<dynamics::HannSmoother> alone(count), together(count);
        std::vector<Signal32> inputs;
        for (size_t s = 0; s < count; ++s)
        {
            for (auto* h : {&alone[s], &together[s]})
            {
                h->prepare(k.channels, 2048);
                h->setLength(k.lengths[s], 0.5f);
            }
            inputs.push_back(gains(k.channels, n, static_cast<unsigned>(s + 1)));
        }
        if (k.aheadBy > 0)
        {
            Signal32 lead = gains(k.channels, k.aheadBy, 99);
            Signal32 copy = lead;
            alone.back().process(lead.getWritePointers(), k.channels, k.aheadBy);
            together.back().process(copy.getWritePointers(), k.channels, k.aheadBy);
        }
        int at = 0;
        for (int b : dyntest::randomSplit(n, 1500, 3))
        {
            std::vector<Signal32> a, t;
            std::vector<dynamics::HannSmoother*> smoothers;
            std::vector<float* const*> rows;
            for (size_t s = 0; s < count; ++s)
            {
                a.push_back(dyntest::slice(inputs[s], at, b));
                t.push_back(dyntest::slice(inputs[s], at, b));
                alone[s].process(a.back().getWritePointers(), k.channels, b);
            }
            for (size_t s = 0; s < count; ++s)
            {
                smoothers.push_back(&together[s]);
                rows.push_back(t[s].getWritePointers());
            }
            dynamics::HannSmoother::processTogether(smoothers.data(), rows.data(), static_cast<int>(count), k.channels,
                                                    b);
            for (size_t s = 0; s < count; ++s)
                for (int c = 0; c < k.channels; ++c)
                    ASSERT_EQ(dyntest::row(t[s], c), dyntest::row(a[s], c))
                        << "smoother " << s << ", channel " << c << ", block at " << at;
            at += b;
        }
    }
}

#include "core/audio/SampleRateConversion.h"
#include "core/tests/support/AllocationCounter.h"
#include "core/vector/SrcOps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iostream>
#include <memory>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <random>
#include <thread>
#include <vector>

using namespace velk::audio;

namespace
{
Signal32 sineBlock(int channels, int n, double frequency, double fs, int64_t offset = 0, float amplitude = 0.5f)
{
    Signal32 s(channels, n);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            s.getWritePointer(c)[i] = static_cast<float>(
                amplitude * std::sin(2.0 * std::numbers::pi * frequency * (offset + i) / fs + 0.3 * c));
    return s;
}

Signal32 rampBlock(int n, float start)
{
    Signal32 s(1, n);
    for (int i = 0; i < n; ++i)
        s.getWritePointer(0)[i] = start + static_cast<float>(i);
    return s;
}

// Runs a whole signal through the converter in blocks of the given sizes
// (cycled) and returns every output sample of channel 0.
std::vector<float> runStream(SampleRateConversion& src, const Signal32& signal, const std::vector<int>& blockSizes,
                             int channel = 0)
{
    std::vector<float> out;
    const int total = signal.getNumOfSamples();
    size_t which = 0;
    for (int start = 0; start < total;)
    {
        const int n = std::min(blockSizes[which++ % blockSizes.size()], total - start);
        Signal32 block(signal.getNumOfChannels(), n);
        for (int c = 0; c < signal.getNumOfChannels(); ++c)
            std::copy_n(signal.getReadPointer(c) + start, n, block.getWritePointer(c));
        const Signal32 y = src.process(block, false);
        if (y.getNumOfSamples() > 0)
            out.insert(out.end(), y.getReadPointer(channel), y.getReadPointer(channel) + y.getNumOfSamples());
        start += n;
    }
    return out;
}

// Largest deviation of out[n] from the ideal sine at input time n * step,
// over the outputs whose filter window lies inside the signal.
double maxSineError(const std::vector<float>& out, double step, double frequency, double fsIn, int skip)
{
    double worst = 0.0;
    for (size_t n = static_cast<size_t>(skip); n + static_cast<size_t>(skip) < out.size(); ++n)
    {
        const double ideal = 0.5 * std::sin(2.0 * std::numbers::pi * frequency * (n * step) / fsIn);
        worst = std::max(worst, std::abs(out[n] - ideal));
    }
    return worst;
}

// A converter of `channels` channels at the given rates, filter length,
// phases and interpolation.
struct ConversionCase
{
    double fsIn, fsOut;
    float lengthMs;
    int factor;
    bool interpolate;
};

std::unique_ptr<SampleRateConversion> makeConverter(const ConversionCase& c, int channels)
{
    auto src = std::make_unique<SampleRateConversion>();
    src->setParameterValue(SampleRateConversion::FilterLength, c.lengthMs);
    src->setParameterValue(SampleRateConversion::UpSamplingFactor, static_cast<float>(c.factor));
    src->setParameterValue(SampleRateConversion::LinearInterpolation, c.interpolate ? 1.0f : 0.0f);
    EXPECT_TRUE(src->setFormat(AudioFormat(channels, c.fsIn), AudioFormat(channels, c.fsOut)));
    return src;
}
} // namespace

TEST(SampleRateConversion, DefaultsAndFormats)
{
    SampleRateConversion src;
    EXPECT_EQ(src.getName(), "ReSample");
    ASSERT_EQ(src.getNumOfParameters(), 5);
    const char* names[] = {"PitchScale", "FilterLength", "CutOffScaling", "UpSamplingFactor", "LinearInterpolation"};
    const float defaults[] = {100.0f, 1.5f, 100.0f, 64.0f, 0.0f};
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ(src.getParameterDescription(i).name, names[i]);
        EXPECT_EQ(src.getParameterValue(i), defaults[i]);
    }
    EXPECT_EQ(src.getParameterDescription(0).unit, "%");
    EXPECT_EQ(src.getParameterDescription(1).unit, "ms");
    float lo = 0, hi = 0;
    src.getParameterRange(3, lo, hi);
    EXPECT_EQ(lo, 1.0f);
    EXPECT_EQ(hi, 4096.0f);

    ASSERT_TRUE(src.setFormat(AudioFormat(2, 44100), AudioFormat(2, 48000)));
    EXPECT_EQ(src.getFilterLength(), 66);
    EXPECT_EQ(src.getProcessingInfo().blockLatency, 34);
    EXPECT_DOUBLE_EQ(src.getStep(), 0.91875);
    EXPECT_DOUBLE_EQ(src.getProcessingInfo().lengthRatio, 48000.0 / 44100.0);
    EXPECT_EQ(src.getDirectPhase(), 0);
    EXPECT_EQ(src.getNumQueuedSamples(), 33);

    // the resampler never changes the layout
    EXPECT_FALSE(src.setFormat(AudioFormat(2, 44100), AudioFormat(1, 48000)));
    EXPECT_EQ(src.getOutputFormat().getNumOfChannels(), 2);
    EXPECT_EQ(src.getOutputFormat().sampleRate, 48000.0);

    // down-sampling lowers the cut-off: no phase is a pure delta
    ASSERT_TRUE(src.setFormat(AudioFormat(1, 48000), AudioFormat(1, 44100)));
    EXPECT_EQ(src.getFilterLength(), 72);
    EXPECT_EQ(src.getDirectPhase(), -1);
}

TEST(SampleRateConversion, EqualRatesPassThroughAfterHoldBack)
{
    SampleRateConversion src;
    ASSERT_TRUE(src.setFormat(AudioFormat(1, 48000), AudioFormat(1, 48000)));
    EXPECT_EQ(src.getFilterLength(), 72);
    EXPECT_DOUBLE_EQ(src.getStep(), 1.0);
    EXPECT_EQ(src.getNumQueuedSamples(), 36);

    const Signal32 out = src.process(rampBlock(1000, 0.0f), false);
    ASSERT_EQ(out.getNumOfSamples(), 963);
    for (int i = 0; i < 963; ++i)
        ASSERT_EQ(out.getReadPointer(0)[i], static_cast<float>(i));
    EXPECT_EQ(src.getNumQueuedSamples(), 73);
    EXPECT_EQ(src.getProcessingInfo().blockLatency, 37);

    // the next block continues exactly
    const Signal32 next = src.process(rampBlock(10, 1000.0f), false);
    ASSERT_EQ(next.getNumOfSamples(), 10);
    EXPECT_EQ(next.getReadPointer(0)[0], 963.0f);

    // an empty input changes nothing
    EXPECT_EQ(src.process(Signal32(), false).getNumOfSamples(), 0);
    EXPECT_EQ(src.process(Signal32(1, 0), false).getNumOfSamples(), 0);
    EXPECT_EQ(src.getNumQueuedSamples(), 73);

    // too little input for one output: the block stays queued
    src.reset();
    EXPECT_EQ(src.process(rampBlock(30, 0.0f), false).getNumOfSamples(), 0);
    EXPECT_EQ(src.getNumQueuedSamples(), 66);
}

TEST(SampleRateConversion, OutputsOnInputSamplesCopyThem)
{
    // 24 kHz to 48 kHz: every second output falls on an input sample.
    SampleRateConversion src;
    ASSERT_TRUE(src.setFormat(AudioFormat(1, 24000), AudioFormat(1, 48000)));
    ASSERT_EQ(src.getDirectPhase(), 0);
    const Signal32 x = sineBlock(1, 4000, 1000.0, 24000.0);
    const std::vector<float> y = runStream(src, x, {512});
    ASSERT_GT(y.size(), 7000u);
    for (size_t n = 0; n < y.size(); n += 2)
        ASSERT_EQ(y[n], x.getReadPointer(0)[n / 2]) << n;
}

TEST(SampleRateConversion, AlignedWithInputAndAccurate)
{
    struct Case
    {
        double fsIn, fsOut;
        double frequency;
        double tolerance;
    };
    const Case cases[] = {
        {44100, 48000, 1000, 2e-3}, {48000, 44100, 1000, 2e-3}, {48000, 96000, 3000, 3e-3},
        {96000, 48000, 1000, 2e-3}, {22050, 48000, 500, 2e-3},
    };
    for (const auto& c : cases)
    {
        SampleRateConversion src;
        ASSERT_TRUE(src.setFormat(AudioFormat(2, c.fsIn), AudioFormat(2, c.fsOut)));
        const Signal32 x = sineBlock(2, static_cast<int>(c.fsIn), c.frequency, c.fsIn);
        const std::vector<float> y = runStream(src, x, {4096});
        const double step = c.fsIn / c.fsOut;
        // Output count: every output whose position plus one step stays
        // L + 1 samples short of the queued input (the input and the L / 2
        // zeros that prime the queue), whatever the block sizes.
        const int L = src.getFilterLength();
        const double queuedEnd = c.fsIn + L / 2 - L - 1;
        EXPECT_EQ(static_cast<double>(y.size()), std::floor(queuedEnd / step + 1e-9)) << c.fsIn << " -> " << c.fsOut;
        EXPECT_LT(maxSineError(y, step, c.frequency, c.fsIn, 100), c.tolerance) << c.fsIn << " -> " << c.fsOut;
    }
}

// Every output depends only on the stream, never on where it was cut into
// blocks: positions advance exactly, also for steps like 1/3 that a binary
// fraction cannot hold. Long blocks make their outputs filter by filter,
// short ones one by one: both sum every output alike, for mono, pairs of
// channels and an odd channel after a pair.
TEST(SampleRateConversion, BlockDivisionDoesNotMatter)
{
    struct Case
    {
        double fsIn, fsOut;
        bool interpolate;
        int phases;
        float pitch;
        int channels;
        float filterLength;
    };
    const Case cases[] = {
        {44100.0, 48000.0, true, 64, 100.0f, 2, 1.5f},    {16000.0, 48000.0, false, 64, 100.0f, 2, 1.5f},
        {16000.0, 48000.0, true, 1024, 100.0f, 2, 1.5f},  {48000.0, 16000.0, false, 64, 100.0f, 2, 1.5f},
        {44100.0, 22050.0, false, 3, 100.0f, 2, 1.5f},    {44100.0, 44100.0, false, 64, 33.3f, 2, 1.5f},
        {8000.0, 44100.0, true, 100, 100.0f, 2, 1.5f},    {44100.0, 48000.0, true, 1024, 100.0f, 2, 10.0f},
        {44100.0, 48000.0, true, 1024, 100.0f, 1, 10.0f}, {44100.0, 48000.0, true, 64, 100.0f, 3, 10.0f},
        {96000.0, 44100.0, true, 1024, 100.0f, 2, 10.0f}, {48000.0, 44100.0, false, 64, 100.0f, 3, 1.5f},
        {44100.0, 48000.0, false, 64, 100.0f, 1, 1.5f},   {44100.0, 32000.0, true, 64, 100.0f, 3, 3.0f},
        // The level meter's true-peak oversampler: four phases, four times the rate.
        {48000.0, 192000.0, false, 4, 100.0f, 2, 1.5f},   {48000.0, 192000.0, false, 4, 100.0f, 8, 1.5f},
    };
    const std::vector<std::vector<int>> splits = {{1, 7, 100, 333, 4096, 2}, {3}, {1000, 1}, {64}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.fsIn << " -> " << c.fsOut << " interpolate " << c.interpolate << " phases "
                                        << c.phases << " pitch " << c.pitch << " channels " << c.channels << " length "
                                        << c.filterLength);
        const Signal32 x = sineBlock(c.channels, 12000, 1234.5, c.fsIn);
        const auto converter = [&] {
            auto s = std::make_unique<SampleRateConversion>();
            s->setParameterValue(SampleRateConversion::FilterLength, c.filterLength);
            EXPECT_TRUE(s->setFormat(AudioFormat(c.channels, c.fsIn), AudioFormat(c.channels, c.fsOut)));
            s->setParameterValue(SampleRateConversion::LinearInterpolation, c.interpolate ? 1.0f : 0.0f);
            s->setParameterValue(SampleRateConversion::UpSamplingFactor, float(c.phases));
            s->setParameterValue(SampleRateConversion::PitchScale, c.pitch);
            return s;
        };
        for (int channel = 0; channel < c.channels; ++channel)
        {
            auto a = converter();
            const std::vector<float> whole = runStream(*a, x, {12000}, channel);
            ASSERT_GT(whole.size(), 1000u);
            for (const auto& split : splits)
            {
                auto b = converter();
                const std::vector<float> pieces = runStream(*b, x, split, channel);
                ASSERT_EQ(whole.size(), pieces.size());
                for (size_t i = 0; i < whole.size(); ++i)
                    ASSERT_EQ(whole[i], pieces[i]) << "channel " << channel << " output " << i;
            }
        }
    }
}

// Once its tables and buffers exist, a converter makes blocks without
// allocating: at fixed settings, and when the pitch scale changes from block
// to block as the pitch correction drives it.
TEST(SampleRateConversion, ProcessingDoesNotAllocate)
{
    struct Case
    {
        double fsIn, fsOut;
        float filterLength;
        int phases;
        bool interpolate;
        bool pitchChanges;
        int block;
    };
    const Case cases[] = {
        {44100, 48000, 10.0f, 1024, true, false, 4096}, {44100, 48000, 1.5f, 64, false, false, 4096},
        {48000, 44100, 1.5f, 64, false, false, 333},    {48000, 48000, 1.5f, 64, false, true, 256},
        {48000, 48000, 1.5f, 64, true, true, 256},      {44100, 44100, 3.0f, 256, true, true, 512},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.fsIn << " -> " << c.fsOut << " phases " << c.phases << " interpolate "
                                        << c.interpolate << " pitch changes " << c.pitchChanges);
        SampleRateConversion src;
        src.setParameterValue(SampleRateConversion::FilterLength, c.filterLength);
        src.setParameterValue(SampleRateConversion::UpSamplingFactor, float(c.phases));
        src.setParameterValue(SampleRateConversion::LinearInterpolation, c.interpolate ? 1.0f : 0.0f);
        ASSERT_TRUE(src.setFormat(AudioFormat(2, c.fsIn), AudioFormat(2, c.fsOut)));
        // Pitch scales of the correction's kind (never exact fractions),
        // each one met once before the counting starts.
        const float scales[] = {100.0f, 94.38743f, 105.94631f, 89.08987f, 112.24620f, 100.0f};
        std::vector<Signal32> blocks;
        for (int k = 0; k < 24; ++k)
            blocks.push_back(sineBlock(2, c.block, 997.0, c.fsIn, int64_t(k) * c.block));
        const auto run = [&](int from, int to) {
            int made = 0;
            for (int k = from; k < to; ++k)
            {
                if (c.pitchChanges)
                    src.setParameterValue(SampleRateConversion::PitchScale, scales[k % 6], nullptr, true);
                made += src.process(blocks[size_t(k)], false).getNumOfSamples();
            }
            return made;
        };
        ASSERT_GT(run(0, 12), 0);
        const long long before = g_allocations.load();
        const int made = run(12, 24);
        EXPECT_EQ(g_allocations.load() - before, 0);
        EXPECT_GT(made, 0);
    }
}

// With its output reserved for the longest block, a converter without
// blended phases allocates nothing from its first block after a reset,
// blocks as short as one sample included, at a fixed step and with the
// pitch moving from block to block.
TEST(SampleRateConversion, ReservedFirstBlocksAllocateNothing)
{
    constexpr int longest = 512;
    const int lengths[] = {1, 7, 63, 64, 100, 511, longest, 300, 17, longest, 128, 1, 480, 63, 257, 2, 511, 64};
    for (const bool pitchChanges : {false, true})
        for (const double fsOut : {48000.0, 44100.0})
        {
            SCOPED_TRACE(testing::Message() << "48000 -> " << fsOut << " pitch changes " << pitchChanges);
            SampleRateConversion src;
            ASSERT_TRUE(src.setFormat(AudioFormat(2, 48000.0), AudioFormat(2, fsOut)));
            src.reserveOutput(longest);
            src.reset();
            std::vector<Signal32> blocks;
            int64_t at = 0;
            for (const int n : lengths)
            {
                blocks.push_back(sineBlock(2, n, 997.0, 48000.0, at));
                at += n;
            }
            const float scales[] = {94.38743f, 105.94631f, 89.08987f, 112.24620f};
            const long long before = g_allocations.load();
            int made = 0;
            for (size_t b = 0; b < blocks.size(); ++b)
            {
                if (pitchChanges)
                    src.setParameterValue(SampleRateConversion::PitchScale, scales[b % 4], nullptr, true);
                made += src.process(blocks[b], false).getNumOfSamples();
            }
            EXPECT_EQ(g_allocations.load() - before, 0);
            EXPECT_GT(made, 0);
        }
}

// The distortion and noise of a 1 kHz tone, 44.1 to 48 kHz: the residual
// after a least-squares fit of the tone, relative to it. The high setting
// (10 ms, 1024 phases, blended) reaches the limit of float output.
TEST(SampleRateConversion, DistortionOfAToneAtBothSettings)
{
    struct Case
    {
        bool high;
        double limit; // dB
    };
    for (const Case c : {Case{false, -60.0}, Case{true, -145.0}})
    {
        SampleRateConversion src;
        if (c.high)
        {
            src.setParameterValue(SampleRateConversion::FilterLength, 10.0f);
            src.setParameterValue(SampleRateConversion::UpSamplingFactor, 1024.0f);
            src.setParameterValue(SampleRateConversion::LinearInterpolation, 1.0f);
        }
        ASSERT_TRUE(src.setFormat(AudioFormat(2, 44100), AudioFormat(2, 48000)));
        const Signal32 x = sineBlock(2, 44100 * 3, 1000.0, 44100.0);
        const std::vector<float> y = runStream(src, x, {4096});
        ASSERT_GT(y.size(), 100000u);
        // Fit a sin + b cos + dc over outputs away from the start.
        const size_t skip = 4096, n = 1 << 16;
        const double w = 2.0 * std::numbers::pi * 1000.0 / 48000.0;
        double m[3][4] = {};
        for (size_t i = 0; i < n; ++i)
        {
            const double t = double(skip + i);
            const double f[3] = {std::sin(w * t), std::cos(w * t), 1.0};
            for (int r = 0; r < 3; ++r)
            {
                for (int k = 0; k < 3; ++k)
                    m[r][k] += f[r] * f[k];
                m[r][3] += f[r] * y[skip + i];
            }
        }
        for (int p = 0; p < 3; ++p)
            for (int r = p + 1; r < 3; ++r)
            {
                const double k = m[r][p] / m[p][p];
                for (int col = p; col < 4; ++col)
                    m[r][col] -= k * m[p][col];
            }
        double coef[3];
        for (int r = 2; r >= 0; --r)
        {
            double v = m[r][3];
            for (int k = r + 1; k < 3; ++k)
                v -= m[r][k] * coef[k];
            coef[r] = v / m[r][r];
        }
        double residual = 0.0;
        for (size_t i = 0; i < n; ++i)
        {
            const double t = double(skip + i);
            const double e = y[skip + i] - (coef[0] * std::sin(w * t) + coef[1] * std::cos(w * t) + coef[2]);
            residual += e * e;
        }
        const double tone = (coef[0] * coef[0] + coef[1] * coef[1]) / 2.0;
        const double thdn = 10.0 * std::log10(residual / double(n) / tone);
        EXPECT_NEAR(std::sqrt(2.0 * tone), 0.5, 1e-3) << (c.high ? "high" : "default");
        EXPECT_LT(thdn, c.limit) << (c.high ? "high" : "default");
    }
}

// The block handed out is reused once the caller lets go of it, and left
// alone while the caller keeps it.
TEST(SampleRateConversion, OutputBlocksAreReusedOnlyWhenReleased)
{
    SampleRateConversion src;
    ASSERT_TRUE(src.setFormat(AudioFormat(1, 16000), AudioFormat(1, 48000)));
    const Signal32 block = sineBlock(1, 512, 440.0, 16000.0);
    src.process(block, false);
    const void* first = nullptr;
    {
        const Signal32 y = src.process(block, false);
        ASSERT_GT(y.getNumOfSamples(), 0);
        first = y.getReadPointer(0);
    }
    const Signal32 kept = src.process(block, false);
    EXPECT_EQ(static_cast<const void*>(kept.getReadPointer(0)), first);
    const std::vector<float> before(kept.getReadPointer(0), kept.getReadPointer(0) + kept.getNumOfSamples());
    const Signal32 next = src.process(block, false);
    EXPECT_NE(static_cast<const void*>(next.getReadPointer(0)), static_cast<const void*>(kept.getReadPointer(0)));
    EXPECT_TRUE(std::equal(before.begin(), before.end(), kept.getReadPointer(0)));
}

// Phase indices are taken modulo the number of phases for any factor, not
// only for powers of two.
TEST(SampleRateConversion, AnyUpSamplingFactor)
{
    const Signal32 x = sineBlock(1, 20000, 1000.0, 44100.0);
    SampleRateConversion fine;
    ASSERT_TRUE(fine.setFormat(AudioFormat(1, 44100), AudioFormat(1, 48000)));
    fine.setParameterValue(SampleRateConversion::UpSamplingFactor, 4096.0f);
    fine.setParameterValue(SampleRateConversion::LinearInterpolation, 1.0f);
    const std::vector<float> reference = runStream(fine, x, {4096});

    for (int factor : {3, 100, 1000, 64, 4095})
        for (bool interpolate : {false, true})
        {
            SampleRateConversion src;
            ASSERT_TRUE(src.setFormat(AudioFormat(1, 44100), AudioFormat(1, 48000)));
            src.setParameterValue(SampleRateConversion::UpSamplingFactor, static_cast<float>(factor));
            src.setParameterValue(SampleRateConversion::LinearInterpolation, interpolate ? 1.0f : 0.0f);
            const std::vector<float> y = runStream(src, x, {4096});
            ASSERT_EQ(y.size(), reference.size());
            double worst = 0.0;
            for (size_t i = 0; i < y.size(); ++i)
                worst = std::max(worst, static_cast<double>(std::abs(y[i] - reference[i])));
            // nearest phase: off by up to 1 / factor of a sample
            const double bound = interpolate ? 1e-3 : 2.0 * std::numbers::pi * 1000.0 / 44100.0 * 0.5 / factor + 1e-3;
            EXPECT_LT(worst, bound) << "factor " << factor << (interpolate ? " interpolated" : "");
        }
}

// Every output against the filter written out from its definition: taps
// exp(-(t / sigma)^2 / 2) h sinc(h t) with t = j - L / 2 - p / U, the phase
// and blend of each exact position, the input behind L / 2 primed zeros.
// Rows may be made in any order and from one another; the sums may differ
// only in rounding.
TEST(SampleRateConversion, OutputsMatchTheFilterDefinition)
{
    using Case = ConversionCase;
    const Case cases[] = {
        {44100, 48000, 10.0f, 1024, true}, {44100, 48000, 1.5f, 64, false}, {48000, 44100, 10.0f, 1024, true},
        {44100, 48000, 2.0f, 1000, true},  {48000, 32000, 1.5f, 64, true},  {44100, 48000, 2.0f, 1, false},
        // Filters of whole triples of the step's period, outputs a period
        // apart made in pairs: one triple and two; with filters the pairs
        // cannot take (64 phases); with a step of over two samples.
        {44100, 48000, 20.0f, 1024, true}, {44100, 48000, 10.0f, 64, true}, {96000, 44100, 10.0f, 1024, true},
    };
    // Three channels of their own noise (a pair and an odd one, which take
    // different kernels): each is checked against the definition, and is
    // the same to the bit as that channel converted alone.
    constexpr int channels = 3;
    for (size_t run = 0; run < std::size(cases) * channels; ++run)
    {
        const Case& c = cases[run / channels];
        const int channel = static_cast<int>(run % channels);
        SCOPED_TRACE(testing::Message() << "channel " << channel);
        auto all = makeConverter(c, channels);
        std::mt19937 random(7);
        std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
        Signal32 many(channels, static_cast<int>(c.fsIn / 10));
        for (int k = 0; k < channels; ++k)
            for (int i = 0; i < many.getNumOfSamples(); ++i)
                many.getWritePointer(k)[i] = uniform(random);
        const std::vector<float> y = runStream(*all, many, {4096, 1000}, channel);
        ASSERT_GT(y.size(), 1000u);
        Signal32 x(1, many.getNumOfSamples());
        std::copy_n(many.getReadPointer(channel), x.getNumOfSamples(), x.getWritePointer(0));
        auto alone = makeConverter(c, 1);
        const std::vector<float> single = runStream(*alone, x, {4096, 1000});
        ASSERT_EQ(single.size(), y.size());
        for (size_t n = 0; n < y.size(); ++n)
            ASSERT_EQ(y[n], single[n]) << "output " << n;

        SampleRateConversion& src = *all;
        const int L = src.getFilterLength();
        const int half = L / 2;
        const int U = c.factor;
        const float h = static_cast<float>(std::min(c.fsOut / c.fsIn, 1.0));
        const double sigma = static_cast<float>(L) * 0.1f;
        std::vector<double> padded(static_cast<size_t>(half), 0.0);
        padded.insert(padded.end(), x.getReadPointer(0), x.getReadPointer(0) + x.getNumOfSamples());
        padded.resize(padded.size() + static_cast<size_t>(L + 2), 0.0);
        // The filter of phase index A (A / U whole samples on) applied there.
        const auto value = [&](int64_t A) {
            const int64_t base = A / U;
            const double offset = static_cast<double>(A % U) / U;
            double sum = 0.0;
            for (int j = 0; j < L; ++j)
            {
                const double t = j - half - offset;
                const double window = std::exp(-0.5 * (t / sigma) * (t / sigma));
                const double arg = std::numbers::pi * h * t;
                const double tap = t == 0.0 ? window * h : window * h * std::sin(arg) / arg;
                sum += tap * padded[static_cast<size_t>(base + j)];
            }
            return sum;
        };
        // Positions n * fsIn / fsOut exactly: whole rates over their divisor.
        const int64_t num = static_cast<int64_t>(c.fsIn), den = static_cast<int64_t>(c.fsOut);
        double worst = 0.0;
        for (size_t n = 0; n < y.size(); n += 7)
        {
            const int64_t scaled = static_cast<int64_t>(n) * num * U; // position * U * den
            const int64_t A = scaled / den;
            double expected = value(A);
            if (c.interpolate)
            {
                const float frac = static_cast<float>(static_cast<double>(scaled % den) / static_cast<double>(den));
                expected += (value(A + 1) - expected) * frac;
            }
            worst = std::max(worst, std::abs(static_cast<double>(y[n]) - expected));
        }
        EXPECT_LT(worst, 2e-7) << c.fsIn << " -> " << c.fsOut << ", " << c.lengthMs << " ms, U " << U;
    }
}

// A conversion gives the same outputs whichever build of the blended
// filters' kernel runs (every build this processor runs): to the bit between
// the builds with multiply-add, within a float's rounding for plain code;
// with three channels (a pair and an odd one), for the paired form, for
// blended filters in fours and for filters taken per phase.
TEST(SampleRateConversion, EveryKernelBuildGivesTheSameOutputs)
{
    using Case = ConversionCase;
    const Case cases[] = {
        {44100, 48000, 10.0f, 1024, true}, {48000, 44100, 10.0f, 1024, true}, {44100, 32000, 10.0f, 1024, true},
        {48000, 32000, 3.0f, 256, true},   {44100, 48000, 1.5f, 64, false},
    };
    using velk::vec::BlockKernel;
    const BlockKernel chosen = velk::vec::blockKernel();
    constexpr int channels = 3;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.fsIn << " -> " << c.fsOut << ", " << c.lengthMs << " ms, U " << c.factor);
        std::mt19937 random(3);
        std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
        Signal32 x(channels, static_cast<int>(c.fsIn / 5));
        for (int k = 0; k < channels; ++k)
            for (int i = 0; i < x.getNumOfSamples(); ++i)
                x.getWritePointer(k)[i] = uniform(random);
        // Outputs of every channel with the given build.
        const auto convert = [&](BlockKernel kernel) {
            std::vector<std::vector<float>> out;
            if (velk::vec::useBlockKernel(kernel) != kernel)
                return out; // not on this processor
            for (int channel = 0; channel < channels; ++channel)
                out.push_back(runStream(*makeConverter(c, channels), x, {4096, 1000}, channel));
            return out;
        };
        const std::vector<std::vector<float>> reference = convert(velk::vec::bestBlockKernel());
        ASSERT_EQ(reference.size(), size_t(channels));
        ASSERT_GT(reference[0].size(), 1000u);
        for (const BlockKernel kernel : {BlockKernel::Plain, BlockKernel::FourLanes, BlockKernel::EightLanes})
        {
            SCOPED_TRACE(testing::Message() << "kernel " << int(kernel));
            const std::vector<std::vector<float>> y = convert(kernel);
            if (y.empty())
                continue;
            const bool exact = kernel != BlockKernel::Plain || velk::vec::bestBlockKernel() == BlockKernel::Plain;
            for (int channel = 0; channel < channels; ++channel)
            {
                const std::vector<float>& expected = reference[size_t(channel)];
                ASSERT_EQ(y[size_t(channel)].size(), expected.size());
                for (size_t n = 0; n < expected.size(); ++n)
                {
                    const float v = y[size_t(channel)][n];
                    if (exact)
                        ASSERT_EQ(v, expected[n]) << "channel " << channel << ", output " << n;
                    else
                        ASSERT_NEAR(v, expected[n], 1.2e-7 * std::max(1.0f, std::abs(expected[n])))
                            << "channel " << channel << ", output " << n;
                }
            }
        }
    }
    velk::vec::useBlockKernel(chosen);
}

TEST(SampleRateConversion, PitchScaleZeroIsClamped)
{
    SampleRateConversion src;
    ASSERT_TRUE(src.setFormat(AudioFormat(1, 48000), AudioFormat(1, 48000)));
    src.setParameterValue(SampleRateConversion::PitchScale, 0.0f);
    EXPECT_EQ(src.getParameterValue(SampleRateConversion::PitchScale), 0.0f); // stored as set
    const ProcessingInfo info = src.getProcessingInfo();
    EXPECT_TRUE(std::isfinite(info.lengthRatio));
    EXPECT_DOUBLE_EQ(info.lengthRatio, 100.0 / SampleRateConversion::minimumPitchScale);

    const Signal32 y = src.process(sineBlock(1, 1000, 100.0, 48000.0), false);
    EXPECT_DOUBLE_EQ(src.getStep(), SampleRateConversion::minimumPitchScale / 100.0);
    // (1036 - 72 - 1) / 0.01 outputs, read slowly through the input
    EXPECT_EQ(y.getNumOfSamples(), 96300);
    for (int i = 0; i < y.getNumOfSamples(); ++i)
        ASSERT_TRUE(std::isfinite(y.getReadPointer(0)[i]));

    // Double speed reads twice as fast.
    src.setParameterValue(SampleRateConversion::PitchScale, 200.0f);
    src.reset();
    EXPECT_EQ(src.process(sineBlock(1, 1000, 100.0, 48000.0), false).getNumOfSamples(), (1036 - 72 - 1) / 2);
    EXPECT_DOUBLE_EQ(src.getProcessingInfo().lengthRatio, 0.5);
}

TEST(SampleRateConversion, ParameterChangeRebuildsWithoutRepriming)
{
    SampleRateConversion src;
    ASSERT_TRUE(src.setFormat(AudioFormat(1, 44100), AudioFormat(1, 48000)));
    src.process(rampBlock(2000, 0.0f), false);
    const int64_t queuedBefore = src.getNumQueuedSamples();
    src.setParameterValue(SampleRateConversion::FilterLength, 3.0f);
    EXPECT_EQ(src.getFilterLength(), 66); // applied at the next block
    const Signal32 y = src.process(rampBlock(500, 2000.0f), false);
    EXPECT_EQ(src.getFilterLength(), 132);
    EXPECT_EQ(src.getProcessingInfo().blockLatency, 67);
    // no new zeros were queued: queued + 500 - consumed
    const int64_t consumedEstimate = static_cast<int64_t>(y.getNumOfSamples() * 0.91875);
    EXPECT_NEAR(static_cast<double>(src.getNumQueuedSamples()),
                static_cast<double>(queuedBefore + 500 - consumedEstimate), 1.5);
}

TEST(SampleRateConversion, BypassPassesInputThrough)
{
    SampleRateConversion src;
    ASSERT_TRUE(src.setFormat(AudioFormat(1, 44100), AudioFormat(1, 48000)));
    // Bypassed, one sample comes out per sample in, never more than is queued.
    const Signal32 y = src.process(rampBlock(1000, 0.0f), true);
    ASSERT_EQ(y.getNumOfSamples(), 1000 + 33 - 66 - 1);
    for (int i = 0; i < y.getNumOfSamples(); ++i)
        ASSERT_EQ(y.getReadPointer(0)[i], static_cast<float>(i));
    EXPECT_EQ(src.getNumQueuedSamples(), 67);
}

TEST(SampleRateConversion, ChannelChangeRestartsQueue)
{
    SampleRateConversion src;
    ASSERT_TRUE(src.setFormat(AudioFormat(2, 48000), AudioFormat(2, 44100)));
    src.process(sineBlock(2, 500, 440, 48000), false);
    // A mono block: the queue restarts with it; the output keeps the format's
    // two channels, the missing one silent.
    const Signal32 y = src.process(sineBlock(1, 2000, 440, 48000), false);
    ASSERT_EQ(y.getNumOfChannels(), 2);
    ASSERT_GT(y.getNumOfSamples(), 0);
    for (int i = 0; i < y.getNumOfSamples(); ++i)
        ASSERT_EQ(y.getReadPointer(1)[i], 0.0f);
}

TEST(SampleRateConversion, UnconfiguredProcessesNothing)
{
    SampleRateConversion src;
    EXPECT_EQ(src.process(rampBlock(100, 0.0f), false).getNumOfSamples(), 0);
    EXPECT_EQ(src.getProcessingInfo().blockLatency, 0);
    EXPECT_EQ(src.getProcessingInfo().lengthRatio, 1.0);
}

// Format changes, resets and parameter changes from another thread never
// interleave with a block in progress.
TEST(SampleRateConversion, ConcurrentReconfiguration)
{
    SampleRateConversion src;
    ASSERT_TRUE(src.setFormat(AudioFormat(2, 44100), AudioFormat(2, 48000)));
    std::atomic<bool> stop{false};
    std::thread other([&] {
        int i = 0;
        while (!stop.load())
        {
            switch (i++ % 4)
            {
            case 0: src.setFormat(AudioFormat(2, 44100), AudioFormat(2, 96000)); break;
            case 1: src.setParameterValue(SampleRateConversion::FilterLength, 1.0f + (i % 7)); break;
            case 2: src.reset(); break;
            default: src.setFormat(AudioFormat(2, 48000), AudioFormat(2, 44100)); break;
            }
        }
    });
    const Signal32 block = sineBlock(2, 512, 1000, 44100);
    for (int k = 0; k < 3000; ++k)
    {
        const Signal32 y = src.process(block, false);
        for (int c = 0; c < y.getNumOfChannels(); ++c)
            for (int i = 0; i < y.getNumOfSamples(); ++i)
                ASSERT_LT(std::abs(y.getReadPointer(c)[i]), 1.0f);
    }
    stop.store(true);
    other.join();
}

// The blended filters' kernel, in each of its builds: every row and stream
// count it takes gives the plain sums, a row read earlier over leading zeros
// (as a row that starts later in a shared stretch of input is read) gives the
// same bits, every sum is summed in the order documented, and the builds
// with multiply-add (AVX2, AVX-512, and the chosen one unless it is plain)
// agree with the four-lane one to the bit.
TEST(SampleRateConversionKernel, BlockSumsMatchPlainSumsAndLeadingZerosChangeNothing)
{
    using Kernel = void (*)(const double* const*, int, const double* const*, int, int, double*);
    struct Build
    {
        const char* name;
        Kernel kernel;
        bool fused; // sums as the four-lane build does, to the bit
    };
    using velk::vec::BlockKernel;
    const bool fma = velk::vec::bestBlockKernel() != BlockKernel::Plain;
    const Build builds[] = {{"four lanes", velk::vec::dotBlockFourLanes, fma},
                            {"eight lanes", velk::vec::dotBlockEightLanes, fma},
                            {"plain", velk::vec::dotBlockPlain, !fma},
                            {"chosen", velk::vec::dotBlock, velk::vec::blockKernel() != BlockKernel::Plain || !fma}};
    // Without AVX-512 the eight-lane build is the four-lane one, which is all
    // such a processor runs.
    if (velk::vec::bestBlockKernel() != BlockKernel::EightLanes)
        std::cout << "no AVX-512 here: the eight-lane kernel is the four-lane one\n";

    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    constexpr int vectors = 37, pad = 8, maxRows = 6, maxStreams = 8;
    std::vector<std::vector<double>> x(maxStreams, std::vector<double>(4 * vectors + pad));
    std::vector<std::vector<double>> t(maxRows, std::vector<double>(pad + 4 * vectors + pad, 0.0));
    for (auto& s : x)
        for (double& v : s)
            v = u(rng);
    for (auto& r : t)
        for (int i = pad; i < pad + 4 * vectors; ++i)
            r[size_t(i)] = u(rng);
    for (int rows = 1; rows <= maxRows; ++rows)
        for (int streams = 1; streams <= maxStreams; ++streams)
        {
            SCOPED_TRACE(testing::Message() << rows << " rows, " << streams << " streams");
            const double* xs[maxStreams];
            const double* ts[maxRows];
            for (int s = 0; s < streams; ++s)
                xs[s] = x[size_t(s)].data() + pad;
            for (int r = 0; r < rows; ++r)
                ts[r] = t[size_t(r)].data() + pad;
            double first[maxRows * maxStreams];
            for (const Build& build : builds)
            {
                SCOPED_TRACE(build.name);
                double results[maxRows * maxStreams + 1];
                std::fill(std::begin(results), std::end(results), std::nan(""));
                build.kernel(xs, streams, ts, rows, vectors, results);
                EXPECT_TRUE(std::isnan(results[rows * streams])) << "wrote past its results";
                // Each sum near the exact one, and to the bit in the order
                // documented: four chains, with one rounding per multiply-add
                // where the build fuses them, finished as (l0 + l1) + (l2 + l3).
                const bool fused = build.fused && fma;
                for (int r = 0; r < rows; ++r)
                    for (int s = 0; s < streams; ++s)
                    {
                        long double plain = 0.0L;
                        double lanes[4] = {};
                        for (int i = 0; i < 4 * vectors; ++i)
                        {
                            plain += static_cast<long double>(xs[s][i]) * ts[r][i];
                            double& lane = lanes[i % 4];
                            lane = fused ? std::fma(xs[s][i], ts[r][i], lane) : lane + xs[s][i] * ts[r][i];
                        }
                        EXPECT_NEAR(results[r * streams + s], double(plain), 1e-13) << r << " " << s;
                        EXPECT_EQ(results[r * streams + s], (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]))
                            << r << " " << s;
                    }
                if (&build == &builds[0])
                    std::copy(results, results + rows * streams, first);
                else if (build.fused)
                {
                    for (int k = 0; k < rows * streams; ++k)
                        EXPECT_EQ(results[k], first[k]) << "row " << k / streams << ", stream " << k % streams;
                }
                // The same sums one row at a time, each read from 8 taps
                // early over its leading zeros, with the streams 8 samples early.
                for (int r = 0; r < rows; ++r)
                {
                    const double* early[maxStreams];
                    for (int s = 0; s < streams; ++s)
                        early[s] = xs[s] - pad;
                    const double* row = ts[r] - pad;
                    double alone[maxStreams];
                    build.kernel(early, streams, &row, 1, vectors + pad / 4, alone);
                    for (int s = 0; s < streams; ++s)
                        EXPECT_EQ(alone[s], results[r * streams + s]) << r << " " << s;
                }
            }
        }
}

// The environment names a lower build at load time (a process started
// afresh reads it), never a higher one than the processor runs; other names
// leave the best one.
TEST(SampleRateConversionKernel, TheEnvironmentCapsTheChosenBuild)
{
    using velk::vec::BlockKernel;
    const BlockKernel best = velk::vec::bestBlockKernel();
    struct Case
    {
        const char* name;
        BlockKernel expected;
    };
    const Case cases[] = {{"plain", BlockKernel::Plain},
                          {"avx2", std::min(best, BlockKernel::FourLanes)},
                          {"avx512", best},
                          {"fastest", best}};
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(setenv("VELK_BLOCK_KERNEL", c.name, 1), 0);
        EXPECT_EXIT(std::_Exit(10 + int(velk::vec::blockKernel())), testing::ExitedWithCode(10 + int(c.expected)),
                    "");
    }
    unsetenv("VELK_BLOCK_KERNEL");
}

// Channel pairs laid out in fours: every slot lands where the layout says,
// from any first slot, with missing channels as zeros; and the pair
// kernel, in every build this processor runs, gives the sums of the same
// build over the two channels apart to the bit.
TEST(SampleRateConversionKernel, PairsInFoursGiveTheSumsOfTheirChannels)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    constexpr int slots = 64;
    std::vector<float> a(slots), b(slots);
    for (int i = 0; i < slots; ++i)
    {
        a[size_t(i)] = u(rng);
        b[size_t(i)] = u(rng);
    }
    // Channels given: both, the first only, none.
    for (const int given : {2, 1, 0})
        for (const int first : {0, 1, 3, 4, 6})
            for (const int n : {0, 1, 2, 5, 8, 13, 40})
            {
                SCOPED_TRACE(testing::Message() << "first " << first << ", " << n << " slots, " << given << " given");
                std::vector<double> pair(2 * slots + 16, -7.0);
                velk::vec::widenIntoPair(given > 0 ? a.data() : nullptr, given > 1 ? b.data() : nullptr, pair.data(),
                                         first, n);
                for (int j = 0; j < slots; ++j)
                {
                    const bool written = j >= first && j < first + n;
                    const double low = pair[size_t(8 * (j / 4) + j % 4)];
                    const double high = pair[size_t(8 * (j / 4) + 4 + j % 4)];
                    EXPECT_EQ(low, written ? (given > 0 ? double(a[size_t(j - first)]) : 0.0) : -7.0) << "slot " << j;
                    EXPECT_EQ(high, written ? (given > 1 ? double(b[size_t(j - first)]) : 0.0) : -7.0) << "slot " << j;
                }
            }

    constexpr int vectors = 29, maxRows = 6, maxPairs = 4, length = 4 * vectors + 8;
    std::vector<std::vector<float>> channels(2 * maxPairs, std::vector<float>(length));
    for (auto& c : channels)
        for (float& v : c)
            v = u(rng);
    std::vector<std::vector<double>> plain(channels.size()), laid(maxPairs);
    for (size_t c = 0; c < channels.size(); ++c)
        plain[c].assign(channels[c].begin(), channels[c].end());
    for (int p = 0; p < maxPairs; ++p)
    {
        laid[size_t(p)].assign(2 * length + 8, 0.0);
        velk::vec::widenIntoPair(channels[size_t(2 * p)].data(), channels[size_t(2 * p + 1)].data(),
                                 laid[size_t(p)].data(), 0, length);
    }
    std::vector<std::vector<double>> t(maxRows, std::vector<double>(4 * vectors));
    for (auto& r : t)
        for (double& v : r)
            v = u(rng);
    using velk::vec::BlockKernel;
    const BlockKernel chosen = velk::vec::blockKernel();
    for (const BlockKernel kernel : {BlockKernel::Plain, BlockKernel::FourLanes, BlockKernel::EightLanes})
        for (int rows = 1; rows <= maxRows; ++rows)
            for (int pairs = 1; pairs <= maxPairs; ++pairs)
                for (const int from : {0, 8})
                {
                    if (velk::vec::useBlockKernel(kernel) != kernel)
                        continue; // not on this processor
                    SCOPED_TRACE(testing::Message() << "kernel " << int(kernel) << ", " << rows << " rows, " << pairs
                                                    << " pairs from " << from);
                    const double* ts[maxRows];
                    for (int r = 0; r < rows; ++r)
                        ts[r] = t[size_t(r)].data();
                    const double* streams[2 * maxPairs];
                    const double* pairStreams[maxPairs];
                    for (int p = 0; p < pairs; ++p)
                    {
                        streams[2 * p] = plain[size_t(2 * p)].data() + from;
                        streams[2 * p + 1] = plain[size_t(2 * p + 1)].data() + from;
                        pairStreams[p] = laid[size_t(p)].data() + 2 * from;
                    }
                    double expected[maxRows * 2 * maxPairs];
                    double results[maxRows * 2 * maxPairs + 1];
                    std::fill(std::begin(results), std::end(results), std::nan(""));
                    velk::vec::dotBlock(streams, 2 * pairs, ts, rows, vectors, expected);
                    velk::vec::dotBlockPairs(pairStreams, pairs, ts, rows, vectors, results);
                    EXPECT_TRUE(std::isnan(results[rows * 2 * pairs])) << "wrote past its results";
                    for (int k = 0; k < rows * 2 * pairs; ++k)
                        EXPECT_EQ(results[k], expected[k]) << "row " << k / (2 * pairs) << ", stream " << k % (2 * pairs);
                }
    velk::vec::useBlockKernel(chosen);
}

// The paired form's streams of one channel and of a pair in fours, for
// lengths short and long beside the period (so that the far and near
// samples run out inside a four, and past the samples), from any slot:
// every value as defined, nothing written outside.
TEST(SampleRateConversionKernel, PeriodStreamsFollowTheirDefinition)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (const int n : {0, 1, 5, 17, 300, 301, 449, 1000})
        for (const int d : {1, 3, 147})
            for (const int first : {4, 5, 7})
                for (const int extra : {0, 1, 32})
                {
                    SCOPED_TRACE(testing::Message() << n << " samples, period " << d << ", from slot " << first
                                                    << ", " << extra << " past them");
                    const int length = n + extra;
                    std::vector<float> a(size_t(n) + 1), b(size_t(n) + 1);
                    for (size_t i = 0; i < a.size(); ++i)
                    {
                        a[i] = u(rng);
                        b[i] = u(rng);
                    }
                    const auto x = [&](const std::vector<float>& s, int i) { return i < n ? double(s[size_t(i)]) : 0.0; };
                    const auto expect = [&](const std::vector<float>& s, int i, int kind) {
                        return kind == 0 ? x(s, i) - x(s, i + 2 * d)
                                         : kind == 1 ? x(s, i) + x(s, i + d) : x(s, i + d) - x(s, i);
                    };
                    std::vector<double> plain[3];
                    for (auto& p : plain)
                        p.assign(size_t(length) + 1, -7.0);
                    velk::vec::periodStreams(a.data(), n, d, plain[0].data(), plain[1].data(), plain[2].data(), length);
                    const int slots = (first + length + 3) / 4 * 4 + 4;
                    std::vector<double> pairs[3];
                    for (auto& p : pairs)
                        p.assign(2 * size_t(slots), -7.0);
                    velk::vec::periodStreamsIntoPairs(a.data(), b.data(), n, d, pairs[0].data(), pairs[1].data(),
                                                      pairs[2].data(), first, length);
                    for (int kind = 0; kind < 3; ++kind)
                    {
                        for (int i = 0; i <= length; ++i)
                            ASSERT_EQ(plain[kind][size_t(i)], i < length ? expect(a, i, kind) : -7.0)
                                << "kind " << kind << ", sample " << i;
                        for (int j = 0; j < slots; ++j)
                        {
                            const int i = j - first;
                            const bool written = i >= 0 && i < length;
                            const double low = pairs[kind][size_t(8 * (j / 4) + j % 4)];
                            const double high = pairs[kind][size_t(8 * (j / 4) + 4 + j % 4)];
                            ASSERT_EQ(low, written ? expect(a, i, kind) : -7.0) << "kind " << kind << ", slot " << j;
                            ASSERT_EQ(high, written ? expect(b, i, kind) : -7.0) << "kind " << kind << ", slot " << j;
                        }
                    }
                }
}

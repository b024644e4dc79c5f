#include <gtest/gtest.h>

#include "core/dsp/WindowedRMS.h"

#include <cmath>
#include <random>
#include <vector>

using namespace velk::audio;

namespace
{
// A block whose channel c holds, sample by sample, value(c, position).
template <typename F>
Signal32 makeBlock(int channels, int length, long long start, F value)
{
    Signal32 block(channels, length);
    for (int c = 0; c < channels; ++c)
    {
        float* row = block.getWritePointer(c);
        for (int i = 0; i < length; ++i)
            row[i] = value(c, start + i);
    }
    return block;
}

// The statistics recomputed in double from the whole signal.
struct Reference
{
    std::vector<double> maximum, average;
    std::vector<long long> position;
    long long windows = 0;
};

Reference reference(const std::vector<std::vector<float>>& signal, int window)
{
    Reference r;
    const std::size_t channels = signal.size();
    r.maximum.assign(channels, 0.0);
    r.average.assign(channels, 0.0);
    r.position.assign(channels, 0);
    const long long total = (long long)signal[0].size();
    // Only windows followed by at least one more sample are evaluated.
    r.windows = total > 0 ? (total - 1) / window : 0;
    for (std::size_t c = 0; c < channels; ++c)
        for (long long w = 0; w < r.windows; ++w)
        {
            double sum = 0.0;
            for (int i = 0; i < window; ++i)
            {
                const double x = signal[c][std::size_t(w * window + i)];
                sum += x * x;
            }
            const double rms = std::sqrt(sum / window);
            r.average[c] += rms / double(r.windows);
            if (rms > r.maximum[c])
            {
                r.maximum[c] = rms;
                r.position[c] = w * window + window / 2;
            }
        }
    return r;
}
} // namespace

TEST(WindowedRMS, StatisticsMatchAReferenceForAnyBlockSplit)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    const int channels = 3, total = 48000, window = 2205;
    std::vector<std::vector<float>> signal(channels, std::vector<float>(total));
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < total; ++i)
        {
            // A slow level swell that peaks at a different place per channel.
            const double envelope = 0.1 + 0.9 * std::exp(-std::pow((i - 9000.0 * (c + 1)) / 4000.0, 2.0));
            signal[std::size_t(c)][std::size_t(i)] = float(envelope) * noise(rng);
        }
    const Reference expected = reference(signal, window);

    for (int blockLength : {1, 97, 2205, 4096, total})
    {
        SCOPED_TRACE(blockLength);
        WindowedRMS rms;
        rms.setFormat(AudioFormat(channels, 44100.0), window);
        for (int start = 0; start < total; start += blockLength)
        {
            const int length = std::min(blockLength, total - start);
            rms.process(makeBlock(channels, length, start, [&](int c, long long i) {
                return signal[std::size_t(c)][std::size_t(i)];
            }));
        }
        ASSERT_EQ(rms.getWindowCount(), expected.windows);
        ASSERT_EQ(rms.getMaximumLevels().size(), std::size_t(channels));
        for (int c = 0; c < channels; ++c)
        {
            EXPECT_NEAR(rms.getMaximumLevels()[std::size_t(c)], expected.maximum[std::size_t(c)], 1e-5);
            EXPECT_NEAR(rms.getAverageLevels()[std::size_t(c)], expected.average[std::size_t(c)], 1e-4);
            EXPECT_EQ(rms.getMaximumPositions()[std::size_t(c)], expected.position[std::size_t(c)]);
        }
    }
}

TEST(WindowedRMS, AWindowIsEvaluatedOnlyWhenMoreThanItIsQueued)
{
    WindowedRMS rms;
    rms.setFormat(AudioFormat(1, 48000.0), 100);
    const auto half = [](int, long long) { return 0.5f; };
    rms.process(makeBlock(1, 60, 0, half));
    EXPECT_EQ(rms.getWindowCount(), 0);
    // Exactly one window queued: not yet.
    rms.process(makeBlock(1, 40, 60, half));
    EXPECT_EQ(rms.getWindowCount(), 0);
    // The window straddling both blocks is evaluated with the next sample.
    rms.process(makeBlock(1, 1, 100, half));
    EXPECT_EQ(rms.getWindowCount(), 1);
    EXPECT_NEAR(rms.getMaximumLevels()[0], 0.5f, 1e-6);
    EXPECT_NEAR(rms.getAverageLevels()[0], 0.5f, 1e-6);
    EXPECT_EQ(rms.getMaximumPositions()[0], 50);
}

TEST(WindowedRMS, SetFormatClearsTheStatisticsButKeepsTheQueue)
{
    WindowedRMS rms;
    rms.setFormat(AudioFormat(2, 48000.0), 10);
    rms.process(makeBlock(2, 35, 0, [](int, long long) { return 1.0f; }));
    EXPECT_EQ(rms.getWindowCount(), 3);
    EXPECT_NEAR(rms.getMaximumLevels()[1], 1.0f, 1e-6);

    // Five samples of level 1 remain queued; they open the first new window.
    rms.setFormat(AudioFormat(2, 48000.0), 10);
    EXPECT_EQ(rms.getWindowCount(), 0);
    EXPECT_EQ(rms.getMaximumLevels(), std::vector<float>(2, 0.0f));
    EXPECT_EQ(rms.getMaximumPositions(), std::vector<int64_t>(2, 0));
    rms.process(makeBlock(2, 6, 0, [](int, long long) { return 0.0f; }));
    EXPECT_EQ(rms.getWindowCount(), 1);
    EXPECT_NEAR(rms.getMaximumLevels()[0], std::sqrt(0.5f), 1e-6);
}

TEST(WindowedRMS, ShapeMistakesAndEmptyWindowsAreHarmless)
{
    // Blocks with fewer channels than the format measure what they have.
    WindowedRMS narrow;
    narrow.setFormat(AudioFormat(4, 48000.0), 8);
    narrow.process(makeBlock(2, 20, 0, [](int c, long long) { return c == 0 ? 0.25f : -0.75f; }));
    EXPECT_EQ(narrow.getWindowCount(), 2);
    EXPECT_NEAR(narrow.getMaximumLevels()[0], 0.25f, 1e-6);
    EXPECT_NEAR(narrow.getMaximumLevels()[1], 0.75f, 1e-6);
    EXPECT_EQ(narrow.getMaximumLevels()[3], 0.0f);

    // Blocks with more channels than the format never write past the lists.
    WindowedRMS wide;
    wide.setFormat(AudioFormat(1, 48000.0), 8);
    wide.process(makeBlock(3, 20, 0, [](int, long long) { return 0.5f; }));
    EXPECT_EQ(wide.getMaximumLevels().size(), 1u);

    // A window of no samples would never end: nothing is evaluated.
    WindowedRMS none;
    none.setFormat(AudioFormat(1, 48000.0), 0);
    none.process(makeBlock(1, 100, 0, [](int, long long) { return 0.5f; }));
    EXPECT_EQ(none.getWindowCount(), 0);

    // An empty block changes nothing.
    WindowedRMS empty;
    empty.setFormat(AudioFormat(1, 48000.0), 8);
    empty.process(Signal32());
    EXPECT_EQ(empty.getWindowCount(), 0);
}

/*
 * Tests the sliding window's three modes, maximum, minimum and oldest sample, against hand-written
 * vectors and a brute-force reference. The recurring rule is that the output may not depend on how
 * the input is cut into blocks, so the filter has to carry its window from one process call to the
 * next. Further tests change the window length or the channel count between calls and check which
 * history survives.
 */
#include "dsp/dynamics/SlidingFilter.h"

#include "support/DynamicsTestTools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace velk::audio;
using dyntest::fromRows;
using dyntest::row;

namespace
{
struct VectorCase
{
    const char* name;
    // 0 is the maximum, 1 the minimum and 2 the oldest sample still in the window; reference()
    // uses the same numbers.
    int mode;
    int window;
    std::vector<float> input;
    std::vector<float> expected;
};

// Brute force: the extremum (or the oldest sample) of the last w inputs.
std::vector<float> reference(const std::vector<float>& x, int mode, int w)
{
    std::vector<float> y(x.size());
    for (size_t i = 0; i < x.size(); ++i)
    {
        // Compares before subtracting, because size_t would wrap below zero. With w = 3, sample 1
        // starts at 0 and sample 4 starts at 2. The window must be at least 1 here: 0 would give
        // an empty range.
        const size_t first = i + 1 >= static_cast<size_t>(w) ? i + 1 - static_cast<size_t>(w) : 0;
        if (mode == 0)
            y[i] = *std::max_element(x.begin() + static_cast<long>(first), x.begin() + static_cast<long>(i) + 1);
        else if (mode == 1)
            y[i] = *std::min_element(x.begin() + static_cast<long>(first), x.begin() + static_cast<long>(i) + 1);
        else
            y[i] = x[first];
    }
    return y;
}
} // namespace

TEST(SlidingFilter, KnownVectorsInAnyBlockSplit)
{
    // In the minimum case the 4 stays in the window of 3 through {4, 6, 7}, and the last output is
    // the minimum of {6, 7, 8}, 6. While fewer samples than the window have arrived, the outputs
    // cover only those.
    const std::vector<VectorCase> cases = {
        {"maximum", 0, 2, {1, 3, 2, 2, 1}, {1, 3, 3, 2, 2}},
        {"minimum", 1, 3, {5, 4, 6, 7, 8}, {5, 4, 4, 4, 6}},
        {"keep every sample", 2, 3, {1, 2, 3, 4, 5}, {1, 1, 1, 2, 3}},
        {"window 0 acts as 1", 0, 0, {3, 1, 2}, {3, 1, 2}},
    };
    for (const auto& tc : cases)
    {
        for (int split = 1; split <= static_cast<int>(tc.input.size()); ++split)
        {
            // A new filter for each split, since history left from the previous run would change
            // the first outputs.
            SlidingFilter<float> f;
            f.mode = tc.mode;
            f.windowLength = tc.window;
            std::vector<float> got;
            for (size_t i = 0; i < tc.input.size(); i += static_cast<size_t>(split))
            {
                // The last block may be shorter: five samples in blocks of 2 are fed as 2, 2 and
                // 1.
                const size_t n = std::min(static_cast<size_t>(split), tc.input.size() - i);
                const std::vector<float> part(tc.input.begin() + static_cast<long>(i),
                                              tc.input.begin() + static_cast<long>(i + n));
                const auto out = row(f.process(fromRows({part})));
                got.insert(got.end(), out.begin(), out.end());
            }
            EXPECT_EQ(got, tc.expected) << tc.name << ", blocks of " << split;
        }
    }
}

TEST(SlidingFilter, ShrinkingWindowTakesEffectAtTheNextSample)
{
    SlidingFilter<float> f;
    f.windowLength = 4;
    f.process(fromRows({{9, 1, 2, 3}}));
    f.windowLength = 1;
    // With the old window of 4 the first output would be 3, the maximum of {1, 2, 3, 0.5}. A
    // window of 1 must return the input itself.
    EXPECT_EQ(row(f.process(fromRows({{0.5f, 7}}))), (std::vector<float>{0.5f, 7}));
}

TEST(SlidingFilter, RandomBlocksGiveTheSingleBlockOutput)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    for (int mode : {0, 1, 2})
        for (int w : {1, 2, 17, 300})
        {
            const int n = 2000;
            std::vector<std::vector<float>> rows(3, std::vector<float>(n));
            for (auto& r : rows)
                for (auto& v : r)
                    v = value(rng);
            // Repeated values: equal entries must not break the window.
            std::fill(rows[1].begin() + 100, rows[1].begin() + 600, 0.25f);
            const Signal32 all = fromRows(rows);

            SlidingFilter<float> whole;
            whole.mode = mode;
            whole.windowLength = w;
            const Signal32 expected = whole.process(all);
            // The single-block output is checked against brute force first, so the split run below
            // can be compared with it alone.
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(row(expected, c), reference(rows[static_cast<size_t>(c)], mode, w)) << mode << " " << w;

            SlidingFilter<float> split;
            split.mode = mode;
            split.windowLength = w;
            dyntest::Collector got;
            int at = 0;
            // The seed comes from window and mode, so each combination gets its own split and the
            // same one in every run.
            for (int b : dyntest::randomSplit(n, 97, static_cast<unsigned>(w + mode)))
            {
                got.add(split.process(dyntest::slice(all, at, b)));
                at += b;
            }
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(got.rows[static_cast<size_t>(c)], row(expected, c)) << mode << " " << w;
        }
}

TEST(SlidingFilter, ChannelCountChangeKeepsRemainingQueues)
{
    SlidingFilter<float> f;
    f.windowLength = 3;
    f.process(fromRows({{5, 0}, {6, 0}, {7, 0}}));
    // Channel 0 still remembers its 5; the dropped third channel is gone.
    const Signal32 two = f.process(fromRows({{1}, {2}}));
    EXPECT_EQ(two.getNumOfChannels(), 2);
    // Channel 0's window of 3 now holds 5, 0 and 1, so the 5 is just still inside; channel 1
    // likewise holds 6, 0 and 2.
    EXPECT_EQ(row(two, 0), std::vector<float>{5});
    EXPECT_EQ(row(two, 1), std::vector<float>{6});
    // A channel added back starts empty.
    const Signal32 three = f.process(fromRows({{0}, {0}, {-1}}));
    // -1 tells the cases apart: the old queue would still give 7, and a window filled with zeros
    // would give 0.
    EXPECT_EQ(row(three, 2), std::vector<float>{-1});
    f.clear();
    EXPECT_EQ(f.numChannels, 0);
    EXPECT_EQ(f.position, 0);
    // After the clear the channel count comes from the next block again, and the negative input
    // shows that neither old samples nor zeros take part in the maximum.
    EXPECT_EQ(row(f.process(fromRows({{-3}})), 0), std::vector<float>{-3});
}

/*
 * Compares two ways of computing a sliding-window maximum on the same input: SlidingFilter in
 * maximum mode serves as the reference for RunningMaximum. Each script drives three instances in
 * step, one for the reference, one for RunningMaximum row by row and one for all rows in a single
 * call. For every block the window is set first, then the channel count if it differs, then the
 * rows are processed and the position is advanced. A second test covers channels that are dropped
 * and added again.
 */
#include "dsp/dynamics/RunningMaximum.h"
#include "dsp/dynamics/SlidingFilter.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace velk::audio;

namespace
{
struct Script
{
    const char* name;
    // Window lengths taken in turn, one per block; a block length of 0 clears.
    std::vector<int> windows;
    // One entry is one step of the script, so this list sets how many steps run; the window list
    // is repeated if it is shorter.
    std::vector<int> blockLengths;
};
} // namespace

// The segment form must give exactly the queue form's values: every block
// split, window growth and shrink (a grown window reaching back only as far
// as the old one did), clears and channel-count changes; row by row and all
// rows at once (channel pairs together).
TEST(RunningMaximum, MatchesTheQueueFormInEveryScript)
{
    const std::vector<Script> scripts = {
        {"fixed window, block longer than it", {240}, {512}},
        {"fixed window, odd blocks", {37}, {1, 5, 36, 37, 38, 200, 3}},
        {"window of one", {1}, {7, 1, 64}},
        {"window longer than many blocks", {1440}, {512, 100, 3000, 17}},
        {"window grows and shrinks", {10, 10, 40, 40, 5, 5, 300, 12, 12, 600}, {50, 3, 2, 70, 1, 20, 9, 400, 11, 900}},
        {"growth right after growth", {5, 20, 30, 30}, {50, 3, 4, 100}},
        {"growth beyond the reserved ring", {16, 5000, 5000}, {100, 30, 9000}},
        {"window change just after the ring wrapped", {100, 100, 60, 60}, {31, 100, 5, 300}},
        {"clears between blocks", {64, 64, 64, 8, 8}, {100, 0, 30, 0, 90}},
    };
    // A fixed seed, so a failure shows up again with the same samples.
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> level(0.0f, 1.0f);
    for (const auto& script : scripts)
        for (const int channels : {1, 2, 3})
        {
            SCOPED_TRACE(script.name);
            SlidingFilter<float> queue;
            queue.mode = SlidingFilter<float>::Maximum;
            // Two instances, because each keeps its own window history; running both forms on one
            // would feed it every block twice.
            RunningMaximum segments, together;
            // Reserves far less than some scripts need, such as the window of 5000, so growing
            // during the run is tested as well.
            queue.reserve(channels, 64);
            segments.reserve(channels, 64);
            together.reserve(channels, 64);
            for (size_t b = 0; b < script.blockLengths.size(); ++b)
            {
                const int n = script.blockLengths[b];
                // {37} serves all seven blocks of its script. A clear also uses up an entry: in
                // the last script the block of 30 is step 2 and takes the third window, 64, and
                // the block of 90 takes the last, 8.
                const int w = script.windows[b % script.windows.size()];
                if (n == 0)
                {
                    queue.clear();
                    segments.clear();
                    together.clear();
                    continue;
                }
                queue.windowLength = w;
                segments.windowLength = w;
                together.windowLength = w;
                // Needed at the first block and again after a clear, which sets SlidingFilter's
                // count to 0. With an unchanged count the call is skipped and the history is left
                // alone.
                if (queue.numChannels != channels)
                    queue.setNumChannels(channels);
                if (segments.numChannels != channels)
                    segments.setNumChannels(channels);
                if (together.numChannels != channels)
                    together.setNumChannels(channels);
                std::vector<std::vector<float>> rows, expectedRows;
                for (int c = 0; c < channels; ++c)
                {
                    std::vector<float> x(static_cast<size_t>(n));
                    for (auto& v : x)
                        v = level(rng) * level(rng); // many small values, a few peaks
                    std::vector<float> expected(x.size()), got(x.size());
                    queue.processRow(c, x.data(), expected.data(), n);
                    segments.processRow(c, x.data(), got.data(), n);
                    // Exact equality is right even for floats, since a maximum returns one of its
                    // inputs and computes nothing that could round.
                    for (int i = 0; i < n; ++i)
                        ASSERT_EQ(got[static_cast<size_t>(i)], expected[static_cast<size_t>(i)])
                            << "block " << b << " channel " << c << " sample " << i;
                    // Keeps an untouched copy of the input, because processRows below works in
                    // place and replaces these rows with the maxima.
                    rows.push_back(x);
                    expectedRows.push_back(expected);
                }
                std::vector<float*> pointers;
                for (auto& r : rows)
                    pointers.push_back(r.data());
                together.processRows(pointers.data(), channels, n);
                for (int c = 0; c < channels; ++c)
                    ASSERT_EQ(rows[static_cast<size_t>(c)], expectedRows[static_cast<size_t>(c)])
                        << "all rows at once, block " << b << " channel " << c;
                // Advances once per block, after all channels are done; advancing between rows
                // would put the channels of one block at different positions.
                queue.advance(n);
                segments.advance(n);
                together.advance(n);
            }
        }
}

TEST(RunningMaximum, ChannelAddedLaterStartsEmpty)
{
    SlidingFilter<float> queue;
    queue.mode = SlidingFilter<float>::Maximum;
    RunningMaximum segments;
    queue.windowLength = segments.windowLength = 8;
    std::vector<float> loud(20, 1.0f), quiet(20, 0.25f), a(20), b(20);
    queue.setNumChannels(2);
    segments.setNumChannels(2);
    for (int c = 0; c < 2; ++c)
    {
        queue.processRow(c, loud.data(), a.data(), 20);
        segments.processRow(c, loud.data(), b.data(), 20);
    }
    // Going down to one channel and back must discard channel 1's window. If its loud samples
    // survived, the first output would be 1 instead of 0.25.
    queue.setNumChannels(1);
    segments.setNumChannels(1);
    queue.setNumChannels(2);
    segments.setNumChannels(2);
    queue.processRow(1, quiet.data(), a.data(), 20);
    segments.processRow(1, quiet.data(), b.data(), 20);
    EXPECT_EQ(a, b);
    EXPECT_EQ(b[0], 0.25f);

    // All rows at once when the channels' segments are laid out differently.
    RunningMaximum together;
    together.windowLength = 8;
    together.setNumChannels(1);
    std::vector<float> first = loud;
    float* one[] = {first.data()};
    // Only seven samples, one fewer than the window, so channel 0 has a partly filled window when
    // the second channel joins.
    together.processRows(one, 1, 7);
    together.setNumChannels(2);
    std::vector<float> left = quiet, right = quiet;
    float* two[] = {left.data(), right.data()};
    together.processRows(two, 2, 20);
    // At index 6 the window of 8 holds seven quiet samples and the last loud one, so the maximum
    // is still 1. One sample later it holds eight quiet ones and drops to 0.25.
    EXPECT_EQ(left[6], 1.0f) << "the first channel's window still holds its loud samples";
    EXPECT_EQ(left[7], 0.25f);
    EXPECT_EQ(right, quiet) << "the added channel starts empty";
}

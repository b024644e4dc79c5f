// The chorus diffusor against direct convolution: channel pairs packed into
// one complex transform, any block sequence, response changes that keep the
// past input, and a loaded delay line.
#include "dsp/dynamics/Diffusor.h"
#include "dsp/dynamics/tests/support/PythonJudge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

using namespace velk::audio;
using namespace velk::audio::testing;

namespace
{
// y[k] = sum over m of h[m] x[k - m] for channel c, from sample `from`.
double direct(const Signal32& x, const Signal32& h, int c, int k)
{
    double y = 0.0;
    for (int m = 0; m < h.getNumOfSamples() && m <= k; ++m)
        y += double(h.getReadPointer(c)[m]) * double(x.getReadPointer(c)[k - m]);
    return y;
}

struct Case
{
    const char* name;
    int channels, partition;
    std::vector<int> lengths; // one response each
    std::vector<int> blocks;  // repeated
};

// Keeps what a listener is handed of one block, and whether it came piece
// by piece, each piece response by response, without gaps or overlaps.
class Recorder final : public dynamics::Diffusor::Listener
{
public:
    void start(int channels, int responses, int n)
    {
        outs.assign(size_t(responses), Signal32(channels, n, 0.0f));
        next.assign(size_t(responses), 0);
        inOrder = true;
    }
    void take(int response, const float* const* rows, int offset, int n) noexcept override
    {
        // Every response reaches the end of a piece before the next piece.
        const bool expected =
            response >= 0 && response < int(outs.size()) && offset == next[size_t(response)] &&
            (response == 0 ? next.back() == offset : next[size_t(response - 1)] == offset + n);
        inOrder = inOrder && expected;
        if (!expected)
            return;
        Signal32& y = outs[size_t(response)];
        for (int c = 0; c < y.getNumOfChannels(); ++c)
            std::copy(rows[c], rows[c] + n, y.getWritePointer(c) + offset);
        next[size_t(response)] = offset + n;
    }
    bool complete() const
    {
        return inOrder && std::all_of(next.begin(), next.end(), [&](int k) { return k == outs[0].getNumOfSamples(); });
    }
    std::vector<Signal32> outs;

private:
    std::vector<int> next;
    bool inOrder = true;
};
} // namespace

TEST(Diffusor, EveryResponseAndChannelEqualsDirectConvolution)
{
    const Case cases[] = {
        {"stereo, blocks on the grid", 2, 64, {150, 150, 150}, {64}},
        {"mono, short and long responses", 1, 64, {1, 200, 64}, {64}},
        {"three channels, odd blocks", 3, 100, {250, 99}, {37, 100, 1, 163, 7}},
        {"stereo, blocks longer than a partition", 2, 32, {90, 33}, {200, 31, 5}},
        {"six channels, one response", 6, 48, {130}, {48, 96, 13}},
        // Two partitions on the grid: a pair's products go straight into
        // its packed spectrum; the third channel goes alone.
        {"three channels, two partitions on the grid", 3, 64, {128, 70, 100}, {64, 128}},
        // Products of a few responses at a time: whole groups, and a group
        // the responses do not fill.
        {"stereo, two partitions on the grid, six responses", 2, 64, {128, 100, 128, 90, 70, 128}, {64}},
        {"stereo, two partitions on the grid, four responses", 2, 48, {96, 60, 96, 50}, {48, 96}},
        {"stereo, two partitions on the grid, five responses", 2, 48, {96, 60, 96, 50, 90}, {48, 96}},
        // Each pair reads its own responses' partitions.
        {"four channels, two partitions on the grid, three responses", 4, 64, {128, 100, 120}, {64}},
        {"five channels, two partitions on the grid", 5, 32, {64, 40}, {32, 64}},
        // Bins past the last whole vector of eight go one by one.
        {"stereo, two partitions of 40", 2, 40, {80, 45}, {40, 80}},
        {"stereo, two partitions of 44, three responses", 2, 44, {88, 50, 70}, {44, 88}},
        {"stereo, two partitions of 13", 2, 13, {26, 20}, {13}},
        // One partition: the current segment's slot is the only one.
        {"stereo, one partition", 2, 64, {64, 20}, {64, 30, 100}},
    };
    // The outputs as a list, and handed to a listener as they are made.
    for (const Case& k : cases)
        for (const bool listening : {false, true})
        {
            SCOPED_TRACE(std::string(k.name) + (listening ? ", to a listener" : ", as a list"));
            const int total = 1200;
            const Signal32 x = noise(k.channels, total, 11);
            std::vector<Signal32> responses;
            int longest = 0;
            for (size_t r = 0; r < k.lengths.size(); ++r)
            {
                responses.push_back(noise(k.channels, k.lengths[r], unsigned(20 + r)));
                longest = std::max(longest, k.lengths[r]);
            }
            dynamics::Diffusor d;
            d.prepare(k.channels, k.partition, longest, 6);
            d.setResponses(responses);
            ASSERT_EQ(d.getNumResponses(), int(responses.size()));
            double worst = 0.0;
            for (int start = 0, b = 0; start < total; ++b)
            {
                const int n = std::min(k.blocks[size_t(b) % k.blocks.size()], total - start);
                Signal32 block(k.channels, n);
                for (int c = 0; c < k.channels; ++c)
                    std::copy(x.getReadPointer(c) + start, x.getReadPointer(c) + start + n, block.getWritePointer(c));
                Recorder recorder;
                if (listening)
                {
                    recorder.start(k.channels, int(responses.size()), n);
                    d.process(block, recorder);
                    ASSERT_TRUE(recorder.complete()) << "block " << b;
                }
                const std::vector<Signal32>& outs = listening ? recorder.outs : d.process(block);
                ASSERT_EQ(outs.size(), responses.size());
                for (size_t r = 0; r < outs.size(); ++r)
                {
                    ASSERT_EQ(outs[r].getNumOfSamples(), n);
                    for (int c = 0; c < k.channels; ++c)
                        for (int i = 0; i < n; ++i)
                            worst = std::max(worst, std::abs(outs[r].getReadPointer(c)[i] -
                                                             direct(x, responses[r], c, start + i)));
                }
                start += n;
            }
            // Float rounding of sums of up to 250 products of values below 0.5.
            EXPECT_LT(worst, 2e-5);
        }
}

TEST(Diffusor, NewResponsesAndALoadedDelayLineSeeThePastInput)
{
    const int channels = 2, partition = 64, total = 900, change = 414;
    const Signal32 x = noise(channels, total, 5);
    const std::vector<Signal32> first = {noise(channels, 150, 6)};
    const std::vector<Signal32> second = {noise(channels, 150, 7), noise(channels, 40, 8)};
    dynamics::Diffusor d;
    d.prepare(channels, partition, 150, 6);
    d.setResponses(first);
    double worst = 0.0, worstLoaded = 0.0;
    const auto compare = [&](const std::vector<Signal32>& outs, const std::vector<Signal32>& hs, const Signal32& in,
                             int at, int n, double& into) {
        ASSERT_EQ(outs.size(), hs.size());
        for (size_t r = 0; r < hs.size(); ++r)
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < n; ++i)
                    into = std::max(into, std::abs(outs[r].getReadPointer(c)[i] - direct(in, hs[r], c, at + i)));
    };
    // The change falls inside a partition (414 = 6 x 64 + 30).
    for (int start = 0; start < total;)
    {
        if (start == change)
            d.setResponses(second);
        const int n = std::min(start == 6 * 64 ? 30 : 64, total - start);
        Signal32 block(channels, n);
        for (int c = 0; c < channels; ++c)
            std::copy(x.getReadPointer(c) + start, x.getReadPointer(c) + start + n, block.getWritePointer(c));
        compare(d.process(block), start >= change ? second : first, x, start, n, worst);
        start += n;
    }
    EXPECT_LT(worst, 2e-5);

    // 170 samples loaded as past input, then the rest of the signal.
    const int loaded = 170;
    Signal32 past(channels, loaded);
    for (int c = 0; c < channels; ++c)
        std::copy(x.getReadPointer(c), x.getReadPointer(c) + loaded, past.getWritePointer(c));
    d.setDelayLine(past);
    for (int start = loaded; start + 64 <= total; start += 64)
    {
        Signal32 block(channels, 64);
        for (int c = 0; c < channels; ++c)
            std::copy(x.getReadPointer(c) + start, x.getReadPointer(c) + start + 64, block.getWritePointer(c));
        compare(d.process(block), second, x, start, 64, worstLoaded);
    }
    EXPECT_LT(worstLoaded, 2e-5);

    // Reset forgets it: the first block sees silence before it.
    d.reset();
    Signal32 block(channels, 64);
    for (int c = 0; c < channels; ++c)
        std::copy(x.getReadPointer(c), x.getReadPointer(c) + 64, block.getWritePointer(c));
    double worstReset = 0.0;
    compare(d.process(block), second, x, 0, 64, worstReset);
    EXPECT_LT(worstReset, 2e-5);
}

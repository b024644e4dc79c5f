#include <gtest/gtest.h>

#include "core/dsp/FirFilter.h"
#include "core/tests/support/AllocationCounter.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <new>
#include <random>
#include <string>
#include <vector>

using namespace velk::audio;

namespace
{
Signal32 randomSignal(int channels, int length, unsigned seed, float decay = 0.0f)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    Signal32 s(channels, length);
    for (int c = 0; c < channels; ++c)
    {
        float* p = s.getWritePointer(c);
        for (int i = 0; i < length; ++i)
            p[i] = dist(rng) * std::exp(-decay * static_cast<float>(i));
    }
    return s;
}

// Linear convolution y[k] = sum_m h[m] x[k - m] for k < length(x), in double.
std::vector<double> convolve(const float* x, int n, const float* h, int taps)
{
    std::vector<double> y(static_cast<std::size_t>(n), 0.0);
    for (int k = 0; k < n; ++k)
    {
        double s = 0.0;
        const int mMax = std::min(taps - 1, k);
        for (int m = 0; m <= mMax; ++m)
            s += double(h[m]) * double(x[k - m]);
        y[static_cast<std::size_t>(k)] = s;
    }
    return y;
}

double relativeError(const std::vector<float>& got, const std::vector<double>& want)
{
    double err = 0.0, ref = 0.0;
    for (std::size_t i = 0; i < want.size(); ++i)
    {
        err += (got[i] - want[i]) * (got[i] - want[i]);
        ref += want[i] * want[i];
    }
    return ref > 0.0 ? std::sqrt(err / ref) : std::sqrt(err);
}

Signal32 slice(const Signal32& s, int start, int length)
{
    Signal32 out(s.getNumOfChannels(), length);
    for (int c = 0; c < s.getNumOfChannels(); ++c)
        std::copy(s.getReadPointer(c) + start, s.getReadPointer(c) + start + length, out.getWritePointer(c));
    return out;
}

// Feeds x in blocks of the given lengths (cycled) and collects every output.
template <typename Run>
std::vector<std::vector<float>> stream(const Signal32& x, const std::vector<int>& blocks, int outChannels, Run&& run)
{
    std::vector<std::vector<float>> out(static_cast<std::size_t>(outChannels));
    int pos = 0;
    std::size_t b = 0;
    while (pos < x.getNumOfSamples())
    {
        const int n = std::min(blocks[b++ % blocks.size()], x.getNumOfSamples() - pos);
        const Signal32 y = run(slice(x, pos, n));
        EXPECT_EQ(y.getNumOfSamples(), n);
        EXPECT_EQ(y.getNumOfChannels(), outChannels);
        for (int c = 0; c < outChannels; ++c)
            out[static_cast<std::size_t>(c)].insert(out[static_cast<std::size_t>(c)].end(), y.getReadPointer(c),
                                                    y.getReadPointer(c) + n);
        pos += n;
    }
    return out;
}

std::vector<float> row(const Signal32& s, int c)
{
    return std::vector<float>(s.getReadPointer(c), s.getReadPointer(c) + s.getNumOfSamples());
}
} // namespace

TEST(FirFilter, PartitionLayoutFollowsTheFirstResponse)
{
    struct Case
    {
        int length;
        std::vector<int> sizes;
    };
    const Case cases[] = {
        {1000, {128, 256, 512}},
        {700, {128, 256, 256}},
        {130, {4}},
        {128, {}},
        {5, {}},
        {144000, {128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768, 65536, 16384}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.length);
        FirFilter filter(Signal32(1, c.length, 0.5f));
        EXPECT_EQ(filter.getPartitionSizes(), c.sizes);
        EXPECT_EQ(filter.getCoveredLength(), std::max(128, c.length));
    }
    // A 3 s response at 48 kHz: eleven partitions, the largest 65536.
    FirFilter longFilter(Signal32(2, 144000, 0.0f));
    EXPECT_EQ(longFilter.getPartitionSizes().size(), 11u);
}

// The layout settings insert half-size partitions; the output stays the
// direct convolution, also when the layout changes while a stream runs.
TEST(FirFilter, PartitionLayoutSettingsChangeSizesNotOutput)
{
    struct Case
    {
        int count;
        bool extra;
        int length;
        std::vector<int> sizes;
    };
    const Case cases[] = {
        {1, false, 20000, {128, 256, 512, 1024, 2048, 4096, 8192, 4096}},
        {4, true, 20000, {128, 256, 512, 1024, 512, 2048, 4096, 8192, 4096}},
        {1, true, 4000, {128, 256, 128, 512, 256, 1024, 512, 2048}},
        {4, false, 4000, {128, 256, 512, 1024, 2048}},
        {0, true, 1000, {128, 256, 128, 512}},
    };
    const Signal32 x = randomSignal(2, 60000, 21);
    for (const auto& tc : cases)
    {
        SCOPED_TRACE(::testing::Message() << tc.count << " " << tc.extra << " " << tc.length);
        const Signal32 h = randomSignal(2, tc.length, 40u + static_cast<unsigned>(tc.length), 2.0f / tc.length);
        FirFilter filter(h);
        filter.setPartitionLayout(tc.count, tc.extra);
        EXPECT_EQ(filter.getPartitionSizes(), tc.sizes);
        EXPECT_EQ(filter.getCoveredLength(), std::max(128, tc.length));
        const auto y = stream(x, {480, 512, 77, 4096}, 2, [&](const Signal32& b) { return filter.process(b); });
        for (int c = 0; c < 2; ++c)
            EXPECT_LT(relativeError(y[static_cast<std::size_t>(c)],
                                    convolve(x.getReadPointer(c), x.getNumOfSamples(), h.getReadPointer(c), tc.length)),
                      1e-5);
    }

    // Switching the layout mid-stream keeps the history and the result.
    const Signal32 h = randomSignal(1, 9000, 8, 0.0004f);
    const Signal32 mono = randomSignal(1, 30000, 9);
    FirFilter filter(h);
    int calls = 0;
    const auto y = stream(mono, {700}, 1, [&](const Signal32& b) {
        if (++calls % 7 == 0)
            filter.setPartitionLayout(calls % 2 == 0 ? 4 : 1, calls % 3 != 0);
        return filter.process(b);
    });
    EXPECT_LT(relativeError(y[0], convolve(mono.getReadPointer(0), mono.getNumOfSamples(), h.getReadPointer(0), 9000)),
              1e-5);
    FirFilter copy(filter);
    EXPECT_EQ(copy.getPartitionLayoutCount(), filter.getPartitionLayoutCount());
    EXPECT_EQ(copy.getExtraHalfPartitions(), filter.getExtraHalfPartitions());
}

TEST(FirFilter, UnitImpulsePassesEveryBlockLength)
{
    Signal32 impulse(2, 1, 1.0f);
    const Signal32 x = randomSignal(2, 20000, 1);
    const std::vector<std::vector<int>> patterns = {{1}, {100}, {127}, {128}, {1000}, {4096}, {128, 1, 4096, 100, 127, 256}};
    for (const auto& blocks : patterns)
    {
        SCOPED_TRACE(blocks.size() == 1 ? blocks[0] : -1);
        FirFilter filter(impulse);
        const auto y = stream(x, blocks, 2, [&](const Signal32& b) { return filter.process(b); });
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < x.getNumOfSamples(); ++i)
                ASSERT_NEAR(y[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)], x.getReadPointer(c)[i],
                            1e-6f)
                    << "channel " << c << " sample " << i;
    }
}

// Long responses against direct convolution, without delay, for fixed, mixed
// and alternating block lengths.
TEST(FirFilter, MatchesDirectConvolutionForAnyBlockLengths)
{
    struct Case
    {
        int taps;
        std::vector<int> blocks;
    };
    const Case cases[] = {
        {5000, {480}},
        {5000, {512, 480}},
        {700, {64}},
        {130, {1, 2, 3, 200}},
        {3000, {4096}},
        {20000, {128, 333, 1024, 1, 4096, 2048, 77, 256, 8192, 5000}},
        {129, {128, 129, 127}},
        // The ring wraps with the first block of 2048, which also grows it
        // for the block partition it brings.
        {100, {1, 7, 63, 64, 100, 128, 2047, 2048}},
    };
    for (const auto& tc : cases)
    {
        SCOPED_TRACE(tc.taps);
        const Signal32 h = randomSignal(2, tc.taps, 17u + static_cast<unsigned>(tc.taps), 3.0f / tc.taps);
        const Signal32 x = randomSignal(2, 50000, 3);
        FirFilter filter(h);
        const auto y = stream(x, tc.blocks, 2, [&](const Signal32& b) { return filter.process(b); });
        for (int c = 0; c < 2; ++c)
        {
            const auto want = convolve(x.getReadPointer(c), x.getNumOfSamples(), h.getReadPointer(c), tc.taps);
            EXPECT_LT(relativeError(y[static_cast<std::size_t>(c)], want), 1e-5) << "channel " << c;
        }
    }
}

TEST(FirFilter, RandomBlockSequenceStaysExact)
{
    std::mt19937 rng(99);
    std::vector<int> blocks;
    std::uniform_int_distribution<int> len(1, 3000);
    for (int i = 0; i < 200; ++i)
        blocks.push_back(i % 5 == 0 ? (128 << (i % 4)) : len(rng));
    const Signal32 h = randomSignal(1, 9000, 5, 0.0005f);
    const Signal32 x = randomSignal(1, 120000, 6);
    FirFilter filter(h);
    const auto y = stream(x, blocks, 1, [&](const Signal32& b) { return filter.process(b); });
    EXPECT_LT(relativeError(y[0], convolve(x.getReadPointer(0), x.getNumOfSamples(), h.getReadPointer(0), 9000)), 1e-5);
}

TEST(FirFilter, MultipleResponsesUseTheFirstResponsesLayout)
{
    // Response 1 shorter than response 0: only its own taps. Response 2
    // longer: its taps beyond response 0's length are ignored.
    const Signal32 h0 = randomSignal(2, 1000, 1, 0.002f);
    const Signal32 h1 = randomSignal(2, 300, 2, 0.002f);
    const Signal32 h2 = randomSignal(2, 2500, 3, 0.002f);
    const Signal32 x = randomSignal(2, 30000, 4);
    for (const std::vector<int>& blocks : {std::vector<int>{256}, std::vector<int>{100, 4096, 37}})
    {
        FirFilter filter;
        filter.setMultipleIRs({h0, h1, h2});
        std::vector<std::vector<std::vector<float>>> out(3, std::vector<std::vector<float>>(2));
        int pos = 0;
        std::size_t b = 0;
        while (pos < x.getNumOfSamples())
        {
            const int n = std::min(blocks[b++ % blocks.size()], x.getNumOfSamples() - pos);
            const auto ys = filter.processMultiple(slice(x, pos, n));
            ASSERT_EQ(ys.size(), 3u);
            for (int v = 0; v < 3; ++v)
                for (int c = 0; c < 2; ++c)
                {
                    auto& o = out[static_cast<std::size_t>(v)][static_cast<std::size_t>(c)];
                    o.insert(o.end(), ys[static_cast<std::size_t>(v)].getReadPointer(c),
                             ys[static_cast<std::size_t>(v)].getReadPointer(c) + n);
                }
            pos += n;
        }
        const int used[] = {1000, 300, 1000};
        const Signal32* hs[] = {&h0, &h1, &h2};
        for (int v = 0; v < 3; ++v)
            for (int c = 0; c < 2; ++c)
            {
                const auto want =
                    convolve(x.getReadPointer(c), x.getNumOfSamples(), hs[v]->getReadPointer(c), used[v]);
                EXPECT_LT(relativeError(out[static_cast<std::size_t>(v)][static_cast<std::size_t>(c)], want), 1e-5)
                    << "response " << v << " channel " << c;
            }
    }
}

TEST(FirFilter, ProcessSummedIsAFilterMatrix)
{
    const Signal32 h0 = randomSignal(2, 3000, 11, 0.001f);
    const Signal32 h1 = randomSignal(2, 3000, 12, 0.001f);
    const Signal32 x = randomSignal(2, 40000, 13);
    for (const std::vector<int>& blocks : {std::vector<int>{512}, std::vector<int>{97, 1024, 3}})
    {
        FirFilter filter;
        filter.setMultipleIRs({h0, h1});
        const auto y = stream(x, blocks, 2, [&](const Signal32& b) { return filter.processSummed(b); });
        const Signal32* hs[] = {&h0, &h1};
        for (int j = 0; j < 2; ++j)
        {
            auto a = convolve(x.getReadPointer(0), 40000, hs[j]->getReadPointer(0), 3000);
            const auto b = convolve(x.getReadPointer(1), 40000, hs[j]->getReadPointer(1), 3000);
            for (std::size_t i = 0; i < a.size(); ++i)
                a[i] += b[i];
            EXPECT_LT(relativeError(y[static_cast<std::size_t>(j)], a), 1e-5) << "output " << j;
        }
    }
}

// Partitions whose taps are zero in every response do not run. Their share is
// exactly zero, so a response's output is the same bit for bit as when a
// second response keeps those partitions running; swaps between silent and
// sounding tails keep matching the direct convolution.
TEST(FirFilter, PartitionsOfSilentTapsAreSkipped)
{
    const int length = 20000, sounding = 3000;
    Signal32 quiet = randomSignal(2, length, 51, 0.0005f);
    for (int c = 0; c < 2; ++c)
        std::fill(quiet.getWritePointer(c) + sounding, quiet.getWritePointer(c) + length, 0.0f);
    const Signal32 loud = randomSignal(2, length, 52, 0.0002f);
    const Signal32 x = randomSignal(2, 50000, 53);

    FirFilter alone, paired;
    alone.setPartitionLayout(4, true);
    paired.setPartitionLayout(4, true);
    alone.setMultipleIRs({quiet});
    paired.setMultipleIRs({quiet, loud});
    alone.updateBlockSize(512);
    paired.updateBlockSize(512);
    EXPECT_LT(alone.getNumRunningPartitions(), paired.getNumRunningPartitions());
    for (int pos = 0; pos < x.getNumOfSamples(); pos += 512)
    {
        const Signal32 b = slice(x, pos, std::min(512, x.getNumOfSamples() - pos));
        const Signal32 a = alone.processMultiple(b)[0];
        const Signal32& p = paired.processMultiple(b)[0];
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < b.getNumOfSamples(); ++i)
                ASSERT_EQ(a.getReadPointer(c)[i], p.getReadPointer(c)[i]) << pos + i;
    }

    // Swapped every few blocks between the silent and the sounding tail.
    FirFilter swapped;
    swapped.setPartitionLayout(4, true);
    swapped.setImpulseResponse(quiet);
    std::vector<float> got;
    std::vector<double> want(size_t(x.getNumOfSamples()), 0.0);
    int calls = 0;
    const auto yq = convolve(x.getReadPointer(1), x.getNumOfSamples(), quiet.getReadPointer(1), length);
    const auto yl = convolve(x.getReadPointer(1), x.getNumOfSamples(), loud.getReadPointer(1), length);
    for (int pos = 0; pos < x.getNumOfSamples(); pos += 700, ++calls)
    {
        const bool useLoud = (calls / 5) % 2 == 1;
        swapped.setImpulseResponse(useLoud ? loud : quiet);
        const int n = std::min(700, x.getNumOfSamples() - pos);
        const Signal32 y = swapped.process(slice(x, pos, n));
        got.insert(got.end(), y.getReadPointer(1), y.getReadPointer(1) + n);
        for (int i = 0; i < n; ++i)
            want[size_t(pos + i)] = (useLoud ? yl : yq)[size_t(pos + i)];
    }
    EXPECT_LT(relativeError(got, want), 1e-5);
}

// Segments of silent input are not transformed; the output stays the direct
// convolution through silences shorter and longer than the partitions, in
// the single and the summed path.
TEST(FirFilter, SilentInputSegmentsKeepTheConvolution)
{
    const Signal32 h0 = randomSignal(2, 9000, 61, 0.0004f);
    const Signal32 h1 = randomSignal(2, 9000, 62, 0.0004f);
    Signal32 x = randomSignal(2, 60000, 63);
    // Silences of 300, 3000 and 20000 samples, and a lone sample in one.
    for (const auto& [from, to] : {std::pair{5000, 5300}, std::pair{12000, 15000}, std::pair{25000, 45000}})
        for (int c = 0; c < 2; ++c)
            std::fill(x.getWritePointer(c) + from, x.getWritePointer(c) + to, 0.0f);
    x.getWritePointer(1)[26000] = 0.5f;
    for (const std::vector<int>& blocks : {std::vector<int>{512}, std::vector<int>{97, 1024, 3}})
    {
        FirFilter single(h0), summed;
        single.setPartitionLayout(4, true);
        summed.setPartitionLayout(4, true);
        summed.setMultipleIRs({h0, h1});
        const auto y = stream(x, blocks, 2, [&](const Signal32& b) { return single.process(b); });
        const auto z = stream(x, blocks, 2, [&](const Signal32& b) { return summed.processSummed(b); });
        for (int c = 0; c < 2; ++c)
            EXPECT_LT(relativeError(y[size_t(c)], convolve(x.getReadPointer(c), 60000, h0.getReadPointer(c), 9000)), 1e-5);
        const Signal32* hs[] = {&h0, &h1};
        for (int j = 0; j < 2; ++j)
        {
            auto a = convolve(x.getReadPointer(0), 60000, hs[j]->getReadPointer(0), 9000);
            const auto b = convolve(x.getReadPointer(1), 60000, hs[j]->getReadPointer(1), 9000);
            for (size_t i = 0; i < a.size(); ++i)
                a[i] += b[i];
            EXPECT_LT(relativeError(z[size_t(j)], a), 1e-5) << "summed output " << j;
        }
        // Where every partition sees only silence, the output is exactly zero.
        for (int c = 0; c < 2; ++c)
            for (int i = 43000; i < 44400; ++i)
                ASSERT_EQ(y[size_t(c)][size_t(i)], 0.0f) << c << " " << i;
    }
}

TEST(FirFilter, ApplyDirectlyCentresTheResponse)
{
    const Signal32 x = randomSignal(1, 3000, 21);
    {
        Signal32 h(1, 3, 0.0f);
        h.getWritePointer(0)[1] = 1.0f;
        FirFilter filter(h);
        const Signal32 y = filter.applyDirectly(x, false);
        ASSERT_EQ(y.getNumOfSamples(), 3000);
        for (int i = 0; i < 3000; ++i)
            ASSERT_NEAR(y.getReadPointer(0)[i], x.getReadPointer(0)[i], 1e-6f);
    }
    // Constant input with edge extension stays constant up to the edges.
    {
        const Signal32 h = randomSignal(1, 401, 22);
        double gain = 0.0;
        for (int m = 0; m < 401; ++m)
            gain += h.getReadPointer(0)[m];
        FirFilter filter(h);
        const Signal32 y = filter.applyDirectly(Signal32(1, 1000, 0.25f), true);
        for (int i = 0; i < 1000; ++i)
            ASSERT_NEAR(y.getReadPointer(0)[i], 0.25 * gain, 1e-4) << i;
    }
    // General case: out[k] = sum_m h[m] x[k + post - m], zeros outside.
    for (int taps : {2, 200, 1001})
    {
        SCOPED_TRACE(taps);
        const Signal32 h = randomSignal(1, taps, 23u + static_cast<unsigned>(taps));
        FirFilter filter(h);
        const Signal32 y = filter.applyDirectly(x, false);
        const int post = taps - 1 - (taps - 1) / 2;
        std::vector<double> want(3000);
        for (int k = 0; k < 3000; ++k)
            for (int m = 0; m < taps; ++m)
            {
                const int j = k + post - m;
                if (j >= 0 && j < 3000)
                    want[static_cast<std::size_t>(k)] += double(h.getReadPointer(0)[m]) * x.getReadPointer(0)[j];
            }
        EXPECT_LT(relativeError(row(y, 0), want), 1e-5);
    }
}

TEST(FirFilter, ResetForgetsThePast)
{
    const Signal32 h = randomSignal(1, 6000, 31, 0.0005f);
    const Signal32 past = randomSignal(1, 10000, 32);
    const Signal32 x = randomSignal(1, 20000, 33);
    for (int block : {100, 512})
    {
        FirFilter filter(h);
        stream(past, {block}, 1, [&](const Signal32& b) { return filter.process(b); });
        filter.reset();
        const auto y = stream(x, {block}, 1, [&](const Signal32& b) { return filter.process(b); });
        EXPECT_LT(relativeError(y[0], convolve(x.getReadPointer(0), 20000, h.getReadPointer(0), 6000)), 1e-5);
    }
}

TEST(FirFilter, DelayLineCountsAsPastInput)
{
    const Signal32 h = randomSignal(1, 2000, 41, 0.001f);
    const Signal32 past = randomSignal(1, 3000, 42);
    const Signal32 x = randomSignal(1, 8000, 43);
    FirFilter filter(h);
    stream(randomSignal(1, 5000, 44), {300}, 1, [&](const Signal32& b) { return filter.process(b); });
    filter.setDelayLine(past);
    const auto y = stream(x, {300}, 1, [&](const Signal32& b) { return filter.process(b); });

    std::vector<float> whole(row(past, 0));
    const auto tail = row(x, 0);
    whole.insert(whole.end(), tail.begin(), tail.end());
    const auto full = convolve(whole.data(), static_cast<int>(whole.size()), h.getReadPointer(0), 2000);
    const std::vector<double> want(full.begin() + 3000, full.end());
    EXPECT_LT(relativeError(y[0], want), 1e-5);
}

TEST(FirFilter, NewResponsesKeepTheHistory)
{
    const Signal32 longH = randomSignal(1, 8000, 51, 0.0005f);
    const Signal32 shortH = randomSignal(1, 900, 52, 0.003f);
    const Signal32 x = randomSignal(1, 30000, 53);
    FirFilter filter(longH);
    const Signal32 first = slice(x, 0, 12000);
    stream(first, {256}, 1, [&](const Signal32& b) { return filter.process(b); });
    const int capacity = filter.getHistory().getCapacity();

    filter.setImpulseResponse(shortH);
    EXPECT_EQ(filter.getHistory().getCapacity(), capacity);
    const auto y = stream(slice(x, 12000, 18000), {256, 100}, 1, [&](const Signal32& b) { return filter.process(b); });
    // The new response applies to the whole past input at once.
    const auto full = convolve(x.getReadPointer(0), 30000, shortH.getReadPointer(0), 900);
    EXPECT_LT(relativeError(y[0], std::vector<double>(full.begin() + 12000, full.end())), 1e-5);

    // A different channel count starts from silence.
    filter.setImpulseResponse(randomSignal(2, 900, 54));
    EXPECT_EQ(filter.getHistory().getNumChannels(), -1);
}

TEST(FirFilter, HistoryRingGrowsInOrder)
{
    CircularBuffer<Signal32> ring;
    Signal32 block(1, 3000);
    for (int i = 0; i < 3000; ++i)
        block.getWritePointer(0)[i] = static_cast<float>(i + 1);
    ring.add(block); // write position 3000 of 4096
    ring.advanceRead(3000);
    ring.add(block); // wraps
    ring.advanceRead(3000);
    ring.resize(10000);
    EXPECT_EQ(ring.getCapacity(), 10000);
    // The 4096 samples the old ring held read back in order (the end of the
    // first block, then the whole second one); the new room is old silence.
    Signal32 out(1, 4096);
    ring.peek(-4096, out);
    for (int i = 0; i < 4096; ++i)
        ASSERT_EQ(out.getReadPointer(0)[i], static_cast<float>((i + 1904) % 3000 + 1)) << i;
    Signal32 older(1, 10000 - 4096);
    ring.peek(-10000, older);
    for (int i = 0; i < 10000 - 4096; ++i)
        ASSERT_EQ(older.getReadPointer(0)[i], 0.0f) << i;
    ring.resize(5000); // never shrinks
    EXPECT_EQ(ring.getCapacity(), 10000);

    // Grown while an added block that wraps is still unread: the block
    // reads back whole from the read position.
    CircularBuffer<Signal32> pending;
    pending.add(block);
    pending.advanceRead(3000);
    pending.add(block); // 3000 to 4096, then 0 to 1904
    pending.resize(8000);
    Signal32 unread(1, 3000);
    pending.peek(0, unread);
    for (int i = 0; i < 3000; ++i)
        ASSERT_EQ(unread.getReadPointer(0)[i], static_cast<float>(i + 1)) << i;

    // A block longer than the ring is prepared for grows it.
    CircularBuffer<Signal32> small;
    small.add(Signal32(2, 5000, 1.0f));
    EXPECT_EQ(small.getMaxBlockLength(), 8192);
    EXPECT_EQ(small.getCapacity(), 4096 + 8192 - 4096);
}

TEST(FirFilter, CopiesContinueIndependently)
{
    const Signal32 h = randomSignal(1, 3000, 61, 0.001f);
    const Signal32 x = randomSignal(1, 20000, 62);
    FirFilter a(h);
    stream(slice(x, 0, 7000), {500}, 1, [&](const Signal32& b) { return a.process(b); });
    FirFilter b = a;
    const auto ya = stream(slice(x, 7000, 13000), {500}, 1, [&](const Signal32& blk) { return a.process(blk); });
    const auto yb = stream(slice(x, 7000, 13000), {500}, 1, [&](const Signal32& blk) { return b.process(blk); });
    EXPECT_EQ(ya[0], yb[0]);
}

// A spare filter that takes over a running filter's past input gives, with
// a new response, what a copy of the running filter given that response
// gives, whatever the two rings' sizes; taking over allocates nothing.
TEST(FirFilter, ContinuingFromAnotherFilterMatchesACopy)
{
    struct Case
    {
        const char* name;
        std::vector<int> running; // blocks the running filter processed
        std::vector<int> spare;   // blocks the spare processed (its ring's size)
        std::vector<int> next;    // blocks after the take-over
        int ring;                 // the spare's ring against the running one's: -1, 0, 1
    };
    const Case cases[] = {
        {"rings of one size", {512}, {512}, {512}, 0},
        {"spare ring smaller", {1024, 300}, {300}, {300, 700}, -1},
        {"spare ring larger", {300}, {2048, 300}, {300}, 1},
        {"odd lengths", {77, 1000, 333}, {129}, {333, 64, 1500}, 0},
    };
    const Signal32 first = randomSignal(2, 3000, 71, 0.001f);
    const Signal32 second = randomSignal(2, 3000, 72, 0.001f);
    const Signal32 x = randomSignal(2, 24000, 73);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FirFilter running(first);
        stream(slice(x, 0, 9000), c.running, 2, [&](const Signal32& b) { return running.process(b); });
        FirFilter copy(running);
        copy.setImpulseResponse(second);
        FirFilter spare(first);
        stream(randomSignal(2, 5000, 74), c.spare, 2, [&](const Signal32& b) { return spare.process(b); });
        const int a = running.getHistory().getCapacity(), b = spare.getHistory().getCapacity();
        EXPECT_EQ((b > a) - (b < a), c.ring) << a << " " << b;
        const long long before = t_allocations;
        ASSERT_TRUE(spare.continueFrom(running));
        EXPECT_EQ(t_allocations - before, 0);
        spare.setImpulseResponse(second);
        const Signal32 rest = slice(x, 9000, 15000);
        const auto want = stream(rest, c.next, 2, [&](const Signal32& b) { return copy.process(b); });
        const auto got = stream(rest, c.next, 2, [&](const Signal32& b) { return spare.process(b); });
        EXPECT_EQ(got, want);
    }

    // What cannot take over: a filter without a ring yet, another channel
    // count.
    FirFilter running(first);
    stream(slice(x, 0, 4000), {512}, 2, [&](const Signal32& b) { return running.process(b); });
    FirFilter fresh(first);
    EXPECT_FALSE(fresh.continueFrom(running));
    FirFilter mono(randomSignal(1, 3000, 75, 0.001f));
    stream(randomSignal(1, 2000, 76), {512}, 1, [&](const Signal32& b) { return mono.process(b); });
    EXPECT_FALSE(mono.continueFrom(running));
}

TEST(FirFilter, EdgeInputs)
{
    FirFilter empty;
    const Signal32 y = empty.process(Signal32(2, 10, 1.0f));
    ASSERT_EQ(y.getNumOfSamples(), 10);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(y.getReadPointer(0)[i], 0.0f);

    FirFilter filter(randomSignal(2, 500, 71));
    const Signal32 none = filter.process(Signal32(2, 0));
    EXPECT_EQ(none.getNumOfChannels(), 2);
    EXPECT_EQ(none.getNumOfSamples(), 0);

    // A block missing a channel feeds silence to it instead of reading past it.
    const Signal32 mono = filter.process(Signal32(1, 64, 1.0f));
    ASSERT_EQ(mono.getNumOfChannels(), 2);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(mono.getReadPointer(1)[i], 0.0f);
}

TEST(FirFilter, ReturnedBlocksAreNotOverwritten)
{
    FirFilter filter(randomSignal(1, 300, 81));
    const Signal32 first = filter.process(randomSignal(1, 256, 82));
    const std::vector<float> kept = row(first, 0);
    filter.process(randomSignal(1, 256, 83));
    EXPECT_EQ(row(first, 0), kept);
}

// Steady state: a caller that drops each output before the next block causes
// no allocation, with or without the block partition.
TEST(FirFilter, SteadyStateDoesNotAllocate)
{
    for (int block : {64, 480, 512})
    {
        SCOPED_TRACE(block);
        FirFilter filter(randomSignal(2, 40000, 91, 0.0001f));
        filter.updateBlockSize(block);
        const Signal32 x = randomSignal(2, block, 92);
        for (int i = 0; i < 2000; ++i)
            filter.process(x); // every partition has run and sized its rings
        const long long before = g_allocations.load();
        float sink = 0.0f;
        for (int i = 0; i < 3000; ++i)
        {
            const Signal32 y = filter.process(x);
            sink += y.getReadPointer(0)[0];
        }
        EXPECT_EQ(g_allocations.load() - before, 0);
        EXPECT_TRUE(std::isfinite(sink));
    }
}

// Several responses read through processMultiple, and responses of the same
// shape swapped in between blocks (a redesign on the processing thread):
// neither allocates once the rings are sized, with or without the block
// partition, and the swapped filter still convolves exactly.
TEST(FirFilter, MultipleOutputsAndResponseSwapsDoNotAllocate)
{
    const Signal32 a0 = randomSignal(2, 2400, 93, 0.002f), a1 = randomSignal(2, 2400, 94, 0.002f);
    const Signal32 b0 = randomSignal(2, 2400, 95, 0.002f), b1 = randomSignal(2, 2400, 96, 0.002f);
    const std::vector<Signal32> first{a0, a1}, second{b0, b1};
    for (int block : {512, 333})
    {
        SCOPED_TRACE(block);
        FirFilter filter;
        filter.setMultipleIRs(first);
        filter.updateBlockSize(block);
        const Signal32 x = randomSignal(2, block, 97);
        for (int i = 0; i < 200; ++i)
        {
            filter.processMultiple(x);
            filter.setMultipleIRs(i % 2 ? first : second);
        }
        const long long before = g_allocations.load();
        float sink = 0.0f;
        for (int i = 0; i < 400; ++i)
        {
            const std::vector<Signal32>& ys = filter.processMultiple(x);
            sink += ys[1].getReadPointer(1)[0];
            filter.setMultipleIRs(i % 2 ? first : second);
        }
        EXPECT_EQ(g_allocations.load() - before, 0);
        EXPECT_TRUE(std::isfinite(sink));

        // After the swaps, a stretch of input against the direct convolution.
        filter.setMultipleIRs(second);
        filter.reset();
        const Signal32 probe = randomSignal(2, 6 * block, 98);
        std::vector<float> got;
        for (int pos = 0; pos < probe.getNumOfSamples(); pos += block)
        {
            const std::vector<Signal32>& ys = filter.processMultiple(slice(probe, pos, block));
            got.insert(got.end(), ys[0].getReadPointer(1), ys[0].getReadPointer(1) + block);
        }
        const auto want = convolve(probe.getReadPointer(1), probe.getNumOfSamples(), b0.getReadPointer(1), 2400);
        EXPECT_LT(relativeError(got, want), 1e-5);
    }

    // One response swapped through setImpulseResponse.
    FirFilter single(a0);
    const Signal32 x = randomSignal(2, 512, 99);
    for (int i = 0; i < 4; ++i)
    {
        single.process(x);
        single.setImpulseResponse(i % 2 ? a0 : b0);
    }
    const long long before = g_allocations.load();
    for (int i = 0; i < 100; ++i)
    {
        single.process(x);
        single.setImpulseResponse(i % 2 ? a0 : b0);
    }
    EXPECT_EQ(g_allocations.load() - before, 0);
}

// A caller whose block length keeps changing (powers of two among them, so
// block partitions come and go) and who swaps responses between blocks: after
// the first block of each length nothing allocates, and a block partition
// taken back into use convolves with the responses of now, not those it was
// made with.
TEST(FirFilter, ChangingBlockLengthsWithSwapsDoNotAllocate)
{
    const std::vector<Signal32> first{randomSignal(2, 2400, 101, 0.002f), randomSignal(2, 2400, 102, 0.002f)};
    const std::vector<Signal32> second{randomSignal(2, 2400, 103, 0.002f), randomSignal(2, 2400, 104, 0.002f)};
    const int lengths[] = {64, 480, 512, 1000, 4096};
    std::vector<Signal32> inputs;
    for (const int n : lengths)
        inputs.push_back(randomSignal(2, n, unsigned(105 + n)));
    FirFilter filter;
    filter.setMultipleIRs(first);
    for (const Signal32& x : inputs)
        filter.processMultiple(x);
    const long long before = g_allocations.load();
    float sink = 0.0f;
    for (int i = 0; i < 60; ++i)
    {
        filter.setMultipleIRs(i % 2 ? first : second);
        sink += filter.processMultiple(inputs[size_t(i) % inputs.size()])[1].getReadPointer(1)[0];
    }
    EXPECT_EQ(g_allocations.load() - before, 0);
    EXPECT_TRUE(std::isfinite(sink));

    // The partitions of 512 and 4096 were put aside holding `first` or
    // `second`; `third` is what they must use now.
    const std::vector<Signal32> third{randomSignal(2, 2400, 111, 0.002f), randomSignal(2, 2400, 112, 0.002f)};
    filter.setMultipleIRs(third);
    filter.reset();
    std::vector<int> blocks;
    for (int k = 0; k < 3; ++k)
        blocks.insert(blocks.end(), std::begin(lengths), std::end(lengths));
    int total = 0;
    for (const int n : blocks)
        total += n;
    const Signal32 probe = randomSignal(2, total, 110);
    std::vector<float> got;
    int pos = 0;
    for (const int n : blocks)
    {
        const std::vector<Signal32>& ys = filter.processMultiple(slice(probe, pos, n));
        got.insert(got.end(), ys[1].getReadPointer(0), ys[1].getReadPointer(0) + n);
        pos += n;
    }
    const auto want = convolve(probe.getReadPointer(0), total, third[1].getReadPointer(0), 2400);
    EXPECT_LT(relativeError(got, want), 1e-5);
}

// The uniform partition layout.

namespace
{
enum class Mode
{
    Single,
    Multiple,
    Summed
};

// Streams x through the filter in blocks of the given lengths (cycled);
// returns one row per output row: Single gives channels, Multiple response-
// major rows (v * channels + c), Summed one row per response.
// `before` (when given) runs before each block with the block's index.
std::vector<std::vector<float>> run(FirFilter& filter, const Signal32& x, const std::vector<int>& blocks, Mode mode,
                                    int responses, const std::function<void(int)>& before = {})
{
    const int channels = x.getNumOfChannels();
    const int rows = mode == Mode::Single ? channels : mode == Mode::Multiple ? responses * channels : responses;
    std::vector<std::vector<float>> out(static_cast<std::size_t>(rows));
    int pos = 0;
    std::size_t b = 0;
    while (pos < x.getNumOfSamples())
    {
        if (before)
            before(static_cast<int>(b));
        const int n = std::min(blocks[b++ % blocks.size()], x.getNumOfSamples() - pos);
        const Signal32 in = slice(x, pos, n);
        const auto append = [&](std::size_t r, const Signal32& y, int c) {
            out[r].insert(out[r].end(), y.getReadPointer(c), y.getReadPointer(c) + n);
        };
        if (mode == Mode::Single)
        {
            const Signal32 y = filter.process(in);
            for (int c = 0; c < channels; ++c)
                append(std::size_t(c), y, c);
        }
        else if (mode == Mode::Multiple)
        {
            const std::vector<Signal32>& ys = filter.processMultiple(in);
            for (int v = 0; v < responses; ++v)
                for (int c = 0; c < channels; ++c)
                    append(std::size_t(v * channels + c), ys[std::size_t(v)], c);
        }
        else
        {
            const Signal32 y = filter.processSummed(in);
            for (int j = 0; j < responses; ++j)
                append(std::size_t(j), y, j);
        }
        pos += n;
    }
    return out;
}

// The exact rows for x (starting from silence) in the given mode.
std::vector<std::vector<double>> reference(const Signal32& x, const std::vector<Signal32>& responses, Mode mode)
{
    const int channels = x.getNumOfChannels();
    const int n = x.getNumOfSamples();
    const int taps = responses[0].getNumOfSamples();
    std::vector<std::vector<double>> out;
    const int used = mode == Mode::Single ? 1 : static_cast<int>(responses.size());
    for (int v = 0; v < used; ++v)
    {
        const Signal32& h = responses[std::size_t(v)];
        const int length = std::min(taps, h.getNumOfSamples());
        if (mode == Mode::Summed)
        {
            std::vector<double> sum(std::size_t(n), 0.0);
            for (int c = 0; c < channels; ++c)
            {
                const auto y = convolve(x.getReadPointer(c), n, h.getReadPointer(c), length);
                for (int i = 0; i < n; ++i)
                    sum[std::size_t(i)] += y[std::size_t(i)];
            }
            out.push_back(sum);
        }
        else
            for (int c = 0; c < channels; ++c)
                out.push_back(convolve(x.getReadPointer(c), n, h.getReadPointer(c), length));
    }
    return out;
}
} // namespace

// Every output mode against the direct convolution, for responses shorter
// than, equal to and longer than a partition (also with a ragged end), and
// block sequences that are aligned, ragged, and mixed with whole partitions.
// With a coarse size: responses that end before, at and just past it, blocks
// longer than a coarse partition, one-sample blocks.
TEST(FirFilterUniform, MatchesDirectConvolution)
{
    struct Case
    {
        int partition;
        int taps;
        std::vector<int> blocks;
        int coarse = 0;
    };
    const Case cases[] = {
        {512, 300, {512}},
        {512, 512, {512}},
        {512, 5000, {512}},
        {512, 5000, {100, 412, 512, 37, 1000, 512}},
        {512, 5000, {1}},
        {256, 4096, {256, 256, 3, 253, 4096}},
        {480, 2000, {480, 480, 7, 480, 473, 2000}},
        {64, 700, {64, 65, 63}},
        {512, 1500, {512}, 2048},
        {512, 2048, {512, 300}, 2048},
        {512, 2049, {512}, 2048},
        {512, 12000, {512}, 2048},
        {512, 12000, {100, 412, 512, 37, 5000, 512}, 2048},
        {256, 9000, {1}, 1024},
        {480, 7000, {480, 480, 7, 473, 1920, 2000}, 1920},
    };
    for (const Case& k : cases)
        for (Mode mode : {Mode::Single, Mode::Multiple, Mode::Summed})
        {
            SCOPED_TRACE(::testing::Message() << "partition " << k.partition << " coarse " << k.coarse << " taps "
                                              << k.taps << " first block " << k.blocks[0] << " mode " << int(mode));
            const std::vector<Signal32> responses{randomSignal(2, k.taps, 11, 0.001f),
                                                  randomSignal(2, k.taps - k.taps / 3, 12, 0.001f)};
            FirFilter filter;
            filter.setUniformPartitionSize(k.partition, k.coarse);
            ASSERT_EQ(filter.getCoarsePartitionSize(), k.coarse);
            if (mode == Mode::Single)
                filter.setImpulseResponse(responses[0]);
            else
                filter.setMultipleIRs(responses);
            const Signal32 x = randomSignal(2, k.blocks[0] == 1 ? 6000 : 12000, 13);
            const auto got = run(filter, x, k.blocks, mode, 2);
            const auto want = reference(x, responses, mode);
            ASSERT_EQ(got.size(), want.size());
            for (std::size_t r = 0; r < got.size(); ++r)
                EXPECT_LT(relativeError(got[r], want[r]), 2e-6) << "row " << r;
        }
}

// The uniform layout gives the default layout's output within float
// rounding, across a response swap, a delay-line load and a reset.
TEST(FirFilterUniform, AgreesWithTheDefaultLayoutAcrossStateChanges)
{
    const Signal32 longH = randomSignal(2, 11520, 21, 0.0004f);
    const Signal32 shortH = randomSignal(2, 3000, 22, 0.002f);
    const Signal32 grown = randomSignal(2, 16000, 23, 0.0003f);
    // The uniform delay line keeps the input the current response covers; the
    // longer response arrives after the forgotten part, which is silent here.
    Signal32 x = randomSignal(2, 60000, 24);
    for (int c = 0; c < 2; ++c)
        std::fill(x.getWritePointer(c), x.getWritePointer(c) + 2048, 0.0f);
    const Signal32 past = randomSignal(2, 11520, 25);
    for (int coarse : {0, 2048})
    {
        SCOPED_TRACE(::testing::Message() << "coarse " << coarse);
        FirFilter plain(longH), uniform;
        uniform.setUniformPartitionSize(512, coarse);
        uniform.setImpulseResponse(longH);
        EXPECT_EQ(uniform.getUniformPartitionSize(), 512);
        EXPECT_EQ(uniform.getCoarsePartitionSize(), coarse);
        plain.updateBlockSize(512);

        const std::vector<int> blocks{512, 512, 512, 200, 312, 512};
        double worst = 0.0, peak = 0.0;
        int pos = 0;
        for (int step = 0; pos + 6000 <= x.getNumOfSamples(); ++step)
        {
            // Changes between blocks: a shorter and a longer response (the
            // history is kept), a delay line, a reset.
            if (step == 2)
                for (FirFilter* f : {&plain, &uniform})
                    f->setImpulseResponse(shortH);
            if (step == 5)
                for (FirFilter* f : {&plain, &uniform})
                    f->setImpulseResponse(grown);
            if (step == 6)
                for (FirFilter* f : {&plain, &uniform})
                    f->setDelayLine(past);
            if (step == 8)
                for (FirFilter* f : {&plain, &uniform})
                    f->reset();
            for (int n : blocks)
            {
                const Signal32 in = slice(x, pos, n);
                const Signal32 a = plain.process(in);
                const Signal32 b = uniform.process(in);
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < n; ++i)
                    {
                        worst = std::max(worst, double(std::abs(a.getReadPointer(c)[i] - b.getReadPointer(c)[i])));
                        peak = std::max(peak, double(std::abs(a.getReadPointer(c)[i])));
                    }
                pos += n;
            }
    }
    EXPECT_GT(peak, 1.0);
    EXPECT_LT(worst, 2e-5 * peak);

    // Switched back to the default layout, the filter still convolves.
    uniform.setUniformPartitionSize(0);
    EXPECT_EQ(uniform.getUniformPartitionSize(), 0);
    EXPECT_EQ(uniform.getCoarsePartitionSize(), 0);
    }
    const Signal32 probe = randomSignal(1, 4000, 26);
    FirFilter mono;
    mono.setUniformPartitionSize(256);
    mono.setImpulseResponse(slice(shortH, 0, 1000));
    mono.setUniformPartitionSize(0);
    const auto got = run(mono, probe, {256}, Mode::Single, 1);
    EXPECT_LT(relativeError(got[0], convolve(probe.getReadPointer(0), 4000, shortH.getReadPointer(0), 1000)), 2e-6);
}

// The adaptive layout stays the exact convolution when it moves to other
// partition sizes between blocks: aligned or in the middle of a segment,
// after ragged blocks, back again, around response swaps and delay-line
// loads; sizes outside its range are refused without a change.
TEST(FirFilterUniform, AdaptivePartitionsStayExact)
{
    struct Case
    {
        int largest;
        int taps;
        std::vector<int> blocks;
        std::map<int, int> adaptBefore; // block index -> partition size
        int coarse = 0;
    };
    const Case cases[] = {
        {512, 2048, {480}, {{2, 480}}},
        {512, 2048, {480}, {{0, 480}, {9, 256}, {15, 512}}},
        {512, 5000, {100, 412, 480, 37, 960, 480}, {{3, 480}, {6, 300}, {11, 500}}},
        {512, 300, {441, 441, 882}, {{1, 441}, {4, 441}}},
        {480, 3000, {333, 240, 480}, {{2, 240}, {5, 333}, {8, 480}, {11, 512}}},
        {441, 3000, {441, 100, 441}, {{3, 256}, {6, 441}, {9, 220}}},
        {300, 3000, {300, 150}, {{2, 150}, {5, 300}}},
        {512, 2048, {480}, {{3, 511}, {4, 480}, {5, 256}}},
        // A coarse level beside the adapting one keeps its own periods.
        {512, 9000, {480}, {{2, 480}, {9, 256}, {15, 512}}, 1024},
        {512, 12000, {100, 412, 480, 37, 960, 480}, {{3, 480}, {6, 300}, {11, 500}}, 2048},
    };
    for (const Case& k : cases)
        for (Mode mode : {Mode::Single, Mode::Multiple, Mode::Summed})
        {
            SCOPED_TRACE(::testing::Message() << "largest " << k.largest << " taps " << k.taps << " first block "
                                              << k.blocks[0] << " coarse " << k.coarse << " mode " << int(mode));
            const std::vector<Signal32> responses{randomSignal(2, k.taps, 51, 0.001f),
                                                  randomSignal(2, k.taps - k.taps / 3, 52, 0.001f)};
            FirFilter filter;
            filter.setAdaptiveUniformPartitionSize(k.largest, k.coarse);
            ASSERT_EQ(filter.getCoarsePartitionSize(), k.coarse);
            if (mode == Mode::Single)
                filter.setImpulseResponse(responses[0]);
            else
                filter.setMultipleIRs(responses);
            const Signal32 x = randomSignal(2, 14000, 53);
            const auto got = run(filter, x, k.blocks, mode, 2, [&](int block) {
                if (const auto it = k.adaptBefore.find(block); it != k.adaptBefore.end())
                {
                    EXPECT_TRUE(filter.adaptUniformPartitionSize(it->second));
                    EXPECT_EQ(filter.getUniformPartitionSize(), it->second);
                }
                // Out of range: no change.
                EXPECT_FALSE(filter.adaptUniformPartitionSize(FirFilter::adaptiveLargestSizeFor(k.largest) + 1));
                EXPECT_FALSE(filter.adaptUniformPartitionSize(k.largest / 2 - 1));
            });
            const auto want = reference(x, responses, mode);
            ASSERT_EQ(got.size(), want.size());
            for (std::size_t r = 0; r < got.size(); ++r)
                EXPECT_LT(relativeError(got[r], want[r]), 2e-6) << "row " << r;
        }

    // Swaps and delay-line loads before and after a change of size; the
    // default layout is the judge.
    const Signal32 h1 = randomSignal(2, 4000, 54, 0.001f), h2 = randomSignal(2, 4000, 55, 0.001f);
    const Signal32 h3 = randomSignal(2, 9000, 58, 0.001f);
    const Signal32 past = randomSignal(2, 6000, 56);
    const Signal32 x = randomSignal(2, 30000, 57);
    FirFilter plain(h1), adaptive;
    adaptive.setAdaptiveUniformPartitionSize(512);
    adaptive.setImpulseResponse(h1);
    const auto between = [&](FirFilter& f, int block) {
        if (block == 4)
            f.setDelayLine(past);
        if (block == 6)
            f.adaptUniformPartitionSize(480);
        if (block == 9)
            f.setImpulseResponse(h2);
        if (block == 12)
            f.adaptUniformPartitionSize(300);
        if (block == 20)
            f.reset();
        if (block == 22) // a longer response: the kept input grows
            f.setImpulseResponse(h3);
        if (block == 24)
            f.adaptUniformPartitionSize(512);
    };
    const std::vector<int> blocks{480, 480, 200, 960};
    const auto a = run(plain, x, blocks, Mode::Single, 1, [&](int block) { between(plain, block); });
    const auto b = run(adaptive, x, blocks, Mode::Single, 1, [&](int block) { between(adaptive, block); });
    for (int c = 0; c < 2; ++c)
        EXPECT_LT(relativeError(b[std::size_t(c)], std::vector<double>(a[std::size_t(c)].begin(), a[std::size_t(c)].end())),
                  2e-6)
            << "channel " << c;

    // Whole fractions of a block within the range, or 0.
    FirFilter sizes;
    sizes.setAdaptiveUniformPartitionSize(512);
    sizes.setImpulseResponse(h1);
    for (const auto& [block, partition] :
         std::vector<std::pair<int, int>>{{480, 480}, {512, 512}, {960, 480}, {1024, 512}, {1000, 500}, {255, 0}, {1031, 0}})
        EXPECT_EQ(sizes.adaptivePartitionSizeFor(block), partition) << "block " << block;
    FirFilter fixed;
    fixed.setUniformPartitionSize(512);
    EXPECT_EQ(fixed.adaptivePartitionSizeFor(480), 0);
    EXPECT_FALSE(fixed.adaptUniformPartitionSize(480));
}

// A layout for blocks a little short of a power of two is planned for that
// power of two and starts at the block length: 480-sample blocks run on
// transforms of 1024 points, not of 960, and the layout can still move up
// to 512 or down to half the block.
TEST(FirFilterUniform, AdaptiveLayoutPlansThePowerOfTwoAboveNearSizes)
{
    for (const auto& [size, largest] : std::vector<std::pair<int, int>>{
             {512, 512}, {480, 512}, {441, 512}, {500, 512}, {385, 512}, {384, 384}, {300, 300}, {960, 1024},
             {1000, 1024}, {3, 3}, {2, 2}, {0, 0}})
        EXPECT_EQ(FirFilter::adaptiveLargestSizeFor(size), largest) << "size " << size;

    const Signal32 h = randomSignal(2, 5000, 61, 0.001f);
    FirFilter filter;
    filter.setAdaptiveUniformPartitionSize(480);
    filter.setImpulseResponse(h);
    EXPECT_EQ(filter.getUniformPartitionSize(), 480);
    EXPECT_EQ(filter.adaptivePartitionSizeFor(512), 512);
    EXPECT_EQ(filter.adaptivePartitionSizeFor(240), 240);
    EXPECT_EQ(filter.adaptivePartitionSizeFor(239), 0);
    // Planned again for the same size: nothing changes, not even a size
    // adapted to since.
    EXPECT_TRUE(filter.adaptUniformPartitionSize(512));
    filter.setAdaptiveUniformPartitionSize(480);
    EXPECT_EQ(filter.getUniformPartitionSize(), 512);
    // For another size that shares the largest: laid out again at it.
    filter.setAdaptiveUniformPartitionSize(500);
    EXPECT_EQ(filter.getUniformPartitionSize(), 500);
    EXPECT_TRUE(filter.adaptUniformPartitionSize(480));

    const Signal32 x = randomSignal(2, 12000, 62);
    const auto got = run(filter, x, {480}, Mode::Single, 2);
    const auto want = reference(x, {h}, Mode::Single);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t r = 0; r < got.size(); ++r)
        EXPECT_LT(relativeError(got[r], want[r]), 2e-6) << "row " << r;
}

// An adaptive layout given a response of more partitions than any before
// (within the rows it holds) keeps its past segments in order of age, at any
// position of its ring: the longer response sees the input the shorter one
// covered, silence before it (zeros in the input here).
TEST(FirFilterUniform, LongerResponseKeepsTheSegmentsInOrder)
{
    const Signal32 shortH = randomSignal(2, 3000, 81, 0.001f);
    const Signal32 longH = randomSignal(2, 5500, 82, 0.0005f);
    for (const int switchBlock : {37, 40, 41, 42})
    {
        SCOPED_TRACE(switchBlock);
        const int from = 512 * switchBlock;
        Signal32 x = randomSignal(2, from + 8000, 83);
        // Older than the six segments the short response kept.
        for (int c = 0; c < 2; ++c)
            std::fill(x.getWritePointer(c) + from - 5600, x.getWritePointer(c) + from - 6 * 512, 0.0f);
        FirFilter filter;
        filter.setAdaptiveUniformPartitionSize(512);
        filter.setImpulseResponse(shortH);
        const auto got = run(filter, x, {512}, Mode::Single, 1, [&](int block) {
            if (block == switchBlock)
                filter.setImpulseResponse(longH);
        });
        for (int c = 0; c < 2; ++c)
        {
            const auto before = convolve(x.getReadPointer(c), x.getNumOfSamples(), shortH.getReadPointer(c), 3000);
            auto want = convolve(x.getReadPointer(c), x.getNumOfSamples(), longH.getReadPointer(c), 5500);
            std::copy(before.begin(), before.begin() + from, want.begin());
            EXPECT_LT(relativeError(got[std::size_t(c)], want), 2e-6) << "channel " << c;
        }
    }
}

// An adaptive layout that keeps no input: a re-partition (reported as such
// only when the size changes or the block does not start a segment) leaves
// the delay line silent, and the caller's load of the past input makes the
// output the exact convolution again.
TEST(FirFilterUniform, AdaptiveLayoutWithoutKeptInputIsPrimedByTheCaller)
{
    struct Adapt
    {
        int size;
        bool rebuilt;
    };
    struct Case
    {
        int taps;
        std::vector<int> blocks;
        std::map<int, Adapt> adaptBefore; // block index -> partition size, re-partition expected
        int coarse = 0;
    };
    const Case cases[] = {
        {2048, {480}, {{0, {480, true}}, {3, {480, false}}, {9, {256, true}}, {15, {512, true}}}},
        {5000, {100, 412, 480, 37, 960, 480}, {{2, {512, false}}, {3, {480, true}}, {6, {300, true}}, {11, {500, true}}}},
        {300, {441, 441, 882}, {{1, {441, true}}, {2, {441, false}}, {4, {441, false}}}},
        // The delay-line load lays the coarse level out again too.
        {9000, {480, 100, 380, 960}, {{0, {480, true}}, {6, {256, true}}, {13, {480, true}}}, 1024},
    };
    const Signal32 x = randomSignal(2, 14000, 73);
    const auto startOf = [&](const std::vector<int>& blocks, int block) {
        int pos = 0;
        for (int b = 0; b < block; ++b)
            pos += blocks[std::size_t(b) % blocks.size()];
        return std::min(pos, x.getNumOfSamples());
    };
    for (const Case& k : cases)
        for (Mode mode : {Mode::Single, Mode::Multiple, Mode::Summed})
        {
            SCOPED_TRACE(::testing::Message() << "taps " << k.taps << " first block " << k.blocks[0] << " coarse "
                                              << k.coarse << " mode " << int(mode));
            const std::vector<Signal32> responses{randomSignal(2, k.taps, 71, 0.001f),
                                                  randomSignal(2, k.taps - k.taps / 3, 72, 0.001f)};
            FirFilter filter;
            filter.setKeepsPastInput(false);
            filter.setAdaptiveUniformPartitionSize(512, k.coarse);
            EXPECT_FALSE(filter.getKeepsPastInput());
            if (mode == Mode::Single)
                filter.setImpulseResponse(responses[0]);
            else
                filter.setMultipleIRs(responses);
            int rebuilds = 0;
            const auto got = run(filter, x, k.blocks, mode, 2, [&](int block) {
                const auto it = k.adaptBefore.find(block);
                if (it == k.adaptBefore.end())
                    return;
                bool rebuilt = !it->second.rebuilt;
                EXPECT_TRUE(filter.adaptUniformPartitionSize(it->second.size, &rebuilt));
                EXPECT_EQ(rebuilt, it->second.rebuilt) << "before block " << block;
                if (rebuilt)
                {
                    ++rebuilds;
                    filter.setDelayLine(slice(x, 0, startOf(k.blocks, block)));
                }
            });
            EXPECT_GT(rebuilds, 0);
            const auto want = reference(x, responses, mode);
            ASSERT_EQ(got.size(), want.size());
            for (std::size_t r = 0; r < got.size(); ++r)
                EXPECT_LT(relativeError(got[r], want[r]), 2e-6) << "row " << r;
        }

    // Not primed: from the re-partition on, the convolution of the input
    // since then alone.
    const Signal32 h = randomSignal(2, 3000, 74, 0.001f);
    const std::vector<int> blocks{480};
    const int block = 7, from = startOf(blocks, block);
    FirFilter filter;
    filter.setAdaptiveUniformPartitionSize(512);
    filter.setKeepsPastInput(false); // after the layout: kept across its changes too
    filter.setImpulseResponse(h);
    const auto got = run(filter, x, blocks, Mode::Single, 1, [&](int b) {
        if (b == block)
        {
            EXPECT_TRUE(filter.adaptUniformPartitionSize(480));
        }
    });
    Signal32 since = slice(x, 0, x.getNumOfSamples());
    for (int c = 0; c < 2; ++c)
        std::fill(since.getWritePointer(c), since.getWritePointer(c) + from, 0.0f);
    const auto want = reference(since, {h}, Mode::Single);
    for (std::size_t c = 0; c < 2; ++c)
        EXPECT_LT(relativeError(std::vector<float>(got[c].begin() + from, got[c].end()),
                                std::vector<double>(want[c].begin() + from, want[c].end())),
                  2e-6)
            << "channel " << c;
}

// Paired transforms (two channels or output rows per complex FFT, end
// partitions of zeros skipped per response row) stay the exact convolution: odd
// and even channel counts, every output mode, rows whose responses end early,
// are silent or shorter than one partition, ragged blocks, coarse and
// adaptive layouts (re-cut mid-stream), a response swap to other row lengths.
TEST(FirFilterUniform, PairedTransformsStayExact)
{
    struct Case
    {
        int channels;
        int partition;
        int taps;
        std::vector<int> rowTaps; // per channel of the first response: taps kept, the rest zero
        std::vector<int> blocks;
        int coarse = 0;
        bool adaptive = false;
    };
    const Case cases[] = {
        {2, 512, 11520, {4096, 11520}, {512}},
        {2, 512, 11520, {11520, 0}, {512, 100, 412}},
        {3, 256, 3000, {3000, 200, 1024}, {256}},
        {4, 256, 3000, {700, 3000, 0, 256}, {256, 256, 77, 179, 1000}},
        {1, 512, 5000, {2000}, {512}},
        {2, 512, 12000, {3000, 12000}, {512, 300}, 2048},
        {2, 512, 9000, {4096, 9000}, {480, 480, 37, 443, 960}, 0, true},
        // Coarse levels of paired transforms: channels and rows in pairs
        // and an odd one alone, beside a fixed and an adapting fine level.
        {2, 512, 12000, {3000, 12000}, {512, 300}, 1024},
        {3, 256, 6000, {6000, 200, 3000}, {256, 100}, 512},
        {2, 512, 12000, {4096, 12000}, {480, 480, 37, 443, 960}, 1024, true},
        {2, 2048, 9000, {3000, 9000}, {2048, 100}}, // too large to pair: silent partitions only
        {2, 256, 3000, {2000, 2000}, {256}}, // both responses of one length per channel
    };
    for (const Case& k : cases)
        for (Mode mode : {Mode::Single, Mode::Multiple, Mode::Summed})
        {
            SCOPED_TRACE(::testing::Message() << "channels " << k.channels << " partition " << k.partition << " taps "
                                              << k.taps << " first block " << k.blocks[0] << " coarse " << k.coarse
                                              << " mode " << int(mode));
            std::vector<Signal32> responses{randomSignal(k.channels, k.taps, 61, 0.0005f),
                                            randomSignal(k.channels, k.taps - k.taps / 3, 62, 0.0005f)};
            for (int c = 0; c < k.channels; ++c)
            {
                float* h = responses[0].getWritePointer(c);
                std::fill(h + k.rowTaps[std::size_t(c)], h + k.taps, 0.0f);
            }
            // Later the row lengths swap.
            std::vector<Signal32> swapped{responses[1], responses[0]};
            FirFilter filter;
            filter.setPairedTransforms(true);
            if (k.adaptive)
                filter.setAdaptiveUniformPartitionSize(k.partition, k.coarse);
            else
                filter.setUniformPartitionSize(k.partition, k.coarse);
            EXPECT_TRUE(filter.getPairedTransforms());
            const auto set = [&](const std::vector<Signal32>& r) {
                if (mode == Mode::Single)
                    filter.setImpulseResponse(r[0]);
                else
                    filter.setMultipleIRs(r);
            };
            set(responses);
            const Signal32 x = randomSignal(k.channels, 16000, 63);
            const int half = 8000;
            const auto first = run(filter, slice(x, 0, half), k.blocks, mode, 2, [&](int block) {
                if (k.adaptive && block == 5)
                {
                    EXPECT_TRUE(filter.adaptUniformPartitionSize(480));
                }
            });
            const auto want = reference(slice(x, 0, half), responses, mode);
            ASSERT_EQ(first.size(), want.size());
            for (std::size_t r = 0; r < first.size(); ++r)
            {
                EXPECT_LT(relativeError(first[r], want[r]), 2e-6) << "row " << r;
                // A silent row takes none of its partner's rounding.
                if (std::all_of(want[r].begin(), want[r].end(), [](double v) { return v == 0.0; }))
                {
                    EXPECT_TRUE(std::all_of(first[r].begin(), first[r].end(), [](float v) { return v == 0.0f; }))
                        << "row " << r;
                }
            }

            // After the swap the filter continues from the kept input: the
            // reference convolves the whole input with the new responses
            // and is compared over the second half.
            set(swapped);
            const auto second = run(filter, slice(x, half, half), k.blocks, mode, 2);
            const auto whole = reference(x, swapped, mode);
            for (std::size_t r = 0; r < second.size(); ++r)
                EXPECT_LT(relativeError(second[r], std::vector<double>(whole[r].begin() + half, whole[r].end())), 2e-6)
                    << "row " << r << " after the swap";
        }

    // A silent input channel stays exactly silent beside a loud one.
    Signal32 x = randomSignal(2, 6000, 64);
    std::fill(x.getWritePointer(1), x.getWritePointer(1) + 6000, 0.0f);
    FirFilter filter;
    filter.setPairedTransforms(true);
    filter.setUniformPartitionSize(512);
    filter.setImpulseResponse(randomSignal(2, 3000, 65, 0.001f));
    const auto y = run(filter, x, {512}, Mode::Single, 1);
    EXPECT_TRUE(std::all_of(y[1].begin(), y[1].end(), [](float v) { return v == 0.0f; }));
    EXPECT_GT(*std::max_element(y[0].begin(), y[0].end()), 1.0f);
}

// Paired layouts leave out a row's leading and trailing partitions while
// their taps weigh at most 2^-24 of the row's: the count of partitions read
// shows which ones go, and the output stays the convolution with every tap,
// in whole and ragged blocks, alone and summed beside a row that reads
// other partitions.
TEST(FirFilterUniform, PairedTransformsSkipNegligibleEndPartitions)
{
    struct Case
    {
        float lead, trail; // each end partition's weight over a body partition's
        int read;          // partitions a row reads
    };
    const Case cases[] = {
        {0.0f, 0.0f, 6}, {1e-9f, 1e-9f, 6}, {1e-9f, 1e-5f, 8}, {1e-5f, 1e-9f, 8}, {1e-5f, 1e-5f, 10}, {1e-9f, 0.0f, 6},
    };
    const int partition = 256, taps = 10 * partition;
    const Signal32 x = randomSignal(2, 6000, 71);
    for (const Case& k : cases)
        for (Mode mode : {Mode::Single, Mode::Summed})
            for (const std::vector<int>& blocks : {std::vector<int>{256}, std::vector<int>{256, 100, 156, 700}})
            {
                SCOPED_TRACE(::testing::Message() << "lead " << k.lead << " trail " << k.trail << " mode " << int(mode)
                                                  << " blocks " << blocks.size());
                Signal32 h = randomSignal(2, taps, 72, 0.0f);
                for (int c = 0; c < 2; ++c)
                {
                    float* row = h.getWritePointer(c);
                    for (int i = 0; i < taps; ++i)
                    {
                        const int part = i / partition;
                        row[i] *= part < 2 ? k.lead : part >= 8 ? k.trail : 1.0f;
                    }
                }
                // The summed partner reads partitions 2 .. 7 only.
                Signal32 partner = randomSignal(2, taps, 73, 0.0f);
                for (int c = 0; c < 2; ++c)
                {
                    float* row = partner.getWritePointer(c);
                    std::fill(row, row + 2 * partition, 0.0f);
                    std::fill(row + 8 * partition, row + taps, 0.0f);
                }
                const std::vector<Signal32> responses{h, partner};
                FirFilter filter;
                filter.setPairedTransforms(true);
                filter.setUniformPartitionSize(partition);
                if (mode == Mode::Single)
                    filter.setImpulseResponse(h);
                else
                    filter.setMultipleIRs(responses);
                EXPECT_EQ(filter.getUniformPartitionsRead(), 2 * k.read + (mode == Mode::Summed ? 2 * 6 : 0));
                const auto got = run(filter, x, blocks, mode, 2);
                const auto want = reference(x, responses, mode);
                ASSERT_EQ(got.size(), want.size());
                for (std::size_t r = 0; r < got.size(); ++r)
                    EXPECT_LT(relativeError(got[r], want[r]), 2e-6) << "row " << r;
            }
}

TEST(FirFilterUniform, CopiesContinueIndependently)
{
    const Signal32 h = randomSignal(1, 3000, 31, 0.001f);
    const Signal32 x = randomSignal(1, 20000, 32);
    for (int coarse : {0, 1000})
    {
        FirFilter a;
        a.setUniformPartitionSize(500, coarse);
        a.setImpulseResponse(h);
        run(a, slice(x, 0, 7250), {500}, Mode::Single, 1);
        FirFilter b = a;
        EXPECT_EQ(b.getCoarsePartitionSize(), coarse);
        const auto ya = run(a, slice(x, 7250, 12000), {500}, Mode::Single, 1);
        const auto yb = run(b, slice(x, 7250, 12000), {500}, Mode::Single, 1);
        EXPECT_EQ(ya[0], yb[0]) << "coarse " << coarse;
    }
}

// A coarse size that is not a multiple of the partition size above it is
// not taken; the filter keeps one partition size and stays exact.
TEST(FirFilterUniform, CoarseSizesThatDoNotFitAreIgnored)
{
    const Signal32 h = randomSignal(1, 5000, 33, 0.001f);
    const Signal32 x = randomSignal(1, 8000, 34);
    for (int coarse : {-1, 256, 512, 1000})
    {
        FirFilter filter;
        filter.setUniformPartitionSize(512, coarse);
        EXPECT_EQ(filter.getCoarsePartitionSize(), 0) << coarse;
        filter.setImpulseResponse(h);
        const auto got = run(filter, x, {512}, Mode::Single, 1);
        EXPECT_LT(relativeError(got[0], convolve(x.getReadPointer(0), 8000, h.getReadPointer(0), 5000)), 2e-6);
    }
    FirFilter none;
    none.setUniformPartitionSize(0, 2048);
    EXPECT_EQ(none.getUniformPartitionSize(), 0);
    EXPECT_EQ(none.getCoarsePartitionSize(), 0);
}

// Whole partitions, ragged blocks and swaps of responses of one shape
// allocate nothing once running.
TEST(FirFilterUniform, SteadyStateAndSwapsDoNotAllocate)
{
    const std::vector<Signal32> first{randomSignal(2, 11000, 41, 0.0005f), randomSignal(2, 11000, 42, 0.0005f)};
    const std::vector<Signal32> second{randomSignal(2, 11000, 43, 0.0005f), randomSignal(2, 11000, 44, 0.0005f)};
    for (int coarse : {0, 2048})
    {
        SCOPED_TRACE(::testing::Message() << "coarse " << coarse);
        FirFilter filter;
        filter.setUniformPartitionSize(512, coarse);
        filter.setMultipleIRs(first);
        const Signal32 whole = randomSignal(2, 512, 45), ragged = randomSignal(2, 300, 46);
        const Signal32 past = randomSignal(2, 11000, 47);
        const auto cycle = [&](int i) {
            float s = filter.processSummed(i % 3 ? whole : ragged).getReadPointer(1)[0];
            s += filter.processMultiple(whole)[1].getReadPointer(0)[0];
            if (i % 50 == 0)
                filter.setMultipleIRs(i % 100 ? first : second);
            if (i % 70 == 0)
                filter.setDelayLine(past);
            return s;
        };
        for (int i = 0; i < 200; ++i)
            cycle(i);
        const long long before = g_allocations.load();
        float sink = 0.0f;
        for (int i = 0; i < 1000; ++i)
            sink += cycle(i);
        EXPECT_EQ(g_allocations.load() - before, 0);
        EXPECT_TRUE(std::isfinite(sink));
    }
}

// An adaptive layout moves between partition sizes, with ragged blocks,
// swaps and delay-line loads in between, without allocating.
TEST(FirFilterUniform, AdaptingDoesNotAllocate)
{
    const std::vector<Signal32> first{randomSignal(2, 2048, 61, 0.0005f), randomSignal(2, 2048, 62, 0.0005f)};
    const std::vector<Signal32> second{randomSignal(2, 2048, 63, 0.0005f), randomSignal(2, 2048, 64, 0.0005f)};
    // Keeping its input and not.
    for (bool keeps : {true, false})
    {
    SCOPED_TRACE(keeps);
    FirFilter filter;
    filter.setKeepsPastInput(keeps);
    filter.setAdaptiveUniformPartitionSize(512);
    filter.setMultipleIRs(first);
    const Signal32 block480 = randomSignal(2, 480, 65), ragged = randomSignal(2, 301, 66);
    const Signal32 past = randomSignal(2, 3000, 67);
    const int sizes[] = {480, 256, 512, 300};
    const auto cycle = [&](int i) {
        if (i % 7 == 0)
            filter.adaptUniformPartitionSize(sizes[(i / 7) % 4]);
        float s = filter.processMultiple(i % 5 ? block480 : ragged)[1].getReadPointer(0)[0];
        s += filter.processSummed(block480).getReadPointer(1)[0];
        if (i % 30 == 0)
            filter.setMultipleIRs(i % 60 ? first : second);
        if (i % 45 == 0)
            filter.setDelayLine(past);
        return s;
    };
    for (int i = 0; i < 100; ++i)
        cycle(i);
    const long long before = g_allocations.load();
    float sink = 0.0f;
    for (int i = 0; i < 600; ++i)
        sink += cycle(i);
    EXPECT_EQ(g_allocations.load() - before, 0);
    EXPECT_TRUE(std::isfinite(sink));
    }
}

// Output blocks reserved for the longest block let a uniform layout, fixed
// or adaptive, process its very first blocks without allocating, whatever
// their lengths up to that one and whichever processing form they take.
TEST(FirFilterUniform, ReservedOutputsLetTheFirstBlocksAllocateNothing)
{
    constexpr int longest = 512;
    const std::vector<Signal32> responses{randomSignal(2, 3000, 71, 0.001f), randomSignal(2, 3000, 72, 0.001f)};
    const int lengths[] = {1, 7, 63, 64, 100, 511, longest, 300, 17, longest, 128, 1, 480, 63, 257, 2, 511, 64};
    std::vector<Signal32> blocks;
    for (const int n : lengths)
        blocks.push_back(randomSignal(2, n, 73 + unsigned(n)));
    for (const bool adaptive : {false, true})
    {
        SCOPED_TRACE(adaptive ? "adaptive" : "fixed");
        FirFilter filter;
        if (adaptive)
            filter.setAdaptiveUniformPartitionSize(longest);
        else
            filter.setUniformPartitionSize(longest);
        filter.setMultipleIRs(responses);
        filter.reserveOutputs(longest);
        const long long before = g_allocations.load();
        float sink = 0.0f;
        for (size_t b = 0; b < blocks.size(); ++b)
        {
            if (b % 3 == 0)
                sink += filter.processSummed(blocks[b]).getReadPointer(1)[0];
            else if (b % 3 == 1)
                sink += filter.processMultiple(blocks[b])[1].getReadPointer(0)[0];
            else
                sink += filter.process(blocks[b]).getReadPointer(1)[0];
        }
        EXPECT_EQ(g_allocations.load() - before, 0);
        EXPECT_TRUE(std::isfinite(sink));
    }
}

// Reserved for the longest block, the default layout processes its first
// blocks of any length up to it (the power-of-two ones among them through
// block partitions) without allocating, and with the same bits as a filter
// that made all of it on the way.
TEST(FirFilter, ReservedBlockLengthsLetTheFirstBlocksAllocateNothing)
{
    for (const int longest : {512, 2048, 8192})
        for (const int taps : {100, 2400})
        {
            SCOPED_TRACE(std::to_string(longest) + " samples, " + std::to_string(taps) + " taps");
            const Signal32 response = randomSignal(2, taps, 81, 2.0f / float(taps));
            std::vector<int> lengths = {1, 7, 63, 64, 100, 128, longest - 1, longest, 300, 17, 256, 1, 480, 63, longest};
            for (int n = 128; n <= longest; n *= 2)
                lengths.insert(lengths.end(), {n, 5, n});
            std::vector<Signal32> blocks;
            for (const int n : lengths)
                blocks.push_back(randomSignal(2, n, 83 + unsigned(n)));
            FirFilter plain(response), reserved(response);
            reserved.reserveBlockLengths(longest);
            for (const Signal32& block : blocks)
            {
                const Signal32 expected = plain.process(block);
                const long long before = g_allocations.load();
                bool same = true;
                {
                    const Signal32 out = reserved.process(block);
                    for (int c = 0; c < 2; ++c)
                        same = same && std::memcmp(out.getReadPointer(c), expected.getReadPointer(c),
                                                   sizeof(float) * size_t(block.getNumOfSamples())) == 0;
                }
                EXPECT_EQ(g_allocations.load() - before, 0) << "at a block of " << block.getNumOfSamples();
                EXPECT_TRUE(same) << "at a block of " << block.getNumOfSamples();
            }
        }
}

// FirFilter's uniform partition layout against the direct convolution and
// against the default layout.

#include <gtest/gtest.h>

#include "core/dsp/FirFilter.h"
#include "core/tests/support/AllocationCounter.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

using namespace velk::audio;

namespace
{
// Draws the channels in turn from one generator, so equal arguments repeat the same samples, while
// a new length also changes the later channels. The envelope falls by e^-decay per sample: with
// decay 0.001, sample 3000 is scaled by e^-3, about 0.05.
Signal32 randomSignal(int channels, int length, unsigned seed, float decay = 0.0f)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    Signal32 s(channels, length);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            s.getWritePointer(c)[i] = dist(rng) * std::exp(-decay * static_cast<float>(i));
    return s;
}

// y[k] = sum_m h[m] x[k - m] in double.
std::vector<double> convolve(const float* x, int n, const float* h, int taps)
{
    std::vector<double> y(static_cast<std::size_t>(n), 0.0);
    for (int k = 0; k < n; ++k)
    {
        double s = 0.0;
        // Input before index 0 counts as silence, so m stops at k: with 3 taps, y[1] sums just m =
        // 0 and 1.
        for (int m = 0; m <= std::min(taps - 1, k); ++m)
            s += double(h[m]) * double(x[k - m]);
        y[static_cast<std::size_t>(k)] = s;
    }
    return y;
}

// Root of the error energy over the reference energy. The loop follows want, so got must hold at
// least that many samples; extra ones would go unnoticed.
double relativeError(const std::vector<float>& got, const std::vector<double>& want)
{
    double err = 0.0, ref = 0.0;
    for (std::size_t i = 0; i < want.size(); ++i)
    {
        err += (got[i] - want[i]) * (got[i] - want[i]);
        ref += want[i] * want[i];
    }
    // A silent reference would divide by zero, so the absolute error is returned instead.
    return ref > 0.0 ? std::sqrt(err / ref) : std::sqrt(err);
}

// Copies the given range of each channel without a range check: start + length must stay within s.
Signal32 slice(const Signal32& s, int start, int length)
{
    Signal32 out(s.getNumOfChannels(), length);
    for (int c = 0; c < s.getNumOfChannels(); ++c)
        std::copy(s.getReadPointer(c) + start, s.getReadPointer(c) + start + length, out.getWritePointer(c));
    return out;
}

// Picks both the process call in run and the row layout in reference; the two must agree for rows
// to be compared pairwise.
enum class Mode
{
    Single,
    Multiple,
    Summed
};

// Streams x through the filter in blocks of the given lengths (cycled);
// returns one row per output row: Single gives channels, Multiple response-
// major rows (v * channels + c), Summed one row per response.
std::vector<std::vector<float>> run(FirFilter& filter, const Signal32& x, const std::vector<int>& blocks, Mode mode,
                                    int responses)
{
    const int channels = x.getNumOfChannels();
    // With 2 channels and 2 responses this gives 2 rows for Single, 4 for Multiple and 2 for
    // Summed.
    const int rows = mode == Mode::Single ? channels : mode == Mode::Multiple ? responses * channels : responses;
    std::vector<std::vector<float>> out(static_cast<std::size_t>(rows));
    int pos = 0;
    std::size_t b = 0;
    while (pos < x.getNumOfSamples())
    {
        // The last block is cut to what is left. The list must not be empty and its lengths must
        // be positive, or pos would not advance.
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
            // Bound by reference, so the samples are appended before the next call into the
            // filter.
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
    // In Single mode the test loads just responses[0] into the filter, so the others take no part
    // here.
    const int used = mode == Mode::Single ? 1 : static_cast<int>(responses.size());
    for (int v = 0; v < used; ++v)
    {
        const Signal32& h = responses[std::size_t(v)];
        // Responses may differ in length; each is convolved over its own samples, but over no more
        // than the first one has.
        const int length = std::min(taps, h.getNumOfSamples());
        if (mode == Mode::Summed)
        {
            // Summed pairs input channel c with response channel c and adds the products, which
            // leaves one row per response.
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
TEST(FirFilterUniform, MatchesDirectConvolution)
{
    struct Case
    {
        int partition;
        int taps;
        std::vector<int> blocks;
    };
    // With partition 512, 5000 taps make 9 whole partitions and 392 over. In the mixed list 100 +
    // 412 = 512 returns to a partition boundary before 37 leaves it again.
    const Case cases[] = {
        {512, 300, {512}},
        {512, 512, {512}},
        {512, 5000, {512}},
        {512, 5000, {100, 412, 512, 37, 1000, 512}},
        {512, 5000, {1}},
        {256, 4096, {256, 256, 3, 253, 4096}},
        {480, 2000, {480, 480, 7, 480, 473, 2000}},
        {64, 700, {64, 65, 63}},
    };
    for (const Case& k : cases)
        for (Mode mode : {Mode::Single, Mode::Multiple, Mode::Summed})
        {
            SCOPED_TRACE(::testing::Message() << "partition " << k.partition << " taps " << k.taps << " first block "
                                              << k.blocks[0] << " mode " << int(mode));
            // The second response is about a third shorter, 200 samples for 300 taps, so responses
            // of unequal length share one filter.
            const std::vector<Signal32> responses{randomSignal(2, k.taps, 11, 0.001f),
                                                  randomSignal(2, k.taps - k.taps / 3, 12, 0.001f)};
            FirFilter filter;
            filter.setUniformPartitionSize(k.partition);
            if (mode == Mode::Single)
                filter.setImpulseResponse(responses[0]);
            else
                filter.setMultipleIRs(responses);
            // Blocks of one sample cost one process call each, hence the shorter input; 6000
            // samples still run past the longest response of 5000 taps.
            const Signal32 x = randomSignal(2, k.blocks[0] == 1 ? 6000 : 12000, 13);
            const auto got = run(filter, x, k.blocks, mode, 2);
            const auto want = reference(x, responses, mode);
            // Stops here on a mismatch, since the loop below indexes want by the rows of got.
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
    // A step below is 2560 samples, so grown arrives at step 5, sample 12800, and its 16000 taps
    // reach back to the start. What lies beyond the 11520 taps of longH is then the first 1280
    // samples, inside these 2048 zeros.
    for (int c = 0; c < 2; ++c)
        std::fill(x.getWritePointer(c), x.getWritePointer(c) + 2048, 0.0f);
    const Signal32 past = randomSignal(2, 11520, 25);
    FirFilter plain(longH), uniform;
    uniform.setUniformPartitionSize(512);
    uniform.setImpulseResponse(longH);
    EXPECT_EQ(uniform.getUniformPartitionSize(), 512);
    plain.updateBlockSize(512);

    const std::vector<int> blocks{512, 512, 512, 200, 312, 512};
    double worst = 0.0, peak = 0.0;
    int pos = 0;
    // One step uses 2560 samples, so the margin of 6000 keeps slice inside x. The loop runs 22
    // steps, enough to reach the last change at step 8.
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
        // 200 + 312 fills one partition, so each step starts on a partition boundary and the
        // changes above fall there too.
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
    // Makes sure the tolerance below is scaled by real output and not by near silence.
    EXPECT_GT(peak, 1.0);
    EXPECT_LT(worst, 2e-5 * peak);

    // Switched back to the default layout, the filter still convolves.
    uniform.setUniformPartitionSize(0);
    EXPECT_EQ(uniform.getUniformPartitionSize(), 0);
    const Signal32 probe = randomSignal(1, 4000, 26);
    FirFilter mono;
    mono.setUniformPartitionSize(256);
    // The response keeps two channels while the probe has one; the check expects channel 0 of the
    // response to be applied. The size changes after loading, without loading again.
    mono.setImpulseResponse(slice(shortH, 0, 1000));
    mono.setUniformPartitionSize(0);
    const auto got = run(mono, probe, {256}, Mode::Single, 1);
    EXPECT_LT(relativeError(got[0], convolve(probe.getReadPointer(0), 4000, shortH.getReadPointer(0), 1000)), 2e-6);
}

// The first run ends after 14 blocks of 500 and one of 250, so the copy is taken in the middle of
// a partition. Filter a then runs to the end before b starts: were any running state shared, b
// would go on from a's later position. Equality is exact because both repeat the same arithmetic.
TEST(FirFilterUniform, CopiesContinueIndependently)
{
    const Signal32 h = randomSignal(1, 3000, 31, 0.001f);
    const Signal32 x = randomSignal(1, 20000, 32);
    FirFilter a;
    a.setUniformPartitionSize(500);
    a.setImpulseResponse(h);
    run(a, slice(x, 0, 7250), {500}, Mode::Single, 1);
    FirFilter b = a;
    const auto ya = run(a, slice(x, 7250, 12000), {500}, Mode::Single, 1);
    const auto yb = run(b, slice(x, 7250, 12000), {500}, Mode::Single, 1);
    EXPECT_EQ(ya[0], yb[0]);
}

// Whole partitions, ragged blocks and swaps of responses of one shape
// allocate nothing once running.
TEST(FirFilterUniform, SteadyStateAndSwapsDoNotAllocate)
{
    const std::vector<Signal32> first{randomSignal(2, 11000, 41, 0.0005f), randomSignal(2, 11000, 42, 0.0005f)};
    const std::vector<Signal32> second{randomSignal(2, 11000, 43, 0.0005f), randomSignal(2, 11000, 44, 0.0005f)};
    FirFilter filter;
    filter.setUniformPartitionSize(512);
    filter.setMultipleIRs(first);
    const Signal32 whole = randomSignal(2, 512, 45), ragged = randomSignal(2, 300, 46);
    const Signal32 past = randomSignal(2, 11000, 47);
    // Both calls advance the same filter. A block of 300 on each third cycle shifts the position
    // within the partition, so whole blocks also arrive off the boundary.
    const auto cycle = [&](int i) {
        float s = filter.processSummed(i % 3 ? whole : ragged).getReadPointer(1)[0];
        s += filter.processMultiple(whole)[1].getReadPointer(0)[0];
        // Alternates the sets: cycles 0 and 100 load second, 50 and 150 load first.
        if (i % 50 == 0)
            filter.setMultipleIRs(i % 100 ? first : second);
        if (i % 70 == 0)
            filter.setDelayLine(past);
        return s;
    };
    // Warm-up: 200 cycles pass through both response sets, both block lengths and the delay-line
    // load, so storage set up on first use is not counted below.
    for (int i = 0; i < 200; ++i)
        cycle(i);
    const long long before = g_allocations.load();
    float sink = 0.0f;
    for (int i = 0; i < 1000; ++i)
        sink += cycle(i);
    EXPECT_EQ(g_allocations.load() - before, 0);
    // Summing the outputs keeps them in use, and a single NaN or infinity would show up here.
    EXPECT_TRUE(std::isfinite(sink));
}

// The voices' block paths against their per-sample forms: a swept delay run
// over a block equals write, read and step sample by sample, and an
// oscillator's rendered block follows value() and advance().
#include "dsp/dynamics/Lfo.h"
#include "dsp/dynamics/SweptDelay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

using namespace velk::audio::dynamics;

// Two delays are prepared alike and fed the same signal. One goes through write, read and step for
// each sample, the other through run() a block at a time, and every output sample must then be
// identical. There is no tolerance, so a change to run() that only reorders float arithmetic can
// already fail here.
TEST(SweptDelay, BlockRunsEqualThePerSamplePath)
{
    struct Case
    {
        const char* label;
        // maxDelay goes to prepare(), length is the samples per channel for the whole case, and
        // block is the most that one run() call gets.
        int channels, maxDelay, length, block;
        bool gains;
        // Takes the sample index from the start of the case, not of the block, so the sweep
        // carries on unbroken across block borders.
        std::function<double(int)> delay;
        // Each channel its own delays (no gains then): channel c reads c x 0.37 later.
        bool perChannel = false;
        // What enters is written into the lines by a source.
        bool source = false;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The ranges reach the limits on purpose: 2 + 483 x (1 - cos) runs from 2 up to 968, exactly
    // that case's maxDelay. In the clamped case sample 0 asks for NaN, sample 3 for -4, sample 5
    // for 1e9 and sample 1 for 2.37, so both paths must treat bad delays in the same way.
    const Case cases[] = {
        {"slow sweep over the whole line", 2, 968, 20000, 512, true,
         [](int i) { return 2.0 + 483.0 * (1.0 - std::cos(i * 1e-3)); }},
        {"fast sweep, one channel, odd blocks", 1, 300, 9000, 129, false,
         [](int i) { return 2.0 + 149.0 * (1.0 - std::cos(i * 0.05)); }},
        {"whole delays crossing the ring's end often", 3, 40, 5000, 1000, true,
         [](int i) { return double(2 + (i * 7) % 38); }},
        {"one-sample blocks", 2, 100, 600, 1, true, [](int i) { return 3.5 + 0.25 * std::sin(i * 0.1); }},
        {"blocks longer than a run, delays clamped and not numbers", 2, 64, 4000, 3001, false,
         [nan](int i) { return i % 97 == 0 ? nan : (i % 5 == 0 ? 1e9 : (i % 3 == 0 ? -4.0 : 2.0 + 0.37 * (i % 61))); }},
        {"slow sweep, a piece spans two whole delays at most", 2, 200, 20000, 512, true,
         [](int i) { return 20.0 + 6.0 * (1.0 - std::cos(i * 4e-4)); }},
        {"delay dithering about a whole sample", 3, 50, 4000, 256, true,
         [](int i) { return 7.0 + 0.02 * std::sin(i * 0.3); }},
        {"own delays per channel", 3, 500, 8000, 300, false,
         [](int i) { return 2.0 + 240.0 * (1.0 - std::cos(i * 3e-3)); }, true},
        {"own delays per channel, wrapping whole delays", 2, 40, 3000, 77, false,
         [](int i) { return double(2 + (i * 5) % 36); }, true},
        {"a source, slow sweep", 2, 968, 20000, 256, true,
         [](int i) { return 2.0 + 483.0 * (1.0 - std::cos(i * 1e-3)); }, false, true},
        {"a source, whole delays crossing the ring's end often", 3, 40, 5000, 1000, true,
         [](int i) { return double(2 + (i * 7) % 38); }, false, true},
        {"a source, odd blocks longer than a run, no gains", 1, 300, 9000, 301, false,
         [](int i) { return 2.0 + 149.0 * (1.0 - std::cos(i * 0.05)); }, false, true},
    };
    // Enters the inputs times the gains, and keeps whether it was asked for
    // the block's samples in order, each once.
    struct Weighted final : SweptDelay::Source
    {
        // start counts from the beginning of the block, while the destination rows are written
        // from index 0. A request for start 40 and m 10 therefore reads inputs 40 to 49 and fills
        // to[c][0] to to[c][9].
        void enter(int start, int m, float* const* to) noexcept override
        {
            // Once false it stays false, so a single gap, repeat or empty request anywhere in the
            // block is still seen after run() returns.
            inOrder = inOrder && start == next && m > 0;
            next = start + m;
            for (size_t c = 0; c < x.size(); ++c)
                for (int i = 0; i < m; ++i)
                    to[c][i] = g.empty() ? x[c][start + i] : x[c][start + i] * g[c][start + i];
        }
        // Borrowed pointers, one per channel, already moved to the block's first sample. An empty
        // g means no gains.
        std::vector<const float*> x, g;
        int next = 0;
        bool inOrder = true;
    };
    for (const auto& k : cases)
    {
        // Seeded anew for each case, so a case gets the same numbers whatever cases stand before
        // it.
        std::mt19937 rng(17);
        std::normal_distribution<float> dist(0.0f, 0.3f);
        std::vector<std::vector<float>> in(size_t(k.channels), std::vector<float>(size_t(k.length)));
        // Copied for its shape only; the values are drawn below.
        std::vector<std::vector<float>> gain = in;
        for (auto& row : in)
            for (auto& x : row)
                x = dist(rng);
        for (auto& row : gain)
            for (auto& x : row)
                x = 0.5f + std::fabs(dist(rng));
        // Worked out once and shared by both paths, so a difference in the output cannot come from
        // the delay curve. With perChannel, channel 2 reads 0.74 samples later than channel 0.
        std::vector<std::vector<double>> delays(size_t(k.channels), std::vector<double>(size_t(k.length)));
        for (int c = 0; c < k.channels; ++c)
            for (int i = 0; i < k.length; ++i)
                delays[size_t(c)][size_t(i)] = k.delay(i) + (k.perChannel ? 0.37 * c : 0.0);

        SweptDelay single, blocks;
        single.prepare(k.channels, k.maxDelay);
        blocks.prepare(k.channels, k.maxDelay);
        ASSERT_EQ(blocks.getMaxDelay(), single.getMaxDelay());
        // Both outputs start at 0.25 instead of zero, which makes run() prove that it adds to what
        // is there and does not overwrite it.
        std::vector<std::vector<float>> expected(size_t(k.channels), std::vector<float>(size_t(k.length), 0.25f));
        std::vector<std::vector<float>> got = expected;
        // All channels are written before any is read, and step() comes once per sample after the
        // last read, since it moves every channel on together.
        for (int i = 0; i < k.length; ++i)
        {
            for (int c = 0; c < k.channels; ++c)
                single.write(c, k.gains ? in[size_t(c)][size_t(i)] * gain[size_t(c)][size_t(i)] : in[size_t(c)][size_t(i)]);
            for (int c = 0; c < k.channels; ++c)
                expected[size_t(c)][size_t(i)] += single.read(c, delays[size_t(c)][size_t(i)]);
            single.step();
        }
        for (int start = 0; start < k.length; start += k.block)
        {
            // The last block may be short: 9000 samples in blocks of 129 end with one of 99.
            const int n = std::min(k.block, k.length - start);
            std::vector<const float*> x, g;
            std::vector<const double*> d;
            std::vector<float*> y;
            for (int c = 0; c < k.channels; ++c)
            {
                x.push_back(in[size_t(c)].data() + start);
                g.push_back(gain[size_t(c)].data() + start);
                y.push_back(got[size_t(c)].data() + start);
                d.push_back(delays[size_t(c)].data() + start);
            }
            // Picks the form of run() under test: a source that writes the input itself, a delay
            // row for each channel, or one delay row shared by all channels with optional gains.
            if (k.source)
            {
                // A new source for each block, because its expected position starts at 0 and run()
                // counts from the block's start.
                Weighted source;
                source.x = x;
                if (k.gains)
                    source.g = g;
                blocks.run(source, k.channels, d[0], y.data(), n);
                // next == n shows that the whole block was asked for, and inOrder that nothing was
                // skipped or asked twice.
                ASSERT_TRUE(source.inOrder && source.next == n) << k.label << ", block at " << start;
            }
            else if (k.perChannel)
                blocks.run(x.data(), k.channels, d.data(), y.data(), n);
            else
                blocks.run(x.data(), k.gains ? g.data() : nullptr, k.channels, d[0], y.data(), n);
        }
        for (int c = 0; c < k.channels; ++c)
            for (int i = 0; i < k.length; ++i)
                ASSERT_EQ(got[size_t(c)][size_t(i)], expected[size_t(c)][size_t(i)])
                    << k.label << ", channel " << c << ", sample " << i;
    }
}

// Two oscillators get the same setup; one renders blocks, the other is read and advanced sample by
// sample. Triangle and noise must agree exactly, sines within their tolerance.
TEST(Lfo, RenderedBlocksFollowTheOscillatorSampleBySample)
{
    struct Case
    {
        const char* label;
        Lfo::Shape shape;
        double frequency, spread;
        int channels, block;
        // Sines come from a rotation: within float rounding of value().
        float tolerance;
    };
    const Case cases[] = {
        {"sine, channels spread", Lfo::Sine, 1.3, 0.0, 3, 512, 1e-6f},
        {"sine, fast, long blocks", Lfo::Sine, 10.0, 1.0, 2, 5000, 1e-6f},
        {"sine, one-sample blocks", Lfo::Sine, 0.5, 0.5, 2, 1, 1e-6f},
        {"triangle", Lfo::Triangle, 2.0, 0.0, 2, 300, 0.0f},
        {"noise", Lfo::Noise, 3.0, 0.0, 2, 257, 0.0f},
    };
    constexpr double rate = 48000;
    // Twenty seconds, or 960000 samples, so that small errors in a running rotation have time to
    // build up.
    constexpr int length = 48000 * 20;
    for (const auto& k : cases)
    {
        Lfo single, blocks;
        for (Lfo* l : {&single, &blocks})
        {
            l->prepare(k.channels, rate, 0.7f);
            l->configure(k.shape, k.frequency, k.spread);
        }
        // Room for one block, overwritten by each render() call, so the comparison has to happen
        // before the next one.
        std::vector<std::vector<float>> rows(size_t(k.channels), std::vector<float>(size_t(k.block)));
        std::vector<float*> out;
        for (auto& r : rows)
            out.push_back(r.data());
        float worst = 0.0f;
        for (int start = 0; start < length; start += k.block)
        {
            const int n = std::min(k.block, length - start);
            blocks.render(out.data(), k.channels, n);
            for (int i = 0; i < n; ++i)
            {
                // Every channel is read before advance(), which moves the whole oscillator on by
                // one sample.
                for (int c = 0; c < k.channels; ++c)
                    worst = std::max(worst, std::fabs(rows[size_t(c)][size_t(i)] - single.value(c)));
                single.advance();
            }
        }
        EXPECT_LE(worst, k.tolerance) << k.label;
        // The phase is checked as well, since the next block continues from it: after 960000
        // samples the two may differ by 1e-9 at most.
        EXPECT_NEAR(blocks.getPhase(), single.getPhase(), 1e-9) << k.label;
    }
}

// The fast arithmetic under the noise reduction against the plain rules it
// replaces: the vector tanh of the gain curve, level indices without
// logarithms, the dynamic quantile over the counted levels only, and the
// order of additions and removals in the sliding window at the counter limit.
#include <gtest/gtest.h>

#include "core/vector/VectorOps.h"
#include "dsp/restoration/NoiseEstimator.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iostream>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace velk;
using namespace velk::audio;

namespace
{
// Distance of v from the exact value in units of the float spacing there.
double ulpsFrom(float v, double exact)
{
    // The spacing is taken upwards from the rounded value. For an exact value of 1 it is 2^-23, so
    // a result of 1 - 2^-24 counts as half a unit. At 0 the smallest denormal stands in, which
    // avoids dividing by zero.
    const float rounded = float(exact);
    const float magnitude = std::fabs(rounded);
    const double spacing = magnitude == 0.0f ? double(std::numeric_limits<float>::denorm_min())
                                             : double(std::nextafter(magnitude, INFINITY) - magnitude);
    return std::fabs(double(v) - exact) / spacing;
}

// Bit patterns of positive floats rise in the same order as their values, so counting through
// integers visits neighbouring floats one by one.
float fromBits(std::uint32_t b)
{
    return std::bit_cast<float>(b);
}
} // namespace

// Measures the error over a dense sweep, then checks the values where a relative error says
// little, and last the handling of short rows.
TEST(VectorTanh, WithinTwoUlpsEverywhereAndExactAtTheEnds)
{
    // Every 13th float from 0 to 16 (both signs), tails of every length and
    // the work in place.
    std::vector<float> x;
    // The step of 13 gives about 169 million values with both signs, some 676 MB for each of the
    // two rows. A step of 1 would also push the count past what the int length can hold.
    for (std::uint32_t b = 0; b < 0x41800000u; b += 13)
    {
        x.push_back(fromBits(b));
        x.push_back(-fromBits(b));
    }
    // Two adjacent floats, which a step of 13 cannot both visit.
    x.push_back(0.625f);
    x.push_back(std::nextafter(0.625f, 1.0f));
    std::vector<float> y(x.size());
    vec::tanh(x.data(), y.data(), int(x.size()));
    double worst = 0.0;
    float worstAt = 0.0f;
    for (size_t i = 0; i < x.size(); ++i)
    {
        // The double tanh serves as the exact value; its own error is tiny beside one float
        // spacing.
        const double e = ulpsFrom(y[i], std::tanh(double(x[i])));
        if (e > worst)
        {
            worst = e;
            worstAt = x[i];
        }
        // Comparing sign bits also covers -0.0, which compares equal to 0.0.
        ASSERT_EQ(std::signbit(y[i]), std::signbit(x[i])) << x[i];
    }
    EXPECT_LE(worst, 2.0) << "at " << worstAt;
    std::cout << "[tanh] largest error " << worst << " ulp at " << worstAt << "\n";

    const float special[] = {0.0f, -0.0f, 9.5f, 20.0f, -1e30f, INFINITY, -INFINITY, 1e-40f, -1e-45f};
    float out[std::size(special)];
    vec::tanh(special, out, int(std::size(special)));
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_TRUE(std::signbit(out[1]));
    // 1 - tanh(9.5) is about 1.1e-8, less than half the float spacing just below 1, so the
    // correctly rounded result is exactly 1.
    EXPECT_EQ(out[2], 1.0f);
    EXPECT_EQ(out[3], 1.0f);
    EXPECT_EQ(out[4], -1.0f);
    EXPECT_EQ(out[5], 1.0f);
    EXPECT_EQ(out[6], -1.0f);
    // For denormal inputs tanh(x) rounds to x itself; code that flushes denormals to zero would
    // fail here.
    EXPECT_EQ(out[7], 1e-40f);
    EXPECT_EQ(out[8], -1e-45f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    float nanOut = 0.0f;
    vec::tanh(&nan, &nanOut, 1);
    EXPECT_TRUE(std::isnan(nanOut));

    // Lengths around the eight lanes, in place: the same values as a whole row,
    // and nothing written past the end.
    std::vector<float> row(40);
    for (size_t i = 0; i < row.size(); ++i)
        row[i] = -3.0f + 0.15f * float(i);
    std::vector<float> whole(row.size());
    vec::tanh(row.data(), whole.data(), int(row.size()));
    // 0 to 17 covers the empty row, every partial group of eight, one and two full groups, and a
    // single value left over. The values must be equal, not just close, so a sample's result
    // cannot depend on its place in a row.
    for (int n = 0; n <= 17; ++n)
    {
        std::vector<float> part(row.begin(), row.begin() + n);
        // A marker just behind the row; a full group written over a short tail would overwrite it.
        part.push_back(123.0f);
        vec::tanh(part.data(), part.data(), n);
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(part[size_t(i)], whole[size_t(i)]) << n << " " << i;
        EXPECT_EQ(part[size_t(n)], 123.0f) << n;
    }
}

TEST(NoiseLevelIndices, EqualTheLogarithmRuleAtEveryStep)
{
    constexpr int L = NoiseHistogram::standardLevelCount;
    // Around every step of the rule (found by the rule itself), every float
    // within 2^14 spacings; elsewhere every 257th float up to 4.
    std::vector<float> x;
    for (int k = 1; k <= L; ++k)
    {
        std::uint32_t low = 1, high = 0x7f800000u;
        // Bisects for the lowest bit pattern whose level is at least k, from the smallest denormal
        // up to infinity. This works because the level never falls as the magnitude grows.
        while (low < high)
        {
            const std::uint32_t mid = low + (high - low) / 2;
            if (NoiseHistogram::levelIndex(fromBits(mid), L, L) >= k)
                high = mid;
            else
                low = mid + 1;
        }
        for (std::uint32_t b = low - (1u << 14); b < low + (1u << 14); ++b)
            x.push_back(fromBits(b));
    }
    for (std::uint32_t b = 0; b < 0x40800000u; b += 257)
        x.push_back(fromBits(b));
    const float special[] = {0.0f, -0.0f, -1.0f, -1e-30f, INFINITY, -INFINITY, std::numeric_limits<float>::quiet_NaN(),
                             std::numeric_limits<float>::max(), std::numeric_limits<float>::denorm_min(), 1.0f, 0.001f};
    x.insert(x.end(), std::begin(special), std::end(special));

    struct Case
    {
        int levels, maxLevel;
    };
    // The top index may be the last level or one past it. The second form is what the quantile
    // needs: an input at index L has all L levels below it.
    for (const Case c : {Case{L, L - 1}, Case{L, L}, Case{100, 99}, Case{200, 200}})
    {
        SCOPED_TRACE("levels " + std::to_string(c.levels) + ", top " + std::to_string(c.maxLevel));
        std::vector<std::int16_t> fast(x.size());
        NoiseHistogram::levelIndices(x.data(), int(x.size()), c.levels, c.maxLevel, fast.data());
        size_t wrong = 0;
        for (size_t i = 0; i < x.size(); ++i)
            if (fast[i] != NoiseHistogram::levelIndex(x[i], c.levels, c.maxLevel) && wrong++ < 5)
                ADD_FAILURE() << "magnitude " << x[i] << " (bits " << std::bit_cast<std::uint32_t>(x[i]) << "): "
                              << fast[i] << " against " << NoiseHistogram::levelIndex(x[i], c.levels, c.maxLevel);
        EXPECT_EQ(wrong, 0u);
    }
}

namespace
{
// The quantile as the rule states it, walking the levels of every bin.
std::vector<float> plainQuantile(const NoiseHistogram& h, const Signal32& noise, const Signal32& x, int c)
{
    const int L = h.getNumLevels(), bins = h.getNumBins();
    // The rank is the mean, over the bins, of how many counts lie below the input's level,
    // weighted by the noise power. Noise of 1 and 3 with 10 and 20 counts below gives (10 * 1 + 20
    // * 9) / 10 = 19.
    double weighted = 0.0, weights = 0.0;
    for (int b = 0; b < bins; ++b)
    {
        const int k = NoiseHistogram::levelIndex(x.getReadPointer(c)[b], L, L);
        // Counters may each sit near the 32-bit limit, so their sum needs 64 bits.
        long long below = 0;
        for (int l = 0; l < k; ++l)
            below += h.getBinCounts(c, b)[l];
        const double w = double(noise.getReadPointer(c)[b]) * noise.getReadPointer(c)[b];
        weighted += double(below) * w;
        weights += w;
    }
    // Without any noise power the rank is 0 and all bins stay at level 0; otherwise it is at least
    // 1, so that the walk has to reach a count.
    const double rank = weights > 0.0 ? std::max(1.0, weighted / weights) : 0.0;
    std::vector<float> v(static_cast<size_t>(bins) + 0), out(static_cast<size_t>(bins) + 0);
    for (int b = 0; b < bins; ++b)
    {
        // Keeps the last level with a count. With 4 counts at level 10 and 3 at level 20, rank 5
        // stops at 20; rank 9 is never reached and also gives 20. An empty bin gives level 0.
        int highest = 0;
        if (rank > 0.0)
        {
            long long sum = 0;
            for (int l = 0; l < L; ++l)
            {
                sum += h.getBinCounts(c, b)[l];
                if (h.getBinCounts(c, b)[l] != 0)
                    highest = l;
                if (double(sum) >= rank)
                    break;
            }
        }
        v[size_t(b)] = NoiseHistogram::levelMagnitude(highest, L);
    }
    // Each bin takes the larger of its own value and that of the bin below. Reading from v and not
    // out keeps a peak from spreading further than one bin up.
    for (int b = 0; b < bins; ++b)
        out[size_t(b)] = b == 0 ? v[0] : std::max(v[size_t(b)], v[size_t(b - 1)]);
    return out;
}
} // namespace

// Runs the estimator and plainQuantile on the same counts and inputs and asks for equal floats,
// since a result one level off is a wrong choice and not a rounding error.
TEST(DynamicQuantile, EqualsTheLevelWalkForEveryCountPattern)
{
    constexpr int L = NoiseHistogram::standardLevelCount;
    constexpr int bins = 17; // FFT size 32
    std::mt19937 rng(5);
    struct Pattern
    {
        const char* name;
        std::function<void(std::int32_t*, int)> fill; // counts of one bin
    };
    const std::vector<Pattern> patterns = {
        {"noise-like", [&](std::int32_t* n, int) {
             std::normal_distribution<double> level(60.0, 6.0);
             for (int i = 0; i < 300; ++i)
                 ++n[std::clamp(int(std::lround(level(rng))), 0, L - 1)];
         }},
        {"sparse with empty bins", [&](std::int32_t* n, int b) {
             if (b % 3 != 0)
                 for (int i = 0; i < 4; ++i)
                     n[(b * 17 + i * 29) % L] += 1 + i;
         }},
        {"one level, the top one in some bins", [&](std::int32_t* n, int b) { n[b % 2 == 0 ? L - 1 : 40] = 7; }},
        {"counters near the limit", [&](std::int32_t* n, int b) {
             // For bin 0 this sets 15 counters, at levels 20 to 118, whose sum is far beyond 32
             // bits.
             for (int l = 20 + b; l < 120; l += 7)
                 n[l] = INT32_MAX - l;
         }},
        {"negative counters", [&](std::int32_t* n, int b) {
             // The running sum goes 5, 3, 12 and so does not rise steadily. A rank of 4 must stop
             // at level 30, where the sum first reaches it.
             n[30] = 5;
             n[31 + b % 5] = -2;
             n[50] = 9;
         }},
        {"all empty", [&](std::int32_t*, int) {}},
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const Pattern& p : patterns)
    {
        SCOPED_TRACE(p.name);
        NoiseEstimator e;
        e.setEstimationMode(NoiseEstimationMode{1});
        e.setFormat(AudioFormat(2, 44100.0), 32, 8);
        auto h = std::make_unique<NoiseHistogram>(2, bins, L, 44100.0);
        // The offset of 7 gives the channels different counts in the patterns that depend on the
        // bin, so mixing up channels would show.
        for (int c = 0; c < 2; ++c)
            for (int b = 0; b < bins; ++b)
                p.fill(h->getBinCounts(c, b), b + 7 * c);
        // Copied first because the histogram is handed over to the estimator on the next line and
        // h is empty afterwards.
        const NoiseHistogram copy = *h;
        e.setNoiseHistogram(std::move(h));
        // Inputs: silence, the loudest level, NaN, and spread levels.
        std::uniform_real_distribution<float> db(-150.0f, 5.0f);
        for (int trial = 0; trial < 6; ++trial)
        {
            Signal32 x(2, bins);
            for (int c = 0; c < 2; ++c)
                for (int b = 0; b < bins; ++b)
                    x.getWritePointer(c)[b] = trial == 0   ? 0.0f
                                              : trial == 1 ? 1.0f
                                              : trial == 2 ? (b % 4 == 0 ? nan : 0.01f)
                                                           : std::pow(10.0f, db(rng) / 20.0f);
            const Signal32 ours = e.getDynamicNoiseMagnitudes(x);
            ASSERT_EQ(ours.getNumOfChannels(), 2);
            ASSERT_EQ(ours.getNumOfSamples(), bins);
            // The weights come from the estimator itself, so this test covers the rank and the
            // level walk but not the noise magnitudes.
            const Signal32 noise = e.getNoiseMagnitudes();
            for (int c = 0; c < 2; ++c)
            {
                const std::vector<float> plain = plainQuantile(copy, noise, x, c);
                for (int b = 0; b < bins; ++b)
                    ASSERT_EQ(ours.getReadPointer(c)[b], plain[size_t(b)])
                        << "trial " << trial << ", channel " << c << ", bin " << b;
            }
        }
    }
}

// Analyses the same frame repeatedly, so one counter per bin shows the order of adding and
// removing.
TEST(NoiseWindow, EachCounterTakesTheNewFrameBeforeTheOldOneLeaves)
{
    // A stored profile whose counters sit at the limit: a frame counted in
    // saturates, the frame leaving the window then takes one off. The order
    // of the two decides the steady count (the limit - 1, not the limit).
    constexpr int L = NoiseHistogram::standardLevelCount;
    constexpr int bins = 17;
    NoiseEstimator e;
    e.setEstimationMode(NoiseEstimationMode{3});
    // 0.001 s at 44100 Hz and a hop of 8 is 5.5 frames, which is cut to 5; the 0.0005 s used later
    // is 2.76, cut to 2.
    e.setAdaptationTime(0.001f); // 5 frames at hop 8
    e.setFormat(AudioFormat(1, 44100.0), 32, 8);
    auto h = std::make_unique<NoiseHistogram>(1, bins, L, 44100.0);
    // Even bins start at the limit and show the saturation; odd bins start at 10 and show plain
    // counting.
    for (int b = 0; b < bins; ++b)
        h->getBinCounts(0, b)[84] = b % 2 == 0 ? INT32_MAX : 10;
    e.setNoiseHistogram(std::move(h));
    Signal32 x(1, bins, 0.001f); // level 84
    for (int frame = 1; frame <= 12; ++frame)
    {
        e.analyze(x);
        const NoiseHistogram& counts = *e.getNoiseHistogram();
        for (int b = 0; b < bins; ++b)
        {
            // Nothing leaves during the first 5 frames. From the sixth, adding stays at the limit
            // and removing then leaves the limit - 1; the reverse order would end at the limit.
            // Odd bins climb to 15 and stay, as the 10 stored counts are not part of the window.
            const std::int32_t expected = b % 2 == 0 ? (frame <= 5 ? INT32_MAX : INT32_MAX - 1) : 10 + std::min(frame, 5);
            ASSERT_EQ(counts.getBinCounts(0, b)[84], expected) << "frame " << frame << ", bin " << b;
        }
        EXPECT_EQ(e.getWindowFrameCount(), std::min(frame, 5));
    }
    // A shorter window takes several frames out at once.
    e.setAdaptationTime(0.0005f); // 2 frames
    e.analyze(x);
    EXPECT_EQ(e.getWindowFrameCount(), 2);
    // The new frame makes 16 and four old ones leave, which gives the 10 stored counts plus the 2
    // frames still in the window.
    EXPECT_EQ(e.getNoiseHistogram()->getBinCounts(0, 1)[84], 12);
}

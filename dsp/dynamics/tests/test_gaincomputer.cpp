/*
 * Checks the block gain routines of dynamics against plain per-sample reference loops written out
 * in the tests. Input comes from generators with fixed seeds, goes through both routes, and the
 * results are compared exactly rather than within a tolerance. Because the smoothing routines work
 * in place, their input is copied before the call. The smoothing state is compared as well as the
 * samples, since the next block would continue from it. NaN needs separate handling throughout, as
 * it does not compare equal to itself.
 */
#include "dsp/dynamics/DynamicsCommon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace velk::audio;

namespace
{
// One static curve. Threshold and knee are in dB, since their sum and difference go through
// 10^(x/20) below, while floorGain is a linear factor: 1.58e-5 is about -96 dB. A ratio above 1
// takes the compressor route; 1 and below take the expander route.
struct CurveCase
{
    const char* name;
    float threshold, ratio, knee, floorGain;
};

// Ratio one sits exactly on the edge of the R > 1 test and so runs as an expander. The zero knee
// makes the lower limit equal to the threshold, and the floor of 0.1 is high enough to cut in on
// deep expansion.
const std::vector<CurveCase> curves = {
    {"compressor with a knee", -24.0f, 4.0f, 8.0f, 0.001f},
    {"hard-knee compressor", -12.0f, 20.0f, 0.0f, 0.0f},
    {"ratio one", -30.0f, 1.0f, 6.0f, 0.01f},
    {"expander", -40.0f, 0.5f, 10.0f, 1.58e-5f},
    {"strong expander, high floor", -20.0f, 0.05f, 3.0f, 0.1f},
};

// Detector-like levels: runs of one value up to longestRun long, isolated
// values, levels far below and above the threshold, and a NaN.
std::vector<float> levels(std::mt19937& rng, int longestRun)
{
    std::uniform_real_distribution<float> db(-120.0f, 6.0f);
    std::uniform_int_distribution<int> run(1, longestRun);
    std::vector<float> v;
    // The last run may overshoot, so the vector holds at least 3000 values. That covers the
    // longest length tested and the fixed indices written below.
    while (v.size() < 3000)
    {
        const float x = std::pow(10.0f, db(rng) / 20.0f);
        v.insert(v.end(), static_cast<size_t>(run(rng)), x);
    }
    // The zero straight after the NaN shows whether the NaN leaks into the following sample. Only
    // the 3000-sample length reaches these two positions.
    v[1234] = std::numeric_limits<float>::quiet_NaN();
    v[1235] = 0.0f;
    return v;
}
} // namespace

// The block form (vectorised, reusing the gain over runs) must give exactly
// the per-sample formula it replaced, for both NaN policies.
TEST(GainComputer, TargetGainsEqualThePerSampleFormula)
{
    std::mt19937 rng(5);
    for (const auto& k : curves)
        for (const bool guard : {false, true})
            for (const int length : {3000, 17, 16, 1})
                // Long runs, short runs (paths chosen by how often the level changes).
                for (const int longestRun : {400, 70, 3})
            {
                SCOPED_TRACE(std::string(k.name) + ", runs up to " + std::to_string(longestRun));
                const std::vector<float> v = levels(rng, longestRun);
                const float T = k.threshold, R = k.ratio, K = k.knee;
                // The lower clamp: a compressor leaves levels up to T - K at unity gain, so -24 dB
                // with a knee of 8 gives -32 dB, about 0.025. An expander keeps changing its gain
                // far below the threshold, so its clamp is a tiny positive level that keeps zero
                // input away from the curve.
                const float lo = R > 1.0f ? std::pow(10.0f, (T - K) / 20.0f) : std::pow(10.0f, -196.0f / 20.0f);
                const float hi = std::pow(10.0f, (T + K) / 20.0f);
                const dynamics::CurveGain curve(T, R, K);
                std::vector<float> got(static_cast<size_t>(length));
                dynamics::targetGains(v.data(), got.data(), length, curve, R > 1.0f, lo, hi, k.floorGain, guard);
                for (int i = 0; i < length; ++i)
                {
                    // The order of the arguments matters: std::max and std::min return their first
                    // argument when a comparison with NaN is false, so a NaN level passes through
                    // both clamps. Swapping them would replace it with the limit.
                    float z = std::max(v[static_cast<size_t>(i)], lo);
                    if (R <= 1.0f)
                        z = std::min(z, hi);
                    float expected;
                    // A NaN fails both z <= lo and z > 0. Without the guard it therefore goes into
                    // the curve; with the guard it ends in the last branch, as unity for a
                    // compressor and floorGain for an expander.
                    if (R > 1.0f && z <= lo)
                        expected = 1.0f;
                    else if (!guard || z > 0.0f)
                        expected = std::max(curve(z), k.floorGain);
                    else
                        expected = R > 1.0f ? 1.0f : k.floorGain;
                    if (std::isnan(expected))
                        EXPECT_TRUE(std::isnan(got[static_cast<size_t>(i)])) << "sample " << i;
                    else
                        ASSERT_EQ(got[static_cast<size_t>(i)], expected) << "guard " << guard << " sample " << i;
                }
            }
}

// The branch-free smoothing recurrence against the branching one.
TEST(GainComputer, SmoothingEqualsTheBranchingRecurrence)
{
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> gain(0.01f, 1.0f);
    for (const bool compressor : {true, false})
        for (const float att : {0.0f, 0.5f, 0.999f})
            for (const float q : {1.0f, 0.01f, 1e-5f})
            {
                // An odd length, so that blocks of two, four or eight samples leave a remainder.
                std::vector<float> G(777);
                for (auto& g : G)
                    g = gain(rng);
                std::vector<float> expected = G;
                const float attTarget = 1.0f - att;
                float a = 1.0f, b = 1.0f;
                for (auto& g : expected)
                {
                    // Attack means the gain moves away from unity: down for a compressor, up for
                    // an expander. With att 0.5, state 1 and target 0.2, a compressor attacks to
                    // 0.6, while an expander with q 0.01 releases to 0.992.
                    const bool attacking = compressor ? g < a : g > a;
                    if (attacking)
                        a = att * a + attTarget * g;
                    else
                        a = (1.0f - q) * a + q * g;
                    g = a;
                }
                // Copied before G is overwritten by the in-place call. The reversed row gives the
                // second lane different values, so the two rows choose attack and release at
                // different samples.
                std::vector<float> pair = G, reversed(G.rbegin(), G.rend()), reversedExpected = reversed;
                float r = 1.0f;
                for (auto& g : reversedExpected)
                {
                    const bool attacking = compressor ? g < r : g > r;
                    r = attacking ? att * r + attTarget * g : (1.0f - q) * r + q * g;
                    g = r;
                }
                dynamics::smoothGains(G.data(), static_cast<int>(G.size()), b, compressor, att, attTarget, q);
                ASSERT_EQ(G, expected) << "compressor " << compressor << " att " << att << " q " << q;
                EXPECT_EQ(a, b);
                // Two rows at once, each as on its own.
                float p0 = 1.0f, p1 = 1.0f;
                dynamics::smoothGains(pair.data(), reversed.data(), static_cast<int>(pair.size()), p0, p1, compressor,
                                      att, attTarget, q);
                ASSERT_EQ(pair, expected);
                ASSERT_EQ(reversed, reversedExpected);
                EXPECT_EQ(p0, a);
                EXPECT_EQ(p1, r);
            }
}

// Rows smoothed together (lanes of four, then pairs and singles) give each
// row's own smoothGains values to the bit, with coefficients and curve
// direction differing per row.
TEST(GainComputer, SmoothingTogetherEqualsEachRow)
{
    std::mt19937 rng(12);
    std::uniform_real_distribution<float> gain(0.01f, 1.0f), unit(0.0f, 1.0f);
    // Counts chosen around the lane sizes: 4 and 8 fill lanes of four, 5 and 9 leave a single, 3
    // is a pair and a single.
    for (const int count : {1, 2, 3, 4, 5, 8, 9})
        for (const int n : {1, 3, 480, 777})
        {
            SCOPED_TRACE(std::to_string(count) + " rows of " + std::to_string(n));
            std::vector<std::vector<float>> together(static_cast<size_t>(count)), alone;
            std::vector<float> statesTogether(static_cast<size_t>(count)), statesAlone;
            std::vector<dynamics::GainSmoothing> rows;
            for (int r = 0; r < count; ++r)
            {
                auto& G = together[static_cast<size_t>(r)];
                G.resize(static_cast<size_t>(n));
                for (auto& g : G)
                    g = gain(rng);
                // The NaN comes last, so the samples before it still compare as ordinary numbers,
                // and a leak into neighbouring rows would show there or in their states.
                if (r == 2)
                    G[static_cast<size_t>(n - 1)] = std::numeric_limits<float>::quiet_NaN();
                statesTogether[static_cast<size_t>(r)] = gain(rng);
                // Neighbouring rows alike in pairs now and then (the pair path).
                const bool same = r % 3 == 1;
                // The conditional mixes a temporary with an element, so it yields a copy whose
                // life the reference extends; growing rows cannot leave it dangling. Row 0 does
                // not use the empty default, because same is false there.
                const auto& previous = rows.empty() ? dynamics::GainSmoothing{} : rows.back();
                const float att = same ? previous.att : unit(rng);
                // q is spread evenly over the decades from 1e-5 to 1: a draw of 0.4 gives 0.01.
                // The state pointer stays null until the loop below fills it in.
                rows.push_back({G.data(), nullptr, same ? previous.compressor : r % 2 == 0, att, 1.0f - att,
                                same ? previous.q : std::pow(10.0f, -5.0f * unit(rng))});
            }
            // The copies must be taken before either routine runs. The rows keep pointing into
            // together, so alone can be smoothed first without touching the input of the joint
            // call.
            alone = together;
            statesAlone = statesTogether;
            for (int r = 0; r < count; ++r)
            {
                rows[static_cast<size_t>(r)].state = &statesTogether[static_cast<size_t>(r)];
                const auto& k = rows[static_cast<size_t>(r)];
                dynamics::smoothGains(alone[static_cast<size_t>(r)].data(), n, statesAlone[static_cast<size_t>(r)],
                                      k.compressor, k.att, k.attTarget, k.q);
            }
            dynamics::smoothGainsTogether(rows.data(), count, n);
            for (int r = 0; r < count; ++r)
            {
                const auto& a = alone[static_cast<size_t>(r)];
                const auto& t = together[static_cast<size_t>(r)];
                for (int i = 0; i < n; ++i)
                {
                    const float x = a[static_cast<size_t>(i)], y = t[static_cast<size_t>(i)];
                    ASSERT_TRUE(x == y || (std::isnan(x) && std::isnan(y))) << "row " << r << " sample " << i;
                }
                // Row 2 ends in a NaN, so its state may be NaN too and would fail a plain
                // equality.
                EXPECT_TRUE(statesAlone[static_cast<size_t>(r)] == statesTogether[static_cast<size_t>(r)] ||
                            std::isnan(statesAlone[static_cast<size_t>(r)]))
                    << "row " << r;
            }
        }
}

// What the meters are fed at oversampling: every factor-th sample of each
// row, from the first, whatever the factor and with lengths that leave a
// remainder; factor 1 hands back the block itself.
TEST(GainComputer, DecimationTakesEveryFactorthSample)
{
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    // Reused for all combinations, so sizes and contents left from an earlier, longer or wider
    // block would show up.
    Signal32 out;
    for (int factor : {1, 2, 3, 4, 5})
        for (int length : {0, 1, 7, 512, 2048, 2051})
            for (int channels : {1, 2, 3})
            {
                Signal32 block(channels, length);
                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < length; ++i)
                        block.getWritePointer(c)[i] = u(rng);
                const Signal32& low = dynamics::decimateInto(block, factor, out);
                const std::string label = "factor " + std::to_string(factor) + ", length " + std::to_string(length) +
                                          ", channels " + std::to_string(channels);
                if (factor == 1)
                {
                    EXPECT_EQ(&low, &block) << label;
                    continue;
                }
                ASSERT_EQ(low.getNumOfChannels(), channels) << label;
                // The division rounds down: 7 samples at factor 3 give 2, taken from indices 0 and
                // 3, and the one at index 6 is left out. One sample at factor 2 gives none.
                ASSERT_EQ(low.getNumOfSamples(), length / factor) << label;
                for (int c = 0; c < channels; ++c)
                    for (int i = 0; i < length / factor; ++i)
                        ASSERT_EQ(low.getReadPointer(c)[i], block.getReadPointer(c)[i * factor])
                            << label << ", row " << c << ", sample " << i;
            }
}

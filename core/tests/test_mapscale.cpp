/*
 * Checks the tables that MapScale builds from a scale function and the rows it produces with them.
 * createInterpolationMap evaluates the function over the axis from 0 to 1 and fills one entry per
 * point; apply then weights the input's bins by those entries, channel by channel. An entry holds
 * a first bin, an exclusive end and the weights between them, so small maps are compared entry by
 * entry and larger ones through their output. The last test recomputes the output from the entries
 * alone and demands equality in every bit.
 */
#include <gtest/gtest.h>

#include "core/dsp/MapScale.h"
#include "core/vector/DspOps.h"

#include <cmath>
#include <functional>
#include <string>
#include <vector>

using velk::MapScale;
using velk::audio::Signal32;

namespace
{
// Sample i of channel c is 10 * c + i + 1. No bin holds 0, so a 0 in the output means that a point
// took nothing, and with 8 bins the two channels share no value.
Signal32 ramp(int channels, int n)
{
    Signal32 s(channels, n);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            s.getWritePointer(c)[i] = static_cast<float>(10 * c + i + 1);
    return s;
}

// The end is exclusive: three weights from bin 12 give an end of 15. Weights are compared without
// tolerance, so the expected floats must equal the computed ones exactly.
void expectEntry(const MapScale::LinearMapEntry& e, int start, std::vector<float> weights)
{
    EXPECT_EQ(e.start, start);
    EXPECT_EQ(e.end, start + static_cast<int>(weights.size()));
    EXPECT_EQ(e.weights, weights);
}
} // namespace

TEST(MapScale, IdentityOneToOne)
{
    MapScale map;
    map.createInterpolationMap(8, 8, [](double x) { return x; });
    const auto& e = map.getEntries();
    ASSERT_EQ(e.size(), 8u);
    expectEntry(e[0], 0, {1.0f});
    // These points sit exactly on bin i, so the second bin of the pair is kept with weight 0.
    for (int i = 1; i <= 5; ++i)
        expectEntry(e[static_cast<std::size_t>(i)], i, {1.0f, 0.0f});
    expectEntry(e[6], 7, {1.0f});
    expectEntry(e[7], 7, {1.0f});

    const Signal32 out = map.apply(ramp(2, 8));
    ASSERT_EQ(out.getNumOfChannels(), 2);
    ASSERT_EQ(out.getNumOfSamples(), 8);
    // The entry of point 6 holds bin 7 alone, so the ramp's 8 appears twice in the expected row
    // and its 7 not at all.
    const float want[] = {1, 2, 3, 4, 5, 6, 8, 8};
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ(out.getReadPointer(0)[i], want[i]);
        EXPECT_EQ(out.getReadPointer(1)[i], want[i] + 10);
    }
}

TEST(MapScale, IdentityAveraging)
{
    MapScale map;
    map.createInterpolationMap(16, 4, [](double x) { return x; });
    const auto& e = map.getEntries();
    for (int i = 0; i < 3; ++i)
        expectEntry(e[static_cast<std::size_t>(i)], 4 * i, {0.25f, 0.25f, 0.25f, 0.25f});
    // The other points cover four bins each, but the last one stops at bin 14, which gives (13 +
    // 14 + 15) / 3 = 14 below.
    expectEntry(e[3], 12, {1.0f / 3, 1.0f / 3, 1.0f / 3});
    const Signal32 out = map.apply(ramp(1, 16));
    EXPECT_FLOAT_EQ(out.getReadPointer(0)[0], 2.5f);
    EXPECT_FLOAT_EQ(out.getReadPointer(0)[2], 10.5f);
    EXPECT_FLOAT_EQ(out.getReadPointer(0)[3], 14.0f);
}

TEST(MapScale, InterpolatesAtFractionalPositions)
{
    // Points at bin positions 0.5, 2, 3.5, ... of 8 bins: linear interpolation.
    MapScale map;
    map.createInterpolationMap(8, 4, [](double x) { return x * 0.75 + 0.0625; });
    const auto& e = map.getEntries();
    // Point 1: lo = 0.25, c = 2.0; hi = 0.4375, t = 3.
    expectEntry(e[1], 2, {1.0f, 0.0f});
    // Point 2: lo = 0.4375, c = 3.5.
    expectEntry(e[2], 3, {0.5f, 0.5f});
    // Bins 3 and 4 hold 4 and 5, so half of each gives 4.5.
    const Signal32 out = map.apply(ramp(1, 8));
    EXPECT_FLOAT_EQ(out.getReadPointer(0)[2], 4.5f);
}

TEST(MapScale, PointsOutsideTheBins)
{
    MapScale map;
    // Point 0 spans -0.5 .. -0.125 of the axis: below 0, gives 0. Point 1
    // starts below 0 and ends inside bin 0: bin 0. The last points lie at or
    // beyond N: 0.
    map.createInterpolationMap(8, 8, [](double x) { return x < 0.2 ? x * 3.0 - 0.5 : x * 1.6 - 0.4; });
    const auto& e = map.getEntries();
    EXPECT_TRUE(e[0].weights.empty());
    expectEntry(e[1], 0, {1.0f}); // from bin position -1 up to 0
    const Signal32 out = map.apply(ramp(1, 8));
    EXPECT_EQ(out.getReadPointer(0)[0], 0.0f);
    EXPECT_EQ(out.getReadPointer(0)[1], 1.0f);
    MapScale beyond;
    // The first point already starts at 1.0 * 8 = 8, one past the last bin, so neither point
    // reaches the input.
    beyond.createInterpolationMap(8, 2, [](double x) { return 1.0 + x; });
    const Signal32 none = beyond.apply(ramp(1, 8));
    EXPECT_EQ(none.getReadPointer(0)[0], 0.0f);
    EXPECT_EQ(none.getReadPointer(0)[1], 0.0f);

    // A scale that returns NaN maps to 0 instead of undefined bins.
    MapScale bad;
    bad.createInterpolationMap(8, 3, [](double) { return std::nan(""); });
    for (const auto& entry : bad.getEntries())
        EXPECT_TRUE(entry.weights.empty());
}

TEST(MapScale, EmptyInputAndRebuild)
{
    MapScale map;
    map.createInterpolationMap(8, 8, [](double x) { return x; });
    // The shape of the input wins over the map: no channels in gives no channels out, and two
    // channels without samples give no samples, although the map has 8 points.
    const Signal32 empty = map.apply(Signal32());
    EXPECT_EQ(empty.getNumOfChannels(), 0);
    EXPECT_EQ(map.apply(Signal32(2, 0)).getNumOfSamples(), 0);

    // A new map replaces the old entries.
    map.createInterpolationMap(16, 3, [](double x) { return x * x; });
    EXPECT_EQ(map.getNumPoints(), 3);
    EXPECT_EQ(map.getNumBins(), 16);

    // A logarithmic axis over 1025 bins: every point within the bins, rising.
    MapScale log;
    const double lowest = 20.0 / 24000.0;
    log.createInterpolationMap(1025, 200, [lowest](double x) { return lowest * std::pow(1.0 / lowest, x); });
    Signal32 spectrum(1, 1025);
    // Each bin holds its own index, so a mapped value shows where on the bin axis its point read.
    // Equal neighbours pass below; a step backwards fails.
    for (int i = 0; i < 1025; ++i)
        spectrum.getWritePointer(0)[i] = static_cast<float>(i);
    const Signal32 mapped = log.apply(spectrum);
    for (int i = 1; i < 200; ++i)
        ASSERT_GE(mapped.getReadPointer(0)[i], mapped.getReadPointer(0)[i - 1]) << i;
}

// apply() gives, bit for bit, each entry's weights over its bins, for maps
// with every kind of entry and rows shorter than the map's bins.
TEST(MapScale, ApplyUsesEachEntrysOwnWeightsAndBins)
{
    struct Case
    {
        const char* name;
        int bins, points;
        std::function<double(double)> scale;
    };
    const double lowest = 20.0 / 24000.0;
    const std::vector<Case> cases = {
        {"denser than the bins", 8, 29, [](double x) { return x * 0.9 + 0.03; }},
        {"averaging", 1025, 40, [](double x) { return x; }},
        {"logarithmic", 1025, 300, [lowest](double x) { return lowest * std::pow(1.0 / lowest, x); }},
        {"partly outside", 16, 24, [](double x) { return x * 1.6 - 0.3; }},
        {"squared", 2049, 513, [](double x) { return x * x; }},
    };
    for (const Case& c : cases)
    {
        MapScale map;
        map.createInterpolationMap(c.bins, c.points, c.scale);
        // The second length cuts the row short: 8 bins become 5 and 1025 become 513. Entries past
        // the cut have nothing to read, and one that straddles it keeps its leading weights
        // unscaled.
        for (const int length : {c.bins, c.bins / 2 + 1})
        {
            SCOPED_TRACE(std::string(c.name) + ", row of " + std::to_string(length));
            Signal32 spectrum(2, length);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < length; ++i)
                    spectrum.getWritePointer(ch)[i] = std::sin(0.37f * float(i) + float(ch)) + 1.5f;
            const Signal32 out = map.apply(spectrum);
            ASSERT_EQ(out.getNumOfSamples(), c.points);
            for (int ch = 0; ch < 2; ++ch)
                for (int j = 0; j < c.points; ++j)
                {
                    const auto& e = map.getEntries()[static_cast<std::size_t>(j)];
                    const float* src = spectrum.getReadPointer(ch);
                    // An entry for bins 4 and 5 on a row of 5 gives min(6, 5) - 4 = 1, so
                    // weights[0] * src[4] is wanted. A count of 0 or less leaves want at 0.
                    const int count = std::min(e.end, length) - e.start;
                    float want = 0.0f;
                    // Float sums depend on how their terms are grouped, so the reference uses
                    // fixed arithmetic per count: a written-out sum for two bins, a single product
                    // for one and vec::dot for three or more.
                    if (count == 2)
                        want = e.weights[0] * src[e.start] + e.weights[1] * src[e.start + 1];
                    else if (count > 0)
                        want = count == 1 ? e.weights[0] * src[e.start]
                                          : velk::vec::dot(e.weights.data(), src + e.start, count);
                    ASSERT_EQ(out.getReadPointer(ch)[j], want) << "channel " << ch << " point " << j;
                }
        }
    }
}

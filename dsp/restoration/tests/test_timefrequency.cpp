// Time-frequency regions (paths, set operations, scaling, command lists) and
// the bin masks rasterised from them.
#include "dsp/restoration/tests/support/TestFormats.h"
#include <gtest/gtest.h>

#include "dsp/restoration/TimeFrequencyGeometry.h"
#include "dsp/restoration/TimeFrequencyMask.h"

#include <boost/geometry.hpp>

#include <cmath>
#include <limits>
#include <vector>

using velk::FrequencyScale;
using velk::audio::AudioFormat;
using velk::audio::TimeFrequencyGeometry;
using velk::audio::TimeFrequencyMask;
using Command = TimeFrequencyGeometry::Command;

namespace
{
using velk::testing::rectangle;


// Boost adds the signed areas of the rings, so holes count as negative and the result is in
// samples times Hz.
double area(const TimeFrequencyGeometry& g)
{
    return boost::geometry::area(g.getPolygons());
}

// The defaulted comparison is exact, floats included, so expected boxes must hold values the
// geometry reaches without rounding.
struct Box
{
    long long t0, t1;
    float f0, f1;
    bool operator==(const Box&) const = default;
};

// GoogleTest picks this up to print both boxes when a comparison fails.
std::ostream& operator<<(std::ostream& os, const Box& b)
{
    return os << "[" << b.t0 << ", " << b.t1 << "] x [" << b.f0 << ", " << b.f1 << "]";
}

Box box(const TimeFrequencyGeometry& g)
{
    return { g.getEarliestTime(), g.getLatestTime(), g.getLowestFrequency(), g.getHighestFrequency() };
}

// The limits are inverted so that taking the minimum and maximum with a first point gives that
// point. The top frequency starts at -max() because min() of a float is the smallest positive
// normal number, not the most negative one.
const Box emptyBox { std::numeric_limits<long long>::max(), std::numeric_limits<long long>::min(),
                     std::numeric_limits<float>::max(), -std::numeric_limits<float>::max() };
} // namespace

TEST(TimeFrequencyGeometry, RectangleBoxAndCommands)
{
    TimeFrequencyGeometry empty;
    EXPECT_TRUE(empty.isClosed());
    EXPECT_EQ(box(empty), emptyBox);

    TimeFrequencyGeometry g;
    // From here until endPath the region counts as open, whatever points it has.
    g.startPath(100, 200.0f);
    EXPECT_FALSE(g.isClosed());
    g.addLineTo(500, 200.0f);
    g.addLineTo(500, 800.0f);
    g.addLineTo(100, 800.0f);
    g.addLineTo(100, 200.0f);
    g.endPath();
    EXPECT_TRUE(g.isClosed());
    EXPECT_EQ(box(g), (Box { 100, 500, 200.0f, 800.0f }));
    EXPECT_DOUBLE_EQ(area(g), 400.0 * 600.0); // positive: the outer ring is clockwise now

    const auto commands = g.getCommandList();
    // The ring holds five points. The first becomes the start command and the other four become
    // lines, and the end command makes six.
    ASSERT_EQ(commands.size(), 6u);
    EXPECT_EQ(commands.front().type, Command::StartPath);
    // The end command carries no point of its own, so its time and frequency are 0.
    EXPECT_EQ(commands.back(), (Command { Command::EndPath, 0, 0.0f }));
    int lines = 0;
    for (const auto& c : commands)
        lines += c.type == Command::AddLine;
    EXPECT_EQ(lines, 4);
    // Closed ring: the last point repeats the first.
    EXPECT_EQ(std::next(commands.rbegin())->sampleTime, commands.front().sampleTime);
    EXPECT_EQ(std::next(commands.rbegin())->frequency, commands.front().frequency);

    // A path without its closing point is closed by endPath.
    TimeFrequencyGeometry open;
    open.startPath(0, 0.0f);
    open.addLineTo(10, 0.0f);
    open.addLineTo(10, 10.0f);
    open.endPath();
    // Three points were given, and endPath appended a copy of the first as the fourth.
    EXPECT_EQ(open.getPolygons().front().outer().size(), 4u);
    // A right triangle with legs of 10 samples and 10 Hz: 10 * 10 / 2 = 50.
    EXPECT_DOUBLE_EQ(area(open), 50.0);
}

TEST(TimeFrequencyGeometry, MergeClosedAndOpen)
{
    TimeFrequencyGeometry a = rectangle(0, 100, 100.0f, 200.0f);
    a.mergeGeometry(rectangle(50, 150, 150.0f, 250.0f));
    EXPECT_TRUE(a.isClosed());
    EXPECT_EQ(a.getPolygons().size(), 1u);
    // The squares share 50 to 100 in time and 150 to 200 in frequency. That overlap must count
    // once: 20000 - 2500 = 17500.
    EXPECT_DOUBLE_EQ(area(a), 100.0 * 100 * 2 - 50.0 * 50);
    EXPECT_EQ(box(a), (Box { 0, 150, 100.0f, 250.0f }));

    // Disjoint: two polygons.
    a.mergeGeometry(rectangle(1000, 1100, 10.0f, 20.0f));
    EXPECT_EQ(a.getPolygons().size(), 2u);
    EXPECT_EQ(box(a), (Box { 0, 1100, 10.0f, 250.0f }));

    // An open argument: only its path in progress, and the target opens.
    TimeFrequencyGeometry stroke = rectangle(5000, 5010, 1.0f, 2.0f);
    // The stroke now has a finished rectangle near 5000 and an unfinished path near 7000, and only
    // the latter may reach b.
    stroke.startPath(7000, 300.0f);
    stroke.addLineTo(7100, 400.0f);
    TimeFrequencyGeometry b = rectangle(0, 10, 0.0f, 10.0f);
    b.mergeGeometry(stroke);
    EXPECT_FALSE(b.isClosed());
    ASSERT_EQ(b.getPolygons().size(), 2u);
    // Two points and no closing copy: the path is taken over unfinished, as the last polygon.
    EXPECT_EQ(b.getPolygons().back().outer().size(), 2u);
    EXPECT_EQ(box(b), (Box { 0, 7100, 0.0f, 400.0f })); // the box still takes both boxes

    // Merging a closed region keeps the target's flag, even when it is open.
    TimeFrequencyGeometry c;
    c.startPath(0, 0.0f);
    c.mergeGeometry(rectangle(0, 1, 0.0f, 1.0f));
    EXPECT_FALSE(c.isClosed());

    // Union with an empty region is the region itself.
    TimeFrequencyGeometry d = rectangle(0, 10, 0.0f, 10.0f);
    d.mergeGeometry(TimeFrequencyGeometry());
    EXPECT_DOUBLE_EQ(area(d), 100.0);
}

TEST(TimeFrequencyGeometry, SubtractRecomputesTheBox)
{
    // Each cut is applied to a fresh rectangle of 100 samples by 100 Hz, whose area is 10000. The
    // expected area and box describe what is left.
    const struct
    {
        const char* name;
        TimeFrequencyGeometry cut;
        double area;
        Box box;
    } cases[] = {
        { "cover everything", rectangle(-10, 1000, 0.0f, 5000.0f), 0.0, emptyBox },
        { "cut the right half", rectangle(50, 200, 0.0f, 5000.0f), 50.0 * 100, Box { 0, 50, 100.0f, 200.0f } },
        { "nothing in common", rectangle(500, 600, 0.0f, 10.0f), 100.0 * 100, Box { 0, 100, 100.0f, 200.0f } },
        { "empty", TimeFrequencyGeometry(), 100.0 * 100, Box { 0, 100, 100.0f, 200.0f } },
    };
    for (const auto& c : cases)
    {
        TimeFrequencyGeometry g = rectangle(0, 100, 100.0f, 200.0f);
        g.subtractGeometry(c.cut);
        EXPECT_NEAR(area(g), c.area, 1e-9) << c.name;
        // The box has to shrink with the region: cutting at 50 moves the latest time from 100 to
        // 50, and removing everything brings back the inverted limits.
        EXPECT_EQ(box(g), c.box) << c.name;
        EXPECT_TRUE(g.isClosed()) << c.name;
    }
}

TEST(TimeFrequencyGeometry, HolesAndCommandLists)
{
    TimeFrequencyGeometry g = rectangle(0, 100, 0.0f, 1000.0f);
    g.subtractGeometry(rectangle(40, 60, 400.0f, 600.0f));
    ASSERT_EQ(g.getPolygons().size(), 1u);
    ASSERT_EQ(g.getPolygons().front().inners().size(), 1u);
    // The hole takes 20 * 200 = 4000 from 100000.
    EXPECT_DOUBLE_EQ(area(g), 100.0 * 1000 - 20.0 * 200);

    std::vector<int> types;
    for (const auto& c : g.getCommandList())
        types.push_back(c.type);
    // The outer ring comes first and the hole follows as a path of its own. Each is a start (0),
    // four lines (1) up to the repeated first point, and an end (2).
    const std::vector<int> expected { 0, 1, 1, 1, 1, 2, 0, 1, 1, 1, 1, 2 };
    EXPECT_EQ(types, expected);

    // The path in progress of an open region ends without an end-path.
    g.startPath(500, 10.5f);
    g.addLineTo(600, 20.0f);
    const auto open = g.getCommandList();
    // Two more commands: the start at 500 and one line to 600.
    ASSERT_EQ(open.size(), expected.size() + 2);
    EXPECT_EQ(open.back(), (Command { Command::AddLine, 600, 20.0f }));
    EXPECT_EQ(std::next(open.rbegin())->type, Command::StartPath);
}

TEST(TimeFrequencyGeometry, ClipClampsTheBox)
{
    TimeFrequencyGeometry g = rectangle(0, 100, 100.0f, 200.0f);
    g.mergeGeometry(rectangle(300, 400, 500.0f, 600.0f));
    // The first pair is the time range, the second the frequency range. The rectangles are cut to
    // 50..100 by 150..200 and 300..350 by 500..550, so 50 * 50 of each remains.
    g.clipGeometry({ 50, 350 }, { 150.0f, 550.0f });
    EXPECT_EQ(box(g), (Box { 50, 350, 150.0f, 550.0f }));
    EXPECT_DOUBLE_EQ(area(g), 50.0 * 50 * 2);
    EXPECT_TRUE(g.isClosed());

    TimeFrequencyGeometry outside = rectangle(0, 100, 100.0f, 200.0f);
    outside.clipGeometry({ 1000, 2000 }, { 0.0f, 50.0f });
    EXPECT_TRUE(outside.isEmpty());
}

TEST(TimeFrequencyGeometry, ScalingAboutAnAnchor)
{
    const TimeFrequencyGeometry g = rectangle(100, 300, 1000.0f, 2000.0f);
    // The arguments are the anchor's time and frequency, then the factors for time and frequency.
    // Time 300 goes to 100 + 200 * 0.5 = 200, and 1000 Hz goes to 0 + 1000 * 2 = 2000.
    const TimeFrequencyGeometry s = g.scaleGeometry(100, 0.0f, 0.5f, 2.0f);
    EXPECT_TRUE(s.isClosed());
    EXPECT_EQ(box(s), (Box { 100, 200, 2000.0f, 4000.0f }));
    EXPECT_DOUBLE_EQ(area(s), 100.0 * 2000);
    for (const auto& p : s.getPolygons().front().outer())
    {
        // Exact comparison works because halving and doubling do not round.
        EXPECT_TRUE(p.get<0>() == 100.0 || p.get<0>() == 200.0);
        EXPECT_TRUE(p.get<1>() == 2000.0 || p.get<1>() == 4000.0);
    }
    // Times of the box are rounded half away from zero.
    const TimeFrequencyGeometry r = rectangle(1, 3, 0.0f, 1.0f).scaleGeometry(0, 0.0f, 0.5f, 1.0f);
    // 1 * 0.5 = 0.5 goes up to 1 and 3 * 0.5 = 1.5 goes up to 2. Truncation would give 0 and 1,
    // and rounding half to even would give 0 for the first.
    EXPECT_EQ(r.getEarliestTime(), 1);
    EXPECT_EQ(r.getLatestTime(), 2);
    // An empty region stays empty.
    EXPECT_EQ(box(TimeFrequencyGeometry().scaleGeometry(10, 10.0f, 2.0f, 2.0f)), emptyBox);
}

TEST(TimeFrequencyGeometry, HarmonicsMoveTheCentreLine)
{
    const TimeFrequencyGeometry g = rectangle(0, 1000, 100.0f, 200.0f);
    const auto same = g.scaleHarmonic(1.0f);
    ASSERT_EQ(same.getPolygons().size(), 1u);
    EXPECT_TRUE(boost::geometry::equals(same.getPolygons(), g.getPolygons()));
    const auto& a = same.getPolygons().front().outer();
    const auto& b = g.getPolygons().front().outer();
    ASSERT_EQ(a.size(), b.size());
    // equals() above compares only the shapes covered. This loop also requires the same points in
    // the same order.
    for (size_t i = 0; i < a.size(); ++i)
        EXPECT_TRUE(a[i].get<0>() == b[i].get<0>() && a[i].get<1>() == b[i].get<1>()) << i;

    const TimeFrequencyGeometry h2 = g.scaleHarmonic(2.0f);
    // The centre moves from 150 to 300 Hz while the height of 100 Hz stays, hence 250 to 350.
    EXPECT_EQ(box(h2), (Box { 0, 1000, 250.0f, 350.0f }));
    EXPECT_DOUBLE_EQ(area(h2), area(g));

    // A slanted band: at each vertex the centre moves to factor x centre, the
    // height stays.
    TimeFrequencyGeometry slant;
    // At time 0 the band spans 100 to 200, so its centre 150 goes to 450, a shift of 300. At time
    // 100 it spans 300 to 500, so its centre 400 goes to 1200, a shift of 800.
    slant.startPath(0, 100.0f);
    slant.addLineTo(100, 300.0f);
    slant.addLineTo(100, 500.0f);
    slant.addLineTo(0, 200.0f);
    slant.endPath();
    const auto moved = slant.scaleHarmonic(3.0f);
    for (const auto& p : moved.getPolygons().front().outer())
    {
        const double y = p.get<1>();
        if (p.get<0>() == 0.0)
        {
            EXPECT_TRUE(y == 100.0 + 300.0 || y == 200.0 + 300.0) << y;
        }
        else
        {
            EXPECT_TRUE(y == 300.0 + 800.0 || y == 500.0 + 800.0) << y;
        }
    }
    EXPECT_EQ(box(moved), (Box { 0, 100, 400.0f, 1300.0f }));

    // Holes move with the extent of the outer ring at their own times.
    TimeFrequencyGeometry holed = rectangle(0, 100, 100.0f, 300.0f);
    // The outer ring's centre is 200 Hz and goes to 400, so the hole's edges at 150 and 250 move
    // up by the same 200.
    holed.subtractGeometry(rectangle(40, 60, 150.0f, 250.0f));
    const auto holed2 = holed.scaleHarmonic(2.0f);
    for (const auto& p : holed2.getPolygons().front().inners().front())
        EXPECT_TRUE(p.get<1>() == 350.0 || p.get<1>() == 450.0) << p.get<1>();
}

// --- masks ------------------------------------------------------------------

TEST(TimeFrequencyMask, FullBandRectangle)
{
    const AudioFormat format(2, 48000);
    const int bins = 513, hop = 256;
    TimeFrequencyMask mask(rectangle(10000, 100000, 0.0f, 24000.0f), format, FrequencyScale::Linear, bins, hop);
    // 513 bins run from 0 Hz to Nyquist, which takes an FFT of 2 * (513 - 1) samples.
    EXPECT_EQ(mask.getFftSize(), 1024);

    const auto inside = mask.getBinMask(50000);
    ASSERT_EQ(inside.getNumOfChannels(), 2);
    ASSERT_EQ(inside.getNumOfSamples(), bins);
    // The last two bins are left out because they lie at the region's top edge.
    for (int b = 0; b < bins - 2; ++b)
        ASSERT_NEAR(inside.getReadPointer(0)[b], 1.0f, 1e-6) << b;
    // Nyquist is the top edge of row 1022: the top raster row lies above the region.
    EXPECT_EQ(mask.getCoverage()[1022], 255);
    EXPECT_EQ(mask.getCoverage()[1023], 0);
    EXPECT_EQ(mask.getCoverage()[0], 255);
    for (int b = 0; b < bins; ++b)
        EXPECT_EQ(inside.getReadPointer(1)[b], inside.getReadPointer(0)[b]);

    const auto edge = mask.getBinMask(10000);
    // At the region's first sample the mask is half way between 0 and 1. Bin 256 is mid-band, so
    // only the edge in time matters here.
    EXPECT_NEAR(edge.getReadPointer(0)[bins / 2], 0.5f, 0.02f);

    const auto outside = mask.getBinMask(200000);
    // Times past the end or before the start of the region must give zeros, also far outside it.
    for (int b = 0; b < bins; ++b)
        ASSERT_EQ(outside.getReadPointer(0)[b], 0.0f);
    const auto before = mask.getBinMask(-1000000);
    EXPECT_EQ(before.getReadPointer(1)[0], 0.0f);
}

TEST(TimeFrequencyMask, HoleStaysEmpty)
{
    const AudioFormat format(1, 48000);
    TimeFrequencyGeometry g = rectangle(0, 48000, 0.0f, 24000.0f);
    g.subtractGeometry(rectangle(12000, 36000, 6000.0f, 18000.0f));
    TimeFrequencyMask mask(g, format, FrequencyScale::Linear, 257, 512);
    // Sample 24000 is the middle of the hole's time span, 12000 to 36000.
    const auto m = mask.getBinMask(24000);
    // Bin b is b * 93.75 Hz.
    EXPECT_NEAR(m.getReadPointer(0)[128], 0.0f, 1e-6);   // 12 kHz, inside the hole
    EXPECT_NEAR(m.getReadPointer(0)[32], 1.0f, 1e-6);    // 3 kHz
    EXPECT_NEAR(m.getReadPointer(0)[224], 1.0f, 1e-6);   // 21 kHz
    const auto side = mask.getBinMask(6000);
    EXPECT_NEAR(side.getReadPointer(0)[128], 1.0f, 1e-6); // beside the hole in time
}

TEST(TimeFrequencyMask, BandOnEveryScale)
{
    const AudioFormat format(1, 44100);
    const int bins = 1025; // 21.533 Hz per bin
    const double binHz = 22050.0 / (bins - 1);
    for (FrequencyScale scale :
         { FrequencyScale::Mel, FrequencyScale::Logarithmic, FrequencyScale::Linear, FrequencyScale::Bark })
    {
        TimeFrequencyMask mask(rectangle(0, 441000, 2000.0f, 5000.0f), format, scale, bins, 441);
        const auto m = mask.getBinMask(220500);
        for (int b = 0; b < bins; ++b)
        {
            const double f = b * binHz;
            // Within 300 Hz of the band's edges nothing is checked, since the width of a raster
            // row in Hz differs between the scales there.
            if (f > 2300 && f < 4700)
            {
                ASSERT_GT(m.getReadPointer(0)[b], 0.99f) << int(scale) << " " << f;
            }
            if (f < 1700 || f > 5300)
            {
                ASSERT_LT(m.getReadPointer(0)[b], 0.01f) << int(scale) << " " << f;
            }
        }
    }
}

TEST(TimeFrequencyMask, DegenerateInput)
{
    // A default format has no channels, so the mask must come back with none.
    TimeFrequencyMask noChannels(rectangle(0, 100, 0.0f, 100.0f), AudioFormat(), FrequencyScale::Linear, 33, 16);
    EXPECT_EQ(noChannels.getBinMask(50).getNumOfChannels(), 0);

    // A region without points and a hop of 0 must still give a full set of 33 zero bins.
    TimeFrequencyMask empty(TimeFrequencyGeometry(), AudioFormat(1, 8000), FrequencyScale::Logarithmic, 33, 0);
    const auto m = empty.getBinMask(0);
    ASSERT_EQ(m.getNumOfSamples(), 33);
    for (int b = 0; b < 33; ++b)
        EXPECT_EQ(m.getReadPointer(0)[b], 0.0f);

    // 0 Hz on the logarithmic scale does not break the rasteriser.
    TimeFrequencyMask log(rectangle(0, 8000, 0.0f, 4000.0f), AudioFormat(1, 8000), FrequencyScale::Logarithmic, 33, 64);
    const auto l = log.getBinMask(4000);
    // The bins next to both ends of the axis are left out.
    for (int b = 1; b < 31; ++b)
        EXPECT_NEAR(l.getReadPointer(0)[b], 1.0f, 1e-6) << b;
}

// A band whose edges lie on the edges between bins: each bin's mask is its
// cell's share of the band (1 inside, 0 outside), give or take the one
// raster row that a cell edge may cut, on every scale and on both sides.
TEST(TimeFrequencyMask, BinsTakeTheCellCentredOnTheirFrequency)
{
    const AudioFormat format(1, 48000);
    const int bins = 1025; // 23.4375 Hz per bin
    const double binHz = 24000.0 / (bins - 1);
    struct Case
    {
        FrequencyScale scale;
        int first, last; // the bins inside the band
    };
    const Case cases[] = {
        {FrequencyScale::Mel, 41, 44},        {FrequencyScale::Mel, 8, 12},
        {FrequencyScale::Logarithmic, 20, 25}, {FrequencyScale::Bark, 41, 44},
        {FrequencyScale::Bark, 100, 103},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "scale " << int(c.scale) << ", bins " << c.first << " .. " << c.last);
        // For bins 41 to 44 the band runs from 40.5 * 23.4375 = 949.2 Hz to 44.5 * 23.4375 =
        // 1043.0 Hz.
        const float f0 = float((c.first - 0.5) * binHz), f1 = float((c.last + 0.5) * binHz);
        TimeFrequencyMask mask(rectangle(0, 96000, f0, f1), format, c.scale, bins, 512);
        const auto m = mask.getBinMask(48000);
        const auto mapping = TimeFrequencyMask::createValueMapping(c.scale);
        // Rows are evenly spaced on the mapped scale, not in Hz, so a row and a cell are both
        // measured there.
        const double row = mapping->forward(24000.0) / 1023.0;
        // Three bins on either side show a mask that leaks or is shifted by a bin.
        for (int b = c.first - 3; b <= c.last + 3; ++b)
        {
            const double cell = mapping->forward((b + 0.5) * binHz) - mapping->forward((b - 0.5) * binHz);
            // With fewer than two rows in a cell the tolerance below would pass 0.5, and 1 could
            // no longer be told from 0.
            ASSERT_GT(cell, 2.0 * row) << "a cell of fewer than two rows cannot show the edge";
            const double share = b >= c.first && b <= c.last ? 1.0 : 0.0;
            // One row cut differently changes the share by row / cell, so a cell of four rows may
            // be off by 0.26.
            EXPECT_NEAR(m.getReadPointer(0)[b], share, row / cell + 0.01) << "bin " << b;
        }
    }
}

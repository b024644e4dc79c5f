// Selections: emptiness, harmonic expansion, forced regions, moving and
// stretching, reduction to time, and copies that do not share their region.
#include <gtest/gtest.h>

#include "document/Selection.h"

#include <boost/geometry.hpp>

#include <limits>
#include <vector>

using velk::ChannelSelection;
using velk::FrequencyScale;
using velk::Selection;
using velk::audio::TimeFrequencyGeometry;

namespace
{
// The end is exclusive: the emptiness cases count 100 to 100 as empty, while 100 to 101 holds one
// sample.
Selection timeSelection(long long b, long long e)
{
    return Selection::fromTimeRange(b, e);
}

// The band lives in two public fields, a flag and a range, and both have to be set. The range is
// left unchecked, so equal ends such as 300 to 300 can be built on purpose.
Selection bandSelection(long long b, long long e, float f0, float f1)
{
    Selection s = Selection::fromTimeRange(b, e);
    s.hasFrequencyRange = true;
    s.frequencyRange = { f0, f1 };
    return s;
}

// Walks the four corners from (t0, f0) along time first, then up in frequency and back. endPath
// must come last, as it finishes the outline begun by startPath.
TimeFrequencyGeometry rectangle(long long t0, long long t1, float f0, float f1)
{
    TimeFrequencyGeometry g;
    g.startPath(t0, f0);
    g.addLineTo(t1, f0);
    g.addLineTo(t1, f1);
    g.addLineTo(t0, f1);
    g.endPath();
    return g;
}

// Times and frequencies are both held as doubles, and the defaulted comparison is exact with no
// tolerance. Expected values therefore need to be numbers the geometry can reproduce exactly, like
// the whole numbers used in these tests.
struct Rect
{
    double t0, t1, f0, f1;
    bool operator==(const Rect&) const = default;
};

// Lets a failed comparison print readable bounds instead of the raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const Rect& r)
{
    return os << "[" << r.t0 << ", " << r.t1 << "] x [" << r.f0 << ", " << r.f1 << "]";
}

// The bounding rectangle of each polygon, in order.
std::vector<Rect> rects(const TimeFrequencyGeometry& g)
{
    std::vector<Rect> out;
    for (const auto& poly : g.getPolygons())
    {
        // Starts inside out, with minima at 1e300 and maxima at -1e300, so the first point
        // replaces all four values. Coordinate 0 is time and coordinate 1 is frequency; only the
        // outer ring is looked at, so a hole would not show.
        Rect r { 1e300, -1e300, 1e300, -1e300 };
        for (const auto& p : poly.outer())
        {
            r.t0 = std::min(r.t0, p.get<0>());
            r.t1 = std::max(r.t1, p.get<0>());
            r.f0 = std::min(r.f0, p.get<1>());
            r.f1 = std::max(r.f1, p.get<1>());
        }
        out.push_back(r);
    }
    return out;
}
} // namespace

// A band with some height makes a selection count even when its time range has no length: 200 to
// 300 over 100 to 100 is not empty, but 300 to 300 over the same instant is.
TEST(Selection, Emptiness)
{
    const struct
    {
        const char* name;
        Selection selection;
        bool empty;
    } cases[] = {
        { "empty time range", timeSelection(100, 100), true },
        { "time range", timeSelection(100, 101), false },
        { "nothing set", Selection(), true },
        { "band over an empty time range", bandSelection(100, 100, 200.0f, 300.0f), false },
        { "empty band", bandSelection(100, 100, 300.0f, 300.0f), true },
        { "band without time range", [] {
              // Built by hand because bandSelection goes through fromTimeRange, and this case
              // needs a selection whose time range was never set.
              Selection s;
              s.hasFrequencyRange = true;
              s.frequencyRange = { 10.0f, 20.0f };
              return s;
          }(), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.selection.isEmpty(), c.empty) << c.name;
}

TEST(Selection, PropertiesAndDefaults)
{
    Selection s;
    EXPECT_TRUE(s.getChannelSelection().empty());
    EXPECT_FALSE(s.hasFilterShape());
    EXPECT_EQ(s.getFrequencyScale(), FrequencyScale::Linear);
    EXPECT_EQ(s.getHarmonics(), 1);

    s.setChannelSelection(ChannelSelection { false, true });
    s.setFrequencyScale(FrequencyScale::Bark);
    s.setHarmonics(4);
    EXPECT_EQ(s.getChannelSelection(), (ChannelSelection { false, true }));
    EXPECT_EQ(s.getFrequencyScale(), FrequencyScale::Bark);
    EXPECT_EQ(s.getHarmonics(), 4);
    // Writing the number 0 reads back as Mel, while a selection without the property reads as
    // Linear. The default is thus not the zero value of the enumeration, and renumbering it would
    // change what stored integers mean.
    s.setProperty(Selection::FrequencyScaleId, 0, false); // stored as a plain int
    EXPECT_EQ(s.getFrequencyScale(), FrequencyScale::Mel);
    // A count below one is not kept: 0 reads back as 1, the fundamental alone.
    s.setHarmonics(0);
    EXPECT_EQ(s.getHarmonics(), 1);
}

TEST(Selection, HarmonicBandsBecomeRectangles)
{
    Selection s = bandSelection(1000, 2000, 900.0f, 1100.0f);
    s.setHarmonics(3);
    // The getter already covers all the harmonics before they are drawn. The band is centred on
    // 1000 and 200 high, so the third copy is centred on 3000 and ends at 3100.
    EXPECT_EQ(s.getFrequencyRange(), (velk::types::Range<float> { 900.0f, 3100.0f }));

    const Selection r = s.applyHarmonics(48000);
    ASSERT_TRUE(r.hasFilterShape());
    EXPECT_EQ(rects(r.getFilterShape()),
              (std::vector<Rect> { { 1000, 2000, 900, 1100 }, { 1000, 2000, 1900, 2100 }, { 1000, 2000, 2900, 3100 } }));
    EXPECT_EQ(r.frequencyRange, (velk::types::Range<float> { 900.0f, 3100.0f }));
    EXPECT_TRUE(r.hasFrequencyRange);
    // The count returns to 1 because the copies are now part of the shape; left at 3, a second
    // call would expand them again.
    EXPECT_EQ(r.getHarmonics(), 1);
    EXPECT_EQ(r.timeRange, s.timeRange);
    EXPECT_TRUE(r.getFilterShape().isClosed());

    // Wide bands overlap their copies; they are kept as separate rectangles.
    Selection wide = bandSelection(0, 10, 100.0f, 1000.0f);
    // The centre is 550 and the height 900, so the second copy sits around 1100 and covers 650 to
    // 1550. It shares 650 to 1000 with the first, and a union would have returned one polygon from
    // 100 to 1550.
    wide.setHarmonics(2);
    EXPECT_EQ(rects(wide.applyHarmonics(10).getFilterShape()),
              (std::vector<Rect> { { 0, 10, 100, 1000 }, { 0, 10, 650, 1550 } }));
}

TEST(Selection, HarmonicsWithoutTimeRangeSpanTheDocument)
{
    Selection s;
    s.hasFrequencyRange = true;
    s.frequencyRange = { 500.0f, 700.0f };
    s.setHarmonics(2);
    const Selection r = s.applyHarmonics(96000);
    // The range is filled in from the length passed, yet the flag stays off, so the result still
    // says that no time was chosen. Code that needs to know this must ask the flag and not the
    // range.
    EXPECT_FALSE(r.hasTimeRange);
    EXPECT_EQ(r.timeRange, (velk::types::Range<long long> { 0, 96000 }));
    EXPECT_EQ(rects(r.getFilterShape()), (std::vector<Rect> { { 0, 96000, 500, 700 }, { 0, 96000, 1100, 1300 } }));

    // With no band there is nothing to multiply: the time range is filled in, but no shape is
    // created.
    const Selection timeOnly = Selection().applyHarmonics(123);
    EXPECT_FALSE(timeOnly.hasFilterShape());
    EXPECT_EQ(timeOnly.timeRange, (velk::types::Range<long long> { 0, 123 }));
}

TEST(Selection, HarmonicsOfADrawnShape)
{
    Selection s = bandSelection(0, 1000, 100.0f, 200.0f);
    s.setFilterShape(rectangle(0, 1000, 100.0f, 200.0f));
    s.setHarmonics(3);
    const Selection r = s.applyHarmonics(1000);
    // Harmonic h moves the centre 150 Hz to h x 150 Hz, keeping 100 Hz of height.
    EXPECT_EQ(rects(r.getFilterShape()),
              (std::vector<Rect> { { 0, 1000, 100, 200 }, { 0, 1000, 250, 350 }, { 0, 1000, 400, 500 } }));
    EXPECT_EQ(r.frequencyRange, (velk::types::Range<float> { 100.0f, 500.0f }));
    // The unexpanded selection must report the same extent as the expanded one, here from the
    // bottom of the first copy at 100 to the top of the third at 500.
    EXPECT_EQ(s.getFrequencyRange(), (velk::types::Range<float> { 100.0f, 500.0f }));

    // One harmonic leaves a drawn shape as it is.
    s.setHarmonics(1);
    EXPECT_EQ(s.applyHarmonics(1000).getFilterShape(), s.getFilterShape());
}

TEST(Selection, ForcedRegions)
{
    const struct
    {
        const char* name;
        Selection selection;
        std::vector<Rect> expected;
    } cases[] = {
        { "time only", timeSelection(4800, 9600), { { 4800, 9600, 0, 24000 } } },
        { "band", bandSelection(10, 20, 1000.0f, 2000.0f), { { 10, 20, 1000, 2000 } } },
        { "empty", timeSelection(5, 5), {} },
        { "whole document, nothing set", Selection(), {} },
    };
    for (const auto& c : cases)
    {
        // A shape is present in every case, even the empty ones, where it holds no polygons.
        // Having a filter shape therefore does not mean that something is selected. A time-only
        // selection gets the full height, from 0 to the maximum frequency passed.
        const Selection r = c.selection.forceTimeFrequencyGeometry(48000, 24000.0f);
        ASSERT_TRUE(r.hasFilterShape()) << c.name;
        EXPECT_EQ(rects(r.getFilterShape()), c.expected) << c.name;
    }
    const auto shape = timeSelection(4800, 9600).forceTimeFrequencyGeometry(48000, 24000.0f).getFilterShape();
    // The signed area also checks the winding, which bounding rectangles cannot show:
    // Boost.Geometry gives a negative area for a ring that runs against the order declared by its
    // polygon type.
    EXPECT_DOUBLE_EQ(boost::geometry::area(shape.getPolygons()), 4800.0 * 24000.0);
}

TEST(Selection, MoveAndStretch)
{
    const struct
    {
        // The new end is the new start plus the rounded scaled length: 300 samples at 0.5 become
        // 150, so 1000 leads to 1150. A negative start is kept and not clamped to 0, which gives
        // -50 to 1950 for 1000 samples at 2.0.
        long long begin, end, newStart;
        float scale;
        long long newBegin, newEnd;
    } cases[] = {
        { 200, 500, 1000, 0.5f, 1000, 1150 },
        { 200, 500, 0, 1.0f, 0, 300 },
        { 0, 3, 10, 0.5f, 10, 12 },       // 1.5 rounds away from zero
        { 0, 1000, -50, 2.0f, -50, 1950 },
        { 100, 100, 7, 3.0f, 7, 7 },
    };
    for (const auto& c : cases)
    {
        Selection s;
        s.timeRange = { c.begin, c.end };
        const Selection r = s.getTransformed(c.newStart, c.scale);
        // Only the range was assigned on the source, not the flag, yet the result must carry the
        // flag.
        EXPECT_TRUE(r.hasTimeRange);
        EXPECT_EQ(r.timeRange, (velk::types::Range<long long> { c.newBegin, c.newEnd })) << c.begin << " " << c.scale;
    }

    Selection spectral = bandSelection(200, 500, 300.0f, 600.0f);
    spectral.setFilterShape(rectangle(250, 450, 300.0f, 600.0f));
    spectral.setChannelSelection(ChannelSelection { true, false });
    // The region is scaled about the start of the selection, not about its own. Its left edge lies
    // 50 after 200 and lands at 1000 + 25, its right edge lies 250 after and lands at 1000 + 125;
    // frequencies stay as they are.
    const Selection moved = spectral.getTransformed(1000, 0.5f);
    EXPECT_EQ(rects(moved.getFilterShape()), (std::vector<Rect> { { 1025, 1125, 300, 600 } }));
    // The time limits have to follow the moved outline; values kept from before the move would
    // still say 250 and 450.
    EXPECT_EQ(moved.getFilterShape().getEarliestTime(), 1025);
    EXPECT_EQ(moved.getFilterShape().getLatestTime(), 1125);
    EXPECT_EQ(moved.getChannelSelection(), (ChannelSelection { true, false }));
    EXPECT_EQ(moved.frequencyRange, spectral.frequencyRange);
}

TEST(Selection, ReductionToTime)
{
    Selection spectral = bandSelection(100, 900, 300.0f, 600.0f);
    spectral.setChannelSelection(ChannelSelection { false, true });
    spectral.setHarmonics(3);
    spectral.setFilterShape(rectangle(100, 900, 300.0f, 600.0f));
    const Selection t = spectral.convertToTimeDomain(48000);
    EXPECT_TRUE(t.hasTimeRange);
    EXPECT_FALSE(t.hasFrequencyRange);
    EXPECT_EQ(t.timeRange, (velk::types::Range<long long> { 100, 900 }));
    // The band is zeroed as well as switched off, so no old frequencies stay behind the cleared
    // flag.
    EXPECT_EQ(t.frequencyRange, (velk::types::Range<float> { 0.0f, 0.0f }));
    EXPECT_TRUE(t.getValues().empty());
    EXPECT_TRUE(t.getChannelSelection().empty()); // every channel
    EXPECT_EQ(t.getHarmonics(), 1);

    Selection wholeBand;
    wholeBand.hasFrequencyRange = true;
    wholeBand.frequencyRange = { 1.0f, 2.0f };
    // The length passed matters only where no time range is set: here it gives 0 to 777, while the
    // selection above kept 100 to 900 despite 48000.
    EXPECT_EQ(wholeBand.convertToTimeDomain(777).timeRange, (velk::types::Range<long long> { 0, 777 }));

    // Without a band or region: an unchanged copy, channels and all.
    Selection plain = timeSelection(5, 50);
    plain.setChannelSelection(ChannelSelection { true, false });
    const Selection same = plain.convertToTimeDomain(100);
    EXPECT_EQ(same.timeRange, plain.timeRange);
    EXPECT_EQ(same.getChannelSelection(), plain.getChannelSelection());
}

TEST(Selection, CopiesOwnTheirRegion)
{
    Selection s = bandSelection(0, 100, 10.0f, 20.0f);
    s.setFilterShape(rectangle(0, 100, 10.0f, 20.0f));
    s.setChannelSelection(ChannelSelection { true });
    // Copy construction and assignment are separate paths, and each has to duplicate the stored
    // values, so both are tried.
    Selection copy(s);
    Selection assigned;
    assigned = s;

    // A change made in place in the original's values shows in neither copy.
    s.getProperty<TimeFrequencyGeometry>(Selection::FilterShape).mergeGeometry(rectangle(500, 600, 10.0f, 20.0f));
    s.getProperty<ChannelSelection>(Selection::Channels).push_back(false);
    for (const Selection* c : { &copy, &assigned })
    {
        EXPECT_EQ(c->getFilterShape().getPolygons().size(), 1u);
        EXPECT_EQ(c->getChannelSelection().size(), 1u);
        EXPECT_EQ(c->timeRange, (velk::types::Range<long long> { 0, 100 }));
        EXPECT_TRUE(c->hasFrequencyRange);
    }
    // Proves that the edit reached the original; otherwise the checks on the copies would pass
    // without testing anything.
    EXPECT_EQ(s.getFilterShape().getPolygons().size(), 2u);

    // Variants hold selections by value (command records, clipboard).
    velk::Variant v(copy);
    EXPECT_EQ(v.get<Selection>().frequencyRange, copy.frequencyRange);
}

/*
 * Keeps a region of the time-frequency plane as Boost.Geometry polygons together with four bounds
 * and a closed flag. A path is built with startPath, addLineTo and endPath; endPath has to run
 * before the region takes part in a set operation, because it closes and orients the rings. Merge,
 * subtract, clip and offset change the region in place, while the two scale methods return a new
 * one. The bounds are maintained beside the points rather than derived on demand, so a change to
 * the points has to settle the bounds as well. Points are held as double, and times become
 * integers again in the bounds and in the command list.
 */
#include "dsp/restoration/TimeFrequencyGeometry.h"

#include <boost/geometry/algorithms/correct.hpp>
#include <boost/geometry/algorithms/difference.hpp>
#include <boost/geometry/algorithms/intersection.hpp>
#include <boost/geometry/algorithms/union.hpp>

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

namespace bg = boost::geometry;

namespace velk::audio
{
namespace
{
long long roundHalfAway(double value)
{
    return static_cast<long long>(value >= 0.0 ? value + 0.5 : value - 0.5);
}

// Drops the fraction towards zero: 10.7 -> 10 and -1.7 -> -1. The bounds of subtractGeometry and
// scaleHarmonic use this, whereas getCommandList rounds, so a vertex at 10.7 counts as 10 in the
// box and is drawn at 11.
long long truncateTime(double value)
{
    return static_cast<long long>(value);
}

TimeFrequencyGeometry::Point makePoint(long long time, float frequency)
{
    return TimeFrequencyGeometry::Point(static_cast<double>(time), static_cast<double>(frequency));
}

// Visits holes as well as the outer ring. In a closed ring the repeated end point is visited too;
// fn must move both copies alike or the ring would come apart.
template <typename Fn>
void forEachPoint(TimeFrequencyGeometry::Polygon& polygon, Fn&& fn)
{
    for (auto& p : polygon.outer())
        fn(p);
    for (auto& ring : polygon.inners())
        for (auto& p : ring)
            fn(p);
}
} // namespace

// Sets an inverted box, lowest above highest, so that the first extendBounds replaces both ends.
// The float maximum is negated because numeric_limits<float>::min() is the smallest positive
// normal value, not the most negative one.
void TimeFrequencyGeometry::resetBounds()
{
    m_lowestFrequency = std::numeric_limits<float>::max();
    m_highestFrequency = -std::numeric_limits<float>::max();
    m_earliestTime = std::numeric_limits<long long>::max();
    m_latestTime = std::numeric_limits<long long>::min();
}

void TimeFrequencyGeometry::extendBounds(long long time, float frequency)
{
    m_lowestFrequency = std::min(m_lowestFrequency, frequency);
    m_highestFrequency = std::max(m_highestFrequency, frequency);
    m_earliestTime = std::min(m_earliestTime, time);
    m_latestTime = std::max(m_latestTime, time);
}

// Clears the closed flag, so getCommandList leaves the last polygon without an end until endPath
// runs. Polygons added earlier stay in place.
void TimeFrequencyGeometry::startPath(long long time, float frequency)
{
    m_closed = false;
    Polygon polygon;
    polygon.outer().push_back(makePoint(time, frequency));
    m_polygons.push_back(std::move(polygon));
    extendBounds(time, frequency);
}

void TimeFrequencyGeometry::addLineTo(long long time, float frequency)
{
    if (m_polygons.empty())
    {
        startPath(time, frequency);
        return;
    }
    m_polygons.back().outer().push_back(makePoint(time, frequency));
    extendBounds(time, frequency);
}

// bg::correct appends the first point where a ring is not closed yet and reverses rings that run
// the wrong way. The set operations rely on both properties. Rings that are already correct come
// out unchanged, so going over earlier polygons again does no harm.
void TimeFrequencyGeometry::endPath()
{
    m_closed = true;
    for (auto& polygon : m_polygons)
        bg::correct(polygon);
}

// The box is widened before the polygons are touched. An empty other has the inverted box, which
// is neutral under min and max and changes nothing here.
void TimeFrequencyGeometry::mergeGeometry(const TimeFrequencyGeometry& other)
{
    m_lowestFrequency = std::min(m_lowestFrequency, other.m_lowestFrequency);
    m_highestFrequency = std::max(m_highestFrequency, other.m_highestFrequency);
    m_earliestTime = std::min(m_earliestTime, other.m_earliestTime);
    m_latestTime = std::max(m_latestTime, other.m_latestTime);
    if (other.m_closed)
    {
        // The union is written to a separate object because the inputs are read while the output
        // is built; moving it in afterwards also keeps the old polygons if the call throws.
        MultiPolygon result;
        bg::union_(m_polygons, other.m_polygons, result);
        m_polygons = std::move(result);
    }
    else if (!other.m_polygons.empty())
    {
        m_polygons.push_back(other.m_polygons.back());
        m_closed = false;
    }
}

void TimeFrequencyGeometry::subtractGeometry(const TimeFrequencyGeometry& other)
{
    if (other.m_closed)
    {
        MultiPolygon result;
        bg::difference(m_polygons, other.m_polygons, result);
        m_polygons = std::move(result);
    }
    else if (!other.m_polygons.empty())
    {
        m_polygons.push_back(other.m_polygons.back());
        m_closed = false;
    }
    // A difference can shrink the region, so the old box no longer fits and is rebuilt. Outer
    // rings are enough, since holes lie inside them. If nothing is left, the box stays inverted,
    // that is, empty.
    resetBounds();
    for (const auto& polygon : m_polygons)
        for (const auto& p : polygon.outer())
            extendBounds(truncateTime(p.get<0>()), static_cast<float>(p.get<1>()));
}

// Cuts the polygons to the rectangle but derives the box by clamping, without looking at the
// points that remain. A box of 100 .. 500 clipped to 200 .. 300 becomes 200 .. 300, even where the
// remaining shape is narrower.
void TimeFrequencyGeometry::clipGeometry(const velk::types::Range<long long>& times,
                                         const velk::types::Range<float>& frequencies)
{
    Polygon rectangle;
    auto& ring = rectangle.outer();
    ring.push_back(makePoint(times.start, frequencies.start));
    ring.push_back(makePoint(times.end, frequencies.start));
    ring.push_back(makePoint(times.end, frequencies.end));
    ring.push_back(makePoint(times.start, frequencies.end));
    // The corners are listed in a fixed order, but a range whose start lies above its end turns
    // that order around, and the ring is still open. This call settles both before the
    // intersection.
    bg::correct(rectangle);
    MultiPolygon result;
    bg::intersection(m_polygons, rectangle, result);
    m_polygons = std::move(result);

    // Clamped one bound at a time (the rectangle's corners are its min/max).
    const auto clampTime = [&](long long t) { return std::clamp(t, std::min(times.start, times.end), std::max(times.start, times.end)); };
    // std::clamp needs its low limit not above its high one, so a reversed range is sorted first.
    const float fLow = std::min(frequencies.start, frequencies.end);
    const float fHigh = std::max(frequencies.start, frequencies.end);
    // An empty box stays inverted here for a range of nonzero length: with times 200 .. 300 the
    // earliest time clamps to 300 and the latest to 200.
    m_earliestTime = clampTime(m_earliestTime);
    m_latestTime = clampTime(m_latestTime);
    m_lowestFrequency = std::clamp(m_lowestFrequency, fLow, fHigh);
    m_highestFrequency = std::clamp(m_highestFrequency, fLow, fHigh);
}

// Maps the points in double, so large sample times do not lose precision to the float factors.
// With anchor 100 and time factor 2, a vertex at 150 moves to 100 + 50 * 2 = 200. The result
// starts as a default region, which is what makes it closed.
TimeFrequencyGeometry TimeFrequencyGeometry::scaleGeometry(long long anchorTime, float anchorFrequency,
                                                           float timeFactor, float frequencyFactor) const
{
    const double t0 = static_cast<double>(anchorTime);
    const double f0 = anchorFrequency;
    const double tf = timeFactor;
    const double ff = frequencyFactor;
    const auto mapTime = [&](double x) { return t0 + (x - t0) * tf; };
    const auto mapFrequency = [&](double y) { return f0 + (y - f0) * ff; };

    TimeFrequencyGeometry result;
    result.m_polygons = m_polygons;
    for (auto& polygon : result.m_polygons)
        forEachPoint(polygon, [&](Point& p) {
            p.set<0>(mapTime(p.get<0>()));
            p.set<1>(mapFrequency(p.get<1>()));
        });
    // An empty box stays empty rather than overflowing.
    if (m_earliestTime <= m_latestTime)
    {
        const long long a = roundHalfAway(mapTime(static_cast<double>(m_earliestTime)));
        const long long b = roundHalfAway(mapTime(static_cast<double>(m_latestTime)));
        // A negative factor mirrors the box and swaps its ends. With anchor 100 and factor -1, the
        // times 120 .. 150 map to 80 and 50, which are stored as 50 .. 80.
        result.m_earliestTime = std::min(a, b);
        result.m_latestTime = std::max(a, b);
    }
    if (m_lowestFrequency <= m_highestFrequency)
    {
        const float a = static_cast<float>(mapFrequency(m_lowestFrequency));
        const float b = static_cast<float>(mapFrequency(m_highestFrequency));
        result.m_lowestFrequency = std::min(a, b);
        result.m_highestFrequency = std::max(a, b);
    }
    return result;
}

// Shifts each vertex by (factor - 1) times the middle of the outer ring's extent at that vertex's
// time. With an extent of 400 .. 600 Hz and factor 2, the middle is 500 and the shift is 500, so
// the vertices land on 900 and 1100: the middle doubles and the height of 200 Hz stays.
TimeFrequencyGeometry TimeFrequencyGeometry::scaleHarmonic(float factor) const
{
    TimeFrequencyGeometry result;
    result.m_polygons.reserve(m_polygons.size());
    const double shiftFactor = static_cast<double>(factor) - 1.0;
    for (const Polygon& source : m_polygons)
    {
        const auto& outer = source.outer();
        // Frequency extent of the outer ring at each vertex time.
        std::map<double, std::pair<double, double>> extents;
        // Finds the lowest and highest frequency of the outer ring at the vertex's time by testing
        // each edge, so the work grows with vertices times edges. Starting from the vertex itself
        // leaves a usable extent when no edge spans that time.
        const auto extentAt = [&](const Point& vertex) {
            const double t = vertex.get<0>();
            double lo = vertex.get<1>();
            double hi = lo;
            // A closed ring repeats its first point, so pairs of neighbours already include the
            // closing edge. A ring of one point has no edges.
            for (std::size_t i = 0; i + 1 < outer.size(); ++i)
            {
                const double x1 = outer[i].get<0>(), y1 = outer[i].get<1>();
                const double x2 = outer[i + 1].get<0>(), y2 = outer[i + 1].get<1>();
                // An edge at constant time would divide by zero in the interpolation below, so
                // both of its ends count instead.
                if (x1 == t && x2 == t)
                {
                    lo = std::min({ lo, y1, y2 });
                    hi = std::max({ hi, y1, y2 });
                }
                else if (x1 != x2 && t >= std::min(x1, x2) && t <= std::max(x1, x2))
                {
                    // Linear interpolation along the edge: from (0, 100) to (10, 300), time 4
                    // gives 100 + 4 * 200 / 10 = 180.
                    const double y = y1 + (t - x1) * (y2 - y1) / (x2 - x1);
                    lo = std::min(lo, y);
                    hi = std::max(hi, y);
                }
            }
            extents[t] = { lo, hi };
        };
        for (const auto& p : outer)
            extentAt(p);
        for (const auto& ring : source.inners())
            for (const auto& p : ring)
                extentAt(p);

        // The lookup needs exactly the same double as key. It holds because the loops above
        // entered every vertex time of this polygon, holes included, and times are not altered by
        // the shift.
        const auto shifted = [&](const Point& p) {
            const auto& e = extents[p.get<0>()];
            return Point(p.get<0>(), p.get<1>() + (e.first + e.second) * 0.5 * shiftFactor);
        };
        Polygon moved;
        moved.outer().reserve(outer.size());
        for (const auto& p : outer)
        {
            const Point q = shifted(p);
            moved.outer().push_back(q);
            result.extendBounds(truncateTime(q.get<0>()), static_cast<float>(q.get<1>()));
        }
        // Holes move by the extent of the outer ring, not their own, and so keep their place
        // relative to the outline at each vertex time.
        for (const auto& ring : source.inners())
        {
            moved.inners().emplace_back();
            for (const auto& p : ring)
                moved.inners().back().push_back(shifted(p));
        }
        result.m_polygons.push_back(std::move(moved));
    }
    return result;
}

// Writes each ring as one path. A closed ring's repeated end point appears as a last AddLine
// before EndPath.
std::list<TimeFrequencyGeometry::Command> TimeFrequencyGeometry::getCommandList() const
{
    std::list<Command> commands;
    const auto addRing = [&](const auto& ring) {
        bool first = true;
        for (const Point& p : ring)
        {
            Command c;
            c.type = first ? Command::StartPath : Command::AddLine;
            c.sampleTime = roundHalfAway(p.get<0>());
            c.frequency = static_cast<float>(p.get<1>());
            commands.push_back(c);
            first = false;
        }
    };
    for (std::size_t i = 0; i < m_polygons.size(); ++i)
    {
        const Polygon& polygon = m_polygons[i];
        addRing(polygon.outer());
        // In an open region the last polygon is still being drawn: it gets no EndPath, and the
        // walk stops before its holes.
        if (!m_closed && i + 1 == m_polygons.size())
            break;
        commands.push_back({ Command::EndPath, 0, 0.0f });
        for (const auto& hole : polygon.inners())
        {
            addRing(hole);
            commands.push_back({ Command::EndPath, 0, 0.0f });
        }
    }
    return commands;
}

// Moves the points and rebuilds the box from them. After clipGeometry this can tighten the box,
// because the rectangle's edges are replaced by the real extent of the outer rings.
void TimeFrequencyGeometry::offsetTime(long long offset)
{
    const double d = static_cast<double>(offset);
    for (auto& polygon : m_polygons)
        forEachPoint(polygon, [&](Point& p) { p.set<0>(p.get<0>() + d); });
    resetBounds();
    for (const auto& polygon : m_polygons)
        for (const auto& p : polygon.outer())
            extendBounds(roundHalfAway(p.get<0>()), static_cast<float>(p.get<1>()));
}

// Compares exactly, without tolerance and in stored order. The same outline starting at another
// vertex, or the same polygons in another order, count as different.
bool TimeFrequencyGeometry::operator==(const TimeFrequencyGeometry& other) const
{
    if (m_closed != other.m_closed || m_lowestFrequency != other.m_lowestFrequency
        || m_highestFrequency != other.m_highestFrequency || m_earliestTime != other.m_earliestTime
        || m_latestTime != other.m_latestTime || m_polygons.size() != other.m_polygons.size())
        return false;
    const auto sameRing = [](const auto& a, const auto& b) {
        if (a.size() != b.size())
            return false;
        for (std::size_t i = 0; i < a.size(); ++i)
        {
            const Point& p = a[i];
            const Point& q = b[i];
            if (p.get<0>() != q.get<0>() || p.get<1>() != q.get<1>())
                return false;
        }
        return true;
    };
    for (std::size_t i = 0; i < m_polygons.size(); ++i)
    {
        const auto& a = m_polygons[i];
        const auto& b = other.m_polygons[i];
        if (!sameRing(a.outer(), b.outer()) || a.inners().size() != b.inners().size())
            return false;
        for (std::size_t h = 0; h < a.inners().size(); ++h)
            if (!sameRing(a.inners()[h], b.inners()[h]))
                return false;
    }
    return true;
}
} // namespace velk::audio

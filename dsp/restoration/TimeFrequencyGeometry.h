#pragma once

// An area of the time-frequency plane: polygons over (sample time, frequency
// in Hz), built path by path and combined with polygon set operations.
//
// The four bounds form the region's box. Each operation keeps the box as its
// comment says; it is not always recomputed from the points (a clipped
// region keeps the clip rectangle's edges, a merged one the union of boxes).

#include "core/Range.h"

#include <boost/geometry/core/cs.hpp>
#include <boost/geometry/geometries/multi_polygon.hpp>
#include <boost/geometry/geometries/point.hpp>
#include <boost/geometry/geometries/polygon.hpp>

#include <cstdint>
#include <limits>
#include <list>

namespace velk
{
// The frequency axis a region is drawn and rasterised on.
enum class FrequencyScale : int32_t
{
    Mel = 0,
    Logarithmic = 1,
    Linear = 2,
    Bark = 3
};
} // namespace velk

namespace velk::audio
{
class TimeFrequencyGeometry
{
public:
    // x = sample time, y = frequency in Hz.
    using Point = boost::geometry::model::point<double, 2, boost::geometry::cs::cartesian>;
    // Clockwise outer rings, closed (the last point repeats the first).
    using Polygon = boost::geometry::model::polygon<Point, true, true>;
    using MultiPolygon = boost::geometry::model::multi_polygon<Polygon>;

    struct Command
    {
        enum Type : int32_t
        {
            StartPath = 0,
            AddLine = 1,
            EndPath = 2
        };
        int32_t type = StartPath;
        long long sampleTime = 0; // rounded half away from zero; 0 for EndPath
        float frequency = 0.0f;   // 0 for EndPath

        bool operator==(const Command&) const = default;
    };

    // Closed, empty box, no polygons.
    TimeFrequencyGeometry() = default;

    // Opens a new polygon whose outer ring holds this one point; widens the box.
    void startPath(long long time, float frequency);
    // Appends the point to the outer ring of the last polygon; widens the box.
    // Without a polygon (no startPath yet) the point starts one.
    void addLineTo(long long time, float frequency);
    // Closes the region: every ring is closed and oriented.
    void endPath();

    // Union with other (closed), or, when other is a path in progress, takes
    // over a copy of its last polygon and becomes open. The box becomes the
    // union of both boxes first. Boost.Geometry's exceptions pass through,
    // leaving the polygons unchanged.
    void mergeGeometry(const TimeFrequencyGeometry& other);
    // This minus other (closed); an open other is appended as in mergeGeometry.
    // The box is then recomputed from the outer rings.
    void subtractGeometry(const TimeFrequencyGeometry& other);
    // Intersection with the rectangle; each bound of the box is clamped into
    // the rectangle.
    void clipGeometry(const velk::types::Range<long long>& times, const velk::types::Range<float>& frequencies);

    // A closed copy with every point moved to
    // (anchorTime + (x - anchorTime) * timeFactor, anchorFrequency + (y - anchorFrequency) * frequencyFactor).
    TimeFrequencyGeometry scaleGeometry(long long anchorTime, float anchorFrequency, float timeFactor,
                                        float frequencyFactor) const;
    // A closed copy whose centre line at every vertex time is multiplied by
    // factor while the height there stays the same.
    TimeFrequencyGeometry scaleHarmonic(float factor) const;

    // The region as drawing commands (start path, add lines, end path per ring;
    // the path in progress of an open region has no end).
    std::list<Command> getCommandList() const;

    bool isClosed() const noexcept { return m_closed; }
    bool isEmpty() const noexcept { return m_polygons.empty(); }
    float getLowestFrequency() const noexcept { return m_lowestFrequency; }
    float getHighestFrequency() const noexcept { return m_highestFrequency; }
    long long getEarliestTime() const noexcept { return m_earliestTime; }
    long long getLatestTime() const noexcept { return m_latestTime; }
    const MultiPolygon& getPolygons() const noexcept { return m_polygons; }

    // Adds offset to the time of every point and recomputes the box from the
    // outer rings (frequencies as float, times rounded half away from zero;
    // the empty box without points).
    void offsetTime(long long offset);

    // Same closed flag, box and points.
    bool operator==(const TimeFrequencyGeometry& other) const;

private:
    void extendBounds(long long time, float frequency);
    void resetBounds();

    bool m_closed = true;
    float m_lowestFrequency = std::numeric_limits<float>::max();
    float m_highestFrequency = -std::numeric_limits<float>::max();
    long long m_earliestTime = std::numeric_limits<long long>::max();
    long long m_latestTime = std::numeric_limits<long long>::min();
    MultiPolygon m_polygons;
};
} // namespace velk::audio

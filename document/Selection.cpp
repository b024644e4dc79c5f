/*
 * Stores the time range and band as plain fields with flags, and the channels, filter shape,
 * frequency scale and harmonic count as optional properties whose getters supply a default when
 * the property is absent. Methods that derive a selection are const and build a new one.
 * applyHarmonics is the step others lean on: getFrequencyRange uses it to find the total band, and
 * forceTimeFrequencyGeometry calls it before adding a rectangle of its own. It sets the count to 1
 * in its result, so applying it again adds no further copies.
 */
#include "document/Selection.h"

#include <cmath>
#include <limits>

namespace velk
{
using audio::TimeFrequencyGeometry;

namespace
{
long long roundHalfAway(float value)
{
    return static_cast<long long>(value >= 0.0f ? value + 0.5f : value - 0.5f);
}

// One rectangle path (t0, f0) (t1, f0) (t1, f1) (t0, f1) added to region.
void addRectangle(TimeFrequencyGeometry& region, long long t0, long long t1, float f0, float f1)
{
    // The path is not ended here: callers call endPath once, after their last rectangle.
    region.startPath(t0, f0);
    region.addLineTo(t1, f0);
    region.addLineTo(t1, f1);
    region.addLineTo(t0, f1);
}
} // namespace

Selection::Selection(const Selection& other) : PropertyContainer()
{
    copyFieldsAndValues(other);
}

Selection& Selection::operator=(const Selection& other)
{
    // copyFieldsAndValues writes this map while walking the other's, so the two must not be the
    // same object.
    if (this != &other)
        copyFieldsAndValues(other);
    return *this;
}

void Selection::copyFieldsAndValues(const Selection& other)
{
    hasTimeRange = other.hasTimeRange;
    hasFrequencyRange = other.hasFrequencyRange;
    timeRange = other.timeRange;
    frequencyRange = other.frequencyRange;
    // The map is replaced wholesale (ids only this one held are dropped), then
    // the two shared-object values are given copies of their own.
    PropertyContainer::operator=(other);
    for (const auto& [id, value] : other.getValues())
    {
        if (value.isType<ChannelSelection>())
            setProperty(id, Variant(value.get<ChannelSelection>()), false);
        else if (value.isType<TimeFrequencyGeometry>())
            setProperty(id, Variant(value.get<TimeFrequencyGeometry>()), false);
    }
}

Selection Selection::fromTimeRange(long long begin, long long end)
{
    Selection s;
    s.hasTimeRange = true;
    s.timeRange = { begin, end };
    return s;
}

ChannelSelection Selection::getChannelSelection() const
{
    return getProperty<ChannelSelection>(Channels, ChannelSelection());
}

void Selection::setChannelSelection(const ChannelSelection& channels)
{
    setProperty(Channels, Variant(channels), true);
}

bool Selection::hasFilterShape() const
{
    // Tests the type, not mere presence, so a value of another type under this id counts as no
    // shape.
    return getVariant(FilterShape).isType<TimeFrequencyGeometry>();
}

TimeFrequencyGeometry Selection::getFilterShape() const
{
    return getProperty<TimeFrequencyGeometry>(FilterShape, TimeFrequencyGeometry());
}

void Selection::setFilterShape(const TimeFrequencyGeometry& shape)
{
    setProperty(FilterShape, Variant(shape), true);
}

FrequencyScale Selection::getFrequencyScale() const
{
    const Variant value = getVariant(FrequencyScaleId);
    if (value.isType<FrequencyScale>())
        return value.get<FrequencyScale>();
    if (value.isType<int>())
        return static_cast<FrequencyScale>(value.get<int>());
    return FrequencyScale::Linear;
}

void Selection::setFrequencyScale(FrequencyScale scale)
{
    setProperty(FrequencyScaleId, Variant(scale), true);
}

int Selection::getHarmonics() const
{
    // The limit is applied on reading because setHarmonics stores whatever it is given; loops over
    // the copies can rely on at least one.
    return std::max(1, getProperty<int>(Harmonics, 1));
}

void Selection::setHarmonics(int harmonics)
{
    setProperty(Harmonics, Variant(harmonics), true);
}

bool Selection::isEmpty() const
{
    if (hasTimeRange && timeRange.start != timeRange.end)
        return false;
    if (!hasFrequencyRange)
        return true;
    // The harmonic band can have a width where the stored one has none: 100 to 100 with 3
    // harmonics spans 100 to 300.
    const types::Range<float> band = getFrequencyRange();
    return band.start == band.end;
}

types::Range<float> Selection::getFrequencyRange() const
{
    if (getHarmonics() == 1)
        return frequencyRange;
    // Only the band of the result is used, so the length passed does not matter. applyHarmonics
    // reads the fields directly and never calls back here.
    return applyHarmonics(std::numeric_limits<long long>::max()).frequencyRange;
}

Selection Selection::applyHarmonics(long long maxLength) const
{
    Selection result(*this);
    const int n = getHarmonics();
    if (hasFilterShape())
    {
        // A single copy leaves the shape and the stored band as they are.
        if (n >= 2)
        {
            const TimeFrequencyGeometry shape = getFilterShape();
            TimeFrequencyGeometry merged = shape.scaleHarmonic(1.0f);
            for (int h = 2; h <= n; ++h)
                merged.mergeGeometry(shape.scaleHarmonic(static_cast<float>(h)));
            result.frequencyRange = { merged.getLowestFrequency(), merged.getHighestFrequency() };
            result.hasFrequencyRange = true;
            result.setFilterShape(merged);
        }
    }
    else if (hasFrequencyRange)
    {
        const float f0 = frequencyRange.start;
        const float f1 = frequencyRange.end;
        // Copies are spaced by the band's centre and keep its width: 100 to 200 with 3 harmonics
        // gives a step of 150 and the bands 100-200, 250-350 and 400-500.
        const float step = (f0 + f1) * 0.5f;
        const long long t0 = hasTimeRange ? timeRange.start : 0;
        const long long t1 = hasTimeRange ? timeRange.end : maxLength;
        TimeFrequencyGeometry region;
        for (int i = 0; i < n; ++i)
            addRectangle(region, t0, t1, f0 + static_cast<float>(i) * step, f1 + static_cast<float>(i) * step);
        region.endPath();
        result.frequencyRange = { region.getLowestFrequency(), region.getHighestFrequency() };
        result.hasFrequencyRange = true;
        result.setFilterShape(region);
    }
    if (!hasTimeRange)
        result.timeRange = { 0, maxLength };
    result.setHarmonics(1);
    return result;
}

Selection Selection::forceTimeFrequencyGeometry(long long maxLength, float maxFrequency) const
{
    Selection result = applyHarmonics(maxLength);
    if (result.hasFilterShape())
        return result;
    // A band has already become a shape above, so what gets here runs from 0 to maxFrequency.
    const float f0 = result.hasFrequencyRange ? result.frequencyRange.start : 0.0f;
    const float f1 = result.hasFrequencyRange ? result.frequencyRange.end : maxFrequency;
    TimeFrequencyGeometry region;
    if (!result.isEmpty())
    {
        const long long t0 = result.hasTimeRange ? result.timeRange.start : 0;
        const long long t1 = result.hasTimeRange ? result.timeRange.end : maxLength;
        addRectangle(region, t0, t1, f0, f1);
        region.endPath();
    }
    result.setFilterShape(region);
    return result;
}

Selection Selection::getTransformed(long long newStart, float timeScale) const
{
    Selection result(*this);
    const float length = static_cast<float>(timeRange.end - timeRange.start) * timeScale;
    result.timeRange = { newStart, newStart + roundHalfAway(length) };
    result.hasTimeRange = true;
    if (hasFilterShape())
    {
        TimeFrequencyGeometry moved = getFilterShape();
        // Moving first brings the old start onto newStart, the fixed point of the stretch: with
        // start 100, newStart 200 and factor 2, a point at 150 goes to 250, then to 300.
        moved.offsetTime(newStart - timeRange.start);
        result.setFilterShape(moved.scaleGeometry(newStart, 0.0f, timeScale, 1.0f));
    }
    return result;
}

Selection Selection::convertToTimeDomain(long long maxLength) const
{
    if (!hasFrequencyRange && !hasFilterShape())
        return *this;
    // Built fresh, not copied, so that the channels, shape, scale and harmonic count are left
    // behind.
    Selection result;
    result.hasTimeRange = true;
    result.hasFrequencyRange = false;
    result.timeRange = hasTimeRange ? timeRange : types::Range<long long>(0, maxLength);
    result.frequencyRange = { 0.0f, 0.0f };
    return result;
}
} // namespace velk

/*
 * Converts linearly between pixel columns in viewBounds and sample positions in viewRange, and
 * changes that range by setting, shifting or zooming it. Each change is validated first and ends
 * in storeIfChanged, so a range equal to the current one announces nothing.
 */
#include "multitrack/views/base/BaseViewRange.h"

#include <cmath>

namespace velk
{
namespace
{
long long roundHalfAway(double v)
{
    return std::llround(v);
}
} // namespace

void BaseViewRange::storeIfChanged(const TimeRange& range)
{
    if (range == viewRange)
        return;
    // Kept as a copy because the callback runs after the new range is stored; getters called from
    // it already return the new view.
    const TimeRange previous = viewRange;
    viewRange = range;
    timeRangeChanged(previous, viewRange);
}

void BaseViewRange::setViewTimeRange(const TimeRange& range)
{
    storeIfChanged(validateTimeRange(range));
}

void BaseViewRange::applyCandidateRange(const TimeRange& candidate)
{
    const TimeRange validated = validateTimeRange(candidate);
    if (validated.start == viewRange.start)
        return;
    storeIfChanged(validateTimeRange(validated));
}

long long BaseViewRange::toTimePosition(int x) const
{
    if (viewBounds.getWidth() == 0)
        return viewRange.start;
    return viewRange.start
           + roundHalfAway(double(viewRange.end - viewRange.start) * double(x - viewBounds.getX())
                           / double(viewBounds.getWidth()));
}

int BaseViewRange::toPixelPosition(long long position) const
{
    const long long length = viewRange.end - viewRange.start;
    if (length == 0)
        return viewBounds.getX();
    // Multiplying before dividing keeps the fraction: with left edge 10, width 200 and view 1000
    // to 2000, position 1500 gives 10 + 200 * 500 / 1000 = 110.
    return int(viewBounds.getX() + (long long)viewBounds.getWidth() * (position - viewRange.start) / length);
}

void BaseViewRange::zoomHorizontally(long long position, float factor)
{
    const double width = double(viewRange.end - viewRange.start);
    // The share of the view left of the position is kept: view 0 to 1000, position 250 and factor
    // 0.5 give 125 to 625, with 250 still a quarter in.
    const double relative = viewRange.start <= position && position <= viewRange.end && width > 0.0
                                ? double(position - viewRange.start) / width
                                : 0.5;
    const long long offset = roundHalfAway(relative * width);
    const long long scaled = roundHalfAway(double(offset) * factor);
    const long long start = position - scaled;
    const TimeRange candidate{start, start + roundHalfAway(width * factor)};
    storeIfChanged(validateTimeRange(validateTimeRange(candidate)));
}
} // namespace velk

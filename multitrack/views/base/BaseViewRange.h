#pragma once

// The visible time range of a time-line view: maps between a pixel
// rectangle and a range of sample positions, validates candidate ranges and
// announces changes.

#include "core/Range.h"

#include <juce_graphics/juce_graphics.h>

namespace velk
{
class BaseViewRange
{
public:
    using TimeRange = types::Range<long long>;

    virtual ~BaseViewRange() = default;

    // The range that may actually be shown for a candidate (here: itself).
    virtual TimeRange validateTimeRange(const TimeRange& range) { return range; }
    // Called after the view range changed.
    virtual void timeRangeChanged(const TimeRange& previous, const TimeRange& current)
    {
        (void)previous;
        (void)current;
    }

    // Validates the range; stores it and announces it when it differs.
    void setViewTimeRange(const TimeRange& range);
    // The position under a pixel x, rounded half away from zero; the view
    // start when the view has no width.
    long long toTimePosition(int x) const;
    // The pixel x of a position (64-bit integer arithmetic, truncating); the
    // view's left edge when the view range is empty.
    int toPixelPosition(long long position) const;
    // Zooms about a position (a factor above 1 zooms out); a position
    // outside the view becomes the centre of the new view.
    void zoomHorizontally(long long position, float factor);

    const TimeRange& getViewRange() const noexcept { return viewRange; }
    const juce::Rectangle<int>& getViewBounds() const noexcept { return viewBounds; }
    void setViewBounds(juce::Rectangle<int> bounds) noexcept { viewBounds = bounds; }

protected:
    // Applies a candidate: validated; nothing when its start equals the
    // current start; otherwise validated once more and stored when it
    // differs.
    void applyCandidateRange(const TimeRange& candidate);
    // The view shifted by d samples, applied as a candidate.
    void shiftView(long long d) { applyCandidateRange({viewRange.start + d, viewRange.end + d}); }

    juce::Rectangle<int> viewBounds;
    TimeRange viewRange{0, 0};

private:
    void storeIfChanged(const TimeRange& range);
};
} // namespace velk

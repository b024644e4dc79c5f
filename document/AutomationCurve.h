#pragma once

// A breakpoint curve over time (points with a value and a bend on either
// side), rendered into one value per sample for any window of time.

#include "core/audio/Signals.h"

#include <cstdint>
#include <vector>

namespace velk::audio
{
class AutomationCurve
{
public:
    struct Point
    {
        double position = 0.0; // in the owner's time unit
        float value = 0.0f;
        float inBend = 0.0f;  // of the segment that ends here
        float outBend = 0.0f; // of the segment that starts here
    };

    virtual ~AutomationCurve() = default;

    // A negative index counts back from the last point. The index must lie
    // inside the list.
    const Point& getPoint(int32_t index) const;

    // channels x length values (every channel the same) for the positions
    // [r0, r1): sample i stands for i (r1 - r0) / length + r0. A segment of
    // zero length is a step to its later point; an empty range gives every
    // sample the curve's value at r0; a length of 0 an empty signal.
    Signal32 generateCurve(int32_t channels, int32_t length, double r0, double r1) const;
    // The same values for one channel into row (length floats); allocates
    // nothing, for the audio thread.
    void renderInto(float* row, int32_t length, double r0, double r1) const;

    // The curve's value at a position.
    double valueAt(double position) const;

    // In ascending position; owners edit them directly.
    std::vector<Point> points;
    float defaultValue = 0.0f;

private:
    static double segmentValue(const Point& p0, const Point& p1, double position);
    static void renderSegment(const Point& p0, const Point& p1, float* row, int from, int to, double x0,
                              double step);
};
} // namespace velk::audio

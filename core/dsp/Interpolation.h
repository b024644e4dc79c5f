#pragma once

// Curves through a list of control points, evaluated at any position.

#include "core/audio/Signals.h"

#include <vector>

namespace velk::audio
{
struct Coordinate2D
{
    double x = 0.0;
    double y = 0.0;
};

class BaseInterpolation
{
public:
    // points sorted by increasing x.
    explicit BaseInterpolation(std::vector<Coordinate2D> points);
    virtual ~BaseInterpolation();

    // One channel of n samples: sample i is the curve at
    // from + i * (to - from) / (n - 1), the position in single precision.
    // n = 1 gives the value at from; n < 1 the empty block.
    virtual Signal32 getSignal(int n, float from, float to) const;

    // The curve's value at x; 0 for an empty point list.
    virtual double evaluate(double x) const = 0;

    const std::vector<Coordinate2D>& getPoints() const noexcept { return points; }

protected:
    std::vector<Coordinate2D> points;
};

// Natural cubic spline through the points; it continues the first and last
// cubic beyond the ends.
class SplineInterpolation : public BaseInterpolation
{
public:
    struct Segment
    {
        double a = 0.0, b = 0.0, c = 0.0, d = 0.0;
        double x0 = 0.0; // left end of the interval
    };

    explicit SplineInterpolation(std::vector<Coordinate2D> points);

    double evaluate(double x) const override;

    const std::vector<Segment>& getSegments() const noexcept { return segments; }

private:
    std::vector<Segment> segments;
};

// Cosine-shaped steps between neighbouring points, bent where the neighbouring
// intervals continue in the same direction; constant outside the points.
class TrigonometricInterpolation : public BaseInterpolation
{
public:
    explicit TrigonometricInterpolation(std::vector<Coordinate2D> points);

    double evaluate(double x) const override;
};
} // namespace velk::audio

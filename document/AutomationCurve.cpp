/*
 * Evaluates a curve of breakpoints, either at one position or as a row of samples for a window.
 * valueAt finds the segment around a position and leaves its shape to segmentValue; renderInto
 * maps the points to sample indices and has renderSegment fill the stretch between each pair. Both
 * segment functions use the same formula, so a change to one must be made in the other. Everything
 * relies on points being in ascending position.
 */
#include "document/AutomationCurve.h"

#include "core/vector/VectorOps.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace velk::audio
{
const AutomationCurve::Point& AutomationCurve::getPoint(int32_t index) const
{
    // Widened to 64 bits before adding. With 4 points, -1 gives index 3, while -5 gives -1 and
    // throws; an empty list throws for every index.
    const long long n = (long long) points.size();
    const long long i = index < 0 ? n + index : index;
    if (i < 0 || i >= n)
        throw std::out_of_range("AutomationCurve::getPoint");
    return points[size_t(i)];
}

double AutomationCurve::segmentValue(const Point& p0, const Point& p1, double position)
{
    // Written as a negated comparison so that a NaN position also ends here instead of in the
    // division.
    if (!(p1.position > p0.position))
        return p1.value; // a step
    const double t = std::clamp((position - p0.position) / (p1.position - p0.position), 0.0, 1.0);
    // A bend of 0 gives 1 and a bend of 1 gives 0.001. A negative bend gives more than 1 and is
    // treated as linear below.
    const double a = std::pow(10.0, double(p0.outBend) * -60.0 / 20.0);
    const double b = std::pow(10.0, double(p1.inBend) * -60.0 / 20.0);
    // f rises from 0 to 1 and g falls from 1 to 0. A power of 1 would divide by zero, hence the
    // linear branch.
    const double f = a >= 1.0 ? t : (std::pow(a, 1.0 - t) - a) / (1.0 - a);
    const double g = b >= 1.0 ? 1.0 - t : (std::pow(b, t) - b) / (1.0 - b);
    // Near p0 the outgoing bend dominates, near p1 the incoming one; without bends this reduces to
    // t. With outBend 1, inBend 0 and t = 0.5, f is about 0.031 and the blend 0.5 * 0.031 + 0.5 *
    // 0.5, about 0.265.
    return ((1.0 - t) * f + (1.0 - g) * t) * (double(p1.value) - double(p0.value)) + double(p0.value);
}

// segmentValue for the positions x0 + (i - from) step, with the two bend
// powers carried from sample to sample by one product each instead of a
// power per sample.
void AutomationCurve::renderSegment(const Point& p0, const Point& p1, float* row, int from, int to, double x0,
                                    double step)
{
    const double width = p1.position - p0.position;
    if (!(width > 0.0))
    {
        std::fill(row + from, row + to, p1.value);
        return;
    }
    const double a = std::pow(10.0, double(p0.outBend) * -60.0 / 20.0);
    const double b = std::pow(10.0, double(p1.inBend) * -60.0 / 20.0);
    const double v0 = p0.value, dv = double(p1.value) - double(p0.value);
    const double dt = step / width;
    double t = (x0 - p0.position) / width;
    // a^(1 - t) and b^t at the first sample, and their factors per sample.
    double powerA = std::pow(a, 1.0 - t), powerB = std::pow(b, t);
    // The exponent 1 - t shrinks by dt per sample, hence the negative sign for a.
    const double stepA = std::pow(a, -dt), stepB = std::pow(b, dt);
    const bool linearA = a >= 1.0, linearB = b >= 1.0;
    for (int i = from; i < to; ++i)
    {
        // The first sample index is truncated, so its position can lie just before p0 and t can
        // start below 0. Only tc is clamped; t and the powers run on unclamped.
        const double tc = std::clamp(t, 0.0, 1.0);
        const double f = linearA ? tc : (powerA - a) / (1.0 - a);
        const double g = linearB ? 1.0 - tc : (powerB - b) / (1.0 - b);
        row[i] = float(((1.0 - tc) * f + (1.0 - g) * tc) * dv + v0);
        t += dt;
        powerA *= stepA;
        powerB *= stepB;
    }
}

double AutomationCurve::valueAt(double position) const
{
    if (points.empty())
        return defaultValue;
    if (position < points.front().position)
        return points.front().value;
    // Among points at the same position the last one wins, since the test is strict. A NaN
    // position fails every test and gets the last point's value.
    for (size_t k = 0; k + 1 < points.size(); ++k)
        if (position < points[k + 1].position)
            return segmentValue(points[k], points[k + 1], position);
    return points.back().value;
}

void AutomationCurve::renderInto(float* row, int32_t length, double r0, double r1) const
{
    if (length <= 0)
        return;
    std::fill(row, row + length, defaultValue);
    if (!(r1 != r0) || !std::isfinite(r0) || !std::isfinite(r1))
        std::fill(row, row + length, float(valueAt(r0)));
    else if (!points.empty())
    {
        const double span = r1 - r0;
        // The sample a position falls on, clamped to [0, length].
        auto sampleOf = [&](double x) {
            // For a window of 0 to 2 and 8 samples, position 0.5 falls on sample 2. Clamping
            // before the cast keeps far-off points within int range, and NaN, which a clamp would
            // let through, becomes 0.
            const double s = std::trunc((x - r0) / span * double(length));
            return std::isnan(s) ? 0 : int(std::clamp(s, 0.0, double(length)));
        };
        auto positionOf = [&](int i) { return double(i) * span / double(length) + r0; };
        const int first = sampleOf(points.front().position);
        std::fill(row, row + first, points.front().value);
        for (size_t k = 0; k + 1 < points.size(); ++k)
        {
            // Neighbouring segments share a boundary index, so they leave no gap. One wholly
            // outside the window has from equal to to and is skipped; one that began before the
            // window starts part-way, at r0.
            const int from = sampleOf(points[k].position), to = sampleOf(points[k + 1].position);
            if (from < to)
                renderSegment(points[k], points[k + 1], row, from, to, positionOf(from), span / double(length));
        }
        const int last = sampleOf(points.back().position);
        std::fill(row + last, row + length, points.back().value);
    }
}

Signal32 AutomationCurve::generateCurve(int32_t channels, int32_t length, double r0, double r1) const
{
    if (length <= 0 || channels <= 0)
        return Signal32(std::max(channels, 0), 0);
    std::vector<float> row(static_cast<size_t>(length));
    renderInto(row.data(), length, r0, r1);
    Signal32 out(channels, length);
    for (int c = 0; c < channels; ++c)
        vec::move(row.data(), out.getWritePointer(c), length);
    return out;
}
} // namespace velk::audio

/*
 * Turns a list of control points into a curve and samples it into a one-channel block. getSignal
 * walks the positions and leaves each value to the virtual evaluate. The spline does its main work
 * once, in the constructor, so its evaluate only looks up a stored cubic. The trigonometric curve
 * stores nothing beyond the points and derives its shape on each call from up to four of them
 * around x.
 */
#include "core/dsp/Interpolation.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velk::audio
{
BaseInterpolation::BaseInterpolation(std::vector<Coordinate2D> pts) : points(std::move(pts))
{
}

BaseInterpolation::~BaseInterpolation() = default;

Signal32 BaseInterpolation::getSignal(int n, float from, float to) const
{
    if (n < 1)
        return Signal32::empty;
    Signal32 result(1, n);
    float* out = result.getWritePointer(0);
    // A single sample has no spacing: last would be 0 and the position 0 / 0.
    if (n == 1)
    {
        out[0] = static_cast<float>(evaluate(from));
        return result;
    }
    const float span = to - from;
    const float last = static_cast<float>(n - 1);
    for (int i = 0; i < n; ++i)
    {
        const float position = from + static_cast<float>(i) * span / last;
        out[i] = static_cast<float>(evaluate(position));
    }
    return result;
}

SplineInterpolation::SplineInterpolation(std::vector<Coordinate2D> pts) : BaseInterpolation(std::move(pts))
{
    // Repeated positions would make an interval of width 0: keep the first.
    std::vector<Coordinate2D> p;
    p.reserve(points.size());
    for (const auto& point : points)
        if (p.empty() || point.x != p.back().x)
            p.push_back(point);

    if (p.size() < 2)
    {
        // One point gives a constant, since b, c and d are 0. With no points, segments stays empty
        // and evaluate returns 0.
        if (p.size() == 1)
            segments.push_back({p[0].y, 0.0, 0.0, 0.0, p[0].x});
        return;
    }

    const size_t n = p.size() - 1; // intervals
    std::vector<double> h(n), c(n + 1, 0.0);
    for (size_t i = 0; i < n; ++i)
        h[i] = p[i + 1].x - p[i].x;

    // Tridiagonal system for c[1 .. n-1] with c[0] = c[n] = 0: forward
    // elimination, then back substitution.
    if (n >= 2)
    {
        std::vector<double> diag(n + 1, 0.0), rhs(n + 1, 0.0);
        for (size_t i = 1; i < n; ++i)
        {
            // Widths are positive for sorted points, so the diagonal outweighs its neighbours and
            // no pivoting is needed. For (0,0), (1,1), (2,0): diag[1] = 4 and rhs[1] = -6, so c[1]
            // = -1.5 and the first cubic is 1.5 t - 0.5 t^3.
            diag[i] = 2.0 * (h[i - 1] + h[i]);
            rhs[i] = 3.0 * (p[i + 1].y - p[i].y) / h[i] - 3.0 * (p[i].y - p[i - 1].y) / h[i - 1];
        }
        for (size_t i = 2; i < n; ++i)
        {
            const double m = h[i - 1] / diag[i - 1];
            diag[i] -= m * h[i - 1];
            rhs[i] -= m * rhs[i - 1];
        }
        for (size_t i = n - 1; i >= 1; --i)
        {
            c[i] = (rhs[i] - (i + 1 < n ? h[i] * c[i + 1] : 0.0)) / diag[i];
        }
    }

    segments.resize(n);
    for (size_t i = 0; i < n; ++i)
    {
        Segment& s = segments[i];
        s.a = p[i].y;
        s.b = (p[i + 1].y - p[i].y) / h[i] - h[i] * (c[i + 1] + 2.0 * c[i]) / 3.0;
        s.c = c[i];
        s.d = (c[i + 1] - c[i]) / (3.0 * h[i]);
        s.x0 = p[i].x;
    }
}

double SplineInterpolation::evaluate(double x) const
{
    if (segments.empty())
        return 0.0;
    // The first segment starting right of x; use the one before it.
    auto it = std::upper_bound(segments.begin(), segments.end(), x,
                               [](double v, const Segment& s) { return v < s.x0; });
    // Left of the first point there is no earlier segment, so the first cubic runs on with
    // negative t.
    const Segment& s = it == segments.begin() ? segments.front() : *(it - 1);
    const double t = x - s.x0;
    return s.a + t * (s.b + t * (s.c + t * s.d));
}

TrigonometricInterpolation::TrigonometricInterpolation(std::vector<Coordinate2D> pts)
    : BaseInterpolation(std::move(pts))
{
}

double TrigonometricInterpolation::evaluate(double x) const
{
    const size_t m = points.size();
    if (m == 0)
        return 0.0;
    size_t i = 0;
    // An x equal to a point belongs to the interval starting there, so p.x <= x < q.x holds below.
    while (i < m && !(x < points[i].x))
        ++i;
    if (i == m)
        return points.back().y;
    if (i == 0)
        return points.front().y;

    const Coordinate2D& p = points[i - 1];
    const Coordinate2D& q = points[i];
    const double dy = q.y - p.y;
    const double dx = q.x - p.x;
    // Phases 0 to pi give a half cosine, flat at both ends.
    double phi0 = 0.0;
    double phi1 = std::numbers::pi;
    if (dy != 0.0 && dx != 0.0)
    {
        if (i >= 2)
        {
            const Coordinate2D& o = points[i - 2];
            // Equal slopes give atan2(1, 1) = pi / 4, so the curve enters p already rising. A
            // reversal gives a negative angle, clamped to 0 to keep the turning point flat.
            phi0 = std::max(0.0, std::atan2((p.y - o.y) / dy, (p.x - o.x) / dx));
        }
        if (i + 1 < m)
        {
            const Coordinate2D& r = points[i + 1];
            phi1 = std::numbers::pi - std::max(0.0, std::atan2((r.y - q.y) / dy, (r.x - q.x) / dx));
        }
    }
    const double t = dx != 0.0 ? (x - p.x) / dx : 0.0;
    const double denominator = std::cos(phi0) - std::cos(phi1);
    // Repeated x on both sides can make both phases pi / 2; a straight line avoids 0 / 0.
    if (denominator == 0.0)
        return p.y + dy * t;
    return p.y + dy * (std::cos(phi0) - std::cos(phi0 + t * (phi1 - phi0))) / denominator;
}
} // namespace velk::audio

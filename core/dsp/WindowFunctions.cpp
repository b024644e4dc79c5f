/*
 * Fills one channel with a window curve and copies it to the others. Four generators hand a
 * formula of the angle to makeHalfSampleWindow, which turns each sample index into an angle and
 * goes through makeWindow. The Dolph-Chebyshev generator calls makeWindow directly, since each of
 * its samples is a sum over a sampled spectrum. Nothing is kept between calls.
 */
#include "core/dsp/WindowFunctions.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace velk::audio
{
namespace
{
constexpr double kPi = 3.14159265358979323846;

// Computes row 0 with shape(i, n) and copies it to every other row.
template <typename Shape>
Signal32 makeWindow(int numChannels, int length, Shape&& shape)
{
    // Negative sizes count as 0 and give an empty window, so shape always gets a length of at
    // least 1.
    numChannels = std::max(numChannels, 0);
    length = std::max(length, 0);
    Signal32 window(numChannels, length);
    if (numChannels == 0 || length == 0)
        return window;
    float* first = window.getWritePointer(0);
    shape(first, length);
    for (int c = 1; c < numChannels; ++c)
        std::memcpy(window.getWritePointer(c), first, sizeof(float) * static_cast<std::size_t>(length));
    return window;
}

template <typename F>
Signal32 makeHalfSampleWindow(int numChannels, int length, F&& f)
{
    return makeWindow(numChannels, length, [&](float* w, int n) {
        for (int i = 0; i < n; ++i)
            w[i] = static_cast<float>(f(2.0 * kPi * (i + 0.5) / n));
    });
}
} // namespace

Signal32 WindowFunctions::generateHammingWindow(int numChannels, int length)
{
    return makeHalfSampleWindow(numChannels, length, [](double t) { return 0.54 - 0.46 * std::cos(t); });
}

Signal32 WindowFunctions::generateHannWindow(int numChannels, int length)
{
    // For length 4 the angles are pi/4, 3pi/4, 5pi/4 and 7pi/4, which gives about 0.146, 0.854,
    // 0.854, 0.146.
    return makeHalfSampleWindow(numChannels, length, [](double t) { return 0.5 - 0.5 * std::cos(t); });
}

Signal32 WindowFunctions::generateSqrtHannWindow(int numChannels, int length)
{
    // sin(theta / 2) with theta = 2 pi (i + 0.5) / n.
    return makeHalfSampleWindow(numChannels, length, [](double t) { return std::sin(t / 2.0); });
}

Signal32 WindowFunctions::generateBlackmanWindow(int numChannels, int length)
{
    return makeHalfSampleWindow(numChannels, length, [](double t) {
        return 0.3635819 - 0.4891775 * std::cos(t) + 0.1365995 * std::cos(2.0 * t) - 0.0106411 * std::cos(3.0 * t);
    });
}

Signal32 WindowFunctions::generateDolphChebyshevWindow(int numChannels, int length, float ratio)
{
    // acosh is undefined below 1.
    const float r = std::isnan(ratio) ? 1.0f : std::max(ratio, 1.0f);
    return makeWindow(numChannels, length, [r](float* w, int n) {
        // One sample would make the order 0 and the division below fail; for two the sum would be
        // empty and leave r anyway.
        if (n <= 2)
        {
            std::fill(w, w + n, r);
            return;
        }
        const double order = n - 1;
        // Chosen so that the polynomial of this order reaches r at x0, while it stays within 1 for
        // arguments up to 1: that is the main-lobe to side-lobe ratio.
        const double x0 = std::cosh(static_cast<double>(std::acosh(r)) / order);
        auto chebyshev = [order](double x) {
            return std::fabs(x) <= 1.0 ? std::cos(order * std::acos(x)) : std::cosh(order * std::acosh(x));
        };
        // For an even n the term at n / 2 is left out: its cosine is 0, and a polynomial of odd
        // order is 0 there.
        const int h = (n - 1) / 2;
        // The polynomial's values and the cosines of the n phases are made
        // once: the sum is then n^2 / 2 multiply-adds.
        std::vector<double> weights(static_cast<std::size_t>(h) + 1, 0.0);
        for (int l = 1; l <= h; ++l)
            weights[static_cast<std::size_t>(l)] = chebyshev(x0 * std::cos(kPi * l / n));
        std::vector<double> cosines(static_cast<std::size_t>(n));
        for (int k = 0; k < n; ++k)
            cosines[static_cast<std::size_t>(k)] = std::cos(2.0 * kPi * k / n);
        for (int i = 0; i <= n / 2; ++i)
        {
            double v = r;
            double sum = 0.0;
            // Steps through l * (i - h) modulo n without multiplying. With n = 8, h = 3 and i = 0
            // the offset is 5 and the phases are 5, 2, 7; both numbers stay below n, so one
            // subtraction is enough.
            const long long offset = ((static_cast<long long>(i - h) % n) + n) % n;
            long long phase = 0;
            for (int l = 1; l <= h; ++l)
            {
                phase += offset;
                if (phase >= n)
                    phase -= n;
                sum += weights[static_cast<std::size_t>(l)] * cosines[static_cast<std::size_t>(phase)];
            }
            v += 2.0 * sum;
            w[i] = static_cast<float>(v);
            w[n - 1 - i] = static_cast<float>(v);
        }
    });
}
} // namespace velk::audio

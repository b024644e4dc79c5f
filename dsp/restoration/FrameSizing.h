#pragma once

// Processing sizes that follow durations, and per-bin helpers.

#include <algorithm>
#include <cmath>
#include <complex>

namespace velk::audio
{
// The power of two nearest to trunc(target), the smaller one on a tie (for d
// and the smallest power of two e not below d: e when e - d < |e/2 - d|,
// else e/2). 0 for a target below 1, not finite or beyond 2^22.
inline int nearestPowerOfTwo(double target)
{
    const double d = std::trunc(target);
    if (!(d >= 1.0) || d > double(1 << 22))
        return 0;
    int e = 1;
    while (double(e) < d)
        e *= 2;
    return (double(e) - d < std::fabs(double(e) / 2.0 - d)) ? e : std::max(e / 2, 1);
}
// |z| without the overflow care of std::abs (hypot), which spectra of audio
// do not need and which costs several times more per bin.
inline float magnitude(std::complex<float> z) noexcept
{
    return std::sqrt(z.real() * z.real() + z.imag() * z.imag());
}
} // namespace velk::audio

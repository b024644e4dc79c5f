#pragma once

// Processing sizes that follow durations, and per-bin helpers.

#include "core/audio/Signals.h"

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
// The frame length for frames of sampleRate / divisor samples (the nearest
// power of two, the smaller one on a tie), or 0 when that frame would have no
// hop of length / hopDivisor samples or would be absurdly long.
inline int frameLengthFor(double sampleRate, double divisor, int hopDivisor)
{
    if (!(sampleRate > 0.0) || !std::isfinite(sampleRate) || !(divisor > 0.0) || hopDivisor < 1)
        return 0;
    const int length = nearestPowerOfTwo(sampleRate / divisor);
    return length / hopDivisor >= 1 ? length : 0;
}

// Gives s exactly this shape on a buffer that only s holds, keeping its
// current buffer when it can (no allocation once the shape has been seen).
template <typename T>
void prepare(Signal<T>& s, int channels, int length)
{
    if (s.getData() == nullptr || s.getData().use_count() > 1)
        s = Signal<T>(channels, length);
    else
        s.setSize(channels, length);
}

// |z| without the overflow care of std::abs (hypot), which spectra of audio
// do not need and which costs several times more per bin.
inline float magnitude(std::complex<float> z) noexcept
{
    return std::sqrt(z.real() * z.real() + z.imag() * z.imag());
}
} // namespace velk::audio

#pragma once

// Small pieces shared by the impulse, clipping and sibilance repair
// processors: frame sizes from durations, reusable scratch blocks and a
// channel matrix applied without allocation.

#include "core/audio/Signals.h"

#include <algorithm>
#include <cmath>

namespace velk::audio::repair
{
// The power of two nearest to sampleRate / divisor (the smaller one on a
// tie), or 0 when that frame would have no hop of frame / hopDivisor samples
// or would be absurdly long.
inline int frameLengthFor(double sampleRate, double divisor, int hopDivisor)
{
    if (!(sampleRate > 0.0) || !std::isfinite(sampleRate) || !(divisor > 0.0))
        return 0;
    const double target = sampleRate / divisor;
    constexpr int largest = 1 << 22;
    if (target > double(largest))
        return 0;
    const int d = int(target);
    int e = 1;
    while (e < d)
        e *= 2;
    const int length = (e - d < std::abs(e / 2 - d)) ? e : e / 2;
    return length / hopDivisor >= 1 ? length : 0;
}

// Gives s exactly this shape on a buffer only s holds, reusing its buffer
// when it can (no allocation once the shape has been seen).
template <typename T>
void prepare(Signal<T>& s, int channels, int length)
{
    if (s.getData() == nullptr || s.getData().use_count() > 1)
        s = Signal<T>(channels, length);
    else
        s.setSize(channels, length);
}

// y = x convolved with the kernel h (taps values), centred: y[j] = sum over k
// of h[k] x[j + post - k] with post = taps - 1 - (taps - 1) / 2, x repeating
// its end values beyond its ends. ext is scratch of n + taps values.
inline void smoothCentred(const float* h, int taps, const float* x, float* y, int n, float* ext)
{
    if (n <= 0)
        return;
    const int before = (taps - 1) / 2;
    const int after = taps - 1 - before;
    std::fill(ext, ext + before, x[0]);
    std::copy(x, x + n, ext + before);
    std::fill(ext + before + n, ext + before + n + after, x[n - 1]);
    for (int j = 0; j < n; ++j)
    {
        float sum = 0.0f;
        const float* e = ext + j + taps - 1;
        for (int k = 0; k < taps; ++k)
            sum += h[k] * e[-k];
        y[j] = sum;
    }
}

// dst = matrix x src, row i of the matrix holding the gains from every source
// channel to destination channel i. dst must not share src's buffer.
inline void applyMatrix(const Signal32& matrix, const Signal32& src, Signal32& dst)
{
    const int n = src.getNumOfSamples();
    const int rows = matrix.getNumOfChannels();
    const int cols = std::min(matrix.getNumOfSamples(), src.getNumOfChannels());
    for (int i = 0; i < rows; ++i)
    {
        float* y = dst.getWritePointer(i);
        std::fill(y, y + n, 0.0f);
        const float* g = matrix.getReadPointer(i);
        for (int j = 0; j < cols; ++j)
        {
            const float* x = src.getReadPointer(j);
            for (int k = 0; k < n; ++k)
                y[k] += g[j] * x[k];
        }
    }
}
} // namespace velk::audio::repair

#include "dsp/dynamics/SweptDelay.h"

#include "core/vector/Multiversion.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace velk::audio::dynamics
{
namespace
{
// The four Lagrange weights at fraction t past the tap at delay k.
inline void lagrangeWeights(float t, float& c0, float& c1, float& c2, float& c3) noexcept
{
    // Products by a sixth rather than divisions: within a unit of the last
    // place, and no division on the per-sample path.
    constexpr float sixth = 1.0f / 6.0f;
    c0 = -t * (t - 1.0f) * (t - 2.0f) * sixth;
    c1 = (t + 1.0f) * (t - 1.0f) * (t - 2.0f) * 0.5f;
    c2 = -(t + 1.0f) * t * (t - 2.0f) * 0.5f;
    c3 = (t + 1.0f) * t * (t - 1.0f) * sixth;
}

// Appends every i in (from, to) where lag[i] differs from lag[i - 1], in
// order. A range whose smallest and largest lag agree has none (reductions
// that vectorise); others are halved, so a piece with a few changes costs
// a few passes rather than a test per sample.
VELK_MULTIVERSION_V4 void cutAtChanges(const int* lag, int from, int to, int* ends, int& count) noexcept
{
    int low = lag[from], high = lag[from];
    for (int i = from + 1; i < to; ++i)
    {
        low = std::min(low, lag[i]);
        high = std::max(high, lag[i]);
    }
    if (low == high)
        return;
    if (to - from <= 16)
    {
        for (int i = from + 1; i < to; ++i)
            if (lag[i] != lag[i - 1])
                ends[count++] = i;
        return;
    }
    const int mid = from + (to - from) / 2;
    cutAtChanges(lag, from, mid, ends, count);
    if (lag[mid] != lag[mid - 1])
        ends[count++] = mid;
    cutAtChanges(lag, mid, to, ends, count);
}
} // namespace

void SweptDelay::prepare(int channelCount, int maxDelaySamples)
{
    channels = std::max(channelCount, 0);
    limit = std::max(maxDelaySamples, 4);
    capacity = limit + 4 + runLength;
    ring.assign(size_t(channels) * size_t(2 * capacity), 0.0f);
    pos = 0;
}

void SweptDelay::clear()
{
    std::fill(ring.begin(), ring.end(), 0.0f);
}

float SweptDelay::read(int channel, double d) const noexcept
{
    if (!(d >= minimumDelay))
        d = minimumDelay;
    const double top = double(limit);
    if (d > top)
        d = top;
    const int k = static_cast<int>(d);
    const float t = static_cast<float>(d - double(k));
    // The second copy lies a capacity on: every delay reads below it.
    const float* row = rowOf(channel) + capacity;
    // Samples at delays k - 1, k, k + 1, k + 2; t runs from k towards k + 1.
    const float ym1 = row[pos - (k - 1)], y0 = row[pos - k], y1 = row[pos - (k + 1)], y2 = row[pos - (k + 2)];
    float c0, c1, c2, c3;
    lagrangeWeights(t, c0, c1, c2, c3);
    return c0 * ym1 + c1 * y0 + c2 * y1 + c3 * y2;
}

// Where one piece of samples reads: per sample its lag (the doubled row's
// index of its newest tap less its place in the piece) and its four
// weights, and the stretches of one lag (the same whole delay).
struct SweptDelay::Taps
{
    // Whole vectors on cache lines: no access splits a line.
    alignas(64) int lag[runLength];
    alignas(64) float w[4][runLength];
    alignas(64) int stretchEnd[runLength];
    int stretches = 0;
};

VELK_MULTIVERSION_V4 void SweptDelay::locate(const double* delays, int m, Taps& taps) const noexcept
{
    alignas(64) float fraction[runLength];
    // Written without branches so that it vectorises; the clamps are
    // read()'s (a delay that is not a number reads at the minimum).
    const double top = double(limit);
    const double* __restrict wanted = delays;
    int* __restrict lag = taps.lag;
    // A piece never crosses the ring's end, so sample i sits at pos + i and
    // its tap at delay k - 1 lies at capacity + pos + i - (k - 1) in the
    // doubled row: lag + i, with lag = capacity + pos + 1 - k.
    const int origin = capacity + pos + 1;
    for (int i = 0; i < m; ++i)
    {
        double d = wanted[i];
        d = d >= minimumDelay ? d : minimumDelay;
        d = d > top ? top : d;
        const int k = static_cast<int>(d);
        fraction[i] = static_cast<float>(d - double(k));
        lag[i] = origin - k;
    }
    for (int i = 0; i < m; ++i)
        lagrangeWeights(fraction[i], taps.w[0][i], taps.w[1][i], taps.w[2][i], taps.w[3][i]);
    // A stretch keeps its whole delay, so its lag stays the same. A slow
    // sweep's piece is mostly one stretch: the smallest and largest lag
    // tell at once (reductions that vectorise); otherwise the piece is cut
    // where the lag changes.
    int low = std::numeric_limits<int>::max(), high = std::numeric_limits<int>::min();
    for (int i = 0; i < m; ++i)
    {
        low = std::min(low, lag[i]);
        high = std::max(high, lag[i]);
    }
    taps.stretches = 0;
    if (high - low == 1)
    {
        // Two whole delays, mostly one after the other: the count of the
        // first one's samples is where the second starts if all of them
        // lead. Counts vectorise.
        const int key = lag[0];
        int same = 0, leading = 0;
        for (int i = 0; i < m; ++i)
            same += lag[i] == key ? 1 : 0;
        for (int i = 0; i < same; ++i)
            leading += lag[i] == key ? 1 : 0;
        if (leading == same)
            taps.stretchEnd[taps.stretches++] = same;
        else
            cutAtChanges(lag, 0, m, taps.stretchEnd, taps.stretches);
    }
    else if (high != low)
        cutAtChanges(lag, 0, m, taps.stretchEnd, taps.stretches);
    taps.stretchEnd[taps.stretches++] = m;
}

VELK_MULTIVERSION_V4 void SweptDelay::enter(int c, const float* x, const float* g, int m) noexcept
{
    // Both copies; the piece ends at the ring's end at the latest.
    float* __restrict to = ring.data() + size_t(c) * size_t(2 * capacity) + size_t(pos);
    float* __restrict mirror = to + capacity;
    if (g != nullptr)
        for (int i = 0; i < m; ++i)
        {
            const float v = x[i] * g[i];
            to[i] = v;
            mirror[i] = v;
        }
    else
        for (int i = 0; i < m; ++i)
        {
            to[i] = x[i];
            mirror[i] = x[i];
        }
}

VELK_MULTIVERSION_V4 void SweptDelay::gather(int c, const Taps& t, float* sum) const noexcept
{
    const float* __restrict taps = rowOf(c);
    float* __restrict y = sum;
    const auto& w = t.w;
    for (int s = 0, i = 0; s < t.stretches; ++s)
    {
        const int end = t.stretchEnd[s];
        // Taps at delays k - 1 .. k + 2 of sample q: indices offset + q down
        // to offset + q - 3.
        const int offset = t.lag[i];
        for (int q = i; q < end; ++q)
            y[q] += w[0][q] * taps[offset + q] + w[1][q] * taps[offset + q - 1] + w[2][q] * taps[offset + q - 2] +
                    w[3][q] * taps[offset + q - 3];
        i = end;
    }
}

VELK_MULTIVERSION_V4 void SweptDelay::gatherTwo(int c, const Taps& t, float* sum0, float* sum1) const noexcept
{
    const float* __restrict a = rowOf(c);
    const float* __restrict b = rowOf(c + 1);
    float* __restrict y0 = sum0;
    float* __restrict y1 = sum1;
    const auto& w = t.w;
    for (int s = 0, i = 0; s < t.stretches; ++s)
    {
        const int end = t.stretchEnd[s];
        const int offset = t.lag[i];
        for (int q = i; q < end; ++q)
        {
            const float w0 = w[0][q], w1 = w[1][q], w2 = w[2][q], w3 = w[3][q];
            const int at = offset + q;
            y0[q] += w0 * a[at] + w1 * a[at - 1] + w2 * a[at - 2] + w3 * a[at - 3];
            y1[q] += w0 * b[at] + w1 * b[at - 1] + w2 * b[at - 2] + w3 * b[at - 3];
        }
        i = end;
    }
}

void SweptDelay::run(const float* const* in, const float* const* gains, int rows, const double* delays,
                     float* const* sum, int n) noexcept
{
    rows = std::clamp(rows, 0, channels);
    Taps taps;
    for (int start = 0; start < n;)
    {
        const int m = std::min({runLength, n - start, capacity - pos});
        locate(delays + start, m, taps);
        for (int c = 0; c < rows; ++c)
            enter(c, in[c] + start, gains != nullptr ? gains[c] + start : nullptr, m);
        int c = 0;
        for (; c + 1 < rows; c += 2)
            gatherTwo(c, taps, sum[c] + start, sum[c + 1] + start);
        if (c < rows)
            gather(c, taps, sum[c] + start);
        start += m;
        pos += m;
        if (pos == capacity)
            pos = 0;
    }
}

void SweptDelay::run(const float* const* in, int rows, const double* const* delays, float* const* sum,
                     int n) noexcept
{
    rows = std::clamp(rows, 0, channels);
    Taps taps;
    for (int start = 0; start < n;)
    {
        const int m = std::min({runLength, n - start, capacity - pos});
        for (int c = 0; c < rows; ++c)
        {
            locate(delays[c] + start, m, taps);
            enter(c, in[c] + start, nullptr, m);
            gather(c, taps, sum[c] + start);
        }
        start += m;
        pos += m;
        if (pos == capacity)
            pos = 0;
    }
}
} // namespace velk::audio::dynamics

#include "dsp/dynamics/SweptDelay.h"

#include "core/vector/Multiversion.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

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
} // namespace

void SweptDelay::prepare(int channelCount, int maxDelaySamples)
{
    channels = std::max(channelCount, 0);
    limit = std::max(maxDelaySamples, 4);
    capacity = limit + 4 + runLength;
    ring.assign(size_t(channels) * size_t(capacity), 0.0f);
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
    const float* row = ring.data() + size_t(channel) * size_t(capacity);
    const auto at = [&](int delay) {
        int i = pos - delay;
        if (i < 0)
            i += capacity;
        return row[i];
    };
    // Samples at delays k - 1, k, k + 1, k + 2; t runs from k towards k + 1.
    const float ym1 = at(k - 1), y0 = at(k), y1 = at(k + 1), y2 = at(k + 2);
    float c0, c1, c2, c3;
    lagrangeWeights(t, c0, c1, c2, c3);
    return c0 * ym1 + c1 * y0 + c2 * y1 + c3 * y2;
}

// Where one piece of samples reads: per sample the ring index of its newest
// tap and its four weights, and the stretches whose taps lie side by side.
struct SweptDelay::Taps
{
    int first[runLength];
    float w[4][runLength];
    int stretchEnd[runLength];
    int stretches = 0;
};

VELK_MULTIVERSION_V4 void SweptDelay::locate(const double* delays, int m, Taps& taps) const noexcept
{
    float fraction[runLength];
    // Written without branches so that it vectorises; the clamps are
    // read()'s (a delay that is not a number reads at the minimum).
    const double top = double(limit);
    const double* __restrict wanted = delays;
    int* __restrict first = taps.first;
    for (int i = 0; i < m; ++i)
    {
        double d = wanted[i];
        d = d >= minimumDelay ? d : minimumDelay;
        d = d > top ? top : d;
        const int k = static_cast<int>(d);
        fraction[i] = static_cast<float>(d - double(k));
        // Sample i sits at pos + i; its tap at delay k - 1 is k - 1 - i
        // before pos.
        int at = pos + i - (k - 1);
        at = at < 0 ? at + capacity : at;
        at = at >= capacity ? at - capacity : at;
        first[i] = at;
    }
    for (int i = 0; i < m; ++i)
        lagrangeWeights(fraction[i], taps.w[0][i], taps.w[1][i], taps.w[2][i], taps.w[3][i]);
    // Stretches with the same whole delay and no wrap read as plain offsets;
    // the rest sample by sample. A sample starts a stretch where its taps do
    // not follow its predecessor's, or where either one's taps wrap; the
    // flags are found without branches, then read eight at a time.
    unsigned char starts[runLength + 8];
    starts[0] = 1;
    for (int i = 1; i < m; ++i)
        starts[i] = static_cast<unsigned char>((first[i] != first[i - 1] + 1) | (first[i] < 3) | (first[i - 1] < 3));
    std::memset(starts + m, 1, 8);
    taps.stretches = 0;
    for (int i = 1; i <= m; ++i)
    {
        std::uint64_t eight;
        while (i + 8 <= m && (std::memcpy(&eight, starts + i, 8), eight == 0))
            i += 8;
        if (starts[i] != 0)
            taps.stretchEnd[taps.stretches++] = i;
    }
}

VELK_MULTIVERSION_V4 void SweptDelay::enter(int c, const float* x, const float* g, int m) noexcept
{
    float* row = ring.data() + size_t(c) * size_t(capacity);
    // The piece enters in at most two contiguous stretches.
    const int head = std::min(m, capacity - pos);
    float* __restrict to = row + pos;
    if (g != nullptr)
    {
        for (int i = 0; i < head; ++i)
            to[i] = x[i] * g[i];
        for (int i = head; i < m; ++i)
            row[i - head] = x[i] * g[i];
    }
    else
    {
        std::copy(x, x + head, to);
        std::copy(x + head, x + m, row);
    }
}

VELK_MULTIVERSION_V4 void SweptDelay::gather(int c, const Taps& t, float* sum) const noexcept
{
    const float* __restrict taps = ring.data() + size_t(c) * size_t(capacity);
    float* __restrict y = sum;
    const auto& w = t.w;
    for (int s = 0, i = 0; s < t.stretches; ++s)
    {
        const int end = t.stretchEnd[s];
        if (t.first[i] >= 3)
        {
            // Taps at delays k - 1 .. k + 2 of sample q: ring indices
            // offset + q down to offset + q - 3.
            const int offset = t.first[i] - i;
            for (int q = i; q < end; ++q)
                y[q] += w[0][q] * taps[offset + q] + w[1][q] * taps[offset + q - 1] + w[2][q] * taps[offset + q - 2] +
                        w[3][q] * taps[offset + q - 3];
            i = end;
            continue;
        }
        int at = t.first[i];
        const float ym1 = taps[at];
        at = at == 0 ? capacity - 1 : at - 1;
        const float y0 = taps[at];
        at = at == 0 ? capacity - 1 : at - 1;
        const float y1 = taps[at];
        at = at == 0 ? capacity - 1 : at - 1;
        const float y2 = taps[at];
        y[i] += w[0][i] * ym1 + w[1][i] * y0 + w[2][i] * y1 + w[3][i] * y2;
        i = end;
    }
}

void SweptDelay::run(const float* const* in, const float* const* gains, int rows, const double* delays,
                     float* const* sum, int n) noexcept
{
    rows = std::clamp(rows, 0, channels);
    Taps taps;
    for (int start = 0; start < n; start += runLength)
    {
        const int m = std::min(runLength, n - start);
        locate(delays + start, m, taps);
        for (int c = 0; c < rows; ++c)
        {
            enter(c, in[c] + start, gains != nullptr ? gains[c] + start : nullptr, m);
            gather(c, taps, sum[c] + start);
        }
        pos += m;
        if (pos >= capacity)
            pos -= capacity;
    }
}

void SweptDelay::run(const float* const* in, int rows, const double* const* delays, float* const* sum,
                     int n) noexcept
{
    rows = std::clamp(rows, 0, channels);
    Taps taps;
    for (int start = 0; start < n; start += runLength)
    {
        const int m = std::min(runLength, n - start);
        for (int c = 0; c < rows; ++c)
        {
            locate(delays[c] + start, m, taps);
            enter(c, in[c] + start, nullptr, m);
            gather(c, taps, sum[c] + start);
        }
        pos += m;
        if (pos >= capacity)
            pos -= capacity;
    }
}
} // namespace velk::audio::dynamics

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
// The four Lagrange weights at fraction t past the tap at delay k (of one
// sample, or lane by lane of a vector).
template <typename T>
inline void lagrangeWeights(const T& t, T& c0, T& c1, T& c2, T& c3) noexcept
{
    // Products by a sixth rather than divisions: within a unit of the last
    // place, and no division on the per-sample path.
    // The outer pairs' products are shared: t (t - 1) and (t + 1) (t - 2).
    constexpr float sixth = 1.0f / 6.0f;
    const T inner = t * (t - 1.0f), outer = (t + 1.0f) * (t - 2.0f);
    c0 = inner * (t - 2.0f) * -sixth;
    c1 = outer * (t - 1.0f) * 0.5f;
    c2 = outer * t * -0.5f;
    c3 = inner * (t + 1.0f) * sixth;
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
// Vectors of the one-pass run below: eight samples of a piece at a time,
// in vectors of one AVX register each (wider generic vectors go through
// memory on AVX2).
constexpr int lanes = 8;
// Rows handed to the out-of-line reads at once.
constexpr int maxRows = 8;
typedef float Floats8 __attribute__((vector_size(32)));
typedef float Floats4 __attribute__((vector_size(16)));
typedef double Doubles4 __attribute__((vector_size(32)));
typedef int Ints8 __attribute__((vector_size(32)));
typedef int Ints4 __attribute__((vector_size(16)));

// Unaligned loads and stores (by reference: vectors passed by value change
// the calling convention between instruction sets).
template <typename V, typename T>
inline void load(V& v, const T* p) noexcept
{
    std::memcpy(&v, p, sizeof v);
}

template <typename T, typename V>
inline void store(T* p, const V& v) noexcept
{
    std::memcpy(p, &v, sizeof v);
}

// Four delays clamped as read() clamps them (not a number: the minimum),
// their whole parts' lags from origin and their fractions.
inline void wholeAndFraction(const double* delays, double top, int origin, Ints4& lag, Floats4& fraction) noexcept
{
    const Doubles4 low = Doubles4{} + SweptDelay::minimumDelay, high = Doubles4{} + top;
    Doubles4 d;
    load(d, delays);
    d = d >= low ? d : low;
    d = d > high ? high : d;
    const Ints4 k = __builtin_convertvector(d, Ints4);
    fraction = __builtin_convertvector(d - __builtin_convertvector(k, Doubles4), Floats4);
    lag = origin - k;
}

inline bool allEqual(const Ints8& a, int value) noexcept
{
    const Ints8 spread = a - value;
    std::uint64_t words[4];
    std::memcpy(words, &spread, sizeof words);
    return (words[0] | words[1] | words[2] | words[3]) == 0;
}

// Eight samples of more than two whole delays (a fast sweep), lane by lane
// into y[c] for every row: taps of lane j from row c + lag[j] + j down.
// Out of line, so that the common paths keep their registers.
__attribute__((noinline)) void readLanes(const float* const* rows, int count, const int* lag, const float* const* w,
                                         float* const* y) noexcept
{
    for (int c = 0; c < count; ++c)
        for (int j = 0; j < lanes; ++j)
        {
            const float* at = rows[c] + lag[j] + j;
            y[c][j] += w[0][j] * at[0] + w[1][j] * at[-1] + w[2][j] * at[-2] + w[3][j] * at[-3];
        }
}
} // namespace

void SweptDelay::prepare(int channelCount, int maxDelaySamples)
{
    channels = std::max(channelCount, 0);
    limit = std::max(maxDelaySamples, 4);
    // Sample at delay limit + 2 (the last tap) lies that far back. A slide
    // copies no more than the writes since the last one.
    history = limit + 4;
    length = history + std::max(slideEvery, history);
    ring.assign(size_t(channels) * size_t(length), 0.0f);
    entries.assign(size_t(channels), nullptr);
    at = history;
}

void SweptDelay::clear()
{
    std::fill(ring.begin(), ring.end(), 0.0f);
}

void SweptDelay::slide() noexcept
{
    for (int c = 0; c < channels; ++c)
    {
        float* row = ring.data() + size_t(c) * size_t(length);
        std::memmove(row, row + (length - history), sizeof(float) * size_t(history));
    }
    at = history;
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
    const float* row = rowOf(channel);
    // Samples at delays k - 1, k, k + 1, k + 2; t runs from k towards k + 1.
    const float ym1 = row[at - (k - 1)], y0 = row[at - k], y1 = row[at - (k + 1)], y2 = row[at - (k + 2)];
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
    // A piece never crosses the row's end, so sample i sits at at + i and
    // its tap at delay k - 1 lies at at + i - (k - 1): lag + i, with
    // lag = at + 1 - k.
    const int origin = at + 1;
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
    // The piece ends at the row's end at the latest.
    float* __restrict to = ring.data() + size_t(c) * size_t(length) + size_t(at);
    if (g != nullptr)
        for (int i = 0; i < m; ++i)
            to[i] = x[i] * g[i];
    else
        std::copy(x, x + m, to);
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

VELK_MULTIVERSION_V4 void SweptDelay::readShared(int rows, const double* allDelays, float* const* sum, int start,
                                                 int m) noexcept
{
    // The piece has entered the line already (a read of a sample just
    // stored in the same pass waits for the store); its delays' lags and
    // weights are taken, then every channel's reads go eight samples at a
    // time. Eight samples of one or two whole delays read runs of
    // neighbouring taps; others read sample by sample. The arithmetic is
    // read()'s, operation by operation.
    const double top = double(limit);
    const int origin = at + 1;
    const double* delays = allDelays + start;
    // A stereo line's two rows, held for the whole piece; other counts go
    // row by row.
    const bool pair = rows == 2;
    const float* const pairTaps[2] = {pair ? rowOf(0) : nullptr, pair ? rowOf(1) : nullptr};
    float* const pairSums[2] = {pair ? sum[0] + start : nullptr, pair ? sum[1] + start : nullptr};
    const auto eachRow = [&](auto&& read) {
        if (pair)
        {
            read(pairTaps[0], pairSums[0]);
            read(pairTaps[1], pairSums[1]);
        }
        else
            for (int c = 0; c < rows; ++c)
                read(rowOf(c), sum[c] + start);
    };
    // The lags and weights of the whole vectors first, in passes of their
    // own: the reading pass keeps its registers for the taps.
    const int vectors = m / lanes * lanes;
    alignas(32) int lags[runLength];
    alignas(32) float weights[4][runLength];
    for (int i = 0; i < vectors; i += lanes / 2)
    {
        Ints4 lag;
        Floats4 t;
        wholeAndFraction(delays + i, top, origin, lag, t);
        store(lags + i, lag);
        store(weights[0] + i, t);
    }
    for (int i = 0; i < vectors; i += lanes)
    {
        Floats8 t, w0, w1, w2, w3;
        load(t, weights[0] + i);
        lagrangeWeights(t, w0, w1, w2, w3);
        store(weights[0] + i, w0);
        store(weights[1] + i, w1);
        store(weights[2] + i, w2);
        store(weights[3] + i, w3);
    }
    int q = 0;
    for (; q + lanes <= m; q += lanes)
    {
        Ints8 lag;
        load(lag, lags + q);
        Floats8 w0, w1, w2, w3;
        load(w0, weights[0] + q);
        load(w1, weights[1] + q);
        load(w2, weights[2] + q);
        load(w3, weights[3] + q);
        // Lanes of at most two whole delays (a slow sweep's eight samples
        // mostly): both readings of every lane, each lane keeping its own.
        const int first = lag[0], last = lag[lanes - 1];
        const auto reading = [&](const float* row, int lag, Floats8& to) {
            const float* at = row + lag + q;
            Floats8 a, b, c, d;
            load(a, at);
            load(b, at - 1);
            load(c, at - 2);
            load(d, at - 3);
            to = w0 * a + w1 * b + w2 * c + w3 * d;
        };
        if (allEqual(lag, first))
            eachRow([&](const float* row, float* rowSum) {
                float* y = rowSum + q;
                Floats8 sumNow, r0;
                load(sumNow, y);
                reading(row, first, r0);
                store(y, sumNow + r0);
            });
        else if (const Ints8 firstLanes = lag == first; allEqual((lag == last) | firstLanes, -1))
            eachRow([&](const float* row, float* rowSum) {
                float* y = rowSum + q;
                Floats8 sumNow, r0, r1;
                load(sumNow, y);
                reading(row, first, r0);
                reading(row, last, r1);
                r0 = firstLanes != 0 ? r0 : r1;
                store(y, sumNow + r0);
            });
        else
        {
            const float* const w[4] = {weights[0] + q, weights[1] + q, weights[2] + q, weights[3] + q};
            const float* taps[maxRows];
            float* y[maxRows];
            for (int from = 0; from < rows; from += maxRows)
            {
                const int count = std::min(maxRows, rows - from);
                for (int c = 0; c < count; ++c)
                {
                    taps[c] = rowOf(from + c) + q;
                    y[c] = sum[from + c] + start + q;
                }
                readLanes(taps, count, lags + q, w, y);
            }
        }
    }
    // The rest sample by sample.
    for (; q < m; ++q)
    {
        double d = delays[q];
        d = d >= minimumDelay ? d : minimumDelay;
        d = d > top ? top : d;
        const int k = static_cast<int>(d);
        float c0, c1, c2, c3;
        lagrangeWeights(static_cast<float>(d - double(k)), c0, c1, c2, c3);
        for (int c = 0; c < rows; ++c)
        {
            const float* at = rowOf(c) + origin - k + q;
            sum[c][start + q] += c0 * at[0] + c1 * at[-1] + c2 * at[-2] + c3 * at[-3];
        }
    }
}

void SweptDelay::run(const float* const* in, const float* const* gains, int rows, const double* delays,
                     float* const* sum, int n) noexcept
{
    // What enters: the input, times its gains where they are given.
    struct Scaled final : Source
    {
        Scaled(SweptDelay& l, const float* const* x, const float* const* g, int r) : line(l), in(x), gains(g), rows(r) {}
        void enter(int start, int m, float* const*) noexcept override
        {
            for (int c = 0; c < rows; ++c)
                line.enter(c, in[c] + start, gains != nullptr ? gains[c] + start : nullptr, m);
        }
        SweptDelay& line;
        const float* const* in;
        const float* const* gains;
        int rows;
    } source(*this, in, gains, std::clamp(rows, 0, channels));
    run(source, rows, delays, sum, n);
}

void SweptDelay::run(Source& source, int rows, const double* delays, float* const* sum, int n) noexcept
{
    rows = std::clamp(rows, 0, channels);
    for (int start = 0; start < n;)
    {
        const int m = std::min({runLength, n - start, length - at});
        for (int c = 0; c < rows; ++c)
            entries[size_t(c)] = ring.data() + size_t(c) * size_t(length) + size_t(at);
        source.enter(start, m, entries.data());
        readShared(rows, delays, sum, start, m);
        start += m;
        at += m;
        if (at == length)
            slide();
    }
}

void SweptDelay::run(const float* const* in, int rows, const double* const* delays, float* const* sum,
                     int n) noexcept
{
    rows = std::clamp(rows, 0, channels);
    Taps taps;
    for (int start = 0; start < n;)
    {
        const int m = std::min({runLength, n - start, length - at});
        for (int c = 0; c < rows; ++c)
        {
            locate(delays[c] + start, m, taps);
            enter(c, in[c] + start, nullptr, m);
            gather(c, taps, sum[c] + start);
        }
        start += m;
        at += m;
        if (at == length)
            slide();
    }
}
} // namespace velk::audio::dynamics

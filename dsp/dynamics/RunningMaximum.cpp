#include "dsp/dynamics/RunningMaximum.h"

#include <algorithm>
#include <limits>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace velk::audio
{
namespace
{
constexpr float none = -std::numeric_limits<float>::infinity();

// std::max(a, b): a unless b is larger.
inline float maxOf(float a, float b) noexcept
{
    return a < b ? b : a;
}

#if defined(__SSE__)
// Lane-wise std::max(a, b).
inline __m128 maxOf(__m128 a, __m128 b) noexcept
{
    return _mm_max_ps(b, a);
}
#endif

// Running maxima of x (in place, n samples), starting from `carry`; the last
// one is returned. Four at a time: a scan inside the four, then the carry.
inline float prefixMaxima(float* x, int n, float carry) noexcept
{
    int k = 0;
#if defined(__SSE__)
    __m128 c = _mm_set1_ps(carry);
    for (; k + 4 <= n; k += 4)
    {
        __m128 v = _mm_loadu_ps(x + k);
        v = maxOf(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 1, 0, 0)));
        v = maxOf(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 0, 0, 0)));
        v = maxOf(c, v);
        _mm_storeu_ps(x + k, v);
        c = _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3));
    }
    carry = _mm_cvtss_f32(c);
#endif
    for (; k < n; ++k)
        x[k] = carry = maxOf(carry, x[k]);
    return carry;
}

// Suffix maxima of x in place (x[k] becomes the maximum of x[k .. n - 1]).
inline void suffixMaxima(float* x, int n) noexcept
{
    float carry = none;
    int k = n;
    for (; k % 4 != 0; --k)
        x[k - 1] = carry = maxOf(carry, x[k - 1]);
#if defined(__SSE__)
    __m128 c = _mm_set1_ps(carry);
    for (; k >= 4; k -= 4)
    {
        __m128 v = _mm_loadu_ps(x + k - 4);
        v = maxOf(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 2, 1)));
        v = maxOf(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 2)));
        v = maxOf(c, v);
        _mm_storeu_ps(x + k - 4, v);
        c = _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 0, 0, 0));
    }
#else
    for (; k > 0; --k)
        x[k - 1] = carry = maxOf(carry, x[k - 1]);
#endif
}

// Lane-wise out[k] = std::max(suffix[k], prefix[k]).
inline void joinMaxima(const float* suffix, const float* prefix, float* out, int n) noexcept
{
    int k = 0;
#if defined(__SSE__)
    for (; k + 4 <= n; k += 4)
        _mm_storeu_ps(out + k, maxOf(_mm_loadu_ps(suffix + k), _mm_loadu_ps(prefix + k)));
#endif
    for (; k < n; ++k)
        out[k] = maxOf(suffix[k], prefix[k]);
}
} // namespace

void RunningMaximum::prepare(Channel& ch, int window)
{
    unsigned cap = 16;
    while (cap < static_cast<unsigned>(window) + 1u)
        cap *= 2;
    if (cap > ch.mask + 1u || ch.history.empty())
    {
        // Keep the most recent inputs at the same distance behind the write
        // index.
        std::vector<float> next(cap, none);
        if (!ch.history.empty())
            for (unsigned k = 1; k <= ch.mask + 1u; ++k)
                next[(ch.write - k) & (cap - 1)] = ch.history[(ch.write - k) & ch.mask];
        ch.history.swap(next);
        ch.mask = cap - 1;
    }
    if (ch.suffix.size() < static_cast<size_t>(window) + 1)
        ch.suffix.resize(static_cast<size_t>(window) + 1, none);
}

void RunningMaximum::run(Channel& ch, const float* in, float* out, int n)
{
    // Per segment piece: the inputs into the ring, their running maximum
    // (in out), then each joined with the previous segment's suffix maximum
    // (none beyond the window's end, for the segment's last input). A full
    // segment then gets its own suffix maxima from the ring.
    const int w = ch.window;
    float* history = ch.history.data();
    float* suffix = ch.suffix.data();
    const unsigned size = ch.mask + 1u;
    suffix[w] = none;
    for (int j = 0; j < n;)
    {
        const int steps = std::min(w - ch.phase, n - j);
        for (int k = 0; k < steps;)
        {
            const int piece = std::min(steps - k, static_cast<int>(size - ch.write));
            std::copy_n(in + j + k, piece, history + ch.write);
            ch.write = (ch.write + static_cast<unsigned>(piece)) & ch.mask;
            k += piece;
        }
        if (out != in)
            std::copy_n(in + j, steps, out + j);
        ch.prefix = prefixMaxima(out + j, steps, ch.prefix);
        joinMaxima(suffix + ch.phase + 1, out + j, out + j, steps);
        ch.phase += steps;
        j += steps;
        if (ch.phase == w)
        {
            // The segment's inputs, oldest first, then their suffix maxima.
            const unsigned from = (ch.write - static_cast<unsigned>(w)) & ch.mask;
            const int first = std::min(w, static_cast<int>(size - from));
            std::copy_n(history + from, first, suffix);
            std::copy_n(history, w - first, suffix + first);
            suffixMaxima(suffix, w);
            ch.phase = 0;
            ch.prefix = none;
        }
    }
    ch.filled = std::min(ch.filled + n, w);
}

void RunningMaximum::processRows(float* const* rows, int count, int n)
{
    const int C = std::min(count, numChannels);
    for (int c = 0; c < C; ++c)
        processRow(c, rows[c], rows[c], n);
}

void RunningMaximum::relayout(Channel& ch, int window)
{
    prepare(ch, window);
    // The inputs still reachable, replayed into segments of the new length.
    const int keep = std::min(ch.filled, window);
    ch.window = window;
    ch.phase = 0;
    ch.prefix = none;
    std::fill(ch.suffix.begin(), ch.suffix.end(), none);
    ch.filled = 0;
    unsigned from = ch.write - static_cast<unsigned>(keep);
    ch.write = from & ch.mask;
    float block[64], sink[64];
    for (int done = 0; done < keep;)
    {
        const int m = std::min(keep - done, 64);
        for (int k = 0; k < m; ++k)
            block[k] = ch.history[(from + static_cast<unsigned>(k)) & ch.mask];
        run(ch, block, sink, m);
        from += static_cast<unsigned>(m);
        done += m;
    }
}

void RunningMaximum::processRow(int channel, const float* in, float* out, int n)
{
    Channel& ch = channels[static_cast<size_t>(channel)];
    const int w = std::max(windowLength, 1);
    if (ch.window != w)
        relayout(ch, w);
    run(ch, in, out, n);
}

void RunningMaximum::forget(Channel& ch)
{
    std::fill(ch.history.begin(), ch.history.end(), none);
    std::fill(ch.suffix.begin(), ch.suffix.end(), none);
    ch.phase = 0;
    ch.prefix = none;
    ch.filled = 0;
    ch.window = 0;
}

void RunningMaximum::setNumChannels(int count)
{
    count = std::max(count, 0);
    // Rings of dropped channels stay for reuse; an added channel starts empty.
    if (static_cast<int>(channels.size()) < count)
        channels.resize(static_cast<size_t>(count));
    for (int c = numChannels; c < count; ++c)
        forget(channels[static_cast<size_t>(c)]);
    numChannels = count;
}

void RunningMaximum::reserve(int count, int window)
{
    if (static_cast<int>(channels.size()) < count)
        channels.resize(static_cast<size_t>(count));
    for (auto& ch : channels)
        prepare(ch, std::max(window, 1));
}

void RunningMaximum::clear()
{
    for (auto& ch : channels)
        forget(ch);
    numChannels = 0;
}
} // namespace velk::audio

#include "dsp/dynamics/RunningMaximum.h"

#include <algorithm>
#include <limits>

namespace velk::audio
{
namespace
{
constexpr float none = -std::numeric_limits<float>::infinity();
}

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
    const int w = ch.window;
    float* history = ch.history.data();
    const float* suffix = ch.suffix.data();
    const unsigned mask = ch.mask;
    unsigned write = ch.write;
    int phase = ch.phase;
    float prefix = ch.prefix;
    int j = 0;
    while (j < n)
    {
        const int steps = std::min(w - 1 - phase, n - j);
        for (int k = 0; k < steps; ++k, ++j)
        {
            const float v = in[j];
            history[write] = v;
            write = (write + 1) & mask;
            prefix = std::max(prefix, v);
            out[j] = std::max(suffix[++phase], prefix);
        }
        if (j == n)
            break;
        // The segment's last input: the window is this segment.
        const float v = in[j];
        history[write] = v;
        write = (write + 1) & mask;
        out[j++] = std::max(prefix, v);
        float s = none;
        for (int k = w - 1; k >= 0; --k)
        {
            s = std::max(s, history[(write - static_cast<unsigned>(w - k)) & mask]);
            ch.suffix[static_cast<size_t>(k)] = s;
        }
        phase = 0;
        prefix = none;
    }
    ch.write = write;
    ch.phase = phase;
    ch.prefix = prefix;
    ch.filled = std::min(ch.filled + n, w);
}

void RunningMaximum::runPair(Channel& a, Channel& b, const float* inA, const float* inB, float* outA, float* outB,
                             int n)
{
    // Both channels laid out alike: the steps of run, interleaved, so that
    // their running maxima do not wait on each other.
    const int w = a.window;
    float* ha = a.history.data();
    float* hb = b.history.data();
    const float* sa = a.suffix.data();
    const float* sb = b.suffix.data();
    const unsigned mask = a.mask;
    unsigned write = a.write;
    int phase = a.phase;
    float pa = a.prefix, pb = b.prefix;
    int j = 0;
    while (j < n)
    {
        const int steps = std::min(w - 1 - phase, n - j);
        for (int k = 0; k < steps; ++k, ++j)
        {
            const float va = inA[j], vb = inB[j];
            ha[write] = va;
            hb[write] = vb;
            write = (write + 1) & mask;
            pa = std::max(pa, va);
            pb = std::max(pb, vb);
            ++phase;
            outA[j] = std::max(sa[phase], pa);
            outB[j] = std::max(sb[phase], pb);
        }
        if (j == n)
            break;
        const float va = inA[j], vb = inB[j];
        ha[write] = va;
        hb[write] = vb;
        write = (write + 1) & mask;
        outA[j] = std::max(pa, va);
        outB[j] = std::max(pb, vb);
        ++j;
        float xa = none, xb = none;
        for (int k = w - 1; k >= 0; --k)
        {
            const unsigned at = (write - static_cast<unsigned>(w - k)) & mask;
            xa = std::max(xa, ha[at]);
            xb = std::max(xb, hb[at]);
            a.suffix[static_cast<size_t>(k)] = xa;
            b.suffix[static_cast<size_t>(k)] = xb;
        }
        phase = 0;
        pa = none;
        pb = none;
    }
    a.write = b.write = write;
    a.phase = b.phase = phase;
    a.prefix = pa;
    b.prefix = pb;
    a.filled = std::min(a.filled + n, w);
    b.filled = std::min(b.filled + n, w);
}

void RunningMaximum::processRows(float* const* rows, int count, int n)
{
    const int w = std::max(windowLength, 1);
    const int C = std::min(count, numChannels);
    int c = 0;
    for (; c + 1 < C; c += 2)
    {
        Channel& a = channels[static_cast<size_t>(c)];
        Channel& b = channels[static_cast<size_t>(c + 1)];
        if (a.window != w)
            relayout(a, w);
        if (b.window != w)
            relayout(b, w);
        if (a.phase == b.phase && a.write == b.write && a.mask == b.mask)
            runPair(a, b, rows[c], rows[c + 1], rows[c], rows[c + 1], n);
        else
        {
            run(a, rows[c], rows[c], n);
            run(b, rows[c + 1], rows[c + 1], n);
        }
    }
    for (; c < C; ++c)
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

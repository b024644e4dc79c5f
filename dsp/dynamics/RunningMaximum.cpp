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

namespace
{
// The steps of one segment for L channels laid out alike, four inputs at a
// time: the maxima inside a group of four do not wait on the running one,
// which then moves once per group (max is exact, so the values are those
// of one step per input).
template <int L>
struct Lanes
{
    float* history[L];
    const float* suffix[L];
    float* suffixOut[L];
    const float* in[L];
    float* out[L];
    float prefix[L];
};

template <int L>
inline void runSteps(Lanes<L>& s, unsigned mask, unsigned& write, int& phase, int& j, int steps)
{
    int k = 0;
    for (; k + 4 <= steps; k += 4, j += 4, phase += 4)
        for (int l = 0; l < L; ++l)
        {
            const float v0 = s.in[l][j], v1 = s.in[l][j + 1], v2 = s.in[l][j + 2], v3 = s.in[l][j + 3];
            float* h = s.history[l];
            h[write] = v0;
            h[(write + 1) & mask] = v1;
            h[(write + 2) & mask] = v2;
            h[(write + 3) & mask] = v3;
            const float m01 = std::max(v0, v1), m012 = std::max(m01, v2), m0123 = std::max(m01, std::max(v2, v3));
            const float p = s.prefix[l];
            const float* x = s.suffix[l] + phase;
            float* o = s.out[l] + j;
            o[0] = std::max(x[1], std::max(p, v0));
            o[1] = std::max(x[2], std::max(p, m01));
            o[2] = std::max(x[3], std::max(p, m012));
            o[3] = std::max(x[4], std::max(p, m0123));
            s.prefix[l] = std::max(p, m0123);
            if (l == L - 1)
                write = (write + 4) & mask;
        }
    for (; k < steps; ++k, ++j)
    {
        ++phase;
        for (int l = 0; l < L; ++l)
        {
            const float v = s.in[l][j];
            s.history[l][write] = v;
            s.prefix[l] = std::max(s.prefix[l], v);
            s.out[l][j] = std::max(s.suffix[l][phase], s.prefix[l]);
        }
        write = (write + 1) & mask;
    }
}

// The suffix maxima of the segment that just ended (the last w inputs), four
// at a time as above.
template <int L>
inline void segmentSuffixes(Lanes<L>& s, unsigned mask, unsigned write, int w)
{
    float run[L];
    for (int l = 0; l < L; ++l)
        run[l] = none;
    int k = w - 1;
    for (; k >= 3; k -= 4)
        for (int l = 0; l < L; ++l)
        {
            const float* h = s.history[l];
            const float a = h[(write - static_cast<unsigned>(w - k)) & mask];
            const float b = std::max(a, h[(write - static_cast<unsigned>(w - k + 1)) & mask]);
            const float c = std::max(b, h[(write - static_cast<unsigned>(w - k + 2)) & mask]);
            const float d = std::max(c, h[(write - static_cast<unsigned>(w - k + 3)) & mask]);
            float* x = s.suffixOut[l];
            x[k] = std::max(run[l], a);
            x[k - 1] = std::max(run[l], b);
            x[k - 2] = std::max(run[l], c);
            x[k - 3] = std::max(run[l], d);
            run[l] = std::max(run[l], d);
        }
    for (; k >= 0; --k)
        for (int l = 0; l < L; ++l)
        {
            run[l] = std::max(run[l], s.history[l][(write - static_cast<unsigned>(w - k)) & mask]);
            s.suffixOut[l][k] = run[l];
        }
}

template <int L>
void runLanes(Lanes<L>& s, int w, unsigned mask, unsigned& write, int& phase, int n)
{
    int j = 0;
    while (j < n)
    {
        runSteps<L>(s, mask, write, phase, j, std::min(w - 1 - phase, n - j));
        if (j == n)
            break;
        // The segment's last input: the window is this segment.
        for (int l = 0; l < L; ++l)
        {
            const float v = s.in[l][j];
            s.history[l][write] = v;
            s.out[l][j] = std::max(s.prefix[l], v);
            s.prefix[l] = none;
        }
        write = (write + 1) & mask;
        ++j;
        segmentSuffixes<L>(s, mask, write, w);
        phase = 0;
    }
}
} // namespace

void RunningMaximum::run(Channel& ch, const float* in, float* out, int n)
{
    Lanes<1> s{{ch.history.data()}, {ch.suffix.data()}, {ch.suffix.data()}, {in}, {out}, {ch.prefix}};
    runLanes<1>(s, ch.window, ch.mask, ch.write, ch.phase, n);
    ch.prefix = s.prefix[0];
    ch.filled = std::min(ch.filled + n, ch.window);
}

void RunningMaximum::runPair(Channel& a, Channel& b, const float* inA, const float* inB, float* outA, float* outB,
                             int n)
{
    // Both channels laid out alike: their steps interleaved, so that their
    // running maxima do not wait on each other.
    Lanes<2> s{{a.history.data(), b.history.data()},
               {a.suffix.data(), b.suffix.data()},
               {a.suffix.data(), b.suffix.data()},
               {inA, inB},
               {outA, outB},
               {a.prefix, b.prefix}};
    runLanes<2>(s, a.window, a.mask, a.write, a.phase, n);
    b.write = a.write;
    b.phase = a.phase;
    a.prefix = s.prefix[0];
    b.prefix = s.prefix[1];
    a.filled = std::min(a.filled + n, a.window);
    b.filled = std::min(b.filled + n, a.window);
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

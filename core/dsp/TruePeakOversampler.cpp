#include "core/dsp/TruePeakOversampler.h"

#include "core/vector/Multiversion.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>

#if defined(__GNUC__) && !defined(__clang__)
// Products and sums are allowed to fuse (FMA) where the processor has it.
#pragma GCC optimize("fp-contract=fast")
#endif
// The vector helpers are always inlined; no vector crosses a call.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace velk::audio
{
namespace
{
double besselI0(double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 80; ++k)
    {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
        if (term < sum * 1e-17)
            break;
    }
    return sum;
}

constexpr double kaiserBeta = 6.0;
constexpr int taps = TruePeakOversampler::tapsPerPhase;
constexpr int past = taps - 1;
// Phase 0's one non-zero tap: output 4i is history sample i + this.
constexpr int directTap = taps / 2 - 1;
constexpr int lanes = 8;
constexpr int interpolated = TruePeakOversampler::factor - 1;
} // namespace

// The kernels, built per instruction set level. h points at a channel's
// history (past samples, then the block); outputs i = 0 .. n - 1 of a phase
// read h[i] to h[i + taps - 1]. spread holds, per tap m, phases 1 to 3 each
// over eight lanes; phaseTaps the same taps per phase, for the last outputs.
namespace truepeak_kernels
{
typedef float V8 __attribute__((vector_size(32)));
typedef int32_t I8 __attribute__((vector_size(32)));

inline __attribute__((always_inline)) V8 load8(const float* p)
{
    V8 v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

inline __attribute__((always_inline)) void store8(float* p, const V8& v)
{
    std::memcpy(p, &v, sizeof(v));
}

inline __attribute__((always_inline)) V8 magnitude(V8 v)
{
    return V8(I8(v) & (I8{} + 0x7fffffff));
}

// Phases 1 to 3 of outputs i .. i + 7 for C channels at once: each input
// vector is loaded once for the three phases, each tap vector once for the
// channels.
template <int C>
inline __attribute__((always_inline)) void phasesAt(const float* const* h, int i, const float* spread,
                                                    V8 (&out)[C][interpolated])
{
    for (int c = 0; c < C; ++c)
        for (int p = 0; p < interpolated; ++p)
            out[c][p] = V8{};
    for (int m = 0; m < taps; ++m)
    {
        const float* s = spread + m * interpolated * lanes;
        const V8 t1 = load8(s), t2 = load8(s + lanes), t3 = load8(s + 2 * lanes);
        for (int c = 0; c < C; ++c)
        {
            const V8 x = load8(h[c] + i + m);
            out[c][0] += t1 * x;
            out[c][1] += t2 * x;
            out[c][2] += t3 * x;
        }
    }
}

// Phase p (1 to 3) of output i alone, summed in the vector code's order.
inline __attribute__((always_inline)) float phaseAt(const float* h, int i, const float* phaseTaps)
{
    float sum = 0.0f;
    for (int m = 0; m < taps; ++m)
        sum += phaseTaps[m] * h[i + m];
    return sum;
}

template <int C>
inline __attribute__((always_inline)) float peakOf(const float* const* h, int n, const float* spread,
                                                   const float* phaseTaps)
{
    V8 most{};
    int i = 0;
    for (; i + lanes <= n; i += lanes)
    {
        V8 q[C][interpolated];
        phasesAt<C>(h, i, spread, q);
        for (int c = 0; c < C; ++c)
        {
            const V8 direct = magnitude(load8(h[c] + i + directTap));
            most = most < direct ? direct : most;
            for (int p = 0; p < interpolated; ++p)
            {
                const V8 a = magnitude(q[c][p]);
                most = most < a ? a : most;
            }
        }
    }
    float peak = 0.0f;
    for (int l = 0; l < lanes; ++l)
        peak = std::max(peak, most[l]);
    for (; i < n; ++i)
        for (int c = 0; c < C; ++c)
        {
            peak = std::max(peak, std::abs(h[c][i + directTap]));
            for (int p = 1; p <= interpolated; ++p)
                peak = std::max(peak, std::abs(phaseAt(h[c], i, phaseTaps + p * taps)));
        }
    return peak;
}

template <int C>
inline __attribute__((always_inline)) void streamOf(const float* const* h, float* const* y, int n,
                                                    const float* spread, const float* phaseTaps)
{
    int i = 0;
    for (; i + lanes <= n; i += lanes)
    {
        V8 q[C][interpolated];
        phasesAt<C>(h, i, spread, q);
        for (int c = 0; c < C; ++c)
        {
            // Interleaved: y[4 (i + l) + p] is phase p of output i + l.
            const V8 q0 = load8(h[c] + i + directTap);
            const V8 low01 = __builtin_shufflevector(q0, q[c][0], 0, 8, 1, 9, 2, 10, 3, 11);
            const V8 high01 = __builtin_shufflevector(q0, q[c][0], 4, 12, 5, 13, 6, 14, 7, 15);
            const V8 low23 = __builtin_shufflevector(q[c][1], q[c][2], 0, 8, 1, 9, 2, 10, 3, 11);
            const V8 high23 = __builtin_shufflevector(q[c][1], q[c][2], 4, 12, 5, 13, 6, 14, 7, 15);
            float* out = y[c] + 4 * i;
            store8(out, __builtin_shufflevector(low01, low23, 0, 1, 8, 9, 2, 3, 10, 11));
            store8(out + 8, __builtin_shufflevector(low01, low23, 4, 5, 12, 13, 6, 7, 14, 15));
            store8(out + 16, __builtin_shufflevector(high01, high23, 0, 1, 8, 9, 2, 3, 10, 11));
            store8(out + 24, __builtin_shufflevector(high01, high23, 4, 5, 12, 13, 6, 7, 14, 15));
        }
    }
    for (; i < n; ++i)
        for (int c = 0; c < C; ++c)
        {
            y[c][4 * i] = h[c][i + directTap];
            for (int p = 1; p <= interpolated; ++p)
                y[c][4 * i + p] = phaseAt(h[c], i, phaseTaps + p * taps);
        }
}

// Channels in pairs, an odd last one alone.
VELK_MULTIVERSION float peak(const float* const* h, int channels, int n, const float* spread, const float* phaseTaps)
{
    float most = 0.0f;
    int c = 0;
    for (; c + 2 <= channels; c += 2)
        most = std::max(most, peakOf<2>(h + c, n, spread, phaseTaps));
    if (c < channels)
        most = std::max(most, peakOf<1>(h + c, n, spread, phaseTaps));
    return most;
}

VELK_MULTIVERSION void stream(const float* const* h, float* const* y, int channels, int n, const float* spread,
                              const float* phaseTaps)
{
    int c = 0;
    for (; c + 2 <= channels; c += 2)
        streamOf<2>(h + c, y + c, n, spread, phaseTaps);
    if (c < channels)
        streamOf<1>(h + c, y + c, n, spread, phaseTaps);
}
} // namespace truepeak_kernels

TruePeakOversampler::TruePeakOversampler()
{
    // Prototype h[k] = sinc((k - c) / 4) w(k), c = 2 x tapsPerPhase, at the
    // output rate; phase p holds h[p + 4j]. Its last tap (k = 2c) is a zero of
    // the sinc and is left out, as are (exactly) phase 0's other taps.
    constexpr int length = factor * tapsPerPhase;
    constexpr int centre = length / 2;
    const double norm = besselI0(kaiserBeta);
    std::vector<double> prototype(length);
    for (int k = 0; k < length; ++k)
    {
        const double t = double(k - centre) / factor;
        const double sinc = k == centre                  ? 1.0
                            : (k - centre) % factor == 0 ? 0.0
                                                         : std::sin(std::numbers::pi * t) / (std::numbers::pi * t);
        const double r = double(k - centre) / centre;
        prototype[size_t(k)] = sinc * besselI0(kaiserBeta * std::sqrt(std::max(0.0, 1.0 - r * r))) / norm;
    }
    taps.assign(size_t(length), 0.0f);
    for (int p = 0; p < factor; ++p)
    {
        // Unity gain at DC for every phase.
        double sum = 0.0;
        for (int j = 0; j < tapsPerPhase; ++j)
            sum += prototype[size_t(p + factor * j)];
        for (int j = 0; j < tapsPerPhase; ++j)
            taps[size_t(p * tapsPerPhase + tapsPerPhase - 1 - j)] = float(prototype[size_t(p + factor * j)] / sum);
    }
    spread.assign(size_t(tapsPerPhase * interpolated * lanes), 0.0f);
    for (int m = 0; m < tapsPerPhase; ++m)
        for (int p = 1; p <= interpolated; ++p)
            std::fill_n(spread.begin() + (m * interpolated + p - 1) * lanes, lanes, getPhaseTaps(p)[m]);
}

void TruePeakOversampler::prepare(int channelCount, int maximumBlockLength)
{
    channels = std::max(channelCount, 0);
    history.assign(size_t(channels), {});
    rows.assign(size_t(channels), nullptr);
    ensureLength(std::max(maximumBlockLength, getLatency()));
    reset();
}

void TruePeakOversampler::ensureLength(int length)
{
    const size_t need = size_t(past + length);
    for (size_t c = 0; c < history.size(); ++c)
    {
        if (history[c].size() < need)
            history[c].resize(need, 0.0f);
        rows[c] = history[c].data();
    }
}

void TruePeakOversampler::reset()
{
    for (auto& h : history)
        std::fill(h.begin(), h.end(), 0.0f);
}

int TruePeakOversampler::takeBlock(const Signal32& input, int used)
{
    const int n = input.getData() == nullptr ? 0 : input.getNumOfSamples();
    if (n <= 0 || used <= 0)
        return 0;
    ensureLength(n);
    for (int c = 0; c < used; ++c)
        std::copy_n(input.getReadPointer(c), n, history[size_t(c)].data() + past);
    return n;
}

void TruePeakOversampler::keepHistory(int used, int n)
{
    for (int c = 0; c < used; ++c)
    {
        float* h = history[size_t(c)].data();
        std::copy(h + n, h + n + past, h);
    }
}

void TruePeakOversampler::process(const Signal32& input, Signal32& output)
{
    const int used = std::max(std::min(input.getNumOfChannels(), channels), 0);
    const int n = takeBlock(input, used);
    output.setSize(used, (input.getData() == nullptr ? 0 : std::max(input.getNumOfSamples(), 0)) * factor);
    if (n <= 0)
        return;
    // The output rows handed over two channels at a time.
    float* y[2];
    for (int c = 0; c < used; c += 2)
    {
        const int here = std::min(2, used - c);
        for (int k = 0; k < here; ++k)
            y[k] = output.getWritePointer(c + k);
        truepeak_kernels::stream(rows.data() + c, y, here, n, spread.data(), taps.data());
    }
    keepHistory(used, n);
}

float TruePeakOversampler::processPeak(const Signal32& input)
{
    const int used = std::max(std::min(input.getNumOfChannels(), channels), 0);
    const int n = takeBlock(input, used);
    if (n <= 0)
        return 0.0f;
    const float most = truepeak_kernels::peak(rows.data(), used, n, spread.data(), taps.data());
    keepHistory(used, n);
    return most;
}

float TruePeakOversampler::flushPeak()
{
    constexpr int n = getLatency();
    for (auto& h : history)
        std::fill_n(h.data() + past, n, 0.0f);
    const float most = truepeak_kernels::peak(rows.data(), channels, n, spread.data(), taps.data());
    keepHistory(channels, n);
    return most;
}
} // namespace velk::audio

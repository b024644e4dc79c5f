/*
 * Turns detector levels into target gains, smooths them with attack and release, and supplies
 * helpers for delay, channel linking, channel counts and decimation. targetGains fills a row of
 * gains from a row of levels; smoothGains or smoothGainsTogether then rewrites such a row in
 * place, carrying its recurrence from block to block in a state the caller keeps. The faster paths
 * for runs of equal levels end in the same per-sample formula, so they change the cost and not the
 * gains. fitChannels, restoreChannels and decimateInto may hand back their input instead of the
 * buffer, so callers must use the returned signal.
 */
#include "dsp/dynamics/DynamicsCommon.h"

#include <algorithm>
#include <cstring>
#include <numbers>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace velk::audio::dynamics
{
void normalisedHannKernel(float* row, int n)
{
    // The half-sample offset makes the window symmetric with no zero at either end, and its n
    // values sum to n / 2 for n of 2 or more, so 2 / n brings the sum to 1. For n = 4 the row is
    // about 0.073, 0.427, 0.427, 0.073.
    const float scale = 2.0f / static_cast<float>(n);
    for (int i = 0; i < n; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (i + 0.5) / n);
        row[i] = static_cast<float>(w) * scale;
    }
}

// Repeats one kernel in all rows, so that a filter taking one response per channel treats the
// channels alike.
Signal32 normalisedHannKernel(int channels, int n)
{
    Signal32 k(channels, n);
    for (int c = 0; c < channels; ++c)
        normalisedHannKernel(k.getWritePointer(c), n);
    return k;
}

namespace
{
// The per-sample formula behind all the target gain paths. The flags are template arguments so
// that the loop holds no branch on them.
template <bool Compressor, bool CurveCompresses, bool Guard>
void targetGainsRow(const float* v, float* G, int n, const CurveGain& curve, float lo, float hi, float floorGain)
{
    for (int i = 0; i < n; ++i)
    {
        // The argument order matters for NaN: std::max(v, lo) returns its first argument when the
        // comparison fails, so a NaN level passes through here and is caught by the guard below
        // instead of turning into lo.
        float z = std::max(v[i], lo);
        if constexpr (!Compressor)
            z = std::min(z, hi);
        const float g = std::max(curve.gainOf<CurveCompresses>(z), floorGain);
        if constexpr (Guard)
        {
            // A level that is NaN, zero or negative fails z > 0 and takes a fixed gain: unity for
            // a compressor, the floor for an expander.
            const float other = Compressor ? 1.0f : floorGain;
            const float r = z > 0.0f ? g : other;
            // A compressor leaves levels at or below lo untouched, whatever the curve or the floor
            // gain would give there.
            G[i] = (Compressor && z <= lo) ? 1.0f : r;
        }
        else
            G[i] = (Compressor && z <= lo) ? 1.0f : g;
    }
}

// Detector levels come from sliding maxima: long runs of one value. A chunk
// of one value takes the gain of its first sample (the same function of the
// same value); any other chunk is computed sample by sample.
template <bool Compressor, bool CurveCompresses, bool Guard>
void targetGainsRuns(const float* v, float* G, int n, const CurveGain& curve, float lo, float hi, float floorGain)
{
    constexpr int chunk = 16;
    float lastLevel = 0.0f, lastGain = 0.0f;
    // Needed because lastLevel starts at 0: without it a first chunk of silence would match and
    // take a gain that was never computed.
    bool known = false;
    int i = 0;
    for (; i + chunk <= n; i += chunk)
    {
        const float first = v[i];
        bool same = true;
        for (int k = 1; k < chunk; ++k)
            same &= v[i + k] == first;
        // A chunk of NaN lands here too, as NaN never equals itself, and so gets its gains sample
        // by sample.
        if (!same)
        {
            targetGainsRow<Compressor, CurveCompresses, Guard>(v + i, G + i, chunk, curve, lo, hi, floorGain);
            continue;
        }
        if (!known || !(first == lastLevel))
        {
            targetGainsRow<Compressor, CurveCompresses, Guard>(&first, &lastGain, 1, curve, lo, hi, floorGain);
            lastLevel = first;
            known = true;
        }
        for (int k = 0; k < chunk; ++k)
            G[i + k] = lastGain;
    }
    // The last n - i samples, fewer than 16, are too few for a chunk.
    targetGainsRow<Compressor, CurveCompresses, Guard>(v + i, G + i, n - i, curve, lo, hi, floorGain);
}

// Copies the bytes, since reading a float through an integer pointer is undefined. As patterns, a
// NaN equals itself and 0.0 differs from -0.0, unlike in a float comparison.
inline uint32_t bitsOf(float x) noexcept
{
    uint32_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// Levels that change rarely (long holds, long windows): one evaluation per
// run of one value, whatever its length or alignment. A run is a run of
// equal bit patterns, so every sample of it has exactly the gain of the
// first (NaN included); the scan compares four patterns at a time and
// writes the gains as it goes. Every gain is the per-sample formula's, so
// once runs turn out short (an evaluation costs about as much as six samples
// of the vector path) the rest goes by chunks.
template <bool Compressor, bool CurveCompresses, bool Guard>
void targetGainsPerRun(const float* v, float* G, int n, const CurveGain& curve, float lo, float hi, float floorGain)
{
    int evaluations = 0;
    for (int i = 0; i < n;)
    {
        // Gives up once the evaluations cost more than the samples covered, with 12 samples of
        // grace. Runs of one sample stop at i = 3 (18 > 15), runs of five at i = 65 (78 > 77), and
        // runs of six or more never do.
        if (evaluations * 6 > i + 12)
        {
            targetGainsRuns<Compressor, CurveCompresses, Guard>(v + i, G + i, n - i, curve, lo, hi, floorGain);
            return;
        }
        const float first = v[i];
        const uint32_t pattern = bitsOf(first);
        float g;
        targetGainsRow<Compressor, CurveCompresses, Guard>(&first, &g, 1, curve, lo, hi, floorGain);
        ++evaluations;
        G[i] = g;
        int j = i + 1;
#if defined(__SSE2__)
        const __m128i same = _mm_set1_epi32(static_cast<int>(pattern));
        const __m128 gains = _mm_set1_ps(g);
        for (; j + 4 <= n; j += 4)
        {
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + j));
            // 15 means that all four lanes match. On a mismatch nothing is stored, and the scalar
            // loop below picks up the up to three samples that still belong to the run.
            if (_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(x, same))) != 15)
                break;
            _mm_storeu_ps(G + j, gains);
        }
#endif
        for (; j < n && bitsOf(v[j]) == pattern; ++j)
            G[j] = g;
        // j is at least i + 1, so the loop always advances.
        i = j;
    }
}

template <bool Guard>
void targetGainsFor(const float* v, float* G, int n, const CurveGain& curve, bool compressor, float lo, float hi,
                    float floorGain)
{
    // A compressor always uses the compressing form of the curve; curve.compress is consulted only
    // for an expander.
    if (compressor)
        targetGainsPerRun<true, true, Guard>(v, G, n, curve, lo, hi, floorGain);
    else if (curve.compress)
        targetGainsPerRun<false, true, Guard>(v, G, n, curve, lo, hi, floorGain);
    else
        targetGainsPerRun<false, false, Guard>(v, G, n, curve, lo, hi, floorGain);
}

// Both candidates are formed before the comparison picks one, so that the
// recurrence waits on one multiply-add and a select, not on the comparison
// as well (the same operations on the chosen path, so the same values).
template <bool Compressor>
inline float smoothStep(float s, float g, float att, float attTarget, float keep, float q) noexcept
{
    // With s = 1, g = 0.5, att = 0.9 and attTarget = 0.1 a compressor moves to 0.95. Both
    // candidates contain s and g, so a NaN target would enter the state and stay there;
    // targetGains has guardNaN for such levels.
    const float attacked = att * s + attTarget * g;
    const float released = keep * s + q * g;
    // Attack is the direction in which the effect sets in: falling gain for a compressor, rising
    // gain for an expander. An unchanged gain counts as release.
    const bool attacking = Compressor ? g < s : g > s;
    return attacking ? attacked : released;
}

template <bool Compressor>
void smoothRow(float* G, int n, float& state, float att, float attTarget, float q)
{
    const float keep = 1.0f - q;
    // A local copy spares a store per sample, as state is a reference that could overlap G as far
    // as the compiler knows.
    float s = state;
    for (int i = 0; i < n; ++i)
    {
        s = smoothStep<Compressor>(s, G[i], att, attTarget, keep, q);
        G[i] = s;
    }
    state = s;
}
// Two independent recurrences share one loop: the samples of one row must wait for each other, but
// the two rows need not.
template <bool Compressor>
void smoothRows(float* G0, float* G1, int n, float& state0, float& state1, float att, float attTarget, float q)
{
    const float keep = 1.0f - q;
    float s0 = state0, s1 = state1;
    for (int i = 0; i < n; ++i)
    {
        s0 = smoothStep<Compressor>(s0, G0[i], att, attTarget, keep, q);
        s1 = smoothStep<Compressor>(s1, G1[i], att, attTarget, keep, q);
        G0[i] = s0;
        G1[i] = s1;
    }
    state0 = s0;
    state1 = s1;
}
} // namespace

void smoothGains(float* G0, float* G1, int n, float& state0, float& state1, bool compressor, float att,
                 float attTarget, float q)
{
    if (compressor)
        smoothRows<true>(G0, G1, n, state0, state1, att, attTarget, q);
    else
        smoothRows<false>(G0, G1, n, state0, state1, att, attTarget, q);
}

namespace
{
#if defined(__SSE__)
// Four rows' recurrences in the lanes of one vector (Groups such vectors
// side by side), four samples at a time turned from rows into lanes and
// back by transposes. Each lane forms both candidates and picks by its
// comparison as smoothStep does.
template <int Groups>
void smoothLanes(const GainSmoothing* rows, int n)
{
    struct Lanes
    {
        __m128 att, attTarget, q, keep, compressor, s;
        float* G[4];
    };
    Lanes v[Groups];
#pragma GCC unroll 4
    for (int g = 0; g < Groups; ++g)
    {
        const GainSmoothing* r = rows + 4 * g;
        // Lane l of group g belongs to row 4 * g + l, so rows in one vector may differ in
        // coefficients and even in direction.
        const auto lanes = [&](auto value) { return _mm_setr_ps(value(r[0]), value(r[1]), value(r[2]), value(r[3])); };
        v[g].att = lanes([](const GainSmoothing& x) { return x.att; });
        v[g].attTarget = lanes([](const GainSmoothing& x) { return x.attTarget; });
        v[g].q = lanes([](const GainSmoothing& x) { return x.q; });
        v[g].keep = lanes([](const GainSmoothing& x) { return 1.0f - x.q; });
        // Comparing 1 or 0 with zero yields a mask of all ones or all zeros per lane, which the
        // and/andnot selections in step need.
        v[g].compressor =
            _mm_cmpneq_ps(lanes([](const GainSmoothing& x) { return x.compressor ? 1.0f : 0.0f; }), _mm_setzero_ps());
        v[g].s = lanes([](const GainSmoothing& x) { return *x.state; });
        for (int l = 0; l < 4; ++l)
            v[g].G[l] = r[l].G;
    }
    const auto step = [](Lanes& x, __m128 g) {
        const __m128 attacked = _mm_add_ps(_mm_mul_ps(x.att, x.s), _mm_mul_ps(x.attTarget, g));
        const __m128 released = _mm_add_ps(_mm_mul_ps(x.keep, x.s), _mm_mul_ps(x.q, g));
        const __m128 attacking = _mm_or_ps(_mm_and_ps(x.compressor, _mm_cmplt_ps(g, x.s)),
                                           _mm_andnot_ps(x.compressor, _mm_cmpgt_ps(g, x.s)));
        x.s = _mm_or_ps(_mm_and_ps(attacking, attacked), _mm_andnot_ps(attacking, released));
        return x.s;
    };
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        // Loaded as rows, the four vectors become one vector per sample after the transpose, with
        // one row in each lane, as the recurrence needs. The second transpose restores rows for
        // storing.
        __m128 t[Groups][4];
#pragma GCC unroll 4
        for (int g = 0; g < Groups; ++g)
        {
            for (int l = 0; l < 4; ++l)
                t[g][l] = _mm_loadu_ps(v[g].G[l] + i);
            _MM_TRANSPOSE4_PS(t[g][0], t[g][1], t[g][2], t[g][3]);
        }
        // The samples must go in order, since each step reads the state the previous one left;
        // only the groups within a sample are independent.
        for (int k = 0; k < 4; ++k)
#pragma GCC unroll 4
            for (int g = 0; g < Groups; ++g)
                t[g][k] = step(v[g], t[g][k]);
#pragma GCC unroll 4
        for (int g = 0; g < Groups; ++g)
        {
            _MM_TRANSPOSE4_PS(t[g][0], t[g][1], t[g][2], t[g][3]);
            for (int l = 0; l < 4; ++l)
                _mm_storeu_ps(v[g].G[l] + i, t[g][l]);
        }
    }
    // The last n % 4 samples are gathered one per row. A block shorter than four samples is
    // handled here alone.
    for (; i < n; ++i)
        for (int g = 0; g < Groups; ++g)
        {
            float* const* G = v[g].G;
            alignas(16) float out[4];
            _mm_store_ps(out, step(v[g], _mm_setr_ps(G[0][i], G[1][i], G[2][i], G[3][i])));
            for (int l = 0; l < 4; ++l)
                G[l][i] = out[l];
        }
    // The states go back only after the tail, so that the next block continues from the last
    // sample.
    for (int g = 0; g < Groups; ++g)
    {
        alignas(16) float states[4];
        _mm_store_ps(states, v[g].s);
        for (int l = 0; l < 4; ++l)
            *rows[4 * g + l].state = states[l];
    }
}
#endif
} // namespace

// Takes rows by eights, then fours, then pairs, then singly. With SSE, 15 rows go as 8, 4 and
// three left over. The rows' G and state must be distinct, as they are worked on side by side.
void smoothGainsTogether(const GainSmoothing* rows, int count, int n)
{
    int l = 0;
#if defined(__SSE__)
    for (; l + 8 <= count; l += 8)
        smoothLanes<2>(rows + l, n);
    for (; l + 4 <= count; l += 4)
        smoothLanes<1>(rows + l, n);
#endif
    for (; l < count; ++l)
    {
        const GainSmoothing& r = rows[l];
        const GainSmoothing* next = l + 1 < count ? &rows[l + 1] : nullptr;
        // The two-row version takes a single set of coefficients, so neighbours pair up only when
        // all of them agree. The additional ++l then skips the partner.
        if (next && next->compressor == r.compressor && next->att == r.att && next->attTarget == r.attTarget &&
            next->q == r.q)
        {
            smoothGains(r.G, next->G, n, *r.state, *next->state, r.compressor, r.att, r.attTarget, r.q);
            ++l;
        }
        else
            smoothGains(r.G, n, *r.state, r.compressor, r.att, r.attTarget, r.q);
    }
}

// Fills G with unsmoothed gains. guardNaN is settled once per call, so the extra selection costs
// nothing when it is off.
void targetGains(const float* v, float* G, int n, const CurveGain& curve, bool compressor, float lo, float hi,
                 float floorGain, bool guardNaN)
{
    if (guardNaN)
        targetGainsFor<true>(v, G, n, curve, compressor, lo, hi, floorGain);
    else
        targetGainsFor<false>(v, G, n, curve, compressor, lo, hi, floorGain);
}

void smoothGains(float* G, int n, float& state, bool compressor, float att, float attTarget, float q)
{
    if (compressor)
        smoothRow<true>(G, n, state, att, attTarget, q);
    else
        smoothRow<false>(G, n, state, att, attTarget, q);
}

// Discards the history but keeps the delay, for which the rings are made large enough even if
// maxDelay is smaller.
void RingDelay::prepare(int channels, int maxDelay)
{
    numChannels = std::max(channels, 0);
    uint32_t cap = 16;
    // A power of two lets a mask wrap the positions, and the + 1 leaves room for the current
    // sample beside the delayed one: a maximum of 16 needs 17 places and gets 32.
    while (cap < static_cast<uint32_t>(std::max(maxDelay, delay)) + 1u)
        cap *= 2;
    rings.assign(static_cast<size_t>(numChannels), std::vector<float>(cap, 0.0f));
    mask = cap - 1;
    writePosition = 0;
}

// A delay that fits only changes the reading distance and keeps the history. A longer one
// allocates new rings, so reserve the longest in prepare where allocation is unwelcome.
void RingDelay::setDelay(int samples)
{
    samples = std::max(samples, 0);
    if (static_cast<uint32_t>(samples) > mask)
    {
        uint32_t cap = mask + 1;
        while (cap < static_cast<uint32_t>(samples) + 1u)
            cap *= 2;
        for (auto& r : rings)
        {
            // Places beyond the old capacity stay zero. Growing from 16 to 32 places for a delay
            // of 20 keeps the last 16 samples and has silence before them.
            std::vector<float> next(cap, 0.0f);
            // Keep the most recent samples at the same distance behind the
            // write position.
            for (uint32_t k = 1; k <= mask + 1; ++k)
                next[(writePosition - k) & (cap - 1)] = r[(writePosition - k) & mask];
            r.swap(next);
        }
        // Updated only after the loop, because all the rings are still read with the old mask.
        mask = cap - 1;
    }
    delay = samples;
}

// Silences the history; the size, delay and write position stay.
void RingDelay::clear()
{
    for (auto& r : rings)
        std::fill(r.begin(), r.end(), 0.0f);
}

void RingDelay::processRow(int channel, const float* in, float* out, int n)
{
    // The delayed samples arrive as stretches with their offset in the block, hence the copy to
    // out + at.
    processRowWith(channel, in, n,
                   [out](int at, const float* delayed, int count) { std::copy_n(delayed, count, out + at); });
}

// Moves the channels towards their common maximum or minimum, sample by sample and in place.
void linkChannels(Signal32& block, float percent, bool towardsMaximum)
{
    const int C = block.getNumOfChannels(), n = block.getNumOfSamples();
    // Written as a negation so that a NaN percentage also leaves the block alone.
    if (!(percent > 0.0f) || C < 2 || n <= 0)
        return;
    float* const* rows = block.getWritePointers();
    if (percent >= 100.0f)
    {
        // Channel by channel, so that the loops vectorise.
        float* extreme = rows[0];
        for (int c = 1; c < C; ++c)
        {
            const float* r = rows[c];
            if (towardsMaximum)
                for (int i = 0; i < n; ++i)
                    extreme[i] = std::max(extreme[i], r[i]);
            else
                for (int i = 0; i < n; ++i)
                    extreme[i] = std::min(extreme[i], r[i]);
        }
        // Row 0 has gathered the extreme of all channels by now, so the copies must wait until the
        // loop above is done.
        for (int c = 1; c < C; ++c)
            std::copy_n(extreme, n, rows[c]);
        return;
    }
    const float share = std::min(percent, 100.0f) / 100.0f;
    if (C == 2)
    {
        // The same blend, in a loop that vectorises.
        float* a = rows[0];
        float* b = rows[1];
        for (int i = 0; i < n; ++i)
        {
            // Taken before either row is written, so both blend towards the same value. At 50
            // percent towards the maximum, 0.2 and 0.8 become 0.5 and 0.8.
            const float extreme = towardsMaximum ? std::max(a[i], b[i]) : std::min(a[i], b[i]);
            a[i] = (1.0f - share) * a[i] + share * extreme;
            b[i] = (1.0f - share) * b[i] + share * extreme;
        }
        return;
    }
    // Three or more channels: the extreme is found across all of them before the first is
    // overwritten.
    for (int i = 0; i < n; ++i)
    {
        float extreme = rows[0][i];
        for (int c = 1; c < C; ++c)
            extreme = towardsMaximum ? std::max(extreme, rows[c][i]) : std::min(extreme, rows[c][i]);
        for (int c = 0; c < C; ++c)
            rows[c][i] = percent >= 100.0f ? extreme : (1.0f - share) * rows[c][i] + share * extreme;
    }
}

// Surplus input channels are dropped and absent ones are silent. The result refers to input or
// buffer, so it is valid only as long as that one is left unchanged.
const Signal32& fitChannels(const Signal32& input, int channels, Signal32& buffer)
{
    if (input.getNumOfChannels() == channels)
        return input;
    const int n = input.getNumOfSamples();
    shape(buffer, channels, n);
    for (int c = 0; c < channels; ++c)
    {
        float* dst = buffer.getWritePointer(c);
        if (c < input.getNumOfChannels())
            std::copy_n(input.getReadPointer(c), n, dst);
        else
            std::fill_n(dst, n, 0.0f);
    }
    return buffer;
}

// Gives the result the input's channel count. With two processed channels and six in the input,
// outputs 0 and 1 are processed and 2 to 5 carry the input's own samples.
Signal32 restoreChannels(const Signal32& processed, const Signal32& input, OutputBuffers& buffers, bool always)
{
    const int inChannels = input.getNumOfChannels();
    const int length = processed.getNumOfSamples();
    // With always set, even a matching signal is copied into the output buffers; an empty one is
    // returned as it is.
    if ((processed.getNumOfChannels() == inChannels && !always) || length <= 0)
        return processed;
    // The input may be shorter than the processed block; the rest of a passed-through channel is
    // then zero.
    const int k = std::min(input.getNumOfSamples(), length);
    Signal32& out = buffers.next(inChannels, length);
    for (int c = 0; c < inChannels; ++c)
    {
        float* dst = out.getWritePointer(c);
        if (c < processed.getNumOfChannels())
            std::copy_n(processed.getReadPointer(c), length, dst);
        else
        {
            std::copy_n(input.getReadPointer(c), k, dst);
            std::fill(dst + k, dst + length, 0.0f);
        }
    }
    return out;
}

namespace
{
// With the step known here the loop picks whole vectors apart.
template <int Step>
void everyStep(const float* __restrict src, float* __restrict dst, int m)
{
    for (int i = 0; i < m; ++i)
        dst[i] = src[i * Step];
}
} // namespace

// Keeps samples 0, factor, 2 * factor and so on without any filtering, so content above the new
// half rate would alias unless it was removed before.
const Signal32& decimateInto(const Signal32& block, int factor, Signal32& out)
{
    if (factor <= 1)
        return block;
    const int C = block.getNumOfChannels();
    // Rounds down: 10 samples at factor 4 give 2, taken from positions 0 and 4. Counting restarts
    // with each call, so only block lengths divisible by the factor keep an even grid across
    // blocks.
    const int m = block.getNumOfSamples() / factor;
    shape(out, C, m);
    for (int c = 0; c < C; ++c)
    {
        const float* src = block.getReadPointer(c);
        float* dst = out.getWritePointer(c);
        switch (factor)
        {
        case 2: everyStep<2>(src, dst, m); break;
        case 3: everyStep<3>(src, dst, m); break;
        case 4: everyStep<4>(src, dst, m); break;
        default:
            for (int i = 0; i < m; ++i)
                dst[i] = src[i * factor];
        }
    }
    return out;
}

// Stops at the first NaN or infinity; an empty signal counts as finite.
bool allFinite(const Signal32& s)
{
    for (int c = 0; c < s.getNumOfChannels(); ++c)
    {
        const float* row = s.getReadPointer(c);
        for (int i = 0; i < s.getNumOfSamples(); ++i)
            if (!std::isfinite(row[i]))
                return false;
    }
    return true;
}
} // namespace velk::audio::dynamics

/*
 * Computes double-precision dot products of streams with rows of taps, prepares the sample layouts
 * those products read, and draws uniform and Gaussian random numbers. The block products exist as
 * plain, four-lane and eight-lane kernels; one is picked at load time, can be changed later
 * through an atomic, and dotBlock and dotBlockPairs dispatch on it. widenIntoPair and
 * periodStreamsIntoPairs write the interleaved fours that dotBlockPairs reads. Several kernels
 * repeat one another's order of additions lane by lane, so a change to one calls for the same
 * change in its partners.
 */
#include "core/vector/SrcOps.h"
#include "core/vector/Multiversion.h"
#include "core/vector/NormalPairs.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>
#if VELK_HAVE_V4_TARGET
#include <immintrin.h>
#endif

#pragma GCC diagnostic ignored "-Wpsabi"
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("fp-contract=fast")
// The AVX-512 intrinsics start from an undefined register, which GCC 12 reports.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace velk::vec
{
namespace
{
typedef double D4 __attribute__((vector_size(32)));

inline D4 load4(const double* p)
{
    D4 v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}

inline void store4(double* p, D4 v)
{
    std::memcpy(p, &v, sizeof(v));
}
} // namespace

// Four chains of four lanes take blocks of 16; whole fours left over go into s0, and the last n %
// 4 products are added singly once the lanes are summed. dotShared repeats this order when
// pairOrder is false.
VELK_MULTIVERSION
double dot(const double* a, const double* b, int n)
{
    D4 s0 = {}, s1 = {}, s2 = {}, s3 = {};
    int i = 0;
    for (; i + 16 <= n; i += 16)
    {
        s0 += load4(a + i) * load4(b + i);
        s1 += load4(a + i + 4) * load4(b + i + 4);
        s2 += load4(a + i + 8) * load4(b + i + 8);
        s3 += load4(a + i + 12) * load4(b + i + 12);
    }
    for (; i + 4 <= n; i += 4)
        s0 += load4(a + i) * load4(b + i);
    const D4 s = (s0 + s1) + (s2 + s3);
    double sum = (s[0] + s[1]) + (s[2] + s[3]);
    for (; i < n; ++i)
        sum += a[i] * b[i];
    return sum;
}

// Sums two streams against one row t, which is loaded once for both. The additions run in a
// different order from dot's, so the last bits can differ between the two; dotShared follows this
// order when pairOrder is true.
VELK_MULTIVERSION
void dotPair(const double* a, const double* b, const double* t, int n, double& ra, double& rb)
{
    // Eight chains of sums, enough to keep both multiply-add units busy.
    D4 a0 = {}, a1 = {}, a2 = {}, a3 = {}, b0 = {}, b1 = {}, b2 = {}, b3 = {};
    int i = 0;
    for (; i + 16 <= n; i += 16)
    {
        const D4 t0 = load4(t + i);
        const D4 t1 = load4(t + i + 4);
        const D4 t2 = load4(t + i + 8);
        const D4 t3 = load4(t + i + 12);
        a0 += load4(a + i) * t0;
        b0 += load4(b + i) * t0;
        a1 += load4(a + i + 4) * t1;
        b1 += load4(b + i + 4) * t1;
        a2 += load4(a + i + 8) * t2;
        b2 += load4(b + i + 8) * t2;
        a3 += load4(a + i + 12) * t3;
        b3 += load4(b + i + 12) * t3;
    }
    // The chains merge before the remaining loops, which feed two chains at most. With n = 30,
    // taps 16 to 23 go through the loop of eight, 24 to 27 through the loop of four, and 28 and 29
    // through the scalar one.
    a0 += a2;
    a1 += a3;
    b0 += b2;
    b1 += b3;
    for (; i + 8 <= n; i += 8)
    {
        const D4 t0 = load4(t + i);
        const D4 t1 = load4(t + i + 4);
        a0 += load4(a + i) * t0;
        b0 += load4(b + i) * t0;
        a1 += load4(a + i + 4) * t1;
        b1 += load4(b + i + 4) * t1;
    }
    for (; i + 4 <= n; i += 4)
    {
        const D4 t0 = load4(t + i);
        a0 += load4(a + i) * t0;
        b0 += load4(b + i) * t0;
    }
    const D4 sa = a0 + a1;
    const D4 sb = b0 + b1;
    double x = (sa[0] + sa[1]) + (sa[2] + sa[3]);
    double y = (sb[0] + sb[1]) + (sb[2] + sb[3]);
    for (; i < n; ++i)
    {
        x += a[i] * t[i];
        y += b[i] * t[i];
    }
    ra = x;
    rb = y;
}

// Interpolates the row on the fly as row + f * delta, which saves writing a blended row to memory.
// There is no scalar loop, so n is to be a multiple of 4: with n = 10, taps 8 and 9 would not
// enter the sum.
VELK_MULTIVERSION
double dotBlended(const double* a, const double* row, const double* delta, double f, int n)
{
    const D4 fv = {f, f, f, f};
    D4 s0 = {}, s1 = {};
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        s0 += load4(a + i) * (load4(row + i) + fv * load4(delta + i));
        s1 += load4(a + i + 4) * (load4(row + i + 4) + fv * load4(delta + i + 4));
    }
    for (; i + 4 <= n; i += 4)
        s0 += load4(a + i) * (load4(row + i) + fv * load4(delta + i));
    const D4 s = s0 + s1;
    return (s[0] + s[1]) + (s[2] + s[3]);
}

// Blends each group of four taps once and uses it for both streams. Each stream is summed in the
// order of dotBlended, and n must be a multiple of 4 here too.
VELK_MULTIVERSION
void dotPairBlended(const double* a, const double* b, const double* row, const double* delta, double f, int n,
                    double& ra, double& rb)
{
    const D4 fv = {f, f, f, f};
    D4 a0 = {}, a1 = {}, b0 = {}, b1 = {};
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        const D4 t0 = load4(row + i) + fv * load4(delta + i);
        const D4 t1 = load4(row + i + 4) + fv * load4(delta + i + 4);
        a0 += load4(a + i) * t0;
        b0 += load4(b + i) * t0;
        a1 += load4(a + i + 4) * t1;
        b1 += load4(b + i + 4) * t1;
    }
    for (; i + 4 <= n; i += 4)
    {
        const D4 t0 = load4(row + i) + fv * load4(delta + i);
        a0 += load4(a + i) * t0;
        b0 += load4(b + i) * t0;
    }
    const D4 sa = a0 + a1;
    const D4 sb = b0 + b1;
    ra = (sa[0] + sa[1]) + (sa[2] + sa[3]);
    rb = (sb[0] + sb[1]) + (sb[2] + sb[3]);
}

namespace
{
// The sums of chain `lane` of dot and dotPair (taps 16 m + 4 lane .. + 3 of
// every whole block of 16) for R streams, one pass over the row.
template <int R>
__attribute__((always_inline)) inline void chainSums(const double* const* x, const double* t, int blocks, int lane,
                                                     D4* out)
{
    D4 acc[R] = {};
#pragma GCC unroll 4
    for (int m = 0; m < blocks; ++m)
    {
        // Each lane strides over the other three: block 2, lane 3 reads taps 44 to 47.
        const int i = 16 * m + 4 * lane;
        const D4 tv = load4(t + i);
#pragma GCC unroll 8
        for (int s = 0; s < R; ++s)
            acc[s] += load4(x[s] + i) * tv;
    }
#pragma GCC unroll 8
    for (int s = 0; s < R; ++s)
        out[s] = acc[s];
}

template <int R>
__attribute__((always_inline)) inline void allChains(const double* const* x, const double* t, int blocks, D4 (*sums)[4])
{
    // One pass per chain needs at most 8 accumulators at a time, where all four chains of 8
    // streams at once would need 32, more than the 16 vector registers of AVX2.
    for (int lane = 0; lane < 4; ++lane)
    {
        D4 out[R];
        chainSums<R>(x, t, blocks, lane, out);
        for (int s = 0; s < R; ++s)
            sums[s][lane] = out[s];
    }
}
} // namespace

// Sums 1 to 8 streams against one row. The whole blocks of 16 are shared between the streams, then
// each stream is finished alone. A count outside 1 to 8 returns with results untouched.
VELK_MULTIVERSION
void dotShared(const double* const* streams, int count, const double* t, int n, bool pairOrder, double* results)
{
    const int blocks = n / 16;
    D4 sums[8][4];
    // The switch turns the run-time count into a template argument, so the loops over streams have
    // a fixed length and can unroll.
    switch (count)
    {
    case 1: allChains<1>(streams, t, blocks, sums); break;
    case 2: allChains<2>(streams, t, blocks, sums); break;
    case 3: allChains<3>(streams, t, blocks, sums); break;
    case 4: allChains<4>(streams, t, blocks, sums); break;
    case 5: allChains<5>(streams, t, blocks, sums); break;
    case 6: allChains<6>(streams, t, blocks, sums); break;
    case 7: allChains<7>(streams, t, blocks, sums); break;
    case 8: allChains<8>(streams, t, blocks, sums); break;
    default: return;
    }
    // The rest of each sum as dotPair or dot finishes it.
    for (int s = 0; s < count; ++s)
    {
        const double* a = streams[s];
        int i = 16 * blocks;
        double sum;
        if (pairOrder)
        {
            D4 a0 = sums[s][0];
            D4 a1 = sums[s][1];
            a0 += sums[s][2];
            a1 += sums[s][3];
            for (; i + 8 <= n; i += 8)
            {
                const D4 t0 = load4(t + i);
                const D4 t1 = load4(t + i + 4);
                a0 += load4(a + i) * t0;
                a1 += load4(a + i + 4) * t1;
            }
            for (; i + 4 <= n; i += 4)
            {
                const D4 t0 = load4(t + i);
                a0 += load4(a + i) * t0;
            }
            const D4 sa = a0 + a1;
            sum = (sa[0] + sa[1]) + (sa[2] + sa[3]);
        }
        else
        {
            // Leftover fours join chain 0 before the chains meet, as in dot; the branch above
            // merges chains first, as in dotPair.
            D4 s0 = sums[s][0];
            for (; i + 4 <= n; i += 4)
                s0 += load4(a + i) * load4(t + i);
            const D4 v = (s0 + sums[s][1]) + (sums[s][2] + sums[s][3]);
            sum = (v[0] + v[1]) + (v[2] + v[3]);
        }
        for (; i < n; ++i)
            sum += a[i] * t[i];
        results[s] = sum;
    }
}

namespace
{
// (a0 + a1, b0 + b1, a2 + a3, b2 + b3)
__attribute__((always_inline)) inline D4 pairSums(D4 a, D4 b)
{
    // The shuffle numbers a's lanes 0 to 3 and b's 4 to 7: the first picks the even lanes of both,
    // the second the odd ones.
    return __builtin_shufflevector(a, b, 0, 4, 2, 6) + __builtin_shufflevector(a, b, 1, 5, 3, 7);
}

// Sums of R rows and S streams into results[r * stride + s]. Interleaved:
// the streams are channels of pairs laid out in fours (see
// widenIntoPair), each four eight doubles after the one before.
template <int R, int S, bool Interleaved, bool Vex>
__attribute__((always_inline)) inline void blockSums(const double* const* x, const double* const* t, int vectors,
                                                     int stride, double* results)
{
    // A row moves four taps per step. A separate stream moves four doubles too, but an interleaved
    // channel must skip the other channel's four and so moves eight.
    constexpr int spacing = Interleaved ? 8 : 4;
    D4 acc[R][S] = {};
    for (int v = 0; v < vectors; ++v)
    {
        const int i = 4 * v;
        // The side held in registers is chosen so that everything fits in 16. With 3 rows and 4
        // streams there are 12 sums, 3 rows and 1 stream vector; with 6 rows and 2 streams, 12
        // sums, 2 streams and 1 row. Both branches add each sum in the same order.
        if constexpr (R <= 3)
        {
            // The rows stay in registers while each stream passes.
            D4 rows[R];
#pragma GCC unroll 4
            for (int r = 0; r < R; ++r)
            {
                rows[r] = load4(t[r] + i);
                // Loaded once for all streams (GCC would read it for each).
#if !defined(__clang__)
                if constexpr (Vex)
                    __asm__("" : "+x"(rows[r]));
#endif
            }
#pragma GCC unroll 4
            for (int s = 0; s < S; ++s)
            {
                const D4 xv = load4(x[s] + spacing * v);
#pragma GCC unroll 4
                for (int r = 0; r < R; ++r)
                    acc[r][s] += xv * rows[r];
            }
        }
        else
        {
            // The streams stay in registers while each row passes.
            D4 xv[S];
#pragma GCC unroll 4
            for (int s = 0; s < S; ++s)
                xv[s] = load4(x[s] + spacing * v);
#pragma GCC unroll 8
            for (int r = 0; r < R; ++r)
            {
                D4 row = load4(t[r] + i);
                // Loaded once for all streams (GCC would read it for each).
#if !defined(__clang__)
                if constexpr (Vex)
                    __asm__("" : "+x"(row));
#endif
#pragma GCC unroll 4
                for (int s = 0; s < S; ++s)
                    acc[r][s] += xv[s] * row;
            }
        }
    }
    for (int r = 0; r < R; ++r)
    {
        int s = 0;
        // Four chains at a time, each finished as (l0 + l1) + (l2 + l3):
        // adjacent lanes first, then the halves of those pair sums.
        for (; s + 4 <= S; s += 4)
        {
            // For chains a, b, c, d, front holds the pair sums a01 b01 a23 b23 and back c01 d01
            // c23 d23. The first shuffle below picks a01 b01 c01 d01, the second a23 b23 c23 d23,
            // and adding them gives four finished results.
            const D4 front = pairSums(acc[r][s], acc[r][s + 1]);
            const D4 back = pairSums(acc[r][s + 2], acc[r][s + 3]);
            store4(results + r * stride + s, __builtin_shufflevector(front, back, 0, 1, 4, 5) +
                                                 __builtin_shufflevector(front, back, 2, 3, 6, 7));
        }
        for (; s < S; ++s)
            results[r * stride + s] = (acc[r][s][0] + acc[r][s][1]) + (acc[r][s][2] + acc[r][s][3]);
    }
}
} // namespace

// Uses the names x, t, vectors, streamCount and out from the place of use. S stays below 16, so
// each pair gets its own label: 3 rows and 2 streams are case 50.
#define VELK_BLOCK_CASE(R, S)                                                                                     \
    case (R) * 16 + (S): blockSums<R, S, Interleaved, Vex>(x, t, vectors, streamCount, out); break;

namespace
{
// dotBlock in four-lane vectors; Interleaved: over the 2 * pairCount
// channels of pairs laid out in fours, as dotBlockPairs. Vex: built for
// AVX registers.
template <bool Interleaved, bool Vex>
__attribute__((always_inline)) inline void fourLaneBlocks(const double* const* given, int givenCount,
                                                          const double* const* rows, int rowCount, int vectors,
                                                          double* results)
{
    // Room for four pairs split into eight channel pointers, so givenCount must not exceed 4 when
    // Interleaved.
    const double* channels[2 * 4];
    const double* const* streams = given;
    int streamCount = givenCount;
    if constexpr (Interleaved)
    {
        streamCount = 2 * givenCount;
        for (int p = 0; p < givenCount; ++p)
        {
            channels[2 * p] = given[p];
            channels[2 * p + 1] = given[p] + 4;
        }
        streams = channels;
    }
    // Twelve sums in registers at most: streams in fours, rows in threes
    // beside three or four of them, in sixes beside fewer.
    for (int firstStream = 0; firstStream < streamCount; firstStream += 4)
    {
        // Five streams and seven rows run as four streams with 3, 3 and 1 rows, then one stream
        // with 6 and 1 rows.
        const int count = streamCount - firstStream < 4 ? streamCount - firstStream : 4;
        const int chunk = count > 2 ? 3 : 6;
        const double* const* x = streams + firstStream;
        for (int firstRow = 0; firstRow < rowCount; firstRow += chunk)
        {
            const int rowsHere = rowCount - firstRow < chunk ? rowCount - firstRow : chunk;
            const double* const* t = rows + firstRow;
            // Each row of results holds streamCount sums, so the tiling does not show in the
            // output: with five streams, row 3, stream 4 lands at index 19.
            double* out = results + firstRow * streamCount + firstStream;
            switch (rowsHere * 16 + count)
            {
                VELK_BLOCK_CASE(1, 1) VELK_BLOCK_CASE(1, 2) VELK_BLOCK_CASE(1, 3) VELK_BLOCK_CASE(1, 4)
                VELK_BLOCK_CASE(2, 1) VELK_BLOCK_CASE(2, 2) VELK_BLOCK_CASE(2, 3) VELK_BLOCK_CASE(2, 4)
                VELK_BLOCK_CASE(3, 1) VELK_BLOCK_CASE(3, 2) VELK_BLOCK_CASE(3, 3) VELK_BLOCK_CASE(3, 4)
                VELK_BLOCK_CASE(4, 1) VELK_BLOCK_CASE(4, 2) VELK_BLOCK_CASE(5, 1) VELK_BLOCK_CASE(5, 2)
                VELK_BLOCK_CASE(6, 1) VELK_BLOCK_CASE(6, 2)
            default: break;
            }
        }
    }
}
#undef VELK_BLOCK_CASE

#if VELK_HAVE_V4_TARGET
// The body is forced inline into a function with the v3 target, which lets the same source use
// AVX2 registers and fused multiply-adds. Call it only after a check of the processor, or it stops
// on an illegal instruction.
template <bool Interleaved>
__attribute__((target("arch=x86-64-v3"))) void fourLanesWithFma(const double* const* streams, int streamCount,
                                                                const double* const* rows, int rowCount,
                                                                int vectors, double* results)
{
    fourLaneBlocks<Interleaved, true>(streams, streamCount, rows, rowCount, vectors, results);
}
#endif

template <bool Interleaved>
void fourLanesPlain(const double* const* streams, int streamCount, const double* const* rows, int rowCount,
                    int vectors, double* results)
{
    // The same body for the build's default target; false for Vex leaves out the register
    // constraint that needs AVX.
    fourLaneBlocks<Interleaved, false>(streams, streamCount, rows, rowCount, vectors, results);
}
} // namespace

void dotBlockPlain(const double* const* streams, int streamCount, const double* const* rows, int rowCount,
                   int vectors, double* results)
{
    fourLanesPlain<false>(streams, streamCount, rows, rowCount, vectors, results);
}

#if VELK_HAVE_V4_TARGET
namespace
{
// Two four-lane sums side by side: the low half of a register holds one
// stream's chain, the high half another's, each row repeated in both
// halves, so every chain sees the same multiply-adds as in blockSums.
// Interleaved: x holds Q pairs already laid out in fours (see
// widenIntoPair), one load a pair; otherwise S separate streams.
template <int R, int Q, bool Interleaved>
VELK_TARGET_V4 __attribute__((always_inline)) inline void pairedBlockSums(const double* const* x, int S,
                                                                         const double* const* t, int vectors,
                                                                         double* results)
{
    // Pairs of streams; an odd last stream is paired with itself.
    const double* low[Q];
    const double* high[Q];
    for (int q = 0; q < Q; ++q)
    {
        // An interleaved pointer already covers both halves. Otherwise, with S = 5 and Q = 3, the
        // registers hold streams 0 and 1, 2 and 3, and 4 twice, which avoids reading a sixth
        // pointer.
        low[q] = Interleaved ? x[q] : x[2 * q];
        high[q] = Interleaved ? x[q] : x[2 * q + 1 < S ? 2 * q + 1 : 2 * q];
    }
    __m512d acc[R][Q];
    for (int r = 0; r < R; ++r)
        for (int q = 0; q < Q; ++q)
            acc[r][q] = _mm512_setzero_pd();
    for (int v = 0; v < vectors; ++v)
    {
        const int i = 4 * v;
        __m512d xv[Q];
#pragma GCC unroll 4
        for (int q = 0; q < Q; ++q)
            xv[q] = Interleaved ? _mm512_loadu_pd(low[q] + 2 * i)
                                : _mm512_insertf64x4(_mm512_zextpd256_pd512(_mm256_loadu_pd(low[q] + i)),
                                                     _mm256_loadu_pd(high[q] + i), 1);
#pragma GCC unroll 8
        for (int r = 0; r < R; ++r)
        {
            const __m512d row = _mm512_broadcast_f64x4(_mm256_loadu_pd(t[r] + i));
#pragma GCC unroll 4
            for (int q = 0; q < Q; ++q)
                acc[r][q] = _mm512_fmadd_pd(xv[q], row, acc[r][q]);
        }
    }
    // Each chain finished as (l0 + l1) + (l2 + l3), four registers at a
    // time: adjacent lanes first (unpack), then the pair sums' pairs.
    const __m512i firstPairs = _mm512_setr_epi64(0, 4, 1, 5, 8, 12, 9, 13);
    // After the unpacking, pairs[0] holds lanes 0 + 1 of streams 0 and 2, then their lanes 2 + 3,
    // then the same for streams 1 and 3. Positions 0 4 1 5 put the first halves in stream order
    // and 2 6 3 7 the second halves, so one addition finishes streams 0 to 3.
    const __m512i secondPairs = _mm512_setr_epi64(2, 6, 3, 7, 10, 14, 11, 15);
    // One bit per real stream: S = 5 gives 0x1f, so neither the doubled stream nor the empty
    // registers are written past the row's results.
    const __mmask8 kept = static_cast<__mmask8>((1u << S) - 1u);
    for (int r = 0; r < R; ++r)
    {
        __m512d a[4], pairs[2];
        for (int q = 0; q < 4; ++q)
            a[q] = q < Q ? acc[r][q] : _mm512_setzero_pd();
        for (int k = 0; k < 2; ++k)
            pairs[k] = _mm512_add_pd(_mm512_unpacklo_pd(a[2 * k], a[2 * k + 1]),
                                     _mm512_unpackhi_pd(a[2 * k], a[2 * k + 1]));
        const __m512d sums = _mm512_add_pd(_mm512_permutex2var_pd(pairs[0], firstPairs, pairs[1]),
                                           _mm512_permutex2var_pd(pairs[0], secondPairs, pairs[1]));
        // A plain store when every lane is kept: the caller's loads of
        // single results then take it straight from the store.
        if (S == 8)
            _mm512_storeu_pd(results + r * S, sums);
        else
            _mm512_mask_storeu_pd(results + r * S, kept, sums);
    }
}
} // namespace

#define VELK_PAIRED_CASE(R, Q)                                                                                    \
    case (R) * 16 + (Q): pairedBlockSums<R, Q, Interleaved>(streams, streamCount, rows, vectors, results); break;

namespace
{
// Picks the kernel by rows and by registers per row, which is the stream count halved and rounded
// up. streamCount counts channels, also when Interleaved. The cases cover 1 to 6 rows and 1 to 8
// streams, and callers must stay within them, whereas the four-lane code splits larger counts
// itself.
template <bool Interleaved>
VELK_TARGET_V4 void eightLanes(const double* const* streams, int streamCount, const double* const* rows,
                               int rowCount, int vectors, double* results)
{
    // Up to 24 sums in the 32 registers.
    switch (rowCount * 16 + (streamCount + 1) / 2)
    {
        VELK_PAIRED_CASE(1, 1) VELK_PAIRED_CASE(1, 2) VELK_PAIRED_CASE(1, 3) VELK_PAIRED_CASE(1, 4)
        VELK_PAIRED_CASE(2, 1) VELK_PAIRED_CASE(2, 2) VELK_PAIRED_CASE(2, 3) VELK_PAIRED_CASE(2, 4)
        VELK_PAIRED_CASE(3, 1) VELK_PAIRED_CASE(3, 2) VELK_PAIRED_CASE(3, 3) VELK_PAIRED_CASE(3, 4)
        VELK_PAIRED_CASE(4, 1) VELK_PAIRED_CASE(4, 2) VELK_PAIRED_CASE(4, 3) VELK_PAIRED_CASE(4, 4)
        VELK_PAIRED_CASE(5, 1) VELK_PAIRED_CASE(5, 2) VELK_PAIRED_CASE(5, 3) VELK_PAIRED_CASE(5, 4)
        VELK_PAIRED_CASE(6, 1) VELK_PAIRED_CASE(6, 2) VELK_PAIRED_CASE(6, 3) VELK_PAIRED_CASE(6, 4)
    default: break;
    }
}
#undef VELK_PAIRED_CASE
} // namespace

#endif

namespace
{
BlockKernel bestHere()
{
#if VELK_HAVE_V4_TARGET
    // Makes sure the processor's features are read before they are asked for, since this runs
    // while static objects are being initialised.
    __builtin_cpu_init();
    if (processorHasV4())
        return BlockKernel::EightLanes;
    if (__builtin_cpu_supports("x86-64-v3"))
        return BlockKernel::FourLanes;
#endif
    return BlockKernel::Plain;
}

// Found once at load time, so that no processing thread waits on a guarded
// initialisation (before it, plain code stands in).
const BlockKernel bestKernel = bestHere();
// VELK_BLOCK_KERNEL can lower the choice but not raise it: avx2 on a processor without it stays
// Plain, and an unset or other value keeps bestKernel. std::min needs the enumerators to run
// Plain, FourLanes, EightLanes. bestKernel must be defined above, since objects of one file are
// initialised in order.
std::atomic<BlockKernel> chosenKernel = [] {
    const char* named = std::getenv("VELK_BLOCK_KERNEL");
    BlockKernel kernel = bestKernel;
    if (named != nullptr && std::strcmp(named, "plain") == 0)
        kernel = BlockKernel::Plain;
    else if (named != nullptr && std::strcmp(named, "avx2") == 0)
        kernel = std::min(kernel, BlockKernel::FourLanes);
    return kernel;
}();
} // namespace

BlockKernel bestBlockKernel()
{
    return bestKernel;
}

BlockKernel blockKernel()
{
    // Relaxed order is enough, as the value stands alone and no other data is published through
    // it.
    return chosenKernel.load(std::memory_order_relaxed);
}

BlockKernel useBlockKernel(BlockKernel kernel)
{
    // A request above the processor's best is lowered, and the return value tells the caller which
    // kernel is in use.
    const BlockKernel used = std::min(kernel, bestKernel);
    chosenKernel.store(used, std::memory_order_relaxed);
    return used;
}

bool eightLaneBlockKernelAvailable()
{
    // Follows the chosen kernel, not the processor: after useBlockKernel(BlockKernel::Plain) this
    // is false even where AVX-512 exists.
    return blockKernel() == BlockKernel::EightLanes;
}

void dotBlockFourLanes(const double* const* streams, int streamCount, const double* const* rows, int rowCount,
                       int vectors, double* results)
{
#if VELK_HAVE_V4_TARGET
    // Tests bestKernel and not the chosen one, so a direct call gets these lanes whatever
    // useBlockKernel has set, with the plain code as fallback.
    if (bestKernel >= BlockKernel::FourLanes)
    {
        fourLanesWithFma<false>(streams, streamCount, rows, rowCount, vectors, results);
        return;
    }
#endif
    dotBlockPlain(streams, streamCount, rows, rowCount, vectors, results);
}

void dotBlockEightLanes(const double* const* streams, int streamCount, const double* const* rows, int rowCount,
                        int vectors, double* results)
{
#if VELK_HAVE_V4_TARGET
    if (bestKernel == BlockKernel::EightLanes)
    {
        eightLanes<false>(streams, streamCount, rows, rowCount, vectors, results);
        return;
    }
#endif
    dotBlockFourLanes(streams, streamCount, rows, rowCount, vectors, results);
}

void dotBlock(const double* const* streams, int streamCount, const double* const* rows, int rowCount, int vectors,
              double* results)
{
    switch (blockKernel())
    {
    case BlockKernel::EightLanes: dotBlockEightLanes(streams, streamCount, rows, rowCount, vectors, results); break;
    case BlockKernel::FourLanes: dotBlockFourLanes(streams, streamCount, rows, rowCount, vectors, results); break;
    case BlockKernel::Plain: dotBlockPlain(streams, streamCount, rows, rowCount, vectors, results); break;
    }
}

void dotBlockPairs(const double* const* pairs, int pairCount, const double* const* rows, int rowCount, int vectors,
                   double* results)
{
    switch (blockKernel())
    {
#if VELK_HAVE_V4_TARGET
    // eightLanes counts channels and so gets 2 * pairCount; the four-lane code takes pairs and
    // doubles the count itself. The chosen kernel is kept at or below bestKernel, so these calls
    // need no further check of the processor.
    case BlockKernel::EightLanes: eightLanes<true>(pairs, 2 * pairCount, rows, rowCount, vectors, results); break;
    case BlockKernel::FourLanes: fourLanesWithFma<true>(pairs, pairCount, rows, rowCount, vectors, results); break;
#else
    case BlockKernel::EightLanes:
    case BlockKernel::FourLanes:
#endif
    case BlockKernel::Plain: fourLanesPlain<true>(pairs, pairCount, rows, rowCount, vectors, results); break;
    }
}

VELK_MULTIVERSION
void convert(const float* src, double* dst, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] = src[i];
}

// Stores two channels in fours: four values of a, then four of b. Position 5 of a goes to index 9
// and of b to index 13. A null channel is stored as zeros, and the first sample read is a[0] or
// b[0], whatever first is.
VELK_MULTIVERSION
void widenIntoPair(const float* a, const float* b, double* pair, int first, int n)
{
    const int end = first + n;
    int j = first;
    const auto one = [&](int at) {
        const int i = at - first;
        double* d = pair + 2 * (at & ~3) + (at & 3);
        d[0] = a != nullptr ? a[i] : 0.0;
        d[4] = b != nullptr ? b[i] : 0.0;
    };
    // The block loops below read a without a test, so a missing a takes the slow path; b may still
    // hold data here.
    if (a == nullptr)
    {
        for (; j < end; ++j)
            one(j);
        return;
    }
    // Advances to a multiple of four, where 2 * j is the start of a group of eight. With first = 5
    // and n = 10, positions 5 to 7 go singly, 8 to 11 as one four, and 12 to 14 singly again.
    for (; j < end && (j & 3) != 0; ++j)
        one(j);
    const float* as = a + (j - first);
    double* d = pair + 2 * j;
    const int fours = (end - j) / 4;
    if (b != nullptr)
    {
        const float* bs = b + (j - first);
        for (int k = 0; k < fours; ++k)
            for (int l = 0; l < 4; ++l)
            {
                d[8 * k + l] = as[4 * k + l];
                d[8 * k + 4 + l] = bs[4 * k + l];
            }
    }
    else
        for (int k = 0; k < fours; ++k)
            for (int l = 0; l < 4; ++l)
            {
                d[8 * k + l] = as[4 * k + l];
                d[8 * k + 4 + l] = 0.0;
            }
    for (j += 4 * fours; j < end; ++j)
        one(j);
}

namespace
{
typedef float F4 __attribute__((vector_size(16)));

inline D4 widen4(const float* p)
{
    F4 v;
    std::memcpy(&v, p, sizeof(v));
    return __builtin_convertvector(v, D4);
}

// Stream values of sample i of x[0 .. n), zeros past it.
struct PeriodStreamValues
{
    double e, f, h;
};
__attribute__((always_inline)) inline PeriodStreamValues periodStreamsAt(const float* x, int n, int d, int i)
{
    // Each index is tested on its own. Widening comes before the subtraction, so the difference is
    // rounded as a double and not as a float.
    const double here = i < n ? double(x[i]) : 0.0;
    const double near = i + d < n ? double(x[i + d]) : 0.0;
    const double far = i + 2 * d < n ? double(x[i + 2 * d]) : 0.0;
    return {here - far, here + near, near - here};
}
} // namespace

// Writes e = x[i] - x[i + 2d], f = x[i] + x[i + d] and h = x[i + d] - x[i], with zeros past x.
// Instead of testing each sample, it splits the range where the far, the near and the own sample
// run out: n = 10, d = 3 and length = 12 give the bounds 4, 7 and 10. n, d and length must not be
// negative, which keeps the bounds in order.
VELK_MULTIVERSION
void periodStreams(const float* __restrict x, int n, int d, double* __restrict e, double* __restrict f,
                   double* __restrict h, int length)
{
    const int farEnd = std::clamp(n - 2 * d, 0, length);
    const int nearEnd = std::clamp(n - d, 0, length);
    const int end = std::min(n, length);
    for (int i = 0; i < farEnd; ++i)
    {
        e[i] = double(x[i]) - double(x[i + 2 * d]);
        f[i] = double(x[i]) + double(x[i + d]);
        h[i] = double(x[i + d]) - double(x[i]);
    }
    for (int i = farEnd; i < nearEnd; ++i)
    {
        e[i] = x[i];
        f[i] = double(x[i]) + double(x[i + d]);
        h[i] = double(x[i + d]) - double(x[i]);
    }
    for (int i = nearEnd; i < end; ++i)
    {
        e[i] = x[i];
        f[i] = x[i];
        h[i] = -double(x[i]);
    }
    for (int i = end; i < length; ++i)
        e[i] = f[i] = h[i] = 0.0;
}

// Forms the values of periodStreams for two channels at once and stores them in the layout of
// widenIntoPair. Both channels share n and d, and neither a nor b is tested for null.
VELK_MULTIVERSION
void periodStreamsIntoPairs(const float* a, const float* b, int n, int d, double* e, double* f, double* h,
                            int first, int length)
{
    const auto one = [&](int i) {
        const int at = first + i;
        const int slot = 2 * (at & ~3) + (at & 3);
        const PeriodStreamValues va = periodStreamsAt(a, n, d, i);
        const PeriodStreamValues vb = periodStreamsAt(b, n, d, i);
        e[slot] = va.e;
        f[slot] = va.f;
        h[slot] = va.h;
        e[slot + 4] = vb.e;
        f[slot + 4] = vb.f;
        h[slot + 4] = vb.h;
    };
    int i = 0;
    // One by one up to `bound` and on to a whole four.
    const auto upTo = [&](int bound) {
        for (; i < length && (i < bound || ((first + i) & 3) != 0); ++i)
            one(i);
    };
    // Whole fours: every sample inside x, then those whose far one is past
    // it, then those whose near one is too.
    const auto fours = [&]<bool Near, bool Far>(int end) {
        for (; i + 4 <= std::min(end, length); i += 4)
        {
            // Equals the slot formula above because first + i is a multiple of four here. The
            // template flags put zero vectors in place of samples past the end, so no load reaches
            // past x[n - 1].
            const int slot = 2 * (first + i);
            const D4 zero = {};
            const D4 a0 = widen4(a + i), b0 = widen4(b + i);
            const D4 a1 = Near ? widen4(a + i + d) : zero, b1 = Near ? widen4(b + i + d) : zero;
            const D4 a2 = Far ? widen4(a + i + 2 * d) : zero, b2 = Far ? widen4(b + i + 2 * d) : zero;
            store4(e + slot, a0 - a2);
            store4(f + slot, a0 + a1);
            store4(h + slot, a1 - a0);
            store4(e + slot + 4, b0 - b2);
            store4(f + slot + 4, b0 + b1);
            store4(h + slot + 4, b1 - b0);
        }
    };
    // The bound 0 just aligns the position. With first = 2, n = 20, d = 4 and length = 24, samples
    // 0 and 1 go singly, 2 to 9 as two fours, and 10 to 13 singly, past the bound 12, because
    // position 16 is the next multiple of four.
    upTo(0);
    fours.operator()<true, true>(n - 2 * d);
    upTo(n - 2 * d);
    fours.operator()<true, false>(n - d);
    upTo(n - d);
    fours.operator()<false, false>(n);
    upTo(length);
}

// Forms two outputs from four inputs: m1 enters both with the same sign, m2 with opposite ones, m0
// goes to first alone and m3 to second alone. A null output is skipped, and the sums are added to
// what is there.
VELK_MULTIVERSION_V4
void addPairedOutputs(const double* m0, const double* m1, const double* m2, const double* m3, int n, double* first,
                      double* second)
{
    if (first != nullptr)
        for (int i = 0; i < n; ++i)
            first[i] += (m0[i] + m1[i]) + m2[i];
    if (second != nullptr)
        for (int i = 0; i < n; ++i)
            second[i] += (m1[i] - m2[i]) - m3[i];
}

VELK_MULTIVERSION
void convert(const double* src, float* dst, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] = static_cast<float>(src[i]);
}

void RandomGenerator::setSeed(uint32_t seed)
{
    // Stream and start both derived from the seed, as the generator's
    // published seeding procedure does.
    state = 0;
    // Widened before the shift, so the seed's top bit survives; the low bit is set, so the
    // increment is odd. Seed 3 gives 7.
    increment = (static_cast<uint64_t>(seed) << 1u) | 1u;
    next();
    state += 0x853c49e6748fea9bull ^ (static_cast<uint64_t>(seed) * 0x9e3779b97f4a7c15ull);
    next();
    // Without this the first Gaussian value after reseeding would be a leftover of the old
    // sequence.
    hasSpare = false;
    spare = 0.0;
}

void RandomGenerator::fillUniform(float* dst, int n, float low, float high)
{
    // Taken in double, where bounds such as -3e38 and 3e38 do not overflow.
    const double span = static_cast<double>(high) - low;
    for (int i = 0; i < n; ++i)
    {
        float v = static_cast<float>(low + span * nextUnit());
        if (v >= high && high > low) // rounding to float may reach the bound
            v = std::nextafter(high, low);
        dst[i] = v;
    }
}

void RandomGenerator::fillGaussian(float* dst, int n, float mean, float standardDeviation)
{
    // Box-Muller: two values per pair of uniform draws; the second is kept
    // for the next value, also across calls. The draws of up to a chunk of
    // pairs come first, then their values in one pass.
    int i = 0;
    // Testing n first keeps the spare for a later call when no value is wanted.
    if (n > 0 && hasSpare)
    {
        dst[i++] = static_cast<float>(mean + standardDeviation * spare);
        hasSpare = false;
    }
    constexpr int chunk = 256;
    double u1[chunk], u2[chunk], first[chunk], second[chunk];
    while (i < n)
    {
        // Rounded up, so 5 values left take 3 pairs, and the sixth value becomes the spare.
        const int count = std::min(chunk, (n - i + 1) / 2);
        for (int p = 0; p < count; ++p)
        {
            // The unit draw is turned around because u1 must not be 0, whose logarithm is
            // infinite. u1 and u2 are drawn pair by pair, so the sequence does not depend on the
            // chunk size.
            u1[p] = 1.0 - nextUnit(); // (0, 1]
            u2[p] = nextUnit();
        }
        detail::boxMullerPairs(u1, u2, first, second, count);
        for (int p = 0; p < count; ++p)
        {
            dst[i++] = static_cast<float>(mean + standardDeviation * first[p]);
            if (i < n)
                dst[i++] = static_cast<float>(mean + standardDeviation * second[p]);
            else
            {
                // Reached only by the last pair of the last chunk. The spare is kept unscaled, so
                // the next call applies its own mean and deviation; filling 3 and then 2 values
                // with equal parameters gives the same numbers as filling 5.
                spare = second[p];
                hasSpare = true;
            }
        }
    }
}
} // namespace velk::vec

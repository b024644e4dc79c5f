#include "core/vector/SrcOps.h"
#include "core/vector/Multiversion.h"

#include <cmath>
#include <cstring>
#include <numbers>

#pragma GCC optimize("fp-contract=fast")
#pragma GCC diagnostic ignored "-Wpsabi"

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
} // namespace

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
    for (int lane = 0; lane < 4; ++lane)
    {
        D4 out[R];
        chainSums<R>(x, t, blocks, lane, out);
        for (int s = 0; s < R; ++s)
            sums[s][lane] = out[s];
    }
}
} // namespace

VELK_MULTIVERSION
void dotShared(const double* const* streams, int count, const double* t, int n, bool pairOrder, double* results)
{
    const int blocks = n / 16;
    D4 sums[8][4];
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
template <int R, int S>
__attribute__((always_inline)) inline void blockSums(const double* const* x, const double* const* t, int vectors,
                                                     double* results)
{
    D4 acc[R][S] = {};
    for (int v = 0; v < vectors; ++v)
    {
        const int i = 4 * v;
        D4 rows[R];
#pragma GCC unroll 4
        for (int r = 0; r < R; ++r)
            rows[r] = load4(t[r] + i);
#pragma GCC unroll 4
        for (int s = 0; s < S; ++s)
        {
            const D4 xv = load4(x[s] + i);
#pragma GCC unroll 4
            for (int r = 0; r < R; ++r)
                acc[r][s] += xv * rows[r];
        }
    }
    for (int r = 0; r < R; ++r)
        for (int s = 0; s < S; ++s)
            results[r * S + s] = (acc[r][s][0] + acc[r][s][1]) + (acc[r][s][2] + acc[r][s][3]);
}
} // namespace

VELK_MULTIVERSION
void dotBlock(const double* const* streams, int streamCount, const double* const* rows, int rowCount, int vectors,
              double* results)
{
    switch (rowCount * 8 + streamCount)
    {
    case 9: blockSums<1, 1>(streams, rows, vectors, results); break;
    case 10: blockSums<1, 2>(streams, rows, vectors, results); break;
    case 11: blockSums<1, 3>(streams, rows, vectors, results); break;
    case 12: blockSums<1, 4>(streams, rows, vectors, results); break;
    case 17: blockSums<2, 1>(streams, rows, vectors, results); break;
    case 18: blockSums<2, 2>(streams, rows, vectors, results); break;
    case 19: blockSums<2, 3>(streams, rows, vectors, results); break;
    case 20: blockSums<2, 4>(streams, rows, vectors, results); break;
    case 25: blockSums<3, 1>(streams, rows, vectors, results); break;
    case 26: blockSums<3, 2>(streams, rows, vectors, results); break;
    case 27: blockSums<3, 3>(streams, rows, vectors, results); break;
    case 28: blockSums<3, 4>(streams, rows, vectors, results); break;
    default: break;
    }
}

VELK_MULTIVERSION
void convert(const float* src, double* dst, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] = src[i];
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
    increment = (static_cast<uint64_t>(seed) << 1u) | 1u;
    next();
    state += 0x853c49e6748fea9bull ^ (static_cast<uint64_t>(seed) * 0x9e3779b97f4a7c15ull);
    next();
    hasSpare = false;
    spare = 0.0;
}

void RandomGenerator::fillUniform(float* dst, int n, float low, float high)
{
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
    // for the next value, also across calls.
    for (int i = 0; i < n; ++i)
    {
        double v;
        if (hasSpare)
        {
            v = spare;
            hasSpare = false;
        }
        else
        {
            const double u1 = 1.0 - nextUnit(); // (0, 1]
            const double u2 = nextUnit();
            const double r = std::sqrt(-2.0 * std::log(u1));
            const double theta = 2.0 * std::numbers::pi * u2;
            v = r * std::cos(theta);
            spare = r * std::sin(theta);
            hasSpare = true;
        }
        dst[i] = static_cast<float>(mean + standardDeviation * v);
    }
}
} // namespace velk::vec

#include "dsp/reverb/ReverbKernels.h"

#include "core/vector/Multiversion.h"

#include <algorithm>
#include <cmath>
#if defined(__SSE2__)
#include <immintrin.h>
#endif

// No fused multiply-add: the AVX2 builds round as the baseline build does.
#define VELK_REVERB_KERNEL __attribute__((optimize("fp-contract=off"))) VELK_MULTIVERSION

namespace velk::audio::reverbkernels
{
namespace
{
// Eight floats at any alignment: GCC's vector type, split in two on
// processors without AVX.
typedef float Lanes __attribute__((vector_size(32), aligned(4)));

// The butterflies of the 16-point transform on a[0..15] (floats or lanes),
// stage by stage.
template <typename T>
inline __attribute__((always_inline)) void butterflies16(T* a)
{
#pragma GCC unroll 4
    for (int h = 1; h < 16; h *= 2)
#pragma GCC unroll 8
        for (int s = 0; s < 16; s += 2 * h)
#pragma GCC unroll 8
            for (int j = s; j < s + h; ++j)
            {
                const T p = a[j], q = a[j + h];
                a[j] = p + q;
                a[j + h] = p - q;
            }
}
// The transform of column n of the rows in place. Kept out of line: GCC 12
// fuses the products before it with its sums and differences into
// fmaddsub/fmsubadd when both sit in one function, whatever -ffp-contract says.
__attribute__((noinline)) void mixColumn(float* const* rows, int n)
{
    float a[16];
    for (int i = 0; i < 16; ++i)
        a[i] = rows[i][n];
    butterflies16(a);
    for (int i = 0; i < 16; ++i)
        rows[i][n] = a[i];
}
} // namespace

VELK_REVERB_KERNEL void readLine(const float* __restrict ring, int size, int pos, float g, float* __restrict dst,
                                 int length)
{
    const int first = std::min(length, size - pos);
    for (int n = 0; n < first; ++n)
        dst[n] = ring[pos + n] * g;
    for (int n = first; n < length; ++n)
        dst[n] = ring[n - first] * g;
}

VELK_REVERB_KERNEL void hadamard16(float* const* rows, int length)
{
    int n = 0;
    for (; n + 8 <= length; n += 8)
    {
        // Unrolled, so that the sixteen rows stay in registers.
        Lanes a[16];
#pragma GCC unroll 16
        for (int i = 0; i < 16; ++i)
            a[i] = *reinterpret_cast<const Lanes*>(rows[i] + n);
        butterflies16(a);
#pragma GCC unroll 16
        for (int i = 0; i < 16; ++i)
            *reinterpret_cast<Lanes*>(rows[i] + n) = a[i];
    }
    for (; n < length; ++n)
    {
        float a[16];
        for (int i = 0; i < 16; ++i)
            a[i] = rows[i][n];
        butterflies16(a);
        for (int i = 0; i < 16; ++i)
            rows[i][n] = a[i];
    }
}

VELK_REVERB_KERNEL void readAndMix16(const float* const* rings, const int* sizes, const int* positions,
                                     const float* gains, float* const* rows, int length)
{
    int pos[16];
    for (int i = 0; i < 16; ++i)
        pos[i] = positions[i];
    // In runs that no ring wraps within.
    int n = 0;
    while (n < length)
    {
        int run = length - n;
        for (int i = 0; i < 16; ++i)
            run = std::min(run, sizes[i] - pos[i]);
        int k = 0;
        for (; k + 8 <= run; k += 8)
        {
            Lanes a[16];
#pragma GCC unroll 16
            for (int i = 0; i < 16; ++i)
                a[i] = *reinterpret_cast<const Lanes*>(rings[i] + pos[i] + k) * gains[i];
            butterflies16(a);
#pragma GCC unroll 16
            for (int i = 0; i < 16; ++i)
                *reinterpret_cast<Lanes*>(rows[i] + n + k) = a[i];
        }
        for (; k < run; ++k)
        {
            for (int i = 0; i < 16; ++i)
                rows[i][n + k] = rings[i][pos[i] + k] * gains[i];
            mixColumn(rows, n + k);
        }
        n += run;
        for (int i = 0; i < 16; ++i)
        {
            pos[i] += run;
            if (pos[i] == sizes[i])
                pos[i] = 0;
        }
    }
}

VELK_REVERB_KERNEL int feedLine(float* __restrict ring, int size, int pos, const float* __restrict mixed,
                                const float* __restrict from, const float* __restrict own, float splitA,
                                float splitB, int length, int mirror)
{
    const int start = pos;
    int n = 0;
    while (n < length)
    {
        const int run = std::min(length - n, size - pos);
        float* __restrict r = ring + pos;
        for (int k = 0; k < run; ++k)
            r[k] = (splitB * from[n + k] + mixed[n + k]) + splitA * own[n + k];
        n += run;
        pos += run;
        if (pos == size)
            pos = 0;
    }
    const int repeated = std::min(mirror, size);
    if (repeated > 0 && (start < repeated || start + length > size))
        std::copy(ring, ring + repeated, ring + size);
    return pos;
}

VELK_REVERB_KERNEL void addInto(float* __restrict e, const float* __restrict p, int n)
{
    for (int k = 0; k < n; ++k)
        e[k] += p[k];
}

// Four at a time where SSE has it (its square root is IEEE's, as std::sqrt's).
void rootScaled(float* __restrict e, float scale, int n)
{
    int k = 0;
#if defined(__SSE2__)
    const __m128 s = _mm_set1_ps(scale);
    for (; k + 4 <= n; k += 4)
        _mm_storeu_ps(e + k, _mm_sqrt_ps(_mm_mul_ps(s, _mm_loadu_ps(e + k))));
#endif
    for (; k < n; ++k)
        e[k] = std::sqrt(scale * e[k]);
}

VELK_REVERB_KERNEL void approachAndDecay(float* __restrict env, const float* __restrict target, float rise,
                                         float fall, const float* __restrict decay, int m, int n)
{
    // std::max(d, 0) and std::min(d, 0) spelt out: they are not inlined here.
    auto step = [&](int k) {
        const float d = target[k] - env[k];
        const float up = d < 0.0f ? 0.0f : d;
        const float down = 0.0f < d ? 0.0f : d;
        return env[k] + (rise * up + fall * down);
    };
    for (int k = 0; k < m; ++k)
        env[k] = step(k) * decay[k];
    for (int k = m; k < n; ++k)
        env[k] = step(k);
}

VELK_REVERB_KERNEL void scaledCopy(const float* __restrict src, float g, const float* __restrict curve, int m,
                                   float* __restrict dst, int n)
{
    for (int k = 0; k < m; ++k)
        dst[k] = src[k] * (g * curve[k]);
    const float rest = g * 1.0f;
    for (int k = m; k < n; ++k)
        dst[k] = src[k] * rest;
}

VELK_REVERB_KERNEL void shapeNoise(const std::complex<float>* __restrict z, const float* __restrict env,
                                   std::complex<float>* __restrict y, int n)
{
    const float* a = reinterpret_cast<const float*>(z);
    float* b = reinterpret_cast<float*>(y);
    for (int k = 0; k < n; ++k)
    {
        b[2 * k] = a[2 * k] * env[k];
        b[2 * k + 1] = a[2 * k + 1] * env[k];
    }
}
} // namespace velk::audio::reverbkernels

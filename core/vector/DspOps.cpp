/*
 * Holds correlation, complex product, magnitude and sum kernels, shaped so that several lanes run
 * at once. The functions keep no state and do not call one another. correlate works down from
 * blocks of 32 outputs to blocks of 8 and then single outputs, while dot splits its sum over 16
 * lanes and folds them at the end.
 */
#include "core/vector/DspOps.h"
#include "core/vector/Multiversion.h"

#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#if defined(__GNUC__) && !defined(__clang__)
// Products and sums are allowed to fuse (FMA) where the processor has it.
#pragma GCC optimize("fp-contract=fast")
#endif
// The 8-lane helpers below are always inlined; no vector crosses a call.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace velk::vec
{
namespace
{
typedef float V8 __attribute__((vector_size(32)));

inline V8 load8(const float* p)
{
    V8 v;
    // Copying bytes lets p have any float alignment, where dereferencing a V8 pointer would need
    // 32 bytes.
    std::memcpy(&v, p, sizeof(v));
    return v;
}

inline void store8(float* p, const V8& v)
{
    std::memcpy(p, &v, sizeof(v));
}
} // namespace

VELK_MULTIVERSION
void correlate(const float* x, const float* taps, int numTaps, float* dst, int n, bool accumulate)
{
    if (n <= 0)
        return;
    if (numTaps <= 0)
    {
        // An empty sum is zero, so dst is cleared, or left as it is when accumulating.
        if (!accumulate)
            std::memset(dst, 0, sizeof(float) * static_cast<std::size_t>(n));
        return;
    }
    int k = 0;
    // 32 outputs per pass: four vector accumulators, one broadcast tap each step.
    for (; k + 32 <= n; k += 32)
    {
        // Each lane is one output: output k + 9 lives in lane 1 of a1. No load goes past x[n +
        // numTaps - 2], the last sample the caller must supply.
        V8 a0 = {}, a1 = {}, a2 = {}, a3 = {};
        const float* xs = x + k;
        for (int m = 0; m < numTaps; ++m)
        {
            const float t = taps[m];
            const V8 tv = {t, t, t, t, t, t, t, t};
            a0 += tv * load8(xs + m);
            a1 += tv * load8(xs + m + 8);
            a2 += tv * load8(xs + m + 16);
            a3 += tv * load8(xs + m + 24);
        }
        if (accumulate)
        {
            a0 += load8(dst + k);
            a1 += load8(dst + k + 8);
            a2 += load8(dst + k + 16);
            a3 += load8(dst + k + 24);
        }
        store8(dst + k, a0);
        store8(dst + k + 8, a1);
        store8(dst + k + 16, a2);
        store8(dst + k + 24, a3);
    }
    for (; k + 8 <= n; k += 8)
    {
        V8 a0 = {};
        const float* xs = x + k;
        for (int m = 0; m < numTaps; ++m)
        {
            const float t = taps[m];
            const V8 tv = {t, t, t, t, t, t, t, t};
            a0 += tv * load8(xs + m);
        }
        if (accumulate)
            a0 += load8(dst + k);
        store8(dst + k, a0);
    }
    for (; k < n; ++k)
    {
        // A single output runs its eight lanes along the taps instead: of 19 taps, 16 go through
        // the lanes and 3 through s. The different order of additions can change the last bits
        // against the blocks above.
        float lanes[8] = {};
        const float* xs = x + k;
        int m = 0;
        for (; m + 8 <= numTaps; m += 8)
            for (int j = 0; j < 8; ++j)
                lanes[j] += taps[m + j] * xs[m + j];
        float s = 0.0f;
        for (; m < numTaps; ++m)
            s += taps[m] * xs[m];
        for (int j = 0; j < 8; ++j)
            s += lanes[j];
        dst[k] = accumulate ? dst[k] + s : s;
    }
}

VELK_MULTIVERSION
void mulAccumulate(const Complex32* a, const Complex32* b, Complex32* dst, int n)
{
    const float* pa = reinterpret_cast<const float*>(a);
    const float* pb = reinterpret_cast<const float*>(b);
    float* pd = reinterpret_cast<float*>(dst);
    for (int i = 0; i < n; ++i)
    {
        const float ar = pa[2 * i], ai = pa[2 * i + 1];
        const float br = pb[2 * i], bi = pb[2 * i + 1];
        pd[2 * i] += ar * br - ai * bi;
        pd[2 * i + 1] += ar * bi + ai * br;
    }
}

VELK_MULTIVERSION
void mulComplex(const Complex32* a, const Complex32* b, Complex32* dst, int n)
{
    const float* pa = reinterpret_cast<const float*>(a);
    const float* pb = reinterpret_cast<const float*>(b);
    float* pd = reinterpret_cast<float*>(dst);
    for (int i = 0; i < n; ++i)
    {
        // Both factors are read before either part is written, so dst may be a or b itself. (1 +
        // 2i)(3 + 4i) gives 3 - 8 = -5 and 4 + 6 = 10.
        const float ar = pa[2 * i], ai = pa[2 * i + 1];
        const float br = pb[2 * i], bi = pb[2 * i + 1];
        pd[2 * i] = ar * br - ai * bi;
        pd[2 * i + 1] = ar * bi + ai * br;
    }
}

void magnitudes(const Complex32* src, float* dst, int n)
{
    const float* p = reinterpret_cast<const float*>(src);
    int i = 0;
#if defined(__SSE2__)
    // Four at a time: the square root vectorises only by hand, since the
    // library one may set errno.
    for (; i + 4 <= n; i += 4)
    {
        const __m128 a = _mm_loadu_ps(p + 2 * i), b = _mm_loadu_ps(p + 2 * i + 4);
        // a holds r0 i0 r1 i1 and b the next two bins; the even lanes of both give r0 r1 r2 r3,
        // the odd ones the imaginary parts.
        const __m128 re = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 im = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
        _mm_storeu_ps(dst + i, _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(re, re), _mm_mul_ps(im, im))));
    }
#endif
    for (; i < n; ++i)
        dst[i] = std::sqrt(p[2 * i] * p[2 * i] + p[2 * i + 1] * p[2 * i + 1]);
}

VELK_MULTIVERSION
float dot(const float* a, const float* b, int n)
{
    // Sixteen separate sums let the loop vectorise without the compiler having to reorder float
    // additions.
    float lanes[16] = {};
    int i = 0;
    for (; i + 16 <= n; i += 16)
        for (int j = 0; j < 16; ++j)
            lanes[j] += a[i + j] * b[i + j];
    float s = 0.0f;
    for (; i < n; ++i)
        s += a[i] * b[i];
    // Folds 16 lanes to 8, 4, 2 and 1: width 8 adds lane 8 to lane 0, and the last step adds lane
    // 1 to lane 0.
    for (int width = 8; width > 0; width /= 2)
        for (int j = 0; j < width; ++j)
            lanes[j] += lanes[j + width];
    return lanes[0] + s;
}

VELK_MULTIVERSION
void addScaled(const float* src, float c, float* srcDst, int n)
{
    for (int i = 0; i < n; ++i)
        srcDst[i] += src[i] * c;
}
} // namespace velk::vec

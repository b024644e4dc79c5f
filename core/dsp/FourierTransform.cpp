#include "core/dsp/FourierTransform.h"
#include "core/vector/Multiversion.h"

#include <fftw3.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <numbers>
#include <utility>
#include <vector>

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace velk::audio
{
namespace detail
{
// The four plans of one size, made once and kept for the process lifetime,
// and for sizes that SplitFft serves at half the size, the twiddles that
// join its halves.
struct FftPlans
{
    int size = 0;
    fftwf_plan forward32 = nullptr;
    fftwf_plan inverse32 = nullptr;
    fftw_plan forward64 = nullptr;
    fftw_plan inverse64 = nullptr;
    std::vector<float> halfTwiddles; // cos, then -sin, of 2 pi k / size for k < size / 2
    // Even sizes below SplitFft's (from 32 on): FFTW's complex plans of half
    // the size (interleaved, out of place), joined as SplitFft's halves are.
    fftwf_plan complexHalfForward = nullptr;
    fftwf_plan complexHalfInverse = nullptr;
};

namespace
{
// Whether a real transform of the size can run through SplitFft at half of it.
bool halfSizeSupported(int size)
{
    return size % 2 == 0 && SplitFft::sizeSupported(size / 2);
}

// Whether it can run through FFTW's complex transform of half of it instead:
// the sizes below SplitFft's, as long as the joins' vectors fit.
bool complexHalfSupported(int size)
{
    return size % 2 == 0 && size >= 32 && !halfSizeSupported(size) && size < 128;
}

// The passes that join SplitFft's halves into a real transform, on vectors
// of W floats (GCC's vector types; 8 for AVX2, 4 otherwise). Reversed rows
// are read as vectors turned around.
typedef float Floats8 __attribute__((vector_size(32)));
typedef float Floats4 __attribute__((vector_size(16)));
#define VELK_JOIN_INLINE inline __attribute__((always_inline))

// Floats between the rows of the joins' work.
constexpr int kRowGap = 16;

template <typename V>
struct Halves
{
    static constexpr int W = int(sizeof(V) / sizeof(float));

    static VELK_JOIN_INLINE V load(const float* p)
    {
        V v;
        std::memcpy(&v, p, sizeof(v));
        return v;
    }
    static VELK_JOIN_INLINE void store(float* p, const V& v) { std::memcpy(p, &v, sizeof(v)); }
    static VELK_JOIN_INLINE V reversed(const V& v)
    {
        if constexpr (W == 8)
            return __builtin_shufflevector(v, v, 7, 6, 5, 4, 3, 2, 1, 0);
        else
            return __builtin_shufflevector(v, v, 3, 2, 1, 0);
    }
    // The W values that end at p, last first.
    static VELK_JOIN_INLINE V loadReversed(const float* p) { return reversed(load(p - (W - 1))); }
    // a0 b0 a1 b1 ... to p (2W floats). Eight lanes: the in-lane unpacks,
    // their halves stored apart (no shuffle across the lanes).
    static VELK_JOIN_INLINE void storeZipped(float* p, const V& a, const V& b)
    {
        if constexpr (W == 8)
        {
            const V low = __builtin_shufflevector(a, b, 0, 8, 1, 9, 4, 12, 5, 13);
            const V high = __builtin_shufflevector(a, b, 2, 10, 3, 11, 6, 14, 7, 15);
            storeHalf(p, __builtin_shufflevector(low, low, 0, 1, 2, 3));
            storeHalf(p + 4, __builtin_shufflevector(high, high, 0, 1, 2, 3));
            storeHalf(p + 8, __builtin_shufflevector(low, low, 4, 5, 6, 7));
            storeHalf(p + 12, __builtin_shufflevector(high, high, 4, 5, 6, 7));
        }
        else
        {
            store(p, __builtin_shufflevector(a, b, 0, 4, 1, 5));
            store(p + W, __builtin_shufflevector(a, b, 2, 6, 3, 7));
        }
    }
    static VELK_JOIN_INLINE void storeHalf(float* p, const Floats4& v) { std::memcpy(p, &v, sizeof(v)); }
    static VELK_JOIN_INLINE Floats4 loadHalf(const float* p)
    {
        Floats4 v;
        std::memcpy(&v, p, sizeof(v));
        return v;
    }
    // Eight lanes: 2W floats at p as p0..3 p8..11 and p4..7 p12..15, so
    // that one in-lane shuffle each unzips them in order.
    static VELK_JOIN_INLINE void loadCrossed(const float* p, V& first, V& second)
    {
        first = __builtin_shufflevector(loadHalf(p), loadHalf(p + 8), 0, 1, 2, 3, 4, 5, 6, 7);
        second = __builtin_shufflevector(loadHalf(p + 4), loadHalf(p + 12), 0, 1, 2, 3, 4, 5, 6, 7);
    }
    static VELK_JOIN_INLINE void unzipCrossed(const V& first, const V& second, V& even, V& odd)
    {
        even = __builtin_shufflevector(first, second, 0, 2, 8, 10, 4, 6, 12, 14);
        odd = __builtin_shufflevector(first, second, 1, 3, 9, 11, 5, 7, 13, 15);
    }
    // The even and the odd ones of 2W floats at p.
    static VELK_JOIN_INLINE void loadUnzipped(const float* p, V& even, V& odd)
    {
        if constexpr (W == 8)
        {
            V first, second;
            loadCrossed(p, first, second);
            unzipCrossed(first, second, even, odd);
        }
        else
        {
            const V lo = load(p), hi = load(p + W);
            even = __builtin_shufflevector(lo, hi, 0, 2, 4, 6);
            odd = __builtin_shufflevector(lo, hi, 1, 3, 5, 7);
        }
    }

    // A real signal's even and odd samples (times the window's, when there
    // is one) as the real and imaginary rows of m complex values (m a
    // multiple of W).
    // Samples from length on are read as zeros (x holds only length).
    static VELK_JOIN_INLINE void deinterleave(const float* x, const float* window, float* re, float* im, int m,
                                              int length)
    {
        static constexpr float zeros[2 * W] = {};
        float padded[2 * W];
        for (int n = 0; n < m; n += W)
        {
            const float* p = x + 2 * n;
            if (2 * n + 2 * W > length)
            {
                if (2 * n >= length)
                    p = zeros;
                else
                {
                    for (int i = 0; i < 2 * W; ++i)
                        padded[i] = 2 * n + i < length ? p[i] : 0.0f;
                    p = padded;
                }
            }
            V even, odd;
            if constexpr (W == 8)
            {
                // The products formed before the unzip: one shuffle each.
                V first, second;
                loadCrossed(p, first, second);
                if (window != nullptr)
                {
                    V wf, ws;
                    loadCrossed(window + 2 * n, wf, ws);
                    first *= wf;
                    second *= ws;
                }
                unzipCrossed(first, second, even, odd);
            }
            else
            {
                loadUnzipped(p, even, odd);
                if (window != nullptr)
                {
                    V we, wo;
                    loadUnzipped(window + 2 * n, we, wo);
                    even *= we;
                    odd *= wo;
                }
            }
            store(re + n, even);
            store(im + n, odd);
        }
    }

    // The first count floats (count <= 2m) of re[0] im[0] re[1] im[1] ...
    static VELK_JOIN_INLINE void interleave(const float* re, const float* im, float* x, int count)
    {
        int n = 0;
        for (; 2 * n + 2 * W <= count; n += W)
            storeZipped(x + 2 * n, load(re + n), load(im + n));
        for (int i = 2 * n; i < count; ++i)
            x[i] = (i % 2 == 0 ? re : im)[i / 2];
    }

    // Bins 1 .. m - 1 go a vector at a time from k = 1 on, the last vector
    // ending at m - 1 (it may go over bins done already: they come out the
    // same, from inputs the pass does not write). m > W.
    static VELK_JOIN_INLINE int nextVector(int k, int m)
    {
        if (k == m - W)
            return m;
        return k + W < m - W ? k + W : m - W;
    }

    // Bins 0 .. m of a real signal of 2m samples (interleaved) from the
    // transform Z of its even + i odd samples: X[k] = E[k] + w^k O[k] with
    // E = (Z[k] + conj Z[m - k]) / 2, O = (Z[k] - conj Z[m - k]) / 2i,
    // w = e^(-i pi / m).
    template <typename T>
    static VELK_JOIN_INLINE void join(const T& ar, const T& ai, const T& br, const T& nbi, const T& wr, const T& wi,
                                      T& xr, T& xi)
    {
        const T bi = -nbi;
        const T er = 0.5f * (ar + br), ei = 0.5f * (ai + bi);
        const T orr = 0.5f * (ai - bi), oi = 0.5f * (br - ar);
        xr = er + wr * orr - wi * oi;
        xi = ei + wr * oi + wi * orr;
    }
    static VELK_JOIN_INLINE void joinHalves(const float* zr, const float* zi, const float* wr, const float* wi,
                                            float* out, int m)
    {
        out[0] = zr[0] + zi[0];
        out[1] = 0.0f;
        out[2 * m] = zr[0] - zi[0];
        out[2 * m + 1] = 0.0f;
        for (int k = 1; k < m; k = nextVector(k, m))
        {
            V xr, xi;
            join(load(zr + k), load(zi + k), loadReversed(zr + m - k), loadReversed(zi + m - k), load(wr + k),
                 load(wi + k), xr, xi);
            storeZipped(out + 2 * k, xr, xi);
        }
    }

    // The transform Z' whose inverse is even + i odd samples of the real
    // signal of bins 0 .. m (interleaved): Z' = E' + i O' with
    // E' = X[k] + conj X[m - k], O' = (X[k] - conj X[m - k]) conj(w^k). The
    // imaginary parts of bins 0 and m are not read.
    template <typename T>
    static VELK_JOIN_INLINE void split(const T& ar, const T& ai, const T& br, const T& nbi, const T& wr, const T& wi,
                                       T& zr, T& zi)
    {
        const T bi = -nbi;
        const T er = ar + br, ei = ai + bi, dr = ar - br, di = ai - bi;
        const T orr = dr * wr + di * wi, oi = di * wr - dr * wi;
        zr = er - oi;
        zi = ei + orr;
    }
    static VELK_JOIN_INLINE void splitHalves(const float* x, const float* wr, const float* wi, float* zr, float* zi,
                                             int m)
    {
        zr[0] = x[0] + x[2 * m];
        zi[0] = x[0] - x[2 * m];
        for (int k = 1; k < m; k = nextVector(k, m))
        {
            V ar, ai, br, bi, r, i;
            loadUnzipped(x + 2 * k, ar, ai);
            // Bins m - k - W + 1 .. m - k, turned around.
            loadUnzipped(x + 2 * (m - k - W + 1), br, bi);
            br = reversed(br);
            bi = reversed(bi);
            split(ar, ai, br, bi, load(wr + k), load(wi + k), r, i);
            store(zr + k, r);
            store(zi + k, i);
        }
    }

    // x times a gain per bin, each part rounded once as a product of its
    // own (the barrier keeps it from being fused into the sums after it).
    static VELK_JOIN_INLINE V scaled(const V& x, const V& g)
    {
        V p = x * g;
        asm("" : "+x"(p));
        return p;
    }
    static VELK_JOIN_INLINE float scaled(float x, float g)
    {
        float p = x * g;
        asm("" : "+x"(p));
        return p;
    }
    // splitHalves of the spectrum with bin k times gains[k].
    static VELK_JOIN_INLINE void splitHalvesShaped(const float* x, const float* gains, const float* wr,
                                                   const float* wi, float* zr, float* zi, int m)
    {
        const float first = scaled(x[0], gains[0]), last = scaled(x[2 * m], gains[m]);
        zr[0] = first + last;
        zi[0] = first - last;
        for (int k = 1; k < m; k = nextVector(k, m))
        {
            V ar, ai, br, bi, r, i;
            loadUnzipped(x + 2 * k, ar, ai);
            const V ga = load(gains + k);
            ar = scaled(ar, ga);
            ai = scaled(ai, ga);
            loadUnzipped(x + 2 * (m - k - W + 1), br, bi);
            const V gb = load(gains + (m - k - W + 1));
            br = reversed(scaled(br, gb));
            bi = reversed(scaled(bi, gb));
            split(ar, ai, br, bi, load(wr + k), load(wi + k), r, i);
            store(zr + k, r);
            store(zi + k, i);
        }
    }

    // joinHalves and splitHalves with Z interleaved (m complex values at z).
    static VELK_JOIN_INLINE void joinInterleaved(const float* z, const float* wr, const float* wi, float* out, int m)
    {
        out[0] = z[0] + z[1];
        out[1] = 0.0f;
        out[2 * m] = z[0] - z[1];
        out[2 * m + 1] = 0.0f;
        for (int k = 1; k < m; k = nextVector(k, m))
        {
            V ar, ai, br, bi, xr, xi;
            loadUnzipped(z + 2 * k, ar, ai);
            // Bins m - k - W + 1 .. m - k, turned around.
            loadUnzipped(z + 2 * (m - k - W + 1), br, bi);
            join(ar, ai, reversed(br), reversed(bi), load(wr + k), load(wi + k), xr, xi);
            storeZipped(out + 2 * k, xr, xi);
        }
    }
    static VELK_JOIN_INLINE void joinInterleavedPowers(const float* z, const float* wr, const float* wi,
                                                       float* power, int m)
    {
        const float first = z[0] + z[1], last = z[0] - z[1];
        power[0] = first * first;
        power[m] = last * last;
        for (int k = 1; k < m; k = nextVector(k, m))
        {
            V ar, ai, br, bi, xr, xi;
            loadUnzipped(z + 2 * k, ar, ai);
            loadUnzipped(z + 2 * (m - k - W + 1), br, bi);
            join(ar, ai, reversed(br), reversed(bi), load(wr + k), load(wi + k), xr, xi);
            store(power + k, xr * xr + xi * xi);
        }
    }
    static VELK_JOIN_INLINE void splitInterleaved(const float* x, const float* wr, const float* wi, float* z, int m)
    {
        z[0] = x[0] + x[2 * m];
        z[1] = x[0] - x[2 * m];
        for (int k = 1; k < m; k = nextVector(k, m))
        {
            V ar, ai, br, bi, r, i;
            loadUnzipped(x + 2 * k, ar, ai);
            loadUnzipped(x + 2 * (m - k - W + 1), br, bi);
            split(ar, ai, reversed(br), reversed(bi), load(wr + k), load(wi + k), r, i);
            storeZipped(z + 2 * k, r, i);
        }
    }

    // Row i of the four work rows of m floats. They sit a cache line more
    // than m apart, so that the same bin of each never shares a set of the
    // first-level cache (m is a power of two) and a store to one row is not
    // taken for a load from another.
    static VELK_JOIN_INLINE float* row(float* work, int m, int i) { return work + i * (m + kRowGap); }

    // A real transform of 2m = 2 half.getSize() points through the complex
    // one of m; work holds 4m + 3 kRowGap floats.
    static VELK_JOIN_INLINE void forward(const SplitFft& half, const float* twiddles, const float* in,
                                         const float* window, float* out, float* work)
    {
        const int m = half.getSize();
        deinterleave(in, window, row(work, m, 0), row(work, m, 1), m, 2 * m);
        half.forward(row(work, m, 0), row(work, m, 1), row(work, m, 2), row(work, m, 3));
        joinHalves(row(work, m, 2), row(work, m, 3), twiddles, twiddles + m, out, m);
    }
    // |X[k]|^2 for bins 0 .. m from the same join, without the spectrum's row.
    static VELK_JOIN_INLINE void joinPowers(const float* zr, const float* zi, const float* wr, const float* wi,
                                            float* power, int m)
    {
        const float first = zr[0] + zi[0], last = zr[0] - zi[0];
        power[0] = first * first;
        power[m] = last * last;
        for (int k = 1; k < m; k = nextVector(k, m))
        {
            V xr, xi;
            join(load(zr + k), load(zi + k), loadReversed(zr + m - k), loadReversed(zi + m - k), load(wr + k),
                 load(wi + k), xr, xi);
            store(power + k, xr * xr + xi * xi);
        }
    }
    static VELK_JOIN_INLINE void forwardPowers(const SplitFft& half, const float* twiddles, const float* in,
                                               const float* window, float* power, float* work, int length)
    {
        const int m = half.getSize();
        deinterleave(in, window, row(work, m, 0), row(work, m, 1), m, length);
        half.forward(row(work, m, 0), row(work, m, 1), row(work, m, 2), row(work, m, 3));
        joinPowers(row(work, m, 2), row(work, m, 3), twiddles, twiddles + m, power, m);
    }
    static VELK_JOIN_INLINE void inverse(const SplitFft& half, const float* twiddles, const float* in, float* out,
                                         float* work)
    {
        const int m = half.getSize();
        splitHalves(in, twiddles, twiddles + m, row(work, m, 0), row(work, m, 1), m);
        half.inverse(row(work, m, 0), row(work, m, 1), row(work, m, 2), row(work, m, 3));
        interleave(row(work, m, 2), row(work, m, 3), out, 2 * m);
    }
    // The first count samples of the inverse.
    static VELK_JOIN_INLINE void inverseShaped(const SplitFft& half, const float* twiddles, const float* in,
                                               const float* gains, float* out, float* work, int count)
    {
        const int m = half.getSize();
        splitHalvesShaped(in, gains, twiddles, twiddles + m, row(work, m, 0), row(work, m, 1), m);
        half.inverse(row(work, m, 0), row(work, m, 1), row(work, m, 2), row(work, m, 3));
        interleave(row(work, m, 2), row(work, m, 3), out, count);
    }
};

#if VELK_HAVE_V4_TARGET
__attribute__((target("arch=x86-64-v3"))) void forwardHalves8(const SplitFft& half, const float* twiddles,
                                                              const float* in, const float* window, float* out,
                                                              float* work)
{
    Halves<Floats8>::forward(half, twiddles, in, window, out, work);
}
__attribute__((target("arch=x86-64-v3"))) void forwardPowers8(const SplitFft& half, const float* twiddles,
                                                              const float* in, const float* window, float* power,
                                                              float* work, int length)
{
    Halves<Floats8>::forwardPowers(half, twiddles, in, window, power, work, length);
}
__attribute__((target("arch=x86-64-v3"))) void inverseShapedHalves8(const SplitFft& half, const float* twiddles,
                                                                    const float* in, const float* gains, float* out,
                                                                    float* work, int count)
{
    Halves<Floats8>::inverseShaped(half, twiddles, in, gains, out, work, count);
}
__attribute__((target("arch=x86-64-v3"))) void inverseHalves8(const SplitFft& half, const float* twiddles,
                                                              const float* in, float* out, float* work)
{
    Halves<Floats8>::inverse(half, twiddles, in, out, work);
}
#endif

// AVX2 where the processor has it (as SplitFft's own kernel says).
bool eightLanes()
{
    return SplitFft::bestKernel() != SplitFft::Kernel::plain;
}

// The engine that FftEngine::chosen runs: a fixed rule of the size and the
// processor's features, never a timing, so that a size gives the same bits
// in every process and run. Measured in turns beside FFTW's estimated plans
// (bench/fft.cpp enginesInTurns, bench/fft_split.cpp) on AVX2 with FMA:
// ours takes 0.4 to 0.9 of FFTW's time for every real size it has. A pair
// through the AVX2 kernel takes 1.04 to 1.22 of the time of FFTW's split
// plans up to 2048 points and 0.70 to 0.80 from 4096 on, so FFTW serves the
// smaller pairs. The AVX-512 kernel, twice as wide, serves every pair size
// but 128. SplitFft's plain kernel takes 1.4 to 1.7 of FFTW's time: FFTW
// serves there.
bool realServedByOurs(int size)
{
    return eightLanes() && (halfSizeSupported(size) || complexHalfSupported(size));
}
bool pairServedByOurs(int size)
{
    if (!SplitFft::sizeSupported(size))
        return false;
    switch (SplitFft::bestKernel())
    {
    case SplitFft::Kernel::avx512:
        return size != 128;
    case SplitFft::Kernel::avx2:
        return size >= 4096;
    case SplitFft::Kernel::plain:
        break;
    }
    return false;
}

// A real transform of 2m = 2 half.getSize() points (of in x window when
// window is given) through the complex one of m; work holds 4m floats.
void forwardThroughHalf(const SplitFft& half, const float* twiddles, const float* in, std::complex<float>* out,
                        float* work, const float* window = nullptr)
{
    float* o = reinterpret_cast<float*>(out);
#if VELK_HAVE_V4_TARGET
    if (eightLanes())
        return forwardHalves8(half, twiddles, in, window, o, work);
#endif
    Halves<Floats4>::forward(half, twiddles, in, window, o, work);
}

void powersThroughHalf(const SplitFft& half, const float* twiddles, const float* in, const float* window,
                       float* power, float* work, int length)
{
#if VELK_HAVE_V4_TARGET
    if (eightLanes())
        return forwardPowers8(half, twiddles, in, window, power, work, length);
#endif
    Halves<Floats4>::forwardPowers(half, twiddles, in, window, power, work, length);
}

void inverseShapedThroughHalf(const SplitFft& half, const float* twiddles, const std::complex<float>* in,
                              const float* gains, float* out, float* work, int count)
{
    const float* i = reinterpret_cast<const float*>(in);
#if VELK_HAVE_V4_TARGET
    if (eightLanes())
        return inverseShapedHalves8(half, twiddles, i, gains, out, work, count);
#endif
    Halves<Floats4>::inverseShaped(half, twiddles, i, gains, out, work, count);
}

// The same through FFTW's complex plans of m points: the forward one reads
// in as m complex values, z (2m floats) takes its result; the inverse one
// writes out, z holding its input. in, out and z are aligned as the plans'
// arrays were.
template <typename V>
VELK_JOIN_INLINE void complexHalfForward(fftwf_plan plan, const float* twiddles, const float* in, float* out,
                                         float* power, float* z, int m)
{
    fftwf_execute_dft(plan, reinterpret_cast<fftwf_complex*>(const_cast<float*>(in)),
                      reinterpret_cast<fftwf_complex*>(z));
    if (power != nullptr)
        Halves<V>::joinInterleavedPowers(z, twiddles, twiddles + m, power, m);
    else
        Halves<V>::joinInterleaved(z, twiddles, twiddles + m, out, m);
}
template <typename V>
VELK_JOIN_INLINE void complexHalfInverse(fftwf_plan plan, const float* twiddles, const float* in, float* out,
                                         float* z, int m)
{
    Halves<V>::splitInterleaved(in, twiddles, twiddles + m, z, m);
    fftwf_execute_dft(plan, reinterpret_cast<fftwf_complex*>(z), reinterpret_cast<fftwf_complex*>(out));
}
#if VELK_HAVE_V4_TARGET
__attribute__((target("arch=x86-64-v3"))) void complexHalfForward8(fftwf_plan plan, const float* twiddles,
                                                                   const float* in, float* out, float* power,
                                                                   float* z, int m)
{
    complexHalfForward<Floats8>(plan, twiddles, in, out, power, z, m);
}
__attribute__((target("arch=x86-64-v3"))) void complexHalfInverse8(fftwf_plan plan, const float* twiddles,
                                                                   const float* in, float* out, float* z, int m)
{
    complexHalfInverse<Floats8>(plan, twiddles, in, out, z, m);
}
#endif
// Spectrum to out, or with power given its bins' powers instead.
void forwardThroughComplexHalf(fftwf_plan plan, const float* twiddles, const float* in, float* out, float* power,
                               float* z, int m)
{
#if VELK_HAVE_V4_TARGET
    if (eightLanes())
        return complexHalfForward8(plan, twiddles, in, out, power, z, m);
#endif
    complexHalfForward<Floats4>(plan, twiddles, in, out, power, z, m);
}
void inverseThroughComplexHalf(fftwf_plan plan, const float* twiddles, const float* in, float* out, float* z, int m)
{
#if VELK_HAVE_V4_TARGET
    if (eightLanes())
        return complexHalfInverse8(plan, twiddles, in, out, z, m);
#endif
    complexHalfInverse<Floats4>(plan, twiddles, in, out, z, m);
}

void inverseThroughHalf(const SplitFft& half, const float* twiddles, const std::complex<float>* in, float* out,
                        float* work)
{
    const float* i = reinterpret_cast<const float*>(in);
#if VELK_HAVE_V4_TARGET
    if (eightLanes())
        return inverseHalves8(half, twiddles, i, out, work);
#endif
    Halves<Floats4>::inverse(half, twiddles, i, out, work);
}

// Every plan of the process is made here, under one mutex (FFTW's planner is
// not thread-safe); executing a finished plan on new arrays is.
class PlanCache
{
public:
    static PlanCache& instance()
    {
        // Never destroyed: transforms held by static objects may outlive it.
        static PlanCache* cache = new PlanCache();
        return *cache;
    }

    // Out-of-place complex single-precision plans of a size, forward and inverse.
    std::pair<fftwf_plan, fftwf_plan> getComplex(int size)
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = complexPlans.find(size);
        if (it != complexPlans.end())
            return it->second;
        fftwf_complex* a = fftwf_alloc_complex(static_cast<std::size_t>(size));
        fftwf_complex* b = fftwf_alloc_complex(static_cast<std::size_t>(size));
        std::pair<fftwf_plan, fftwf_plan> made(nullptr, nullptr);
        if (a != nullptr && b != nullptr)
            made = std::make_pair(fftwf_plan_dft_1d(size, a, b, FFTW_FORWARD, FFTW_ESTIMATE),
                                  fftwf_plan_dft_1d(size, a, b, FFTW_BACKWARD, FFTW_ESTIMATE));
        fftwf_free(a);
        fftwf_free(b);
        if (made.first == nullptr || made.second == nullptr)
            throw std::bad_alloc();
        complexPlans.emplace(size, made);
        return made;
    }

    const FftPlans* get(int size, bool measured)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return measured ? getMeasured(size) : getEstimated(size);
    }

private:
    PlanCache() = default;

    const FftPlans* getEstimated(int size)
    {
        auto it = plans.find(size);
        if (it != plans.end())
            return it->second.get();

        auto p = std::make_unique<FftPlans>();
        p->size = size;
        const std::size_t bins = static_cast<std::size_t>(size) / 2 + 1;
        // Plans are made on aligned scratch arrays and later executed on any
        // array of the same (SIMD) alignment.
        float* r32 = fftwf_alloc_real(static_cast<std::size_t>(size));
        fftwf_complex* c32 = fftwf_alloc_complex(bins);
        double* r64 = fftw_alloc_real(static_cast<std::size_t>(size));
        fftw_complex* c64 = fftw_alloc_complex(bins);
        if (r32 == nullptr || c32 == nullptr || r64 == nullptr || c64 == nullptr)
        {
            fftwf_free(r32);
            fftwf_free(c32);
            fftw_free(r64);
            fftw_free(c64);
            throw std::bad_alloc();
        }
        const unsigned flags = FFTW_ESTIMATE;
        p->forward32 = fftwf_plan_dft_r2c_1d(size, r32, c32, flags);
        p->inverse32 = fftwf_plan_dft_c2r_1d(size, c32, r32, flags | FFTW_DESTROY_INPUT);
        p->forward64 = fftw_plan_dft_r2c_1d(size, r64, c64, flags);
        p->inverse64 = fftw_plan_dft_c2r_1d(size, c64, r64, flags | FFTW_DESTROY_INPUT);
        fftwf_free(r32);
        fftwf_free(c32);
        fftw_free(r64);
        fftw_free(c64);
        if (p->forward32 == nullptr || p->inverse32 == nullptr || p->forward64 == nullptr
            || p->inverse64 == nullptr)
            throw std::bad_alloc();
        if (halfSizeSupported(size) || complexHalfSupported(size))
        {
            const int m = size / 2;
            p->halfTwiddles.resize(static_cast<std::size_t>(2 * m));
            for (int k = 0; k < m; ++k)
            {
                const double angle = std::numbers::pi * double(k) / double(m);
                p->halfTwiddles[static_cast<std::size_t>(k)] = static_cast<float>(std::cos(angle));
                p->halfTwiddles[static_cast<std::size_t>(m + k)] = static_cast<float>(-std::sin(angle));
            }
            if (!halfSizeSupported(size))
            {
                fftwf_complex* a = fftwf_alloc_complex(static_cast<std::size_t>(m));
                fftwf_complex* b = fftwf_alloc_complex(static_cast<std::size_t>(m));
                if (a != nullptr && b != nullptr)
                {
                    p->complexHalfForward = fftwf_plan_dft_1d(m, a, b, FFTW_FORWARD, FFTW_ESTIMATE);
                    p->complexHalfInverse = fftwf_plan_dft_1d(m, a, b, FFTW_BACKWARD, FFTW_ESTIMATE);
                }
                fftwf_free(a);
                fftwf_free(b);
                if (p->complexHalfForward == nullptr || p->complexHalfInverse == nullptr)
                    throw std::bad_alloc();
            }
        }

        const FftPlans* result = p.get();
        plans.emplace(size, std::move(p));
        return result;
    }

    // The estimated plans with the single-precision forward one measured.
    const FftPlans* getMeasured(int size)
    {
        auto it = measuredPlans.find(size);
        if (it != measuredPlans.end())
            return it->second.get();
        // The size's estimated plans exist before any wisdom does, so that
        // they stay what they would have been.
        const FftPlans* estimated = getEstimated(size);
        auto p = std::make_unique<FftPlans>(*estimated);
        float* r32 = fftwf_alloc_real(static_cast<std::size_t>(size));
        fftwf_complex* c32 = fftwf_alloc_complex(static_cast<std::size_t>(size) / 2 + 1);
        if (r32 != nullptr && c32 != nullptr)
            p->forward32 = fftwf_plan_dft_r2c_1d(size, r32, c32, FFTW_MEASURE);
        fftwf_free(r32);
        fftwf_free(c32);
        // Wisdom would steer later estimates of other sizes towards measured
        // sub-plans: every estimated plan stays the same in every run.
        fftwf_forget_wisdom();
        if (p->forward32 == nullptr)
            throw std::bad_alloc();
        const FftPlans* result = p.get();
        measuredPlans.emplace(size, std::move(p));
        return result;
    }

public:
    // The split-format complex forward plan of a size, made on request only
    // (no other size's plans change).
    fftwf_plan getSplitComplex(int size)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return splitComplex(size);
    }

private:
    fftwf_plan splitComplex(int size)
    {
        auto it = splitPlans.find(size);
        if (it != splitPlans.end())
            return it->second;
        float* buffers[4] = {};
        for (float*& b : buffers)
            b = fftwf_alloc_real(static_cast<std::size_t>(size));
        fftwf_plan p = nullptr;
        if (buffers[0] && buffers[1] && buffers[2] && buffers[3])
        {
            fftwf_iodim dim{size, 1, 1};
            p = fftwf_plan_guru_split_dft(1, &dim, 0, nullptr, buffers[0], buffers[1], buffers[2], buffers[3],
                                          FFTW_ESTIMATE);
        }
        for (float* b : buffers)
            fftwf_free(b);
        // Nothing of this plan steers the real transforms planned later.
        fftwf_forget_wisdom();
        if (p == nullptr)
            throw std::bad_alloc();
        splitPlans.emplace(size, p);
        return p;
    }

    std::map<int, fftwf_plan> splitPlans;
    std::mutex mutex;
    std::map<int, std::unique_ptr<FftPlans>> plans;
    std::map<int, std::unique_ptr<FftPlans>> measuredPlans;
    std::map<int, std::pair<fftwf_plan, fftwf_plan>> complexPlans;
};

} // namespace

namespace
{
bool isSimdAligned(const void* p)
{
    return (reinterpret_cast<std::uintptr_t>(p) & 15u) == 0;
}

// Bins 1 .. N/2 - 1 of two real signals' spectra from the transform Z of
// a + i b (split rows of N values).
VELK_MULTIVERSION
void separatePair(const float* __restrict zr, const float* __restrict zi, float* __restrict aRe,
                  float* __restrict aIm, float* __restrict bRe, float* __restrict bIm, int size)
{
    const int half = size / 2;
    for (int k = 1; k < half; ++k)
    {
        const int j = size - k;
        aRe[k] = 0.5f * (zr[k] + zr[j]);
        aIm[k] = 0.5f * (zi[k] - zi[j]);
        bRe[k] = 0.5f * (zi[k] + zi[j]);
        bIm[k] = 0.5f * (zr[j] - zr[k]);
    }
}

// Bins 1 .. N - 1 except N/2 of C = A + i B from the half spectra.
VELK_MULTIVERSION
void joinPair(const float* __restrict aRe, const float* __restrict aIm, const float* __restrict bRe,
              const float* __restrict bIm, float* __restrict cr, float* __restrict ci, int size)
{
    const int half = size / 2;
    for (int k = 1; k < half; ++k)
    {
        cr[k] = aRe[k] - bIm[k];
        ci[k] = aIm[k] + bRe[k];
    }
    for (int k = 1; k < half; ++k)
    {
        cr[size - k] = aRe[k] + bIm[k];
        ci[size - k] = bRe[k] - aIm[k];
    }
}

// Aligned as the planner's own arrays: a plan may run on it.
bool planAligned(const float* p)
{
    return fftwf_alignment_of(const_cast<float*>(p)) == 0;
}

int floorLog2(int n)
{
    int order = 0;
    while (n > 1)
    {
        n >>= 1;
        ++order;
    }
    return order;
}
} // namespace
} // namespace detail

FourierTransform::FourierTransform(const FourierTransform& other)
{
    *this = other;
}

FourierTransform& FourierTransform::operator=(const FourierTransform& other)
{
    if (this != &other)
    {
        release();
        plans = other.plans;
        planning = other.planning;
        engine = other.engine;
        size = other.size;
        order = other.order;
        half = other.half;
        joinsComplexHalf = other.joinsComplexHalf;
        if (plans != nullptr)
            ensureScratch();
    }
    return *this;
}

FourierTransform::FourierTransform(FourierTransform&& other) noexcept
    : plans(other.plans), planning(other.planning), engine(other.engine), size(other.size), order(other.order),
      half(std::move(other.half)), joinsComplexHalf(other.joinsComplexHalf), scratch(other.scratch),
      scratchBytes(other.scratchBytes)
{
    other.joinsComplexHalf = false;
    other.half.allocate(0);
    other.plans = nullptr;
    other.size = 0;
    other.order = 0;
    other.scratch = nullptr;
    other.scratchBytes = 0;
}

FourierTransform& FourierTransform::operator=(FourierTransform&& other) noexcept
{
    if (this != &other)
    {
        release();
        std::swap(plans, other.plans);
        std::swap(planning, other.planning);
        std::swap(engine, other.engine);
        std::swap(half, other.half);
        std::swap(joinsComplexHalf, other.joinsComplexHalf);
        std::swap(size, other.size);
        std::swap(order, other.order);
        std::swap(scratch, other.scratch);
        std::swap(scratchBytes, other.scratchBytes);
    }
    return *this;
}

FourierTransform::~FourierTransform()
{
    release();
}

void FourierTransform::release() noexcept
{
    fftw_free(scratch);
    scratch = nullptr;
    scratchBytes = 0;
    plans = nullptr;
    half.allocate(0);
    joinsComplexHalf = false;
    size = 0;
    order = 0;
}

void FourierTransform::ensureScratch() const
{
    // Room for the spectrum in double precision serves both precisions and
    // SplitFft's work (2 size floats); forwardWindowedPowers takes a product
    // row and a single-precision spectrum after it.
    // inverseShaped keeps its product row and two rows of the size after it.
    const std::size_t needed =
        std::max({(static_cast<std::size_t>(size) / 2 + 1) * sizeof(fftw_complex),
                  (productFloats() + static_cast<std::size_t>(size) + 2) * sizeof(float),
                  (shapedFloats() + 2 * productFloats()) * sizeof(float),
                  (2 * static_cast<std::size_t>(size) + 3 * detail::kRowGap) * sizeof(float)});
    if (scratchBytes >= needed)
        return;
    fftw_free(scratch);
    scratch = nullptr;
    scratchBytes = 0;
    scratch = fftw_malloc(needed);
    if (scratch == nullptr)
        throw std::bad_alloc();
    scratchBytes = needed;
}

void FourierTransform::allocate(int newSize, Planning how, FftEngine newEngine)
{
    if (newSize <= 0)
    {
        release();
        planning = how;
        engine = newEngine;
        return;
    }
    if (plans != nullptr && size == newSize && planning == how && engine == newEngine)
        return;
    const detail::FftPlans* p = detail::PlanCache::instance().get(newSize, how == Planning::measured);
    // Ours: SplitFft at half the size where it has that, FFTW's complex
    // transform of half the size and our join below its sizes.
    const bool split = detail::halfSizeSupported(newSize), complexHalf = p->complexHalfForward != nullptr;
    const bool ours = how == Planning::estimated && (split || complexHalf)
                      && (newEngine == FftEngine::chosen ? detail::realServedByOurs(newSize)
                                                         : newEngine == FftEngine::ours);
    half.allocate(ours && split ? newSize / 2 : 0);
    joinsComplexHalf = ours && !split;
    planning = how;
    engine = newEngine;
    plans = p;
    size = newSize;
    order = detail::floorLog2(newSize);
    ensureScratch();
}

void FourierTransform::forward(const float* in, std::complex<float>* out) const
{
    if (plans == nullptr)
        return;
    if (half.isPlanned())
        return detail::forwardThroughHalf(half, plans->halfTwiddles.data(), in, out, static_cast<float*>(scratch));
    if (joinsComplexHalf)
        return complexHalfForward(in, reinterpret_cast<float*>(out), nullptr);
    auto* o = reinterpret_cast<fftwf_complex*>(out);
    if (detail::isSimdAligned(in) && detail::isSimdAligned(out))
    {
        // An out-of-place real-to-complex transform leaves its input alone.
        fftwf_execute_dft_r2c(plans->forward32, const_cast<float*>(in), o);
        return;
    }
    const std::size_t bins = static_cast<std::size_t>(size) / 2 + 1;
    float* r = fftwf_alloc_real(static_cast<std::size_t>(size));
    fftwf_complex* c = fftwf_alloc_complex(bins);
    if (r == nullptr || c == nullptr)
    {
        fftwf_free(r);
        fftwf_free(c);
        throw std::bad_alloc();
    }
    std::memcpy(r, in, sizeof(float) * static_cast<std::size_t>(size));
    fftwf_execute_dft_r2c(plans->forward32, r, c);
    std::memcpy(o, c, sizeof(fftwf_complex) * bins);
    fftwf_free(r);
    fftwf_free(c);
}

void FourierTransform::forwardWindowed(const float* in, const float* window, std::complex<float>* out) const
{
    if (plans == nullptr)
        return;
    auto* product = static_cast<float*>(scratch);
    if (half.isPlanned())
        return detail::forwardThroughHalf(half, plans->halfTwiddles.data(), in, out, product, window);
    for (int i = 0; i < size; ++i)
        product[i] = in[i] * window[i];
    forward(product, out);
}

void FourierTransform::complexHalfForward(const float* in, float* out, float* power) const
{
    // The half transform's input where in is not aligned (the product of
    // forwardWindowedPowers is), its result after it.
    auto* work = static_cast<float*>(scratch);
    const float* source = in;
    if (!detail::planAligned(in))
    {
        std::memcpy(work, in, sizeof(float) * static_cast<std::size_t>(size));
        source = work;
    }
    detail::forwardThroughComplexHalf(plans->complexHalfForward, plans->halfTwiddles.data(), source, out, power,
                                      work + productFloats(), size / 2);
}

void FourierTransform::forwardWindowedPowers(const float* in, const float* window, float* power) const
{
    forwardWindowedPowers(in, window, power, size);
}

void FourierTransform::forwardWindowedPowers(const float* in, const float* window, float* power, int length) const
{
    if (plans == nullptr)
        return;
    length = std::clamp(length, 0, size);
    auto* work = static_cast<float*>(scratch);
    if (half.isPlanned())
        return detail::powersThroughHalf(half, plans->halfTwiddles.data(), in, window, power, work, length);
    // The product, then the spectrum on the next cache line (both aligned as
    // the planner's arrays are: see ensureScratch).
    const int bins = size / 2 + 1;
    auto* spectrum = reinterpret_cast<fftwf_complex*>(work + productFloats());
    for (int i = 0; i < length; ++i)
        work[i] = in[i] * window[i];
    for (int i = length; i < size; ++i)
        work[i] = 0.0f * window[i];
    if (joinsComplexHalf)
        return complexHalfForward(work, nullptr, power);
    fftwf_execute_dft_r2c(plans->forward32, work, spectrum);
    for (int k = 0; k < bins; ++k)
        power[k] = spectrum[k][0] * spectrum[k][0] + spectrum[k][1] * spectrum[k][1];
}

void FourierTransform::inverse(const std::complex<float>* in, float* out) const
{
    if (plans == nullptr)
        return;
    if (half.isPlanned())
        return detail::inverseThroughHalf(half, plans->halfTwiddles.data(), in, out, static_cast<float*>(scratch));
    if (joinsComplexHalf)
    {
        // The split spectrum, then the signal beside it where out is not aligned.
        auto* z = static_cast<float*>(scratch);
        const bool direct = detail::planAligned(out);
        float* signal = direct ? out : z + productFloats();
        detail::inverseThroughComplexHalf(plans->complexHalfInverse, plans->halfTwiddles.data(),
                                          reinterpret_cast<const float*>(in), signal, z, size / 2);
        if (!direct)
            std::memcpy(out, signal, sizeof(float) * static_cast<std::size_t>(size));
        return;
    }
    const int bins = size / 2 + 1;
    auto* spectrum = static_cast<std::complex<float>*>(scratch);
    std::memcpy(spectrum, in, sizeof(std::complex<float>) * static_cast<std::size_t>(bins));
    spectrum[0].imag(0.0f);
    if (size % 2 == 0)
        spectrum[bins - 1].imag(0.0f);
    auto* c = reinterpret_cast<fftwf_complex*>(spectrum);
    if (detail::isSimdAligned(out))
    {
        fftwf_execute_dft_c2r(plans->inverse32, c, out);
        return;
    }
    float* r = fftwf_alloc_real(static_cast<std::size_t>(size));
    if (r == nullptr)
        throw std::bad_alloc();
    fftwf_execute_dft_c2r(plans->inverse32, c, r);
    std::memcpy(out, r, sizeof(float) * static_cast<std::size_t>(size));
    fftwf_free(r);
}

void FourierTransform::inverseInPlace(std::complex<float>* spectrum, float* out) const
{
    if (plans == nullptr)
        return;
    if (half.isPlanned() || joinsComplexHalf || !detail::isSimdAligned(spectrum) || !detail::isSimdAligned(out))
    {
        inverse(spectrum, out);
        return;
    }
    const int bins = size / 2 + 1;
    spectrum[0].imag(0.0f);
    if (size % 2 == 0)
        spectrum[bins - 1].imag(0.0f);
    fftwf_execute_dft_c2r(plans->inverse32, reinterpret_cast<fftwf_complex*>(spectrum), out);
}

void FourierTransform::inverseShaped(const std::complex<float>* spectrum, const float* gains, float* out) const
{
    inverseShaped(spectrum, gains, out, size);
}

void FourierTransform::inverseShaped(const std::complex<float>* spectrum, const float* gains, float* out,
                                     int count) const
{
    if (plans == nullptr)
        return;
    count = std::clamp(count, 0, size);
    if (half.isPlanned())
        return detail::inverseShapedThroughHalf(half, plans->halfTwiddles.data(), spectrum, gains, out,
                                                static_cast<float*>(scratch), count);
    // The product in the scratch's first row, the transform's own rows after
    // it (see ensureScratch), each on cache lines of its own.
    const int bins = size / 2 + 1;
    auto* product = static_cast<float*>(scratch);
    const float* x = reinterpret_cast<const float*>(spectrum);
    for (int k = 0; k < bins; ++k)
    {
        product[2 * k] = x[2 * k] * gains[k];
        product[2 * k + 1] = x[2 * k + 1] * gains[k];
    }
    float* rest = product + shapedFloats();
    const auto countBytes = sizeof(float) * static_cast<std::size_t>(count);
    if (joinsComplexHalf)
    {
        const bool direct = detail::planAligned(out) && count == size;
        float* signal = direct ? out : rest + productFloats();
        detail::inverseThroughComplexHalf(plans->complexHalfInverse, plans->halfTwiddles.data(), product, signal,
                                          rest, size / 2);
        if (!direct)
            std::memcpy(out, signal, countBytes);
        return;
    }
    product[1] = 0.0f;
    if (size % 2 == 0)
        product[2 * bins - 1] = 0.0f;
    auto* c = reinterpret_cast<fftwf_complex*>(product);
    if (detail::isSimdAligned(out) && count == size)
    {
        fftwf_execute_dft_c2r(plans->inverse32, c, out);
        return;
    }
    fftwf_execute_dft_c2r(plans->inverse32, c, rest);
    std::memcpy(out, rest, countBytes);
}

void FourierTransform::forward(const double* in, std::complex<double>* out) const
{
    if (plans == nullptr)
        return;
    auto* o = reinterpret_cast<fftw_complex*>(out);
    if (detail::isSimdAligned(in) && detail::isSimdAligned(out))
    {
        fftw_execute_dft_r2c(plans->forward64, const_cast<double*>(in), o);
        return;
    }
    const std::size_t bins = static_cast<std::size_t>(size) / 2 + 1;
    double* r = fftw_alloc_real(static_cast<std::size_t>(size));
    fftw_complex* c = fftw_alloc_complex(bins);
    if (r == nullptr || c == nullptr)
    {
        fftw_free(r);
        fftw_free(c);
        throw std::bad_alloc();
    }
    std::memcpy(r, in, sizeof(double) * static_cast<std::size_t>(size));
    fftw_execute_dft_r2c(plans->forward64, r, c);
    std::memcpy(o, c, sizeof(fftw_complex) * bins);
    fftw_free(r);
    fftw_free(c);
}

void FourierTransform::inverse(const std::complex<double>* in, double* out) const
{
    if (plans == nullptr)
        return;
    const int bins = size / 2 + 1;
    auto* spectrum = static_cast<std::complex<double>*>(scratch);
    std::memcpy(spectrum, in, sizeof(std::complex<double>) * static_cast<std::size_t>(bins));
    spectrum[0].imag(0.0);
    if (size % 2 == 0)
        spectrum[bins - 1].imag(0.0);
    auto* c = reinterpret_cast<fftw_complex*>(spectrum);
    if (detail::isSimdAligned(out))
    {
        fftw_execute_dft_c2r(plans->inverse64, c, out);
        return;
    }
    double* r = fftw_alloc_real(static_cast<std::size_t>(size));
    if (r == nullptr)
        throw std::bad_alloc();
    fftw_execute_dft_c2r(plans->inverse64, c, r);
    std::memcpy(out, r, sizeof(double) * static_cast<std::size_t>(size));
    fftw_free(r);
}

void FourierTransform::forwardReal(const Signal32& in, ComplexSignal32& out)
{
    const int n = in.getNumOfSamples();
    const int channels = in.getNumOfChannels();
    if (n <= 0 || channels <= 0 || in.getData() == nullptr)
        return;
    if (plans == nullptr || size != n)
        allocate(n, planning, engine);
    const int bins = size / 2 + 1;
    if (out.getNumOfChannels() < channels || out.getNumOfSamples() < bins)
        out.setSize(std::max(channels, out.getNumOfChannels()), std::max(bins, out.getNumOfSamples()));
    for (int c = 0; c < channels; ++c)
        forward(in.getReadPointer(c), out.getWritePointer(c));
}

void FourierTransform::inverseReal(const ComplexSignal32& in, Signal32& out)
{
    const int bins = in.getNumOfSamples();
    const int channels = in.getNumOfChannels();
    if (bins <= 0 || channels <= 0 || in.getData() == nullptr)
        return;
    if (plans == nullptr || bins != size / 2 + 1)
        allocate(2 * (bins - 1), planning, engine);
    if (plans == nullptr)
        return;
    if (out.getNumOfChannels() < channels || out.getNumOfSamples() < size)
        out.setSize(std::max(channels, out.getNumOfChannels()), std::max(size, out.getNumOfSamples()));
    for (int c = 0; c < channels; ++c)
        inverse(in.getReadPointer(c), out.getWritePointer(c));
}
ComplexFourierTransform::ComplexFourierTransform(int n)
{
    if (n <= 0)
        return;
    const auto plans = detail::PlanCache::instance().getComplex(n);
    input = reinterpret_cast<std::complex<float>*>(fftwf_alloc_complex(static_cast<std::size_t>(n)));
    output = reinterpret_cast<std::complex<float>*>(fftwf_alloc_complex(static_cast<std::size_t>(n)));
    if (input == nullptr || output == nullptr)
    {
        fftwf_free(input);
        fftwf_free(output);
        throw std::bad_alloc();
    }
    std::fill(input, input + n, std::complex<float>());
    std::fill(output, output + n, std::complex<float>());
    forwardPlan = plans.first;
    inversePlan = plans.second;
    size = n;
}

ComplexFourierTransform::ComplexFourierTransform(const ComplexFourierTransform& other)
    : ComplexFourierTransform(other.size)
{
}

ComplexFourierTransform& ComplexFourierTransform::operator=(const ComplexFourierTransform& other)
{
    if (this != &other && size != other.size)
    {
        ComplexFourierTransform made(other.size);
        std::swap(forwardPlan, made.forwardPlan);
        std::swap(inversePlan, made.inversePlan);
        std::swap(input, made.input);
        std::swap(output, made.output);
        std::swap(size, made.size);
    }
    return *this;
}

ComplexFourierTransform::~ComplexFourierTransform()
{
    fftwf_free(input);
    fftwf_free(output);
}

void ComplexFourierTransform::forward() const
{
    if (input != nullptr)
        fftwf_execute_dft(static_cast<fftwf_plan>(forwardPlan), reinterpret_cast<fftwf_complex*>(input),
                          reinterpret_cast<fftwf_complex*>(output));
}

void ComplexFourierTransform::inverse() const
{
    if (input != nullptr)
        fftwf_execute_dft(static_cast<fftwf_plan>(inversePlan), reinterpret_cast<fftwf_complex*>(input),
                          reinterpret_cast<fftwf_complex*>(output));
}


RealPairTransform::RealPairTransform(const RealPairTransform& other)
{
    *this = other;
}

RealPairTransform& RealPairTransform::operator=(const RealPairTransform& other)
{
    if (this != &other)
        allocate(other.plan != nullptr ? other.size : 0, other.engine);
    return *this;
}

RealPairTransform::~RealPairTransform()
{
    release();
}

void RealPairTransform::release() noexcept
{
    fftwf_free(re);
    fftwf_free(im);
    re = im = nullptr;
    plan = nullptr;
    split.allocate(0);
    size = 0;
}

void RealPairTransform::allocate(int newSize, FftEngine how)
{
    if (plan != nullptr && newSize == size && how == engine)
        return;
    engine = how;
    release();
    if (newSize < 2 || newSize % 2 != 0)
        return;
    re = fftwf_alloc_real(static_cast<std::size_t>(newSize));
    im = fftwf_alloc_real(static_cast<std::size_t>(newSize));
    if (re == nullptr || im == nullptr)
    {
        release();
        throw std::bad_alloc();
    }
    auto& cache = detail::PlanCache::instance();
    plan = cache.getSplitComplex(newSize);
    const bool ours = how == FftEngine::chosen ? detail::pairServedByOurs(newSize) : how == FftEngine::ours;
    split.allocate(ours && SplitFft::sizeSupported(newSize) ? newSize : 0);
    size = newSize;
}

void RealPairTransform::transform(const float* xr, const float* xi, float* zr, float* zi) const
{
    if (!split.forward(xr, xi, zr, zi))
        fftwf_execute_split_dft(static_cast<fftwf_plan>(plan), const_cast<float*>(xr), const_cast<float*>(xi), zr, zi);
}

bool RealPairTransform::forward(const float* a, const float* b, float* aRe, float* aIm, float* bRe, float* bIm) const
{
    using detail::planAligned;
    if (plan == nullptr || !planAligned(a) || !planAligned(b))
        return false;
    transform(a, b, re, im);
    // Z = A + i B with A, B Hermitian: A[k] = (Z[k] + conj Z[N - k]) / 2,
    // B[k] = (Z[k] - conj Z[N - k]) / 2i.
    const int half = size / 2;
    const float* zr = re;
    const float* zi = im;
    aRe[0] = zr[0];
    aIm[0] = 0.0f;
    bRe[0] = zi[0];
    bIm[0] = 0.0f;
    detail::separatePair(zr, zi, aRe, aIm, bRe, bIm, size);
    aRe[half] = zr[half];
    aIm[half] = 0.0f;
    bRe[half] = zi[half];
    bIm[half] = 0.0f;
    return true;
}

bool RealPairTransform::inverse(const float* aRe, const float* aIm, const float* bRe, const float* bIm, float* a,
                                float* b) const
{
    using detail::planAligned;
    if (plan == nullptr || !planAligned(a) || !planAligned(b))
        return false;
    // C = A + i B over all N bins, then the inverse as the forward transform
    // with real and imaginary parts swapped on both sides.
    const int half = size / 2;
    float* cr = re;
    float* ci = im;
    cr[0] = aRe[0];
    ci[0] = bRe[0];
    detail::joinPair(aRe, aIm, bRe, bIm, cr, ci, size);
    cr[half] = aRe[half];
    ci[half] = bRe[half];
    transform(ci, cr, b, a);
    return true;
}

bool RealPairTransform::inversePacked(const float* cRe, const float* cIm, float* a, float* b) const
{
    using detail::planAligned;
    if (plan == nullptr || !planAligned(cRe) || !planAligned(cIm) || !planAligned(a) || !planAligned(b))
        return false;
    // An out-of-place plan keeps its input.
    transform(cIm, cRe, b, a);
    return true;
}
} // namespace velk::audio

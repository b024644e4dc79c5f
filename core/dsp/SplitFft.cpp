#include "core/dsp/SplitFft.h"
#include "core/vector/Multiversion.h"

#include <cmath>
#include <cstring>
#include <numbers>
#include <utility>

#pragma GCC optimize("fp-contract=fast")
#pragma GCC diagnostic ignored "-Wpsabi"

// Radix-4 Stockham passes (decimation in frequency, self-sorting) with a
// radix-2 pass last for odd powers of two. Pass i reads sub-transforms of
// length n = N / 4^i whose points lie s = 4^i apart:
//   y[q + s (4p + r)] = w_n^(r p) sum_k a_k w_4^(r k),  a_k = x[q + s (p + k n / 4)]
// The inputs of every pass sit N / 4 apart, so the passes whose stride is
// shorter than a vector run along j = q + s p and interleave their four
// results in registers; the others run along q with one twiddle per p.

namespace velk::audio
{
namespace
{
struct Job
{
    int size;
    const float* twiddles;
    const float* inRe;
    const float* inIm;
    float* outRe;
    float* outIm;
    float* workRe;
    float* workIm;
};

typedef float F16 __attribute__((vector_size(64)));
typedef int I16 __attribute__((vector_size(64)));
typedef float F8 __attribute__((vector_size(32)));
typedef int I8 __attribute__((vector_size(32)));
typedef float F4 __attribute__((vector_size(16)));
typedef int I4 __attribute__((vector_size(16)));

template <int W>
struct VectorTypes;
template <>
struct VectorTypes<16>
{
    using V = F16;
    using I = I16;
};
template <>
struct VectorTypes<8>
{
    using V = F8;
    using I = I8;
};
template <>
struct VectorTypes<4>
{
    using V = F4;
    using I = I4;
};

template <int W>
struct Lanes
{
    using V = typename VectorTypes<W>::V;
    using I = typename VectorTypes<W>::I;

    static inline V load(const float* p)
    {
        V v;
        std::memcpy(&v, p, sizeof(v));
        return v;
    }
    static inline void store(float* p, V v) { std::memcpy(p, &v, sizeof(v)); }
    static inline V splat(float x) { return V{} + x; }

    // Blocks of g lanes taken in turn from a and b: from their lower halves
    // (high = false) or upper halves. g == W passes a or b through whole.
    template <int g, bool high>
    static constexpr int interleaveSource(int i)
    {
        const int block = i / g, offset = i % g;
        return (block / 2) * g + offset + (high ? W / 2 : 0) + (block % 2 ? W : 0);
    }
    template <int g, bool high, int... i>
    static constexpr I interleaveMask(std::integer_sequence<int, i...>)
    {
        return I{interleaveSource<g, high>(i)...};
    }
    template <int g, bool high>
    static inline V interleave(V a, V b)
    {
        if constexpr (g >= W)
            return high ? b : a;
        else
        {
            constexpr I m = interleaveMask<g, high>(std::make_integer_sequence<int, W>());
            return __builtin_shuffle(a, b, m);
        }
    }
};

// The radix-4 butterfly of one pass without its twiddles: y0 .. y3 from a0 .. a3.
template <typename V, bool inverse>
inline void butterfly(const V (&ar)[4], const V (&ai)[4], V (&yr)[4], V (&yi)[4])
{
    const V b0r = ar[0] + ar[2], b0i = ai[0] + ai[2];
    const V b1r = ar[0] - ar[2], b1i = ai[0] - ai[2];
    const V b2r = ar[1] + ar[3], b2i = ai[1] + ai[3];
    const V dr = ar[1] - ar[3], di = ai[1] - ai[3];
    yr[0] = b0r + b2r;
    yi[0] = b0i + b2i;
    yr[2] = b0r - b2r;
    yi[2] = b0i - b2i;
    // b1 +- w_4 d with w_4 = -i forward, +i inverse.
    if constexpr (!inverse)
    {
        yr[1] = b1r + di;
        yi[1] = b1i - dr;
        yr[3] = b1r - di;
        yi[3] = b1i + dr;
    }
    else
    {
        yr[1] = b1r - di;
        yi[1] = b1i + dr;
        yr[3] = b1r + di;
        yi[3] = b1i - dr;
    }
}

// y *= w (forward) or conj(w) (inverse).
template <typename V, bool inverse>
inline void rotate(V& yr, V& yi, V wr, V wi)
{
    const V r = yr;
    if constexpr (!inverse)
    {
        yr = r * wr - yi * wi;
        yi = r * wi + yi * wr;
    }
    else
    {
        yr = r * wr + yi * wi;
        yi = yi * wr - r * wi;
    }
}

// A pass with stride s <= W (s = 1 or 4): along j, twiddles given per j.
template <int W, bool inverse, int size, int s>
inline void narrowPass(const float* tw, const float* xr, const float* xi, float* outR, float* outI)
{
    using L = Lanes<W>;
    using V = typename L::V;
    constexpr int quarter = size / 4;
    for (int j = 0; j < quarter; j += W)
    {
        V ar[4], ai[4], yr[4], yi[4];
        for (int k = 0; k < 4; ++k)
        {
            ar[k] = L::load(xr + j + k * quarter);
            ai[k] = L::load(xi + j + k * quarter);
        }
        butterfly<V, inverse>(ar, ai, yr, yi);
        for (int r = 1; r < 4; ++r)
            rotate<V, inverse>(yr[r], yi[r], L::load(tw + (2 * r - 2) * quarter + j),
                               L::load(tw + (2 * r - 1) * quarter + j));
        // Results r of point p go to 4 s p + s r + q: blocks of s from y0 .. y3 in turn.
        const V pr0 = L::template interleave<s, false>(yr[0], yr[2]);
        const V pr1 = L::template interleave<s, true>(yr[0], yr[2]);
        const V qr0 = L::template interleave<s, false>(yr[1], yr[3]);
        const V qr1 = L::template interleave<s, true>(yr[1], yr[3]);
        const V pi0 = L::template interleave<s, false>(yi[0], yi[2]);
        const V pi1 = L::template interleave<s, true>(yi[0], yi[2]);
        const V qi0 = L::template interleave<s, false>(yi[1], yi[3]);
        const V qi1 = L::template interleave<s, true>(yi[1], yi[3]);
        float* dr = outR + 4 * j;
        float* di = outI + 4 * j;
        L::store(dr, L::template interleave<s, false>(pr0, qr0));
        L::store(dr + W, L::template interleave<s, true>(pr0, qr0));
        L::store(dr + 2 * W, L::template interleave<s, false>(pr1, qr1));
        L::store(dr + 3 * W, L::template interleave<s, true>(pr1, qr1));
        L::store(di, L::template interleave<s, false>(pi0, qi0));
        L::store(di + W, L::template interleave<s, true>(pi0, qi0));
        L::store(di + 2 * W, L::template interleave<s, false>(pi1, qi1));
        L::store(di + 3 * W, L::template interleave<s, true>(pi1, qi1));
    }
}

// A pass with stride s >= W: along q, one twiddle triple per p (none when m == 1).
template <int W, bool inverse, int size, int s>
inline void widePass(const float* tw, const float* xr, const float* xi, float* outR, float* outI)
{
    using L = Lanes<W>;
    using V = typename L::V;
    constexpr int m = size / (4 * s);
    constexpr int quarter = size / 4;
    for (int p = 0; p < m; ++p)
    {
        V wr[4], wi[4];
        if constexpr (m > 1)
            for (int r = 1; r < 4; ++r)
            {
                wr[r] = L::splat(tw[6 * p + 2 * r - 2]);
                wi[r] = L::splat(tw[6 * p + 2 * r - 1]);
            }
        const float* sr = xr + s * p;
        const float* si = xi + s * p;
        float* dr = outR + 4 * s * p;
        float* di = outI + 4 * s * p;
        for (int q = 0; q < s; q += W)
        {
            V ar[4], ai[4], yr[4], yi[4];
            for (int k = 0; k < 4; ++k)
            {
                ar[k] = L::load(sr + q + k * quarter);
                ai[k] = L::load(si + q + k * quarter);
            }
            butterfly<V, inverse>(ar, ai, yr, yi);
            if constexpr (m > 1)
                for (int r = 1; r < 4; ++r)
                    rotate<V, inverse>(yr[r], yi[r], wr[r], wi[r]);
            for (int r = 0; r < 4; ++r)
            {
                L::store(dr + q + r * s, yr[r]);
                L::store(di + q + r * s, yi[r]);
            }
        }
    }
}

// The last pass of an odd power of two: N / 2 two-point transforms.
template <int W, int size>
inline void radix2Pass(const float* xr, const float* xi, float* outR, float* outI)
{
    using L = Lanes<W>;
    constexpr int half = size / 2;
    for (int q = 0; q < half; q += W)
    {
        const auto ar = L::load(xr + q), ai = L::load(xi + q);
        const auto br = L::load(xr + q + half), bi = L::load(xi + q + half);
        L::store(outR + q, ar + br);
        L::store(outI + q, ai + bi);
        L::store(outR + q + half, ar - br);
        L::store(outI + q + half, ai - bi);
    }
}

// Passes left from stride s on (this one included).
constexpr int passesFrom(int size, int s)
{
    int count = 0;
    for (int n = size / s; n >= 2; n /= 4)
        ++count;
    return count;
}

// Floats of twiddles the pass at stride s keeps (the table's layout, which
// SplitFft::allocate writes in the same order).
constexpr int twiddleFloats(int size, int s)
{
    const int m = size / (4 * s);
    if (size / s < 4 || m == 1)
        return 0;
    return s <= 4 ? 6 * (size / 4) : 6 * m;
}

// The pass at stride s, then the rest; ping-pong so that the last pass lands in the output.
template <int W, bool inverse, int size, int s>
inline __attribute__((always_inline)) void passes(const Job& job, const float* tw, const float* xr, const float* xi)
{
    constexpr bool toOut = (passesFrom(size, s) - 1) % 2 == 0;
    float* yr = toOut ? job.outRe : job.workRe;
    float* yi = toOut ? job.outIm : job.workIm;
    if constexpr (size / s == 2)
        radix2Pass<W, size>(xr, xi, yr, yi);
    else
    {
        if constexpr (s < W || s <= 4)
            narrowPass<W, inverse, size, s>(tw, xr, xi, yr, yi);
        else
            widePass<W, inverse, size, s>(tw, xr, xi, yr, yi);
        if constexpr (size / s > 4)
            passes<W, inverse, size, 4 * s>(job, tw + twiddleFloats(size, s), yr, yi);
    }
}

template <int W, bool inverse>
inline __attribute__((always_inline)) void run(const Job& job)
{
    const float* tw = job.twiddles;
    switch (job.size)
    {
    case 64: return passes<W, inverse, 64, 1>(job, tw, job.inRe, job.inIm);
    case 128: return passes<W, inverse, 128, 1>(job, tw, job.inRe, job.inIm);
    case 256: return passes<W, inverse, 256, 1>(job, tw, job.inRe, job.inIm);
    case 512: return passes<W, inverse, 512, 1>(job, tw, job.inRe, job.inIm);
    case 1024: return passes<W, inverse, 1024, 1>(job, tw, job.inRe, job.inIm);
    case 2048: return passes<W, inverse, 2048, 1>(job, tw, job.inRe, job.inIm);
    case 4096: return passes<W, inverse, 4096, 1>(job, tw, job.inRe, job.inIm);
    default: return;
    }
}

#if VELK_HAVE_V4_TARGET
__attribute__((target("arch=x86-64-v4"), flatten)) void runV4(const Job& job, bool inverse)
{
    if (inverse)
        run<16, true>(job);
    else
        run<16, false>(job);
}
__attribute__((target("arch=x86-64-v3"), flatten)) void runV3(const Job& job, bool inverse)
{
    if (inverse)
        run<8, true>(job);
    else
        run<8, false>(job);
}
#endif
__attribute__((flatten)) void runPlain(const Job& job, bool inverse)
{
    if (inverse)
        run<4, true>(job);
    else
        run<4, false>(job);
}

using Kernel = SplitFft::Kernel;

// Found once at load time, so that no processing thread waits on a guarded
// initialisation.
const Kernel kernelHere = [] {
#if VELK_HAVE_V4_TARGET
    __builtin_cpu_init();
    if (vec::processorHasV4())
        return Kernel::avx512;
    if (__builtin_cpu_supports("x86-64-v3"))
        return Kernel::avx2;
#endif
    return Kernel::plain;
}();

void execute(Kernel kernel, const Job& job, bool inverse)
{
#if VELK_HAVE_V4_TARGET
    if (kernel == Kernel::avx512)
        return runV4(job, inverse);
    if (kernel == Kernel::avx2)
        return runV3(job, inverse);
#endif
    runPlain(job, inverse);
}
} // namespace

bool SplitFft::sizeSupported(int n)
{
    return n >= 64 && n <= 4096 && (n & (n - 1)) == 0;
}

SplitFft::Kernel SplitFft::bestKernel()
{
    return kernelHere;
}

bool SplitFft::kernelRuns(Kernel k)
{
    return static_cast<int>(k) <= static_cast<int>(kernelHere);
}

bool SplitFft::useKernel(Kernel k)
{
    if (!kernelRuns(k))
        return false;
    kernel = k;
    return true;
}

const char* SplitFft::kernelName(Kernel k)
{
    switch (k)
    {
    case Kernel::avx512: return "avx512";
    case Kernel::avx2: return "avx2";
    default: return "plain";
    }
}

void SplitFft::allocate(int newSize)
{
    if (newSize == size && size > 0)
        return;
    size = 0;
    twiddles.clear();
    work.clear();
    if (!sizeSupported(newSize))
        return;
    const int quarter = newSize / 4;
    std::vector<float> table;
    for (int s = 1; newSize / s >= 4; s *= 4)
    {
        const int n = newSize / s, m = n / 4;
        if (m == 1)
            break;
        // w_n^(r p) in double, rounded once.
        auto twiddle = [n](int r, int p, bool imag) {
            const double angle = -2.0 * std::numbers::pi * double(r) * double(p) / double(n);
            return static_cast<float>(imag ? std::sin(angle) : std::cos(angle));
        };
        if (s <= 4)
        {
            // Per j = q + s p: rows w1 re, w1 im, w2 re, ... of N / 4 each.
            for (int r = 1; r < 4; ++r)
                for (int part = 0; part < 2; ++part)
                    for (int j = 0; j < quarter; ++j)
                        table.push_back(twiddle(r, j / s, part == 1));
        }
        else
        {
            for (int p = 0; p < m; ++p)
                for (int r = 1; r < 4; ++r)
                {
                    table.push_back(twiddle(r, p, false));
                    table.push_back(twiddle(r, p, true));
                }
        }
    }
    twiddles = std::move(table);
    work.assign(static_cast<std::size_t>(2 * newSize), 0.0f);
    size = newSize;
}

bool SplitFft::forward(const float* inRe, const float* inIm, float* outRe, float* outIm) const
{
    if (size == 0)
        return false;
    const Job job{size, twiddles.data(), inRe, inIm, outRe, outIm, work.data(),
                  work.data() + size};
    execute(kernel, job, false);
    return true;
}

bool SplitFft::inverse(const float* inRe, const float* inIm, float* outRe, float* outIm) const
{
    if (size == 0)
        return false;
    const Job job{size, twiddles.data(), inRe, inIm, outRe, outIm, work.data(),
                  work.data() + size};
    execute(kernel, job, true);
    return true;
}
} // namespace velk::audio

#include "core/dsp/SplitFft.h"
#include "core/vector/Multiversion.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <utility>

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("fp-contract=fast")
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

// Stockham passes (decimation in frequency, self-sorting) of radix 8, the
// last one of radix 16, 8, 4 or 2. A pass of radix R at stride s reads the s
// sub-transforms of length n = N / s, point p of sub-transform q at q + s p:
//   y[q + s (R p + r)] = w_n^(r p) sum_k a_k w_R^(r k),  a_k = x[q + s (p + k n / R)]
// The inputs of every pass sit N / R apart, so the passes whose stride is
// shorter than 16 run along j = q + s p and interleave their R results in
// registers; the others run along q with one twiddle set per p.

// The loops over a butterfly's points run unrolled at any optimisation level,
// so that its vectors stay in registers.
#define VELK_UNROLLED _Pragma("GCC unroll 16")
#define VELK_INLINE inline __attribute__((always_inline))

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
    float* spareRe; // only for spaced sizes
    float* spareIm;
};

// From 8192 points the R inputs of a pass, N / R apart, fall on one set of
// the first-level cache (a multiple of 4 KiB apart) and evict each other.
// There the rows between passes are spaced: every block of N / 16 points
// (the shortest distance between a pass's inputs) is followed by kGap unused
// floats, and they ping-pong between two work pairs, the last pass writing
// the output plainly. Only where the values sit changes, not their bits.
constexpr int kGap = 16;
constexpr bool spaced(int size)
{
    return size >= 8192;
}
constexpr int spacedFloats(int size)
{
    return spaced(size) ? size + (size / 16) * kGap : size;
}

// Where point i of a row sits in the layout of a pass's input or output.
template <int size, bool on>
VELK_INLINE constexpr int place(int i)
{
    if constexpr (on)
        return i + (i / (size / 16)) * kGap;
    else
        return i;
}

typedef float F16 __attribute__((vector_size(64)));
typedef float F8 __attribute__((vector_size(32)));
typedef float F4 __attribute__((vector_size(16)));

template <int W>
struct VectorTypes;
template <>
struct VectorTypes<16>
{
    using V = F16;
};
template <>
struct VectorTypes<8>
{
    using V = F8;
};
template <>
struct VectorTypes<4>
{
    using V = F4;
};

template <int W>
struct Lanes
{
    using V = typename VectorTypes<W>::V;

    static VELK_INLINE V load(const float* p)
    {
        V v;
        std::memcpy(&v, p, sizeof(v));
        return v;
    }
    static VELK_INLINE void store(float* p, const V& v) { std::memcpy(p, &v, sizeof(v)); }
    static VELK_INLINE V splat(float x) { return V{} + x; }

    // Blocks of g lanes taken in turn from a and b: from their lower halves
    // (high = false) or upper halves.
    template <int g, bool high>
    static constexpr int interleaveSource(int i)
    {
        const int block = i / g, offset = i % g;
        return (block / 2) * g + offset + (high ? W / 2 : 0) + (block % 2 ? W : 0);
    }
    template <int g, bool high, int... i>
    static VELK_INLINE V interleave(const V& a, const V& b, std::integer_sequence<int, i...>)
    {
        return __builtin_shufflevector(a, b, interleaveSource<g, high>(i)...);
    }
    template <int g, bool high>
    static VELK_INLINE V interleave(const V& a, const V& b)
    {
        static_assert(g < W);
        return interleave<g, high>(a, b, std::make_integer_sequence<int, W>());
    }
};

// The radix-4 butterfly of one pass without its twiddles: y0 .. y3 from a0 .. a3.
template <typename V, bool inverse>
VELK_INLINE void butterfly(const V (&ar)[4], const V (&ai)[4], V (&yr)[4], V (&yi)[4])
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
VELK_INLINE void rotate(V& yr, V& yi, const V& wr, const V& wi)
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

// The radix-8 butterfly without twiddles: two radix-4 ones on the sums and
// the rotated differences of points four apart.
template <typename V, bool inverse>
VELK_INLINE void butterfly(const V (&ar)[8], const V (&ai)[8], V (&yr)[8], V (&yi)[8])
{
    constexpr float c = 0.70710678118654752f;
    V ur[4], ui[4], vr[4], vi[4];
    VELK_UNROLLED
    for (int k = 0; k < 4; ++k)
    {
        ur[k] = ar[k] + ar[k + 4];
        ui[k] = ai[k] + ai[k + 4];
        vr[k] = ar[k] - ar[k + 4];
        vi[k] = ai[k] - ai[k + 4];
    }
    // v_k *= w_8^k: w_8 = (1 - i) / sqrt 2 forward, (1 + i) / sqrt 2 inverse.
    const V r1 = vr[1], i1 = vi[1], r2 = vr[2], i2 = vi[2], r3 = vr[3], i3 = vi[3];
    if constexpr (!inverse)
    {
        vr[1] = (r1 + i1) * c;
        vi[1] = (i1 - r1) * c;
        vr[2] = i2;
        vi[2] = -r2;
        vr[3] = (i3 - r3) * c;
        vi[3] = -(r3 + i3) * c;
    }
    else
    {
        vr[1] = (r1 - i1) * c;
        vi[1] = (r1 + i1) * c;
        vr[2] = -i2;
        vi[2] = r2;
        vr[3] = -(r3 + i3) * c;
        vi[3] = (r3 - i3) * c;
    }
    V er[4], ei[4], orr[4], oi[4];
    butterfly<V, inverse>(ur, ui, er, ei);
    butterfly<V, inverse>(vr, vi, orr, oi);
    VELK_UNROLLED
    for (int r = 0; r < 4; ++r)
    {
        yr[2 * r] = er[r];
        yi[2 * r] = ei[r];
        yr[2 * r + 1] = orr[r];
        yi[2 * r + 1] = oi[r];
    }
}

// The radix-16 butterfly (only as a last pass, without twiddles): radix-4
// ones over l of a_(k + 4 l), rotated by w_16^(k r1), then radix-4 ones over k
// give X[r1 + 4 r2].
template <typename V, bool inverse>
VELK_INLINE void butterfly(const V (&ar)[16], const V (&ai)[16], V (&yr)[16], V (&yi)[16])
{
    // w_16^e (forward) for e = k r1 = 1, 2, 3, 4, 6, 9; rotate conjugates them for the inverse.
    constexpr float c1 = 0.92387953251128674f, s1 = 0.38268343236508977f, h = 0.70710678118654752f;
    constexpr float wr[10] = {1, c1, h, s1, 0, 0, -h, 0, 0, -c1};
    constexpr float wi[10] = {0, -s1, -h, -c1, -1, 0, -h, 0, 0, s1};
    V tr[4][4], ti[4][4];
    VELK_UNROLLED
    for (int k = 0; k < 4; ++k)
    {
        const V inR[4] = {ar[k], ar[k + 4], ar[k + 8], ar[k + 12]};
        const V inI[4] = {ai[k], ai[k + 4], ai[k + 8], ai[k + 12]};
        butterfly<V, inverse>(inR, inI, tr[k], ti[k]);
        if (k > 0)
            VELK_UNROLLED
            for (int r1 = 1; r1 < 4; ++r1)
                rotate<V, inverse>(tr[k][r1], ti[k][r1], V{} + wr[k * r1], V{} + wi[k * r1]);
    }
    VELK_UNROLLED
    for (int r1 = 0; r1 < 4; ++r1)
    {
        const V inR[4] = {tr[0][r1], tr[1][r1], tr[2][r1], tr[3][r1]};
        const V inI[4] = {ti[0][r1], ti[1][r1], ti[2][r1], ti[3][r1]};
        V outR[4], outI[4];
        butterfly<V, inverse>(inR, inI, outR, outI);
        VELK_UNROLLED
        for (int r2 = 0; r2 < 4; ++r2)
        {
            yr[r1 + 4 * r2] = outR[r2];
            yi[r1 + 4 * r2] = outI[r2];
        }
    }
}

// Results r of point p go to R s p + s r + q: blocks of s lanes from
// y0 .. y(R-1) in turn. Each riffle of the two halves at blocks of s rotates
// the block index by one bit, log2 R of them bring r below p.
template <int W, int R, int s>
VELK_INLINE void interleaveResults(typename Lanes<W>::V (&y)[R])
{
    using L = Lanes<W>;
    VELK_UNROLLED
    for (int level = 1; level < R; level *= 2)
    {
        typename L::V z[R];
        VELK_UNROLLED
        for (int i = 0; i < R / 2; ++i)
        {
            z[2 * i] = L::template interleave<s, false>(y[i], y[i + R / 2]);
            z[2 * i + 1] = L::template interleave<s, true>(y[i], y[i + R / 2]);
        }
        VELK_UNROLLED
        for (int i = 0; i < R; ++i)
            y[i] = z[i];
    }
}

// The R inputs of the butterflies at x + at, span apart.
template <int W, int R>
VELK_INLINE void loadPoints(const float* xr, const float* xi, int at, int span, typename Lanes<W>::V (&ar)[R],
                       typename Lanes<W>::V (&ai)[R])
{
    VELK_UNROLLED
    for (int k = 0; k < R; ++k)
    {
        ar[k] = Lanes<W>::load(xr + at + k * span);
        ai[k] = Lanes<W>::load(xi + at + k * span);
    }
}

// Result r of the butterflies to point at + r s of y, in its layout.
template <int W, int R, int size, bool spacedOut>
VELK_INLINE void storeRows(float* outR, float* outI, int at, int s, const typename Lanes<W>::V (&yr)[R],
                      const typename Lanes<W>::V (&yi)[R])
{
    VELK_UNROLLED
    for (int r = 0; r < R; ++r)
    {
        const int to = place<size, spacedOut>(at + r * s);
        Lanes<W>::store(outR + to, yr[r]);
        Lanes<W>::store(outI + to, yi[r]);
    }
}

// Twiddles of passes with a stride below 16 are kept per j = q + s p (rows
// w1 re, w1 im, w2 re, ... of N / R each), the others per p (R - 1 pairs).
constexpr bool twiddlesPerLane(int s)
{
    return s < 16;
}

// A pass with a stride below 16 (1 or 8): along j, R results interleaved.
template <int W, bool inverse, int size, int s, int R, bool spacedIn, bool spacedOut>
VELK_INLINE void narrowPass(const float* tw, const float* xr, const float* xi, float* outR, float* outI)
{
    using L = Lanes<W>;
    using V = typename L::V;
    constexpr int span = size / R;
    constexpr int placedSpan = place<size, spacedIn>(span);
    constexpr bool twiddled = size / (R * s) > 1;
    for (int j = 0; j < span; j += W)
    {
        V ar[R], ai[R], yr[R], yi[R];
        loadPoints<W, R>(xr, xi, place<size, spacedIn>(j), placedSpan, ar, ai);
        butterfly<V, inverse>(ar, ai, yr, yi);
        if constexpr (twiddled)
            VELK_UNROLLED
            for (int r = 1; r < R; ++r)
                rotate<V, inverse>(yr[r], yi[r], L::load(tw + (2 * r - 2) * span + j),
                                   L::load(tw + (2 * r - 1) * span + j));
        if constexpr (s >= W)
        {
            // One p per vector: its results go whole to their rows.
            storeRows<W, R, size, spacedOut>(outR, outI, j % s + R * (j - j % s), s, yr, yi);
        }
        else
        {
            interleaveResults<W, R, s>(yr);
            interleaveResults<W, R, s>(yi);
            VELK_UNROLLED
            for (int v = 0; v < R; ++v)
            {
                const int to = place<size, spacedOut>(R * j + v * W);
                L::store(outR + to, yr[v]);
                L::store(outI + to, yi[v]);
            }
        }
    }
}

// A pass with stride s >= 16: along q, one twiddle set per p (none when m == 1).
template <int W, bool inverse, int size, int s, int R, bool spacedIn, bool spacedOut>
VELK_INLINE void widePass(const float* tw, const float* xr, const float* xi, float* outR, float* outI)
{
    using L = Lanes<W>;
    using V = typename L::V;
    constexpr int m = size / (R * s);
    constexpr int span = size / R;
    constexpr int placedSpan = place<size, spacedIn>(span);
    for (int p = 0; p < m; ++p)
    {
        V wr[R], wi[R];
        if constexpr (m > 1)
            VELK_UNROLLED
            for (int r = 1; r < R; ++r)
            {
                wr[r] = L::splat(tw[2 * (R - 1) * p + 2 * r - 2]);
                wi[r] = L::splat(tw[2 * (R - 1) * p + 2 * r - 1]);
            }
        for (int q = 0; q < s; q += W)
        {
            V ar[R], ai[R], yr[R], yi[R];
            const int from = place<size, spacedIn>(s * p + q);
            loadPoints<W, R>(xr, xi, from, placedSpan, ar, ai);
            butterfly<V, inverse>(ar, ai, yr, yi);
            if constexpr (m > 1)
                VELK_UNROLLED
                for (int r = 1; r < R; ++r)
                    rotate<V, inverse>(yr[r], yi[r], wr[r], wi[r]);
            storeRows<W, R, size, spacedOut>(outR, outI, R * s * p + q, s, yr, yi);
        }
    }
}

// The last pass of an odd power of two: N / 2 two-point transforms.
template <int W, int size, bool spacedIn>
VELK_INLINE void radix2Pass(const float* xr, const float* xi, float* outR, float* outI)
{
    using L = Lanes<W>;
    constexpr int half = size / 2;
    constexpr int placedHalf = place<size, spacedIn>(half);
    for (int q = 0; q < half; q += W)
    {
        const int from = place<size, spacedIn>(q);
        const auto ar = L::load(xr + from), ai = L::load(xi + from);
        const auto br = L::load(xr + from + placedHalf), bi = L::load(xi + from + placedHalf);
        L::store(outR + q, ar + br);
        L::store(outI + q, ai + bi);
        L::store(outR + q + half, ar - br);
        L::store(outI + q + half, ai - bi);
    }
}
// Radix-8 passes while 8 points are left per sub-transform, then one of
// radix 16, 4 or 2 (16 only last: its twiddles are constants).
constexpr int radixAt(int size, int s)
{
    const int n = size / s;
    return n == 16 ? 16 : n >= 8 ? 8 : n;
}

// Floats of twiddles the pass at stride s keeps (the table's layout, which
// allocate writes in the same order).
constexpr int twiddleFloats(int size, int s)
{
    const int radix = radixAt(size, s), m = size / (radix * s);
    if (radix == 2 || m == 1)
        return 0;
    return twiddlesPerLane(s) ? 2 * (radix - 1) * (size / radix) : 2 * (radix - 1) * m;
}

// Passes left from stride s on (this one included).
constexpr int passesFrom(int size, int s)
{
    int count = 0;
    for (int n = size / s; n >= 2; n /= radixAt(n, 1))
        ++count;
    return count;
}

// The pass at stride s, then the rest; ping-pong so that the last pass lands in the output.
template <int W, bool inverse, int size, int s>
VELK_INLINE void passes(const Job& job, const float* tw, const float* xr, const float* xi)
{
    constexpr int R = radixAt(size, s);
    constexpr int left = passesFrom(size, s);
    // Spaced sizes: the input plain, then the spare and the work pair in
    // turn, the output plain. Others: ping-pong with the output.
    constexpr bool spacedIn = spaced(size) && s > 1;
    constexpr bool spacedOut = spaced(size) && left > 1;
    constexpr bool toOut = spaced(size) ? left == 1 : (left - 1) % 2 == 0;
    constexpr bool toSpare = spaced(size) && left % 2 == 0;
    float* yr = toOut ? job.outRe : toSpare ? job.spareRe : job.workRe;
    float* yi = toOut ? job.outIm : toSpare ? job.spareIm : job.workIm;
    if constexpr (R == 2)
        radix2Pass<W, size, spacedIn>(xr, xi, yr, yi);
    else
    {
        if constexpr (twiddlesPerLane(s))
            // Vectors no longer than a row of results (64 points at radix 8 have rows of 8).
            narrowPass<(W <= size / R ? W : size / R), inverse, size, s, R, spacedIn, spacedOut>(tw, xr, xi, yr,
                                                                                                 yi);
        else
            widePass<W, inverse, size, s, R, spacedIn, spacedOut>(tw, xr, xi, yr, yi);
        if constexpr (size / s > R)
            passes<W, inverse, size, R * s>(job, tw + twiddleFloats(size, s), yr, yi);
    }
}

template <int W, bool inverse>
VELK_INLINE void run(const Job& job)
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
    case 8192: return passes<W, inverse, 8192, 1>(job, tw, job.inRe, job.inIm);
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
#else
    (void)kernel;
#endif
    runPlain(job, inverse);
}
} // namespace

bool SplitFft::sizeSupported(int n)
{
    return n >= 64 && n <= 8192 && (n & (n - 1)) == 0;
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
    std::vector<float> table;
    for (int s = 1; newSize / s >= 2; s *= radixAt(newSize, s))
    {
        const int n = newSize / s, radix = radixAt(newSize, s), m = n / radix, span = newSize / radix;
        if (twiddleFloats(newSize, s) == 0)
            continue;
        // w_n^(r p) in double, rounded once.
        auto twiddle = [n](int r, int p, bool imag) {
            const double angle = -2.0 * std::numbers::pi * double(r) * double(p) / double(n);
            return static_cast<float>(imag ? std::sin(angle) : std::cos(angle));
        };
        if (twiddlesPerLane(s))
        {
            for (int r = 1; r < radix; ++r)
                for (int part = 0; part < 2; ++part)
                    for (int j = 0; j < span; ++j)
                        table.push_back(twiddle(r, j / s, part == 1));
        }
        else
        {
            for (int p = 0; p < m; ++p)
                for (int r = 1; r < radix; ++r)
                {
                    table.push_back(twiddle(r, p, false));
                    table.push_back(twiddle(r, p, true));
                }
        }
    }
    twiddles = std::move(table);
    // Two rows (four where spaced) on cache lines of their own.
    const int row = (spacedFloats(newSize) + 15) / 16 * 16;
    work.assign(static_cast<std::size_t>((spaced(newSize) ? 4 : 2) * row + 16), 0.0f);
    size = newSize;
}

bool SplitFft::transform(bool inverse, const float* inRe, const float* inIm, float* outRe, float* outIm) const
{
    if (size == 0)
        return false;
    // Work rows on cache lines of their own: no vector of a pass splits one.
    float* w = work.data();
    w += (16 - (reinterpret_cast<std::uintptr_t>(w) / sizeof(float)) % 16) % 16;
    const int row = (spacedFloats(size) + 15) / 16 * 16;
    const bool spare = spaced(size);
    const Job job{size,  twiddles.data(), inRe,    inIm, outRe, outIm, w, w + row,
                  spare ? w + 2 * row : nullptr, spare ? w + 3 * row : nullptr};
    execute(kernel, job, inverse);
    return true;
}
} // namespace velk::audio

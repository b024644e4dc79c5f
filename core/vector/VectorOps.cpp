/*
 * Implements arithmetic, reductions, extremes, sorting, selection and a few elementary functions
 * over plain arrays of float, double and complex values. The public overloads mostly hand over to
 * templates in an unnamed namespace, so one body serves several element types; complex data is
 * often treated as a run of twice as many floats. No state is kept between calls, so the functions
 * need no set order, except that memory from allocate goes back through free. Callers supply
 * buffers of sufficient length. A length of zero or less leaves the arrays untouched and makes a
 * reduction return zero.
 */
#include "core/vector/VectorOps.h"
#include "core/vector/Multiversion.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <new>

// Eight-lane helpers are always inlined; no vector crosses a call.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace velk::vec
{
namespace
{
// Independent accumulators so that reductions vectorise without reassociating
// one long dependency chain.
constexpr int kLanes = 16;

template <typename T>
void moveImpl(const T* src, T* dst, int n)
{
    // The test on n comes before the cast: a negative count would turn into a huge size. memmove,
    // unlike memcpy, allows the two ranges to overlap.
    if (n > 0 && src != dst)
        std::memmove(dst, src, static_cast<std::size_t>(n) * sizeof(T));
}

template <typename T>
void setImpl(T value, T* dst, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] = value;
}

template <typename T>
void addImpl(const T* a, const T* b, T* dst, int n)
{
    // Each index is read before it is written, so dst may be a or b itself. A dst that starts a
    // little after an input would overwrite elements not yet read. The same holds for subtraction
    // and multiplication below.
    for (int i = 0; i < n; ++i)
        dst[i] = a[i] + b[i];
}

template <typename T>
void addInPlaceImpl(const T* src, T* srcDst, int n)
{
    for (int i = 0; i < n; ++i)
        srcDst[i] += src[i];
}

template <typename T>
void subImpl(const T* a, const T* b, T* dst, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] = a[i] - b[i];
}

template <typename T>
void mulImpl(const T* a, const T* b, T* dst, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] = a[i] * b[i];
}

template <typename T>
void mulCImpl(const T* src, T c, T* dst, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] = src[i] * c;
}

template <typename T>
double sumImpl(const T* src, int n)
{
    // Elements are widened to double and dealt out to sixteen running sums. With n = 35, two
    // rounds fill the lanes from 32 elements and the last 3 go to tail; below 16 elements the tail
    // is the whole result.
    double lanes[kLanes] = {};
    int i = 0;
    for (; i + kLanes <= n; i += kLanes)
        for (int j = 0; j < kLanes; ++j)
            lanes[j] += static_cast<double>(src[i + j]);
    double tail = 0.0;
    for (; i < n; ++i)
        tail += static_cast<double>(src[i]);
    // Folds the upper half of the lanes onto the lower half, with widths 8, 4, 2 and 1, until lane
    // 0 holds the total. This fixes the order of the additions, so a change to kLanes or to the
    // fold can alter the last bits of results.
    for (int width = kLanes / 2; width > 0; width /= 2)
        for (int j = 0; j < width; ++j)
            lanes[j] += lanes[j + width];
    return lanes[0] + tail;
}

template <typename T>
double sumOfSquaresImpl(const T* src, int n)
{
    double lanes[kLanes] = {};
    int i = 0;
    for (; i + kLanes <= n; i += kLanes)
        for (int j = 0; j < kLanes; ++j)
        {
            // Widening before squaring matters for float input: the square of a 24-bit significand
            // fits in a double exactly, and 1e30f squared is 1e60 instead of infinity.
            const double v = static_cast<double>(src[i + j]);
            lanes[j] += v * v;
        }
    double tail = 0.0;
    for (; i < n; ++i)
    {
        const double v = static_cast<double>(src[i]);
        tail += v * v;
    }
    for (int width = kLanes / 2; width > 0; width /= 2)
        for (int j = 0; j < width; ++j)
            lanes[j] += lanes[j + width];
    return lanes[0] + tail;
}

// 16-byte vectors (GCC vector extension, one SSE or NEON register). The loop
// vectoriser leaves select-based max and min reductions scalar, so these are
// written over whole vectors, four at a time for independent chains.
template <typename T>
struct VecOf;
// The primary template has no body, so an element type without a specialisation fails to compile.
template <>
struct VecOf<float>
{
    typedef float type __attribute__((vector_size(16)));
};
template <>
struct VecOf<double>
{
    typedef double type __attribute__((vector_size(16)));
};
template <typename T>
using Vec16 = typename VecOf<T>::type;

template <typename T>
inline void loadVec(Vec16<T>& v, const T* p)
{
    // Copying through memcpy puts no alignment demand on p, so loops may start at any element.
    std::memcpy(&v, p, sizeof(v));
}

template <typename T, bool Largest>
inline void keepExtreme(Vec16<T>& acc, const Vec16<T>& v)
{
    // The comparison is false when either side is NaN, and acc then stays. The operand order
    // therefore matters: a NaN in v is passed over, while one already in acc is not replaced.
    if constexpr (Largest)
        acc = v > acc ? v : acc;
    else
        acc = v < acc ? v : acc;
}

// Scalar counterpart of keepExtreme. b is returned when the comparison fails, so callers pass the
// new value first and the running result second.
template <typename T, bool Largest>
inline T pick(T a, T b)
{
    if constexpr (Largest)
        return a > b ? a : b;
    else
        return a < b ? a : b;
}

// Signed maximum or minimum; a NaN is skipped unless it comes first.
template <typename T, bool Largest>
T extremeImpl(const T* src, int n)
{
    // An empty array has no extreme; the zero returned for it looks the same as a real zero, so
    // callers who care must check n.
    if (n <= 0)
        return T(0);
    constexpr int perVec = static_cast<int>(16 / sizeof(T));
    constexpr int step = 4 * perVec;
    T m = src[0];
    int i = 1;
    // The first step elements seed the accumulators, so the loop starts at step. With 40 floats
    // step is 16: elements 0 to 15 seed, 16 to 31 go through one round, and 32 to 39 are left to
    // the scalar loop. Shorter arrays use only that loop, from element 1.
    if (n >= step)
    {
        Vec16<T> a0, a1, a2, a3;
        loadVec(a0, src);
        loadVec(a1, src + perVec);
        loadVec(a2, src + 2 * perVec);
        loadVec(a3, src + 3 * perVec);
        for (i = step; i + step <= n; i += step)
        {
            Vec16<T> v0, v1, v2, v3;
            loadVec(v0, src + i);
            loadVec(v1, src + i + perVec);
            loadVec(v2, src + i + 2 * perVec);
            loadVec(v3, src + i + 3 * perVec);
            keepExtreme<T, Largest>(a0, v0);
            keepExtreme<T, Largest>(a1, v1);
            keepExtreme<T, Largest>(a2, v2);
            keepExtreme<T, Largest>(a3, v3);
        }
        keepExtreme<T, Largest>(a0, a1);
        keepExtreme<T, Largest>(a2, a3);
        keepExtreme<T, Largest>(a0, a2);
        m = a0[0];
        for (int j = 1; j < perVec; ++j)
            m = pick<T, Largest>(static_cast<T>(a0[j]), m);
    }
    for (; i < n; ++i)
        m = pick<T, Largest>(src[i], m);
    return m;
}

// NaNs are moved behind the numbers so that the comparisons below see a
// strict weak order. Returns the count of numbers.
template <typename T>
int partitionNaNs(T* row, int n)
{
    T* end = std::partition(row, row + n, [](T v) { return !std::isnan(v); });
    return static_cast<int>(end - row);
}

template <typename T>
void sortImpl(T* row, int n)
{
    if (n <= 1)
        return;
    // Only the leading numbers are sorted and the NaNs stay at the end: 3, NaN, 1 becomes 1, 3,
    // NaN.
    const int numbers = partitionNaNs(row, n);
    std::sort(row, row + numbers);
}

// Finds the element that would stand at zero-based position k after an ascending sort, without
// sorting fully. The work happens in scratch, which must hold n elements and not overlap src; src
// stays unchanged and scratch is left reordered.
template <typename T>
T nthImpl(const T* src, int n, int k, T* scratch)
{
    // This also catches n of zero or less, since no k passes both tests then.
    if (k < 0 || k >= n)
        return T(0);
    std::memcpy(scratch, src, static_cast<std::size_t>(n) * sizeof(T));
    const int numbers = partitionNaNs(scratch, n);
    // NaNs rank above every number. For 5, NaN, 2 there are two numbers: k = 0 gives 2, k = 1
    // gives 5, and k = 2 ends here with NaN.
    if (k >= numbers)
        return scratch[k];
    std::nth_element(scratch, scratch + k, scratch + numbers);
    return scratch[k];
}

template <typename T>
int downsampleImpl(const T* src, int srcLength, T* dst, int factor)
{
    if (factor < 1 || srcLength <= 0)
        return 0;
    // Rounds down, so an incomplete last group yields nothing: 10 samples at factor 4 give 2
    // outputs, from indices 0 and 4, and index 8 is not taken. dst needs room for this many
    // elements.
    const int count = srcLength / factor;
    if (factor == 1)
    {
        moveImpl(src, dst, count);
        return count;
    }
    // Samples are picked without any filtering. The read index is never behind the write index, so
    // dst may equal src.
    for (int k = 0; k < count; ++k)
        dst[k] = src[static_cast<std::ptrdiff_t>(k) * factor];
    return count;
}

// The callers rely on a complex value being two adjacent floats, with the real part of element i
// at 2i and the imaginary part at 2i + 1.
inline const float* asFloats(const Complex32* p)
{
    return reinterpret_cast<const float*>(p);
}
inline float* asFloats(Complex32* p)
{
    return reinterpret_cast<float*>(p);
}
} // namespace

// The memory is uninitialised and aligned to kAlignment. A failed allocation throws
// std::bad_alloc, so null means only that zero bytes were asked for.
void* allocate(std::size_t bytes)
{
    if (bytes == 0)
        return nullptr;
    return ::operator new(bytes, std::align_val_t{kAlignment});
}

// The alignment given here must match the one in allocate, so pointers from plain new or malloc do
// not belong here. Null is accepted, which covers the result of a zero-byte request.
void free(void* p) noexcept
{
    if (p != nullptr)
        ::operator delete(p, std::align_val_t{kAlignment});
}

void move(const float* src, float* dst, int n) { moveImpl(src, dst, n); }
void move(const double* src, double* dst, int n) { moveImpl(src, dst, n); }
void move(const Complex32* src, Complex32* dst, int n) { moveImpl(src, dst, n); }
void move(const Complex64* src, Complex64* dst, int n) { moveImpl(src, dst, n); }

void set(float value, float* dst, int n) { setImpl(value, dst, n); }
void set(double value, double* dst, int n) { setImpl(value, dst, n); }
void set(Complex32 value, Complex32* dst, int n) { setImpl(value, dst, n); }
void set(Complex64 value, Complex64* dst, int n) { setImpl(value, dst, n); }

void zero(float* dst, int n) { setImpl(0.0f, dst, n); }
void zero(double* dst, int n) { setImpl(0.0, dst, n); }
void zero(Complex32* dst, int n) { setImpl(Complex32{}, dst, n); }
void zero(Complex64* dst, int n) { setImpl(Complex64{}, dst, n); }

void add(const float* a, const float* b, float* dst, int n) { addImpl(a, b, dst, n); }
void add(const double* a, const double* b, double* dst, int n) { addImpl(a, b, dst, n); }
void add(const Complex32* a, const Complex32* b, Complex32* dst, int n)
{
    // Complex addition works on each part separately, so n values run as 2n floats. The doubled
    // count must fit in an int, which limits n to 1073741823.
    addImpl(asFloats(a), asFloats(b), asFloats(dst), n > 0 ? 2 * n : 0);
}

void addInPlace(const float* src, float* srcDst, int n) { addInPlaceImpl(src, srcDst, n); }
void addInPlace(const double* src, double* srcDst, int n) { addInPlaceImpl(src, srcDst, n); }
void addInPlace(const Complex32* src, Complex32* srcDst, int n)
{
    addInPlaceImpl(asFloats(src), asFloats(srcDst), n > 0 ? 2 * n : 0);
}

void sub(const float* a, const float* b, float* dst, int n) { subImpl(a, b, dst, n); }
void sub(const double* a, const double* b, double* dst, int n) { subImpl(a, b, dst, n); }

void mul(const float* a, const float* b, float* dst, int n) { mulImpl(a, b, dst, n); }
void mul(const double* a, const double* b, double* dst, int n) { mulImpl(a, b, dst, n); }

// The plain product (no special handling of infinities), which vectorises.
void mul(const Complex32* a, const Complex32* b, Complex32* dst, int n)
{
    const float* pa = asFloats(a);
    const float* pb = asFloats(b);
    float* pd = asFloats(dst);
    for (int i = 0; i < n; ++i)
    {
        // All four parts are copied out before either result is stored, so dst may be a or b. For
        // example, 1 + 2i times 3 + 4i gives 3 - 8 = -5 and 4 + 6 = 10.
        const float ar = pa[2 * i], ai = pa[2 * i + 1];
        const float br = pb[2 * i], bi = pb[2 * i + 1];
        pd[2 * i] = ar * br - ai * bi;
        pd[2 * i + 1] = ar * bi + ai * br;
    }
}

void mulC(const float* src, float c, float* dst, int n) { mulCImpl(src, c, dst, n); }
void mulC(const double* src, double c, double* dst, int n) { mulCImpl(src, c, dst, n); }
void mulC(const Complex32* src, Complex32 c, Complex32* dst, int n)
{
    const float* ps = asFloats(src);
    float* pd = asFloats(dst);
    const float cr = c.real(), ci = c.imag();
    for (int i = 0; i < n; ++i)
    {
        const float sr = ps[2 * i], si = ps[2 * i + 1];
        pd[2 * i] = sr * cr - si * ci;
        pd[2 * i + 1] = sr * ci + si * cr;
    }
}

void ln(const float* src, float* dst, int n)
{
    // Follows std::log: zero gives minus infinity and a negative value gives NaN, with no
    // clamping.
    for (int i = 0; i < n; ++i)
        dst[i] = std::log(src[i]);
}

void exp(const float* src, float* dst, int n)
{
    for (int i = 0; i < n; ++i)
        dst[i] = std::exp(src[i]);
}

namespace
{
typedef float F8 __attribute__((vector_size(32)));
// Same lanes as F8 seen as integers, for work on sign and exponent bits.
typedef std::int32_t I8 __attribute__((vector_size(32)));

// tanh of eight lanes: x + x^3 P(x^2) for |x| <= 0.625 (fitted for relative
// error); beyond, 1 - 2 / (e^2|x| + 1) with e^y = 2^m e^r, |r| <= ln2 / 2.
inline F8 tanh8(F8 x)
{
    constexpr float c0 = -0.33333331f, c1 = 0.13333225f, c2 = -0.053949203f, c3 = 0.021714382f,
                    c4 = -0.0082118269f, c5 = 0.0021749318f;
    // ln2 is split so that m * ln2Hi is exact for the small m that occur here; the low part then
    // restores the missing digits.
    constexpr float log2e = 1.44269504f, ln2Hi = 0.693145752f, ln2Lo = 1.42860677e-6f;
    constexpr float shifter = 12582912.0f; // 1.5 * 2^23: adding it rounds to an integer
    const I8 bits = reinterpret_cast<I8>(x);
    // tanh is odd, so the work is done on |x| and the sign bit is put back at the end, which also
    // preserves negative zero.
    const I8 sign = bits & std::int32_t(0x80000000u);
    F8 a = reinterpret_cast<F8>(bits & 0x7fffffff);
    // At 9.5 the result already rounds to 1 in float, so larger values and infinity can share it.
    // The limit also keeps m at 27 or less, well inside the exponent range.
    a = a > 9.5f ? F8{} + 9.5f : a; // NaN stays NaN

    const F8 u = a * a;
    const F8 p = ((((c5 * u + c4) * u + c3) * u + c2) * u + c1) * u + c0;
    // Adding a small correction to a itself keeps the relative precision of tiny inputs, which 1 -
    // 2 / (...) would lose to cancellation.
    const F8 small = a + a * (u * p);

    const F8 y = a + a;
    const F8 t = y * log2e + shifter;
    // Subtracting the shifter leaves y * log2e rounded to an integer, which works only if the
    // compiler may not reassociate floating-point sums. For x = 1, y = 2 and 2.885 rounds to m =
    // 3, r is about -0.0794 and e about 0.9237; 8e is about 7.389, and big comes out near 0.7616.
    const F8 m = t - shifter;
    const F8 r = (y - m * ln2Hi) - m * ln2Lo;
    const F8 e = 1.0f + r * (1.0f + r * (0.5f + r * (1.0f / 6.0f + r * (1.0f / 24.0f
                         + r * (1.0f / 120.0f + r * (1.0f / 720.0f + r * (1.0f / 5040.0f)))))));
    // m lies in the low bits of t; 2^m through the exponent field.
    const I8 exponent = (reinterpret_cast<I8>(t) - std::bit_cast<std::int32_t>(shifter) + 127) << 23;
    const F8 big = 1.0f - 2.0f / (e * reinterpret_cast<F8>(exponent) + 1.0f);

    // Both forms are computed for every lane and one is selected. A NaN fails the comparison and
    // takes big, which is NaN too.
    const F8 magnitude = a <= 0.625f ? small : big;
    return reinterpret_cast<F8>(reinterpret_cast<I8>(magnitude) | sign);
}
} // namespace

// Products and sums are never fused here, so both builds give the same bits.
VELK_MULTIVERSION
void tanh(const float* src, float* dst, int n)
{
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        F8 x;
        std::memcpy(&x, src + i, sizeof(x));
        const F8 y = tanh8(x);
        std::memcpy(dst + i, &y, sizeof(y));
    }
    if (i < n)
    {
        // The tail through the same lanes, padded with zeros.
        F8 x{};
        // With n = 11, the last 3 values are loaded beside five zeros and only 3 results are
        // written back. A value therefore gets the same result wherever it stands in the array.
        std::memcpy(&x, src + i, sizeof(float) * std::size_t(n - i));
        const F8 y = tanh8(x);
        std::memcpy(dst + i, &y, sizeof(float) * std::size_t(n - i));
    }
}

// Narrowed once, at the end: 16777216 followed by two ones gives 16777218, while a running float
// sum would stay at 16777216.
float sum(const float* src, int n) { return static_cast<float>(sumImpl(src, n)); }
double sum(const double* src, int n) { return sumImpl(src, n); }
Complex32 sum(const Complex32* src, int n)
{
    double re = 0.0, im = 0.0;
    for (int i = 0; i < n; ++i)
    {
        re += src[i].real();
        im += src[i].imag();
    }
    return {static_cast<float>(re), static_cast<float>(im)};
}

double sumOfSquares(const float* src, int n) { return sumOfSquaresImpl(src, n); }
// The root is taken in double before narrowing, so a sum of squares beyond float range can still
// give a finite norm.
float normL2(const float* src, int n) { return static_cast<float>(std::sqrt(sumOfSquaresImpl(src, n))); }
double normL2(const double* src, int n) { return std::sqrt(sumOfSquaresImpl(src, n)); }

float max(const float* src, int n) { return extremeImpl<float, true>(src, n); }
double max(const double* src, int n) { return extremeImpl<double, true>(src, n); }
float min(const float* src, int n) { return extremeImpl<float, false>(src, n); }
double min(const double* src, int n) { return extremeImpl<double, false>(src, n); }

float maxAbs(const float* src, int n)
{
    if (n <= 0)
        return 0.0f;
    constexpr int step = 16;
    // Starting from zero suits absolute values, and no NaN can enter: each comparison with one is
    // false and keeps the old maximum. An array of NaNs alone gives 0.
    float m = 0.0f;
    int i = 0;
    if (n >= step)
    {
        Vec16<float> acc[4] = {};
        for (; i + step <= n; i += step)
            for (int k = 0; k < 4; ++k)
            {
                Vec16<float> v;
                loadVec(v, src + i + 4 * k);
                v = v >= 0.0f ? v : -v;
                acc[k] = v > acc[k] ? v : acc[k];
            }
        keepExtreme<float, true>(acc[0], acc[1]);
        keepExtreme<float, true>(acc[2], acc[3]);
        keepExtreme<float, true>(acc[0], acc[2]);
        for (int j = 0; j < 4; ++j)
            m = pick<float, true>(static_cast<float>(acc[0][j]), m);
    }
    for (; i < n; ++i)
        m = pick<float, true>(std::fabs(src[i]), m);
    return m;
}

void maxEvery(const float* a, const float* b, float* dst, int n)
{
    // a[i] is kept when the comparison fails, so a NaN in b yields a[i], while a NaN in a is
    // passed on.
    for (int i = 0; i < n; ++i)
        dst[i] = b[i] > a[i] ? b[i] : a[i];
}

void sortAscending(float* srcDst, int n) { sortImpl(srcDst, n); }
void sortAscending(double* srcDst, int n) { sortImpl(srcDst, n); }

float nthSmallest(const float* src, int n, int k, float* scratch) { return nthImpl(src, n, k, scratch); }
double nthSmallest(const double* src, int n, int k, double* scratch) { return nthImpl(src, n, k, scratch); }

void polarToCart(const float* magnitude, const float* phase, Complex32* dst, int n)
{
    // Phases are in radians. dst must not overlap the inputs: each step writes two floats, so it
    // would run ahead of the elements still to be read.
    float* pd = asFloats(dst);
    for (int i = 0; i < n; ++i)
    {
        pd[2 * i] = magnitude[i] * std::cos(phase[i]);
        pd[2 * i + 1] = magnitude[i] * std::sin(phase[i]);
    }
}

int downsample(const float* src, int srcLength, float* dst, int factor)
{
    return downsampleImpl(src, srcLength, dst, factor);
}
int downsample(const double* src, int srcLength, double* dst, int factor)
{
    return downsampleImpl(src, srcLength, dst, factor);
}
int downsample(const Complex32* src, int srcLength, Complex32* dst, int factor)
{
    return downsampleImpl(src, srcLength, dst, factor);
}
} // namespace velk::vec

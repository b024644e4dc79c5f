#include "core/dsp/FirFilterUniform.h"
#include "core/vector/Multiversion.h"
#include "core/vector/VectorOps.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace velk::audio::detail
{
namespace
{
// Response spectra are stored in blocks of `lane` bins, the block's real
// parts then its imaginary parts; segments and accumulators are split rows
// padded to whole blocks. Reading a response partition as one stream keeps
// the loads per bin down (twice as fast here as two split rows).
constexpr int lane = 16;

// The kernels below run over `bins` bins: whole blocks, then the used bins
// of the last one (the Nyquist bin alone at the usual sizes). Add false
// stores the first sum instead of adding it to a cleared accumulator.
#define VELK_INLINE [[gnu::always_inline]] inline

// a (+)= x * h over `count` bins from bin o; h is the block at o.
template <bool Add>
VELK_INLINE void productStep(const float* __restrict xr, const float* __restrict xi, const float* __restrict h,
                             float* __restrict ar, float* __restrict ai, int o, int count)
{
    for (int i = 0; i < count; ++i)
    {
        const int j = o + i;
        const float re = xr[j] * h[i] - xi[j] * h[lane + i];
        const float im = xr[j] * h[lane + i] + xi[j] * h[i];
        ar[j] = Add ? ar[j] + re : re;
        ai[j] = Add ? ai[j] + im : im;
    }
}

// a (+)= x0 * g + x1 * h, the two partitions summed first.
template <bool Add>
VELK_INLINE void productStep2(const float* __restrict x0r, const float* __restrict x0i, const float* __restrict g,
                              const float* __restrict x1r, const float* __restrict x1i, const float* __restrict h,
                              float* __restrict ar, float* __restrict ai, int o, int count)
{
    for (int i = 0; i < count; ++i)
    {
        const int j = o + i;
        const float re = (x0r[j] * g[i] - x0i[j] * g[lane + i]) + (x1r[j] * h[i] - x1i[j] * h[lane + i]);
        const float im = (x0r[j] * g[lane + i] + x0i[j] * g[i]) + (x1r[j] * h[lane + i] + x1i[j] * h[i]);
        ar[j] = Add ? ar[j] + re : re;
        ai[j] = Add ? ai[j] + im : im;
    }
}

#if VELK_HAVE_V4_TARGET
// The kernels' whole blocks in AVX-512 registers, every input loaded once
// (the compiler's own vectorisation of the loops above loads most of them
// twice per block); the portable kernels below serve other processors.
#define VELK_V4_INLINE VELK_TARGET_V4 [[gnu::always_inline]] inline

// A loaded block kept in its register: without this the compiler loads it
// again for its second use.
VELK_V4_INLINE __m512 loadOnce(const float* p)
{
    __m512 v = _mm512_loadu_ps(p);
    asm("" : "+v"(v));
    return v;
}

// (a + ib) (hr + i hi) for one block; h is its real then imaginary parts.
struct Products
{
    __m512 re, im;
};

VELK_V4_INLINE Products complexProduct(const float* xr, const float* xi, const float* h, int o)
{
    const __m512 a = loadOnce(xr + o), b = loadOnce(xi + o);
    const __m512 hr = loadOnce(h), hi = loadOnce(h + lane);
    return {_mm512_fmsub_ps(a, hr, _mm512_mul_ps(b, hi)), _mm512_fmadd_ps(a, hi, _mm512_mul_ps(b, hr))};
}

VELK_V4_INLINE Products complexProduct2(__m512 a0, __m512 b0, __m512 a1, __m512 b1, const float* g, const float* h)
{
    const __m512 gr = loadOnce(g), gi = loadOnce(g + lane);
    const __m512 hr = loadOnce(h), hi = loadOnce(h + lane);
    const __m512 re = _mm512_add_ps(_mm512_fmsub_ps(a0, gr, _mm512_mul_ps(b0, gi)),
                                    _mm512_fmsub_ps(a1, hr, _mm512_mul_ps(b1, hi)));
    const __m512 im = _mm512_add_ps(_mm512_fmadd_ps(a0, gi, _mm512_mul_ps(b0, gr)),
                                    _mm512_fmadd_ps(a1, hi, _mm512_mul_ps(b1, hr)));
    return {re, im};
}

template <bool Add>
VELK_V4_INLINE void accumulate(Products p, float* ar, float* ai, int o)
{
    if constexpr (Add)
    {
        p.re = _mm512_add_ps(_mm512_loadu_ps(ar + o), p.re);
        p.im = _mm512_add_ps(_mm512_loadu_ps(ai + o), p.im);
    }
    _mm512_storeu_ps(ar + o, p.re);
    _mm512_storeu_ps(ai + o, p.im);
}

template <bool Add>
VELK_TARGET_V4 void multiplyAddV4(const float* __restrict xr, const float* __restrict xi, const float* __restrict h,
                                  float* __restrict ar, float* __restrict ai, int bins)
{
    const int whole = bins / lane * lane;
    for (int o = 0; o < whole; o += lane)
        accumulate<Add>(complexProduct(xr, xi, h + 2 * o, o), ar, ai, o);
    productStep<Add>(xr, xi, h + 2 * whole, ar, ai, whole, bins - whole);
}

template <bool Add>
VELK_TARGET_V4 void multiplyAdd2V4(const float* __restrict x0r, const float* __restrict x0i,
                                   const float* __restrict h0, const float* __restrict x1r,
                                   const float* __restrict x1i, const float* __restrict h1, float* __restrict ar,
                                   float* __restrict ai, int bins)
{
    const int whole = bins / lane * lane;
    for (int o = 0; o < whole; o += lane)
    {
        const __m512 a0 = loadOnce(x0r + o), b0 = loadOnce(x0i + o);
        const __m512 a1 = loadOnce(x1r + o), b1 = loadOnce(x1i + o);
        accumulate<Add>(complexProduct2(a0, b0, a1, b1, h0 + 2 * o, h1 + 2 * o), ar, ai, o);
    }
    productStep2<Add>(x0r, x0i, h0 + 2 * whole, x1r, x1i, h1 + 2 * whole, ar, ai, whole, bins - whole);
}

template <bool Add>
VELK_TARGET_V4 void multiplyAdd2TwiceV4(const float* __restrict x0r, const float* __restrict x0i,
                                        const float* __restrict x1r, const float* __restrict x1i,
                                        const float* __restrict g0, const float* __restrict g1,
                                        const float* __restrict h0, const float* __restrict h1,
                                        float* __restrict ar, float* __restrict ai, float* __restrict br,
                                        float* __restrict bi, int bins)
{
    const int whole = bins / lane * lane;
    for (int o = 0; o < whole; o += lane)
    {
        const __m512 a0 = loadOnce(x0r + o), b0 = loadOnce(x0i + o);
        const __m512 a1 = loadOnce(x1r + o), b1 = loadOnce(x1i + o);
        accumulate<Add>(complexProduct2(a0, b0, a1, b1, g0 + 2 * o, g1 + 2 * o), ar, ai, o);
        accumulate<Add>(complexProduct2(a0, b0, a1, b1, h0 + 2 * o, h1 + 2 * o), br, bi, o);
    }
    productStep2<Add>(x0r, x0i, g0 + 2 * whole, x1r, x1i, g1 + 2 * whole, ar, ai, whole, bins - whole);
    productStep2<Add>(x0r, x0i, h0 + 2 * whole, x1r, x1i, h1 + 2 * whole, br, bi, whole, bins - whole);
}
#undef VELK_V4_INLINE
// Found once at load time, so that no processing thread waits on a guarded
// initialisation.
const bool useV4 = [] {
    __builtin_cpu_init();
    return vec::processorHasV4();
}();
#endif

template <bool Add>
VELK_INLINE void multiplyAddRun(const float* __restrict xr, const float* __restrict xi, const float* __restrict h,
                                float* __restrict ar, float* __restrict ai, int bins)
{
    const int whole = bins / lane * lane;
    for (int o = 0; o < whole; o += lane)
        productStep<Add>(xr, xi, h + 2 * o, ar, ai, o, lane);
    productStep<Add>(xr, xi, h + 2 * whole, ar, ai, whole, bins - whole);
}

template <bool Add>
VELK_INLINE void multiplyAdd2Run(const float* __restrict x0r, const float* __restrict x0i,
                                 const float* __restrict h0, const float* __restrict x1r,
                                 const float* __restrict x1i, const float* __restrict h1, float* __restrict ar,
                                 float* __restrict ai, int bins)
{
    const int whole = bins / lane * lane;
    for (int o = 0; o < whole; o += lane)
        productStep2<Add>(x0r, x0i, h0 + 2 * o, x1r, x1i, h1 + 2 * o, ar, ai, o, lane);
    productStep2<Add>(x0r, x0i, h0 + 2 * whole, x1r, x1i, h1 + 2 * whole, ar, ai, whole, bins - whole);
}

VELK_MULTIVERSION
void multiplyAddPortable(const float* __restrict xr, const float* __restrict xi, const float* __restrict h,
                         float* __restrict ar, float* __restrict ai, int bins, bool add)
{
    if (add)
        multiplyAddRun<true>(xr, xi, h, ar, ai, bins);
    else
        multiplyAddRun<false>(xr, xi, h, ar, ai, bins);
}

// a (+)= x * h.
void multiplyAdd(const float* __restrict xr, const float* __restrict xi, const float* __restrict h,
                 float* __restrict ar, float* __restrict ai, int bins, bool add)
{
#if VELK_HAVE_V4_TARGET
    if (useV4)
        return add ? multiplyAddV4<true>(xr, xi, h, ar, ai, bins) : multiplyAddV4<false>(xr, xi, h, ar, ai, bins);
#endif
    multiplyAddPortable(xr, xi, h, ar, ai, bins, add);
}

VELK_MULTIVERSION
void multiplyAdd2Portable(const float* __restrict x0r, const float* __restrict x0i, const float* __restrict h0,
                          const float* __restrict x1r, const float* __restrict x1i, const float* __restrict h1,
                          float* __restrict ar, float* __restrict ai, int bins, bool add)
{
    if (add)
        multiplyAdd2Run<true>(x0r, x0i, h0, x1r, x1i, h1, ar, ai, bins);
    else
        multiplyAdd2Run<false>(x0r, x0i, h0, x1r, x1i, h1, ar, ai, bins);
}

// a (+)= x0 * h0 + x1 * h1: two partitions per pass over the accumulators.
void multiplyAdd2(const float* __restrict x0r, const float* __restrict x0i, const float* __restrict h0,
                  const float* __restrict x1r, const float* __restrict x1i, const float* __restrict h1,
                  float* __restrict ar, float* __restrict ai, int bins, bool add)
{
#if VELK_HAVE_V4_TARGET
    if (useV4)
        return add ? multiplyAdd2V4<true>(x0r, x0i, h0, x1r, x1i, h1, ar, ai, bins)
                   : multiplyAdd2V4<false>(x0r, x0i, h0, x1r, x1i, h1, ar, ai, bins);
#endif
    multiplyAdd2Portable(x0r, x0i, h0, x1r, x1i, h1, ar, ai, bins, add);
}

// The same for two responses over the same segments: a (+)= x0 * g0 + x1 *
// g1, b (+)= x0 * h0 + x1 * h1, each summed as multiplyAdd2 sums, reading
// the segments once.
template <bool Add>
VELK_INLINE void multiplyAdd2TwiceRun(const float* __restrict x0r, const float* __restrict x0i,
                                      const float* __restrict x1r, const float* __restrict x1i,
                                      const float* __restrict g0, const float* __restrict g1,
                                      const float* __restrict h0, const float* __restrict h1, float* __restrict ar,
                                      float* __restrict ai, float* __restrict br, float* __restrict bi, int bins)
{
    const int whole = bins / lane * lane;
    for (int o = 0; o < whole; o += lane)
    {
        productStep2<Add>(x0r, x0i, g0 + 2 * o, x1r, x1i, g1 + 2 * o, ar, ai, o, lane);
        productStep2<Add>(x0r, x0i, h0 + 2 * o, x1r, x1i, h1 + 2 * o, br, bi, o, lane);
    }
    productStep2<Add>(x0r, x0i, g0 + 2 * whole, x1r, x1i, g1 + 2 * whole, ar, ai, whole, bins - whole);
    productStep2<Add>(x0r, x0i, h0 + 2 * whole, x1r, x1i, h1 + 2 * whole, br, bi, whole, bins - whole);
}

VELK_MULTIVERSION
void multiplyAdd2TwicePortable(const float* __restrict x0r, const float* __restrict x0i,
                               const float* __restrict x1r, const float* __restrict x1i,
                               const float* __restrict g0, const float* __restrict g1,
                               const float* __restrict h0, const float* __restrict h1, float* __restrict ar,
                               float* __restrict ai, float* __restrict br, float* __restrict bi, int bins,
                               bool add)
{
    if (add)
        multiplyAdd2TwiceRun<true>(x0r, x0i, x1r, x1i, g0, g1, h0, h1, ar, ai, br, bi, bins);
    else
        multiplyAdd2TwiceRun<false>(x0r, x0i, x1r, x1i, g0, g1, h0, h1, ar, ai, br, bi, bins);
}

void multiplyAdd2Twice(const float* __restrict x0r, const float* __restrict x0i, const float* __restrict x1r,
                       const float* __restrict x1i, const float* __restrict g0, const float* __restrict g1,
                       const float* __restrict h0, const float* __restrict h1, float* __restrict ar,
                       float* __restrict ai, float* __restrict br, float* __restrict bi, int bins, bool add)
{
#if VELK_HAVE_V4_TARGET
    if (useV4)
        return add ? multiplyAdd2TwiceV4<true>(x0r, x0i, x1r, x1i, g0, g1, h0, h1, ar, ai, br, bi, bins)
                   : multiplyAdd2TwiceV4<false>(x0r, x0i, x1r, x1i, g0, g1, h0, h1, ar, ai, br, bi, bins);
#endif
    multiplyAdd2TwicePortable(x0r, x0i, x1r, x1i, g0, g1, h0, h1, ar, ai, br, bi, bins, add);
}
#undef VELK_INLINE

// Sum of |p[i]| over n values, in eight running sums so that they do not
// wait on each other.
double magnitudeSum(const float* p, int n)
{
    double sums[8] = {};
    int i = 0;
    for (; i + 8 <= n; i += 8)
        for (int j = 0; j < 8; ++j)
            sums[j] += std::abs(double(p[i + j]));
    for (; i < n; ++i)
        sums[0] += std::abs(double(p[i]));
    return ((sums[0] + sums[1]) + (sums[2] + sums[3])) + ((sums[4] + sums[5]) + (sums[6] + sums[7]));
}

// A row of exact zeros: paired with another it would pick up that row's
// rounding, so it is transformed alone and stays exactly silent.
constexpr int maxPairedLength = 2048;

bool isSilent(const float* p, int n)
{
    for (int i = 0; i < n; ++i)
        if (p[i] != 0.0f)
            return false;
    return true;
}

// Into blocks of `lane` bins, each its real then its imaginary parts; the
// last block's unused bins stay as they are (zero).
void interleave(const std::complex<float>* in, float* out, int n)
{
    for (int i = 0; i < n; ++i)
    {
        float* block = out + 2 * (i - i % lane);
        block[i % lane] = in[i].real();
        block[lane + i % lane] = in[i].imag();
    }
}

void split(const std::complex<float>* in, float* re, float* im, int n)
{
    for (int i = 0; i < n; ++i)
    {
        re[i] = in[i].real();
        im[i] = in[i].imag();
    }
}
} // namespace

UniformPartitions::UniformPartitions(int partitionSize, int coarsePartitionSize, int smallestSize)
    : size(std::max(partitionSize, 1)), largest(size), transformLength(2 * size), bins(size + 1)
{
    if (smallestSize > 0 && smallestSize < size)
        smallest = smallestSize;
    if (coarsePartitionSize > size && coarsePartitionSize % size == 0)
    {
        tapLimit = 2 * coarsePartitionSize;
        coarse.emplace_back(coarsePartitionSize);
        coarse[0].skipped = 2;
    }
    fft.allocate(transformLength);
    spectrum = ComplexSignal32(1, bins);
    accumulatorRe = Signal32(1, paddedBins(), 0.0f);
    accumulatorIm = Signal32(1, paddedBins(), 0.0f);
    time = Signal32(1, transformLength);
}

void UniformPartitions::allocateState()
{
    window = Signal32(std::max(numChannels, 1), transformLength, 0.0f);
    if (skipped > 0)
        incoming = Signal32(std::max(numChannels, 1), size, 0.0f);
    partialSpectra = ComplexSignal32(std::max(numChannels, 1), bins);
    segmentRe = Signal32(std::max(numChannels * ringCapacity, 1), paddedBins(), 0.0f);
    segmentIm = Signal32(std::max(numChannels * ringCapacity, 1), paddedBins(), 0.0f);
    allocateRecent();
    ringUsed = 1;
    newest = 0;
    fill = 0;
    tailsValid = false;
}

void UniformPartitions::allocateRecent()
{
    if (!isAdaptive() || !keepInput)
        return;
    // Enough past input for the delay line of the smallest partitions and
    // the segment before it.
    const int keep = (ringCapacity + 2) * largest;
    recent = Signal32(std::max(numChannels, 1), keep, 0.0f);
    unrolled = Signal32(std::max(numChannels, 1), keep, 0.0f);
    recentPosition = 0;
}

void UniformPartitions::setKeepsInput(bool on)
{
    if (on == keepInput)
        return;
    keepInput = on;
    recent = Signal32();
    unrolled = Signal32();
    recentPosition = 0;
    // Kept again from silence.
    if (on && numChannels > 0)
        allocateRecent();
}

void UniformPartitions::setResponses(const std::vector<Signal32>& responses)
{
    for (UniformPartitions& level : coarse)
        level.setResponses(responses);
    if (responses.empty())
    {
        numResponses = 0;
        numPartitions = 0;
        tailsValid = false;
        return;
    }
    const int channels = responses[0].getNumOfChannels();
    int length = std::max(responses[0].getNumOfSamples(), 1);
    if (tapLimit > 0)
        length = std::min(length, tapLimit);
    // An adaptive layout keeps the segments its smallest partitions need.
    const int partitions = partitionsFor(length, isAdaptive() ? smallest : size);
    const int count = static_cast<int>(responses.size());

    if (channels != numChannels)
    {
        numChannels = channels;
        ringCapacity = partitions;
        allocateState();
    }
    else if (partitions > ringCapacity)
    {
        // Grow the delay line, keeping the segments in order of age; the new
        // slots are the oldest and silent.
        Signal32 re(numChannels * partitions, paddedBins(), 0.0f);
        Signal32 im(numChannels * partitions, paddedBins(), 0.0f);
        for (int c = 0; c < numChannels; ++c)
            for (int age = 0; age < ringUsed; ++age)
            {
                const int from = c * ringCapacity + (newest - age + ringUsed) % ringUsed;
                const int to = c * partitions + (ringUsed - 1 - age);
                std::memcpy(re.getWritePointer(to), segmentRe.getReadPointer(from), sizeof(float) * bins);
                std::memcpy(im.getWritePointer(to), segmentIm.getReadPointer(from), sizeof(float) * bins);
            }
        newest = ringUsed - 1;
        ringCapacity = partitions;
        segmentRe = re;
        segmentIm = im;
        if (isAdaptive() && keepInput)
        {
            // The kept input grows with the delay line: the old ring, oldest
            // first, at its end, silence before it.
            const int keep = (ringCapacity + 2) * largest;
            const int old = recent.getNumOfSamples();
            Signal32 grown(numChannels, keep, 0.0f);
            for (int c = 0; c < numChannels && old > 0; ++c)
            {
                const float* ring = recent.getReadPointer(c);
                float* to = grown.getWritePointer(c) + (keep - old);
                std::memcpy(to, ring + recentPosition, sizeof(float) * static_cast<std::size_t>(old - recentPosition));
                std::memcpy(to + (old - recentPosition), ring, sizeof(float) * static_cast<std::size_t>(recentPosition));
            }
            recent = grown;
            unrolled = Signal32(numChannels, keep, 0.0f);
            recentPosition = 0;
        }
    }
    numResponses = count;
    responseLength = length;
    numPartitions = partitionsFor(length, size);
    // The ring keeps the input of the longest response since its layout,
    // for a longer one later.
    growRing(numPartitions);

    const int rows = numResponses * numChannels * partitions;
    // Rows beyond the ones in use stay allocated for a longer response.
    if (responseSpectra.getNumOfChannels() < rows || responseSpectra.getNumOfSamples() != 2 * paddedBins())
        responseSpectra = Signal32(rows, 2 * paddedBins(), 0.0f);
    if (tails.getNumOfChannels() < numResponses * numChannels || tails.getNumOfSamples() != largest)
        tails = Signal32(numResponses * numChannels, largest, 0.0f);
    if (skipped > 0 && (nextTails.getNumOfChannels() < numResponses * numChannels || nextTails.getNumOfSamples() != largest))
    {
        // The next period's tails and one accumulator per output row: the
        // rows of the one-response-per-channel form, the most there are.
        nextTails = Signal32(numResponses * numChannels, largest, 0.0f);
        rowSpectraRe = Signal32(numResponses * numChannels, paddedBins(), 0.0f);
        rowSpectraIm = Signal32(numResponses * numChannels, paddedBins(), 0.0f);
    }
    transformResponses(responses);
}

void UniformPartitions::swapSegmentRows(int a, int b)
{
    const int n = paddedBins();
    std::swap_ranges(segmentRe.getWritePointer(a), segmentRe.getWritePointer(a) + n, segmentRe.getWritePointer(b));
    std::swap_ranges(segmentIm.getWritePointer(a), segmentIm.getWritePointer(a) + n, segmentIm.getWritePointer(b));
}

void UniformPartitions::growRing(int used)
{
    used = std::clamp(used, 1, std::max(ringCapacity, 1));
    if (used <= ringUsed || numChannels == 0)
        return;
    const int n = paddedBins();
    const auto reverse = [&](int base, int from, int to) {
        for (; from < --to; ++from)
            swapSegmentRows(base + from, base + to);
    };
    const int oldest = (newest + 1) % ringUsed;
    for (int c = 0; c < numChannels; ++c)
    {
        const int base = c * ringCapacity;
        // Oldest first: a left rotation by the oldest slot, in place.
        reverse(base, 0, oldest);
        reverse(base, oldest, ringUsed);
        reverse(base, 0, ringUsed);
        // The slots past them come before the oldest: silence.
        for (int slot = ringUsed; slot < used; ++slot)
        {
            std::fill(segmentRe.getWritePointer(base + slot), segmentRe.getWritePointer(base + slot) + n, 0.0f);
            std::fill(segmentIm.getWritePointer(base + slot), segmentIm.getWritePointer(base + slot) + n, 0.0f);
        }
    }
    newest = ringUsed - 1;
    ringUsed = used;
}

void UniformPartitions::transformResponses(const std::vector<Signal32>& responses)
{
    const int length = responseLength;
    const float scale = 1.0f / static_cast<float>(transformLength);
    float* t = time.getWritePointer(0);
    for (int v = 0; v < numResponses && v < static_cast<int>(responses.size()); ++v)
    {
        const Signal32& response = responses[static_cast<std::size_t>(v)];
        const int used = std::min(response.getNumOfSamples(), length);
        for (int c = 0; c < numChannels; ++c)
            for (int k = 0; k < numPartitions; ++k)
            {
                std::fill(t, t + transformLength, 0.0f);
                const int first = k * size;
                const int taps = k < skipped ? 0 : std::clamp(used - first, 0, size);
                if (taps > 0 && c < response.getNumOfChannels())
                {
                    vec::mulC(response.getReadPointer(c) + first, scale, t, taps);
                }
                fft.forward(t, spectrum.getWritePointer(0));
                const int row = (v * numChannels + c) * numPartitions + k;
                interleave(spectrum.getReadPointer(0), responseSpectra.getWritePointer(row), bins);
            }
    }
    tailsValid = false;
    if (paired)
        findSpans(responses);
}

void UniformPartitions::findSpans(const std::vector<Signal32>& responses)
{
    spans.assign(static_cast<std::size_t>(numResponses * numChannels), Span());
    for (int v = 0; v < numResponses && v < static_cast<int>(responses.size()); ++v)
    {
        const Signal32& response = responses[static_cast<std::size_t>(v)];
        const int used = std::min(response.getNumOfSamples(), responseLength);
        for (int c = 0; c < numChannels && c < response.getNumOfChannels(); ++c)
        {
            const float* h = response.getReadPointer(c);
            const auto weight = [&](int k) {
                return k < skipped ? 0.0 : magnitudeSum(h + k * size, std::clamp(used - k * size, 0, size));
            };
            double total = 0.0;
            for (int k = 0; k < numPartitions; ++k)
                total += weight(k);
            // The lighter end goes first while the dropped weight stays
            // within the budget; zero partitions always go, non-finite
            // ones never.
            const double budget = std::isfinite(total) ? total * 0x1p-24 : 0.0;
            double dropped = 0.0;
            int begin = 0, end = numPartitions;
            double front = begin < end ? weight(begin) : 0.0;
            double back = begin < end ? weight(end - 1) : 0.0;
            while (begin < end)
            {
                const bool atFront = front < back;
                const double w = atFront ? front : back;
                if (!(w == 0.0 || dropped + w <= budget))
                    break;
                dropped += w;
                if (atFront)
                    front = ++begin < end ? weight(begin) : 0.0;
                else
                    back = begin < --end ? weight(end - 1) : 0.0;
            }
            spans[static_cast<std::size_t>(v * numChannels + c)] = Span{begin, end};
        }
    }
}

UniformPartitions::Span UniformPartitions::span(int row, int first, int last) const
{
    if (!paired || static_cast<std::size_t>(row) >= spans.size())
        return Span{first, last};
    const Span& s = spans[static_cast<std::size_t>(row)];
    const int begin = std::max(first, s.begin);
    return Span{begin, std::max(begin, std::min(last, s.end))};
}

int UniformPartitions::getPartitionsRead() const
{
    int count = 0;
    for (int row = 0; row < numResponses * numChannels; ++row)
    {
        const Span s = span(row, 0, numPartitions);
        count += s.end - s.begin;
    }
    for (const UniformPartitions& level : coarse)
        count += level.getPartitionsRead();
    return count;
}

void UniformPartitions::setPairedTransforms(bool on)
{
    for (UniformPartitions& level : coarse)
        level.setPairedTransforms(on);
    if (on == paired)
        return;
    paired = on;
    // Measured here, one complex transform of two channels beats two real
    // ones up to 2048 points and loses from 4096 on: larger layouts only
    // skip their silent partitions.
    if (on && transformLength <= maxPairedLength)
    {
        pairTransform.allocate(transformLength);
        pairAccumulatorRe = Signal32(1, paddedBins(), 0.0f);
        pairAccumulatorIm = Signal32(1, paddedBins(), 0.0f);
        time2 = Signal32(1, transformLength, 0.0f);
    }
    spans.clear();
    tailsValid = false;
}

void UniformPartitions::pushSegment()
{
    transformSegment();
    fill = 0;
    tailsValid = false;
}

void UniformPartitions::transformSegment()
{
    newest = (newest + 1) % ringUsed;
    transformChannels(0, numChannels);
}

void UniformPartitions::transformChannels(int from, int to)
{
    for (int c = from; c < to; ++c)
    {
        const int slot = c * ringCapacity + newest;
        if (paired && c + 1 < to && pairTransform.isPlanned() && !isSilent(window.getReadPointer(c), transformLength) &&
            !isSilent(window.getReadPointer(c + 1), transformLength))
        {
            const int next = slot + ringCapacity;
            if (pairTransform.forward(window.getReadPointer(c), window.getReadPointer(c + 1),
                                      segmentRe.getWritePointer(slot), segmentIm.getWritePointer(slot),
                                      segmentRe.getWritePointer(next), segmentIm.getWritePointer(next)))
            {
                for (int d = c; d < c + 2; ++d)
                {
                    float* w = window.getWritePointer(d);
                    std::memcpy(w, w + size, sizeof(float) * static_cast<std::size_t>(size));
                }
                ++c;
                continue;
            }
        }
        fft.forward(window.getReadPointer(c), spectrum.getWritePointer(0));
        split(spectrum.getReadPointer(0), segmentRe.getWritePointer(slot), segmentIm.getWritePointer(slot), bins);
        float* w = window.getWritePointer(c);
        std::memcpy(w, w + size, sizeof(float) * static_cast<std::size_t>(size));
    }
}

// Adds partitions first .. last - 1 of response row (response, channel) times
// the segment spectra, partition k taking the segment `k - first` older than
// the newest complete one.
void UniformPartitions::accumulateResponse(int response, int channel, int first, int last, bool clear, float* ar,
                                           float* ai, int lag)
{
    if (lag < 0)
        lag = first;
    const Span read = span(response * numChannels + channel, first, last);
    last = read.end;
    if (clear && read.begin >= last)
    {
        std::fill(ar, ar + bins, 0.0f);
        std::fill(ai, ai + bins, 0.0f);
        return;
    }
    // A cleared accumulator takes the first products as they are.
    bool add = !clear;
    const int base = (response * numChannels + channel) * numPartitions;
    const int ringBase = channel * ringCapacity;
    const auto slot = [&](int k) { return ringBase + (newest - (k - lag) + ringUsed) % ringUsed; };
    int k = read.begin;
    for (; k + 1 < last; k += 2)
    {
        const int s0 = slot(k), s1 = slot(k + 1);
        multiplyAdd2(segmentRe.getReadPointer(s0), segmentIm.getReadPointer(s0), responseSpectra.getReadPointer(base + k),
                     segmentRe.getReadPointer(s1), segmentIm.getReadPointer(s1),
                     responseSpectra.getReadPointer(base + k + 1), ar, ai, bins, add);
        add = true;
    }
    if (k < last)
    {
        const int s0 = slot(k);
        multiplyAdd(segmentRe.getReadPointer(s0), segmentIm.getReadPointer(s0), responseSpectra.getReadPointer(base + k),
                    ar, ai, bins, add);
    }
}

// accumulateResponse for responses v and v + 1 of one channel, in one pass
// over the segments while both use the same partitions.
void UniformPartitions::accumulateResponsePair(int response, int channel, int first, bool clear, float* ar,
                                               float* ai, float* br, float* bi, int end, int lag)
{
    if (end < 0)
        end = numPartitions;
    if (lag < 0)
        lag = first;
    const Span one = span(response * numChannels + channel, first, end);
    const Span other = span((response + 1) * numChannels + channel, first, end);
    // Both read the partitions either reads (the taps are exact, only not
    // skipped) unless one row reads none: it stays exactly silent alone.
    if ((one.begin == one.end) != (other.begin == other.end))
    {
        accumulateResponse(response, channel, first, end, clear, ar, ai, lag);
        accumulateResponse(response + 1, channel, first, end, clear, br, bi, lag);
        return;
    }
    const Span read = one.begin == one.end
                          ? Span{first, first}
                          : Span{std::min(one.begin, other.begin), std::max(one.end, other.end)};
    const int last = read.end;
    if (clear && read.begin >= last)
    {
        for (float* a : {ar, ai, br, bi})
            std::fill(a, a + bins, 0.0f);
        return;
    }
    bool add = !clear;
    const int g = (response * numChannels + channel) * numPartitions;
    const int h = ((response + 1) * numChannels + channel) * numPartitions;
    const int ringBase = channel * ringCapacity;
    const auto slot = [&](int k) { return ringBase + (newest - (k - lag) + ringUsed) % ringUsed; };
    int k = read.begin;
    for (; k + 1 < last; k += 2)
    {
        const int s0 = slot(k), s1 = slot(k + 1);
        multiplyAdd2Twice(segmentRe.getReadPointer(s0), segmentIm.getReadPointer(s0), segmentRe.getReadPointer(s1),
                          segmentIm.getReadPointer(s1), responseSpectra.getReadPointer(g + k),
                          responseSpectra.getReadPointer(g + k + 1), responseSpectra.getReadPointer(h + k),
                          responseSpectra.getReadPointer(h + k + 1), ar, ai, br, bi, bins, add);
        add = true;
    }
    if (k < last)
    {
        const int s0 = slot(k);
        multiplyAdd(segmentRe.getReadPointer(s0), segmentIm.getReadPointer(s0), responseSpectra.getReadPointer(g + k),
                    ar, ai, bins, add);
        multiplyAdd(segmentRe.getReadPointer(s0), segmentIm.getReadPointer(s0), responseSpectra.getReadPointer(h + k),
                    br, bi, bins, add);
    }
}

void UniformPartitions::inverseInto(const float* ar, const float* ai, float* destination)
{
    std::complex<float>* s = spectrum.getWritePointer(0);
    for (int i = 0; i < bins; ++i)
        s[i] = std::complex<float>(ar[i], ai[i]);
    // The spectrum is this object's scratch: the transform may work in it.
    fft.inverseInPlace(s, destination);
}

// Output row `row` of partitions first .. into `time` (2P samples, the last
// P of them valid).
void UniformPartitions::accumulateInto(int row, int first, bool summed, float* ar, float* ai)
{
    if (summed)
        for (int c = 0; c < numChannels; ++c)
            accumulateResponse(row, c, first, numPartitions, c == 0, ar, ai);
    else
        accumulateResponse(row / numChannels, row % numChannels, first, numPartitions, true, ar, ai);
}

void UniformPartitions::accumulateRow(int row, int first, bool summed)
{
    accumulateInto(row, first, summed, accumulatorRe.getWritePointer(0), accumulatorIm.getWritePointer(0));
    inverseInto(accumulatorRe.getReadPointer(0), accumulatorIm.getReadPointer(0), time.getWritePointer(0));
}

void UniformPartitions::accumulateRowPair(int row, int first, bool summed)
{
    float* ar = accumulatorRe.getWritePointer(0);
    float* ai = accumulatorIm.getWritePointer(0);
    float* br = pairAccumulatorRe.getWritePointer(0);
    float* bi = pairAccumulatorIm.getWritePointer(0);
    if (summed)
    {
        // Rows of two responses over the same segments.
        for (int c = 0; c < numChannels; ++c)
            accumulateResponsePair(row, c, first, c == 0, ar, ai, br, bi);
    }
    else
    {
        accumulateInto(row, first, summed, ar, ai);
        accumulateInto(row + 1, first, summed, br, bi);
    }
    inversePairInto(ar, ai, br, bi);
}

void UniformPartitions::inversePairInto(const float* ar, const float* ai, const float* br, const float* bi)
{
    // A silent row would leave the pair's other row to rounding alone.
    const bool silent = (isSilent(ar, bins) && isSilent(ai, bins)) || (isSilent(br, bins) && isSilent(bi, bins));
    if (!silent && pairTransform.inverse(ar, ai, br, bi, time.getWritePointer(0), time2.getWritePointer(0)))
        return;
    inverseInto(ar, ai, time.getWritePointer(0));
    inverseInto(br, bi, time2.getWritePointer(0));
}

void UniformPartitions::computeTails(bool summed)
{
    const int rows = rowCount(summed);
    for (int row = 0; row < rows; ++row)
    {
        float* tail = tails.getWritePointer(row);
        if (numPartitions < 2)
        {
            std::fill(tail, tail + size, 0.0f);
            continue;
        }
        if (pairable(row, rows))
        {
            accumulateRowPair(row, 1, summed);
            std::memcpy(tail, time.getReadPointer(0) + size, sizeof(float) * static_cast<std::size_t>(size));
            std::memcpy(tails.getWritePointer(row + 1), time2.getReadPointer(0) + size,
                        sizeof(float) * static_cast<std::size_t>(size));
            ++row;
            continue;
        }
        accumulateRow(row, 1, summed);
        std::memcpy(tail, time.getReadPointer(0) + size, sizeof(float) * static_cast<std::size_t>(size));
    }
    tailsValid = true;
    tailsSummed = summed;
}

float* UniformPartitions::outputRow(int row, bool summed, std::vector<Signal32>* outputs, Signal32* output) const
{
    return summed ? output->getWritePointer(row)
                  : (*outputs)[static_cast<std::size_t>(row / numChannels)].getWritePointer(row % numChannels);
}

void UniformPartitions::gatherInput(const Signal32& block, int offset, int m, Signal32& into, int at) const
{
    const int inputChannels = block.getNumOfChannels();
    for (int c = 0; c < numChannels; ++c)
    {
        float* cur = into.getWritePointer(c) + at;
        if (c < inputChannels)
            std::memcpy(cur, block.getReadPointer(c) + offset, sizeof(float) * static_cast<std::size_t>(m));
        else
            std::fill(cur, cur + m, 0.0f);
    }
}

void UniformPartitions::run(const Signal32& block, int n, bool summed, std::vector<Signal32>* outputs,
                            Signal32* output)
{
    const int rows = rowCount(summed);
    if (isAdaptive())
        keepRecent(block, n);
    const auto destination = [&](int row) { return outputRow(row, summed, outputs, output); };
    int done = 0;
    while (done < n)
    {
        const int m = std::min(n - done, size - fill);
        if (skipped > 0)
        {
            runCoarse(block, done, m, summed, outputs, output);
            done += m;
            continue;
        }
        gatherInput(block, done, m, window, size + fill);
        if (fill == 0 && m == size)
        {
            // A whole segment: every partition in one pass.
            pushSegment();
            for (int row = 0; row < rows; ++row)
            {
                if (pairable(row, rows))
                {
                    accumulateRowPair(row, 0, summed);
                    std::memcpy(destination(row) + done, time.getReadPointer(0) + size,
                                sizeof(float) * static_cast<std::size_t>(size));
                    std::memcpy(destination(row + 1) + done, time2.getReadPointer(0) + size,
                                sizeof(float) * static_cast<std::size_t>(size));
                    ++row;
                    continue;
                }
                accumulateRow(row, 0, summed);
                std::memcpy(destination(row) + done, time.getReadPointer(0) + size,
                            sizeof(float) * static_cast<std::size_t>(size));
            }
            done += m;
            continue;
        }

        if (!tailsValid || tailsSummed != summed)
            computeTails(summed);
        // The first partition over the segment received so far, zero beyond.
        const int end = size + fill + m;
        for (int c = 0; c < numChannels; ++c)
        {
            float* t = time.getWritePointer(0);
            std::memcpy(t, window.getReadPointer(c), sizeof(float) * static_cast<std::size_t>(end));
            std::fill(t + end, t + transformLength, 0.0f);
            fft.forward(t, partialSpectra.getWritePointer(c));
        }
        float* ar = accumulatorRe.getWritePointer(0);
        float* ai = accumulatorIm.getWritePointer(0);
        for (int row = 0; row < rows; ++row)
        {
            std::fill(ar, ar + bins, 0.0f);
            std::fill(ai, ai + bins, 0.0f);
            const int first = summed ? 0 : row % numChannels;
            const int last = summed ? numChannels : first + 1;
            const int response = summed ? row : row / numChannels;
            for (int c = first; c < last; ++c)
            {
                const std::complex<float>* x = partialSpectra.getReadPointer(c);
                const int r = (response * numChannels + c) * numPartitions;
                const float* h = responseSpectra.getReadPointer(r);
                for (int i = 0; i < bins; ++i)
                {
                    const float hr = h[2 * (i - i % lane) + i % lane];
                    const float hi = h[2 * (i - i % lane) + lane + i % lane];
                    ar[i] += x[i].real() * hr - x[i].imag() * hi;
                    ai[i] += x[i].real() * hi + x[i].imag() * hr;
                }
            }
            inverseInto(ar, ai, time.getWritePointer(0));
            const float* head = time.getReadPointer(0) + size + fill;
            const float* tail = tails.getReadPointer(row) + fill;
            vec::add(tail, head, destination(row) + done, m);
        }
        fill += m;
        done += m;
        if (fill == size)
            pushSegment();
    }
}

// The coarse level: partitions below `skipped` (2) are the fine level's,
// so the tails of the next period read segments that are complete when the
// current one starts. That work is cut into steps (the newest segment's
// forward transform, the products in runs of partitions per output row, the
// inverse transforms) done in shares of the period as its samples arrive:
// every block carries about the same load.
int UniformPartitions::coarseRuns() const
{
    return std::max((numPartitions - skipped + coarseRun - 1) / coarseRun, 0);
}

int UniformPartitions::coarseForwards() const
{
    return paired && pairTransform.isPlanned() ? (numChannels + 1) / 2 : numChannels;
}

bool UniformPartitions::coarsePairs(int rows) const
{
    return paired && pairTransform.isPlanned() && rows > 1;
}

int UniformPartitions::coarseWidth(int rows, bool summed) const
{
    // Summed rows of two responses read each segment once for both.
    return rows > 1 && (summed || coarsePairs(rows)) ? 2 : 1;
}

int UniformPartitions::coarseSteps(int rows, bool summed) const
{
    if (numPartitions <= skipped)
        return coarseForwards();
    const int groups = (rows + coarseWidth(rows, summed) - 1) / coarseWidth(rows, summed);
    return coarseForwards() + groups * (coarseRuns() + 1);
}

UniformPartitions::CoarseStep UniformPartitions::coarseStepAt(int step, int rows, bool summed) const
{
    // The forward transforms, then per output row (pairs of rows when their
    // inverse transforms are paired) its products and its inverse.
    CoarseStep at;
    if (step < coarseForwards())
    {
        at.kind = CoarseStep::Forward;
        at.index = step;
        return at;
    }
    // A group of rows: its runs of products, then its inverse transforms.
    step -= coarseForwards();
    const int runs = coarseRuns();
    const int width = coarseWidth(rows, summed);
    at.index = step / (runs + 1) * width;
    at.rows = std::min(width, rows - at.index);
    at.kind = step % (runs + 1) < runs ? CoarseStep::Products : CoarseStep::Inverse;
    at.run = step % (runs + 1);
    return at;
}

double UniformPartitions::coarseStepCost(const CoarseStep& at, bool summed) const
{
    // In products of one bin: a transform of L points counts as about
    // L log2(L) / 3 of them (as measured here against the products).
    const double transform = transformLength * std::log2(double(transformLength)) / 3.0;
    switch (at.kind)
    {
    case CoarseStep::Forward:
        return transform;
    case CoarseStep::Products:
        return double(std::min(coarseRun, numPartitions - skipped - at.run * coarseRun)) * bins *
               (summed ? numChannels : 1) * at.rows;
    default:
        return transform * (at.rows == 1 ? 1.0 : coarsePairs(2) ? 1.2 : 2.0);
    }
}

double UniformPartitions::coarseTotalCost(int rows, bool summed) const
{
    // Asked every block: worked out again only when the layout has changed.
    const CostKey key{rows, summed, numPartitions, skipped, transformLength, bins, numChannels,
                      paired && pairTransform.isPlanned()};
    if (key == totalCostKey)
        return totalCost;
    double total = 0.0;
    for (int step = 0; step < coarseSteps(rows, summed); ++step)
        total += coarseStepCost(coarseStepAt(step, rows, summed), summed);
    totalCostKey = key;
    totalCost = total;
    return total;
}

// Partitions first .. last - 1 of output row `row`, partition k taking the
// segment k - lag older than the newest.
void UniformPartitions::accumulateCoarse(int row, int first, int last, int lag, bool summed, bool clear, float* ar,
                                         float* ai)
{
    if (summed)
        for (int c = 0; c < numChannels; ++c)
            accumulateResponse(row, c, first, last, clear && c == 0, ar, ai, lag);
    else
        accumulateResponse(row / numChannels, row % numChannels, first, last, clear, ar, ai, lag);
}

// Inverse transform of the accumulated rows `row` (and row + 1 when
// `both`) into the last samples of destination rows.
void UniformPartitions::inverseCoarse(int row, bool both, Signal32& into)
{
    const float* ar = rowSpectraRe.getReadPointer(row);
    const float* ai = rowSpectraIm.getReadPointer(row);
    if (both)
    {
        inversePairInto(ar, ai, rowSpectraRe.getReadPointer(row + 1), rowSpectraIm.getReadPointer(row + 1));
        std::memcpy(into.getWritePointer(row + 1), time2.getReadPointer(0) + size,
                    sizeof(float) * static_cast<std::size_t>(size));
    }
    else
        inverseInto(ar, ai, time.getWritePointer(0));
    std::memcpy(into.getWritePointer(row), time.getReadPointer(0) + size, sizeof(float) * static_cast<std::size_t>(size));
}

void UniformPartitions::accumulateRows(int row, int count, int first, int last, int lag, bool summed, bool clear)
{
    if (count == 2 && summed)
    {
        // Both rows over the same segments.
        for (int c = 0; c < numChannels; ++c)
            accumulateResponsePair(row, c, first, clear && c == 0, rowSpectraRe.getWritePointer(row),
                                   rowSpectraIm.getWritePointer(row), rowSpectraRe.getWritePointer(row + 1),
                                   rowSpectraIm.getWritePointer(row + 1), last, lag);
        return;
    }
    for (int r = row; r < row + count; ++r)
        accumulateCoarse(r, first, last, lag, summed, clear, rowSpectraRe.getWritePointer(r),
                         rowSpectraIm.getWritePointer(r));
}

void UniformPartitions::inverseRows(int row, int count, Signal32& into)
{
    if (count == 2 && coarsePairs(2))
        inverseCoarse(row, true, into);
    else
        for (int r = row; r < row + count; ++r)
            inverseCoarse(r, false, into);
}

void UniformPartitions::coarseStep(const CoarseStep& at, bool summed)
{
    switch (at.kind)
    {
    case CoarseStep::Forward:
    {
        // The window holds the two segments before the period's own, which
        // gather apart (in `incoming`) meanwhile.
        if (at.index == 0)
            newest = (newest + 1) % ringUsed;
        const int width = coarseForwards() == numChannels ? 1 : 2;
        transformChannels(at.index * width, std::min((at.index + 1) * width, numChannels));
        return;
    }
    case CoarseStep::Products:
    {
        // The newest segment is the one before the next period's: lag 2.
        const int first = skipped + at.run * coarseRun;
        accumulateRows(at.index, at.rows, first, std::min(first + coarseRun, numPartitions), skipped, summed,
                       at.run == 0);
        return;
    }
    default:
        inverseRows(at.index, at.rows, nextTails);
    }
}

// The current period's tails at once (after a change of responses, of the
// output form, or a delay-line load); the next period's products start
// again.
void UniformPartitions::restartCoarse(bool summed)
{
    const int rows = rowCount(summed);
    // The period's forward transforms first: with the newest segment in,
    // the current period reads one further back.
    if (periodSteps > 0)
        while (periodSteps < coarseForwards())
            coarseStep(coarseStepAt(periodSteps++, rows, summed), summed);
    periodSteps = std::min(periodSteps, coarseForwards());
    periodCost = 0.0;
    for (int step = 0; step < periodSteps; ++step)
        periodCost += coarseStepCost(coarseStepAt(step, rows, summed), summed);
    const int lag = periodSteps > 0 ? skipped - 1 : skipped;
    if (numPartitions <= skipped)
        for (int row = 0; row < rows; ++row)
            std::fill(tails.getWritePointer(row), tails.getWritePointer(row) + size, 0.0f);
    else
    {
        const int width = coarseWidth(rows, summed);
        for (int row = 0; row < rows; row += width)
        {
            accumulateRows(row, std::min(width, rows - row), skipped, numPartitions, lag, summed, true);
            inverseRows(row, std::min(width, rows - row), tails);
        }
    }
    tailsValid = true;
    tailsSummed = summed;
}

void UniformPartitions::runCoarse(const Signal32& block, int offset, int m, bool summed,
                                  std::vector<Signal32>* outputs, Signal32* output)
{
    const int rows = rowCount(summed);
    if (!tailsValid || tailsSummed != summed)
        restartCoarse(summed);
    // The steps due by the end of these samples; all of them at the
    // period's end.
    const int steps = coarseSteps(rows, summed);
    const bool last = fill + m == size;
    const double due = coarseTotalCost(rows, summed) * (fill + m) / size;
    while (periodSteps < steps)
    {
        const CoarseStep at = coarseStepAt(periodSteps, rows, summed);
        const double cost = coarseStepCost(at, summed);
        // A step is taken when it ends nearer to the share due than
        // leaving it would.
        if (!last && periodCost + 0.5 * cost > due)
            break;
        coarseStep(at, summed);
        periodCost += cost;
        ++periodSteps;
    }
    gatherInput(block, offset, m, incoming, fill);
    for (int row = 0; row < rows; ++row)
        vec::addInPlace(tails.getReadPointer(row) + fill, outputRow(row, summed, outputs, output) + offset, m);
    fill += m;
    if (fill == size)
    {
        // The next period's tails are complete, and its window gets the
        // segment just gathered.
        if (numPartitions > skipped)
            std::swap(tails, nextTails);
        for (int c = 0; c < numChannels; ++c)
            std::memcpy(window.getWritePointer(c) + size, incoming.getReadPointer(c),
                        sizeof(float) * static_cast<std::size_t>(size));
        fill = 0;
        periodSteps = 0;
        periodCost = 0.0;
    }
}

void UniformPartitions::process(const Signal32& block, std::vector<Signal32>& outputs, int n)
{
    if (numResponses == 0 || numChannels == 0)
        return;
    run(block, n, false, &outputs, nullptr);
    for (UniformPartitions& level : coarse)
        level.process(block, outputs, n);
}

void UniformPartitions::processSummed(const Signal32& block, Signal32& output, int n)
{
    if (numResponses == 0 || numChannels == 0)
        return;
    run(block, n, true, nullptr, &output);
    for (UniformPartitions& level : coarse)
        level.processSummed(block, output, n);
}

namespace
{
void zeroAll(Signal32& s)
{
    for (int c = 0; c < s.getNumOfChannels(); ++c)
        std::fill(s.getWritePointer(c), s.getWritePointer(c) + s.getNumOfSamples(), 0.0f);
}
} // namespace

void UniformPartitions::clearSegments()
{
    for (Signal32* s : {&window, &segmentRe, &segmentIm, &tails, &nextTails, &incoming})
        zeroAll(*s);
    fill = 0;
    tailsValid = false;
    periodSteps = 0;
    periodCost = 0.0;
}

void UniformPartitions::reset()
{
    for (UniformPartitions& level : coarse)
        level.reset();
    clearSegments();
    zeroAll(recent);
    recentPosition = 0;
}

void UniformPartitions::keepRecent(const Signal32& block, int n)
{
    const int capacity = recent.getNumOfSamples();
    if (capacity == 0)
        return;
    const int inputChannels = block.getNumOfChannels();
    // Only the newest `capacity` samples matter.
    const int skip = std::max(n - capacity, 0);
    const int count = n - skip;
    for (int c = 0; c < numChannels; ++c)
    {
        float* ring = recent.getWritePointer(c);
        const int first = std::min(count, capacity - recentPosition);
        if (c < inputChannels)
        {
            const float* src = block.getReadPointer(c) + skip;
            std::memcpy(ring + recentPosition, src, sizeof(float) * static_cast<std::size_t>(first));
            std::memcpy(ring, src + first, sizeof(float) * static_cast<std::size_t>(count - first));
        }
        else
        {
            std::fill(ring + recentPosition, ring + recentPosition + first, 0.0f);
            std::fill(ring, ring + (count - first), 0.0f);
        }
    }
    recentPosition = (recentPosition + count) % capacity;
}

bool UniformPartitions::adapt(int newSize, const std::vector<Signal32>& responses, bool* rebuilt)
{
    if (rebuilt != nullptr)
        *rebuilt = false;
    if (!isAdaptive() || newSize < smallest || newSize > largest)
        return false;
    if (newSize == size && fill == 0)
        return true;
    if (rebuilt != nullptr)
        *rebuilt = true;
    size = newSize;
    numPartitions = numResponses > 0 ? partitionsFor(responseLength, size) : 0;
    if (numResponses > 0)
        transformResponses(responses);
    // The kept input, oldest first, becomes the delay line.
    const int capacity = recent.getNumOfSamples();
    for (int c = 0; c < numChannels && capacity > 0; ++c)
    {
        const float* ring = recent.getReadPointer(c);
        float* out = unrolled.getWritePointer(c);
        std::memcpy(out, ring + recentPosition, sizeof(float) * static_cast<std::size_t>(capacity - recentPosition));
        std::memcpy(out + (capacity - recentPosition), ring, sizeof(float) * static_cast<std::size_t>(recentPosition));
    }
    ringUsed = std::clamp(numPartitions, 1, std::max(ringCapacity, 1));
    newest = 0;
    clearSegments();
    loadSegments(unrolled, capacity);
    return true;
}

void UniformPartitions::setDelayLine(const Signal32& samples)
{
    reset();
    for (UniformPartitions& level : coarse)
        level.setDelayLine(samples);
    const int length = samples.getNumOfSamples();
    if (numChannels == 0 || ringCapacity == 0 || length <= 0 || samples.getData() == nullptr)
        return;
    // Without kept input the caller lays the whole delay line here: the
    // ring turns over the slots the responses read, however long the ones
    // before them were.
    if (isAdaptive() && !keepInput)
    {
        ringUsed = std::clamp(numPartitions, 1, ringCapacity);
        newest = 0;
    }
    if (isAdaptive())
        keepRecent(samples, length);
    loadSegments(samples, length);
    // A coarse level stands at the start of a period whose newest segment
    // is in the delay line already; its tails are worked out on the next
    // block.
    if (skipped > 0)
        periodSteps = coarseForwards();
}

void UniformPartitions::loadSegments(const Signal32& samples, int length)
{
    if (numChannels == 0 || ringCapacity == 0 || length <= 0)
        return;
    // The newest segments, one more than the delay line holds (an adaptive
    // one: than the partitions read) so that the oldest kept one has its
    // predecessor in its window.
    const int held = ringUsed;
    const int segments = std::min((length + size - 1) / size, held + 1);
    const int channels = std::min(numChannels, samples.getNumOfChannels());
    for (int s = 0; s < segments; ++s)
    {
        const int start = length - (segments - s) * size;
        for (int c = 0; c < numChannels; ++c)
        {
            float* cur = window.getWritePointer(c) + size;
            std::fill(cur, cur + size, 0.0f);
            if (c >= channels)
                continue;
            const float* src = samples.getReadPointer(c);
            for (int i = std::max(0, -start); i < size; ++i)
                cur[i] = src[start + i];
        }
        pushSegment();
    }
}
} // namespace velk::audio::detail

#include "dsp/dynamics/Diffusor.h"

#include "core/vector/Multiversion.h"
#include "dsp/dynamics/BlockBuffers.h"

#include <algorithm>
#include <complex>
#include <cstring>

namespace velk::audio::dynamics
{
namespace
{
// s = t + x h (complex, split rows); s may be t.
VELK_MULTIVERSION_V4 void multiplyAdd(const float* t0, const float* t1, const float* __restrict x0, const float* __restrict x1,
                 const float* __restrict h0, const float* __restrict h1, float* s0, float* s1, int n) noexcept
{
    for (int k = 0; k < n; ++k)
    {
        const float re = t0[k] + (x0[k] * h0[k] - x1[k] * h1[k]);
        const float im = t1[k] + (x0[k] * h1[k] + x1[k] * h0[k]);
        s0[k] = re;
        s1[k] = im;
    }
}
// s = x h (complex, split rows).
VELK_MULTIVERSION_V4 void multiply(const float* __restrict x0, const float* __restrict x1, const float* __restrict h0,
                                const float* __restrict h1, float* __restrict s0, float* __restrict s1, int n) noexcept
{
    for (int k = 0; k < n; ++k)
    {
        s0[k] = x0[k] * h0[k] - x1[k] * h1[k];
        s1[k] = x0[k] * h1[k] + x1[k] * h0[k];
    }
}

// s = xa ha + xb hb (complex, split rows): two partitions in one pass.
VELK_MULTIVERSION_V4 void multiplyTwo(const float* __restrict xa0, const float* __restrict xa1,
                                      const float* __restrict ha0, const float* __restrict ha1,
                                      const float* __restrict xb0, const float* __restrict xb1,
                                      const float* __restrict hb0, const float* __restrict hb1, float* __restrict s0,
                                      float* __restrict s1, int n) noexcept
{
    for (int k = 0; k < n; ++k)
    {
        s0[k] = (xa0[k] * ha0[k] - xa1[k] * ha1[k]) + (xb0[k] * hb0[k] - xb1[k] * hb1[k]);
        s1[k] = (xa0[k] * ha1[k] + xa1[k] * ha0[k]) + (xb0[k] * hb1[k] + xb1[k] * hb0[k]);
    }
}

// Two partitions' products for both channels of a pair, packed straight
// into the complex spectrum Y0 + i Y1 over the whole circle of 2P bins (the
// values multiplyTwo and pack give, without the sums in between), for a
// group of responses, into a packed spectrum each; the group's spectra are
// then transformed one by one.
constexpr int productGroup = 2;
struct PairRows
{
    // Per channel: this segment and the newest past one, real and
    // imaginary rows.
    const float* x[2][2][2];
    // Per response and channel: the first and the second partition.
    const float* h[productGroup][2][2][2];
    // Per response: the real and imaginary rows of its packed spectrum.
    float* z[productGroup][2];
    // Per response the h rows for the whole vectors of bins, interleaved:
    // per vector of bins one vector of each row in the order of pairRow(),
    // through one pointer, so that the loop keeps its pointers in registers.
    const float* hv[productGroup];
    int count;
};

// Row e, s, part of PairRows' h rows in an interleaved vector group.
constexpr int pairRows = Diffusor::pairRows;
constexpr int pairRow(int e, int s, int part) noexcept
{
    return e * 4 + s * 2 + part;
}

// Eight lanes: one AVX register. Wider generic vectors spill on AVX2 (the
// reversal below goes through memory lane by lane).
typedef float Floats8 __attribute__((vector_size(32)));
static_assert(sizeof(Floats8) / sizeof(float) == Diffusor::pairLanes);

// By reference: vectors returned by value change the calling convention
// between instruction sets.
template <typename T>
inline void loadAt(T& v, const float* row, int k) noexcept
{
    std::memcpy(&v, row + k, sizeof v);
}

// Channel e's two products for response j at bins k .. (one bin, or eight
// in a vector). Every row is loaded into a value of its own: an array of
// them would live in memory, filled and read in different widths.
template <typename T>
inline void pairProducts(const PairRows& rows, int j, int e, int k, T& re, T& im) noexcept
{
    T xar, xai, xbr, xbi, har, hai, hbr, hbi;
    loadAt(xar, rows.x[e][0][0], k);
    loadAt(xai, rows.x[e][0][1], k);
    loadAt(xbr, rows.x[e][1][0], k);
    loadAt(xbi, rows.x[e][1][1], k);
    loadAt(har, rows.h[j][e][0][0], k);
    loadAt(hai, rows.h[j][e][0][1], k);
    loadAt(hbr, rows.h[j][e][1][0], k);
    loadAt(hbi, rows.h[j][e][1][1], k);
    re = (xar * har - xai * hai) + (xbr * hbr - xbi * hbi);
    im = (xar * hai + xai * har) + (xbr * hbi + xbi * hbr);
}

// Channel e's rows of this segment and the newest past one at a whole
// vector of bins, loaded once for every response of a group.
struct PairInputs
{
    Floats8 ar, ai, br, bi;
};

inline void loadInputs(const PairRows& rows, int e, int k, PairInputs& x) noexcept
{
    loadAt(x.ar, rows.x[e][0][0], k);
    loadAt(x.ai, rows.x[e][0][1], k);
    loadAt(x.br, rows.x[e][1][0], k);
    loadAt(x.bi, rows.x[e][1][1], k);
}

// Channel e's two products at a whole vector of bins, the h rows from their
// interleaved group (pairRows vectors).
inline void pairProductsInterleaved(const PairInputs& x, const float* h, int e, Floats8& re, Floats8& im) noexcept
{
    constexpr int w = sizeof(Floats8) / sizeof(float);
    Floats8 har, hai, hbr, hbi;
    loadAt(har, h, w * pairRow(e, 0, 0));
    loadAt(hai, h, w * pairRow(e, 0, 1));
    loadAt(hbr, h, w * pairRow(e, 1, 0));
    loadAt(hbi, h, w * pairRow(e, 1, 1));
    re = (x.ar * har - x.ai * hai) + (x.br * hbr - x.bi * hbi);
    im = (x.ar * hai + x.ai * har) + (x.br * hbi + x.bi * hbr);
}

// Copies rows (pairRows of them, each of groups vectors and more)
// into interleaved groups: group g holds vector g of every row in turn.
void interleaveRows(const float* const* rows, int groups, float* to) noexcept
{
    constexpr int lanes = sizeof(Floats8) / sizeof(float);
    for (int g = 0; g < groups; ++g)
        for (int r = 0; r < pairRows; ++r, to += lanes)
            std::memcpy(to, rows[r] + size_t(g) * lanes, sizeof(Floats8));
}

// Bins k and 2P - k of the packed spectrum from both channels' products.
inline void packBin(float* zr, float* zi, int k, int p, float s0r, float s0i, float s1r, float s1i) noexcept
{
    zr[k] = s0r - s1i;
    zi[k] = s0i + s1r;
    if (k > 0)
    {
        zr[2 * p - k] = s0r + s1i;
        zi[2 * p - k] = s1r - s0i;
    }
}

// Bin 2P - k holds conj Y0[k] + i conj Y1[k]: eight bins at a time go
// to their place below P in order and above P in reverse order; bin 2P (of
// k = 0) is bin 0 again, whose real parts are set apart in zero.
inline void storePacked(float* zr, float* zi, int k, int p, const Floats8& s0r, const Floats8& s0i,
                        const Floats8& s1r, const Floats8& s1i, float* zero) noexcept
{
    constexpr int lanes = 8;
    const Floats8 lowRe = s0r - s1i, lowIm = s0i + s1r, highRe = s0r + s1i, highIm = s1r - s0i;
    const Floats8 upRe = __builtin_shufflevector(highRe, highRe, 7, 6, 5, 4, 3, 2, 1, 0);
    const Floats8 upIm = __builtin_shufflevector(highIm, highIm, 7, 6, 5, 4, 3, 2, 1, 0);
    std::memcpy(zr + k, &lowRe, sizeof lowRe);
    std::memcpy(zi + k, &lowIm, sizeof lowIm);
    // Bins 2P - k - 7 .. 2P - k.
    const int high = 2 * p - k - (lanes - 1);
    if (k > 0)
    {
        std::memcpy(zr + high, &upRe, sizeof upRe);
        std::memcpy(zi + high, &upIm, sizeof upIm);
    }
    else
    {
        std::memcpy(zr + high, &upRe, sizeof upRe - sizeof(float));
        std::memcpy(zi + high, &upIm, sizeof upIm - sizeof(float));
        zero[0] = s0r[0];
        zero[1] = s1r[0];
    }
}

// The whole vectors of bins below P for `count` responses in one pass, so
// that each vector of the segments' spectra is loaded once for all of them;
// returns the first bin left.
template <int count>
inline int multiplyTwoPackedVectors(const PairRows& rows, int p, float (*zero)[2]) noexcept
{
    constexpr int lanes = 8;
    int k = 0;
    for (size_t g = 0; k + lanes <= p; k += lanes, g += pairRows * lanes)
    {
        PairInputs x0, x1;
        loadInputs(rows, 0, k, x0);
        loadInputs(rows, 1, k, x1);
        for (int j = 0; j < count; ++j)
        {
            const float* hg = rows.hv[j] + g;
            Floats8 s0r, s0i, s1r, s1i;
            pairProductsInterleaved(x0, hg, 0, s0r, s0i);
            pairProductsInterleaved(x1, hg, 1, s1r, s1i);
            storePacked(rows.z[j][0], rows.z[j][1], k, p, s0r, s0i, s1r, s1i, zero[j]);
        }
    }
    return k;
}

// The products of a group of responses, packed; the bins after the last
// whole vector one by one. Bins 0 and P are real.
VELK_MULTIVERSION_V4 void multiplyTwoPacked(const PairRows& group, int p) noexcept
{
    static_assert(productGroup == 2);
    // Rows of its own: the stores below do not reach them.
    const PairRows rows = group;
    // Bin 0's real parts per response, set apart until the end.
    float zero[productGroup][2] = {};
    const int vectors = rows.count == 2 ? multiplyTwoPackedVectors<2>(rows, p, zero)
                                        : multiplyTwoPackedVectors<1>(rows, p, zero);
    for (int j = 0; j < rows.count; ++j)
    {
        float* zr = rows.z[j][0];
        float* zi = rows.z[j][1];
        for (int k = vectors; k <= p; ++k)
        {
            float s0r, s0i, s1r, s1i;
            pairProducts(rows, j, 0, k, s0r, s0i);
            pairProducts(rows, j, 1, k, s1r, s1i);
            if (k == 0)
            {
                zero[j][0] = s0r;
                zero[j][1] = s1r;
            }
            else if (k < p)
                packBin(zr, zi, k, p, s0r, s0i, s1r, s1i);
            else
            {
                zr[p] = s0r;
                zi[p] = s1r;
            }
        }
        zr[0] = zero[j][0];
        zi[0] = zero[j][1];
    }
}

// The complex spectrum Y0 + i Y1 over the whole circle of 2P bins, as real
// and imaginary rows, from the half spectra (P + 1 bins) of two real rows;
// bins 0 and P are real.
VELK_MULTIVERSION_V4 void pack(const float* __restrict r0, const float* __restrict i0, const float* __restrict r1,
                               const float* __restrict i1, float* __restrict zr, float* __restrict zi, int p) noexcept
{
    zr[0] = r0[0];
    zi[0] = r1[0];
    zr[p] = r0[p];
    zi[p] = r1[p];
    for (int k = 1; k < p; ++k)
    {
        zr[k] = r0[k] - i1[k];
        zi[k] = i0[k] + r1[k];
    }
    // Bin P + j holds conj Y0[P - j] + i conj Y1[P - j].
    for (int j = 1; j < p; ++j)
    {
        zr[p + j] = r0[p - j] + i1[p - j];
        zi[p + j] = r1[p - j] - i0[p - j];
    }
}

// y = x times s, n values.
VELK_MULTIVERSION_V4 void scaled(float* __restrict y, float s, int n) noexcept
{
    for (int k = 0; k < n; ++k)
        y[k] *= s;
}
} // namespace

void Diffusor::prepare(int channelCount, int partitionSize, int maxResponseLength, int responseCount)
{
    channels = std::max(channelCount, 1);
    pairs = (channels + 1) / 2;
    size = std::max(partitionSize, 1);
    bins = size + 1;
    maxPartitions = std::max(1, (std::max(maxResponseLength, 1) + size - 1) / size);
    maxResponses = std::max(responseCount, 0);
    transform.allocate(2 * size);
    // Spectrum rows start on cache lines: whole rows of vectors, no load
    // split between two lines. Each table has a line's slack to align its
    // first row.
    stride = (bins + rowAlignment - 1) / rowAlignment * rowAlignment;
    span = (2 * size + rowAlignment - 1) / rowAlignment * rowAlignment;
    const auto rowsOf = [&](size_t rows, int length) { return rows * size_t(length) + size_t(rowAlignment); };
    const size_t responseRows = size_t(maxResponses) * size_t(channels) * size_t(maxPartitions);
    responseRe.assign(rowsOf(responseRows, stride), 0.0f);
    responseIm.assign(responseRe.size(), 0.0f);
    segmentRe.assign(rowsOf(size_t(channels) * size_t(maxPartitions), stride), 0.0f);
    segmentIm.assign(segmentRe.size(), 0.0f);
    tailRe.assign(rowsOf(size_t(maxResponses) * size_t(channels), stride), 0.0f);
    tailIm.assign(tailRe.size(), 0.0f);
    sumRe.assign(rowsOf(2, stride), 0.0f);
    sumIm.assign(sumRe.size(), 0.0f);
    // A window per channel and a silent one for an odd channel's partner.
    windows.assign(rowsOf(size_t(channels) + 1, span), 0.0f);
    packed.assign(rowsOf(2 * size_t(productGroup), span), 0.0f);
    inverted.assign(rowsOf(2, span), 0.0f);
    laneGroups = size / pairLanes;
    const size_t groupFloats = size_t(laneGroups) * size_t(pairRows * pairLanes);
    pairResponses.assign(size_t(maxResponses) * size_t(pairs) * groupFloats + size_t(rowAlignment), 0.0f);
    outputs.clear();
    outputs.reserve(size_t(maxResponses));
    parked.clear();
    parked.reserve(size_t(maxResponses));
    for (int r = 0; r < maxResponses; ++r)
        parked.emplace_back(channels, size);
    inputRows.assign(size_t(channels), nullptr);
    takenRows.assign(size_t(channels), nullptr);
    responses = 0;
    partitions = 1;
    reset();
}

void Diffusor::setResponses(const std::vector<Signal32>& list)
{
    const int count = std::min(int(list.size()), maxResponses);
    int longest = 0;
    for (int r = 0; r < count; ++r)
        longest = std::max(longest, list[size_t(r)].getNumOfSamples());
    const int taps = std::min(longest, maxPartitions * size);
    partitions = std::max(1, (taps + size - 1) / size);
    const int n = 2 * size;
    const float scale = 1.0f / float(n);
    for (int r = 0; r < count; ++r)
    {
        const Signal32& h = list[size_t(r)];
        const int length = std::min(h.getNumOfSamples(), taps);
        for (int q = 0; q < pairs; ++q)
        {
            const int c0 = 2 * q, c1 = 2 * q + 1;
            const float* x0 = c0 < h.getNumOfChannels() ? h.getReadPointer(c0) : nullptr;
            const float* x1 = c1 < channels && c1 < h.getNumOfChannels() ? h.getReadPointer(c1) : nullptr;
            for (int k = 0; k < partitions; ++k)
            {
                const int first = k * size, count0 = std::clamp(length - first, 0, size);
                float* a = row(packed, 0, span);
                float* b = row(packed, 1, span);
                std::fill(a, a + n, 0.0f);
                std::fill(b, b + n, 0.0f);
                for (int j = 0; j < count0; ++j)
                {
                    a[j] = x0 != nullptr ? x0[first + j] : 0.0f;
                    b[j] = x1 != nullptr ? x1[first + j] : 0.0f;
                }
                const size_t row0 = (size_t(r) * size_t(channels) + size_t(c0)) * size_t(maxPartitions) + size_t(k);
                const size_t row1 = (size_t(r) * size_t(channels) + size_t(c1)) * size_t(maxPartitions) + size_t(k);
                float* re0 = row(responseRe, int(row0));
                float* im0 = row(responseIm, int(row0));
                float* re1 = c1 < channels ? row(responseRe, int(row1)) : row(sumRe, 0);
                float* im1 = c1 < channels ? row(responseIm, int(row1)) : row(sumIm, 0);
                transform.forward(a, b, re0, im0, re1, im1);
                for (float* y : {re0, im0, re1, im1})
                    scaled(y, scale, bins);
            }
        }
    }
    // The first two partitions of every full pair, interleaved for the
    // packed products of a whole segment.
    if (partitions == 2)
        for (int r = 0; r < count; ++r)
            for (int q = 0; 2 * q + 1 < channels; ++q)
            {
                const float* rows[pairRows];
                for (int e = 0; e < 2; ++e)
                    for (int s = 0; s < 2; ++s)
                    {
                        const int h = (r * channels + 2 * q + e) * maxPartitions + s;
                        rows[pairRow(e, s, 0)] = row(responseRe, h);
                        rows[pairRow(e, s, 1)] = row(responseIm, h);
                    }
                interleaveRows(rows, laneGroups, pairResponseGroups(r, q));
            }
    responses = count;
    while (int(outputs.size()) > count)
    {
        parked.push_back(std::move(outputs.back()));
        outputs.pop_back();
    }
    while (int(outputs.size()) < count)
    {
        outputs.push_back(std::move(parked.back()));
        parked.pop_back();
    }
    tailsValid = false;
}

void Diffusor::reset()
{
    std::fill(segmentRe.begin(), segmentRe.end(), 0.0f);
    std::fill(segmentIm.begin(), segmentIm.end(), 0.0f);
    std::fill(windows.begin(), windows.end(), 0.0f);
    newest = 0;
    fill = 0;
    tailsValid = false;
}

void Diffusor::setDelayLine(const Signal32& samples)
{
    reset();
    std::vector<const float*>& rows = inputRows;
    std::fill(rows.begin(), rows.end(), nullptr);
    const int length = samples.getNumOfSamples();
    // Leading silence puts the loaded samples' end on the partition grid.
    int lead = (size - length % size) % size;
    while (lead > 0)
    {
        const int m = std::min(lead, size - fill);
        runPiece(rows.data(), 0, m, false);
        lead -= m;
    }
    for (int c = 0; c < channels && c < samples.getNumOfChannels(); ++c)
        rows[size_t(c)] = samples.getReadPointer(c);
    for (int offset = 0; offset < length;)
    {
        const int m = std::min(length - offset, size - fill);
        runPiece(rows.data(), offset, m, false);
        offset += m;
    }
}

const std::vector<Signal32>& Diffusor::process(const Signal32& block)
{
    listener = nullptr;
    run(block);
    return outputs;
}

void Diffusor::process(const Signal32& block, Listener& to)
{
    listener = &to;
    run(block);
    listener = nullptr;
}

void Diffusor::run(const Signal32& block)
{
    const int n = block.getNumOfSamples();
    // A single pair's outputs go from its transforms to the listener.
    if (listener == nullptr || pairs > 1)
        for (auto& out : outputs)
            prepareBlock(out, channels, n);
    std::fill(inputRows.begin(), inputRows.end(), nullptr);
    for (int c = 0; c < channels && c < block.getNumOfChannels(); ++c)
        inputRows[size_t(c)] = block.getReadPointer(c);
    for (int offset = 0; offset < n;)
    {
        const int m = std::min(n - offset, size - fill);
        runPiece(inputRows.data(), offset, m, true);
        offset += m;
    }
}

void Diffusor::runPiece(const float* const* in, int offset, int n, bool withOutput)
{
    // A segment's first piece that does not fill it silences the rest; a
    // whole one overwrites all of it.
    const bool silenceRest = fill == 0 && n < size;
    for (int c = 0; c < channels; ++c)
    {
        float* to = row(windows, c, span) + size + fill;
        if (in[c] != nullptr)
            std::copy(in[c] + offset, in[c] + offset + n, to);
        else
            std::fill(to, to + n, 0.0f);
        if (silenceRest)
            std::fill(to + n, to + (size - fill), 0.0f);
    }
    const int start = fill;
    fill += n;
    if (withOutput && responses > 0)
    {
        // A whole segment at once takes its tails in the same pass.
        if (!tailsValid && !(start == 0 && n == size))
            computeTails();
        transformSegment(true, start, offset, n);
        if (listener != nullptr && pairs > 1)
            for (int r = 0; r < responses; ++r)
            {
                for (int c = 0; c < channels; ++c)
                    takenRows[size_t(c)] = outputs[size_t(r)].getReadPointer(c) + offset;
                listener->take(r, takenRows.data(), offset, n);
            }
    }
    else if (fill == size)
        transformSegment(false, start, offset, n);
    if (fill == size)
        pushSegment();
}

void Diffusor::invert(int packedRow, int r, int q, int start, int offset, int n)
{
    // One pair of rows for every inverse: it stays in the cache.
    float* a = row(inverted, 0, span);
    float* b = row(inverted, 1, span);
    transform.inversePacked(row(packed, packedRow, span), row(packed, packedRow + 1, span), a, b);
    // Overlap-save: the second half of the window is this segment's output.
    const float* const from[2] = {a + size + start, b + size + start};
    if (listener != nullptr && pairs == 1)
    {
        listener->take(r, from, offset, n);
        return;
    }
    Signal32& out = outputs[size_t(r)];
    for (int e = 0; e < 2 && 2 * q + e < channels; ++e)
        std::copy(from[e], from[e] + n, out.getWritePointer(2 * q + e) + offset);
}

void Diffusor::transformSegment(bool withOutput, int start, int offset, int n)
{
    for (int q = 0; q < pairs; ++q)
    {
        const int c0 = 2 * q, c1 = 2 * q + 1;
        const bool second = c1 < channels;
        // Each channel's window holds the previous segment and the current
        // one (silent past the samples received).
        float* re0 = row(segmentRe, incoming(c0));
        float* im0 = row(segmentIm, incoming(c0));
        float* re1 = second ? row(segmentRe, incoming(c1)) : row(sumRe, 1);
        float* im1 = second ? row(segmentIm, incoming(c1)) : row(sumIm, 1);
        transform.forward(row(windows, c0, span), row(windows, second ? c1 : channels, span), re0, im0, re1, im1);
        if (!withOutput)
            continue;
        if (second && !tailsValid && partitions == 2)
        {
            // A whole segment and two partitions: both channels' products
            // go straight into the packed spectra of a group of responses,
            // which are then transformed one by one.
            for (int first = 0; first < responses; first += productGroup)
            {
                PairRows rows;
                rows.count = std::min(productGroup, responses - first);
                for (int e = 0; e < 2; ++e)
                {
                    const int c = c0 + e, past = c * maxPartitions + newest;
                    rows.x[e][0][0] = row(segmentRe, incoming(c));
                    rows.x[e][0][1] = row(segmentIm, incoming(c));
                    rows.x[e][1][0] = row(segmentRe, past);
                    rows.x[e][1][1] = row(segmentIm, past);
                    for (int j = 0; j < rows.count; ++j)
                    {
                        const int h = ((first + j) * channels + c) * maxPartitions;
                        for (int s = 0; s < 2; ++s)
                        {
                            rows.h[j][e][s][0] = row(responseRe, h + s);
                            rows.h[j][e][s][1] = row(responseIm, h + s);
                        }
                    }
                }
                for (int j = 0; j < rows.count; ++j)
                {
                    rows.hv[j] = pairResponseGroups(first + j, q);
                    for (int part = 0; part < 2; ++part)
                        rows.z[j][part] = row(packed, 2 * j + part, span);
                }
                multiplyTwoPacked(rows, size);
                for (int j = 0; j < rows.count; ++j)
                    invert(2 * j, first + j, q, start, offset, n);
            }
            continue;
        }
        for (int r = 0; r < responses; ++r)
        {
            // Both channels' sums: the tails plus this segment times the
            // first partition.
            for (int e = 0; e < (second ? 2 : 1); ++e)
            {
                const int c = c0 + e;
                const size_t h = (size_t(r) * size_t(channels) + size_t(c)) * size_t(maxPartitions);
                float* sr = row(sumRe, e);
                float* si = row(sumIm, e);
                if (tailsValid)
                    multiplyAdd(row(tailRe, r * channels + c), row(tailIm, r * channels + c), row(segmentRe, incoming(c)),
                                row(segmentIm, incoming(c)), row(responseRe, int(h)), row(responseIm, int(h)), sr, si, bins);
                else if (partitions > 1)
                {
                    // A whole segment: this one's product and the newest past
                    // one's in one pass, then the older ones'.
                    const int c1 = c * maxPartitions + newest;
                    multiplyTwo(row(segmentRe, incoming(c)), row(segmentIm, incoming(c)), row(responseRe, int(h)), row(responseIm, int(h)),
                                row(segmentRe, c1), row(segmentIm, c1), row(responseRe, int(h) + 1),
                                row(responseIm, int(h) + 1), sr, si, bins);
                    addTails(r, c, sr, si, 2);
                }
                else
                    multiply(row(segmentRe, incoming(c)), row(segmentIm, incoming(c)), row(responseRe, int(h)), row(responseIm, int(h)),
                             sr, si, bins);
            }
            if (!second)
            {
                std::fill(row(sumRe, 1), row(sumRe, 1) + bins, 0.0f);
                std::fill(row(sumIm, 1), row(sumIm, 1) + bins, 0.0f);
            }
            // Packs Y0 + i Y1 over the whole circle; bins 0 and P are real.
            const float* s0r = row(sumRe, 0);
            const float* s0i = row(sumIm, 0);
            const float* s1r = row(sumRe, 1);
            const float* s1i = row(sumIm, 1);
            pack(s0r, s0i, s1r, s1i, row(packed, 0, span), row(packed, 1, span), size);
            invert(0, r, q, start, offset, n);
        }
    }
}

void Diffusor::addTails(int r, int c, float* tr, float* ti, int from) const
{
    const size_t h = (size_t(r) * size_t(channels) + size_t(c)) * size_t(maxPartitions);
    for (int k = from; k < partitions; ++k)
    {
        // Partition k meets the segment k - 1 before the newest.
        const int slot = (newest - (k - 1) + maxPartitions) % maxPartitions;
        multiplyAdd(tr, ti, row(segmentRe, c * maxPartitions + slot), row(segmentIm, c * maxPartitions + slot),
                    row(responseRe, int(h) + k), row(responseIm, int(h) + k), tr, ti, bins);
    }
}

void Diffusor::computeTails()
{
    for (int r = 0; r < responses; ++r)
        for (int c = 0; c < channels; ++c)
        {
            float* tr = row(tailRe, r * channels + c);
            float* ti = row(tailIm, r * channels + c);
            std::fill(tr, tr + bins, 0.0f);
            std::fill(ti, ti + bins, 0.0f);
            addTails(r, c, tr, ti, 1);
        }
    tailsValid = true;
}

void Diffusor::pushSegment()
{
    // The segment's spectrum already lies in its slot.
    newest = (newest + 1) % maxPartitions;
    // The current segment becomes the previous one; the next one's first
    // piece writes or silences all of its place.
    for (int c = 0; c < channels; ++c)
    {
        float* w = row(windows, c, span);
        std::copy(w + size, w + 2 * size, w);
    }
    fill = 0;
    tailsValid = false;
}
} // namespace velk::audio::dynamics

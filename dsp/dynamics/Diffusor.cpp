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

// Z = X0 + i X1 of two real rows over 2P bins: X0[k] = (Z[k] + conj Z[2P - k]) / 2,
// X1[k] = (Z[k] - conj Z[2P - k]) / 2i for k in 0 .. P, times scale. The
// mirrored bins are put in order in scratch (2P + 2 floats) first, so both
// passes vectorise.
VELK_MULTIVERSION_V4 void unpackPair(const float* __restrict z, float* __restrict scratch, float* __restrict a0,
                                     float* __restrict b0, float* __restrict a1, float* __restrict b1, float scale,
                                     int p) noexcept
{
    const float half = 0.5f * scale;
    for (int k = 1; k <= p; ++k)
    {
        scratch[2 * k] = z[2 * (2 * p - k)];
        scratch[2 * k + 1] = z[2 * (2 * p - k) + 1];
    }
    // From bin 0 on, so that the rows take whole vectors; bin 0 is set
    // apart below.
    scratch[0] = z[0];
    scratch[1] = z[1];
    for (int k = 0; k <= p; ++k)
    {
        const float ar = z[2 * k], ai = z[2 * k + 1];
        const float br = scratch[2 * k], bi = scratch[2 * k + 1];
        a0[k] = (ar + br) * half;
        b0[k] = (ai - bi) * half;
        a1[k] = (ai + bi) * half;
        b1[k] = (br - ar) * half;
    }
    a0[0] = z[0] * scale;
    b0[0] = 0.0f;
    a1[0] = z[1] * scale;
    b1[0] = 0.0f;
}

// Two partitions' products for both channels of a pair, packed straight
// into the complex spectrum Y0 + i Y1 over the whole circle of 2P bins (the
// values multiplyTwo and pack give, without the sums in between).
struct PairRows
{
    // Per channel: this segment, the first partition, the newest past
    // segment, the second partition; real and imaginary rows each.
    const float* xa[2][2];
    const float* ha[2][2];
    const float* xb[2][2];
    const float* hb[2][2];
};

typedef float Floats16 __attribute__((vector_size(64)));

template <typename T>
inline void loadAt(T& v, const float* row, int k) noexcept
{
    std::memcpy(&v, row + k, sizeof v);
}

// Channel e's two products at bins k .. (one bin, or sixteen in a vector).
template <typename T>
inline void pairProducts(const PairRows& rows, int e, int k, T& re, T& im) noexcept
{
    T xar, xai, har, hai, xbr, xbi, hbr, hbi;
    loadAt(xar, rows.xa[e][0], k);
    loadAt(xai, rows.xa[e][1], k);
    loadAt(har, rows.ha[e][0], k);
    loadAt(hai, rows.ha[e][1], k);
    loadAt(xbr, rows.xb[e][0], k);
    loadAt(xbi, rows.xb[e][1], k);
    loadAt(hbr, rows.hb[e][0], k);
    loadAt(hbi, rows.hb[e][1], k);
    re = (xar * har - xai * hai) + (xbr * hbr - xbi * hbi);
    im = (xar * hai + xai * har) + (xbr * hbi + xbi * hbr);
}

// Bins k and 2P - k of the packed spectrum from both channels' products.
inline void packBin(float* z, int k, int p, float s0r, float s0i, float s1r, float s1i) noexcept
{
    z[2 * k] = s0r - s1i;
    z[2 * k + 1] = s0i + s1r;
    if (k > 0)
    {
        z[2 * (2 * p - k)] = s0r + s1i;
        z[2 * (2 * p - k) + 1] = s1r - s0i;
    }
}

// Bin 2P - k holds conj Y0[k] + i conj Y1[k]: sixteen bins at a time go
// to their place below P in order and above P in reverse order (pairs of
// a vector's lanes turned round), the bins after the last whole vector one
// by one. Bins 0 and P are real.
VELK_MULTIVERSION_V4 void multiplyTwoPacked(const PairRows& rows, float* __restrict z, int p) noexcept
{
    constexpr int lanes = 16;
    // Bin 0's real parts, set apart until the end.
    float zero0 = 0.0f, zero1 = 0.0f;
    int k = 0;
    for (; k + lanes <= p; k += lanes)
    {
        Floats16 s0r, s0i, s1r, s1i;
        pairProducts(rows, 0, k, s0r, s0i);
        pairProducts(rows, 1, k, s1r, s1i);
        const Floats16 lowRe = s0r - s1i, lowIm = s0i + s1r, highRe = s0r + s1i, highIm = s1r - s0i;
        const Floats16 low0 = __builtin_shufflevector(lowRe, lowIm, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22,
                                                      7, 23);
        const Floats16 low1 = __builtin_shufflevector(lowRe, lowIm, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28, 13, 29,
                                                      14, 30, 15, 31);
        const Floats16 high0 = __builtin_shufflevector(highRe, highIm, 15, 31, 14, 30, 13, 29, 12, 28, 11, 27, 10,
                                                       26, 9, 25, 8, 24);
        const Floats16 high1 = __builtin_shufflevector(highRe, highIm, 7, 23, 6, 22, 5, 21, 4, 20, 3, 19, 2, 18, 1,
                                                       17, 0, 16);
        std::memcpy(z + 2 * k, &low0, sizeof low0);
        std::memcpy(z + 2 * k + lanes, &low1, sizeof low1);
        // Bins 2P - k - 15 .. 2P - k; bin 2P (of k = 0) is bin 0 again.
        float* high = z + 2 * (2 * p - k - (lanes - 1));
        std::memcpy(high, &high0, sizeof high0);
        if (k > 0)
            std::memcpy(high + lanes, &high1, sizeof high1);
        else
        {
            std::memcpy(high + lanes, &high1, sizeof high1 - 2 * sizeof(float));
            zero0 = s0r[0];
            zero1 = s1r[0];
        }
    }
    for (; k <= p; ++k)
    {
        float s0r, s0i, s1r, s1i;
        pairProducts(rows, 0, k, s0r, s0i);
        pairProducts(rows, 1, k, s1r, s1i);
        if (k == 0)
        {
            zero0 = s0r;
            zero1 = s1r;
        }
        else if (k < p)
            packBin(z, k, p, s0r, s0i, s1r, s1i);
        else
        {
            z[2 * p] = s0r;
            z[2 * p + 1] = s1r;
        }
    }
    z[0] = zero0;
    z[1] = zero1;
}

// a[j], b[j] = in[2j], in[2j + 1] (b null: not written).
VELK_MULTIVERSION_V4 void deinterleave(const float* __restrict in, float* __restrict a, float* __restrict b,
                                       int n) noexcept
{
    int j = 0;
    if (b != nullptr)
    {
        // Both rows from each pair of vectors read.
        for (; j + 16 <= n; j += 16)
        {
            Floats16 x, y;
            std::memcpy(&x, in + 2 * j, sizeof x);
            std::memcpy(&y, in + 2 * j + 16, sizeof y);
            const Floats16 even = __builtin_shufflevector(x, y, 0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
            const Floats16 odd = __builtin_shufflevector(x, y, 1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
            std::memcpy(a + j, &even, sizeof even);
            std::memcpy(b + j, &odd, sizeof odd);
        }
        for (int i = j; i < n; ++i)
            b[i] = in[2 * i + 1];
    }
    for (; j < n; ++j)
        a[j] = in[2 * j];
}

// out[2j], out[2j + 1] = a[j], b[j] (b null: 0).
VELK_MULTIVERSION_V4 void interleave(const float* __restrict a, const float* __restrict b, float* __restrict out, int n) noexcept
{
    if (b != nullptr)
        for (int j = 0; j < n; ++j)
        {
            out[2 * j] = a[j];
            out[2 * j + 1] = b[j];
        }
    else
        for (int j = 0; j < n; ++j)
        {
            out[2 * j] = a[j];
            out[2 * j + 1] = 0.0f;
        }
}

// The complex spectrum Y0 + i Y1 over the whole circle of 2P bins from the
// half spectra (P + 1 bins) of two real rows; bins 0 and P are real.
VELK_MULTIVERSION_V4 void pack(const float* __restrict r0, const float* __restrict i0, const float* __restrict r1,
          const float* __restrict i1, float* __restrict z, int p) noexcept
{
    z[0] = r0[0];
    z[1] = r1[0];
    z[2 * p] = r0[p];
    z[2 * p + 1] = r1[p];
    for (int k = 1; k < p; ++k)
    {
        z[2 * k] = r0[k] - i1[k];
        z[2 * k + 1] = i0[k] + r1[k];
    }
    // Bin P + j holds conj Y0[P - j] + i conj Y1[P - j].
    float* __restrict upper = z + 2 * p;
    for (int j = 1; j < p; ++j)
    {
        upper[2 * j] = r0[p - j] + i1[p - j];
        upper[2 * j + 1] = r1[p - j] - i0[p - j];
    }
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
    fft = ComplexFourierTransform(2 * size);
    // Spectrum rows start on cache lines: whole rows of vectors, no load
    // split between two lines. Each table has a line's slack to align its
    // first row.
    stride = (bins + rowAlignment - 1) / rowAlignment * rowAlignment;
    const auto rowsOf = [&](size_t rows) { return rows * size_t(stride) + size_t(rowAlignment); };
    const size_t responseRows = size_t(maxResponses) * size_t(channels) * size_t(maxPartitions);
    responseRe.assign(rowsOf(responseRows), 0.0f);
    responseIm.assign(responseRe.size(), 0.0f);
    segmentRe.assign(rowsOf(size_t(channels) * size_t(maxPartitions)), 0.0f);
    segmentIm.assign(segmentRe.size(), 0.0f);
    tailRe.assign(rowsOf(size_t(maxResponses) * size_t(channels)), 0.0f);
    tailIm.assign(tailRe.size(), 0.0f);
    sumRe.assign(rowsOf(2), 0.0f);
    sumIm.assign(sumRe.size(), 0.0f);
    mirrored.assign(2 * size_t(bins), 0.0f);
    previous.assign(size_t(channels) * size_t(size), 0.0f);
    current.assign(previous.size(), 0.0f);
    outputs.clear();
    outputs.reserve(size_t(maxResponses));
    parked.clear();
    parked.reserve(size_t(maxResponses));
    for (int r = 0; r < maxResponses; ++r)
        parked.emplace_back(channels, size);
    inputRows.assign(size_t(channels), nullptr);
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
                float* z = reinterpret_cast<float*>(fft.getInput());
                std::fill(z, z + 2 * n, 0.0f);
                for (int j = 0; j < count0; ++j)
                {
                    z[2 * j] = x0 != nullptr ? x0[first + j] : 0.0f;
                    z[2 * j + 1] = x1 != nullptr ? x1[first + j] : 0.0f;
                }
                fft.forward();
                const size_t row0 = (size_t(r) * size_t(channels) + size_t(c0)) * size_t(maxPartitions) + size_t(k);
                const size_t row1 = (size_t(r) * size_t(channels) + size_t(c1)) * size_t(maxPartitions) + size_t(k);
                float* re0 = row(responseRe, int(row0));
                float* im0 = row(responseIm, int(row0));
                float* re1 = c1 < channels ? row(responseRe, int(row1)) : row(sumRe, 0);
                float* im1 = c1 < channels ? row(responseIm, int(row1)) : row(sumIm, 0);
                unpack(re0, im0, re1, im1, scale);
            }
        }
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

void Diffusor::unpack(float* re0, float* im0, float* re1, float* im1, float scale)
{
    unpackPair(reinterpret_cast<const float*>(fft.getOutput()), mirrored.data(), re0, im0, re1, im1, scale, size);
}

void Diffusor::reset()
{
    std::fill(segmentRe.begin(), segmentRe.end(), 0.0f);
    std::fill(segmentIm.begin(), segmentIm.end(), 0.0f);
    std::fill(previous.begin(), previous.end(), 0.0f);
    std::fill(current.begin(), current.end(), 0.0f);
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
    const int n = block.getNumOfSamples();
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
    return outputs;
}

void Diffusor::runPiece(const float* const* in, int offset, int n, bool withOutput)
{
    for (int c = 0; c < channels; ++c)
    {
        float* to = current.data() + size_t(c) * size_t(size) + size_t(fill);
        if (in[c] != nullptr)
            std::copy(in[c] + offset, in[c] + offset + n, to);
        else
            std::fill(to, to + n, 0.0f);
    }
    const int start = fill;
    fill += n;
    if (withOutput && responses > 0)
    {
        // A whole segment at once takes its tails in the same pass.
        if (!tailsValid && !(start == 0 && n == size))
            computeTails();
        transformSegment(true, start, offset, n);
    }
    else if (fill == size)
        transformSegment(false, start, offset, n);
    if (fill == size)
        pushSegment();
}

void Diffusor::transformSegment(bool withOutput, int start, int offset, int n)
{
    float* z = reinterpret_cast<float*>(fft.getInput());
    for (int q = 0; q < pairs; ++q)
    {
        const int c0 = 2 * q, c1 = 2 * q + 1;
        const bool second = c1 < channels;
        const float* p0 = previous.data() + size_t(c0) * size_t(size);
        const float* p1 = second ? previous.data() + size_t(c1) * size_t(size) : nullptr;
        const float* x0 = current.data() + size_t(c0) * size_t(size);
        const float* x1 = second ? current.data() + size_t(c1) * size_t(size) : nullptr;
        interleave(p0, p1, z, size);
        interleave(x0, x1, z + 2 * size, fill);
        std::fill(z + 2 * (size + fill), z + 4 * size, 0.0f);
        fft.forward();
        float* re0 = row(segmentRe, incoming(c0));
        float* im0 = row(segmentIm, incoming(c0));
        float* re1 = second ? row(segmentRe, incoming(c1)) : row(sumRe, 1);
        float* im1 = second ? row(segmentIm, incoming(c1)) : row(sumIm, 1);
        unpack(re0, im0, re1, im1, 1.0f);
        if (!withOutput)
            continue;
        for (int r = 0; r < responses; ++r)
        {
            if (second && !tailsValid && partitions == 2)
            {
                // A whole segment and two partitions: both channels'
                // products go straight into the packed spectrum.
                PairRows rows;
                for (int e = 0; e < 2; ++e)
                {
                    const int c = c0 + e;
                    const int h = (r * channels + c) * maxPartitions;
                    const int past = c * maxPartitions + newest;
                    rows.xa[e][0] = row(segmentRe, incoming(c));
                    rows.xa[e][1] = row(segmentIm, incoming(c));
                    rows.ha[e][0] = row(responseRe, h);
                    rows.ha[e][1] = row(responseIm, h);
                    rows.xb[e][0] = row(segmentRe, past);
                    rows.xb[e][1] = row(segmentIm, past);
                    rows.hb[e][0] = row(responseRe, h + 1);
                    rows.hb[e][1] = row(responseIm, h + 1);
                }
                multiplyTwoPacked(rows, z, size);
                fft.inverse();
                deinterleave(reinterpret_cast<const float*>(fft.getOutput()) + 2 * (size + start),
                             outputs[size_t(r)].getWritePointer(c0) + offset,
                             outputs[size_t(r)].getWritePointer(c1) + offset, n);
                continue;
            }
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
            pack(s0r, s0i, s1r, s1i, z, size);
            fft.inverse();
            deinterleave(reinterpret_cast<const float*>(fft.getOutput()) + 2 * (size + start),
                         outputs[size_t(r)].getWritePointer(c0) + offset,
                         second ? outputs[size_t(r)].getWritePointer(c1) + offset : nullptr, n);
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
    std::swap(current, previous);
    fill = 0;
    tailsValid = false;
}
} // namespace velk::audio::dynamics

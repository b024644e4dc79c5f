#include "dsp/dynamics/Diffusor.h"

#include "dsp/dynamics/BlockBuffers.h"

#include <algorithm>
#include <complex>

namespace velk::audio::dynamics
{
namespace
{
// s = t + x h (complex, split rows); s may be t.
void multiplyAdd(const float* t0, const float* t1, const float* __restrict x0, const float* __restrict x1,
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
    const size_t b = size_t(bins);
    const size_t responseRows = size_t(maxResponses) * size_t(channels) * size_t(maxPartitions);
    responseRe.assign(responseRows * b, 0.0f);
    responseIm.assign(responseRows * b, 0.0f);
    segmentRe.assign(size_t(channels) * size_t(maxPartitions) * b, 0.0f);
    segmentIm.assign(segmentRe.size(), 0.0f);
    currentRe.assign(size_t(channels) * b, 0.0f);
    currentIm.assign(currentRe.size(), 0.0f);
    tailRe.assign(size_t(maxResponses) * size_t(channels) * b, 0.0f);
    tailIm.assign(tailRe.size(), 0.0f);
    sumRe.assign(2 * b, 0.0f);
    sumIm.assign(2 * b, 0.0f);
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
    std::complex<float>* z = fft.getBuffer();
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
                for (int j = 0; j < n; ++j)
                {
                    const bool inside = j < count0;
                    z[j] = std::complex<float>(inside && x0 != nullptr ? x0[first + j] : 0.0f,
                                               inside && x1 != nullptr ? x1[first + j] : 0.0f);
                }
                fft.forward();
                const size_t row0 = (size_t(r) * size_t(channels) + size_t(c0)) * size_t(maxPartitions) + size_t(k);
                const size_t row1 = (size_t(r) * size_t(channels) + size_t(c1)) * size_t(maxPartitions) + size_t(k);
                float* re0 = row(responseRe, int(row0));
                float* im0 = row(responseIm, int(row0));
                float* re1 = c1 < channels ? row(responseRe, int(row1)) : sumRe.data();
                float* im1 = c1 < channels ? row(responseIm, int(row1)) : sumIm.data();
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

void Diffusor::unpack(float* re0, float* im0, float* re1, float* im1, float scale) const
{
    // Z = X0 + i X1 of two real rows: X0[k] = (Z[k] + conj Z[N - k]) / 2,
    // X1[k] = (Z[k] - conj Z[N - k]) / 2i.
    const std::complex<float>* z = fft.getBuffer();
    const int n = 2 * size;
    const float half = 0.5f * scale;
    for (int k = 0; k <= size; ++k)
    {
        const std::complex<float> a = z[k], b = z[k == 0 ? 0 : n - k];
        re0[k] = (a.real() + b.real()) * half;
        im0[k] = (a.imag() - b.imag()) * half;
        re1[k] = (a.imag() + b.imag()) * half;
        im1[k] = (b.real() - a.real()) * half;
    }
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
        if (!tailsValid)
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
    std::complex<float>* z = fft.getBuffer();
    const int length = 2 * size;
    for (int q = 0; q < pairs; ++q)
    {
        const int c0 = 2 * q, c1 = 2 * q + 1;
        const bool second = c1 < channels;
        const float* p0 = previous.data() + size_t(c0) * size_t(size);
        const float* p1 = second ? previous.data() + size_t(c1) * size_t(size) : nullptr;
        const float* x0 = current.data() + size_t(c0) * size_t(size);
        const float* x1 = second ? current.data() + size_t(c1) * size_t(size) : nullptr;
        for (int j = 0; j < size; ++j)
            z[j] = std::complex<float>(p0[j], second ? p1[j] : 0.0f);
        for (int j = 0; j < fill; ++j)
            z[size + j] = std::complex<float>(x0[j], second ? x1[j] : 0.0f);
        std::fill(z + size + fill, z + length, std::complex<float>());
        fft.forward();
        float* re0 = row(currentRe, c0);
        float* im0 = row(currentIm, c0);
        float* re1 = second ? row(currentRe, c1) : sumRe.data() + bins;
        float* im1 = second ? row(currentIm, c1) : sumIm.data() + bins;
        unpack(re0, im0, re1, im1, 1.0f);
        if (!withOutput)
            continue;
        for (int r = 0; r < responses; ++r)
        {
            // Both channels' sums: the tails plus this segment times the
            // first partition.
            for (int e = 0; e < (second ? 2 : 1); ++e)
            {
                const int c = c0 + e;
                const size_t h = (size_t(r) * size_t(channels) + size_t(c)) * size_t(maxPartitions);
                float* sr = sumRe.data() + size_t(e) * size_t(bins);
                float* si = sumIm.data() + size_t(e) * size_t(bins);
                multiplyAdd(row(tailRe, r * channels + c), row(tailIm, r * channels + c), row(currentRe, c),
                            row(currentIm, c), row(responseRe, int(h)), row(responseIm, int(h)), sr, si, bins);
            }
            if (!second)
            {
                std::fill(sumRe.begin() + bins, sumRe.end(), 0.0f);
                std::fill(sumIm.begin() + bins, sumIm.end(), 0.0f);
            }
            // Packs Y0 + i Y1 over the whole circle; bins 0 and P are real.
            const float* s0r = sumRe.data();
            const float* s0i = sumIm.data();
            const float* s1r = sumRe.data() + bins;
            const float* s1i = sumIm.data() + bins;
            z[0] = std::complex<float>(s0r[0], s1r[0]);
            z[size] = std::complex<float>(s0r[size], s1r[size]);
            for (int k = 1; k < size; ++k)
            {
                z[k] = std::complex<float>(s0r[k] - s1i[k], s0i[k] + s1r[k]);
                z[length - k] = std::complex<float>(s0r[k] + s1i[k], s1r[k] - s0i[k]);
            }
            fft.inverse();
            const std::complex<float>* y = z + size + start;
            float* out0 = outputs[size_t(r)].getWritePointer(c0) + offset;
            for (int j = 0; j < n; ++j)
                out0[j] = y[j].real();
            if (second)
            {
                float* out1 = outputs[size_t(r)].getWritePointer(c1) + offset;
                for (int j = 0; j < n; ++j)
                    out1[j] = y[j].imag();
            }
        }
        // The next pair's forward transform rewrites the buffer.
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
            const size_t h = (size_t(r) * size_t(channels) + size_t(c)) * size_t(maxPartitions);
            for (int k = 1; k < partitions; ++k)
            {
                // Partition k meets the segment k - 1 before the newest.
                const int slot = (newest - (k - 1) + maxPartitions) % maxPartitions;
                multiplyAdd(tr, ti, row(segmentRe, c * maxPartitions + slot), row(segmentIm, c * maxPartitions + slot),
                            row(responseRe, int(h) + k), row(responseIm, int(h) + k), tr, ti, bins);
            }
        }
    tailsValid = true;
}

void Diffusor::pushSegment()
{
    newest = (newest + 1) % maxPartitions;
    for (int c = 0; c < channels; ++c)
    {
        std::copy(row(currentRe, c), row(currentRe, c) + bins, row(segmentRe, c * maxPartitions + newest));
        std::copy(row(currentIm, c), row(currentIm, c) + bins, row(segmentIm, c * maxPartitions + newest));
    }
    std::copy(current.begin(), current.end(), previous.begin());
    fill = 0;
    tailsValid = false;
}
} // namespace velk::audio::dynamics

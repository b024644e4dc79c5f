#pragma once

// Latency-free convolution of one multichannel stream with several responses
// at once (one output per response), in uniform partitions of P samples with
// a frequency-domain delay line. Channels go through the transforms in pairs,
// packed as the real and imaginary parts of one complex transform of 2P
// points: a block of P samples on the partition grid costs one forward
// transform per channel pair, the products of every partition and one
// inverse transform per response and channel pair. Any other block length is
// exact too: the partitions past the first are summed once per partition of
// input, the first one is applied to the part of it received so far.
//
// Output sample k of response r, channel c, is the sum over m of
// h_r,c[m] x_c[k - m], with silence before the first block (or the loaded
// delay line). Sized in prepare(); afterwards only a block longer than any
// before it (and than P) allocates, for its outputs.

#include "core/audio/Signals.h"
#include "core/dsp/FourierTransform.h"

#include <cstdint>
#include <vector>

namespace velk::audio::dynamics
{
class Diffusor
{
public:
    // Channels, partition size P (at least 1), the longest response and the
    // most responses to hold. Clears everything.
    void prepare(int channels, int partitionSize, int maxResponseLength, int maxResponses);
    int getPartitionSize() const noexcept { return size; }
    int getNumResponses() const noexcept { return responses; }

    // Installs responses (each with the prepared channel count; extra rows
    // are ignored, missing ones are silent). The longest one sets the
    // partition count; taps beyond the prepared length and responses beyond
    // the prepared count are dropped. The past input is kept.
    void setResponses(const std::vector<Signal32>& list);

    // One output per response, channels x block length each; the list is
    // rewritten by the next call.
    const std::vector<Signal32>& process(const Signal32& block);

    // Takes the outputs as they are finished: per piece of the block (one
    // for a block of P samples on the grid), response by response in order,
    // samples offset .. offset + n of every channel, in rows that hold only
    // during the call. A pair's rows come straight from its transform.
    class Listener
    {
    public:
        virtual void take(int response, const float* const* rows, int offset, int n) noexcept = 0;

    protected:
        ~Listener() = default;
    };
    // The same as process(block) with the outputs going to the listener;
    // the list is left as it was.
    void process(const Signal32& block, Listener& listener);
    // Whether the next block starts on the partition grid.
    bool isOnGrid() const noexcept { return fill == 0; }

    // Zeroes the past input.
    void reset();
    // Reset, then samples (channels x any length) become the most recent
    // past input; the next block starts on the partition grid.
    void setDelayLine(const Signal32& samples);

    // The layout of a pair's interleaved responses (see pairResponses): rows
    // of a vector group (both channels, both partitions, real and
    // imaginary) and floats of a vector.
    static constexpr int pairRows = 8, pairLanes = 8;

private:
    void run(const Signal32& block);
    void runPiece(const float* const* in, int offset, int n, bool withOutput);
    // Transforms the current segment (received so far) with the previous
    // one; with output, writes samples start .. start + n of the segment to
    // the outputs from offset on.
    void transformSegment(bool withOutput, int start, int offset, int n);
    // The inverse transform of the packed spectrum in rows packedRow and
    // packedRow + 1 for response r and channel pair q; its output's samples
    // start .. start + n of the current segment are the response's samples
    // offset .. offset + n, for the outputs or the listener.
    void invert(int packedRow, int r, int q, int start, int offset, int n);
    // Adds the partitions from `from` on for response r, channel c.
    void addTails(int r, int c, float* re, float* im, int from) const;
    void computeTails();
    void pushSegment();
    // The row of channel c's current segment spectrum.
    int incoming(int c) const noexcept { return c * maxPartitions + (newest + 1) % maxPartitions; }
    // Row `index` of a spectrum table: rows of `stride` floats from the
    // first 64-byte boundary of its storage.
    static constexpr int rowAlignment = 16;
    static const float* firstRow(const float* data) noexcept
    {
        const auto at = reinterpret_cast<std::uintptr_t>(data);
        const std::uintptr_t line = sizeof(float) * rowAlignment;
        return data + ((line - at % line) % line) / sizeof(float);
    }
    float* row(std::vector<float>& v, int index)
    {
        return const_cast<float*>(firstRow(v.data())) + size_t(index) * size_t(stride);
    }
    float* row(std::vector<float>& v, int index, int length)
    {
        return const_cast<float*>(firstRow(v.data())) + size_t(index) * size_t(length);
    }
    const float* row(const std::vector<float>& v, int index) const
    {
        return firstRow(v.data()) + size_t(index) * size_t(stride);
    }

    // Channel pairs as the real and imaginary parts of one complex
    // transform of 2P points, in split rows.
    RealPairTransform transform;
    int channels = 0, pairs = 0, size = 0, bins = 0, stride = 0, span = 0;
    int maxPartitions = 0, maxResponses = 0;
    int partitions = 0, responses = 0;
    int newest = 0, fill = 0;
    bool tailsValid = false;

    // Response spectra (scaled by 1 / 2P), split into real and imaginary
    // rows: row (r * channels + c) * maxPartitions + k.
    std::vector<float> responseRe, responseIm;
    // Segment spectra: row c * maxPartitions + slot. The slot after the
    // newest one holds the current (partial) segment's: no partition reaches
    // that far back.
    std::vector<float> segmentRe, segmentIm;
    // Sums of the partitions past the first: row r * channels + c.
    std::vector<float> tailRe, tailIm;
    // One accumulator per channel of a pair.
    std::vector<float> sumRe, sumIm;
    // Time domain, rows of span floats: per channel the previous and the
    // current segment, then a silent row.
    std::vector<float> windows;
    // Packed spectra of a group (real and imaginary rows each) and the
    // inverse transform of one of them (both channels' rows).
    std::vector<float> packed, inverted;
    // For a whole segment and two partitions: per response and full channel
    // pair the two partitions' spectra interleaved a vector of bins at a
    // time (pairRows rows) for the laneGroups whole vectors below bin P.
    int laneGroups = 0;
    std::vector<float> pairResponses;
    float* pairResponseGroups(int r, int q)
    {
        const size_t group = size_t(laneGroups) * size_t(pairRows * pairLanes);
        return const_cast<float*>(firstRow(pairResponses.data())) + (size_t(r) * size_t(pairs) + size_t(q)) * group;
    }
    std::vector<Signal32> outputs, parked; // parked: outputs of unused responses
    std::vector<const float*> inputRows;
    // While a listener takes the outputs: it, and its rows for a response
    // of several pairs (read from the outputs once the last pair is done).
    Listener* listener = nullptr;
    std::vector<const float*> takenRows;
};
} // namespace velk::audio::dynamics

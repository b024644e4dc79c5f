#pragma once

// Latency-free partitioned FIR convolution of multichannel block streams.
//
// The first 128 taps are computed directly, the rest by frequency-domain
// partitions of doubling size (overlap-save, computed ahead and queued). When
// the caller's block length is a power of two of at least 128, one uniform
// block partition replaces the direct head and the partitions below it. The
// result is exact for any sequence of block lengths: output sample k is
// sum over m of h[m] x[k - m], with silence before the first block.
//
// All responses use the layout of the first one: taps at or beyond the first
// response's length are ignored, a shorter response counts as zero beyond its
// end. Every response and every block has the first response's channel count.
//
// Real-time use: setMultipleIRs() plans every FFT the partitions need. A new
// block length creates (or drops) the block partition; owners that know their
// block length call updateBlockSize() from their format change so that the
// processing thread never plans. Outputs are reused buffers: a caller that
// drops the returned blocks before the next call causes no allocation.
//
// One thread at a time; no locks.

#include "core/audio/Signals.h"
#include "core/dsp/FourierTransform.h"

#include <memory>
#include <vector>

namespace velk::audio
{
namespace detail
{
class UniformPartitions;
}

// Ring of past input shared by the head and the partitions. peek offsets are
// relative to readPosition, the first sample of the block being processed.
template <typename Block>
class CircularBuffer
{
public:
    using Sample = typename Block::SampleType;

    // Appends a block; the first block fixes the channel count. A block
    // longer than maxBlockLength grows the ring first.
    void add(const Block& block);
    // Fills out's channels and length from ring position readPosition + offset.
    void peek(int offset, Block& out) const;
    // The same into raw rows (rows[c] for c < numChannels, length samples).
    void peek(int offset, Sample* const* rows, int length) const;
    void peek(int offset, int channel, Sample* dst, int length) const;
    // The ring's own samples from readPosition + offset when they lie in one
    // piece, else nullptr.
    const Sample* contiguous(int offset, int channel, int length) const;
    // Grows the ring to newCapacity, keeping the ring order; the new room
    // reads as the oldest silence. Never shrinks.
    void resize(int newCapacity);
    // Room for blocks of up to longestBlock samples, as adding one would
    // make, and the buffer itself (of channels rows when none are known
    // yet), so that adding such blocks allocates nothing.
    void reserve(int channels, int longestBlock);
    // Zeroes every sample; positions and capacity stay.
    void clearSamples();
    // Drops buffer and positions (channel count unknown again).
    void clearAll();
    void advanceRead(int n);
    // Takes other's most recent samples (as many as both rings hold) and its
    // read offset into this ring's own buffer without allocating: a peek that
    // reaches no further back than both capacities then reads what it reads
    // in other; older room reads as silence. False (nothing changed) when
    // the channel counts differ, or this ring shares its buffer or has none
    // while other has one.
    bool copySamplesFrom(const CircularBuffer& other);
    // Fixes the channel count before the first block (no effect once known).
    void setNumChannels(int channels)
    {
        if (numChannels < 0)
            numChannels = channels;
    }

    int getCapacity() const { return capacity; }
    int getNumChannels() const { return numChannels; }
    int getMaxBlockLength() const { return maxBlockLength; }
    int getReadPosition() const { return readPosition; }
    int getWritePosition() const { return writePosition; }
    const Block& getBuffer() const { return buffer; }

private:
    Block buffer;
    int maxBlockLength = 4096;
    int capacity = 4096;
    int writePosition = 0;
    int readPosition = 0;
    int numChannels = -1;
};

class FirFilter
{
public:
    class Partition;

    FirFilter();
    explicit FirFilter(const Signal32& impulseResponse);
    FirFilter(const FirFilter& other);
    FirFilter& operator=(const FirFilter& other);
    FirFilter(FirFilter&&) noexcept;
    FirFilter& operator=(FirFilter&&) noexcept;
    ~FirFilter();

    void setImpulseResponse(const Signal32& impulseResponse);
    // Sets the responses. The history of past input is kept unless the number
    // of responses or the channel count changes. Responses of the count,
    // channels and first length already set are swapped in without allocating
    // or planning, so a redesign may run on the processing thread.
    void setMultipleIRs(const std::vector<Signal32>& responses);

    // One output per response, numChannels x block length each: channel c of
    // the block convolved with channel c of that response. The list is the
    // filter's own and is rewritten by the next call.
    const std::vector<Signal32>& processMultiple(const Signal32& block);
    // The first output of processMultiple.
    Signal32 process(const Signal32& block);
    // numResponses channels: output j = sum over c of input c * response j, c.
    Signal32 processSummed(const Signal32& block);

    // Filters a whole signal with the first response's middle tap aligned to
    // each output sample: out[k] = sum_m h[m] x[k + post - m], post =
    // L - 1 - (L - 1) / 2. Outside the signal x is its first / last sample
    // when extendEdges is set, else 0. Resets the filter first.
    Signal32 applyDirectly(const Signal32& signal, bool extendEdges);
    // The same into result, whose buffer is reused when only result holds it
    // and it has the signal's shape: repeated calls of one shape allocate
    // nothing.
    void applyDirectly(const Signal32& signal, bool extendEdges, Signal32& result);

    // Clears the filter, then loads samples as the most recent past input.
    void setDelayLine(const Signal32& samples);
    // Zeroes the history and every queued partition output.
    void reset();
    // Continues from other's past input: its history is copied into this
    // filter's kept ring and the outputs queued here are dropped, so that
    // the next block is the responses set here applied to the same input
    // as in other. Allocates nothing. False (nothing changed) for uniform
    // layouts, other channel counts, or a filter that never processed a
    // block (it has no ring yet) continuing from one that did.
    bool continueFrom(const FirFilter& other);
    // Adapts the layout to a block length (done by every processing call).
    void updateBlockSize(int blockLength);
    // Makes the output blocks of both processing forms (one per response,
    // and the summed one) for blocks of up to maxBlockLength samples of the
    // responses set, so that processing them makes none. Allocates: call it
    // where the block length becomes known.
    void reserveOutputs(int maxBlockLength);
    // The same, and for the default layout all the rest that blocks of up to
    // maxBlockLength samples make: the head's input, the history ring and a
    // block partition for every power-of-two length the layout takes (kept
    // as spares). The output stays the same. Allocates: call it where the
    // block length becomes known.
    void reserveBlockLengths(int maxBlockLength);
    // Partition layout: with extraHalfPartitions on, every count-th partition
    // of the doubling sequence except the first is followed by one of half its
    // size. Changes partition sizes and the work per block, never the output.
    // Defaults: 1, off.
    void setPartitionLayout(int count, bool extraHalfPartitions);
    // Uniform layout: every response in partitions of `size` samples with a
    // frequency-domain delay line (0: the layout above). Fastest for blocks of
    // exactly `size` samples; any block length stays exact and latency-free.
    // The output equals the other layout's within float rounding. The past
    // input is dropped; responses already set are partitioned again. The
    // layout queries below (history, partition sizes, block partition)
    // describe the default layout only; a longer response sees past input
    // as far back as the previous response reached, silence before it.
    // A coarseSize that is a multiple of size above it keeps partitions of
    // `size` for the first 2 coarseSize taps only and runs the rest in
    // partitions of coarseSize (its own delay line): less work for long
    // responses, the same output within float rounding. Its work for each
    // coarseSize samples is done in even shares over the blocks of the
    // coarseSize samples before them, so no block carries it alone. Other
    // values: one partition size.
    void setUniformPartitionSize(int size, int coarseSize = 0);
    // The uniform layout, able to follow the caller's block length: starts
    // with partitions of `size` samples and keeps state for any partition
    // size from size / 2 to its largest, so that adaptUniformPartitionSize()
    // allocates nothing. The largest is size itself, or the next power of
    // two when size lies above three quarters of it (441, 480 or 500 of
    // 512): its transforms then serve every size, much faster than
    // transforms of twice such a size. A coarseSize that is a multiple of
    // that largest size above it adds the coarse level described above
    // (it keeps its size when the fine one adapts). Call it from a format
    // change.
    void setAdaptiveUniformPartitionSize(int size, int coarseSize = 0);
    // The largest partition size of an adaptive layout planned for
    // partitions of `size` samples.
    static int adaptiveLargestSizeFor(int size);
    // At a block boundary, re-partitions an adaptive layout into partitions
    // of `size` samples and rebuilds its delay line from the kept input; the
    // output stays the same within float rounding. False (no change) without
    // an adaptive layout or for a size outside its range.
    // rebuilt, when given, tells whether the delay line was laid out again.
    bool adaptUniformPartitionSize(int size, bool* rebuilt = nullptr);
    // Adaptive uniform layouts: off, the layout keeps no copy of its past
    // input (one copy per block less) and adaptUniformPartitionSize() leaves
    // the delay line silent where it lays it out again, for a caller that
    // keeps the input itself and loads it with setDelayLine(), which then
    // lays the delay line out for the responses set (a longer response set
    // later sees silence before their reach). Kept across layout changes.
    // Default on.
    void setKeepsPastInput(bool on);
    bool getKeepsPastInput() const { return keepsPastInput; }
    // The partition size that makes blocks of `blockLength` samples whole
    // partitions in the adaptive layout (a whole fraction of it), or 0.
    int adaptivePartitionSizeFor(int blockLength) const;
    // Uniform layouts: whole segments transform channels and output rows in
    // pairs through one complex FFT (partitions up to 1024 samples, where
    // that is faster), and each response row skips its leading and trailing
    // partitions as long as their taps weigh together (sum of magnitudes)
    // at most 2^-24 of the row's: all-zero ones always, and what the others
    // would add stays below 2^-24 of the row's largest possible output.
    // Faster; the output agrees within float rounding (not to the bit). Kept
    // across layout changes. Default off.
    void setPairedTransforms(bool on);
    bool getPairedTransforms() const { return pairedTransforms; }
    int getUniformPartitionSize() const;
    // Uniform layouts: partitions the products of a whole segment read,
    // summed over the response rows.
    int getUniformPartitionsRead() const;
    int getCoarsePartitionSize() const;
    int getPartitionLayoutCount() const { return layoutCount; }
    bool getExtraHalfPartitions() const { return extraHalfPartitions; }

    int getNumChannels() const { return numChannels; }
    int getNumResponses() const { return numResponses; }
    int getCoveredLength() const { return coveredLength; }
    int getBlockPartitionSize() const { return blockPartitionSize; }
    // Block sizes of the frequency-domain partitions after the head, in order.
    const std::vector<int>& getPartitionSizes() const { return partitionSizes; }
    // Partitions after the head that run: those the block partition leaves,
    // less those whose taps are all zero in every response (they would only
    // add zeros, so the output is the same without them).
    int getNumRunningPartitions() const;
    const CircularBuffer<Signal32>& getHistory() const { return history; }

private:
    void processInternal(const Signal32& block, bool summed);
    void computeHead(int n, bool summed);
    void clearLayout();
    bool blockPartitionFits(int blockLength) const;

    CircularBuffer<Signal32> history;
    std::vector<Signal32> impulseResponses;
    std::vector<std::unique_ptr<Partition>> partitions;
    std::shared_ptr<Partition> blockPartition;
    // Block partitions of other block lengths, kept for reuse while the
    // caller's block length changes (their spectra are made again on reuse).
    static constexpr std::size_t maxSpareBlockPartitions = 8;
    std::vector<std::shared_ptr<Partition>> spareBlockPartitions;
    void keepSpareBlockPartition(std::shared_ptr<Partition> partition);
    // Output queue room of every partition for the longest block the history
    // takes, in the row layout of the last call (summed or not).
    void reserveQueues();
    bool lastSummed = false;
    int numChannels = 0;
    int numResponses = 0;
    int lastBlockSize = -1;
    int blockPartitionSize = -1;
    int coveredLength = 0;
    int firstLength = 0;
    int layoutCount = 1;
    bool extraHalfPartitions = false;
    bool pairedTransforms = false;
    bool keepsPastInput = true;
    std::vector<Signal32> heads;
    Signal32 headInput;
    std::vector<int> partitionSizes;
    // Input spectra made during the current call, for partitions of the same
    // size that transform the same segment (one entry per partition).
    struct SharedInput
    {
        int size;
        int position;
        const Partition* owner;
    };
    std::vector<SharedInput> sharedInputs;

    std::vector<Signal32> outputs;
    Signal32 summedOutput;
    std::vector<Signal32> singleResponse; // setImpulseResponse's list
    Signal32 directInput; // applyDirectly's edge-extended signal
    std::unique_ptr<detail::UniformPartitions> uniform;
};
} // namespace velk::audio

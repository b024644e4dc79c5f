#pragma once

// FirFilter's uniform layout: every response is cut into partitions of one
// size P, and the spectra of the last input segments are kept in a
// frequency-domain delay line, so that a block of P samples that starts on a
// segment boundary costs one forward transform per input channel, one
// multiply-accumulate over all partitions and one inverse transform per
// output row. Blocks of any other length stay exact and latency-free: the
// partitions past the first are summed once per segment, the first one is
// applied to the samples of the segment received so far.
//
// With a coarse size C (a multiple of P), only the first 2C taps run in
// partitions of P; the taps from 2C on run in a second delay line of
// partitions of C, added to the output. The tails of a coarse period read
// only segments complete when the period before it starts, so they are
// worked out in even shares over that period's samples: no block carries
// the coarse level's work alone.
//
// An adaptive layout plans its transforms for partitions of up to P samples
// and keeps state for partitions down to a smallest size, so that adapt()
// can move to any size in between at a block boundary without allocating.
//
// Not for direct use: FirFilter::setUniformPartitionSize() selects it.

#include "core/audio/Signals.h"
#include "core/dsp/FourierTransform.h"

#include <vector>

namespace velk::audio::detail
{
class UniformPartitions
{
public:
    // A coarsePartitionSize that is a multiple of partitionSize above it adds
    // the coarse level; smallestSize between 1 and partitionSize - 1 makes the
    // fine level adaptive (the coarse one keeps its size).
    explicit UniformPartitions(int partitionSize, int coarsePartitionSize = 0, int smallestSize = 0);

    int getPartitionSize() const { return size; }
    int getCoarsePartitionSize() const { return coarse.empty() ? 0 : coarse[0].size; }

    // Responses of one channel count; the first one's length sets the
    // partition count. Keeps the past input unless the channel count changes;
    // a swap of equal shape allocates nothing.
    void setResponses(const std::vector<Signal32>& responses);

    // outputs[v] (numChannels rows) = channel c of block * channel c of
    // response v. Each output must hold at least block-length samples.
    void process(const Signal32& block, std::vector<Signal32>& outputs, int n);
    // output row j = sum over c of block channel c * response j channel c.
    void processSummed(const Signal32& block, Signal32& output, int n);

    // Zeroes the past input; then loads samples as the most recent input.
    void reset();
    void setDelayLine(const Signal32& samples);

    // Adaptive layouts: re-partitions the responses (the ones last set) into
    // partitions of `newSize` samples and rebuilds the delay line from the
    // kept past input, so that the next block starts a segment. False (and
    // no change) for a size outside the layout's range. rebuilt, when
    // given, tells whether the delay line was laid out again.
    bool adapt(int newSize, const std::vector<Signal32>& responses, bool* rebuilt = nullptr);
    bool isAdaptive() const { return smallest > 0; }
    // Adaptive layouts: off, no copy of the past input is kept (one less
    // copy per block) and a re-partition leaves the delay line silent, for
    // a caller that loads it again with setDelayLine(); that sizes the ring
    // to the responses set. On by default.
    void setKeepsInput(bool on);

    // Whole segments transform their channels and output rows in pairs
    // through one complex FFT (partitions up to 1024 samples), and each
    // response row skips its negligible end partitions (see spans): faster,
    // the same output within float rounding.
    void setPairedTransforms(bool on);
    bool hasPairedTransforms() const { return paired; }
    // Partitions the products of a whole segment read, summed over the
    // response rows (and the coarse level).
    int getPartitionsRead() const;
    int getSmallestSize() const { return smallest; }
    int getLargestSize() const { return largest; }

private:
    int partitionsFor(int length, int partition) const { return (length + partition - 1) / partition; }
    void transformResponses(const std::vector<Signal32>& responses);
    void clearSegments();
    void loadSegments(const Signal32& samples, int length);
    void keepRecent(const Signal32& block, int n);
    void run(const Signal32& block, int n, bool summed, std::vector<Signal32>* outputs, Signal32* output);
    void allocateState();
    void pushSegment();
    // pushSegment without starting a new segment.
    void transformSegment();
    // The window's channels from .. to - 1 into the newest slot.
    void transformChannels(int from, int to);
    void computeTails(bool summed);
    // Partition k reads the segment k - lag older than the newest (lag < 0:
    // first).
    void accumulateResponse(int response, int channel, int first, int last, bool clear, float* ar, float* ai,
                            int lag = -1);
    void accumulateRow(int row, int first, bool summed);
    // Partitions first .. end - 1 (end < 0: all), read as accumulateResponse
    // reads them.
    void accumulateResponsePair(int response, int channel, int first, bool clear, float* ar, float* ai, float* br,
                                float* bi, int end = -1, int lag = -1);
    void accumulateInto(int row, int first, bool summed, float* ar, float* ai);
    // Rows row and row + 1 into time and time2.
    void accumulateRowPair(int row, int first, bool summed);
    bool pairable(int row, int rows) const { return paired && pairTransform.isPlanned() && row + 1 < rows; }
    void inverseInto(const float* ar, const float* ai, float* destination);
    // Rows a and b into time and time2, through one transform when it can.
    void inversePairInto(const float* ar, const float* ai, const float* br, const float* bi);
    // Output row `row` of either output form.
    float* outputRow(int row, bool summed, std::vector<Signal32>* outputs, Signal32* output) const;
    // m samples of every channel from block[offset] into `into` at `at`
    // (silence for channels the block lacks).
    void gatherInput(const Signal32& block, int offset, int m, Signal32& into, int at) const;
    int rowCount(bool summed) const { return summed ? numResponses : numResponses * numChannels; }

    FourierTransform fft;
    int size;      // P, the current partition size
    int largest;   // the largest P the transforms allow
    int smallest = 0; // adaptive layouts: the smallest P the state holds
    int transformLength; // 2 * largest
    int bins;      // largest + 1
    int responseLength = 0;
    int numChannels = 0;
    int numResponses = 0;
    int numPartitions = 0;   // of the responses
    int ringCapacity = 0;    // segment rows per channel (>= numPartitions)
    // Slots in use, the ring's modulus: the most partitions of a response
    // since the layout was made or re-cut (at least 1), so that the slot a
    // new segment takes is the one the oldest partition read last, still in
    // cache.
    int ringUsed = 1;
    int newest = 0;          // ring slot of the last complete segment
    // Widens the ring to `used` slots, keeping its segments in order of
    // age; the new slots are the oldest and silent.
    void growRing(int used);
    void swapSegmentRows(int a, int b);
    int fill = 0;            // samples of the current segment received

    // Response spectra scaled by 1 / 2P, in blocks of 16 bins (their real
    // parts, then their imaginary parts): row (v * numChannels + c) *
    // numPartitions + k.
    Signal32 responseSpectra;
    // bins rounded up to whole blocks: the length of segment and
    // accumulator rows (the bins past `bins` stay zero).
    int paddedBins() const { return (bins + 15) / 16 * 16; }
    // Input segment spectra, split rows: row c * ringCapacity + slot, slots
    // below ringUsed.
    Signal32 segmentRe, segmentIm;
    // The previous and the current segment of every channel, then zeros to
    // the transform length.
    Signal32 window;
    // Output of the partitions past the first for the current segment.
    Signal32 tails;
    bool tailsValid = false;
    bool tailsSummed = false;

    ComplexSignal32 spectrum;     // 1 x P + 1
    Signal32 accumulatorRe, accumulatorIm; // 1 x P + 1
    Signal32 time;                // 1 x transform length
    ComplexSignal32 partialSpectra; // numChannels x P + 1, the current partial segment

    int tapLimit = 0;          // > 0: taps at or beyond it are left to `coarse`
    int skipped = 0;           // the coarse level: partitions below it are the fine level's
    std::vector<UniformPartitions> coarse; // empty or one level, adding to the output

    // The coarse level's work for the next period, spread over the current
    // one (see runCoarse).
    static constexpr int coarseRun = 2; // partitions per step
    Signal32 nextTails;
    Signal32 incoming;                   // the period's own segment as it arrives
    Signal32 rowSpectraRe, rowSpectraIm; // one accumulator per output row
    int periodSteps = 0;                 // steps done in this period
    double periodCost = 0.0;             // their cost
    struct CoarseStep
    {
        enum Kind { Forward, Products, Inverse } kind = Forward;
        int index = 0; // forward: channel group; products, inverse: first row
        int rows = 1;  // products, inverse: rows from index
        int run = 0;   // products: run of partitions
    };
    int coarseRuns() const;
    int coarseForwards() const;
    bool coarsePairs(int rows) const;
    // Output rows handled together: two summed rows read each segment once.
    int coarseWidth(int rows, bool summed) const;
    int coarseSteps(int rows, bool summed) const;
    CoarseStep coarseStepAt(int step, int rows, bool summed) const;
    void accumulateRows(int row, int count, int first, int last, int lag, bool summed, bool clear);
    void inverseRows(int row, int count, Signal32& into);
    double coarseStepCost(const CoarseStep& at, bool summed) const;
    double coarseTotalCost(int rows, bool summed) const;
    // What the period's total cost was last worked out for.
    struct CostKey
    {
        int rows = -1;
        bool summed = false;
        int partitions = 0, skipped = 0, transformLength = 0, bins = 0, channels = 0;
        bool pairs = false;
        bool operator==(const CostKey&) const = default;
    };
    mutable CostKey totalCostKey;
    mutable double totalCost = 0.0;
    void accumulateCoarse(int row, int first, int last, int lag, bool summed, bool clear, float* ar, float* ai);
    void inverseCoarse(int row, bool both, Signal32& into);
    void coarseStep(const CoarseStep& at, bool summed);
    void restartCoarse(bool summed);
    void runCoarse(const Signal32& block, int offset, int m, bool summed, std::vector<Signal32>* outputs,
                   Signal32* output);

    bool paired = false;
    RealPairTransform pairTransform;
    Signal32 pairAccumulatorRe, pairAccumulatorIm, time2;
    // Per response row, paired layouts only: the partitions its products
    // read, [begin, end) counted from 0. Leading and trailing partitions
    // whose taps together weigh (sum of magnitudes) at most 2^-24 of the
    // row's are left out: exact zeros always, the rest adds less than the
    // rounding of a float output could show.
    struct Span
    {
        int begin = 0;
        int end = 0;
    };
    std::vector<Span> spans;
    void findSpans(const std::vector<Signal32>& responses);
    // The partitions of first .. last - 1 a row reads.
    Span span(int row, int first, int last) const;

    // Adaptive layouts: the last input of every channel (a ring), and the
    // same unrolled for a rebuild.
    Signal32 recent, unrolled;
    int recentPosition = 0;
    bool keepInput = true;
    void allocateRecent();
};
} // namespace velk::audio::detail

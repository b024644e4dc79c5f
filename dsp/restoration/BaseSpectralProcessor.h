#pragma once

// Short-time spectral processing around a per-frame hook.
//
// Incoming blocks are queued, cut into frames of N samples one hop H apart,
// windowed, transformed (real FFT of size F, the frame in the last N samples
// of the transform buffer) and handed to the subclass. The spectra it returns
// are transformed back, multiplied by the synthesis window and overlap-added
// into output blocks that are time-aligned with the input: output sample n is
// input sample n. Output comes in whole hops and may be shorter or longer than
// the input block, or empty.
//
// Subclasses configure the sizes in setFormat (under the processing lock):
// set F, N and H (H > 0, N >= 2H, F >= N, F a power of two), call
// generateWindows() and then reset(). Until then the processor passes its
// input through.
//
// Steady state allocates nothing in the base: frames, spectra, pending frames,
// hook output slots and output blocks are kept and reused while nobody else
// holds them. The list hooks' nodes come from a pool of the processor's own
// while the base runs a frame (spectrumList(), and the output list of the
// several-set hook), so they allocate nothing either.

#include "core/audio/BaseAudioProcessor.h"
#include "core/audio/SignalQueue.h"
#include "core/audio/Signals.h"
#include "core/dsp/FourierTransform.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <memory_resource>
#include <vector>

namespace velk::audio
{
// Output blocks handed to callers and reused once the callers have let go of
// them, so that a steady stream of blocks allocates nothing.
class SignalBlockPool
{
public:
    // A free block of exactly this shape, held only by the pool (write into it,
    // then hand out a copy); null when every slot is taken and the pool is full.
    // A free slot with room for the shape is preferred to one that must grow.
    Signal32* find(int channels, int length);
    // A free block that already has room for the shape, set to it; null when
    // there is none. Never allocates.
    Signal32* findWithRoom(int channels, int length);
    // At least slots slots, each with room for channels x length, made now;
    // slots held elsewhere get a buffer of their own. A count above the
    // pool's limit (maxSlots at first) raises the limit to it.
    void reserve(size_t slots, int channels, int length);
    void clear()
    {
        m_slots.clear();
        m_limit = maxSlots;
    }

    static constexpr size_t maxSlots = 64;

private:
    std::vector<Signal32> m_slots;
    size_t m_limit = maxSlots;
};

// block copied into a free block of pool, or block itself when none is free:
// queued in place of the caller's block, so that a caller that keeps its
// buffer (a chain's previous member) finds it free again.
const Signal32& copyIntoPool(SignalBlockPool& pool, const Signal32& block);

// The shortest and longest blocks a processor has met, for sizing its block
// pools and queue nodes ahead: note() is true when a block widens the range,
// which happens only on the first block of a new length.
class BlockLengthRange
{
public:
    bool note(int length)
    {
        if (length < 1 || (m_shortest > 0 && length >= m_shortest && length <= m_longest))
            return false;
        m_shortest = m_shortest > 0 ? std::min(m_shortest, length) : length;
        m_longest = std::max(m_longest, length);
        return true;
    }
    // Every length from a short host block up to the estimated block size
    // (nothing without an estimate), so that preparation sizes for them.
    void prepareFor(int estimated)
    {
        if (estimated < 1)
            return;
        note(estimated);
        note(std::min(estimated, preparedShortest));
    }
    static constexpr int preparedShortest = 64;
    int shortest() const noexcept { return m_shortest; }
    int longest() const noexcept { return m_longest; }
    // Pooled copies for the blocks queued at once while fewer than span
    // samples wait, at most a pool's usual limit: with blocks so short that
    // more are queued, the later ones are queued as they came.
    size_t pooledCopies(int span) const
    {
        return std::min(queuedBlocks(span) + 1, SignalBlockPool::maxSlots);
    }
    // Blocks queued at once while fewer than span samples wait between
    // blocks: that many of the shortest, a partly read one and the new one.
    size_t queuedBlocks(int span) const
    {
        return m_shortest > 0 ? size_t(std::max(span, 0) / m_shortest) + 4 : 4;
    }

private:
    int m_shortest = 0, m_longest = 0;
};

// Blocks shorter than BlockLengthRange::preparedShortest gathered into one
// pooled block before they are queued, so that a stream of very short blocks
// queues no more blocks (and list nodes) than one of that length.
class ShortBlockGatherer
{
public:
    // Takes a free pooled block of channels x room to gather into; false when
    // the pool has none. Does nothing while a block is being gathered.
    bool begin(SignalBlockPool& pool, int channels, int room);
    // Room left for samples, 0 without a block.
    int room() const noexcept { return m_room - m_count; }
    // Copies block behind the gathered samples: its channels must be the
    // gathered block's and its length at most room().
    void append(const Signal32& block);
    int size() const noexcept { return m_count; }
    int channels() const noexcept { return m_block.getNumOfChannels(); }
    // The gathered samples as one block (the queue's from then on); the
    // gatherer is empty again.
    Signal32 take();
    // For a queue whose reader waits for `due` queued samples: takes a short
    // block into a block of pool (after queueing what no longer fits), queued
    // as soon as the queue and the gathered samples reach due or the room is
    // full, so the reader meets every sample when it would with each block
    // queued as it came. False for a longer block or when pool has no free
    // block: queue the gathered samples with queueInto(), then the block.
    bool gatherFor(SignalQueue<Signal32>& queue, int64_t due, SignalBlockPool& pool, const Signal32& block);
    // Queues the gathered samples, if any.
    void queueInto(SignalQueue<Signal32>& queue)
    {
        if (m_count > 0)
            queue.add(take());
    }
    // Pooled blocks for gathering ahead of a queue that holds fewer than
    // span samples between blocks: its gathered ones and the one gathering.
    static size_t poolSlots(int span)
    {
        return size_t(std::max(span, 0) / BlockLengthRange::preparedShortest) + 4;
    }
    void clear()
    {
        m_block = Signal32();
        m_count = m_room = 0;
    }

private:
    Signal32 m_block; // held here too while gathered, so the pool skips it
    int m_count = 0;
    int m_room = 0;
};

// The output frames of one hook call, in time order, each holding one
// spectrum per output set. Its slots are kept from frame to frame, so that
// filling it allocates nothing once it has held the most frames of a call.
class SpectralFrameOutput
{
public:
    // Appends a frame and returns its spectra: one empty slot per output set.
    std::vector<ComplexSignal32>& addFrame();
    // Appends a frame whose first output set is spectrum (shared, not copied).
    void add(const ComplexSignal32& spectrum) { addFrame()[0] = spectrum; }
    void add(ComplexSignal32&& spectrum) { addFrame()[0] = std::move(spectrum); }

    size_t size() const noexcept { return m_count; }
    size_t getNumSets() const noexcept { return m_sets; }
    size_t getCapacity() const noexcept { return m_frames.size(); }
    bool empty() const noexcept { return m_count == 0; }
    const std::vector<ComplexSignal32>& operator[](size_t i) const { return m_frames[i]; }
    // Lets go of every spectrum; the slots stay.
    void clear();
    // Slots for frames frames of sets spectra each.
    void reserve(size_t frames, size_t sets);

private:
    std::vector<std::vector<ComplexSignal32>> m_frames;
    size_t m_count = 0;
    size_t m_sets = 1;
};

// Output spectra of the one-set hook, and the frames of the several-set hook.
using SpectrumList = std::pmr::list<ComplexSignal32>;
using SpectrumSets = std::pmr::vector<ComplexSignal32>;
using SpectrumSetList = std::pmr::list<SpectrumSets>;

// Fixed blocks made ahead of processing for the hooks' list nodes and set
// vectors. A request it cannot serve (too big, or every block in use) goes to
// the heap, and its block returns there. Not thread-safe: used under the
// processing lock only.
class FrameNodePool : public std::pmr::memory_resource
{
public:
    FrameNodePool() = default;
    FrameNodePool(const FrameNodePool&) = delete;
    FrameNodePool& operator=(const FrameNodePool&) = delete;

    // At least blocks free-or-used blocks of at least bytes each; adds a chunk
    // when the ones there are too few or too small, and never frees one.
    void reserve(size_t blocks, size_t bytes);
    size_t getNumBlocks() const noexcept;
    // Requests that went to the heap so far.
    size_t getNumOverflows() const noexcept { return m_overflows; }

private:
    struct Chunk
    {
        std::unique_ptr<std::byte[]> storage;
        size_t blockBytes = 0;
        size_t blocks = 0;
        void* freeList = nullptr;
        bool owns(const void* p) const noexcept;
    };

    void* do_allocate(size_t bytes, size_t alignment) override;
    void do_deallocate(void* p, size_t bytes, size_t alignment) override;
    bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override { return this == &other; }

    std::vector<Chunk> m_chunks;
    size_t m_overflows = 0;
};

class BaseSpectralProcessor : public BaseAudioProcessor
{
public:
    // outputSets: number of output blocks per call (1 for ordinary processors).
    explicit BaseSpectralProcessor(int outputSets = 1);
    ~BaseSpectralProcessor() override;

    // Latency (overlap count + synthesis offset) x hop; nothing to drop.
    // Listeners hear latencyChanged when a configuration changes it.
    ProcessingInfo getProcessingInfo() const override;
    // Sizes the queues, frames and output blocks for blocks up to samples.
    void setEstimatedBlockSize(int samples) override;
    void reset() override;
    // Drops pending frames and primes the input queues with the zeros that
    // align the first output sample with the first input sample.
    void flush() override;

    Signal32 process(const Signal32& input, bool bypass) override;
    void process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass) override;

    // Per-frame hook without allocation: one spectrum and one time frame per
    // input; add one entry per output frame, in time order. Output spectra may
    // be the subclass's own kept buffers: the base lets go of them before the
    // next frame. The default calls the list hooks below.
    virtual void processSpectra(const std::vector<ComplexSignal32>& spectra, const std::vector<Signal32>& frames,
                                SpectralFrameOutput& output, bool bypass);
    // Per-frame hook, several inputs and output sets: one spectrum and one time
    // frame per input. Append one entry per output frame, in time order, each
    // holding one spectrum per output set; entries made with emplace_back
    // (or copied in) take their vectors from the list's pool. The default
    // forwards to the single-set hook.
    virtual void process(const std::vector<ComplexSignal32>& spectra, const std::vector<Signal32>& frames,
                         SpectrumSetList& output, bool bypass);
    // Per-frame hook, one input and one output set: the output spectra of one
    // frame, in time order (usually exactly one), in a list from
    // spectrumList(). The default forwards to the multi-set hook; every
    // subclass overrides one of the two.
    virtual SpectrumList process(const ComplexSignal32& spectrum, const Signal32& frame, bool bypass);
    // Builds both windows, the synthesis offset and the overlap count from the
    // current sizes and flags, for the current channel counts, and plans the
    // transform.
    virtual void generateWindows();

    int getFftSize() const noexcept { return m_fftSize.load(); }
    int getFrameLength() const noexcept { return m_frameLength.load(); }
    int getHopSize() const noexcept { return m_hopSize.load(); }
    int getSynthesisOffset() const noexcept { return m_synthesisOffset.load(); }
    int getOverlapCount() const noexcept { return m_overlapCount.load(); }
    const Signal32& getAnalysisWindow() const noexcept { return m_analysisWindow; }
    const Signal32& getSynthesisWindow() const noexcept { return m_synthesisWindow; }

    // Heap requests of the hook lists so far (0 in a steady stream).
    size_t getNumHookListOverflows() const noexcept { return m_nodePool.getNumOverflows(); }

protected:
    // Room for frames output frames of one hook call, made ahead of processing.
    void reserveHookFrames(size_t frames);
    // A list for the one-set hook's result. While the base runs a frame its
    // nodes come from the processor's pool; a list made for an outside
    // caller uses the heap, so it may outlive the processor.
    SpectrumList spectrumList();
    SpectrumList spectrumList(std::initializer_list<ComplexSignal32> spectra);

    // true: hooks get the windowed frames; false: the raw frames.
    bool m_windowedFrames = true;
    // true: with N >= 3H use the asymmetric analysis window whose synthesis
    // part sits in the last two hops (lower latency).
    bool m_lowLatencyWindow = true;
    std::atomic<int32_t> m_fftSize{0};
    std::atomic<int32_t> m_frameLength{0}; // 0: not configured
    std::atomic<int32_t> m_hopSize{0};
    // Hops between the end of the synthesis part and the end of the frame.
    std::atomic<int32_t> m_synthesisOffset{0};
    // Frames summed for each output hop.
    std::atomic<int32_t> m_overlapCount{2};
    FourierTransform m_transform;
    // One row per input channel / output channel, N samples each.
    Signal32 m_analysisWindow;
    Signal32 m_synthesisWindow;

private:
    // Synthesised frames of one output set, oldest first, in a ring whose
    // buffers are reused.
    struct PendingFrames
    {
        std::vector<Signal32> slots;
        size_t head = 0;
        size_t count = 0;

        Signal32& at(size_t i) { return slots[(head + i) % slots.size()]; }
        // A free slot at the back; a grown ring's new slots get buffers of
        // this shape.
        Signal32& pushSlot(int channels, int length);
        void popFront();
        // At least slots slots, the new ones with buffers of this shape.
        void reserve(size_t slots, int channels, int length);
    };

    // Tells the listeners when the latency differs from the one last told.
    void announceLatency();
    void runBlock(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass);
    void processFrame(size_t numInputs, bool bypass);
    std::pmr::memory_resource* hookResource() noexcept;
    void synthesise(const ComplexSignal32* spectrum, int outputSet, int channels);
    Signal32 overlapAdd(int outputSet);

    // Keeps list nodes in the input queues, and pooled blocks for them, for
    // the blocks met so far: allocates only when a block first widens the
    // range of lengths.
    void reserveQueueNodes(int blockLength);
    // Frame buffers, pending frames and output blocks for the blocks up to
    // the estimated block size, made ahead of the first frame.
    void reserveFrames();
    // Queues short blocks of every input through the gatherers: false when
    // they could not take them (then queued as they come).
    bool gatherShortBlocks(const std::vector<Signal32>& inputs, size_t numInputs);
    // Queues what every gatherer holds.
    void queueGathered();

    std::vector<SignalQueue<Signal32>> m_inputQueues;
    // The queued input blocks are copies in these pools, not the callers'
    // blocks: a caller (a chain's previous member) that keeps its output
    // buffer then finds it free again.
    std::vector<SignalBlockPool> m_inputPools;
    std::vector<ShortBlockGatherer> m_gatherers;
    BlockLengthRange m_blockLengths;
    size_t m_queueNodes = 0;
    int m_pooledLength = 0; // the longest block the input pools hold
    std::vector<PendingFrames> m_pending;
    std::vector<SignalBlockPool> m_outputPools;

    // Per-frame scratch, kept between frames.
    std::vector<Signal32> m_rawFrames;
    std::vector<Signal32> m_windowedBuffers;
    std::vector<Signal32> m_paddedRawFrames;
    std::vector<Signal32> m_hookFrames;
    std::vector<ComplexSignal32> m_spectra;
    SpectralFrameOutput m_frameOutput;
    // Declared before every list that draws on it, so that it outlives them.
    FrameNodePool m_nodePool;
    bool m_inFrame = false;
    SpectrumSetList m_hookOutput{&m_nodePool};
    // The single-set hook's frames, taken over without the per-set lists.
    SpectrumList m_singleResult{&m_nodePool};
    bool m_collectSingle = false;
    bool m_singleCollected = false;
    Signal32 m_inverse;
    ComplexSignal32 m_zeroSpectrum;
    std::vector<Signal32> m_singleInput;
    std::vector<Signal32> m_singleOutputs;
    Signal32 m_primingBlock;
    std::atomic<int32_t> m_latency{0};
    bool m_forwardingHook = false;
};

// A spectral processor that makes at most one output spectrum per frame and
// writes it into buffers of its own, so that its frames allocate nothing.
class FrameSpectrumProcessor : public BaseSpectralProcessor
{
public:
    using BaseSpectralProcessor::BaseSpectralProcessor;
    using BaseSpectralProcessor::process;

    // Both hooks give the spectrum of processFrameSpectrum; the list hook
    // stays for callers that take one frame at a time.
    void processSpectra(const std::vector<ComplexSignal32>& spectra, const std::vector<Signal32>& frames,
                        SpectralFrameOutput& output, bool bypass) final;
    SpectrumList process(const ComplexSignal32& spectrum, const Signal32& frame, bool bypass) final;

protected:
    // The output spectrum of one frame: the input itself, a buffer the
    // subclass keeps until its next frame, or null for no output frame.
    virtual const ComplexSignal32* processFrameSpectrum(const ComplexSignal32& spectrum, const Signal32& frame,
                                                        bool bypass) = 0;
};
} // namespace velk::audio

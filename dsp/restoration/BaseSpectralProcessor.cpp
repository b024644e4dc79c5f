/*
 * Turns blocks of audio into overlapping windowed frames, hands their spectra to an overridable
 * hook, and overlap-adds what the hook returns into whole hops of output. Input passes through
 * gatherers and pooled copies into one queue per input; processFrame takes frames from the queues,
 * synthesise puts inverse transforms into a ring per output, and overlapAdd drains the ring. The
 * windows, flush priming and reported latency share the frame length, hop size and synthesis
 * offset, so these must change together, with flush after generateWindows to rebuild the priming.
 * Pools and reserve calls size buffers ahead, and processing falls back to allocation when they
 * run out. The processing lock is recursive because locked methods call each other.
 */
#include "dsp/restoration/BaseSpectralProcessor.h"

#include "core/vector/VectorOps.h"
#include "dsp/restoration/FrameSizing.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <mutex>
#include <numbers>

namespace velk::audio
{
namespace
{
using Lock = std::lock_guard<std::recursive_mutex>;


// Row c of a window, or null when the window has no rows of that length.
const float* windowRow(const Signal32& window, int c, int length)
{
    // A window with fewer rows than the signal has channels lends its last row to the rest, so a
    // mono window serves every channel. Callers treat null as "no window" and copy the samples
    // unweighted.
    const int rows = window.getNumOfChannels();
    if (rows < 1 || window.getNumOfSamples() < length || window.getData() == nullptr)
        return nullptr;
    return window.getReadPointer(std::min(c, rows - 1));
}

constexpr size_t nodeAlignment = alignof(std::max_align_t);

// Rounds up to a multiple of to, which must not be zero: 20 rounded to 16 gives 35 / 16 = 2, times
// 16 = 32.
size_t roundUp(size_t n, size_t to)
{
    return (n + to - 1) / to * to;
}

// Blocks for one hook call of frames output frames: each frame's list node
// and set vector, the same again for a list the hook fills before it is
// taken over, and some room for lists of its own.
size_t hookBlocks(size_t frames)
{
    // Fewer than 4 frames count as 4, so the smallest result is 4 * 4 + 16 = 32 blocks.
    return 4 * std::max<size_t>(frames, 4) + 16;
}

// A block holds a list node of either hook (two links and the element, with
// room to spare for other library layouts) or the vector of every set, at the
// capacity that growing it one push at a time ends on.
size_t hookBlockBytes(int sets)
{
    const size_t node = 4 * sizeof(void*) + std::max(sizeof(ComplexSignal32), sizeof(SpectrumSets));
    // Capacity that doubles from one passes 1, 2, 4, so 3 sets need room for bit_ceil(3) = 4
    // spectra.
    const size_t vector = std::bit_ceil(size_t(std::max(1, sets))) * sizeof(ComplexSignal32);
    return std::max(node, vector);
}

// Clears m_inFrame however the hook leaves.
struct FrameScope
{
    explicit FrameScope(bool& flag) : flag(flag) { flag = true; }
    ~FrameScope() { flag = false; }
    bool& flag;
};

// Narrows the values to float and repeats them in each row. At least one row is made, so a window
// exists even before the format has channels.
Signal32 widen(const std::vector<double>& values, int channels)
{
    const int n = int(values.size());
    const int rows = std::max(1, channels);
    Signal32 s(rows, n);
    float* row0 = s.getWritePointer(0);
    for (int i = 0; i < n; ++i)
        row0[i] = float(values[size_t(i)]);
    for (int c = 1; c < rows; ++c)
        vec::move(row0, s.getWritePointer(c), n);
    return s;
}
} // namespace

// SignalBlockPool -----------------------------------------------------------

namespace
{
// Asks the underlying buffer rather than the signal's current size, so a slot last used for a
// shorter block still counts as large enough.
bool hasRoom(const Signal32& s, int channels, int length)
{
    return s.getData() != nullptr && s.getData()->channels >= channels && s.getData()->length >= length;
}
} // namespace

// A use count of 1 means that only the pool holds the buffer, so its samples may be overwritten.
// The first free slot with room wins; failing that, the first free slot is resized, then a new
// slot is added up to m_limit. Null means every slot is in use and the caller needs a fallback.
Signal32* SignalBlockPool::find(int channels, int length)
{
    Signal32* free = nullptr;
    for (Signal32& slot : m_slots)
        if (slot.getData() != nullptr && slot.getData().use_count() == 1)
        {
            if (hasRoom(slot, channels, length))
            {
                free = &slot;
                break;
            }
            if (free == nullptr)
                free = &slot;
        }
    if (free != nullptr)
    {
        free->setSize(channels, length);
        return free;
    }
    if (m_slots.size() >= m_limit)
        return nullptr;
    if (m_slots.capacity() < m_limit)
        m_slots.reserve(m_limit); // slot addresses stay valid while it grows
    m_slots.emplace_back(channels, length);
    return &m_slots.back();
}

// Unlike find, this neither adds a slot nor resizes one beyond its buffer, so null can also mean
// that the free slots are too small.
Signal32* SignalBlockPool::findWithRoom(int channels, int length)
{
    for (Signal32& slot : m_slots)
        if (slot.getData() != nullptr && slot.getData().use_count() == 1 && hasRoom(slot, channels, length))
        {
            slot.setSize(channels, length);
            return &slot;
        }
    return nullptr;
}

void SignalBlockPool::reserve(size_t slots, int channels, int length)
{
    if (channels < 1 || length < 1)
        return;
    // The limit only rises, so a later call for fewer slots takes nothing away. Raising it may
    // move the slots, so a pointer from an earlier find must not be kept across this call.
    m_limit = std::max(m_limit, slots);
    if (m_slots.capacity() < m_limit)
        m_slots.reserve(m_limit);
    // Each with the row table that queues write through.
    for (Signal32& slot : m_slots)
        if (!hasRoom(slot, channels, length))
        {
            // Assigning a new signal drops just the pool's reference; a queue or caller still
            // holding the old buffer keeps its samples.
            slot = Signal32(channels, length);
            slot.getWritePointers();
        }
    while (m_slots.size() < slots)
        m_slots.emplace_back(channels, length).getWritePointers();
}

// Returns a reference either to a pool slot or to block itself, when block is empty or the pool is
// exhausted. Use the result at once, since a later find may hand out the same slot again if nobody
// has taken a reference.
const Signal32& copyIntoPool(SignalBlockPool& pool, const Signal32& block)
{
    if (block.getData() == nullptr || block.getNumOfSamples() <= 0)
        return block;
    Signal32* copy = pool.find(block.getNumOfChannels(), block.getNumOfSamples());
    if (copy == nullptr)
        return block;
    for (int c = 0; c < block.getNumOfChannels(); ++c)
        std::copy_n(block.getReadPointer(c), block.getNumOfSamples(), copy->getWritePointer(c));
    return *copy;
}

// ShortBlockGatherer --------------------------------------------------------

bool ShortBlockGatherer::begin(SignalBlockPool& pool, int channels, int room)
{
    // A block already being filled is kept, so calling begin before each append is harmless and
    // does not reset the count.
    if (m_block.getData() != nullptr)
        return true;
    Signal32* slot = pool.findWithRoom(channels, room);
    if (slot == nullptr)
        return false;
    // Holding a second reference lifts the slot's use count above 1, which stops the pool from
    // handing it out while it fills.
    m_block = *slot;
    m_count = 0;
    m_room = room;
    return true;
}

// Nothing is checked here: begin must have succeeded, the block must fit in the remaining room,
// and it may not have more channels than the gathered one.
void ShortBlockGatherer::append(const Signal32& block)
{
    const int n = block.getNumOfSamples();
    // Written through the buffer: the pool's reference must not make a copy.
    for (int c = 0; c < block.getNumOfChannels(); ++c)
        std::copy_n(block.getReadPointer(c), n, m_block.getData()->getRow(c) + m_count);
    m_count += n;
}

Signal32 ShortBlockGatherer::take()
{
    // The gathered block was opened at full room, so it is cut to the samples written: three
    // blocks of 40 leave as one of 120. Clearing afterwards makes the next begin fetch another
    // slot.
    Signal32 gathered = std::move(m_block);
    gathered.setSize(gathered.getNumOfChannels(), m_count);
    clear();
    return gathered;
}

bool ShortBlockGatherer::gatherFor(SignalQueue<Signal32>& queue, int64_t due, SignalBlockPool& pool,
                                   const Signal32& block)
{
    constexpr int capacity = BlockLengthRange::preparedShortest;
    const int n = block.getNumOfSamples();
    // A block refused here leaves earlier gathered samples in place, so the caller has to queue
    // those before the block itself to keep the samples in order.
    if (block.getData() == nullptr || n <= 0 || n >= capacity || block.getNumOfChannels() < 1)
        return false;
    // Samples with another channel count, or too many for the remaining room, cannot join this
    // block, so what is gathered goes out first and begin opens a new one.
    if (m_count > 0 && (channels() != block.getNumOfChannels() || room() < n))
        queueInto(queue);
    if (!begin(pool, block.getNumOfChannels(), capacity))
        return false;
    append(block);
    // Queues once the total reaches due. With due at 1024 and 1000 samples queued, 24 gathered
    // samples are enough.
    if (room() == 0 || queue.getNumOfSamples() + m_count >= due)
        queueInto(queue);
    return true;
}

// FrameNodePool -------------------------------------------------------------

bool FrameNodePool::Chunk::owns(const void* p) const noexcept
{
    // std::less orders pointers into unrelated storage, where the built-in comparison gives no
    // such guarantee. The range is half open, so the address just past the last block is not
    // owned.
    const std::less<const std::byte*> before;
    const auto* b = static_cast<const std::byte*>(p);
    const std::byte* begin = storage.get();
    return begin != nullptr && !before(b, begin) && before(b, begin + blocks * blockBytes);
}

void FrameNodePool::reserve(size_t blocks, size_t bytes)
{
    // A free block stores the link to the next one in its own first bytes, hence the pointer-sized
    // minimum. Rounding up keeps every block in the array aligned, not just the first.
    bytes = roundUp(std::max(bytes, sizeof(void*)), nodeAlignment);
    size_t usable = 0;
    // Counts blocks that are large enough whether free or in use, so only the shortfall is added:
    // 32 wanted with 20 present makes a chunk of 12.
    for (const Chunk& c : m_chunks)
        if (c.blockBytes >= bytes)
            usable += c.blocks;
    if (usable >= blocks)
        return;
    Chunk chunk;
    chunk.blockBytes = bytes;
    chunk.blocks = blocks - usable;
    // Array new aligns to the default new alignment, that of max_align_t.
    chunk.storage.reset(new std::byte[chunk.blocks * bytes]);
    // Linking from the last block back to the first leaves the first at the head of the list, so a
    // new chunk is handed out in address order.
    for (size_t i = chunk.blocks; i-- > 0;)
    {
        void* block = chunk.storage.get() + i * bytes;
        *static_cast<void**>(block) = chunk.freeList;
        chunk.freeList = block;
    }
    // Smaller blocks first, so that small requests leave the large ones free.
    m_chunks.push_back(std::move(chunk));
    // Sorting moves the chunk records but not their storage, so blocks already handed out and the
    // links between free ones stay valid.
    std::sort(m_chunks.begin(), m_chunks.end(),
              [](const Chunk& a, const Chunk& b) { return a.blockBytes < b.blockBytes; });
}

size_t FrameNodePool::getNumBlocks() const noexcept
{
    size_t n = 0;
    for (const Chunk& c : m_chunks)
        n += c.blocks;
    return n;
}

void* FrameNodePool::do_allocate(size_t bytes, size_t alignment)
{
    // The chunks are in ascending size, so this takes the smallest block that fits. A request with
    // stricter alignment, or one that finds no free block, goes to the heap and is counted in
    // m_overflows.
    if (alignment <= nodeAlignment)
        for (Chunk& c : m_chunks)
            if (c.blockBytes >= bytes && c.freeList != nullptr)
            {
                void* block = c.freeList;
                c.freeList = *static_cast<void**>(block);
                return block;
            }
    ++m_overflows;
    return std::pmr::new_delete_resource()->allocate(bytes, alignment);
}

void FrameNodePool::do_deallocate(void* p, size_t bytes, size_t alignment)
{
    // The address decides the owner, not the size, because a small request may have been served
    // from a chunk of larger blocks. Pointers that no chunk owns came from the heap in
    // do_allocate.
    for (Chunk& c : m_chunks)
        if (c.owns(p))
        {
            *static_cast<void**>(p) = c.freeList;
            c.freeList = p;
            return;
        }
    std::pmr::new_delete_resource()->deallocate(p, bytes, alignment);
}

// SpectralFrameOutput -------------------------------------------------------

std::vector<ComplexSignal32>& SpectralFrameOutput::addFrame()
{
    // Frames past m_count are leftovers whose vectors are reused. Growing the list can move the
    // frames, so a returned reference holds only until the next addFrame.
    if (m_count == m_frames.size())
        m_frames.emplace_back(m_sets);
    std::vector<ComplexSignal32>& frame = m_frames[m_count++];
    if (frame.size() != m_sets)
        frame.resize(m_sets);
    return frame;
}

void SpectralFrameOutput::clear()
{
    // Empties the spectra but keeps the vectors, so buffers go back to their owners while the
    // frame storage stays for the next call.
    for (size_t i = 0; i < m_count; ++i)
        for (ComplexSignal32& s : m_frames[i])
            s = ComplexSignal32();
    m_count = 0;
}

void SpectralFrameOutput::reserve(size_t frames, size_t sets)
{
    // Drops any frames collected so far, so this belongs between hook calls. The frame list grows
    // but does not shrink.
    clear();
    m_sets = std::max<size_t>(1, sets);
    if (m_frames.size() < frames)
        m_frames.resize(frames);
    for (std::vector<ComplexSignal32>& frame : m_frames)
        frame.resize(m_sets);
}

// Pending frames -------------------------------------------------------------

Signal32& BaseSpectralProcessor::PendingFrames::pushSlot(int channels, int length)
{
    // The new slots get their buffers now: the ring turns through every
    // slot, and one first used later would allocate then.
    if (count == slots.size())
        reserve(std::max<size_t>(4, count * 2), channels, length);
    // The next slot follows the newest frame around the ring: with 4 slots, head 3 and count 2 it
    // is (3 + 2) % 4 = 1. It may still hold an old frame's size and samples, so the caller has to
    // prepare and fill it.
    Signal32& slot = slots[(head + count) % slots.size()];
    ++count;
    return slot;
}

void BaseSpectralProcessor::PendingFrames::reserve(size_t total, int channels, int length)
{
    if (total <= slots.size())
        return;
    std::vector<Signal32> grown;
    grown.reserve(total);
    // Live frames move over oldest first, which is why head can restart at 0. The remaining slots
    // get new buffers.
    for (size_t i = 0; i < count; ++i)
        grown.push_back(std::move(at(i)));
    while (grown.size() < total)
        grown.emplace_back(channels, length);
    slots = std::move(grown);
    head = 0;
}

void BaseSpectralProcessor::PendingFrames::popFront()
{
    if (count == 0)
        return;
    // The slot keeps its buffer for a later pushSlot. The modulo cannot divide by zero, as a count
    // above zero implies that slots exist.
    head = (head + 1) % slots.size();
    --count;
}

// BaseSpectralProcessor ------------------------------------------------------

BaseSpectralProcessor::BaseSpectralProcessor(int outputSets)
{
    m_numOutputs = std::max(1, outputSets);
    // There is at least one queue because runBlock and processFrame read queue 0 without checking.
    // The per-input vectors share one size, so index i means the same input in each.
    m_inputQueues.resize(size_t(std::max(1, m_numInputs)));
    const size_t inputs = m_inputQueues.size();
    m_rawFrames.resize(inputs);
    m_windowedBuffers.resize(inputs);
    m_paddedRawFrames.resize(inputs);
    m_hookFrames.resize(inputs);
    m_spectra.resize(inputs);
    m_gatherers.resize(inputs);
    m_pending.resize(size_t(m_numOutputs));
    m_outputPools.resize(size_t(m_numOutputs));
    m_singleInput.resize(1);
    m_singleOutputs.resize(size_t(m_numOutputs));
    reserveHookFrames(4);
}

BaseSpectralProcessor::~BaseSpectralProcessor() = default;

void BaseSpectralProcessor::reserveHookFrames(size_t frames)
{
    // Both depend on the number of frames a hook may return, so they are sized together: one holds
    // the frames, the other the list nodes and set vectors behind them.
    m_frameOutput.reserve(frames, size_t(m_numOutputs));
    m_nodePool.reserve(hookBlocks(frames), hookBlockBytes(m_numOutputs));
}

std::pmr::memory_resource* BaseSpectralProcessor::hookResource() noexcept
{
    // Pool blocks are for lists built while a hook runs; outside a hook call lists use the heap. A
    // list keeps the resource it was built with, so it is freed to the right place even after the
    // hook has ended.
    return m_inFrame ? static_cast<std::pmr::memory_resource*>(&m_nodePool) : std::pmr::new_delete_resource();
}

SpectrumList BaseSpectralProcessor::spectrumList()
{
    return SpectrumList(hookResource());
}

SpectrumList BaseSpectralProcessor::spectrumList(std::initializer_list<ComplexSignal32> spectra)
{
    return SpectrumList(spectra, hookResource());
}

ProcessingInfo BaseSpectralProcessor::getProcessingInfo() const
{
    ProcessingInfo info;
    info.processingType = ProcessingInfo::Effect;
    // From the members themselves: a subclass's own generateWindows sets them too.
    info.blockLatency = (m_overlapCount.load() + m_synthesisOffset.load()) * m_hopSize.load();
    info.outputLatency = 0;
    info.lengthRatio = 1.0;
    info.generatedLength = 0;
    return info;
}

void BaseSpectralProcessor::generateWindows()
{
    const Lock lock(getProcessingLock());
    const int n = m_frameLength.load();
    const int h = m_hopSize.load();
    const int f = m_fftSize.load();
    // Without a frame length and hop there is nothing to compute, and the current windows and
    // latency stay as they are.
    if (n <= 0 || h <= 0)
        return;

    std::vector<double> analysis(static_cast<size_t>(n));
    int offset = 0;
    const double pi = std::numbers::pi;
    // Short frames take a sine window and offset 0. With n = 2 * h the Hann below spans the whole
    // frame, and as it is the sine squared, analysis and synthesis end up with the same shape. The
    // half-sample shift keeps the values above zero here and in the other cases, which the
    // division below relies on.
    if (n < 3 * h)
    {
        for (int i = 0; i < n; ++i)
            analysis[size_t(i)] = std::sin(pi * (i + 0.5) / n);
    }
    else if (m_lowLatencyWindow)
    {
        // Squaring x moves the peak from the middle to about 0.71 of the frame, nearer the newest
        // samples. The offset stays 0, so synthesis uses the last two hops: for n = 2048 and h =
        // 512 the latency is 1024 instead of 1536.
        for (int i = 0; i < n; ++i)
        {
            const double x = (i + 0.5) / n;
            analysis[size_t(i)] = std::sqrt(0.5 - 0.5 * std::cos(2.0 * pi * x * x));
        }
    }
    else
    {
        for (int i = 0; i < n; ++i)
            analysis[size_t(i)] = 0.5 - 0.5 * std::cos(2.0 * pi * (i + 0.5) / n);
        // Counts the hops left unused after the synthesis Hann so that it sits near the middle: n
        // = 2048 and h = 512 give 1024 / 1024 = 1.
        offset = (n - 2 * h) / (2 * h);
    }

    // Synthesis: a 2H Hann placed so that analysis x synthesis is that Hann;
    // two of them one hop apart sum to 1.
    std::vector<double> synthesis(size_t(n), 0.0);
    // For n = 2048, h = 512 and offset 1 the Hann starts at 2048 - 1024 - 512 = 512 and ends at
    // 1536. The start is negative only when n is below two hops, and the range check then skips
    // the part before the frame.
    const int start = n - 2 * h - offset * h;
    for (int m = 0; m < 2 * h; ++m)
    {
        const int i = start + m;
        if (i >= 0 && i < n)
            synthesis[size_t(i)] = 0.5 - 0.5 * std::cos(2.0 * pi * (m + 0.5) / (2.0 * h));
    }
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
    {
        // Dividing by the analysis window cancels it in the product of the two. The sum must be
        // taken from the unscaled window, since g is derived from it.
        synthesis[size_t(i)] /= analysis[size_t(i)];
        sum += analysis[size_t(i)];
    }

    // Analysis samples sum to 2 (a bin-centred sinusoid of amplitude A shows
    // magnitude A); synthesis undoes that and the transform pair's factor F.
    const double g = 2.0 / sum;
    const double fft = double(std::max(f, 1));
    for (int i = 0; i < n; ++i)
    {
        analysis[size_t(i)] *= g;
        synthesis[size_t(i)] /= g * fft;
    }

    // The offset and overlap count are stored before announceLatency runs, as the latency is
    // computed from them.
    m_synthesisOffset = offset;
    m_overlapCount = 2;
    m_analysisWindow = widen(analysis, m_inputFormat.getNumOfChannels());
    m_synthesisWindow = widen(synthesis, m_outputFormat.getNumOfChannels());
    // The transform is planned again only when its size changes.
    if (f > 0 && m_transform.getSize() != f)
        m_transform.allocate(f);
    m_nodePool.reserve(hookBlocks(m_frameOutput.getCapacity()), hookBlockBytes(m_numOutputs));

    announceLatency();
}

void BaseSpectralProcessor::announceLatency()
{
    const int latency = getProcessingInfo().blockLatency;
    // The exchange stores the new value and yields the old one in one step, so listeners hear of
    // each change once and not of a repeat.
    if (m_latency.exchange(latency) != latency)
        notifyLatencyChanged();
}

void BaseSpectralProcessor::setEstimatedBlockSize(int samples)
{
    const Lock lock(getProcessingLock());
    BaseAudioProcessor::setEstimatedBlockSize(samples);
    m_blockLengths.prepareFor(samples);
    if (m_frameLength.load() > 0 && m_inputFormat.getNumOfChannels() > 0)
    {
        m_queueNodes = 0; // sized again for the range noted now
        reserveQueueNodes(0);
        reserveFrames();
    }
}

void BaseSpectralProcessor::reset()
{
    flush();
}

void BaseSpectralProcessor::flush()
{
    const Lock lock(getProcessingLock());
    announceLatency();
    // Resetting the positions forgets the waiting frames but keeps their buffers in the ring.
    for (PendingFrames& p : m_pending)
    {
        p.head = 0;
        p.count = 0;
    }
    const int channels = m_inputFormat.getNumOfChannels();
    if (channels < 1 || !(m_inputFormat.sampleRate > 0.0))
        return;
    // Zeros queued ahead of the input make the first output sample match the first input sample.
    // For n = 2048, h = 512 and offset 1 this is 2048 - 2 * 512 = 1024 zeros, and overlapAdd
    // starts reading frame 0 at that same position.
    const int priming =
        m_frameLength.load() - (m_synthesisOffset.load() + 1) * m_hopSize.load();
    if (priming > 0 && (m_primingBlock.getNumOfChannels() != channels || m_primingBlock.getNumOfSamples() != priming))
        m_primingBlock = Signal32(channels, priming, 0.0f);
    for (SignalQueue<Signal32>& q : m_inputQueues)
    {
        q = SignalQueue<Signal32>();
        if (priming > 0)
            q.add(m_primingBlock); // shared and only ever read
    }
    for (ShortBlockGatherer& g : m_gatherers)
        g.clear();
    // The queues were just replaced and have no reserved nodes, so the old count must not let
    // reserveQueueNodes return early.
    m_queueNodes = 0;
    m_blockLengths.prepareFor(getEstimatedBlockSize());
    reserveQueueNodes(0);
    reserveFrames();
}

void BaseSpectralProcessor::reserveFrames()
{
    const int n = m_frameLength.load();
    const int h = m_hopSize.load();
    const int longest = m_blockLengths.longest();
    const int channels = m_inputFormat.getNumOfChannels();
    if (n <= 0 || h <= 0 || longest < 1 || channels < 1)
        return;
    // The transform is at least as long as the frame. processFrame and synthesise apply the same
    // rule, so the sizes prepared here match theirs.
    const int f = std::max(m_fftSize.load(), n);
    // With their row tables, which the queue's copies and the transforms use.
    for (size_t i = 0; i < m_inputQueues.size(); ++i)
    {
        prepare(m_rawFrames[i], channels, n);
        m_rawFrames[i].getWritePointers();
        prepare(m_windowedBuffers[i], channels, f);
        m_windowedBuffers[i].getWritePointers();
        prepare(m_spectra[i], channels, f / 2 + 1);
        m_spectra[i].getWritePointers();
        // Zero-padded raw frames are needed only when the hook wants unwindowed frames and the
        // transform is longer than the frame.
        if (!m_windowedFrames && f > n)
        {
            prepare(m_paddedRawFrames[i], channels, f);
            m_paddedRawFrames[i].getWritePointers();
        }
    }
    // A hook may return spectra with the channel count of either format, so the larger one sets
    // the size.
    const int rows = std::max(channels, m_outputFormat.getNumOfChannels());
    prepare(m_inverse, rows, f);
    m_inverse.getWritePointers();
    // A block of the longest length completes at most this many frames; a
    // hook that holds frames back may add up to its room for one call less
    // one, and the overlap waits for one hop less than the overlap count.
    const int frames = (longest + h - 1) / h + int(std::max<size_t>(m_frameOutput.getCapacity(), 1)) - 1;
    // For blocks of up to 1000 samples, a hop of 512 and room for 4 hook frames, frames is 2 + 4 -
    // 1 = 5, and an overlap of 2 makes 7 slots.
    const size_t waiting = size_t(frames + std::max(1, m_overlapCount.load()));
    for (size_t o = 0; o < m_pending.size(); ++o)
    {
        m_pending[o].reserve(waiting, rows, n);
        // The block the caller holds, the next one and one to spare.
        m_outputPools[o].reserve(3, rows, frames * h);
    }
}

void BaseSpectralProcessor::reserveQueueNodes(int blockLength)
{
    // This runs for blocks during processing, so it stops here when the noted length changes
    // nothing and the queues are already sized. Setting m_queueNodes to 0 forces the work below.
    if (!m_blockLengths.note(blockLength) && m_queueNodes > 0)
        return;
    if (m_blockLengths.shortest() < 1)
        return;
    // Fewer than a frame stays queued between blocks (and the priming block).
    // Gathered short blocks may come between them, and one queued early
    // for each frame.
    const int frame = m_frameLength.load();
    // With 3 queued blocks, a frame of 2048 and a hop of 512 this gives 2 * 3 + 4 + 3 = 13 nodes.
    const size_t nodes =
        2 * m_blockLengths.queuedBlocks(frame) + size_t(frame / std::max(1, m_hopSize.load())) + 3;
    // The node count alone is not enough: a longer block may need no more nodes but still needs
    // longer pooled buffers.
    if (nodes <= m_queueNodes && m_blockLengths.longest() <= m_pooledLength)
        return;
    m_pooledLength = m_blockLengths.longest();
    for (SignalQueue<Signal32>& q : m_inputQueues)
        q.reserve(nodes);
    m_queueNodes = nodes;
    m_inputPools.resize(m_inputQueues.size());
    const int channels = std::max(1, m_inputFormat.getNumOfChannels());
    // The length is at least preparedShortest, because the gatherers open blocks of that size and
    // findWithRoom will not enlarge a slot.
    for (SignalBlockPool& pool : m_inputPools)
        pool.reserve(m_blockLengths.pooledCopies(frame), channels,
                     std::max(m_blockLengths.longest(), BlockLengthRange::preparedShortest));
}

Signal32 BaseSpectralProcessor::process(const Signal32& input, bool bypass)
{
    const Lock lock(getProcessingLock());
    m_singleInput[0] = input;
    runBlock(m_singleInput, m_singleOutputs, bypass);
    // Moving the result out and emptying the members leaves no extra reference here, which would
    // keep pool slots in use after the caller has let go of them. Only the first output is
    // returned.
    Signal32 result = m_singleOutputs.empty() ? Signal32() : std::move(m_singleOutputs[0]);
    m_singleInput[0] = Signal32();
    for (Signal32& s : m_singleOutputs)
        s = Signal32();
    return result;
}

void BaseSpectralProcessor::process(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass)
{
    runBlock(inputs, outputs, bypass);
}

void BaseSpectralProcessor::runBlock(const std::vector<Signal32>& inputs, std::vector<Signal32>& outputs, bool bypass)
{
    const Lock lock(getProcessingLock());
    outputs.resize(size_t(m_numOutputs));
    const int n = m_frameLength.load();
    // Until a frame length and hop are set, every output receives the first input, with no delay
    // and no hook call.
    if (n <= 0 || m_hopSize.load() <= 0)
    {
        const Signal32 pass = inputs.empty() ? Signal32() : inputs[0];
        for (Signal32& o : outputs)
            o = pass;
        return;
    }
    const size_t numInputs = std::min(inputs.size(), m_inputQueues.size());
    if (!gatherShortBlocks(inputs, numInputs))
    {
        // Gathered samples are older than this block, so they have to enter the queues first.
        queueGathered();
        // A short block the gatherers could not take (every pooled block in
        // use) is queued as it is, without sizing the queues for its length.
        if (numInputs > 0)
            reserveQueueNodes(std::max(inputs[0].getNumOfSamples(), BlockLengthRange::preparedShortest));
        for (size_t i = 0; i < numInputs; ++i)
            m_inputQueues[i].add(i < m_inputPools.size() ? copyIntoPool(m_inputPools[i], inputs[i]) : inputs[i]);
    }
    // Queue 0 sets the pace for all inputs. Each frame uses up one hop: with n = 2048, h = 512 and
    // 2600 samples queued, frames start at 2600 and 2088, and the loop ends at 1576.
    while (m_inputQueues[0].getNumOfSamples() >= n)
        processFrame(m_inputQueues.size(), bypass);
    // Each output is replaced on every call and is empty when too few frames are waiting, so its
    // length need not match the input block's.
    for (size_t o = 0; o < outputs.size(); ++o)
        outputs[o] = overlapAdd(int(o));
}

bool BaseSpectralProcessor::gatherShortBlocks(const std::vector<Signal32>& inputs, size_t numInputs)
{
    constexpr int room = BlockLengthRange::preparedShortest;
    if (numInputs == 0 || m_inputPools.size() < numInputs || m_gatherers.size() < numInputs)
        return false;
    const int n = inputs[0].getNumOfSamples();
    if (n <= 0 || n >= room)
        return false;
    bool queueFirst = false;
    // Every input is checked before anything changes. Gathering is all or nothing, with one length
    // for all inputs, so that the queues stay aligned.
    for (size_t i = 0; i < numInputs; ++i)
    {
        const Signal32& in = inputs[i];
        if (in.getData() == nullptr || in.getNumOfSamples() != n || in.getNumOfChannels() < 1)
            return false;
        const ShortBlockGatherer& g = m_gatherers[i];
        if (g.size() > 0 && (g.channels() != in.getNumOfChannels() || g.room() < n ||
                             g.size() != m_gatherers[0].size()))
            queueFirst = true;
    }
    // Emptying all gatherers together lets them start again at the same count, even if just one of
    // them could not take its block.
    if (queueFirst)
        queueGathered();
    for (size_t i = 0; i < numInputs; ++i)
        if (!m_gatherers[i].begin(m_inputPools[i], inputs[i].getNumOfChannels(), room))
        {
            // Nothing gathered into the ones begun: the blocks go as they come.
            for (size_t j = 0; j < numInputs; ++j)
                if (m_gatherers[j].size() == 0)
                    m_gatherers[j].clear();
            // Gatherers that already held samples keep them, and runBlock queues those ahead of
            // the refused blocks.
            return false;
        }
    for (size_t i = 0; i < numInputs; ++i)
        m_gatherers[i].append(inputs[i]);
    // Queued as soon as a frame can start, so frames come when they would
    // with every block queued at once.
    if (m_gatherers[0].room() == 0 || m_inputQueues[0].getNumOfSamples() + m_gatherers[0].size() >= m_frameLength.load())
        queueGathered();
    return true;
}

void BaseSpectralProcessor::queueGathered()
{
    for (size_t i = 0; i < m_gatherers.size() && i < m_inputQueues.size(); ++i)
        if (m_gatherers[i].size() > 0)
            m_inputQueues[i].add(m_gatherers[i].take());
}

void BaseSpectralProcessor::processFrame(size_t numInputs, bool bypass)
{
    const int n = m_frameLength.load();
    const int h = m_hopSize.load();
    const int f = std::max(m_fftSize.load(), n);
    // Padding goes in front of the samples, so the frame ends where the transform ends: n = 1536
    // and f = 2048 put 512 zeros first. synthesise skips the same number.
    const int padding = f - n;
    const int bins = f / 2 + 1;

    for (size_t i = 0; i < numInputs; ++i)
    {
        SignalQueue<Signal32>& queue = m_inputQueues[i];
        const int channels = queue.getNumOfChannels();
        // An input whose queue has no channels gives the hook an empty frame and spectrum, so the
        // other inputs keep their indices.
        if (channels < 1)
        {
            m_hookFrames[i] = Signal32();
            m_spectra[i] = ComplexSignal32();
            continue;
        }
        Signal32& raw = m_rawFrames[i];
        prepare(raw, channels, n);
        // Queue 0 has a full frame when this runs, but another input's queue may be shorter; the
        // missing tail is filled with silence.
        const int available = int(std::min<int64_t>(queue.getNumOfSamples(), n));
        if (available < n)
            for (int c = 0; c < channels; ++c)
                vec::zero(raw.getWritePointer(c) + available, n - available);
        // Peeking leaves the samples queued and only one hop is dropped, so the next frame sees
        // the last n - h samples again. Swapping the two calls would shift each frame by a hop.
        queue.peek(raw);
        queue.skip(h);

        Signal32& windowed = m_windowedBuffers[i];
        prepare(windowed, channels, f);
        for (int c = 0; c < channels; ++c)
        {
            float* dst = windowed.getWritePointer(c);
            vec::zero(dst, padding);
            if (const float* w = windowRow(m_analysisWindow, c, n))
                vec::mul(raw.getReadPointer(c), w, dst + padding, n);
            else
                vec::move(raw.getReadPointer(c), dst + padding, n);
        }
        prepare(m_spectra[i], channels, bins);
        m_transform.forwardReal(windowed, m_spectra[i]);

        if (m_windowedFrames)
            m_hookFrames[i] = windowed;
        else if (padding == 0)
            m_hookFrames[i] = raw;
        else
        {
            Signal32& padded = m_paddedRawFrames[i];
            prepare(padded, channels, f);
            for (int c = 0; c < channels; ++c)
            {
                float* dst = padded.getWritePointer(c);
                vec::zero(dst, padding);
                vec::move(raw.getReadPointer(c), dst + padding, n);
            }
            m_hookFrames[i] = padded;
        }
    }

    if (m_frameOutput.getNumSets() != size_t(m_numOutputs))
        m_frameOutput.reserve(4, size_t(m_numOutputs));
    m_frameOutput.clear();
    {
        const FrameScope scope(m_inFrame);
        processSpectra(m_spectra, m_hookFrames, m_frameOutput, bypass);
    }
    // Let go of the frames so that the next frame reuses their buffers.
    for (Signal32& frame : m_hookFrames)
        frame = Signal32();

    const int channels = std::max(1, m_inputQueues[0].getNumOfChannels());
    // Each frame from the hook adds one pending frame to every output, silent if its spectrum is
    // missing, so the outputs advance in step. A hook may return no frame now and several later.
    for (size_t i = 0; i < m_frameOutput.size(); ++i)
    {
        const std::vector<ComplexSignal32>& entry = m_frameOutput[i];
        for (int o = 0; o < m_numOutputs; ++o)
            synthesise(size_t(o) < entry.size() ? &entry[size_t(o)] : nullptr, o, channels);
    }
    // Lets go of the spectra, so that their owners reuse the buffers.
    m_frameOutput.clear();
}

void BaseSpectralProcessor::processSpectra(const std::vector<ComplexSignal32>& spectra,
                                           const std::vector<Signal32>& frames, SpectralFrameOutput& output,
                                           bool bypass)
{
    m_hookOutput.clear();
    m_singleCollected = false;
    // Tells the default list hook that it may leave its result in m_singleResult. The flag is
    // lowered again after the call because an overriding hook may not have used it.
    m_collectSingle = true;
    process(spectra, frames, m_hookOutput, bypass);
    m_collectSingle = false;
    if (m_singleCollected)
    {
        for (ComplexSignal32& s : m_singleResult)
            output.add(std::move(s));
        m_singleResult.clear();
        m_singleCollected = false;
    }
    for (SpectrumSets& entry : m_hookOutput)
    {
        std::vector<ComplexSignal32>& slots = output.addFrame();
        // Sets beyond the number of outputs are dropped, and slots left unfilled stay empty, which
        // synthesise turns into silence.
        for (size_t o = 0; o < slots.size() && o < entry.size(); ++o)
            slots[o] = std::move(entry[o]);
    }
    m_hookOutput.clear();
}

void BaseSpectralProcessor::synthesise(const ComplexSignal32* spectrum, int outputSet, int channels)
{
    const int n = m_frameLength.load();
    const int f = std::max(m_fftSize.load(), n);
    const int bins = f / 2 + 1;
    // The slot is taken before the spectrum is checked, because a frame that yields silence must
    // still hold its place in time.
    Signal32& frame =
        m_pending[size_t(outputSet)].pushSlot(std::max(channels, m_outputFormat.getNumOfChannels()), n);

    // A spectrum of the wrong size contributes silence rather than re-planning
    // the transform on this thread.
    if (spectrum == nullptr || spectrum->getData() == nullptr || spectrum->getNumOfChannels() < 1 ||
        spectrum->getNumOfSamples() != bins)
    {
        prepare(frame, channels, n);
        for (int c = 0; c < channels; ++c)
            vec::zero(frame.getWritePointer(c), n);
        return;
    }
    const int rows = spectrum->getNumOfChannels();
    prepare(m_inverse, rows, f);
    m_transform.inverseReal(*spectrum, m_inverse);
    prepare(frame, rows, n);
    for (int c = 0; c < rows; ++c)
    {
        // Skips the leading padding that processFrame put before the frame.
        const float* src = m_inverse.getReadPointer(c) + (f - n);
        if (const float* w = windowRow(m_synthesisWindow, c, n))
            vec::mul(src, w, frame.getWritePointer(c), n);
        else
            vec::move(src, frame.getWritePointer(c), n);
    }
}

Signal32 BaseSpectralProcessor::overlapAdd(int outputSet)
{
    PendingFrames& pending = m_pending[size_t(outputSet)];
    const int n = m_frameLength.load();
    const int h = m_hopSize.load();
    const int b = m_synthesisOffset.load();
    const int overlap = std::max(1, m_overlapCount.load());
    // Each output hop needs overlap frames, so k + 1 hops are ready. With 3 frames waiting and an
    // overlap of 2, k is 1, two hops come out and one frame stays for the next call.
    const int k = int(pending.count) - overlap;
    if (k < 0)
        return Signal32();
    const int length = (k + 1) * h;
    const int channels = pending.at(0).getNumOfChannels();

    Signal32 fresh;
    Signal32* out = m_outputPools[size_t(outputSet)].find(channels, length);
    // With every pooled block still held elsewhere, a new buffer is allocated rather than
    // overwriting one in use.
    if (out == nullptr)
    {
        fresh = Signal32(channels, length);
        out = &fresh;
    }
    for (int hop = 0; hop <= k; ++hop)
    {
        for (int c = 0; c < channels; ++c)
            vec::zero(out->getWritePointer(c) + hop * h, h);
        for (int j = 0; j < overlap; ++j)
        {
            Signal32& frame = pending.at(size_t(j));
            // With n = 2048, h = 512 and b = 1 the oldest frame is read from 1024 and the next
            // from 512. These are the falling and rising halves of the synthesis Hann, which add
            // up to 1.
            const int start = n - (j + b + 1) * h;
            if (start < 0 || start + h > frame.getNumOfSamples())
                continue;
            const int rows = std::min(channels, frame.getNumOfChannels());
            for (int c = 0; c < rows; ++c)
                vec::addInPlace(frame.getReadPointer(c) + start, out->getWritePointer(c) + hop * h, h);
        }
        // Dropping the oldest frame only after its hop is summed makes index 0 the right start for
        // the next hop.
        pending.popFront();
    }
    return *out;
}

void BaseSpectralProcessor::process(const std::vector<ComplexSignal32>& spectra, const std::vector<Signal32>& frames,
                                    SpectrumSetList& output, bool bypass)
{
    if (spectra.empty() || frames.empty())
        return;
    // Comparing the address limits the shortcut to the list that processSpectra passed in; a call
    // with another list takes the path below.
    if (m_collectSingle && &output == &m_hookOutput)
    {
        // Called from processSpectra: its frames go over without the lists of
        // one spectrum each.
        m_collectSingle = false;
        m_singleResult = process(spectra[0], frames[0], bypass);
        m_singleCollected = true;
        return;
    }
    // By default only the first input is processed, and each spectrum returned becomes a frame of
    // its own with a single set.
    SpectrumList result = process(spectra[0], frames[0], bypass);
    output.clear();
    for (ComplexSignal32& s : result)
        output.emplace_back().push_back(std::move(s));
}

SpectrumList BaseSpectralProcessor::process(const ComplexSignal32& spectrum, const Signal32& frame, bool bypass)
{
    // The two default hooks call each other; a subclass that overrides
    // neither gets no output instead of endless recursion.
    if (m_forwardingHook)
        return spectrumList();
    m_forwardingHook = true;
    // Reaches a subclass that overrides only the list hook: the one spectrum and frame are wrapped
    // as input 0, and the first set of each returned frame comes back. Other sets are dropped and
    // frames without sets are skipped.
    std::vector<ComplexSignal32> spectra { spectrum };
    std::vector<Signal32> frames { frame };
    SpectrumSetList output(hookResource());
    process(spectra, frames, output, bypass);
    m_forwardingHook = false;
    SpectrumList result = spectrumList();
    for (SpectrumSets& entry : output)
        if (!entry.empty())
            result.push_back(std::move(entry.front()));
    return result;
}

// FrameSpectrumProcessor -----------------------------------------------------

void FrameSpectrumProcessor::processSpectra(const std::vector<ComplexSignal32>& spectra,
                                            const std::vector<Signal32>& frames, SpectralFrameOutput& output,
                                            bool bypass)
{
    if (spectra.empty() || frames.empty())
        return;
    // Goes straight to the frame output without building lists. A null result adds no frame, so
    // the outputs do not advance for this call.
    if (const ComplexSignal32* y = processFrameSpectrum(spectra[0], frames[0], bypass))
        output.add(*y);
}

SpectrumList FrameSpectrumProcessor::process(const ComplexSignal32& spectrum, const Signal32& frame, bool bypass)
{
    // Gives the same result in list form for callers of the single-spectrum hook: one spectrum, or
    // an empty list when processFrameSpectrum returns null.
    SpectrumList result = spectrumList();
    if (const ComplexSignal32* y = processFrameSpectrum(spectrum, frame, bypass))
        result.push_back(*y);
    return result;
}
} // namespace velk::audio

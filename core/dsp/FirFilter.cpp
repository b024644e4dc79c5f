/*
 * Convolves blocks of audio with one or more impulse responses. Input goes into the ring history;
 * a direct head covers the first 128 taps, and Partition objects cover the rest by FFT, queueing
 * finished output in an OutputRing. For a block length that suits it, one block partition replaces
 * the head and the partitions it covers. processInternal keeps a strict order: add the input,
 * choose the layout, write the head or block partition, add the other partitions, advance the read
 * position. New responses and resets empty the queues, which then refill from history. In uniform
 * mode detail::UniformPartitions does the work instead.
 */
#include "core/dsp/FirFilter.h"

#include "core/dsp/FirFilterUniform.h"

#include "core/vector/DspOps.h"
#include "core/vector/VectorOps.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace velk::audio
{
namespace
{
// Number of taps computed directly. It is also the size and offset of the first partition, and the
// shortest block length that gets a block partition.
constexpr int kHeadLength = 128;

// Smallest power of two not below v (1 for v <= 1).
int nextPowerOfTwo(int v)
{
    // 128 stays 128 and 129 gives 256.
    int p = 1;
    while (p < v)
        p <<= 1;
    return p;
}

bool isPowerOfTwo(int v)
{
    // v & (v - 1) clears the lowest set bit, which leaves zero when there was just one: 128 & 127
    // is 0, while 96 & 95 is 64.
    return v > 0 && (v & (v - 1)) == 0;
}

int wrap(long long position, int capacity)
{
    // The remainder keeps the sign of the position: -3 in a ring of 8 gives -3, which becomes
    // index 5.
    long long r = position % capacity;
    return static_cast<int>(r < 0 ? r + capacity : r);
}

// A block of the given shape whose buffer this holder alone owns; reuses the
// old buffer when nobody else holds it and it is large enough.
void prepareBlock(Signal32& block, int channels, int length)
{
    if (block.getData() == nullptr || block.getData().use_count() > 1)
        block = Signal32(channels, length);
    else
        block.setSize(channels, length);
}
} // namespace

// ---------------------------------------------------------------------------
// CircularBuffer

template <typename Block>
void CircularBuffer<Block>::add(const Block& block)
{
    // Leaves readPosition alone, so the new block starts at offset 0 for the readers until
    // advanceRead moves past it.
    const int n = block.getNumOfSamples();
    if (block.getData() == nullptr || n <= 0)
        return;
    // A negative count means that none is set yet; the first block then decides it.
    if (numChannels < 0)
        numChannels = block.getNumOfChannels();
    if (n > maxBlockLength)
    {
        const int newMax = std::max(n, 2 * maxBlockLength);
        // The capacity beyond the longest block is the past that readers rely on, so it is kept.
        // With capacity 1000, a longest block of 100 and n = 150, the longest block becomes 200
        // and the capacity 1100. The sum needs the old maxBlockLength, so that is updated
        // afterwards.
        resize(newMax + capacity - maxBlockLength);
        maxBlockLength = newMax;
    }
    if (buffer.getData() == nullptr)
        buffer = Block(numChannels, capacity, Sample(0));

    // With capacity 10, writePosition 8 and n = 5, two samples go to the end of the row and three
    // to its front.
    const int first = std::min(n, capacity - writePosition);
    const int available = std::min(numChannels, block.getNumOfChannels());
    for (int c = 0; c < numChannels; ++c)
    {
        Sample* row = buffer.getWritePointer(c);
        if (c < available)
        {
            const Sample* src = block.getReadPointer(c);
            std::memcpy(row + writePosition, src, sizeof(Sample) * static_cast<std::size_t>(first));
            std::memcpy(row, src + first, sizeof(Sample) * static_cast<std::size_t>(n - first));
        }
        else
        {
            // A block without this channel feeds silence to it.
            std::fill(row + writePosition, row + writePosition + first, Sample(0));
            std::fill(row, row + (n - first), Sample(0));
        }
    }
    writePosition = (writePosition + n) % capacity;
}

template <typename Block>
void CircularBuffer<Block>::peek(int offset, int channel, Sample* dst, int length) const
{
    if (length <= 0)
        return;
    if (buffer.getData() == nullptr || capacity < 1)
    {
        std::fill(dst, dst + length, Sample(0));
        return;
    }
    const Sample* row = buffer.getReadPointer(channel);
    // Offsets count from readPosition, so negative ones reach into past input. The sum is made in
    // 64 bits before it is wrapped.
    int position = wrap(static_cast<long long>(readPosition) + offset, capacity);
    int done = 0;
    while (done < length)
    {
        const int piece = std::min(length - done, capacity - position);
        std::memcpy(dst + done, row + position, sizeof(Sample) * static_cast<std::size_t>(piece));
        done += piece;
        position = 0;
    }
}

template <typename Block>
const typename Block::SampleType* CircularBuffer<Block>::contiguous(int offset, int channel, int length) const
{
    // Null tells the caller to fall back to peek, because the range wraps or nothing is stored.
    // The pointer leads into the ring itself, so it must not be kept across an add or a resize.
    if (buffer.getData() == nullptr || capacity < 1 || length > capacity)
        return nullptr;
    const int position = wrap(static_cast<long long>(readPosition) + offset, capacity);
    if (position + length > capacity)
        return nullptr;
    return buffer.getReadPointer(channel) + position;
}

template <typename Block>
void CircularBuffer<Block>::peek(int offset, Sample* const* rows, int length) const
{
    for (int c = 0; c < numChannels; ++c)
        peek(offset, c, rows[c], length);
}

template <typename Block>
void CircularBuffer<Block>::peek(int offset, Block& out) const
{
    // numChannels may still be -1, which counts as no channels here. Rows of out beyond the ring's
    // channels keep what they had.
    const int channels = std::min(out.getNumOfChannels(), std::max(numChannels, 0));
    for (int c = 0; c < channels; ++c)
        peek(offset, c, out.getWritePointer(c), out.getNumOfSamples());
}

template <typename Block>
void CircularBuffer<Block>::resize(int newCapacity)
{
    if (newCapacity <= capacity)
        return;
    if (numChannels >= 0 && buffer.getData() != nullptr)
    {
        // The zeroed gap opens at the write position, where it reads as input older than all that
        // was stored. From capacity 8 to 12 with writePosition 3, samples 0 to 2 stay, samples 3
        // to 7 move to 7 to 11, and 3 to 6 are silence.
        Block grown(numChannels, newCapacity, Sample(0));
        const int tail = capacity - writePosition;
        for (int c = 0; c < numChannels; ++c)
        {
            const Sample* src = buffer.getReadPointer(c);
            Sample* dst = grown.getWritePointer(c);
            std::memcpy(dst, src, sizeof(Sample) * static_cast<std::size_t>(writePosition));
            std::memcpy(dst + newCapacity - tail, src + writePosition, sizeof(Sample) * static_cast<std::size_t>(tail));
        }
        // Equal read and write positions mean that nothing is unread, so in that case the read
        // position stays with the write position instead of moving with the tail.
        buffer = grown;
        // Unread samples that wrapped moved with the tail.
        if (readPosition > writePosition)
            readPosition += newCapacity - capacity;
    }
    capacity = newCapacity;
}

template <typename Block>
void CircularBuffer<Block>::reserve(int channels, int longestBlock)
{
    setNumChannels(channels);
    if (longestBlock > maxBlockLength)
    {
        const int newMax = std::max(longestBlock, 2 * maxBlockLength);
        resize(newMax + capacity - maxBlockLength);
        maxBlockLength = newMax;
    }
    // Allocated here so that the first add finds its buffer.
    if (buffer.getData() == nullptr && numChannels > 0)
        buffer = Block(numChannels, capacity, Sample(0));
}

template <typename Block>
bool CircularBuffer<Block>::copySamplesFrom(const CircularBuffer& other)
{
    if (this == &other)
        return true;
    // A false result leaves this ring untouched, and so does the ownership check below: both come
    // before the positions are changed.
    if (numChannels != other.numChannels || capacity < 1)
        return false;
    // The distance from read to write position, carried over so that the reader stands equally far
    // behind the newest sample in this ring.
    const int unread = wrap(static_cast<long long>(other.writePosition) - other.readPosition, std::max(other.capacity, 1));
    if (other.buffer.getData() == nullptr)
    {
        // other holds silence only.
        clearSamples();
        writePosition = other.writePosition % capacity;
        readPosition = wrap(static_cast<long long>(writePosition) - unread, capacity);
        return true;
    }
    // Samples are written in place and nothing is allocated, so the buffer must exist and have no
    // other holder.
    if (buffer.getData() == nullptr || buffer.getData().use_count() > 1)
        return false;
    // The most recent samples end at the same write position (modulo this
    // capacity); older room reads as silence.
    writePosition = other.writePosition % capacity;
    readPosition = wrap(static_cast<long long>(writePosition) - unread, capacity);
    const int common = std::min(capacity, other.capacity);
    for (int c = 0; c < numChannels; ++c)
    {
        const Sample* src = other.buffer.getReadPointer(c);
        Sample* dst = buffer.getWritePointer(c);
        int from = other.writePosition;
        int to = writePosition;
        // Walks backwards from both write positions, newest sample first. Copying from capacity 8
        // into 12 fills the 8 newest places and sets the 4 older ones to zero.
        for (int k = 0; k < capacity; ++k)
        {
            from = from == 0 ? other.capacity - 1 : from - 1;
            to = to == 0 ? capacity - 1 : to - 1;
            dst[to] = k < common ? src[from] : Sample(0);
        }
    }
    return true;
}

template <typename Block>
void CircularBuffer<Block>::clearSamples()
{
    // The positions and the capacity stay, so the stream runs on with a silent past. Without a
    // buffer there is nothing to clear, since peek gives silence then.
    if (buffer.getData() == nullptr)
        return;
    for (int c = 0; c < numChannels; ++c)
    {
        Sample* row = buffer.getWritePointer(c);
        std::fill(row, row + capacity, Sample(0));
    }
}

template <typename Block>
void CircularBuffer<Block>::clearAll()
{
    // capacity and maxBlockLength survive, so the next add allocates a ring with the same room.
    // The channel count of -1 lets that block choose its own.
    buffer = Block();
    writePosition = 0;
    readPosition = 0;
    numChannels = -1;
}

template <typename Block>
void CircularBuffer<Block>::advanceRead(int n)
{
    // An empty ring has no valid remainder, so its position is simply 0.
    readPosition = capacity < 1 ? 0 : wrap(static_cast<long long>(readPosition) + n, capacity);
}

// The member definitions are in this source file, so the block types in use have to be
// instantiated here.
template class CircularBuffer<Signal32>;
template class CircularBuffer<Signal64>;

// ---------------------------------------------------------------------------
// Partition

// Output computed ahead: rows x capacity ring, count samples from start.
struct OutputRing
{
    // A row is a channel in Partition::process and a response in Partition::processSummed. Queue
    // position 0 is the next sample due for output.
    Signal32 data;
    int rows = 0;
    int capacity = 0;
    int start = 0;
    int count = 0;

    void clear()
    {
        start = 0;
        count = 0;
    }

    // Unlike clear, this keeps count: the queued stretch still has to be played out, but as zeros.
    // After clear the partition computes that stretch again from the history.
    void silence()
    {
        for (int r = 0; r < rows && capacity > 0; ++r)
        {
            float* row = data.getWritePointer(r);
            for (int i = 0; i < count; ++i)
                row[(start + i) % capacity] = 0.0f;
        }
    }

    // Room for needed samples of rowCount rows, keeping what is queued.
    void reserve(int rowCount, int needed)
    {
        // The rows change their meaning or number, so queued samples cannot be carried over.
        if (rowCount != rows)
        {
            rows = rowCount;
            capacity = 0;
            clear();
            data = Signal32();
        }
        if (needed <= capacity)
            return;
        // Growing by at least half keeps a slowly rising need from reallocating every time: a
        // capacity of 1000 asked for 1001 becomes 1500.
        const int newCapacity = std::max(needed, capacity + capacity / 2);
        Signal32 grown(rows, newCapacity);
        for (int r = 0; r < rows; ++r)
        {
            float* dst = grown.getWritePointer(r);
            // read takes a remainder by the old capacity, which is 0 for a ring that was never
            // filled; count is 0 then too. What it copies comes out unwrapped, which is why start
            // can return to 0.
            if (count > 0)
                read(r, 0, dst, count);
        }
        data = grown;
        capacity = newCapacity;
        start = 0;
    }

    void read(int row, int from, float* dst, int n) const
    {
        const float* src = data.getReadPointer(row);
        int position = (start + from) % capacity;
        int done = 0;
        while (done < n)
        {
            const int piece = std::min(n - done, capacity - position);
            std::memcpy(dst + done, src + position, sizeof(float) * static_cast<std::size_t>(piece));
            done += piece;
            position = 0;
        }
    }

    // Writes n samples at queue position `at` (relative to start).
    void write(int row, int at, const float* src, int n)
    {
        // count is not changed, so that every row can be written at the same queue position before
        // the caller raises it once.
        float* dst = data.getWritePointer(row);
        int position = (start + at) % capacity;
        int done = 0;
        while (done < n)
        {
            const int piece = std::min(n - done, capacity - position);
            std::memcpy(dst + position, src + done, sizeof(float) * static_cast<std::size_t>(piece));
            done += piece;
            position = 0;
        }
    }

    // Zeroes n samples at queue position `at` (relative to start).
    void zero(int row, int at, int n)
    {
        float* dst = data.getWritePointer(row);
        int position = (start + at) % capacity;
        int done = 0;
        while (done < n)
        {
            const int piece = std::min(n - done, capacity - position);
            std::fill(dst + position, dst + position + piece, 0.0f);
            done += piece;
            position = 0;
        }
    }

    // Takes n samples of row into dst (added to dst when accumulate is set).
    void take(int row, float* dst, int n, bool accumulate) const
    {
        // Leaves start and count alone: the caller takes all rows first and then calls consume
        // once. n must not exceed count, or stale samples would be read.
        const float* src = data.getReadPointer(row);
        int position = start;
        int done = 0;
        while (done < n)
        {
            const int piece = std::min(n - done, capacity - position);
            if (accumulate)
                vec::addInPlace(src + position, dst + done, piece);
            else
                std::memcpy(dst + done, src + position, sizeof(float) * static_cast<std::size_t>(piece));
            done += piece;
            position = 0;
        }
    }

    void consume(int n)
    {
        start = capacity > 0 ? (start + n) % capacity : 0;
        count -= n;
    }
};

class FirFilter::Partition
{
public:
    Partition(int channels, int responses, int firstTap, int blockSize)
        : numResponses(responses), numChannels(channels), fftSize(2 * blockSize), size(blockSize), offset(firstTap),
          queues(static_cast<std::size_t>(std::max(responses, 0))),
          responseSpectra(static_cast<std::size_t>(std::max(responses, 0)))
    {
        // The transform is twice as long as the partition, so that half of each inverse result is
        // free of wrap-around. A real transform of 2 x size samples has size + 1 distinct bins,
        // hence the width of the spectra.
        fft.allocate(fftSize);
        inputBlock = Signal32(numChannels, fftSize);
        inputSpectrum = ComplexSignal32(numChannels, size + 1);
        productSpectrum = ComplexSignal32(1, size + 1);
        outputBlock = Signal32(1, fftSize);
    }

    // Spectra of taps offset .. offset + size - 1 of each response (taps at or
    // beyond usedLength count as zero), scaled by 1 / fftSize so that the
    // unscaled round trip comes out right.
    void setImpulseResponses(const std::vector<Signal32>& responses, int usedLength)
    {
        const float scale = 1.0f / static_cast<float>(fftSize);
        // The output block serves as scratch: it is rewritten before every use.
        float* t = outputBlock.getWritePointer(0);
        silent = true;
        for (std::size_t i = 0; i < responses.size() && i < responseSpectra.size(); ++i)
        {
            const Signal32& response = responses[i];
            const int length = std::min(response.getNumOfSamples(), usedLength);
            // With 300 taps, offset 256 and size 128, count is 44 and the other taps stay zero. A
            // response that ends before offset gives 0.
            const int count = std::clamp(length - offset, 0, size);
            ComplexSignal32& spectrum = responseSpectra[i];
            // A swap of responses rewrites the kept spectra in place.
            if (spectrum.getData() == nullptr || spectrum.getNumOfChannels() != numChannels
                || spectrum.getNumOfSamples() != size + 1)
                spectrum = ComplexSignal32(numChannels, size + 1);
            for (int c = 0; c < numChannels; ++c)
            {
                // Taps fill at most the first half. The zeros behind them limit the wrap-around of
                // the circular convolution to the first size outputs of a segment.
                vec::zero(t, fftSize);
                if (count > 0 && c < response.getNumOfChannels())
                {
                    const float* taps = response.getReadPointer(c) + offset;
                    vec::mulC(taps, scale, t, count);
                    silent = silent && std::all_of(taps, taps + count, [](float v) { return v == 0.0f; });
                }
                fft.forward(t, spectrum.getWritePointer(c));
            }
        }
    }

    void clearQueues()
    {
        for (auto& q : queues)
            q.clear();
    }

    void silenceQueues()
    {
        for (auto& q : queues)
            q.silence();
    }

    // Overlap-save segments due for the next n outputs, added (or written)
    // into outputs. summed: one row per response into outputs[0].
    void process(const CircularBuffer<Signal32>& history, std::vector<Signal32>& outputs, int n, bool accumulate,
                 std::vector<SharedInput>& shared)
    {
        const int rows = numChannels;
        for (auto& q : queues)
            q.reserve(rows, ringLength(history, n));
        const int queued = queues.empty() ? 0 : queues[0].count;
        // Counts the segments whose input has fully arrived, that is (offset + n - queued) / size
        // rounded down. With size and offset 128, n = 64 and an empty queue it is (128 + 128 + 64)
        // / 128 - 1 = 1: 128 outputs are made, 64 are taken and 64 wait. With 128 queued it would
        // be 0, and the queue alone would serve the block.
        const int count = (size + offset - queued + n) / size - 1;
        for (int i = 0; i < count; ++i)
        {
            // Relative to the start of the current block. The second half of the segment, moved on
            // by offset taps, lands on outputs queued + i * size onwards. In the example above
            // position is -256, and the segment gives outputs 0 to 127.
            const int position = i * size - (size + offset - queued);
            if (isSilent(history, position))
            {
                // The ring still holds samples from an earlier lap here, so the silence has to be
                // written.
                for (auto& q : queues)
                    for (int c = 0; c < numChannels; ++c)
                        q.zero(c, queued + i * size, size);
                continue;
            }
            const ComplexSignal32& input = transformInput(history, position, shared);
            for (int v = 0; v < numResponses; ++v)
            {
                for (int c = 0; c < numChannels; ++c)
                {
                    vec::mulComplex(input.getReadPointer(c),
                                    responseSpectra[static_cast<std::size_t>(v)].getReadPointer(c),
                                    productSpectrum.getWritePointer(0), size + 1);
                    fft.inverseInPlace(productSpectrum.getWritePointer(0), outputBlock.getWritePointer(0));
                    // The first size samples of the inverse are spoilt by wrap-around, so the
                    // second half is the valid output.
                    queues[static_cast<std::size_t>(v)].write(c, queued + i * size, outputBlock.getReadPointer(0) + size,
                                                               size);
                }
            }
        }
        for (int v = 0; v < numResponses; ++v)
        {
            OutputRing& q = queues[static_cast<std::size_t>(v)];
            // Raised after all segments are written, since their queue positions were computed
            // from the old count. The count must then reach n, which holds because offset is at
            // least size for a tail partition, and n equals size for the block partition.
            q.count += std::max(count, 0) * size;
            for (int c = 0; c < numChannels; ++c)
                q.take(c, outputs[static_cast<std::size_t>(v)].getWritePointer(c), n, accumulate);
            q.consume(n);
        }
    }

    void processSummed(const CircularBuffer<Signal32>& history, Signal32& output, int n, bool accumulate,
                       std::vector<SharedInput>& shared)
    {
        if (queues.empty())
            return;
        OutputRing& q = queues[0];
        q.reserve(numResponses, ringLength(history, n));
        const int queued = q.count;
        const int count = (size + offset - queued + n) / size - 1;
        for (int i = 0; i < count; ++i)
        {
            const int position = i * size - (size + offset - queued);
            if (isSilent(history, position))
            {
                for (int j = 0; j < numResponses; ++j)
                    q.zero(j, queued + i * size, size);
                continue;
            }
            const ComplexSignal32& input = transformInput(history, position, shared);
            for (int j = 0; j < numResponses; ++j)
            {
                const ComplexSignal32& spectrum = responseSpectra[static_cast<std::size_t>(j)];
                std::complex<float>* product = productSpectrum.getWritePointer(0);
                // The products of all channels are added as spectra, so a response needs one
                // inverse transform however many channels it has. The first product overwrites the
                // old content and the others add to it.
                vec::mulComplex(input.getReadPointer(0), spectrum.getReadPointer(0), product, size + 1);
                for (int c = 1; c < numChannels; ++c)
                    vec::mulAccumulate(input.getReadPointer(c), spectrum.getReadPointer(c), product, size + 1);
                fft.inverseInPlace(product, outputBlock.getWritePointer(0));
                q.write(j, queued + i * size, outputBlock.getReadPointer(0) + size, size);
            }
        }
        q.count += std::max(count, 0) * size;
        for (int j = 0; j < numResponses; ++j)
            q.take(j, output.getWritePointer(j), n, accumulate);
        q.consume(n);
    }

    int numResponses;
    int numChannels;
    int fftSize;
    // Number of taps covered, and also the number of outputs a segment yields.
    int size;
    // Index of the first tap covered, which is also how far ahead of the block the output can be
    // computed.
    int offset;
    // False while a block partition covers these taps.
    bool active = true;
    // Every tap of every response is zero here: the partition would only add
    // zeros, so it does not run.
    bool silent = false;

    // Queue room for blocks up to maxBlockLength, taken ahead so that a
    // partition that starts to run (its taps no longer silent, or active
    // again) does not allocate on the processing thread.
    void reserveQueues(bool summed, int maxBlockLength)
    {
        if (summed)
        {
            // Summed output uses the first queue alone, with one row per response.
            if (!queues.empty())
                queues[0].reserve(numResponses, offset + size + maxBlockLength);
            return;
        }
        for (auto& q : queues)
            q.reserve(numChannels, offset + size + maxBlockLength);
    }

private:
    // Room for the longest block the history takes, not only this one.
    int ringLength(const CircularBuffer<Signal32>& history, int n) const
    {
        // Segments are computed once their input is complete, so at most offset + n samples are
        // queued before the take; size is extra room.
        return offset + size + std::max(n, history.getMaxBlockLength());
    }

    // True when the 2 x size input samples from position are all zero in every
    // channel: the segment's share of the output is then exactly zero, with
    // no transform.
    bool isSilent(const CircularBuffer<Signal32>& history, int position)
    {
        // An exact comparison: the faintest sample counts as sound, while a negative zero still
        // counts as silence.
        const auto zero = [](const float* x, int n) {
            for (int i = 0; i < n; ++i)
                if (x[i] != 0.0f)
                    return false;
            return true;
        };
        for (int c = 0; c < numChannels; ++c)
        {
            // Looks at the ring directly where it can. A segment that wraps is first joined in
            // inputBlock.
            const float* direct = history.contiguous(position, c, fftSize);
            if (direct == nullptr)
            {
                float* segment = inputBlock.getWritePointer(c);
                history.peek(position, c, segment, fftSize);
                direct = segment;
            }
            if (!zero(direct, fftSize))
                return false;
        }
        return true;
    }

    // The spectrum of the 2 x size input samples from position: taken from a
    // partition of the same size that transformed that segment earlier in
    // this call (the same transform of the same samples), else made here and
    // offered to the partitions after this one.
    const ComplexSignal32& transformInput(const CircularBuffer<Signal32>& history, int position,
                                          std::vector<SharedInput>& shared)
    {
        // A partition keeps one input spectrum, so it has at most one entry here. When it
        // transforms another segment the entry moves to the new position, because the old spectrum
        // is overwritten.
        SharedInput* own = nullptr;
        for (SharedInput& e : shared)
        {
            if (e.owner == this)
                own = &e;
            else if (e.size == size && e.position == position)
                return e.owner->inputSpectrum;
        }
        // Adds an entry only within the reserved capacity. Growth would allocate during
        // processing; a partition that finds no room still works, but cannot offer its spectrum to
        // others.
        if (own == nullptr && shared.size() < shared.capacity())
        {
            shared.push_back({size, position, this});
            own = &shared.back();
        }
        if (own != nullptr)
            own->position = position;
        for (int c = 0; c < numChannels; ++c)
        {
            // Straight from the ring when the segment is in one aligned piece.
            const float* direct = history.contiguous(position, c, fftSize);
            // The mask tests for a 16-byte boundary. Other addresses go through inputBlock.
            if (direct != nullptr && (reinterpret_cast<std::uintptr_t>(direct) & 15u) == 0)
            {
                fft.forward(direct, inputSpectrum.getWritePointer(c));
                continue;
            }
            float* segment = inputBlock.getWritePointer(c);
            history.peek(position, c, segment, fftSize);
            fft.forward(segment, inputSpectrum.getWritePointer(c));
        }
        return inputSpectrum;
    }

    FourierTransform fft;
    Signal32 inputBlock;
    // Has to stay intact until the end of the call, because later partitions may read it through
    // the shared list.
    ComplexSignal32 inputSpectrum;
    ComplexSignal32 productSpectrum;
    // Holds the inverse transform while processing and the padded taps while responses are set, so
    // neither survives the other.
    Signal32 outputBlock;
    // One queue per response. All are filled and consumed together, so the first one's count
    // stands for the others.
    std::vector<OutputRing> queues;
    std::vector<ComplexSignal32> responseSpectra;
};

// ---------------------------------------------------------------------------
// FirFilter

FirFilter::FirFilter() = default;

FirFilter::FirFilter(const Signal32& impulseResponse)
{
    setImpulseResponse(impulseResponse);
}

FirFilter::FirFilter(const FirFilter& other)
{
    *this = other;
}

FirFilter& FirFilter::operator=(const FirFilter& other)
{
    if (this == &other)
        return *this;
    history = other.history;
    impulseResponses = other.impulseResponses;
    partitions.clear();
    // Partitions are held by unique pointers, so they are copied one by one, with their spectra
    // and queued output.
    for (const auto& p : other.partitions)
        partitions.push_back(std::make_unique<Partition>(*p));
    blockPartition = other.blockPartition ? std::make_shared<Partition>(*other.blockPartition) : nullptr;
    spareBlockPartitions.clear();
    numChannels = other.numChannels;
    numResponses = other.numResponses;
    lastBlockSize = other.lastBlockSize;
    blockPartitionSize = other.blockPartitionSize;
    coveredLength = other.coveredLength;
    firstLength = other.firstLength;
    layoutCount = other.layoutCount;
    extraHalfPartitions = other.extraHalfPartitions;
    pairedTransforms = other.pairedTransforms;
    keepsPastInput = other.keepsPastInput;
    heads = other.heads;
    // Working blocks are not copied; they are allocated again when first used.
    headInput = Signal32();
    directInput = Signal32();
    partitionSizes = other.partitionSizes;
    // The entries point to partitions of the filter they were made in, so they must not be carried
    // over. The reserve is needed because transformInput adds no entry beyond the capacity.
    sharedInputs.clear();
    sharedInputs.reserve(partitions.size() + 1);
    outputs.clear();
    summedOutput = Signal32();
    uniform = other.uniform ? std::make_unique<detail::UniformPartitions>(*other.uniform) : nullptr;
    return *this;
}

// Defaulted here and not in the header, because the unique pointers need the complete Partition
// type to destroy it.
FirFilter::FirFilter(FirFilter&&) noexcept = default;
FirFilter& FirFilter::operator=(FirFilter&&) noexcept = default;
FirFilter::~FirFilter() = default;

void FirFilter::setImpulseResponse(const Signal32& impulseResponse)
{
    // Through a kept list, so that a swap of one response allocates nothing.
    singleResponse.resize(1);
    singleResponse[0] = impulseResponse;
    setMultipleIRs(singleResponse);
    // Lets go of the response, so that the kept list does not hold on to its buffer.
    singleResponse[0] = Signal32();
}

void FirFilter::clearLayout()
{
    // The input history goes too, so a filter with a new shape starts from silence. The response
    // list and the sizes are left to the callers.
    history.clearAll();
    partitions.clear();
    partitionSizes.clear();
    blockPartition.reset();
    spareBlockPartitions.clear();
}

void FirFilter::keepSpareBlockPartition(std::shared_ptr<Partition> partition)
{
    if (partition == nullptr)
        return;
    // Reserved once at full size, so that later calls, which can come from a change of block
    // length while processing, do not reallocate the list.
    if (spareBlockPartitions.capacity() < maxSpareBlockPartitions)
        spareBlockPartitions.reserve(maxSpareBlockPartitions);
    if (spareBlockPartitions.size() == maxSpareBlockPartitions)
        spareBlockPartitions.erase(spareBlockPartitions.begin()); // the oldest
    spareBlockPartitions.push_back(std::move(partition));
}

void FirFilter::setUniformPartitionSize(int size, int coarseSize)
{
    size = std::max(size, 0);
    // The coarse size must be a larger multiple of size: with 128, 512 is accepted, while 300 or
    // 128 turns it off.
    coarseSize = size > 0 && coarseSize > size && coarseSize % size == 0 ? coarseSize : 0;
    if (size == getUniformPartitionSize() && coarseSize == getCoarsePartitionSize())
        return;
    uniform = size > 0 ? std::make_unique<detail::UniformPartitions>(size, coarseSize) : nullptr;
    if (uniform && pairedTransforms)
        uniform->setPairedTransforms(true);
    clearLayout();
    // Resets the shape so that the next responses build their layout from nothing, and the block
    // length so that the next block is examined again.
    numResponses = 0;
    numChannels = 0;
    lastBlockSize = -1;
    blockPartitionSize = -1;
    if (!impulseResponses.empty())
        setMultipleIRs(std::vector<Signal32>(impulseResponses));
}

int FirFilter::adaptiveLargestSizeFor(int size)
{
    // Measured with stereo responses of 4096 to 23040 taps: partitions of
    // 441 to 500 samples run in half to three quarters of the time through
    // transforms of 1024 points than through ones of twice their size; at
    // 384 the two are even, below it the own size wins for long responses.
    const int power = nextPowerOfTwo(size);
    // In whole numbers, size must exceed three quarters of the next power of two. For 441 that is
    // 1764 > 1536, so 512 is returned. For 384 both sides are 1536, so 384 is kept.
    return size > 2 && !isPowerOfTwo(size) && 4 * static_cast<long long>(size) > 3 * static_cast<long long>(power)
               ? power
               : size;
}

void FirFilter::setAdaptiveUniformPartitionSize(int size, int coarseSize)
{
    size = std::max(size, 0);
    const int largest = adaptiveLargestSizeFor(size);
    coarseSize = size >= 2 && coarseSize > largest && coarseSize % largest == 0 ? coarseSize : 0;
    // An equal adaptive layout is left as it is, along with its running state. Otherwise
    // everything below starts afresh.
    if (uniform && uniform->isAdaptive() && uniform->getLargestSize() == largest &&
        uniform->getSmallestSize() == size / 2 && uniform->getCoarsePartitionSize() == coarseSize)
        return;
    // The state of a uniform layout first, then its adaptive form.
    setUniformPartitionSize(largest);
    // Half of a smaller size would be 0 and could not serve as the smallest partition, so the
    // plain uniform state set above remains.
    if (size < 2)
        return;
    // The largest size fixes what the object can hold, and half the requested size is its lower
    // limit. For 441 that is 512 and 220.
    uniform = std::make_unique<detail::UniformPartitions>(largest, coarseSize, size / 2);
    // Before any response: only the partition size changes.
    uniform->adapt(size, impulseResponses);
    uniform->setKeepsInput(keepsPastInput);
    if (pairedTransforms)
        uniform->setPairedTransforms(true);
    if (!impulseResponses.empty())
        setMultipleIRs(std::vector<Signal32>(impulseResponses));
}

void FirFilter::setPairedTransforms(bool on)
{
    if (on == pairedTransforms)
        return;
    pairedTransforms = on;
    if (uniform)
    {
        uniform->setPairedTransforms(on);
        // The responses again, so that each row finds its used partitions.
        if (!impulseResponses.empty())
            setMultipleIRs(std::vector<Signal32>(impulseResponses));
    }
}

bool FirFilter::adaptUniformPartitionSize(int size, bool* rebuilt)
{
    // Set before the uniform check, so the caller gets a defined value even when there is nothing
    // to adapt.
    if (rebuilt != nullptr)
        *rebuilt = false;
    return uniform && uniform->adapt(size, impulseResponses, rebuilt);
}

void FirFilter::setKeepsPastInput(bool on)
{
    // Remembered as well as passed on, because setAdaptiveUniformPartitionSize hands it to the
    // object it creates.
    keepsPastInput = on;
    if (uniform)
        uniform->setKeepsInput(on);
}

int FirFilter::adaptivePartitionSizeFor(int blockLength) const
{
    if (!uniform || !uniform->isAdaptive() || blockLength <= 0)
        return 0;
    // Looks for the largest whole fraction of the block within the limits. With limits 220 and
    // 512, a block of 882 gives 441 at two parts. A block of 513 gives 0: it is too long whole,
    // odd for two parts, and 171 is too small at three.
    for (int parts = 1; blockLength / parts >= uniform->getSmallestSize(); ++parts)
        if (blockLength % parts == 0 && blockLength / parts <= uniform->getLargestSize())
            return blockLength / parts;
    return 0;
}

int FirFilter::getUniformPartitionSize() const
{
    return uniform ? uniform->getPartitionSize() : 0;
}

int FirFilter::getUniformPartitionsRead() const
{
    return uniform ? uniform->getPartitionsRead() : 0;
}

int FirFilter::getCoarsePartitionSize() const
{
    return uniform ? uniform->getCoarsePartitionSize() : 0;
}

void FirFilter::setMultipleIRs(const std::vector<Signal32>& responses)
{
    impulseResponses = responses;
    if (uniform)
    {
        numResponses = static_cast<int>(responses.size());
        numChannels = responses.empty() ? 0 : responses[0].getNumOfChannels();
        // The first response sets the length for all of them.
        firstLength = responses.empty() ? 0 : responses[0].getNumOfSamples();
        coveredLength = firstLength;
        uniform->setResponses(responses);
        return;
    }
    if (responses.empty())
    {
        clearLayout();
        numResponses = 0;
        numChannels = 0;
        firstLength = 0;
        coveredLength = 0;
        heads.clear();
        return;
    }
    const int channels = responses[0].getNumOfChannels();
    // Partitions, spectra and history are built for one number of responses and channels, so
    // another shape cannot reuse them. blockPartitionSize is kept, and the block partition is made
    // again below.
    if (static_cast<int>(responses.size()) != numResponses || channels != numChannels)
        clearLayout();

    numResponses = static_cast<int>(responses.size());
    numChannels = channels;
    firstLength = responses[0].getNumOfSamples();

    if (blockPartitionSize > 0 && blockPartition == nullptr)
        blockPartition = std::make_shared<Partition>(numChannels, numResponses, 0, blockPartitionSize);
    // Outputs queued ahead were computed with the old responses: partitions
    // start over from the kept history, so the new responses apply at once.
    if (blockPartition != nullptr)
    {
        blockPartition->setImpulseResponses(impulseResponses, firstLength);
        blockPartition->clearQueues();
    }

    // Direct head: the first taps of every response, reversed.
    const int headLength = std::min(firstLength, kHeadLength);
    // At least one sample wide, so that empty responses still get a valid block.
    const int headRows = std::max(headLength, 1);
    heads.resize(static_cast<std::size_t>(numResponses));
    for (int v = 0; v < numResponses; ++v)
    {
        const Signal32& response = impulseResponses[static_cast<std::size_t>(v)];
        // Kept heads of the same shape are rewritten in place.
        Signal32& head = heads[static_cast<std::size_t>(v)];
        if (head.getData() == nullptr || head.getNumOfChannels() != numChannels || head.getNumOfSamples() != headRows)
            head = Signal32(numChannels, headRows);
        for (int c = 0; c < numChannels; ++c)
            vec::zero(head.getWritePointer(c), headRows);
        const int taps = std::min(headLength, response.getNumOfSamples());
        for (int c = 0; c < numChannels && c < response.getNumOfChannels(); ++c)
        {
            const float* src = response.getReadPointer(c);
            float* dst = head.getWritePointer(c);
            // Reversed because computeHead correlates, which then equals a convolution. With a
            // headLength of 4 and only 2 taps, they go to indices 3 and 2 and the zeros stay in
            // front.
            for (int m = 0; m < taps; ++m)
                dst[headLength - 1 - m] = src[m];
        }
    }

    // Partition sizes: 128, 256, 512, ... and a last one that just covers L.
    // Built in the kept list, so that a swap of equal length allocates nothing.
    std::vector<int>& sizes = partitionSizes;
    sizes.clear();
    coveredLength = kHeadLength;
    // With extra partitions on, every layoutCount-th doubling partition but
    // the first is followed by one of half its size.
    int d = kHeadLength;
    int doubling = 0;
    while (coveredLength < firstLength)
    {
        // For 1000 taps this adds 128 and 256 and reaches 512. A full 512 would pass the end, so
        // the last partition is chosen in the else branch.
        if (coveredLength + d <= firstLength)
        {
            sizes.push_back(d);
            coveredLength += d;
            ++doubling;
            // With layoutCount 2, the partitions 128 and 256 are followed by an extra 128, which
            // moves the coverage from 512 to 640 before 512 is tried.
            if (extraHalfPartitions && doubling > 1 && doubling % layoutCount == 0 &&
                coveredLength + d / 2 <= firstLength)
            {
                sizes.push_back(d / 2);
                coveredLength += d / 2;
            }
            d *= 2;
        }
        else
        {
            // Halves the size for as long as half still reaches the end. With 600 taps and 512
            // covered, 512 drops to 128, because 64 would end at 576. With 1000 taps it stays 512,
            // and the taps past the end count as zero.
            while (coveredLength + d / 2 > firstLength)
                d /= 2;
            sizes.push_back(d);
            coveredLength = firstLength;
        }
    }
    int offset = kHeadLength;
    for (std::size_t j = 0; j < sizes.size(); ++j)
    {
        // A partition depends on its size and offset as well as on the response values, so one
        // with the same place is kept and just gets new spectra.
        if (j >= partitions.size() || partitions[j]->size != sizes[j] || partitions[j]->offset != offset)
        {
            auto p = std::make_unique<Partition>(numChannels, numResponses, offset, sizes[j]);
            // Partitions below the block partition's taps rest while it runs.
            p->active = offset >= blockPartitionSize;
            if (j < partitions.size())
                partitions[j] = std::move(p);
            else
                partitions.push_back(std::move(p));
        }
        partitions[j]->setImpulseResponses(impulseResponses, firstLength);
        partitions[j]->clearQueues();
        offset += sizes[j];
    }
    partitions.resize(sizes.size());
    // A block partition must end on a partition boundary.
    if (blockPartitionSize > 0 && !blockPartitionFits(blockPartitionSize))
    {
        // Kept as a spare, since later responses may fit it again. Resetting lastBlockSize makes
        // the next block choose afresh even if its length is unchanged, and all partitions wake
        // because the head is back in use.
        keepSpareBlockPartition(std::move(blockPartition));
        blockPartitionSize = -1;
        lastBlockSize = -1;
        for (auto& p : partitions)
            p->active = true;
    }

    // Room for the past that the partitions reach back to plus the longest block. resize ignores
    // smaller values, so a shorter response does not shrink the ring.
    history.resize(std::max(kHeadLength, blockPartitionSize) + coveredLength + history.getMaxBlockLength());
    sharedInputs.reserve(partitions.size() + 1);
    reserveQueues();
}

void FirFilter::reserveQueues()
{
    const int maxBlock = history.getMaxBlockLength();
    if (blockPartition != nullptr)
        blockPartition->reserveQueues(lastSummed, maxBlock);
    for (auto& p : partitions)
        p->reserveQueues(lastSummed, maxBlock);
    for (auto& p : spareBlockPartitions)
        p->reserveQueues(lastSummed, maxBlock);
}

void FirFilter::reserveOutputs(int maxBlockLength)
{
    if (maxBlockLength < 1 || numResponses < 1 || numChannels < 1)
        return;
    // Serves both forms of output, since a call fills either outputs or summedOutput. A block that
    // is large enough and not shared is kept.
    const auto reserve = [maxBlockLength](Signal32& block, int rows) {
        const auto& data = block.getData();
        if (data == nullptr || data.use_count() > 1 || data->channels < rows || data->length < maxBlockLength)
            block = Signal32(rows, maxBlockLength);
    };
    outputs.resize(static_cast<std::size_t>(numResponses));
    for (auto& out : outputs)
        reserve(out, numChannels);
    reserve(summedOutput, numResponses);
}

void FirFilter::reserveBlockLengths(int maxBlockLength)
{
    reserveOutputs(maxBlockLength);
    if (uniform || maxBlockLength < 1 || numResponses < 1 || numChannels < 1)
        return;
    history.reserve(numChannels, maxBlockLength);
    const int maxBlock = history.getMaxBlockLength();
    spareBlockPartitions.reserve(maxSpareBlockPartitions);
    int longestPartition = std::max(blockPartitionSize, 0);
    // Prepares a spare for the power-of-two lengths that updateBlockSize could pick. With a limit
    // of 512 it tries 128, 256 and 512, leaving out those that do not end on a boundary, are in
    // use or are already kept.
    for (int length = kHeadLength; length <= maxBlockLength && length <= maxBlock; length *= 2)
    {
        if (!blockPartitionFits(length))
            continue;
        longestPartition = std::max(longestPartition, length);
        if (length == blockPartitionSize || spareBlockPartitions.size() == maxSpareBlockPartitions)
            continue;
        if (std::any_of(spareBlockPartitions.begin(), spareBlockPartitions.end(),
                        [length](const auto& spare) { return spare->size == length; }))
            continue;
        auto spare = std::make_shared<Partition>(numChannels, numResponses, 0, length);
        spare->reserveQueues(lastSummed, maxBlock);
        spare->setImpulseResponses(impulseResponses, firstLength);
        spareBlockPartitions.push_back(std::move(spare));
    }
    // The ring's room for the longest block and for a response swap then.
    const int longest = std::min(maxBlockLength, maxBlock);
    // The same sum as in processInternal, taken for the longest block. If the two differed, the
    // ring could still grow while processing.
    const int required = std::max(kHeadLength, nextPowerOfTwo(longest))
                         + std::max(nextPowerOfTwo(coveredLength), nextPowerOfTwo(longest));
    history.resize(std::max(required + maxBlock, std::max(kHeadLength, longestPartition) + coveredLength + maxBlock));
    history.reserve(numChannels, maxBlockLength);
    reserveQueues(); // for a ring grown for longer blocks too
    // The width computeHead asks for: the block plus the taps before it, so 512 samples with a
    // full head need 639.
    const int span = longest + std::max(std::min(firstLength, kHeadLength), 1) - 1;
    const auto& head = headInput.getData();
    if (head == nullptr || head.use_count() > 1 || head->channels < numChannels || head->length < span)
        headInput = Signal32(numChannels, span);
}

void FirFilter::setPartitionLayout(int count, bool extraHalfPartitionsOn)
{
    // At least 1, because setMultipleIRs takes a remainder by it.
    count = std::max(count, 1);
    if (count == layoutCount && extraHalfPartitionsOn == extraHalfPartitions)
        return;
    layoutCount = count;
    extraHalfPartitions = extraHalfPartitionsOn;
    if (numResponses > 0)
        setMultipleIRs(std::vector<Signal32>(impulseResponses));
}

int FirFilter::getNumRunningPartitions() const
{
    return static_cast<int>(std::count_if(partitions.begin(), partitions.end(),
                                          [](const auto& p) { return p->active && !p->silent; }));
}

bool FirFilter::blockPartitionFits(int blockLength) const
{
    // Such a block partition covers all taps and leaves nothing for the others.
    if (blockLength >= coveredLength)
        return true;
    // The block partition takes taps 0 to blockLength - 1. A partition lying across that end would
    // have its taps counted twice if it ran and lost if it rested. With sizes 128, 256 and 512 the
    // boundaries are 128, 256, 512 and 1024.
    int boundary = kHeadLength;
    for (const int size : partitionSizes)
    {
        if (boundary >= blockLength)
            break;
        boundary += size;
    }
    return boundary == blockLength;
}

void FirFilter::updateBlockSize(int blockLength)
{
    if (uniform || blockLength == lastBlockSize)
        return;
    lastBlockSize = blockLength;
    // Another length is served by the direct head and all partitions, which work for any n.
    if (blockLength >= kHeadLength && isPowerOfTwo(blockLength) && blockPartitionFits(blockLength))
    {
        if (blockPartitionSize == blockLength)
            return;
        std::shared_ptr<Partition> next;
        // A spare saves building the transform and buffers again. The partition replaced below
        // goes to the spares in turn, so alternating block lengths can swap the two.
        for (auto spare = spareBlockPartitions.begin(); spare != spareBlockPartitions.end(); ++spare)
            if ((*spare)->size == blockLength)
            {
                next = std::move(*spare);
                spareBlockPartitions.erase(spare);
                break;
            }
        if (next == nullptr)
        {
            next = std::make_shared<Partition>(numChannels, numResponses, 0, blockLength);
            next->reserveQueues(lastSummed, history.getMaxBlockLength());
        }
        // The responses may have changed while it was kept.
        next->setImpulseResponses(impulseResponses, firstLength);
        next->clearQueues();
        keepSpareBlockPartition(std::move(blockPartition));
        blockPartition = std::move(next);
        blockPartitionSize = blockLength;
    }
    else
    {
        if (blockPartition == nullptr)
            return;
        keepSpareBlockPartition(std::move(blockPartition));
        blockPartitionSize = -1;
    }
    for (auto& p : partitions)
    {
        // Without a block partition the size is -1, so every partition becomes active.
        const bool active = p->offset >= blockPartitionSize;
        // A resting partition does not consume its queue, so what is left there belongs to an
        // earlier time. Emptied, it is computed again from the history.
        if (active != p->active)
        {
            p->active = active;
            p->clearQueues();
        }
    }
}

void FirFilter::computeHead(int n, bool summed)
{
    const int headLength = std::min(firstLength, kHeadLength);
    // Output 0 needs the headLength - 1 samples before the block. For n = 64 and a full head that
    // is 191 samples from offset -127.
    const int span = n + std::max(headLength, 1) - 1;
    prepareBlock(headInput, numChannels, span);
    for (int c = 0; c < numChannels; ++c)
        history.peek(1 - std::max(headLength, 1), c, headInput.getWritePointer(c), span);

    if (summed)
    {
        for (int j = 0; j < numResponses; ++j)
        {
            float* dst = summedOutput.getWritePointer(j);
            const Signal32& head = heads[static_cast<std::size_t>(j)];
            // The first channel overwrites the row and the others add to it.
            for (int c = 0; c < numChannels; ++c)
                vec::correlate(headInput.getReadPointer(c), head.getReadPointer(c), headLength, dst, n, c > 0);
        }
        return;
    }
    for (int v = 0; v < numResponses; ++v)
    {
        const Signal32& head = heads[static_cast<std::size_t>(v)];
        Signal32& out = outputs[static_cast<std::size_t>(v)];
        for (int c = 0; c < numChannels; ++c)
            vec::correlate(headInput.getReadPointer(c), head.getReadPointer(c), headLength, out.getWritePointer(c), n,
                           false);
    }
}

void FirFilter::processInternal(const Signal32& block, bool summed)
{
    const int n = std::max(block.getNumOfSamples(), 0);
    outputs.resize(static_cast<std::size_t>(numResponses));
    if (summed)
        prepareBlock(summedOutput, numResponses, n);
    else
        for (auto& out : outputs)
            prepareBlock(out, numChannels, n);
    // With samples expected but no data or no responses, the outputs are set to silence. The
    // history does not move in this case.
    if (n == 0 || numResponses == 0 || block.getData() == nullptr)
    {
        if (n > 0)
        {
            if (summed)
                for (int j = 0; j < numResponses; ++j)
                    vec::zero(summedOutput.getWritePointer(j), n);
            else
                for (auto& out : outputs)
                    for (int c = 0; c < numChannels; ++c)
                        vec::zero(out.getWritePointer(c), n);
        }
        return;
    }

    if (uniform)
    {
        if (summed)
            uniform->processSummed(block, summedOutput, n);
        else
            uniform->process(block, outputs, n);
        return;
    }

    // For blocks of 100 and 1000 covered taps this is 128 + 1024 = 1152. Checked before the block
    // is added, so that the past it needs is not overwritten.
    const int required = std::max(kHeadLength, nextPowerOfTwo(n))
                         + std::max(nextPowerOfTwo(coveredLength), nextPowerOfTwo(n));
    if (history.getCapacity() < required)
        history.resize(required + history.getMaxBlockLength());
    history.setNumChannels(numChannels);
    const int maxBlock = history.getMaxBlockLength();
    history.add(block);
    // The queues have other rows for summed output, and need more room once the ring takes longer
    // blocks.
    if (summed != lastSummed || history.getMaxBlockLength() != maxBlock)
    {
        lastSummed = summed;
        reserveQueues();
    }
    updateBlockSize(n);
    // The room a response swap asks for with this block length, taken now
    // so that a swap on a later block finds it.
    const int swapRoom = std::max(kHeadLength, blockPartitionSize) + coveredLength + history.getMaxBlockLength();
    if (history.getCapacity() < swapRoom)
        history.resize(swapRoom);
    // Entries hold positions relative to the current block, so those of the last call would name
    // other samples now.
    sharedInputs.clear();

    // Has to run before the loop below, since it or the head writes the outputs and the partitions
    // add to them.
    if (blockPartition != nullptr)
    {
        if (summed)
            blockPartition->processSummed(history, summedOutput, n, false, sharedInputs);
        else
            blockPartition->process(history, outputs, n, false, sharedInputs);
    }
    else
        computeHead(n, summed);

    for (auto& p : partitions)
    {
        // Skipping a silent partition leaves its queue behind the stream. That does no harm, since
        // only setting responses ends the silence, and this also clears the queue.
        if (!p->active || p->silent)
            continue;
        if (summed)
            p->processSummed(history, summedOutput, n, true, sharedInputs);
        else
            p->process(history, outputs, n, true, sharedInputs);
    }
    // Comes last, because all offsets above count from the start of this block.
    history.advanceRead(n);
}

const std::vector<Signal32>& FirFilter::processMultiple(const Signal32& block)
{
    processInternal(block, false);
    return outputs;
}

Signal32 FirFilter::process(const Signal32& block)
{
    processInternal(block, false);
    // Without responses the result is silence in the shape of the input. Otherwise the first
    // response alone is returned; processMultiple gives them all.
    if (outputs.empty())
        return Signal32(block.getNumOfChannels(), block.getNumOfSamples(), 0.0f);
    return outputs[0];
}

Signal32 FirFilter::processSummed(const Signal32& block)
{
    processInternal(block, true);
    return summedOutput;
}

Signal32 FirFilter::applyDirectly(const Signal32& signal, bool extendEdges)
{
    Signal32 result;
    applyDirectly(signal, extendEdges, result);
    return result;
}

void FirFilter::applyDirectly(const Signal32& signal, bool extendEdges, Signal32& result)
{
    // Past input would leak into the first samples, so a running stream ends here. The history
    // then holds the signal until the next reset.
    reset();
    const int length = signal.getNumOfSamples();
    const int channels = signal.getNumOfChannels();
    const int L = firstLength;
    const auto keep = [](Signal32& s, int rows, int samples) {
        if (s.getData() == nullptr || s.getData().use_count() != 1 || s.getNumOfChannels() != rows ||
            s.getNumOfSamples() != samples)
            s = Signal32(rows, samples);
    };
    if (numResponses == 0 || L <= 0 || length <= 0 || signal.getData() == nullptr)
    {
        result = Signal32(channels, std::max(length, 0), 0.0f);
        return;
    }

    // Splits the padding so that the result is centred on the response. With 5 taps it is 2 before
    // and 2 after; with 4 taps it is 1 before and 2 after.
    const int pre = (L - 1) / 2;
    const int post = L - 1 - pre;
    keep(directInput, channels, length + L - 1);
    for (int c = 0; c < channels; ++c)
    {
        const float* src = signal.getReadPointer(c);
        float* dst = directInput.getWritePointer(c);
        const float first = extendEdges ? src[0] : 0.0f;
        const float last = extendEdges ? src[length - 1] : 0.0f;
        std::fill(dst, dst + pre, first);
        std::memcpy(dst + pre, src, sizeof(float) * static_cast<std::size_t>(length));
        std::fill(dst + pre + length, dst + pre + length + post, last);
    }
    processInternal(directInput, false);
    const Signal32& full = outputs[0];
    keep(result, numChannels, length);
    // The first L - 1 outputs still reach back before the padded input, so they are skipped.
    // Result sample i then depends on signal samples i - pre to i + post.
    for (int c = 0; c < numChannels; ++c)
        std::memcpy(result.getWritePointer(c), full.getReadPointer(c) + (L - 1),
                    sizeof(float) * static_cast<std::size_t>(length));
}

void FirFilter::setDelayLine(const Signal32& samples)
{
    if (uniform)
    {
        uniform->setDelayLine(samples);
        return;
    }
    reset();
    // Set before the add, so that the ring gets the filter's channel count and not that of
    // samples. Channels missing from samples are stored as silence.
    if (numResponses > 0)
        history.setNumChannels(numChannels);
    history.add(samples);
    // Moves past the samples, so they count as earlier input and produce no output of their own.
    // The next block is convolved with them as its history.
    history.advanceRead(std::max(samples.getNumOfSamples(), 0));
}

bool FirFilter::continueFrom(const FirFilter& other)
{
    if (this == &other)
        return true;
    // Uniform filters keep their input elsewhere, and another channel count would not match the
    // rows, so the caller gets false and nothing has changed.
    if (uniform || other.uniform || numChannels != other.numChannels || numResponses < 1)
        return false;
    if (history.getNumChannels() < 0)
        history.setNumChannels(other.history.getNumChannels());
    if (!history.copySamplesFrom(other.history))
        return false;
    // Queued output was computed from this filter's own past. Emptied, the queues refill from the
    // copied input with this filter's responses, so the two filters may differ in responses and
    // layout.
    for (auto& p : partitions)
        p->clearQueues();
    if (blockPartition != nullptr)
        blockPartition->clearQueues();
    return true;
}

void FirFilter::reset()
{
    if (uniform)
        uniform->reset();
    // Clears the samples but keeps the buffer, so processing can go on without a new allocation.
    history.clearSamples();
    // Emptied rather than silenced: the partitions recompute their next
    // outputs from the history, so input loaded by setDelayLine counts fully.
    for (auto& p : partitions)
        p->clearQueues();
    if (blockPartition != nullptr)
        blockPartition->clearQueues();
}
} // namespace velk::audio

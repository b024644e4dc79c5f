/*
 * Keeps output blocks, delayed samples and queued samples in buffers that are reused from call to
 * call. SampleDelay stores each channel in a row of one ring with a write position common to all
 * rows: process builds its output from the ring and the block, then record stores the block.
 * SampleFifo uses the same row layout with a start and a count: push appends behind the count,
 * peek copies without consuming, and drop moves the start. Both need prepare() first, as it sets
 * the channel count and the storage.
 */
#include "dsp/dynamics/BlockBuffers.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace velk::audio::dynamics
{
void prepareBlock(Signal32& block, int channels, int length)
{
    // A use count above 1 means that someone still holds the samples, for example a caller that
    // kept the last output. Writing into that buffer would change their audio, so the block moves
    // to a new one.
    if (block.getData() == nullptr || block.getData().use_count() > 1)
        block = Signal32(channels, length);
    else
        block.setSize(channels, length);
}

void reserveBlock(Signal32& block, int channels, int length)
{
    if (channels < 1 || length < 1)
        return;
    const auto& data = block.getData();
    // Compares with the size of the buffer, not with the block's present shape. A 2 x 1024 buffer
    // serves a request for 2 x 512 as it is, while 2 x 2048 needs a new one.
    if (data == nullptr || data.use_count() > 1 || data->channels < channels || data->length < length)
    {
        block = Signal32(channels, length);
        block.getWritePointers(); // its row table too
    }
}

void reserveBlockFor(const BaseAudioProcessor& processor, Signal32& block)
{
    reserveBlock(block, processor.getInputFormat().getNumOfChannels(), processor.getEstimatedBlockSize());
}

void SampleDelay::prepare(int numChannels, int maxDelay)
{
    channels = std::max(numChannels, 0);
    // The extra slot makes getMaxDelay() return maxDelay and keeps the capacity at 1 or more, so
    // that no modulo divides by zero.
    capacity = std::max(maxDelay, 0) + 1;
    ring.assign(static_cast<size_t>(channels) * static_cast<size_t>(capacity), 0.0f);
    write = 0;
    // A delay set earlier survives, cut to the new maximum: 500 becomes 256 after prepare with
    // 256.
    delay = std::min(delay, capacity - 1);
}

// The delay setting and the ring's size stay as they are.
void SampleDelay::clear()
{
    std::fill(ring.begin(), ring.end(), 0.0f);
    write = 0;
}

void SampleDelay::setDelay(int samples)
{
    delay = std::clamp(samples, 0, capacity - 1);
}

namespace
{
// dst = length samples of a ring from position `from`, wrapping.
void readRing(const float* ring, int capacity, int from, float* dst, int length)
{
    // The part before the end of the row; the rest continues at its start. With capacity 8, from 6
    // and length 5, two samples come from the end and three from the front. The length must not
    // exceed the capacity.
    const int first = std::min(length, capacity - from);
    std::memcpy(dst, ring + from, sizeof(float) * static_cast<size_t>(first));
    std::memcpy(dst + first, ring, sizeof(float) * static_cast<size_t>(length - first));
}

// Writes src into the ring from position `at` as sample-by-sample writes
// would leave it: only the last capacity samples remain.
void writeRing(float* ring, int capacity, int at, const float* src, int n)
{
    const int skip = std::max(n - capacity, 0);
    const int length = n - skip;
    // The position advances by the skipped samples too. With capacity 5, at 3 and 12 samples, 7
    // are skipped and the last 5 start at (3 + 7) % 5 = 0. The 64-bit sum cannot overflow for huge
    // blocks.
    const int from = static_cast<int>((static_cast<int64_t>(at) + skip) % capacity);
    const int first = std::min(length, capacity - from);
    std::memcpy(ring + from, src + skip, sizeof(float) * static_cast<size_t>(first));
    std::memcpy(ring, src + skip + first, sizeof(float) * static_cast<size_t>(length - first));
}
} // namespace

void SampleDelay::process(const Signal32& in, Signal32& out)
{
    const int n = in.getNumOfSamples();
    const int inChannels = in.getNumOfChannels();
    for (int c = 0; c < inChannels; ++c)
    {
        const float* x = in.getReadPointer(c);
        float* y = out.getWritePointer(c);
        if (c >= channels)
        {
            std::memmove(y, x, sizeof(float) * static_cast<size_t>(n));
            continue;
        }
        float* r = ring.data() + static_cast<size_t>(c) * capacity;
        // The first `delay` outputs come from the ring, the rest from the
        // block itself; the ring then takes the block (also at delay 0, so
        // that a later delay reads real input).
        const int fromRing = std::min(delay, n);
        // write - delay can be negative, but not below 1 - capacity, so adding the capacity once
        // is enough: write 2, delay 5 and capacity 8 give position 5.
        if (fromRing > 0)
            readRing(r, capacity, (write - delay + capacity) % capacity, y, fromRing);
        std::memmove(y + fromRing, x, sizeof(float) * static_cast<size_t>(n - fromRing));
    }
    // Runs once after the loop, because all channels share the write position and must read from
    // the same one. It reads the input after the output is written, which is why the two may not
    // share memory.
    record(in);
}

void SampleDelay::record(const Signal32& in)
{
    const int n = in.getNumOfSamples();
    for (int c = 0; c < std::min(in.getNumOfChannels(), channels); ++c)
        writeRing(ring.data() + static_cast<size_t>(c) * capacity, capacity, write, in.getReadPointer(c), n);
    // Moves by the full block length even when just its tail was stored, which matches where
    // writeRing left the newest sample.
    if (channels > 0 && capacity > 0)
        write = static_cast<int>((static_cast<int64_t>(write) + n) % capacity);
}

// The result refers to one of the two arguments, so callers must use the returned reference; at
// delay 0, out is left untouched.
const Signal32& SampleDelay::delayed(const Signal32& in, Signal32& out)
{
    if (delay > 0)
    {
        process(in, out);
        return out;
    }
    record(in);
    return in;
}

void SampleFifo::prepare(int numChannels, int newCapacity)
{
    channels = std::max(numChannels, 0);
    capacity = std::max(newCapacity, 1);
    data.assign(static_cast<size_t>(channels) * static_cast<size_t>(capacity), 0.0f);
    start = 0;
    count = 0;
}

void SampleFifo::grow(int needed)
{
    // At least doubles, so that a run of small pushes does not allocate each time.
    const int newCapacity = std::max(needed, capacity * 2);
    std::vector<float> next(static_cast<size_t>(channels) * static_cast<size_t>(newCapacity), 0.0f);
    for (int c = 0; c < channels; ++c)
        peek(c, 0, next.data() + static_cast<size_t>(c) * newCapacity, count);
    data.swap(next);
    capacity = newCapacity;
    start = 0;
}

void SampleFifo::push(const Signal32& block)
{
    const int n = block.getNumOfSamples();
    if (n <= 0 || channels <= 0)
        return;
    if (count + n > capacity)
        grow(count + n);
    const int have = std::min(channels, block.getNumOfChannels());
    // Both start and count are at most the capacity, so one subtraction wraps the sum: start 5 and
    // count 4 at capacity 8 give position 1.
    int pos = start + count;
    if (pos >= capacity)
        pos -= capacity;
    const int first = std::min(n, capacity - pos);
    for (int c = 0; c < channels; ++c)
    {
        float* row = data.data() + static_cast<size_t>(c) * capacity;
        if (c < have)
        {
            const float* x = block.getReadPointer(c);
            std::memcpy(row + pos, x, sizeof(float) * static_cast<size_t>(first));
            std::memcpy(row, x + first, sizeof(float) * static_cast<size_t>(n - first));
        }
        else
        {
            // Missing channels get zeros so that every row holds the same count of samples; old
            // values would otherwise show up as audio.
            std::fill(row + pos, row + pos + first, 0.0f);
            std::fill(row, row + (n - first), 0.0f);
        }
    }
    count += n;
}

void SampleFifo::peek(int channel, int offset, float* dst, int length) const
{
    // Also keeps a negative length from turning into a huge size in memcpy.
    if (length <= 0)
        return;
    const float* row = data.data() + static_cast<size_t>(channel) * capacity;
    // The offset counts from the oldest sample. offset + length must stay within size(), and this
    // is not checked here.
    int pos = start + offset;
    pos %= capacity;
    const int first = std::min(length, capacity - pos);
    std::memcpy(dst, row + pos, sizeof(float) * static_cast<size_t>(first));
    std::memcpy(dst + first, row, sizeof(float) * static_cast<size_t>(length - first));
}

void SampleFifo::drop(int n) noexcept
{
    if (n <= 0)
        return;
    // Dropping as much as is held, or more, empties the store and puts start back to 0, so the
    // next push begins at the front of the row.
    if (n >= count)
    {
        clear();
        return;
    }
    start = (start + n) % capacity;
    count -= n;
}
} // namespace velk::audio::dynamics

#pragma once

// Real-time helpers of the equalizer, convolution and emphasis algorithms:
// output blocks reused across calls, a fixed-capacity delay line and a
// first-in first-out sample store that never allocate once sized.

#include "core/audio/BaseAudioProcessor.h"
#include "core/audio/Signals.h"

#include <cstdint>
#include <vector>

namespace velk::audio::dynamics
{
// Gives block exactly this shape on a buffer that block alone holds, keeping
// its buffer when nobody else holds it and it is large enough.
void prepareBlock(Signal32& block, int channels, int length);
// Gives block, when it has no buffer of its own with room for channels x
// length, a new one of that size, so that prepareBlock up to that shape keeps
// it. For preparation (a format or an estimated block size), not processing.
void reserveBlock(Signal32& block, int channels, int length);
// The same for the processor's input channels and estimated block size.
void reserveBlockFor(const BaseAudioProcessor& processor, Signal32& block);

// A whole-sample delay per channel over a ring sized up front. Delays up to
// the capacity given to prepare(); longer ones are clamped to it.
class SampleDelay
{
public:
    // Sizes the ring for channels and delays up to maxDelay and clears it.
    void prepare(int channels, int maxDelay);
    // Zeroes the history.
    void clear();
    void setDelay(int samples);
    int getDelay() const noexcept { return delay; }
    int getMaxDelay() const noexcept { return capacity - 1; }
    // out = in delayed; out must have in's shape and may not alias in.
    // Channels beyond the prepared ones are copied undelayed.
    void process(const Signal32& in, Signal32& out);
    // The same, except that at delay 0 the ring only takes the block and in
    // itself is the result (no copy); otherwise out, filled as above.
    const Signal32& delayed(const Signal32& in, Signal32& out);

private:
    // The ring takes the block and moves on by its length.
    void record(const Signal32& in);
    std::vector<float> ring; // channels x capacity
    int channels = 0;
    int capacity = 1;
    int write = 0;
    int delay = 0;
};

// A planar first-in first-out sample store of fixed channel count.
class SampleFifo
{
public:
    // Empties the store and reserves room for capacity samples per channel.
    void prepare(int channels, int capacity);
    void clear() noexcept
    {
        start = 0;
        count = 0;
    }
    int getNumChannels() const noexcept { return channels; }
    int size() const noexcept { return count; }
    // Appends the first min(channels, block's) channels of block (missing
    // ones as zeros). Grows when the block does not fit.
    void push(const Signal32& block);
    // Copies samples [offset, offset + length) of channel c to dst.
    void peek(int channel, int offset, float* dst, int length) const;
    // Drops samples from the front.
    void drop(int n) noexcept;
    // Drops from the front until at most n samples remain.
    void keepLast(int n) noexcept
    {
        if (count > n)
            drop(count - n);
    }

private:
    void grow(int needed);

    std::vector<float> data; // channels x capacity
    int channels = 0;
    int capacity = 0;
    int start = 0;
    int count = 0;
};
} // namespace velk::audio::dynamics

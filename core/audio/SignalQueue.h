#pragma once

// First-in first-out store of sample blocks that hands out exact sample
// counts. Blocks are queued by sharing their buffers; samples are copied only
// when they are taken out (one bulk copy per row and block).
//
// A queue is used by one thread at a time. List nodes of consumed blocks are
// kept for reuse, so a queue that is fed and drained steadily does not
// allocate.

#include "core/audio/Signals.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <list>

namespace velk::audio
{

template <typename SignalType>
class SignalQueue
{
public:
    using Sample = typename SignalType::SampleType;

    SignalQueue() = default;

    // Queues a block (shared, not copied). Blocks without buffer or samples
    // are ignored. A block with another channel count than the queued ones
    // empties the queue first and restarts it with the new count.
    void add(const SignalType& block)
    {
        if (block.getData() == nullptr || block.getNumOfSamples() <= 0)
            return;
        if (numChannels != block.getNumOfChannels())
        {
            if (numChannels != -1)
                dropAll();
            numChannels = block.getNumOfChannels();
        }
        if (spare.empty())
            blocks.push_back(block);
        else
        {
            blocks.splice(blocks.end(), spare, spare.begin());
            blocks.back() = block;
        }
        numSamples += block.getNumOfSamples();
    }

    // Keeps list nodes for at least count queued blocks, so that queueing up
    // to that many allocates nothing. Allocates: call it off the steady path.
    void reserve(size_t count)
    {
        for (size_t have = blocks.size() + spare.size(); have < count; ++have)
            spare.emplace_back();
    }

    // Fills out (keeping its shape) with the next out.length samples of each
    // of its channels and removes them. When fewer are queued, the queued ones
    // come first and the rest of out is zero.
    void get(SignalType& out)
    {
        const int n = out.getNumOfSamples();
        if (n <= 0 || out.getData() == nullptr)
            return;
        const int outChannels = out.getNumOfChannels();
        Sample* const* rows = out.getWritePointers();
        int done = 0;
        while (done < n && !blocks.empty())
        {
            const SignalType& front = blocks.front();
            const int available = front.getNumOfSamples() - readOffset;
            const int take = std::min(available, n - done);
            copyRows(front, readOffset, rows, outChannels, done, take);
            done += take;
            if (take < available)
                readOffset += take;
            else
                dropFront();
        }
        numSamples -= done;
        if (done < n)
            for (int c = 0; c < outChannels; ++c)
                std::fill(rows[c] + done, rows[c] + n, Sample {});
    }

    // A new block of the queue's channel count and n samples filled by get;
    // the empty block when the queue never had a block.
    SignalType get(int n)
    {
        if (numChannels < 1)
            return SignalType {};
        SignalType out(numChannels, std::max(n, 0));
        get(out);
        return out;
    }

    // Copies the next samples into out without removing them; at most what is
    // queued, to the front of out. The rest of out keeps its contents, and an
    // empty queue leaves out untouched.
    void peek(SignalType& out) const
    {
        const int n = out.getNumOfSamples();
        if (n <= 0 || out.getData() == nullptr || blocks.empty())
            return;
        const int outChannels = out.getNumOfChannels();
        Sample* const* rows = out.getWritePointers();
        forEachQueued(n, [&](const SignalType& block, int offset, int count, int done) {
            copyRows(block, offset, rows, outChannels, done, count);
        });
    }

    // Hands the queued samples to f in order, without copying them:
    // f(block, offset, count, done) for count samples of block from offset,
    // done samples having come before. At most n samples.
    template <typename F>
    void forEachQueued(int n, F&& f) const
    {
        int done = 0;
        int offset = readOffset;
        for (auto it = blocks.begin(); it != blocks.end() && done < n; ++it)
        {
            const int take = std::min(it->getNumOfSamples() - offset, n - done);
            f(*it, offset, take, done);
            done += take;
            offset = 0;
        }
    }

    // Removes n samples from the front; n >= the queued count empties the
    // queue (the channel count stays). n <= 0 changes nothing.
    void skip(int64_t n)
    {
        if (n <= 0)
            return;
        if (n >= numSamples)
        {
            dropAll();
            return;
        }
        int64_t left = n;
        while (left > 0)
        {
            const int available = blocks.front().getNumOfSamples() - readOffset;
            if (available > left)
            {
                readOffset += int32_t(left);
                break;
            }
            left -= available;
            dropFront();
        }
        numSamples -= n;
    }

    // Sets every queued sample to zero without changing any count. Shared
    // buffers are detached first, so the blocks' other holders keep theirs.
    void silenceQueue()
    {
        for (SignalType& block : blocks)
        {
            Sample* const* rows = block.getWritePointers();
            for (int c = 0; c < block.getNumOfChannels(); ++c)
                std::fill(rows[c], rows[c] + block.getNumOfSamples(), Sample {});
        }
    }

    int64_t getNumOfSamples() const { return numSamples; }
    int32_t getNumOfChannels() const { return numChannels; }

private:
    // Rows of `from` beyond its own channels (a caller's shape mistake) read
    // as zeros rather than past its buffer.
    static void copyRows(const SignalType& from, int fromOffset, Sample* const* to, int toChannels, int toOffset,
                         int count)
    {
        const int rows = std::min(toChannels, from.getNumOfChannels());
        for (int c = 0; c < rows; ++c)
            std::memcpy(to[c] + toOffset, from.getReadPointer(c) + fromOffset, sizeof(Sample) * size_t(count));
        for (int c = rows; c < toChannels; ++c)
            std::fill(to[c] + toOffset, to[c] + toOffset + count, Sample {});
    }

    void dropFront()
    {
        blocks.front() = SignalType {}; // release the buffer now, keep the node
        spare.splice(spare.begin(), blocks, blocks.begin());
        readOffset = 0;
    }

    void dropAll()
    {
        while (!blocks.empty())
            dropFront();
        readOffset = 0;
        numSamples = 0;
    }

    int64_t numSamples = 0;
    std::list<SignalType> blocks; // oldest first
    int32_t readOffset = 0;       // samples of the front block already taken
    int32_t numChannels = -1;     // -1 until the first block
    std::list<SignalType> spare;  // emptied nodes kept for reuse
};

using SignalQueue32 = SignalQueue<Signal32>;

} // namespace velk::audio

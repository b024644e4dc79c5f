#include "dsp/dynamics/BlockBuffers.h"

#include <gtest/gtest.h>

#include <vector>

using namespace velk::audio;
using velk::audio::dynamics::SampleDelay;

// The delay against a sample-by-sample ring model, over block lengths below,
// at and above the ring's size and delays that change between blocks (a
// delay raised after running at 0 reads the input of that time); channels
// beyond the prepared ones pass unchanged. Both entry points: process() and
// delayed(), which hands back the input itself at delay 0.
TEST(SampleDelay, MatchesASampleBySampleRing)
{
    struct Case
    {
        int maxDelay;
        std::vector<int> lengths;
        std::vector<int> delays; // one per block, cycled
    };
    const Case cases[] = {
        {10, {3, 7, 1, 12, 25, 4}, {0, 4, 10, 10, 2, 0, 7}},
        {100, {64, 64, 300, 1, 99, 100, 101}, {0, 0, 100, 37, 60, 1}},
        {0, {5, 1, 8}, {0, 3}},
        {511, {512, 512, 100, 1000}, {511, 256, 0, 300}},
    };
    for (const bool passing : {false, true})
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.maxDelay);
        SCOPED_TRACE(passing ? "delayed()" : "process()");
        SampleDelay delay;
        delay.prepare(2, k.maxDelay);
        const int capacity = k.maxDelay + 1;
        std::vector<std::vector<float>> ring(2, std::vector<float>(static_cast<size_t>(capacity), 0.0f));
        int write = 0;
        float next = 1.0f;
        for (size_t b = 0; b < 3 * k.lengths.size(); ++b)
        {
            const int n = k.lengths[b % k.lengths.size()];
            const int d = std::min(k.delays[b % k.delays.size()], k.maxDelay);
            delay.setDelay(k.delays[b % k.delays.size()]);
            ASSERT_EQ(delay.getDelay(), d);
            Signal32 in(3, n), out(3, n);
            for (int c = 0; c < 3; ++c)
                for (int i = 0; i < n; ++i)
                    in.getWritePointer(c)[i] = next++;
            const Signal32* result = &out;
            if (passing)
            {
                result = &delay.delayed(in, out);
                ASSERT_EQ(result, d == 0 ? &in : &out);
            }
            else
                delay.process(in, out);
            for (int c = 0; c < 2; ++c)
            {
                int w = write, r = (write - d + capacity) % capacity;
                for (int i = 0; i < n; ++i)
                {
                    ring[c][static_cast<size_t>(w)] = in.getReadPointer(c)[i];
                    ASSERT_EQ(result->getReadPointer(c)[i], ring[c][static_cast<size_t>(r)])
                        << "block " << b << " channel " << c << " sample " << i;
                    w = (w + 1) % capacity;
                    r = (r + 1) % capacity;
                }
            }
            for (int i = 0; i < n; ++i)
                ASSERT_EQ(result->getReadPointer(2)[i], in.getReadPointer(2)[i]);
            write = (write + n) % capacity;
        }
    }
}

// The store against a sample-by-sample model: block lengths that leave every
// alignment and wrap the ring, blocks with fewer channels (zeros), growth past
// the capacity, drops from the front.
TEST(SampleFifo, MatchesASampleBySampleQueue)
{
    using velk::audio::dynamics::SampleFifo;
    const std::vector<int> lengths{1, 3, 5, 7, 16, 33, 2, 61, 4, 129, 6, 250};
    {
        SampleFifo fifo;
        fifo.prepare(2, 100);
        std::vector<std::vector<float>> model(2);
        float next = 1.0f;
        for (size_t b = 0; b < 4 * lengths.size(); ++b)
        {
            const int n = lengths[b % lengths.size()];
            const int channels = b % 5 == 4 ? 1 : 2;
            Signal32 block(channels, n);
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < n; ++i)
                    block.getWritePointer(c)[i] = next++;
            fifo.push(block);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < n; ++i)
                    model[size_t(c)].push_back(c < channels ? block.getReadPointer(c)[i] : 0.0f);
            // Keep at most 90, or drop a few.
            const int keep = b % 3 == 0 ? 90 : int(model[0].size()) - std::min(int(model[0].size()), 2);
            fifo.keepLast(keep);
            for (auto& m : model)
                if (int(m.size()) > keep)
                    m.erase(m.begin(), m.end() - keep);
            ASSERT_EQ(fifo.size(), int(model[0].size()));
            std::vector<float> got(model[0].size());
            for (int c = 0; c < 2; ++c)
            {
                fifo.peek(c, 0, got.data(), fifo.size());
                ASSERT_EQ(got, model[size_t(c)]) << "block " << b << " channel " << c;
            }
        }
    }
}

/*
 * Feeds numbered ramps into a first-in first-out queue of sample blocks and compares what comes
 * out by value. Samples of a ramp are consecutive, so a lost, repeated or misplaced one shows up
 * as a wrong number. Blocks enter through add and leave through get or skip, while peek reads
 * without consuming. The sharing tests add a second rule: a queued block refers to the producer's
 * buffer, so silencing or taking must not alter samples another block still holds.
 */
#include "core/audio/SignalQueue.h"

#include <gtest/gtest.h>

#include <vector>

using velk::audio::Signal32;
using velk::audio::SignalQueue;

namespace
{
// A block whose sample i of channel c is base + 1000 * c + i.
Signal32 ramp(int channels, int length, float base)
{
    Signal32 s(channels, length);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i) s.getWritePointer(c)[i] = base + 1000.0f * float(c) + float(i);
    return s;
}

std::vector<float> row(const Signal32& s, int c)
{
    return std::vector<float>(s.getReadPointer(c), s.getReadPointer(c) + s.getNumOfSamples());
}

// Covers channel 0 of a ramp; for channel c the caller adds 1000 * c to base. For example, (500,
// 20, 30) gives 520 to 549.
std::vector<float> expectedRamp(float base, int from, int count)
{
    std::vector<float> v;
    for (int i = 0; i < count; ++i) v.push_back(base + float(from + i));
    return v;
}
} // namespace

TEST(SignalQueue, GetAcrossBlockBoundaries)
{
    SignalQueue<Signal32> q;
    q.add(ramp(2, 100, 0.0f));
    q.add(ramp(2, 50, 500.0f));
    EXPECT_EQ(q.getNumOfSamples(), 150);
    EXPECT_EQ(q.getNumOfChannels(), 2);

    // The -1 fill makes any sample that get leaves unwritten visible. The 120 samples are all 100
    // of the first block plus 20 of the second.
    Signal32 out(2, 120, -1.0f);
    q.get(out);
    std::vector<float> want = expectedRamp(0.0f, 0, 100);
    for (float v : expectedRamp(500.0f, 0, 20)) want.push_back(v);
    EXPECT_EQ(row(out, 0), want);
    for (float& v : want) v += 1000.0f;
    EXPECT_EQ(row(out, 1), want);
    EXPECT_EQ(q.getNumOfSamples(), 30);

    // the rest continues inside the second block, then exactly empties it
    Signal32 rest = q.get(30);
    EXPECT_EQ(rest.getNumOfChannels(), 2);
    EXPECT_EQ(row(rest, 0), expectedRamp(500.0f, 20, 30));
    EXPECT_EQ(q.getNumOfSamples(), 0);

    // a queue that still knows its channels hands out zero-filled blocks
    // rather than reading past the end
    Signal32 past = q.get(4);
    EXPECT_EQ(row(past, 1), std::vector<float>(4, 0.0f));
}

// Many small takes over many small blocks of odd sizes deliver the stream in
// order, with exact counts, and with no sample lost or repeated.
TEST(SignalQueue, StreamOfOddSizesComesOutInOrder)
{
    SignalQueue<Signal32> q;
    // One cycle adds 190 samples and asks for 131, so the queue grows over time and later takes
    // span several blocks.
    const int addSizes[] = { 7, 1, 64, 13, 3, 100, 2 };
    const int takeSizes[] = { 5, 9, 1, 33, 70, 2, 11 };
    float next = 0.0f, expected = 0.0f;
    int ai = 0, ti = 0;
    int64_t queued = 0;
    for (int round = 0; round < 500; ++round)
    {
        const int a = addSizes[ai++ % 7];
        q.add(ramp(1, a, next));
        next += float(a);
        queued += a;
        // The index moves on even when the take is skipped. In round two only 3 samples are
        // queued, so the take of 9 is dropped, not postponed.
        const int t = takeSizes[ti++ % 7];
        if (q.getNumOfSamples() >= t)
        {
            Signal32 out = q.get(t);
            ASSERT_EQ(row(out, 0), expectedRamp(expected, 0, t)) << "round " << round;
            expected += float(t);
            queued -= t;
        }
        ASSERT_EQ(q.getNumOfSamples(), queued);
    }
}

TEST(SignalQueue, PeekAndSkip)
{
    SignalQueue<Signal32> q;
    q.add(ramp(1, 100, 0.0f));
    q.add(ramp(1, 30, 100.0f));
    // Zero and negative counts must leave the queue as it is.
    q.skip(0);
    q.skip(-5);
    EXPECT_EQ(q.getNumOfSamples(), 130);

    // Larger than the 130 queued samples: peek fills what it has and leaves the last 70 at -7.
    Signal32 big(1, 200, -7.0f);
    q.peek(big);
    std::vector<float> got = row(big, 0);
    EXPECT_EQ(std::vector<float>(got.begin(), got.begin() + 130), expectedRamp(0.0f, 0, 130));
    EXPECT_EQ(std::vector<float>(got.begin() + 130, got.end()), std::vector<float>(70, -7.0f));
    EXPECT_EQ(q.getNumOfSamples(), 130);

    // skip into the middle of the first block, then across the boundary
    q.skip(40);
    Signal32 p(1, 10);
    q.peek(p);
    EXPECT_EQ(row(p, 0), expectedRamp(40.0f, 0, 10));
    // 40 + 70 = 110 samples are gone now, which is 10 into the second block, so the next value is
    // 110.
    q.skip(70);
    EXPECT_EQ(q.getNumOfSamples(), 20);
    EXPECT_EQ(row(q.get(5), 0), expectedRamp(110.0f, 0, 5));

    // Only 15 samples are left, so the skip stops at empty; the channel count survives.
    q.skip(1000);
    EXPECT_EQ(q.getNumOfSamples(), 0);
    EXPECT_EQ(q.getNumOfChannels(), 1);
    // On an empty queue peek writes nothing, whereas get hands out zeros.
    Signal32 untouched(1, 3, 9.0f);
    q.peek(untouched);
    EXPECT_EQ(row(untouched, 0), std::vector<float>(3, 9.0f));
}

TEST(SignalQueue, ChannelChangeAndIgnoredBlocks)
{
    SignalQueue<Signal32> q;
    // -1 means that no block has set the channel count yet.
    EXPECT_EQ(q.getNumOfChannels(), -1);
    Signal32 none = q.get(10);
    EXPECT_EQ(none.getNumOfChannels(), 0);
    EXPECT_EQ(none.getNumOfSamples(), 0);
    EXPECT_EQ(none.getData(), nullptr);

    q.add(Signal32());
    q.add(Signal32(2, 0));
    EXPECT_EQ(q.getNumOfChannels(), -1);
    EXPECT_EQ(q.getNumOfSamples(), 0);

    q.add(ramp(1, 40, 0.0f));
    q.add(ramp(1, 40, 40.0f));
    q.add(ramp(2, 25, 300.0f));
    // The stereo block displaced the 80 queued mono samples, since one queue holds a single
    // channel count.
    EXPECT_EQ(q.getNumOfChannels(), 2);
    EXPECT_EQ(q.getNumOfSamples(), 25);
    Signal32 out = q.get(25);
    EXPECT_EQ(out.getNumOfChannels(), 2);
    EXPECT_EQ(row(out, 1), expectedRamp(1300.0f, 0, 25));
}

TEST(SignalQueue, QueuedBlocksAreSharedAndSilencingDetaches)
{
    SignalQueue<Signal32> q;
    Signal32 producer = ramp(2, 16, 1.0f);
    q.add(producer);
    EXPECT_EQ(producer.getData().use_count(), 2); // shared, not copied

    // The producer still holds this buffer, so the zeros have to go elsewhere; the queued length
    // stays 16.
    q.silenceQueue();
    EXPECT_EQ(row(producer, 0), expectedRamp(1.0f, 0, 16));
    EXPECT_EQ(q.getNumOfSamples(), 16);
    Signal32 out = q.get(16);
    EXPECT_EQ(row(out, 0), std::vector<float>(16, 0.0f));
    EXPECT_EQ(row(out, 1), std::vector<float>(16, 0.0f));

    // taking into a block that shares its buffer detaches it first
    q.add(ramp(1, 4, 10.0f));
    Signal32 target(1, 4, 0.0f);
    Signal32 other = target;
    q.get(target);
    EXPECT_EQ(row(target, 0), expectedRamp(10.0f, 0, 4));
    EXPECT_EQ(row(other, 0), std::vector<float>(4, 0.0f));

    // consumed blocks are released at once
    Signal32 held = ramp(1, 8, 0.0f);
    q.add(held);
    q.skip(8);
    // Back to one owner: the queue dropped its reference during skip.
    EXPECT_EQ(held.getData().use_count(), 1);
}

TEST(SignalQueue, DoubleBlocks)
{
    SignalQueue<velk::audio::Signal64> q;
    velk::audio::Signal64 a(1, 3, 1.5), b(1, 3, 2.5);
    q.add(a);
    q.add(b);
    // Takes all three samples of a and one of b, leaving two.
    velk::audio::Signal64 out = q.get(4);
    EXPECT_EQ(out.getReadPointer(0)[2], 1.5);
    EXPECT_EQ(out.getReadPointer(0)[3], 2.5);
    EXPECT_EQ(q.getNumOfSamples(), 2);
}

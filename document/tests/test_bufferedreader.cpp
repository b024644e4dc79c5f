// The read-ahead reader: double buffering on a one-worker pool, seeking in
// and outside the buffer, pausing, a fixed length, and the never-wait mode
// that delivers silence instead of waiting for a slow source.

#include "document/BufferedAudioReader.h"
// Under ThreadSanitizer the counter stays at 0: only the regular build counts.
#include "core/tests/support/AllocationCounter.h"
#include "core/tests/support/Gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
using velk::ThreadPool;
using velk::audio::AudioFormat;
using velk::audio::BaseAudioReader;
using velk::audio::BufferedAudioReader;
using velk::audio::Signal32;

float rampValue(int channel, long long frame)
{
    return float(channel * 1000000 + frame + 1);
}

// Sample k of channel c is c * 1e6 + k + 1 (so no sample is zero); keeps a
// log of the positions it was read at, and can hold reads back.
class RampReader : public BaseAudioReader
{
public:
    RampReader(int channels, long long length)
    {
        m_format = AudioFormat(channels, 48000.0);
        m_numOfSourceSamples = length;
    }
    bool canSeek() const override { return true; }
    bool setPosition(long long p) override
    {
        position = p;
        return true;
    }
    long long getPosition() const override { return position; }
    int read(Signal32& block) override
    {
        {
            std::unique_lock lock(gateMutex);
            gateChanged.wait(lock, [&] { return open; });
            readStarts.push_back(position);
        }
        for (int c = 0; c < block.getNumOfChannels(); ++c)
        {
            float* row = block.getWritePointer(c);
            for (int i = 0; i < block.getNumOfSamples(); ++i)
                row[i] = rampValue(c, position + i);
        }
        position += block.getNumOfSamples();
        {
            std::lock_guard lock(gateMutex);
            ++reads;
        }
        gateChanged.notify_all();
        return block.getNumOfSamples();
    }

    void setGate(bool isOpen)
    {
        {
            std::lock_guard lock(gateMutex);
            open = isOpen;
        }
        gateChanged.notify_all();
    }
    // Waits until `count` reads have finished.
    bool waitForReads(int count)
    {
        std::unique_lock lock(gateMutex);
        return gateChanged.wait_for(lock, std::chrono::seconds(10), [&] { return reads >= count; });
    }
    std::vector<long long> starts()
    {
        std::lock_guard lock(gateMutex);
        return readStarts;
    }
    void grow(long long length) { m_numOfSourceSamples = length; }

    long long position = 0;

private:
    std::mutex gateMutex;
    std::condition_variable gateChanged;
    bool open = true;
    int reads = 0;
    std::vector<long long> readStarts;
};

// Waits until the one worker has run everything queued so far, then a
// moment more: right after its last closure the worker still holds the
// pool's queue, and a never-waiting request offered then is refused (a
// sanitizer makes that window wide). A player's next callback comes later.
void settle(ThreadPool& pool)
{
    pool.add([] {}).wait();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

void expectRamp(const Signal32& block, long long from, const char* what)
{
    for (int c = 0; c < block.getNumOfChannels(); ++c)
        for (int i = 0; i < block.getNumOfSamples(); ++i)
            ASSERT_EQ(block.getReadPointer(c)[i], rampValue(c, from + i)) << what << ", channel " << c << ", sample " << i;
}

struct BufferedReader : ::testing::Test
{
    std::shared_ptr<ThreadPool> pool = std::make_shared<ThreadPool>(1);
    std::shared_ptr<RampReader> source = std::make_shared<RampReader>(2, 1000000);
};

TEST_F(BufferedReader, FirstReadTakesTheFirstBlockAndQueuesTheNext)
{
    BufferedAudioReader reader(source, 1000, pool);
    Signal32 block(2, 300);
    EXPECT_EQ(reader.read(block), 300);
    expectRamp(block, 0, "first read");
    ASSERT_TRUE(source->waitForReads(2));
    EXPECT_EQ(source->starts(), (std::vector<long long>{0, 1000}));
    EXPECT_EQ(reader.getPosition(), 300);
}

TEST_F(BufferedReader, StraightReadingDeliversTheSourceAcrossSwaps)
{
    for (bool neverWait : {false, true})
    {
        BufferedAudioReader reader(source, 4096, pool);
        reader.setNeverWait(neverWait);
        long long frame = 0;
        for (int round = 0; round < 60; ++round)
        {
            // The one worker has finished every read queued so far: the block
            // the next read needs is there, however loaded the machine.
            settle(*pool);
            const int size = 1 + (round * 733) % 3000;
            Signal32 block(2, size);
            ASSERT_EQ(reader.read(block), size);
            expectRamp(block, frame, neverWait ? "never-wait" : "waiting");
            frame += size;
        }
        EXPECT_EQ(reader.getNumOfUnderruns(), 0);
        EXPECT_EQ(reader.getPosition(), frame);
    }
}

TEST_F(BufferedReader, WholeBlockReadsTakeTheBufferAndStayExact)
{
    // Reads of exactly one buffer's length take the ready buffer itself; the
    // caller's block is read into next. Whatever the caller keeps of an
    // earlier block must not change, and a seek back must read the source.
    BufferedAudioReader reader(source, 1000, pool);
    Signal32 block(2, 1000);
    std::vector<Signal32> kept;
    for (int round = 0; round < 8; ++round)
    {
        ASSERT_EQ(reader.read(block), 1000);
        expectRamp(block, round * 1000LL, "whole block");
        kept.push_back(block); // shares the buffer
    }
    for (size_t k = 0; k < kept.size(); ++k)
        expectRamp(kept[k], (long long)k * 1000, "a block kept by the caller");

    // Back into the block just read, then a mixed read across the border.
    EXPECT_TRUE(reader.setPosition(7500));
    Signal32 part(2, 700);
    ASSERT_EQ(reader.read(part), 700);
    expectRamp(part, 7500, "after the seek back");
    ASSERT_EQ(reader.read(block), 1000);
    expectRamp(block, 8200, "a whole-length read off the buffer's start");
    EXPECT_EQ(reader.getPosition(), 9200);
}

TEST_F(BufferedReader, SeekInsideTheBufferOnlyMovesThePosition)
{
    BufferedAudioReader reader(source, 1000, pool);
    Signal32 block(2, 100);
    reader.read(block);
    ASSERT_TRUE(source->waitForReads(2));
    const size_t readsBefore = source->starts().size();

    EXPECT_TRUE(reader.setPosition(650));
    reader.read(block);
    expectRamp(block, 650, "after the seek inside");
    EXPECT_EQ(source->starts().size(), readsBefore);
}

TEST_F(BufferedReader, SeekOutsideTheBufferDeliversTheNewPosition)
{
    BufferedAudioReader reader(source, 1000, pool);
    Signal32 block(2, 100);
    reader.read(block);
    EXPECT_TRUE(reader.setPosition(123456));
    EXPECT_EQ(reader.getPosition(), 123456);
    Signal32 big(2, 2500);
    reader.read(big);
    expectRamp(big, 123456, "after the seek outside");
    EXPECT_EQ(reader.getPosition(), 123456 + 2500);
}

TEST_F(BufferedReader, PausedReadsAreSilentAndKeepThePosition)
{
    BufferedAudioReader reader(source, 1000, pool);
    Signal32 block(2, 400);
    reader.read(block);
    reader.setPaused(true);
    reader.read(block);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 400; ++i)
            ASSERT_EQ(block.getReadPointer(c)[i], 0.0f);
    EXPECT_EQ(reader.getPosition(), 400);
    reader.setPaused(false);
    reader.read(block);
    expectRamp(block, 400, "after resuming");
}

TEST_F(BufferedReader, TheLengthIsTheSourceLengthAtConstruction)
{
    BufferedAudioReader reader(source, 1000, pool);
    source->grow(2000000);
    EXPECT_EQ(reader.getNumOfSourceSamples(), 1000000);
    EXPECT_EQ(reader.getFormat(), source->getFormat());
}

TEST_F(BufferedReader, NeverWaitDeliversSilenceAndCountsAnUnderrunWhileTheSourceIsLate)
{
    source->setGate(false);
    BufferedAudioReader reader(source, 1000, pool);
    reader.setNeverWait(true);

    Signal32 block(2, 256, 5.0f);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(reader.read(block), 256);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(100));
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ(block.getReadPointer(c)[i], 0.0f);
    EXPECT_EQ(reader.getNumOfUnderruns(), 1);
    EXPECT_EQ(reader.getPosition(), 256); // time goes on

    // Once the source has caught up the samples at the moved position come.
    source->setGate(true);
    ASSERT_TRUE(source->waitForReads(1));
    settle(*pool); // the read job has handed its block over
    reader.read(block);
    expectRamp(block, 256, "after catching up");
    EXPECT_EQ(reader.getNumOfUnderruns(), 1);
}

TEST_F(BufferedReader, NeverWaitRestartsAtThePositionWhenTheBlockCameTooLate)
{
    source->setGate(false);
    BufferedAudioReader reader(source, 1000, pool);
    reader.setNeverWait(true);
    Signal32 block(2, 700);
    reader.read(block);
    reader.read(block); // now at 1400, beyond the block being read
    EXPECT_EQ(reader.getNumOfUnderruns(), 2);
    source->setGate(true);
    ASSERT_TRUE(source->waitForReads(1));
    settle(*pool); // the read job has handed its block over
    source->setGate(false);

    reader.read(block); // swaps in [0, 1000), finds it stale, queues 1400
    EXPECT_EQ(reader.getNumOfUnderruns(), 3);
    EXPECT_EQ(reader.getPosition(), 2100);
    source->setGate(true);
    ASSERT_TRUE(source->waitForReads(2));
    settle(*pool); // the second read has handed its block over
    EXPECT_EQ(source->starts()[1], 1400);
    Signal32 rest(2, 300);
    reader.read(rest); // [2100, 2400) lies in the block read at 1400
    expectRamp(rest, 2100, "after restarting");
    EXPECT_EQ(reader.getNumOfUnderruns(), 3);
}
} // namespace

// Holds the pool's worker until the gate opens and takes every free slot of
// its queue; returns how many closures that took.
int holdThePool(ThreadPool& pool, velk::testsupport::Gate& gate)
{
    std::atomic<bool> held{false};
    pool.post([&] {
        held.store(true);
        gate.wait();
    });
    while (!held.load())
        std::this_thread::yield();
    int fillers = 0;
    for (std::function<void()> filler = [] {}; pool.tryPost(filler); filler = [] {})
        ++fillers;
    return fillers;
}

// Never waiting, the consumer's reads and seeks allocate nothing and never
// wait for the pool: a request the pool cannot take (its queue full behind a
// held worker) is silence at first, and is offered again by the next read.
TEST_F(BufferedReader, NeverWaitReadsAndSeeksAllocateNothingAndRetryARefusedRequest)
{
    BufferedAudioReader reader(source, 1000, pool);
    reader.setNeverWait(true);
    ASSERT_TRUE(source->waitForReads(1));
    Signal32 block(2, 250);
    block.getWritePointers(); // its row pointers are made on first use
    long long frame = 0;
    for (int i = 0; i < 40; ++i, frame += 250)
    {
        // Give the worker time to read ahead; the reads stay exact.
        settle(*pool);
        const long long here = t_allocations;
        reader.read(block);
        EXPECT_EQ(t_allocations, here) << "read " << i;
        expectRamp(block, frame, "straight");
    }
    EXPECT_EQ(reader.getNumOfUnderruns(), 0);

    // The worker held and every free slot of the queue taken.
    velk::testsupport::Gate gate;
    const int fillers = holdThePool(*pool, gate);
    const long long seekAllocations = t_allocations;
    const auto start = std::chrono::steady_clock::now();
    reader.setPosition(500000);
    reader.read(block);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    EXPECT_EQ(t_allocations, seekAllocations) << "seeking with " << fillers << " closures queued";
    EXPECT_EQ(reader.getNumOfUnderruns(), 1);
    EXPECT_EQ(reader.getPosition(), 500250);

    gate.open();
    settle(*pool); // the queue has drained: the request is still unposted
    long long here = t_allocations;
    reader.read(block); // offers it again
    EXPECT_EQ(t_allocations, here) << "offering the request again";
    // The worker may serve the offered request before this read looks.
    EXPECT_GE(reader.getNumOfUnderruns(), 1);
    EXPECT_LE(reader.getNumOfUnderruns(), 2);
    settle(*pool);
    here = t_allocations;
    reader.read(block);
    EXPECT_EQ(t_allocations, here) << "taking the served request";
    expectRamp(block, 500500, "after the refused request was served");
}

// The read-ahead asked for while the ready buffer still serves: when the
// pool cannot take it then, the next read offers it again at once, so the
// next block is there by the time the ready one runs out.
TEST_F(BufferedReader, NeverWaitOffersARefusedReadAheadAgainBeforeTheBufferRunsOut)
{
    BufferedAudioReader reader(source, 1000, pool);
    settle(*pool); // the first block is read
    reader.setNeverWait(true);

    velk::testsupport::Gate gate;
    holdThePool(*pool, gate);
    Signal32 block(2, 250);
    reader.read(block); // takes [0, 1000); the read of 1000 is refused
    expectRamp(block, 0, "first quarter");
    gate.open();
    settle(*pool);
    reader.read(block); // offers the read of 1000 again
    settle(*pool);
    for (long long at = 500; at < 1500; at += 250)
    {
        reader.read(block);
        expectRamp(block, at, "across the swap");
    }
    EXPECT_EQ(reader.getNumOfUnderruns(), 0);
}

// Never waiting, a seek into the block the read-ahead has finished plays at
// once; a seek anywhere else is silence until its own read arrives.
TEST_F(BufferedReader, NeverWaitSeekIntoAFinishedReadAheadPlaysAtOnce)
{
    BufferedAudioReader reader(source, 1000, pool);
    reader.setNeverWait(true);
    settle(*pool); // [0, 1000) is read, not taken yet
    Signal32 block(2, 250);
    reader.setPosition(600);
    reader.read(block);
    expectRamp(block, 600, "inside the finished read");
    // [1000, 2000) is read ahead behind it. The pool may refuse the request
    // while its worker holds the queue (a sanitizer makes that window wide);
    // each further read offers it again, as a player's next callback would.
    Signal32 one(2, 1);
    for (int i = 0; i < 20; ++i)
    {
        settle(*pool);
        reader.read(one);
    }
    settle(*pool);
    reader.setPosition(1700);
    reader.read(block);
    expectRamp(block, 1700, "inside the next finished read");
    EXPECT_EQ(reader.getNumOfUnderruns(), 0);
    // The worker held, so nothing is read there before this read looks.
    velk::testsupport::Gate gate;
    std::atomic<bool> held{false};
    pool->post([&] {
        held.store(true);
        gate.wait();
    });
    while (!held.load())
        std::this_thread::yield();
    reader.setPosition(50000);
    reader.read(block);
    EXPECT_EQ(reader.getNumOfUnderruns(), 1) << "nothing read there yet";
    gate.open();
    settle(*pool);
}

/*
 * Checks reference-counted, copy-on-write blocks of real and complex samples, and the vector
 * routines for sums, extremes, magnitudes, sorting and downsampling. A block shows a channel count
 * and a length over a buffer that may be larger and may be shared with other blocks. Copying or
 * resizing within the buffer leaves the samples where they are, and the first write through a
 * shared block moves that block to a buffer of its own. The tests observe this through buffer
 * addresses, use counts and an allocation counter. Numeric results are compared with hand-worked
 * values or with plain scalar loops.
 */
#include "core/audio/Signals.h"
#include "core/vector/DspOps.h"
#include "core/vector/VectorOps.h"
#include "core/tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <mutex>
#include <new>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

using velk::audio::ComplexSignal32;
using velk::audio::ComplexSignal64;
using velk::audio::Signal;
using velk::audio::Signal32;
using velk::audio::Signal64;
using cfloat = std::complex<float>;

namespace
{
// A block whose sample (c, i) is 100 c + i + offset.
Signal32 ramp(int channels, int length, float offset = 0.0f)
{
    Signal32 s(channels, length);
    for (int c = 0; c < channels; ++c)
    {
        float* row = s.getWritePointer(c);
        for (int i = 0; i < length; ++i)
            row[i] = 100.0f * static_cast<float>(c) + static_cast<float>(i) + offset;
    }
    return s;
}

// The first row sets the length, and each row is copied by its own size, so all rows must be
// equally long. An empty list gives a block of no channels and no samples.
Signal32 fromRows(const std::vector<std::vector<float>>& rows)
{
    const int length = rows.empty() ? 0 : static_cast<int>(rows[0].size());
    Signal32 s(static_cast<int>(rows.size()), length);
    for (int c = 0; c < s.getNumOfChannels(); ++c)
        std::copy(rows[c].begin(), rows[c].end(), s.getWritePointer(c));
    return s;
}

// Returns a copy of the shown samples only, so a test can sort or keep it without touching the
// block, and padding or hidden samples never enter a comparison.
std::vector<float> row(const Signal32& s, int c)
{
    return {s.getReadPointer(c), s.getReadPointer(c) + s.getNumOfSamples()};
}

// One generator runs on through all channels, so the rows differ from each other, while the fixed
// seed repeats the same block on every run.
Signal32 noise(int channels, int length, unsigned seed)
{
    Signal32 s(channels, length);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (int c = 0; c < channels; ++c)
    {
        float* r = s.getWritePointer(c);
        for (int i = 0; i < length; ++i)
            r[i] = dist(rng);
    }
    return s;
}

bool isAligned(const void* p)
{
    return reinterpret_cast<std::uintptr_t>(p) % 64 == 0;
}
} // namespace

// ---------------------------------------------------------------------------
// Shape, stride and alignment

TEST(SignalShape, StridePadsRowsToWholeCacheLines)
{
    // Strides are counted in samples, not bytes, so each sample type has its own column.
    struct Case
    {
        int length, floatStride, doubleStride, complexStride;
    };
    // A 64-byte line holds 16 floats, or 8 doubles or complex floats. Length 17 therefore needs
    // two lines of floats (32) but three lines of doubles (24), and 1000 becomes 63 * 16 = 1008
    // floats but stays 1000 doubles, being 125 * 8.
    const Case cases[] = {
        {0, 0, 0, 0},     {1, 16, 8, 8},     {8, 16, 8, 8},       {9, 16, 16, 16},
        {16, 16, 16, 16}, {17, 32, 24, 24},  {1000, 1008, 1000, 1000}, {1001, 1008, 1008, 1008},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE("length " + std::to_string(k.length));
        EXPECT_EQ(Signal32(3, k.length).getData()->stride, k.floatStride);
        EXPECT_EQ(Signal64(2, k.length).getData()->stride, k.doubleStride);
        EXPECT_EQ(ComplexSignal32(2, k.length).getData()->stride, k.complexStride);
    }
    // The cases named for the block types.
    EXPECT_EQ(Signal32(3, 17).getData()->stride, 32);
    EXPECT_EQ(Signal64(1, 9).getData()->stride, 16);
    EXPECT_EQ(ComplexSignal32(1, 8).getData()->stride, 8);
}

TEST(SignalShape, EveryRowStartsOn64Bytes)
{
    // None of these lengths fills whole lines of floats, so rows after the first are aligned only
    // if the stride is padded.
    for (int channels : {1, 2, 3, 7})
        for (int length : {1, 5, 17, 33, 100, 4097})
        {
            Signal32 f(channels, length);
            Signal64 d(channels, length);
            ComplexSignal32 z(channels, length);
            for (int c = 0; c < channels; ++c)
            {
                EXPECT_TRUE(isAligned(f.getReadPointer(c))) << channels << "x" << length;
                EXPECT_TRUE(isAligned(d.getReadPointer(c))) << channels << "x" << length;
                EXPECT_TRUE(isAligned(z.getReadPointer(c))) << channels << "x" << length;
            }
            EXPECT_EQ(f.getData()->alignment, 64);
            // The buffer records the requested counts; the padding shows up in stride alone.
            EXPECT_EQ(f.getData()->channels, channels);
            EXPECT_EQ(f.getData()->length, length);
        }
}

TEST(SignalShape, EmptyBlocks)
{
    const Signal32 d;
    // Goes through pointers so that the static empty block itself is inspected, not a copy of it.
    for (const Signal32* s : {&d, &Signal32::empty})
    {
        EXPECT_EQ(s->getNumOfChannels(), 0);
        EXPECT_EQ(s->getNumOfSamples(), 0);
        EXPECT_EQ(s->getData(), nullptr);
    }
    EXPECT_EQ(Signal64::empty.getData(), nullptr);
    EXPECT_EQ(ComplexSignal32::empty.getNumOfChannels(), 0);
    EXPECT_EQ(ComplexSignal64::empty.getNumOfSamples(), 0);
    EXPECT_EQ(ComplexSignal64::empty.getData(), nullptr);

    Signal32 e;
    // Without a buffer there are no rows to point at, so the result is null and nothing gets
    // allocated.
    EXPECT_EQ(e.getWritePointers(), nullptr);
    e.ensureUnique(); // no buffer: nothing to do
    EXPECT_EQ(e.getData(), nullptr);
}

// The loops stop at the shown length. Samples in the padding, such as 21 to 31 of a float row, are
// deliberately not checked.
TEST(SignalShape, FillConstructorSetsShownSamplesOfEveryRow)
{
    Signal32 f(3, 21, 0.25f);
    Signal64 d(2, 9, -2.5);
    ComplexSignal32 z(2, 5, cfloat(1.0f, -2.0f));
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 21; ++i)
            ASSERT_EQ(f.getReadPointer(c)[i], 0.25f);
    for (int c = 0; c < 2; ++c)
    {
        for (int i = 0; i < 9; ++i)
            ASSERT_EQ(d.getReadPointer(c)[i], -2.5);
        for (int i = 0; i < 5; ++i)
            ASSERT_EQ(z.getReadPointer(c)[i], cfloat(1.0f, -2.0f));
    }
}

TEST(SignalShape, BadSizesFailWithoutLeavingABlock)
{
    // Row stride would not fit 32 bits: refused before any allocation.
    EXPECT_THROW(Signal32(1, INT_MAX), std::bad_alloc);
    // A negative count is reported as a bad argument, unlike a size that is merely too large.
    // INT_MAX floats rounded up to a multiple of 16 would be 2147483648, one more than an int can
    // hold.
    EXPECT_THROW(Signal32(-1, 10), std::invalid_argument);
    EXPECT_THROW(Signal32(2, -10), std::invalid_argument);

    Signal32 s = ramp(2, 4);
    // The failure has to come before the block gives up its buffer or changes its counts, which is
    // why the old shape and samples can still be read afterwards.
    EXPECT_THROW(s.setSize(1, INT_MAX), std::bad_alloc);
    // The block keeps what it had.
    EXPECT_EQ(s.getNumOfSamples(), 4);
    EXPECT_EQ(row(s, 1), (std::vector<float>{100, 101, 102, 103}));
}

TEST(SignalShape, SetSizeReusesALargeEnoughBuffer)
{
    struct Case
    {
        int channels, length;
        bool keepsBuffer;
    };
    // The starting buffer is 4x100, and both counts must fit in it separately. 5x50 needs fewer
    // samples in total, yet gets a new buffer because there is no fifth row.
    const Case cases[] = {
        {2, 2, true}, {4, 100, true}, {1, 0, true}, {0, 0, true},
        {2, 200, false}, {5, 50, false}, {5, 200, false},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(std::to_string(k.channels) + "x" + std::to_string(k.length));
        Signal32 s(4, 100);
        // A raw pointer adds no second owner to the buffer. It serves only for comparing addresses
        // and is never dereferenced.
        const auto* before = s.getData().get();
        s.setSize(k.channels, k.length);
        EXPECT_EQ(s.getNumOfChannels(), k.channels);
        EXPECT_EQ(s.getNumOfSamples(), k.length);
        EXPECT_EQ(s.getData().get() == before, k.keepsBuffer);
        if (!k.keepsBuffer)
        {
            // A new buffer takes exactly the requested counts and does not keep the larger old
            // one: 2x200 ends up with two rows, not four.
            EXPECT_EQ(s.getData()->channels, k.channels);
            EXPECT_EQ(s.getData()->length, k.length);
        }
    }

    Signal32 none;
    // Resizing a block that has no buffer allocates one; length 3 is padded to a stride of 16
    // floats.
    none.setSize(2, 3);
    ASSERT_NE(none.getData(), nullptr);
    EXPECT_EQ(none.getData()->stride, 16);
}

TEST(SignalShape, ShrinkAndGrowBackKeepsSamples)
{
    Signal32 s = ramp(4, 100);
    // Shrinking changes only the counts the block shows. Rows 2 and 3 stay in the buffer, so
    // growing back brings their samples into view again.
    s.setSize(2, 2);
    s.setSize(4, 100);
    EXPECT_EQ(row(s, 3), row(ramp(4, 100), 3));
}

TEST(SignalShape, SetSizeDoesNotDetachButTheNextWriteDoes)
{
    Signal32 a = ramp(4, 100);
    Signal32 b = a;
    // The shown counts belong to each block and not to the shared buffer, so b can shrink while a
    // still shows 4x100.
    b.setSize(2, 2);
    EXPECT_EQ(a.getData(), b.getData());
    b.getWritePointer(0)[0] = -1.0f;
    EXPECT_NE(a.getData(), b.getData());
    EXPECT_EQ(a.getReadPointer(0)[0], 0.0f);
}

// ---------------------------------------------------------------------------
// Copy-on-write

TEST(SignalSharing, CopiesAndMovesShareWithoutAllocating)
{
    Signal32 original = ramp(2, 1000);
    std::vector<Signal32> held;
    // Reserved before the counter is read, so that the 64 push_back calls below cannot allocate
    // and spoil the count.
    held.reserve(64);
    const long long before = g_allocations.load();
    {
        Signal32 copy(original);
        Signal32 assigned;
        assigned = copy;
        Signal32 moved(std::move(copy));
        for (int i = 0; i < 64; ++i)
            held.push_back(assigned);
        Signal32 viaFunction = [](Signal32 s) { return s; }(moved);
        EXPECT_EQ(viaFunction.getReadPointer(1), original.getReadPointer(1));
        // Reading the moved-from block is intended here: a move has to leave it with no channels
        // and no buffer.
        EXPECT_EQ(copy.getNumOfChannels(), 0); // moved from
        EXPECT_EQ(copy.getData(), nullptr);
        // The owners are original, assigned, moved, viaFunction and the 64 held blocks, 68 in all.
        // The block named copy gave its share to moved.
        EXPECT_EQ(original.getData().use_count(), 68);
    }
    EXPECT_EQ(g_allocations.load() - before, 0);
    // The four named blocks are down to original alone, which leaves 1 + 64.
    EXPECT_EQ(original.getData().use_count(), 65);
    held.clear();
    EXPECT_EQ(original.getData().use_count(), 1);
}

TEST(SignalSharing, WriteThroughACopyNeverChangesTheOriginal)
{
    using Writer = std::function<void(Signal32&)>;
    // Each entry changes the copy by a different route, because every route that can write must
    // detach first.
    const std::pair<const char*, Writer> writers[] = {
        {"getWritePointer", [](Signal32& s) { s.getWritePointer(1)[3] = -7.0f; }},
        {"getWritePointers", [](Signal32& s) { s.getWritePointers()[1][3] = -7.0f; }},
        {"operator+=", [](Signal32& s) { s += Signal32(2, 10, 1.0f); }},
        {"ensureUnique then row", [](Signal32& s) {
             s.ensureUnique();
             // Writing through the read pointer is allowed only because ensureUnique has just made
             // the buffer private. Without that call the value would land in the original's row as
             // well.
             const_cast<float*>(s.getReadPointer(0))[0] = -7.0f;
         }},
    };
    for (const auto& [name, write] : writers)
    {
        SCOPED_TRACE(name);
        const Signal32 original = ramp(2, 10);
        Signal32 copy = original;
        write(copy);
        EXPECT_NE(copy.getData(), original.getData());
        // One owner left shows that the copy released the old buffer when it detached.
        EXPECT_EQ(original.getData().use_count(), 1);
        EXPECT_EQ(row(original, 0), row(ramp(2, 10), 0));
        EXPECT_EQ(row(original, 1), row(ramp(2, 10), 1));
    }
}

TEST(SignalSharing, DetachCopiesOnceAndOnlyWhenShared)
{
    Signal32 a = ramp(2, 10);
    Signal32 b = a;
    // This call detaches b from a, so the counter is read only after it; from there on further
    // write access must not copy again.
    float* first = b.getWritePointer(0);
    EXPECT_NE(first, a.getReadPointer(0));
    first[0] = 42.0f;
    const long long before = g_allocations.load();
    float* second = b.getWritePointer(0);
    b.getWritePointers();
    EXPECT_EQ(second, first);
    EXPECT_EQ(a.getReadPointer(0)[0], 0.0f);
    EXPECT_EQ(b.getReadPointer(0)[0], 42.0f);
    // Only the pointer array of b's own buffer was built.
    EXPECT_LE(g_allocations.load() - before, 1);

    // A unique block writes in place.
    Signal32 c = ramp(1, 4);
    // With a single owner there is nobody to protect, so the write pointer must equal the read
    // pointer taken before.
    const float* rowBefore = c.getReadPointer(0);
    EXPECT_EQ(c.getWritePointer(0), rowBefore);
}

TEST(SignalSharing, DetachKeepsTheWholeBufferIncludingHiddenRows)
{
    Signal32 a = ramp(4, 100);
    Signal32 b = a;
    b.setSize(2, 2);
    b.getWritePointer(0)[0] = -1.0f; // detach
    // The copy covers the whole 4x100 buffer, although b shows only 2x2. Otherwise growing b back
    // to 4x100 would reveal rows without their samples.
    ASSERT_NE(b.getData(), a.getData());
    EXPECT_EQ(b.getData()->channels, 4);
    EXPECT_EQ(b.getData()->length, 100);
    // 100 floats rounded up to whole lines of 16 make 7 * 16 = 112.
    EXPECT_EQ(b.getData()->stride, 112);
    // Row pointers are valid for one buffer only, so the detached one starts with an empty table,
    // which getWritePointers fills on demand.
    EXPECT_TRUE(b.getData()->channelPointers.empty());
    b.setSize(4, 100);
    EXPECT_EQ(row(b, 3), row(a, 3));
    EXPECT_EQ(b.getReadPointer(0)[0], -1.0f);
    EXPECT_EQ(b.getReadPointer(0)[1], 1.0f);
}

TEST(SignalSharing, WritePointersCoverEveryBufferRowAndAreBuiltOnce)
{
    Signal32 s(5, 40);
    // Only two rows are shown from here on, but the table has to cover all five, since a later
    // setSize can bring the others back without a new buffer.
    s.setSize(2, 10);
    float** rows = s.getWritePointers();
    ASSERT_EQ(s.getData()->channelPointers.size(), 5u);
    for (int c = 0; c < 5; ++c)
        EXPECT_EQ(rows[c], s.getReadPointer(c));
    // The same address means the table was reused and not built a second time, so pointers handed
    // out earlier stay usable.
    EXPECT_EQ(s.getWritePointers(), rows);
}

TEST(SignalSharing, SnapshotsHandedToAnotherThreadNeverChange)
{
    // The writer hands a copy of its block to a reader thread every round and
    // then rewrites its own block. Whether the reader still holds the copy or
    // has already dropped it, the reader must see one value throughout.
    std::mutex lock;
    // Both threads touch slot only while holding the lock. The samples behind it are read and
    // written without the lock, and copy-on-write has to keep that correct.
    Signal32 slot;
    std::atomic<bool> done{false};
    std::atomic<int> failures{0}, checked{0};
    std::thread reader([&] {
        while (!done.load())
        {
            Signal32 snapshot;
            {
                std::lock_guard<std::mutex> guard(lock);
                // Moving out leaves slot empty, so each snapshot is checked once. Until the writer
                // refills it, the reader finds no channels and yields.
                snapshot = std::move(slot);
            }
            if (snapshot.getNumOfChannels() == 0)
            {
                std::this_thread::yield();
                continue;
            }
            // Every sample of a snapshot was written with the same round number, so the first one
            // stands for all. The second pass gives the writer more time to interfere while the
            // snapshot is still held.
            const float first = snapshot.getReadPointer(0)[0];
            for (int pass = 0; pass < 2; ++pass)
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < snapshot.getNumOfSamples(); ++i)
                        if (snapshot.getReadPointer(c)[i] != first)
                            failures.fetch_add(1);
            checked.fetch_add(1);
        }
    });
    Signal32 current(2, 4096, 0.0f);
    // At every hundredth round the writer waits for round / 100 finished checks, for example 3 at
    // round 300. By the end at least 30 snapshots have been checked, however the threads are
    // scheduled.
    for (int round = 1; round <= 3000; ++round)
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            // Replaces a snapshot the reader has not fetched yet, so not every round gets checked.
            slot = current;
        }
        // The first write pointer of a round detaches current if slot or the reader still shares
        // its buffer. If both have let go, the same buffer is overwritten in place.
        for (int c = 0; c < 2; ++c)
            std::fill_n(current.getWritePointer(c), 4096, static_cast<float>(round));
        // Let the reader keep up now and then, so it checks snapshots while we write.
        if (round % 100 == 0)
            while (checked.load() < round / 100)
                std::this_thread::yield();
    }
    done = true;
    // Joining before the counters are judged makes sure the last snapshot has been counted too.
    reader.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_GT(checked.load(), 0);
    // 3000 * 4096 = 12288000 lies below 2^24, so a float holds the sum exactly and equality can be
    // demanded.
    EXPECT_EQ(current.getSums(), (std::vector<float>{3000.0f * 4096, 3000.0f * 4096}));
}

// ---------------------------------------------------------------------------
// Multichannel copies, concatenation, decimation

TEST(SignalReshape, CreateMultichannelSignal)
{
    const Signal32 stereo = ramp(2, 5);
    // Counts up to 1 hand back the same shared block. A count of 1 does not reduce stereo to mono.
    for (int count : {-1, 0, 1})
    {
        Signal32 same = stereo.createMultichannelSignal(count);
        EXPECT_EQ(same.getData(), stereo.getData()) << count;
        EXPECT_EQ(same.getNumOfChannels(), 2);
    }
    Signal32 three = stereo.createMultichannelSignal(3);
    EXPECT_NE(three.getData(), stereo.getData());
    ASSERT_EQ(three.getNumOfChannels(), 3);
    // Every new row repeats channel 0; the second channel of the stereo source is not used.
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(row(three, c), row(stereo, 0));

    ComplexSignal32 z(1, 3, cfloat(1.0f, 2.0f));
    ComplexSignal32 z4 = z.createMultichannelSignal(4);
    ASSERT_EQ(z4.getNumOfChannels(), 4);
    EXPECT_EQ(z4.getReadPointer(3)[2], cfloat(1.0f, 2.0f));
}

TEST(SignalReshape, Concatenate)
{
    const Signal32 a = ramp(2, 3), b = ramp(2, 5, 1000.0f);
    const Signal32 ab = Signal32::concatenate(a, b);
    ASSERT_EQ(ab.getNumOfChannels(), 2);
    ASSERT_EQ(ab.getNumOfSamples(), 8);
    // Channel 1 of b starts at 100 + 1000 = 1100, directly after the three samples of a.
    EXPECT_EQ(row(ab, 1), (std::vector<float>{100, 101, 102, 1100, 1101, 1102, 1103, 1104}));

    // b with more channels than a: only a's channel count is taken.
    const Signal32 a1 = ramp(1, 2);
    const Signal32 a1b = Signal32::concatenate(a1, b);
    EXPECT_EQ(a1b.getNumOfChannels(), 1);
    EXPECT_EQ(row(a1b, 0), (std::vector<float>{0, 1, 1000, 1001, 1002, 1003, 1004}));

    // An empty part is skipped.
    const Signal32 withEmpty = Signal32::concatenate(a, Signal32(2, 0));
    EXPECT_EQ(row(withEmpty, 0), row(a, 0));
    const Signal32 emptyFirst = Signal32::concatenate(Signal32(2, 0), b);
    EXPECT_EQ(row(emptyFirst, 1), row(b, 1));
}

TEST(SignalReshape, Decimate)
{
    struct Case
    {
        int length, factor;
        std::vector<float> expected;
    };
    // The result has length / factor samples, rounded down. For 10 and 3 that is 3, so index 9 is
    // left out although it is a multiple of 3. A factor above the length gives no samples but
    // keeps the channels.
    const Case cases[] = {
        {10, 3, {0, 3, 6}},
        {10, 2, {0, 2, 4, 6, 8}},
        {10, 10, {0}},
        {10, 11, {}},
        {0, 4, {}},
    };
    for (const Case& k : cases)
    {
        const Signal32 s = ramp(2, k.length);
        const Signal32 d = s.decimate(k.factor);
        EXPECT_EQ(d.getNumOfChannels(), 2);
        EXPECT_EQ(row(d, 0), k.expected) << k.length << " / " << k.factor;
    }
    const Signal32 s = ramp(2, 10);
    // Factor 1 keeps every sample, so the block is shared instead of copied.
    EXPECT_EQ(s.decimate(1).getData(), s.getData());
    EXPECT_EQ(row(s.decimate(3), 1), (std::vector<float>{100, 103, 106}));
    // Factor 0 has no meaningful output length, as it would mean dividing by zero, and is refused
    // with an exception.
    EXPECT_THROW(s.decimate(0), std::invalid_argument);
}

// ---------------------------------------------------------------------------
// Arithmetic against a scalar reference

TEST(SignalArithmetic, RealOperationsMatchScalarLoops)
{
    using Op = std::function<Signal32(const Signal32&, const Signal32&)>;
    using Ref = std::function<float(float, float)>;
    struct Case
    {
        const char* name;
        Op op;
        Ref ref;
    };
    // Each operation is paired with its formula for one sample. The scaling entry ignores its
    // second operand so that all entries fit the same signature.
    const Case cases[] = {
        {"a + b", [](const Signal32& a, const Signal32& b) { return a + b; }, [](float x, float y) { return x + y; }},
        {"a - b", [](const Signal32& a, const Signal32& b) { return a - b; }, [](float x, float y) { return x - y; }},
        {"a * b", [](const Signal32& a, const Signal32& b) { return a * b; }, [](float x, float y) { return x * y; }},
        {"0.75 * a", [](const Signal32& a, const Signal32&) { return 0.75f * a; },
         [](float x, float) { return 0.75f * x; }},
    };
    // Lengths 15, 16 and 17 lie just around 16 floats, where a vector loop hands over to its
    // scalar rest; 1 may never enter the vector part at all.
    for (const Case& k : cases)
        for (int length : {1, 15, 16, 17, 1000})
        {
            SCOPED_TRACE(std::string(k.name) + " length " + std::to_string(length));
            const Signal32 a = noise(3, length, 1);
            // The right operand may be larger; the left one drives the shape.
            const Signal32 b = noise(4, length + 5, 2);
            const Signal32 r = k.op(a, b);
            ASSERT_EQ(r.getNumOfChannels(), 3);
            ASSERT_EQ(r.getNumOfSamples(), length);
            EXPECT_NE(r.getData(), a.getData());
            // Exact equality is fair here, because each result comes from a single addition,
            // subtraction or multiplication and is therefore rounded once.
            for (int c = 0; c < 3; ++c)
                for (int i = 0; i < length; ++i)
                    ASSERT_EQ(r.getReadPointer(c)[i], k.ref(a.getReadPointer(c)[i], b.getReadPointer(c)[i]));
        }
}

TEST(SignalArithmetic, ComplexProductsMatchTheTextbookFormula)
{
    // An odd length leaves a remainder for every even number of lanes, so the scalar rest is
    // exercised along with the vector part.
    const int length = 37;
    ComplexSignal32 a(2, length), b(2, length);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> dist(-2.0f, 2.0f);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
        {
            a.getWritePointer(c)[i] = {dist(rng), dist(rng)};
            b.getWritePointer(c)[i] = {dist(rng), dist(rng)};
        }
    const cfloat k(0.5f, -1.5f);
    const ComplexSignal32 ab = a * b;
    const ComplexSignal32 ka = k * a;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
        {
            const cfloat x = a.getReadPointer(c)[i], y = b.getReadPointer(c)[i];
            const cfloat p = ab.getReadPointer(c)[i];
            // Each component combines two products, and fused operations may round these
            // differently. EXPECT_FLOAT_EQ accepts a difference of up to 4 units in the last
            // place.
            EXPECT_FLOAT_EQ(p.real(), x.real() * y.real() - x.imag() * y.imag());
            EXPECT_FLOAT_EQ(p.imag(), x.real() * y.imag() + x.imag() * y.real());
            const cfloat q = ka.getReadPointer(c)[i];
            EXPECT_FLOAT_EQ(q.real(), x.real() * k.real() - x.imag() * k.imag());
            EXPECT_FLOAT_EQ(q.imag(), x.real() * k.imag() + x.imag() * k.real());
        }
}

TEST(SignalArithmetic, AddInPlace)
{
    // Into a block with samples: element-wise over this block's shape.
    Signal32 acc = ramp(2, 4);
    // The right operand is 3x10, but only its first 2x4 samples count. Channel 1 starts with 100 +
    // 100.5 = 200.5.
    acc += ramp(3, 10, 0.5f);
    EXPECT_EQ(row(acc, 1), (std::vector<float>{200.5f, 202.5f, 204.5f, 206.5f}));

    // Into an empty block (or one without samples): it shares the other.
    for (Signal32 start : {Signal32(), Signal32(2, 0)})
    {
        const Signal32 other = ramp(2, 6);
        start += other;
        // Nothing has to be added, so the block takes over the other's buffer, even when it
        // started with two channels and no samples. The write below then has to detach like any
        // other shared write.
        EXPECT_EQ(start.getData(), other.getData());
        EXPECT_EQ(start.getNumOfSamples(), 6);
        start.getWritePointer(0)[0] = 99.0f;
        EXPECT_EQ(other.getReadPointer(0)[0], 0.0f);
    }

    // Adding a block to itself and to a block sharing its buffer.
    Signal32 self = ramp(1, 3);
    // Source and destination are the same buffer here, so each sample must be read before it is
    // overwritten: 2 + 2 gives 4.
    self += self;
    EXPECT_EQ(row(self, 0), (std::vector<float>{0, 2, 4}));
    Signal32 x = ramp(1, 3);
    Signal32 alias = x;
    // x must detach before adding, since alias shares its buffer. The sum then uses the old
    // samples, and alias keeps 0, 1, 2.
    x += alias;
    EXPECT_EQ(row(x, 0), (std::vector<float>{0, 2, 4}));
    EXPECT_EQ(row(alias, 0), (std::vector<float>{0, 1, 2}));

    ComplexSignal32 z(1, 2, cfloat(1.0f, 1.0f));
    z += ComplexSignal32(1, 2, cfloat(0.5f, -2.0f));
    EXPECT_EQ(z.getReadPointer(0)[1], cfloat(1.5f, -1.0f));
}

TEST(SignalArithmetic, SumChannelsAndPointwiseMax)
{
    const Signal32 mono = ramp(1, 4);
    // A single channel already is its own sum, so the buffer is shared; a block without channels
    // yields one without a buffer.
    EXPECT_EQ(Signal32::sumChannels(mono).getData(), mono.getData());
    EXPECT_EQ(Signal32::sumChannels(Signal32()).getData(), nullptr);

    const Signal32 stereo = fromRows({{1, 2, 3}, {10, -20, 30}});
    const Signal32 lr = Signal32::sumChannels(stereo);
    ASSERT_EQ(lr.getNumOfChannels(), 1);
    EXPECT_EQ(row(lr, 0), (std::vector<float>{11, -18, 33}));

    // Three channels are tested apart from two, as the sum then has to go on past the first pair:
    // 1 + 10 - 0.5 = 10.5.
    const Signal32 three = fromRows({{1, 2, 3}, {10, -20, 30}, {-0.5f, 0.5f, 100}});
    EXPECT_EQ(row(Signal32::sumChannels(three), 0), (std::vector<float>{10.5f, -17.5f, 133}));
    // Signed maximum, not magnitude.
    const Signal32 m = Signal32::getPointwiseMaxOfChannels(fromRows({{-1, 2, -3}, {-5, -20, -2}}));
    ASSERT_EQ(m.getNumOfChannels(), 1);
    // -1 beats -5 and -2 beats -3. Comparing magnitudes would have picked the second channel in
    // the first two columns.
    EXPECT_EQ(row(m, 0), (std::vector<float>{-1, 2, -2}));

    ComplexSignal32 z(2, 2, cfloat(1.0f, 2.0f));
    EXPECT_EQ(ComplexSignal32::sumChannels(z).getReadPointer(0)[1], cfloat(2.0f, 4.0f));
}

// ---------------------------------------------------------------------------
// Decibels and polar conversion

TEST(SignalDecibel, ToAndFromDecibel)
{
    struct Case
    {
        float amplitude, decibel;
    };
    // The level is 20 * log10(amplitude), so halving costs about 6.02 dB and a factor of ten is 20
    // dB.
    const Case finite[] = {{1.0f, 0.0f}, {0.5f, -6.0206f}, {10.0f, 20.0f}, {0.1f, -20.0f}, {2.0f, 6.0206f}};
    for (const Case& k : finite)
    {
        EXPECT_NEAR(Signal32::toDecibel(Signal32(1, 1, k.amplitude)).getReadPointer(0)[0], k.decibel, 1e-4)
            << k.amplitude;
        // The tolerance grows with amplitudes above 1, because float spacing does too: it is 1e-5
        // at 0.5 and 1e-4 at 10.
        EXPECT_NEAR(Signal32::fromDecibel(Signal32(1, 1, k.decibel)).getReadPointer(0)[0], k.amplitude,
                    1e-5 * std::max(1.0f, k.amplitude))
            << k.decibel;
    }

    // No floor: 0 gives minus infinity, a negative amplitude NaN.
    const Signal32 db = Signal32::toDecibel(fromRows({{0.0f, -0.0f, -1.0f, 1.0f}}));
    EXPECT_EQ(db.getReadPointer(0)[0], -std::numeric_limits<float>::infinity());
    EXPECT_EQ(db.getReadPointer(0)[1], -std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isnan(db.getReadPointer(0)[2]));
    EXPECT_EQ(db.getReadPointer(0)[3], 0.0f);

    const float inf = std::numeric_limits<float>::infinity();
    // Minus infinity must come back as exactly 0. -1000 dB would be 1e-50, smaller than any float
    // above zero, so it ends at 0 as well.
    const Signal32 amp = Signal32::fromDecibel(fromRows({{-inf, inf, -1000.0f}}));
    EXPECT_EQ(amp.getReadPointer(0)[0], 0.0f);
    EXPECT_EQ(amp.getReadPointer(0)[1], inf);
    EXPECT_EQ(amp.getReadPointer(0)[2], 0.0f);

    // Round trip over a block of several channels keeps the shape.
    const Signal32 levels = fromRows({{0.01f, 0.3f, 0.9f}, {1e-6f, 4.0f, 0.5f}});
    const Signal32 back = Signal32::fromDecibel(Signal32::toDecibel(levels));
    ASSERT_EQ(back.getNumOfChannels(), 2);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(back.getReadPointer(c)[i], levels.getReadPointer(c)[i], 1e-5f * levels.getReadPointer(c)[i]);
}

TEST(SignalPolar, FromPolarAndSetFromPolar)
{
    const float pi = 3.14159265f;
    // Includes a magnitude of 0 with a nonzero phase, which must give zero, and negative phases,
    // which must give a negative imaginary part.
    const Signal32 mag = fromRows({{1.0f, 2.0f, 0.5f, 0.0f}, {3.0f, 1.0f, 1.0f, 1.0f}});
    const Signal32 phase = fromRows({{0.0f, pi / 2, pi, 1.0f}, {-pi / 2, pi / 4, 0.3f, -2.0f}});
    const ComplexSignal32 z = ComplexSignal32::fromPolar(mag, phase);
    ASSERT_EQ(z.getNumOfChannels(), 2);
    ASSERT_EQ(z.getNumOfSamples(), 4);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 4; ++i)
        {
            const float m = mag.getReadPointer(c)[i], p = phase.getReadPointer(c)[i];
            EXPECT_NEAR(z.getReadPointer(c)[i].real(), m * std::cos(p), 1e-6);
            EXPECT_NEAR(z.getReadPointer(c)[i].imag(), m * std::sin(p), 1e-6);
        }

    // Different counts: a new buffer of magnitude's shape.
    ComplexSignal32 target(1, 9, cfloat(7.0f, 7.0f));
    // Shares the buffer that target is about to leave, which shows that those bins are not
    // overwritten.
    const ComplexSignal32 keep = target;
    target.setFromPolar(mag, phase);
    EXPECT_EQ(target.getNumOfChannels(), 2);
    EXPECT_EQ(target.getNumOfSamples(), 4);
    EXPECT_EQ(target.getReadPointer(1)[0], z.getReadPointer(1)[0]);
    EXPECT_EQ(keep.getReadPointer(0)[0], cfloat(7.0f, 7.0f));

    // Same counts but shared: detaches, the other holder keeps its bins.
    ComplexSignal32 same(2, 4, cfloat(5.0f, 0.0f));
    const ComplexSignal32 other = same;
    same.setFromPolar(mag, phase);
    EXPECT_NE(same.getData(), other.getData());
    EXPECT_EQ(same.getReadPointer(0)[1], z.getReadPointer(0)[1]);
    EXPECT_EQ(other.getReadPointer(0)[1], cfloat(5.0f, 0.0f));
}

// ---------------------------------------------------------------------------
// Statistics

TEST(SignalStatistics, PerChannelTable)
{
    struct Case
    {
        std::vector<float> samples;
        float sum, rms, median, max, min;
    };
    // The median is element length / 2 of the sorted row, without averaging: 1, 2, 3, 4 gives
    // element 2, which is 3. The row from -1 to -17 has no positive sample, so a maximum that
    // started from 0 would be caught; its median is element 8, or -9.
    const Case cases[] = {
        {{4, 1, 3, 2}, 10, std::sqrt(30.0f / 4), 3, 4, 1},
        {{5, 1, 3}, 9, std::sqrt(35.0f / 3), 3, 5, 1},
        {{-0.5f, 0.25f}, -0.25f, std::sqrt(0.3125f / 2), 0.25f, 0.25f, -0.5f},
        {{-3}, -3, 3, -3, -3, -3},
        {{2, 2, 2, 2, 2}, 10, 2, 2, 2, 2},
        {{-1, -2, -3, -4, -5, -6, -7, -8, -9, -10, -11, -12, -13, -14, -15, -16, -17},
         -153, std::sqrt(1785.0f / 17), -9, -1, -17},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(::testing::PrintToString(k.samples));
        const Signal32 s = fromRows({k.samples});
        EXPECT_FLOAT_EQ(s.getSums()[0], k.sum);
        EXPECT_FLOAT_EQ(s.getRmsLevels()[0], k.rms);
        EXPECT_EQ(s.getMedianValues()[0], k.median);
        EXPECT_EQ(s.getMaxLevels()[0], k.max);
        EXPECT_EQ(s.getMinLevels()[0], k.min);
        // The median works on a private copy.
        EXPECT_EQ(row(s, 0), k.samples);
    }
}

TEST(SignalStatistics, OneEntryPerShownChannelOverTheShownLength)
{
    Signal32 s = fromRows({{1, 2, 3, 50}, {-1, -2, -3, -50}, {9, 9, 9, 9}});
    // Hides the fourth sample of each row and the whole third row. The hidden 50 and -50 would
    // change every one of the results below.
    s.setSize(2, 3);
    EXPECT_EQ(s.getSums(), (std::vector<float>{6, -6}));
    EXPECT_EQ(s.getMaxLevels(), (std::vector<float>{3, -1}));
    EXPECT_EQ(s.getMinLevels(), (std::vector<float>{1, -3}));
    EXPECT_EQ(s.getMedianValues(), (std::vector<float>{2, -2}));

    // No channels: empty vectors. No samples: 0 for each channel.
    const Signal32 none;
    EXPECT_TRUE(none.getSums().empty());
    EXPECT_TRUE(none.getRmsLevels().empty());
    EXPECT_TRUE(none.getMedianValues().empty());
    EXPECT_TRUE(none.getMaxLevels().empty());
    EXPECT_TRUE(none.getMinLevels().empty());
    // Dividing by a length of 0 would make the RMS NaN, so the empty length has to be handled
    // separately; the expected value is 0 for each channel.
    const Signal32 silent(2, 0);
    for (const auto& v : {silent.getSums(), silent.getRmsLevels(), silent.getMedianValues(), silent.getMaxLevels(),
                          silent.getMinLevels()})
        EXPECT_EQ(v, (std::vector<float>{0, 0}));
}

TEST(SignalStatistics, LongRowsAgainstDoublePrecisionReference)
{
    for (int length : {31, 64, 1000, 65536 + 7})
    {
        SCOPED_TRACE(length);
        const Signal32 s = noise(2, length, static_cast<unsigned>(length));
        const auto sums = s.getSums(), rms = s.getRmsLevels(), med = s.getMedianValues();
        const auto mx = s.getMaxLevels(), mn = s.getMinLevels();
        for (int c = 0; c < 2; ++c)
        {
            std::vector<float> r = row(s, c);
            // Summing in double keeps the reference's own rounding far below the tolerances, even
            // for 65543 samples.
            double sum = 0, squares = 0;
            for (float v : r)
            {
                sum += v;
                squares += static_cast<double>(v) * v;
            }
            EXPECT_NEAR(sums[c], sum, 1e-4 * std::max(1.0, std::abs(sum)));
            EXPECT_NEAR(rms[c], std::sqrt(squares / length), 1e-6);
            EXPECT_EQ(mx[c], *std::max_element(r.begin(), r.end()));
            EXPECT_EQ(mn[c], *std::min_element(r.begin(), r.end()));
            // Sorts the copy made by row, so the block itself keeps its order.
            std::sort(r.begin(), r.end());
            EXPECT_EQ(med[c], r[static_cast<std::size_t>(length / 2)]);
        }
    }
}

TEST(SignalStatistics, DoubleBlocks)
{
    Signal64 d(1, 4);
    const double v[] = {0.5, -4.0, 2.0, 1.0};
    std::copy(std::begin(v), std::end(v), d.getWritePointer(0));
    // Statistics of double blocks come back as floats too. The samples here are small binary
    // fractions, so the sum, extremes and median convert exactly.
    EXPECT_EQ(d.getSums(), std::vector<float>{-0.5f});
    EXPECT_EQ(d.getMaxLevels(), std::vector<float>{2.0f});
    EXPECT_EQ(d.getMinLevels(), std::vector<float>{-4.0f});
    EXPECT_EQ(d.getMedianValues(), std::vector<float>{1.0f});
    EXPECT_FLOAT_EQ(d.getRmsLevels()[0], static_cast<float>(std::sqrt(21.25 / 4)));
}

TEST(SignalStatistics, NaNSamplesDoNotBreakTheMedian)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Every third value from index 0 to 198 is NaN, 67 in all. NaN compares false with everything,
    // so an ordinary less-than gives no valid order for sorting; NaNs need a place of their own.
    std::vector<float> samples(200);
    for (int i = 0; i < 200; ++i)
        samples[static_cast<std::size_t>(i)] = (i % 3 == 0) ? nan : static_cast<float>(i);
    const Signal32 s = fromRows({samples});
    // 133 numbers sort before the 67 NaNs; element 100 is a number.
    const float median = s.getMedianValues()[0];
    EXPECT_FALSE(std::isnan(median));
    // Sorted, this row is 1, NaN, NaN, and element 3 / 2 = 1 is a NaN, which the median reports as
    // it is.
    EXPECT_TRUE(std::isnan(fromRows({{nan, nan, 1.0f}}).getMedianValues()[0]));
}

// ---------------------------------------------------------------------------
// The vector layer on its own: lengths around the lane widths, unaligned starts

TEST(VectorOps, ReductionsAtEveryLengthAndOffset)
{
    std::vector<float> data(200);
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> dist(-5.0f, 5.0f);
    for (float& v : data)
        v = dist(rng);
    // Each step shifts the start by 4 bytes, so most offsets begin off a vector boundary. The
    // farthest read is element 4 + 129 = 133 of 200.
    for (int offset = 0; offset < 5; ++offset)
        for (int n = 0; n <= 130; ++n)
        {
            const float* p = data.data() + offset;
            double sum = 0;
            // Maximum and minimum start from the first sample, so that rows of one sign come out
            // right. For n = 0 the expected result is 0 and p[0] is not read.
            float mx = n > 0 ? p[0] : 0.0f, mn = mx, absMax = 0.0f;
            for (int i = 0; i < n; ++i)
            {
                sum += p[i];
                mx = std::max(mx, p[i]);
                mn = std::min(mn, p[i]);
                absMax = std::max(absMax, std::fabs(p[i]));
            }
            ASSERT_NEAR(velk::vec::sum(p, n), sum, 1e-4) << n;
            ASSERT_EQ(velk::vec::max(p, n), mx) << n;
            ASSERT_EQ(velk::vec::min(p, n), mn) << n;
            ASSERT_EQ(velk::vec::maxAbs(p, n), absMax) << n;
        }
}

// Magnitudes equal the square root of the sum of squares at every length
// (the vector part and the scalar rest alike) and offset.
TEST(VectorOps, MagnitudesAtEveryLengthAndOffset)
{
    std::vector<std::complex<float>> data(80);
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> dist(-1000.0f, 1000.0f);
    for (auto& v : data)
        v = {dist(rng), dist(rng)};
    data[7] = {0.0f, 0.0f};
    data[8] = {-3.0f, 4.0f};
    for (int offset = 0; offset < 3; ++offset)
        for (int n = 0; n <= 70; ++n)
        {
            // The extra element at the end is a guard: it must still be -1 after the call, which
            // reveals a vector loop that stores a full register past n.
            std::vector<float> got(static_cast<std::size_t>(n) + 1, -1.0f);
            velk::vec::magnitudes(data.data() + offset, got.data(), n);
            for (int i = 0; i < n; ++i)
            {
                const std::complex<float> z = data[static_cast<std::size_t>(offset + i)];
                // Exact equality means that the vector part and the scalar rest have to round like
                // the plain formula.
                ASSERT_EQ(got[static_cast<std::size_t>(i)], std::sqrt(z.real() * z.real() + z.imag() * z.imag()))
                    << n << " " << i;
            }
            ASSERT_EQ(got[static_cast<std::size_t>(n)], -1.0f) << "wrote past the end at " << n;
        }
    float five = 0.0f;
    // Element 8 holds (-3, 4), so the result must be exactly 5, reached here with a length of a
    // single sample.
    velk::vec::magnitudes(data.data() + 8, &five, 1);
    EXPECT_EQ(five, 5.0f);
}

TEST(VectorOps, SortAndDownsample)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> v = {3, nan, -1, 2, nan, 0};
    velk::vec::sortAscending(v.data(), static_cast<int>(v.size()));
    // NaN never equals itself, so only the four numbers are compared as a vector, and the last two
    // places are tested with isnan.
    EXPECT_EQ(std::vector<float>(v.begin(), v.begin() + 4), (std::vector<float>{-1, 0, 2, 3}));
    EXPECT_TRUE(std::isnan(v[4]) && std::isnan(v[5]));

    const float src[] = {0, 1, 2, 3, 4, 5, 6};
    float dst[7] = {};
    // Returns the number of samples written, 7 / 3 = 2, taken from indexes 0 and 3; index 6 no
    // longer counts.
    EXPECT_EQ(velk::vec::downsample(src, 7, dst, 3), 2);
    EXPECT_EQ(dst[1], 3.0f);
    // At this level factor 0 writes nothing and returns 0, whereas decimate on a block throws.
    EXPECT_EQ(velk::vec::downsample(src, 7, dst, 0), 0);
    EXPECT_EQ(velk::vec::downsample(src, 7, dst, 1), 7);
    EXPECT_EQ(dst[6], 6.0f);
}

/*
 * Exercises the byte streams over memory, files, windows and read-ahead with typed values, seeks,
 * short counts and failures. Scripted sources and sinks play the device: they hold fixed bytes or
 * a fixed capacity and can be told to fail, slow down or deliver in pieces, so an expected count
 * can be worked out beforehand. Replaced global allocation operators record the largest request
 * and can refuse big ones, through two atomics that the tests set around the step they measure.
 * Several read-ahead tests repeat their work with and without a thread pool, because blocks may be
 * read on either thread.
 */
#include "core/tests/support/ExternalTools.h"
#include <gtest/gtest.h>

#include "core/ThreadPool.h"
#include "core/files/BufferedInputStream.h"
#include "core/files/FileStream.h"
#include "core/files/MappedStreams.h"
#include "core/files/MemoryStream.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

// Largest single allocation since the last reset: shows that a forged length
// is rejected before anything of that size is allocated.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace
{
std::atomic<size_t> g_largestAllocation{0};
// Allocations above this size fail as the machine would refuse them,
// without asking the allocator (a sanitizer's allocator ends the program
// on a request it cannot serve).
std::atomic<size_t> g_refusedAbove{SIZE_MAX};

// Raises the recorded maximum without a lock. A failed exchange reloads seen, so the loop ends
// when another thread has stored a larger value or this one succeeds: with 100 stored, a request
// of 80 leaves it and one of 300 replaces it. It runs inside operator new, so it must not allocate
// itself.
void noteAllocation(size_t size)
{
    size_t seen = g_largestAllocation.load(std::memory_order_relaxed);
    while (size > seen && !g_largestAllocation.compare_exchange_weak(seen, size, std::memory_order_relaxed))
    {
    }
}
} // namespace

// Replaces the allocator for the whole program, the standard containers and the test framework
// included, which is how memory taken inside a stream gets seen. The size is noted before the
// refusal, so a refused request also counts as the largest. A request for 0 bytes becomes 1, since
// malloc may answer 0 with null while operator new must return a pointer or throw.
void* operator new(size_t size)
{
    noteAllocation(size);
    if (size > g_refusedAbove.load(std::memory_order_relaxed))
        throw std::bad_alloc();
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace
{
using namespace velk::files;
using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

Bytes randomBytes(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b)
        x = uint8_t(rng());
    return b;
}

class TempDir
{
public:
    TempDir()
    {
        m_path = fs::temp_directory_path() / ("velk_streams_" + std::to_string(::getpid()) + "_" + std::to_string(s_counter++));
        fs::create_directories(m_path);
    }
    ~TempDir()
    {
        // The error-code overload reports a failed removal instead of throwing, since an exception
        // leaving a destructor ends the program.
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    std::string file(const std::string& name) const { return (m_path / name).string(); }

    static void writeFile(const std::string& path, const Bytes& content)
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(content.data()), std::streamsize(content.size()));
    }
    static Bytes readFile(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }

private:
    static inline int s_counter = 0;
    fs::path m_path;
};

// Time as the buffered stream sees it, moved on only by the sources below
// when they are told to take virtual time.
std::atomic<long long> g_virtualNanos{0};
// Handed to the buffered stream as its clock, so a test sets how long a read seems to take and the
// result does not depend on the machine's load.
long long virtualClock()
{
    return g_virtualNanos.load();
}

// A source over fixed bytes that can misbehave: report a length other than
// what it holds, fail from some offset on, deliver at most a few bytes per
// call, or hide its length. Counts reads and closes.
class ScriptedSource : public InputStream
{
public:
    // The length is taken in the first initializer, before the bytes are moved away in the second.
    // Members are initialized in the order they are declared, so m_reportedLength has to stay
    // above m_bytes or the size would be read from a vector already moved from.
    explicit ScriptedSource(Bytes bytes) : m_reportedLength((long long)bytes.size()), m_bytes(std::move(bytes)) {}

    long long m_reportedLength;
    // Atomic like the delay and the counters, because a test changes or reads them while a pool
    // thread may be inside read. The plain fields are to be set before a stream uses the source.
    std::atomic<long long> m_failFrom{LLONG_MAX}; // reads at or beyond this offset deliver nothing
    int m_maxPerCall = INT_MAX;
    bool m_seekable = true;
    std::atomic<int> m_delayMicros{0}; // a slow device
    bool m_virtualTime = false;         // the delay moves the virtual clock instead of sleeping
    std::atomic<int> m_reads{0};
    std::atomic<int> m_readsOffCaller{0}; // reads on another thread than the one that made the source
    std::atomic<int> m_closes{0};

    // Delivers the bytes up to the nearest of the request's end, the end of the data, the failure
    // offset and the per-call limit, and returns 0 when none lie ahead. From position 65536 with a
    // request of 65536 and failure at 65636 it copies 100 bytes and moves on by 100. The position
    // is a plain integer, so reads and seeks from two threads must not overlap.
    int read(void* buffer, int count) override
    {
        ++m_reads;
        if (std::this_thread::get_id() != m_caller)
            ++m_readsOffCaller;
        if (const int delay = m_delayMicros.load(); delay > 0 && m_virtualTime)
            g_virtualNanos += 1000LL * delay;
        else if (delay > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(delay));
        if (count <= 0)
            return 0;
        long long end = std::min<long long>({ m_position + count, (long long)m_bytes.size(), m_failFrom });
        end = std::min<long long>(end, m_position + m_maxPerCall);
        if (end <= m_position)
            return 0;
        std::memcpy(buffer, m_bytes.data() + m_position, size_t(end - m_position));
        const int n = int(end - m_position);
        m_position = end;
        return n;
    }
    bool setPosition(long long p) override
    {
        if (!m_seekable || p < 0)
            return false;
        m_position = p;
        return true;
    }
    long long getPosition() const override { return m_position; }
    long long getLength() const override { return m_seekable ? m_reportedLength : 0; }
    bool canSeek() const override { return m_seekable; }
    bool close() override
    {
        ++m_closes;
        return true;
    }

private:
    Bytes m_bytes;
    long long m_position = 0;
    std::thread::id m_caller = std::this_thread::get_id();
};

// A sink that takes at most `capacity` bytes in all.
class LimitedSink : public OutputStream
{
public:
    explicit LimitedSink(long long capacity) : m_capacity(capacity) {}
    Bytes m_bytes;
    int m_closes = 0;

    int write(const void* data, int count) override
    {
        // The room left is clamped to the request: capacity 7 at position 5 takes 2 of 4 bytes,
        // and a position beyond the capacity gives a negative rest that becomes 0. The count must
        // not be negative, as clamp needs its upper bound at or above 0.
        const long long n = std::clamp<long long>(m_capacity - m_position, 0, count);
        // Grows only when the write reaches past the present end, so rewriting earlier bytes keeps
        // what follows; a gap left by a seek is filled with zeros.
        if ((long long)m_bytes.size() < m_position + n)
            m_bytes.resize(size_t(m_position + n));
        std::memcpy(m_bytes.data() + m_position, data, size_t(n));
        m_position += n;
        return int(n);
    }
    bool setPosition(long long p) override
    {
        if (p < 0)
            return false;
        m_position = p;
        return true;
    }
    long long getPosition() const override { return m_position; }
    bool close() override
    {
        ++m_closes;
        return true;
    }

private:
    long long m_capacity;
    long long m_position = 0;
};

// ---------------------------------------------------------------- typed values

enum class Mode : int32_t
{
    A = 3,
    B = -7
};

// Writes every kind of value, then reads them back from the same bytes.
void writeAll(OutputStream& out)
{
    // Fatal checks leave only this function, not the calling test, so after a failure here the
    // read side still runs and reports more mismatches. The order of the values must match
    // readAllAndCheck exactly, because the bytes carry no type tags.
    ASSERT_TRUE(out.writeValue(int8_t(-5)));
    ASSERT_TRUE(out.writeValue(uint8_t(250)));
    ASSERT_TRUE(out.writeValue(int16_t(-12345)));
    ASSERT_TRUE(out.writeValue(uint16_t(54321)));
    ASSERT_TRUE(out.writeValue(int32_t(INT32_MIN)));
    ASSERT_TRUE(out.writeValue(uint32_t(0xDEADBEEFu)));
    ASSERT_TRUE(out.writeValue(int64_t(INT64_MIN + 1)));
    ASSERT_TRUE(out.writeValue(uint64_t(0x96A005EB045DD0AFull)));
    ASSERT_TRUE(out.writeValue(1.5f));
    ASSERT_TRUE(out.writeValue(-std::numeric_limits<double>::denorm_min()));
    ASSERT_TRUE(out.writeValue(true));
    ASSERT_TRUE(out.writeValue(false));
    ASSERT_TRUE(out.writeValue(Mode::B));
    ASSERT_TRUE(out.writeString(""));
    ASSERT_TRUE(out.writeString("name"));
    ASSERT_TRUE(out.writeString(std::string("a\0b", 3)));
    // A string of 200000 bytes is longer than the 65536-byte buffer used below, so reading it back
    // has to cross several blocks. The one before it holds a zero byte, which an end search in the
    // C manner would cut to one character.
    ASSERT_TRUE(out.writeString(std::string(200000, 'x')));
}

void readAllAndCheck(InputStream& in)
{
    EXPECT_EQ(in.readValue<int8_t>(), -5);
    EXPECT_EQ(in.readValue<uint8_t>(), 250);
    EXPECT_EQ(in.readValue<int16_t>(), -12345);
    EXPECT_EQ(in.readValue<uint16_t>(), 54321);
    EXPECT_EQ(in.readValue<int32_t>(), INT32_MIN);
    EXPECT_EQ(in.readValue<uint32_t>(), 0xDEADBEEFu);
    EXPECT_EQ(in.readValue<int64_t>(), INT64_MIN + 1);
    EXPECT_EQ(in.readValue<uint64_t>(), 0x96A005EB045DD0AFull);
    EXPECT_EQ(in.readValue<float>(), 1.5f);
    EXPECT_EQ(in.readValue<double>(), -std::numeric_limits<double>::denorm_min());
    EXPECT_TRUE(in.readValue<bool>());
    EXPECT_FALSE(in.readValue<bool>());
    EXPECT_EQ(in.readValue<Mode>(), Mode::B);
    std::string s = "stale";
    EXPECT_TRUE(in.readString(s));
    EXPECT_EQ(s, "");
    EXPECT_EQ(in.readString(), "name");
    EXPECT_EQ(in.readString(), std::string("a\0b", 3));
    EXPECT_EQ(in.readString(), std::string(200000, 'x'));
    // Nothing more: every further read fails.
    int32_t extra = 99;
    EXPECT_FALSE(in.readValue(extra));
    EXPECT_EQ(extra, 0);
}

TEST(StreamValues, RoundTripInMemoryAndFileStreams)
{
    {
        MemoryStream memory;
        writeAll(memory);
        ASSERT_TRUE(memory.setPosition(0));
        readAllAndCheck(memory);
    }
    {
        TempDir dir;
        FileStream out;
        ASSERT_TRUE(out.open(dir.file("values.bin"), FileStream::Write, FileStream::CreateAlways));
        writeAll(out);
        ASSERT_TRUE(out.close());

        auto in = std::make_shared<FileStream>();
        ASSERT_TRUE(in->open(dir.file("values.bin"), FileStream::Read, FileStream::OpenExisting));
        readAllAndCheck(*in);

        // The same bytes through the read-ahead stream, with and without a pool.
        for (bool withPool : { true, false })
        {
            // The checks above left the shared file at its end, so it goes back to 0 before the
            // next reader is built on it. The buffered stream and its pool are gone by the end of
            // each pass, before this seek runs again.
            ASSERT_TRUE(in->setPosition(0));
            auto pool = withPool ? std::make_shared<velk::ThreadPool>(1) : nullptr;
            BufferedInputStream buffered(in, 65536, pool);
            readAllAndCheck(buffered);
        }
    }
}

TEST(StreamValues, BytesAreLittleEndianAndStringsLengthPrefixed)
{
    MemoryStream m;
    m.writeValue(int32_t(0x01020304));
    m.writeValue(uint16_t(0xA1B2));
    m.writeValue(1.0f);
    m.writeValue(true);
    m.writeString("abc");
    // The first value 0x01020304 is stored with its low byte 04 first. 1.0f has the bit pattern
    // 0x3F800000 and so ends in 80 3F, true takes one byte, and the string is a 32-bit count of 3
    // followed by its characters without a terminator.
    const Bytes expected = { 0x04, 0x03, 0x02, 0x01, 0xB2, 0xA1, 0x00, 0x00, 0x80, 0x3F, 0x01,
                             0x03, 0x00, 0x00, 0x00, 'a',  'b',  'c' };
    EXPECT_EQ(m.toVector(), expected);
}

// A value or string that cannot be read completely fails and hands back no
// bytes from an earlier read.
TEST(StreamValues, TruncatedInputFailsWithoutStaleBytes)
{
    struct Case
    {
        const char* name;
        Bytes bytes;
    };
    // Each input is shorter than the 4 bytes of an int32 or a string prefix: with three bytes a
    // partial value such as 0x332211 could be put together, and the test demands 0 instead.
    const Case cases[] = {
        { "empty", {} },
        { "one byte", { 0x11 } },
        { "three bytes", { 0x11, 0x22, 0x33 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        MemoryStream m(c.bytes.data(), int(c.bytes.size()));
        int32_t v32 = 0x7777;
        EXPECT_FALSE(m.readValue(v32));
        EXPECT_EQ(v32, 0);

        m.setPosition(0);
        double d = 3.0;
        EXPECT_FALSE(m.readValue(d));
        EXPECT_EQ(d, 0.0);

        m.setPosition(0);
        uint8_t buffer[8];
        // The filler differs from both the data and zero, so the loop can tell bytes that were
        // read from the tail that readFully has to clear: for one input byte, element 0 is 0x11
        // and elements 1 to 7 are 0.
        std::memset(buffer, 0xEE, sizeof buffer);
        EXPECT_FALSE(m.readFully(buffer, 8));
        for (size_t i = 0; i < 8; ++i)
            EXPECT_EQ(buffer[i], i < c.bytes.size() ? c.bytes[i] : 0) << i;

        m.setPosition(0);
        std::string s = "stale";
        EXPECT_FALSE(m.readString(s));
        EXPECT_EQ(s, "");
    }

    // A string whose bytes stop early.
    MemoryStream m;
    m.writeValue(int32_t(10));
    m.writeFully("abcd", 4);
    m.setPosition(0);
    std::string s = "stale";
    EXPECT_FALSE(m.readString(s));
    EXPECT_EQ(s, "");
}

TEST(StreamValues, ForgedStringLengthsAreRejectedWithoutAllocating)
{
    // Negative lengths, very large ones and 21, one more than the 20 bytes that follow, are all
    // impossible for this input.
    const int32_t lengths[] = { -1, INT32_MIN, INT32_MAX, 1 << 30, 21 };
    for (int32_t length : lengths)
    {
        SCOPED_TRACE(length);
        for (bool seekable : { true, false })
        {
            SCOPED_TRACE(seekable ? "known length" : "unknown length");
            MemoryStream bytes;
            bytes.writeValue(length);
            bytes.writeFully("twenty bytes follow.", 20);
            ScriptedSource source(bytes.toVector());
            source.m_seekable = seekable;

            // The largest request is reset only after the source is built, so the limit covers the
            // read alone. Less than 1 MiB must be asked for, even when the source's length is
            // unknown and the prefix cannot be checked against it up front.
            g_largestAllocation = 0;
            std::string s;
            EXPECT_FALSE(source.readString(s));
            EXPECT_LT(g_largestAllocation.load(), size_t(1) << 20);
            EXPECT_EQ(s, "");

            source.setPosition(0);
            Bytes v;
            // An unseekable source cannot go back to the start, so the second half runs only for
            // the known length. The prefix is consumed first, which leaves exactly 20 bytes for
            // readBytes.
            if (seekable)
            {
                g_largestAllocation = 0;
                source.readValue<int32_t>();
                EXPECT_FALSE(source.readBytes(v, length));
                EXPECT_LT(g_largestAllocation.load(), size_t(1) << 20);
                EXPECT_TRUE(v.empty());
            }
        }
    }
}

TEST(StreamValues, UnknownLengthStreamsReadLongStringsInChunks)
{
    const std::string text(300000, 'q');
    MemoryStream bytes;
    bytes.writeString(text);
    ScriptedSource source(bytes.toVector());
    source.m_seekable = false;
    // With 1000 bytes per call the text alone needs 300 calls, so the reader has to carry on after
    // short reads and must not take one as the end.
    source.m_maxPerCall = 1000;
    EXPECT_EQ(source.getRemaining(), -1);
    EXPECT_EQ(source.readString(), text);
}

TEST(StreamValues, WriteHelpersReportShortWrites)
{
    LimitedSink sink(6);
    EXPECT_TRUE(sink.writeValue(int32_t(1)));
    EXPECT_FALSE(sink.writeValue(int32_t(2))); // only 2 of 4 bytes fit
    EXPECT_FALSE(sink.writeString("x"));
    EXPECT_FALSE(sink.writeValue(true));
}

// ---------------------------------------------------------------- memory stream

TEST(MemoryStreamTest, GrowthLengthAndReadsAtTheEnd)
{
    MemoryStream m;
    const Bytes ten = randomBytes(10, 1);
    EXPECT_EQ(m.write(ten.data(), 10), 10);
    EXPECT_EQ(m.getLength(), 10);
    // The expected size is the 10 bytes written plus 1024 of slack; after 100 bytes the next test
    // expects 1124 by the same sum.
    EXPECT_EQ(m.getBufferSize(), 1034u);

    // Seeking past the end lengthens the stream; the gap reads as zeros.
    EXPECT_TRUE(m.setPosition(20));
    EXPECT_EQ(m.getLength(), 20);
    EXPECT_TRUE(m.setPosition(10));
    uint8_t gap[10];
    std::memset(gap, 0xEE, sizeof gap);
    EXPECT_EQ(m.read(gap, 10), 10);
    for (uint8_t b : gap)
        EXPECT_EQ(b, 0);

    // Writing from 0 again does not shorten the stream.
    m.setPosition(0);
    m.write(ten.data(), 3);
    EXPECT_EQ(m.getLength(), 20);

    struct ReadCase
    {
        long long length, position;
        int count, expected;
    };
    const ReadCase reads[] = { { 10, 6, 8, 4 }, { 10, 10, 8, 0 }, { 10, 0, 10, 10 }, { 0, 0, 4, 0 } };
    for (const auto& c : reads)
    {
        MemoryStream s(ten.data(), int(c.length));
        s.setPosition(c.position);
        uint8_t out[16];
        std::memset(out, 0xEE, sizeof out);
        EXPECT_EQ(s.read(out, c.count), c.expected);
        EXPECT_EQ(s.getPosition(), c.position + c.expected);
        for (int i = 0; i < c.count; ++i)
            EXPECT_EQ(out[i], i < c.expected ? ten[size_t(c.position + i)] : 0xEE);
    }

    EXPECT_FALSE(m.setPosition(-1));
    EXPECT_FALSE(m.setPosition(LLONG_MAX));
    EXPECT_EQ(m.getPosition(), 3);
}

TEST(MemoryStreamTest, ReservedRoomKeepsTheBufferInPlaceAndTheContent)
{
    const Bytes data = randomBytes(3000, 2);
    MemoryStream m;
    ASSERT_EQ(m.write(data.data(), 100), 100);
    // One MiB covers the 100 bytes held and the 300 writes of 3000, 900100 bytes in all, so no
    // write should need to move the buffer.
    ASSERT_TRUE(m.reserve(1 << 20));
    // Reserving changes neither the bytes, the length, the position nor the size.
    EXPECT_EQ(m.getLength(), 100);
    EXPECT_EQ(m.getPosition(), 100);
    EXPECT_EQ(m.getBufferSize(), 1124u);
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 100, m.getData()));

    // Writes within the room never move the buffer.
    const uint8_t* before = m.getData();
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(m.write(data.data(), int(data.size())), int(data.size()));
    EXPECT_EQ(m.getData(), before);
    EXPECT_EQ(m.getLength(), 100 + 300 * 3000);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), m.getData() + 100 + 299 * 3000));

    // Room that cannot be had is refused and changes nothing; less than held is kept.
    g_refusedAbove = size_t(1) << 30;
    EXPECT_FALSE(m.reserve(LLONG_MAX));
    // The 2 GiB asked for here lie above the limit just set, so operator new throws for them, and
    // reserve has to turn that into false. The limit is lifted right after, because it applies to
    // the whole program.
    EXPECT_FALSE(m.reserve(2LL << 30));
    g_refusedAbove = SIZE_MAX;
    EXPECT_TRUE(m.reserve(10));
    EXPECT_EQ(m.getData(), before);
    EXPECT_EQ(m.getLength(), 100 + 300 * 3000);
}

// ---------------------------------------------------------------- file stream

TEST(FileStreamTest, OpenModes)
{
    enum Before
    {
        Missing,
        WithContent
    };
    struct Case
    {
        Before before;
        FileStream::FileAccess access;
        FileStream::FileOpenMode mode;
        bool opens;
        bool existsAfter;
        long long sizeAfter; // when it exists
    };
    // OpenOrCreate with Write empties an existing file, while Read and ReadWrite keep its 5 bytes.
    // CreateAlways empties it even for Read. In the last row an access value made by a cast must
    // be refused without harming the file.
    const Case cases[] = {
        { Missing, FileStream::Read, FileStream::OpenExisting, false, false, 0 },
        { Missing, FileStream::Write, FileStream::OpenExisting, false, false, 0 },
        { WithContent, FileStream::Read, FileStream::OpenExisting, true, true, 5 },
        { WithContent, FileStream::ReadWrite, FileStream::OpenExisting, true, true, 5 },
        { Missing, FileStream::Read, FileStream::OpenOrCreate, true, true, 0 },
        { WithContent, FileStream::Read, FileStream::OpenOrCreate, true, true, 5 },
        { WithContent, FileStream::Write, FileStream::OpenOrCreate, true, true, 0 },
        { WithContent, FileStream::ReadWrite, FileStream::OpenOrCreate, true, true, 5 },
        { Missing, FileStream::Write, FileStream::CreateAlways, true, true, 0 },
        { WithContent, FileStream::Read, FileStream::CreateAlways, true, true, 0 },
        { WithContent, FileStream::ReadWrite, FileStream::CreateAlways, true, true, 0 },
        { WithContent, FileStream::FileAccess(3), FileStream::OpenExisting, false, true, 5 },
    };
    int index = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(index++);
        TempDir dir;
        const std::string path = dir.file("f.bin");
        if (c.before == WithContent)
            TempDir::writeFile(path, { 1, 2, 3, 4, 5 });
        FileStream s;
        EXPECT_EQ(s.open(path, c.access, c.mode), c.opens);
        EXPECT_EQ(s.isOpen(), c.opens);
        EXPECT_EQ(fs::exists(path), c.existsAfter);
        if (c.existsAfter)
        {
            EXPECT_EQ((long long)fs::file_size(path), c.sizeAfter);
        }
        if (c.opens)
        {
            EXPECT_EQ(s.getLength(), c.sizeAfter);
        }
    }

    // No such folder, and a second open of an open stream.
    TempDir dir;
    FileStream s;
    EXPECT_FALSE(s.open(dir.file("none/f.bin"), FileStream::Write, FileStream::CreateAlways));
    EXPECT_FALSE(s.open(dir.file("none/f.bin"), FileStream::Read, FileStream::OpenOrCreate));
    ASSERT_TRUE(s.open(dir.file("a.bin"), FileStream::Write, FileStream::CreateAlways));
    // Opening an already open stream has to fail before the second path is touched, so b.bin must
    // not appear. Closing twice is allowed and succeeds both times.
    EXPECT_FALSE(s.open(dir.file("b.bin"), FileStream::Write, FileStream::CreateAlways));
    EXPECT_FALSE(fs::exists(dir.file("b.bin")));
    EXPECT_TRUE(s.close());
    EXPECT_TRUE(s.close());
}

TEST(FileStreamTest, SeekingReadingAndWritingInOneFile)
{
    TempDir dir;
    const std::string path = dir.file("rw.bin");
    const Bytes content = randomBytes(5000, 2);
    TempDir::writeFile(path, content);

    FileStream s;
    ASSERT_TRUE(s.open(path, FileStream::ReadWrite, FileStream::OpenExisting));
    EXPECT_EQ(s.getLength(), 5000);
    uint8_t buf[100];
    EXPECT_TRUE(s.setPosition(4950));
    EXPECT_EQ(s.read(buf, 100), 50);
    EXPECT_EQ(0, std::memcmp(buf, content.data() + 4950, 50));

    // Write straight after a read, then read straight after a write.
    EXPECT_TRUE(s.setPosition(10));
    // The read ends at 20, the write covers 20 to 23, and the next read starts at 24 with content
    // the write did not reach. No seek stands between them, so the stream itself must handle the
    // turn from reading to writing, which C streams do not allow without a positioning call.
    EXPECT_EQ(s.read(buf, 10), 10);
    EXPECT_EQ(s.write("WXYZ", 4), 4);
    EXPECT_EQ(s.getPosition(), 24);
    EXPECT_EQ(s.read(buf, 4), 4);
    EXPECT_EQ(0, std::memcmp(buf, content.data() + 24, 4));

    // Writing past the end lengthens the file once written out.
    EXPECT_TRUE(s.setPosition(6000));
    EXPECT_TRUE(s.writeValue(int32_t(7)));
    EXPECT_TRUE(s.flush());
    EXPECT_EQ(s.getLength(), 6004);
    EXPECT_FALSE(s.setPosition(-1));
    EXPECT_TRUE(s.close());

    // Bytes 5000 to 5999 were skipped by the seek and read as zeros; the value 7 is little-endian,
    // so only byte 6000 is set and 6001 to 6003 stay 0.
    Bytes expected = content;
    std::copy_n("WXYZ", 4, expected.begin() + 20);
    expected.resize(6004, 0);
    expected[6000] = 7;
    EXPECT_EQ(TempDir::readFile(path), expected);

    // Operations without a file fail quietly.
    FileStream closed;
    EXPECT_EQ(closed.read(buf, 10), 0);
    EXPECT_EQ(closed.write(buf, 10), 0);
    EXPECT_FALSE(closed.setPosition(0));
    EXPECT_EQ(closed.getLength(), 0);
}

TEST(FileStreamTest, WriteFailuresAreReported)
{
    VELK_NEED(fs::exists("/dev/full"), "/dev/full");
    struct Case
    {
        const char* name;
        int bytes;
    };
    // Small writes sit in the buffer and fail when written out; large ones fail at once.
    const Case cases[] = { { "buffered", 16 }, { "large", 1 << 20 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Bytes data(size_t(c.bytes), 0x5A);
        FileStream s;
        ASSERT_TRUE(s.open("/dev/full", FileStream::Write, FileStream::OpenExisting));
        // /dev/full accepts an open and refuses the bytes with a full-disk error. Whether the loss
        // shows in the count or at the flush depends on the size, but the error must stick: the
        // flush and the close both report it.
        const int written = s.write(data.data(), c.bytes);
        const bool flushed = s.flush();
        EXPECT_TRUE(written < c.bytes || !flushed);
        EXPECT_FALSE(flushed);
        EXPECT_TRUE(s.hasWriteError());
        EXPECT_FALSE(s.close());
    }
    // A failure that only shows when the file is closed.
    FileStream s;
    ASSERT_TRUE(s.open("/dev/full", FileStream::Write, FileStream::OpenExisting));
    EXPECT_TRUE(s.writeString("abc"));
    EXPECT_FALSE(s.close());
}

// ---------------------------------------------------------------- read-ahead stream

class BufferedStreamTest : public ::testing::Test
{
protected:
    static constexpr int block = 65536;

    // Reads everything through reads of `size` bytes.
    static Bytes readAll(BufferedInputStream& s, int size)
    {
        Bytes out;
        Bytes chunk(static_cast<size_t>(size));
        // Ends at the first read that gives nothing; the check is a non-fatal one because this
        // function returns a value. Stopping on a negative count too keeps a misbehaving stream
        // from looping forever.
        for (;;)
        {
            const int n = s.read(chunk.data(), size);
            EXPECT_GE(n, 0);
            if (n <= 0)
                break;
            out.insert(out.end(), chunk.begin(), chunk.begin() + n);
        }
        return out;
    }
};

TEST_F(BufferedStreamTest, SequentialReadsOfAnySizeEqualTheFile)
{
    TempDir dir;
    const std::string path = dir.file("data.bin");
    const Bytes content = randomBytes(3 * block + 12345, 3);
    TempDir::writeFile(path, content);

    // The sizes straddle one block by a byte on either side, equal the whole file of 208953 bytes
    // and exceed it, so reads that end inside, on and past a block boundary all occur. Zero
    // workers means no pool at all.
    const int sizes[] = { 1, 7, 4095, block - 1, block, block + 1, 100000, 3 * block + 12345, 1 << 20 };
    for (int poolWorkers : { 1, 0, 4 })
        for (int size : sizes)
        {
            SCOPED_TRACE(testing::Message() << "workers " << poolWorkers << " size " << size);
            auto file = std::make_shared<FileStream>();
            ASSERT_TRUE(file->open(path, FileStream::Read, FileStream::OpenExisting));
            auto pool = poolWorkers > 0 ? std::make_shared<velk::ThreadPool>(poolWorkers) : nullptr;
            BufferedInputStream s(file, block, pool);
            EXPECT_EQ(s.getLength(), (long long)content.size());
            EXPECT_TRUE(readAll(s, size) == content);
            EXPECT_EQ(s.getPosition(), (long long)content.size());

            // A slow device, where the read-ahead stays on.
            auto slow = std::make_shared<ScriptedSource>(content);
            slow->m_delayMicros = 300;
            BufferedInputStream overSlow(slow, block, pool);
            EXPECT_TRUE(readAll(overSlow, size) == content);
        }
}

TEST_F(BufferedStreamTest, EndOfStreamAndSeekLimits)
{
    auto source = std::make_shared<ScriptedSource>(randomBytes(100000, 4));
    auto pool = std::make_shared<velk::ThreadPool>(1);
    BufferedInputStream s(source, block, pool);
    uint8_t buf[16];
    // The end itself is a valid position, and one byte beyond is not; a refused seek leaves the
    // position at 100000. From 99990 only 10 of 16 bytes remain.
    EXPECT_TRUE(s.setPosition(100000));
    EXPECT_EQ(s.read(buf, 16), 0);
    EXPECT_FALSE(s.setPosition(100001));
    EXPECT_FALSE(s.setPosition(-1));
    EXPECT_EQ(s.getPosition(), 100000);
    EXPECT_TRUE(s.setPosition(99990));
    EXPECT_EQ(s.read(buf, 16), 10);
    EXPECT_EQ(s.read(nullptr, 16), 0);
}

TEST_F(BufferedStreamTest, SeekPatternsReadTheRightBytes)
{
    const Bytes content = randomBytes(5 * block + 777, 5);
    struct Step
    {
        long long position;
        int count;
    };
    // The third step of the first pattern takes the last byte of block 0, all of block 1 and the
    // first byte of block 2, which makes block + 2. Near the end, position 5 * block + 776 leaves
    // 1 byte, the next step 0, and 5 * block leaves 777.
    const std::vector<std::vector<Step>> patterns = {
        // across block boundaries, both ways
        { { block - 3, 6 }, { 2 * block - 1, 2 }, { block - 1, block + 2 }, { 0, 1 } },
        // backwards through the stream
        { { 4 * block, 100 }, { 3 * block, 100 }, { 2 * block + 5, 100 }, { 5, 100 } },
        // at and near the end
        { { 5 * block + 776, 10 }, { 5 * block + 777, 10 }, { 5 * block, 2000 }, { 0, 10 } },
        // seek forward by exactly the read-ahead
        { { 0, 10 }, { block, 10 }, { 2 * block, 10 }, { 2 * block + 3, block } },
    };
    for (int delay : { 0, 300 })
    for (int workers : { 1, 0, 3 })
        for (size_t p = 0; p < patterns.size(); ++p)
        {
            SCOPED_TRACE(testing::Message() << "delay " << delay << " workers " << workers << " pattern " << p);
            auto source = std::make_shared<ScriptedSource>(content);
            source->m_delayMicros = delay;
            auto pool = workers > 0 ? std::make_shared<velk::ThreadPool>(workers) : nullptr;
            BufferedInputStream s(source, block, pool);
            for (const auto& step : patterns[p])
            {
                ASSERT_TRUE(s.setPosition(step.position));
                Bytes out(size_t(step.count), 0xEE);
                const long long expected = std::min<long long>(step.count, (long long)content.size() - step.position);
                ASSERT_EQ(s.read(out.data(), step.count), expected);
                EXPECT_EQ(0, std::memcmp(out.data(), content.data() + step.position, size_t(expected)));
                EXPECT_EQ(s.getPosition(), step.position + expected);
            }
        }

    // Random seeks and reads against the reference, on a source that delivers
    // in pieces and changes speed now and then.
    std::mt19937 rng(9);
    auto source = std::make_shared<ScriptedSource>(content);
    source->m_maxPerCall = 5000;
    BufferedInputStream s(source, block, std::make_shared<velk::ThreadPool>(1));
    for (int i = 0; i < 300; ++i)
    {
        if (i % 50 == 0)
            source->m_delayMicros = (i / 50) % 2 == 0 ? 0 : 100;
        const long long position = rng() % (content.size() + 1);
        const int count = int(rng() % (2 * block));
        ASSERT_TRUE(s.setPosition(position));
        Bytes out(static_cast<size_t>(count));
        const long long expected = std::min<long long>(count, (long long)content.size() - position);
        ASSERT_EQ(s.read(out.data(), count), expected);
        ASSERT_EQ(0, std::memcmp(out.data(), content.data() + position, size_t(expected))) << i;
    }
}

TEST_F(BufferedStreamTest, SeekingBackInsideTheWindowDoesNotTouchTheSource)
{
    const Bytes content = randomBytes(100000, 6);
    auto source = std::make_shared<ScriptedSource>(content);
    // Without a pool no background read can raise the counter, so an unchanged count shows that
    // bytes 10 to 1009 came from the block already held.
    BufferedInputStream s(source, block, nullptr);
    uint8_t buf[1000];
    ASSERT_EQ(s.read(buf, 1000), 1000);
    const int readsBefore = source->m_reads;
    ASSERT_TRUE(s.setPosition(10));
    ASSERT_EQ(s.read(buf, 1000), 1000);
    EXPECT_EQ(0, std::memcmp(buf, content.data() + 10, 1000));
    EXPECT_EQ(source->m_reads, readsBefore);
}

// A source that stops delivering (read error, or a length it does not hold):
// the stream reports how many bytes it delivered and nothing beyond them, even
// though its blocks still hold good bytes from earlier reads.
TEST_F(BufferedStreamTest, FailingSourceGivesShortCountsAndNoStaleBytes)
{
    const Bytes content = randomBytes(4 * block, 7);
    struct Case
    {
        const char* name;
        long long failFrom;
        long long reportedLength;
        long long start;
        int count;
        long long expected;
    };
    // In the first case block 0 arrives whole and 100 bytes of block 1 follow. After the seek to 2
    // * block, failure at 2 * block + 10 leaves 10 of 100.
    const Case cases[] = {
        { "fails inside the second block", block + 100, 4 * block, 0, 3 * block, block + 100 },
        { "fails at a block boundary", 2 * block, 4 * block, 0, 3 * block, 2 * block },
        { "fails from the start", 0, 4 * block, 0, 1000, 0 },
        { "fails after a seek", 2 * block + 10, 4 * block, 2 * block, 100, 10 },
        // the last block is still the window: it is served, then the source has nothing
        { "claims more than it holds", LLONG_MAX, 6 * block, 3 * block, 2 * block, block },
    };
    for (int delay : { 0, 300 })
    for (int workers : { 1, 0 })
        for (const auto& c : cases)
        {
            SCOPED_TRACE(testing::Message() << c.name << " delay " << delay << " workers " << workers);
            auto source = std::make_shared<ScriptedSource>(content);
            source->m_reportedLength = c.reportedLength;
            source->m_delayMicros = delay;
            auto pool = workers > 0 ? std::make_shared<velk::ThreadPool>(workers) : nullptr;
            BufferedInputStream s(source, block, pool);
            // Fill every block once with good bytes.
            Bytes warmup(size_t(4 * block));
            ASSERT_EQ(s.read(warmup.data(), 4 * block), 4 * block);
            ASSERT_TRUE(warmup == content);

            source->m_failFrom = c.failFrom;
            ASSERT_TRUE(s.setPosition(c.start));
            Bytes out(static_cast<size_t>(c.count), 0xEE);
            const int n = s.read(out.data(), c.count);
            ASSERT_EQ(n, c.expected);
            EXPECT_EQ(0, std::memcmp(out.data(), content.data() + c.start, size_t(n)));
            for (size_t i = size_t(n); i < out.size(); ++i)
                ASSERT_EQ(out[i], 0xEE) << i;
            EXPECT_EQ(s.getPosition(), c.start + n);

            // Once the source recovers, reading on delivers the rest.
            source->m_failFrom = LLONG_MAX;
            // A source that claims more than it holds can never supply the rest, so only cases
            // with a true length read on. In those the failure must not be remembered: the count -
            // n bytes still owed arrive from start + n.
            if (c.reportedLength == (long long)content.size())
            {
                Bytes rest(static_cast<size_t>(c.count - n));
                EXPECT_EQ(s.read(rest.data(), c.count - n), c.count - n);
                EXPECT_EQ(0, std::memcmp(rest.data(), content.data() + c.start + n, rest.size()));
            }
        }
}

TEST_F(BufferedStreamTest, ReadsWhenThePoolCannotRunTheReadAhead)
{
    const Bytes content = randomBytes(3 * block, 8);
    // A stopped pool drops every closure; a pool without workers never runs one.
    for (int variant = 0; variant < 2; ++variant)
    {
        SCOPED_TRACE(variant);
        auto pool = std::make_shared<velk::ThreadPool>(variant == 0 ? 1 : 0);
        // Variant 0 stops a pool of one worker and variant 1 builds a pool of none; a read that
        // waited for its queued block would hang in both.
        if (variant == 0)
            pool->stop();
        auto source = std::make_shared<ScriptedSource>(content);
        auto s = std::make_unique<BufferedInputStream>(source, block, pool);
        EXPECT_TRUE(readAll(*s, 10000) == content);
        ASSERT_TRUE(s->setPosition(5));
        uint8_t b = 0;
        EXPECT_EQ(s->read(&b, 1), 1);
        EXPECT_EQ(b, content[5]);
        s.reset(); // must not wait for closures that never run
    }
}

TEST_F(BufferedStreamTest, ReadsFromAJobOnItsOwnPool)
{
    // A task on the one-worker pool reads through a stream whose read-ahead is
    // queued on that same pool: it must not wait for itself.
    const Bytes content = randomBytes(3 * block + 5, 10);
    auto pool = std::make_shared<velk::ThreadPool>(1);
    auto source = std::make_shared<ScriptedSource>(content);
    auto result = pool->add(
        [&]()
        {
            BufferedInputStream s(source, block, pool);
            return readAll(s, 5000);
        });
    // The time limit turns a job that waits for itself into a failed check. The worker that would
    // run the read-ahead is the very one that is busy reading.
    ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(result.get() == content);
}

// A slow source is read ahead on the pool while the caller works on the
// current block; a fast one is read on the caller's thread, until it turns
// slow again.
TEST_F(BufferedStreamTest, ReadAheadRunsOnThePoolWhileTheSourceIsSlow)
{
    const int small = 4096; // leaves a wide margin below the fast limit
    const Bytes content = randomBytes(40 * small, 13);
    auto source = std::make_shared<ScriptedSource>(content);
    source->m_virtualTime = true;
    // The clock is a static setting of the stream class, so the guard clears it even when a fatal
    // check leaves the test early. It is declared before the stream and so destroyed after it,
    // which keeps the virtual clock in place as long as the stream lives.
    struct ClockGuard
    {
        ClockGuard() { BufferedInputStream::setClockForTesting(&virtualClock); }
        ~ClockGuard() { BufferedInputStream::setClockForTesting(nullptr); }
    } clockGuard;
    auto pool = std::make_shared<velk::ThreadPool>(1);
    BufferedInputStream s(source, small, pool);
    Bytes out(static_cast<size_t>(small));
    auto readBlocks = [&](int n)
    {
        // Each pass reads the first 1000 bytes of a block and jumps to the next block's start. The
        // empty job is there to give the single worker time for queued work before the next read.
        // The four calls use 34 of the 40 blocks, so none reaches the end.
        for (int i = 0; i < n; ++i)
        {
            const long long at = s.getPosition();
            ASSERT_EQ(s.read(out.data(), 1000), 1000);
            ASSERT_EQ(0, std::memcmp(out.data(), content.data() + at, 1000));
            ASSERT_TRUE(s.setPosition(at + small));
            pool->add([] {}).wait(); // the caller works while the read-ahead runs
        }
    };

    source->m_delayMicros = 2000;
    readBlocks(6);
    EXPECT_GE(source->m_readsOffCaller.load(), 4);

    source->m_delayMicros = 0;
    readBlocks(6);
    // Counted only after six fast blocks, which leaves the stream some reads to notice the change;
    // from there 12 blocks may bring at most 5 reads off the caller.
    const int offCaller = source->m_readsOffCaller;
    readBlocks(12);
    EXPECT_LE(source->m_readsOffCaller.load(), offCaller + 5);

    source->m_delayMicros = 2000;
    readBlocks(10);
    EXPECT_GE(source->m_readsOffCaller.load(), offCaller + 6);
}

TEST_F(BufferedStreamTest, CloseWaitsAndClosesTheSource)
{
    auto source = std::make_shared<ScriptedSource>(randomBytes(200000, 11));
    BufferedInputStream s(source, block, std::make_shared<velk::ThreadPool>(1));
    uint8_t buf[10];
    EXPECT_EQ(s.read(buf, 10), 10);
    EXPECT_TRUE(s.close());
    EXPECT_EQ(source->m_closes, 1);
    EXPECT_EQ(s.read(buf, 10), 0);
    EXPECT_TRUE(s.close());
    EXPECT_EQ(source->m_closes, 1);
}

// ---------------------------------------------------------------- windows

TEST(MappedStreamsTest, OutputWindowWritesAtBasePlusItsPosition)
{
    auto parent = std::make_shared<MemoryStream>();
    parent->writeFully("0123456789", 10);
    MappedOutputStream w(parent, 4);
    EXPECT_EQ(w.getPosition(), 0);
    EXPECT_TRUE(w.canSeek());
    // Base 4 puts the letters at 4 and 5 of the parent and leaves it at 6. Window position 8 is
    // parent position 12, two past its ten bytes, so 10 and 11 become zeros before Z.
    EXPECT_EQ(w.write("ab", 2), 2);
    EXPECT_EQ(w.getPosition(), 2);
    EXPECT_EQ(parent->getPosition(), 6);

    // The parent moved elsewhere meanwhile: the window still writes at its own place.
    parent->setPosition(0);
    EXPECT_EQ(w.write("c", 1), 1);
    EXPECT_TRUE(w.setPosition(8));
    EXPECT_EQ(parent->getPosition(), 12);
    EXPECT_EQ(w.write("Z", 1), 1);
    const std::string expected = std::string("0123abc789") + std::string(2, '\0') + "Z";
    const Bytes got = parent->toVector();
    EXPECT_EQ(std::string(got.begin(), got.end()), expected);
    EXPECT_FALSE(w.setPosition(-1));

    // The count is what the parent wrote; close goes to the parent.
    auto sink = std::make_shared<LimitedSink>(7);
    // Base 5 with room for 7 leaves 2 bytes: the window reports 2 and moves by 2, not by the 4
    // asked for.
    MappedOutputStream limited(sink, 5);
    EXPECT_EQ(limited.write("abcd", 4), 2);
    EXPECT_EQ(limited.getPosition(), 2);
    EXPECT_FALSE(limited.writeValue(int32_t(1)));
    EXPECT_TRUE(limited.close());
    EXPECT_EQ(sink->m_closes, 1);
}

TEST(MappedStreamsTest, InputWindowReadsItsRangeOnly)
{
    const Bytes content = randomBytes(20, 12);
    auto parent = std::make_shared<ScriptedSource>(content);
    // The end offsets 15 and 20 are excluded, so the two ranges share bytes 12 to 14, and a window
    // that relied on the parent's position would return bytes from the other's place. After 4
    // bytes the first one stands at parent offset 9 and has 6 left.
    MappedInputStream a(parent, 5, 15);
    MappedInputStream b(parent, 12, 20);
    EXPECT_EQ(a.getLength(), 10);
    EXPECT_EQ(a.getPosition(), 0);

    uint8_t buf[16];
    std::memset(buf, 0xEE, sizeof buf);
    EXPECT_EQ(a.read(buf, 4), 4);
    EXPECT_EQ(0, std::memcmp(buf, content.data() + 5, 4));
    // Interleaved windows over one parent keep their own positions.
    EXPECT_EQ(b.read(buf, 3), 3);
    EXPECT_EQ(0, std::memcmp(buf, content.data() + 12, 3));
    std::memset(buf, 0xEE, sizeof buf);
    EXPECT_EQ(a.read(buf, 16), 6); // stops at the window's end
    EXPECT_EQ(0, std::memcmp(buf, content.data() + 9, 6));
    EXPECT_EQ(buf[6], 0xEE);
    EXPECT_EQ(a.read(buf, 1), 0);
    EXPECT_EQ(a.getPosition(), 10);

    EXPECT_TRUE(a.setPosition(2));
    EXPECT_EQ(a.readValue<uint8_t>(), content[7]);
    EXPECT_FALSE(a.setPosition(11));
    EXPECT_FALSE(a.setPosition(-1));

    // A length prefix inside the window is checked against the window, not the parent.
    auto holder = std::make_shared<MemoryStream>();
    holder->writeValue(int32_t(8));
    holder->writeFully("abcdefgh", 8);
    // The prefix says 8 and the parent holds 8, but a window of 10 has only 6 left after the
    // 4-byte prefix, so the string must be refused.
    MappedInputStream cut(holder, 0, 10);
    EXPECT_FALSE(cut.readString().size() > 0);

    EXPECT_TRUE(a.close());
    EXPECT_EQ(parent->m_closes, 1);
}

} // namespace

// Typed reads on arbitrary bytes through every kind of input stream. The input
// drives itself: each step reads an operation byte from the stream, then the
// operation's operands and value from the same stream.
#include "core/ThreadPool.h"
#include "core/files/BufferedInputStream.h"
#include "core/files/MappedStreams.h"
#include "core/files/MemoryStream.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace velk::files;

namespace
{
// Hides the length, so reads go by chunks.
class UnknownLength : public InputStream
{
public:
    explicit UnknownLength(std::shared_ptr<MemoryStream> inner) : m_inner(std::move(inner)) {}
    int read(void* buffer, int count) override { return m_inner->read(buffer, count); }
    bool setPosition(long long p) override { return m_inner->setPosition(p); }
    long long getPosition() const override { return m_inner->getPosition(); }
    long long getLength() const override { return 0; }
    // Seeking is denied although setPosition still forwards to the inner stream, so run skips both
    // the seek operation and its position checks here.
    bool canSeek() const override { return false; }
    bool close() override { return true; }

private:
    std::shared_ptr<MemoryStream> m_inner;
};

// Calls abort instead of using assert, so a broken rule also stops the process in builds that
// define NDEBUG.
void check(bool condition)
{
    if (!condition)
        std::abort();
}

// totalBytes is the most the stream can supply, and it bounds the sizes that successful string and
// byte reads may report.
void run(InputStream& in, long long totalBytes)
{
    for (int step = 0; step < 4096; ++step)
    {
        uint8_t op = 0;
        if (!in.readValue(op))
            return;
        // Taken after the operation byte and before its operands, so it marks the earliest
        // position this step may end at.
        const long long before = in.getPosition();
        switch (op % 9)
        {
            case 0: { int32_t v; in.readValue(v); break; }
            case 1: { int64_t v; in.readValue(v); break; }
            case 2: { double v; in.readValue(v); break; }
            case 3: { bool v; in.readValue(v); break; }
            case 4:
            {
                std::string s;
                // A successful read must leave room for four bytes besides the characters, so 23
                // characters need a total of at least 27. A failed read must not leave partial
                // text behind.
                if (in.readString(s))
                    check((long long)s.size() + 4 <= totalBytes);
                else
                    check(s.empty());
                break;
            }
            case 5:
            {
                // The count can be negative or huge. No vector size equals a negative count, so
                // readBytes has to refuse one, and a refusal must leave the vector empty.
                int32_t count = 0;
                in.readValue(count);
                std::vector<uint8_t> v;
                if (in.readBytes(v, count))
                    check((long long)v.size() == count && count <= totalBytes);
                else
                    check(v.empty());
                break;
            }
            case 6:
            {
                uint16_t count = 0;
                in.readValue(count);
                // The fill value makes any write beyond the n bytes reported by read visible in
                // the loop below. A count of 0 is allowed too, and then the buffer pointer may be
                // null.
                std::vector<uint8_t> buffer(count, 0xEE);
                const long long at = in.getPosition();
                const int n = in.read(buffer.data(), count);
                check(n >= 0 && n <= count);
                if (in.canSeek())
                    check(in.getPosition() == at + n);
                for (size_t i = size_t(n); i < buffer.size(); ++i)
                    check(buffer[i] == 0xEE);
                break;
            }
            case 7:
            {
                int64_t target = 0;
                in.readValue(target);
                if (in.canSeek() && in.getLength() > 0)
                {
                    const long long length = in.getLength();
                    // The unsigned modulo turns any target into 0 to length + 1: with length 10, a
                    // target of -1 becomes 3. The value length + 1 must be refused by setPosition,
                    // because the check after the switch allows no position past the length. A
                    // seek may still land inside the operand just read, as p is compared with the
                    // position before it.
                    const long long p = (long long)((uint64_t)target % (uint64_t)(length + 2));
                    // Never seek back before this step, so the run ends.
                    if (p > before && in.setPosition(p))
                        check(in.getPosition() == p);
                }
                break;
            }
            default:
            {
                uint8_t buffer[16];
                // The remainder is at most 16, which is exactly the buffer's size.
                in.readFully(buffer, op % 17);
                break;
            }
        }
        if (in.canSeek())
            check(in.getPosition() >= before && in.getPosition() <= in.getLength());
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first byte must exist to choose the stream, and the upper limit keeps the size well
    // within int for the cast below.
    if (size < 1 || size > (1u << 20))
        return 0;
    const uint8_t kind = data[0] % 5;
    auto memory = std::make_shared<MemoryStream>(data + 1, int(size - 1));
    const long long total = (long long)size - 1;
    switch (kind)
    {
        case 0: run(*memory, total); break;
        case 1:
        {
            // A window from a third into the bytes to near their end.
            MappedInputStream window(memory, total / 3, total - total / 5);
            // The bound is the window's own length, since reads through it must not report more
            // than the window holds.
            run(window, window.getLength());
            break;
        }
        case 2:
        case 3:
        {
            // Small blocks, read ahead on a worker or on this thread.
            static const auto pool = std::make_shared<velk::ThreadPool>(1);
            // The block size is 1 to 64 and comes from a byte that is also the stream's first
            // operation: a 4 there gives blocks of 5 and then a string read.
            const int block = 1 + (size > 1 ? data[1] % 64 : 0);
            BufferedInputStream buffered(memory, block, kind == 2 ? pool : nullptr);
            run(buffered, total);
            break;
        }
        default:
        {
            UnknownLength unknown(memory);
            run(unknown, total);
            break;
        }
    }
    return 0;
}

extern "C" void velkFuzzSeeds(std::vector<std::vector<uint8_t>>* seeds)
{
    for (uint8_t kind = 0; kind < 5; ++kind)
    {
        MemoryStream m;
        m.writeValue(kind);
        // The casts set how many bytes each value takes. A plain 4 would go out as an int, and run
        // would take its extra bytes for further operations.
        m.writeValue(uint8_t(4));
        m.writeString("a string of some length");
        m.writeValue(uint8_t(0));
        m.writeValue(int32_t(-42));
        m.writeValue(uint8_t(5));
        m.writeValue(int32_t(6));
        m.writeFully("abcdef", 6);
        m.writeValue(uint8_t(6));
        m.writeValue(uint16_t(8));
        m.writeFully("12345678", 8);
        m.writeValue(uint8_t(7));
        m.writeValue(int64_t(60));
        m.writeValue(uint8_t(2));
        m.writeValue(3.25);
        seeds->push_back(m.toVector());
    }
}

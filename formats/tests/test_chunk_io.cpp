// The byte-order writer and the chunk walk the container codecs share.

#include "formats/ChunkIo.h"

#include "core/files/MemoryStream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

using namespace velk;
using namespace velk::files;
using Bytes = std::vector<uint8_t>;

TEST(ChunkIo, IntegersInBothByteOrdersReadBackAsWritten)
{
    struct Case
    {
        pcm::ByteOrder order;
        Bytes expected;
    };
    // Both rows describe the same calls: 2 bytes of u16, 4 of u32, 8 of u64, two characters and
    // two zeros, 18 bytes in all. Only the integers change with the order; text and zeros are the
    // same in both rows.
    const Case cases[] = {
        {pcm::ByteOrder::Little, {0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,
                                  'a', 'b', 0, 0}},
        {pcm::ByteOrder::Big, {0x12, 0x34, 0x12, 0x34, 0x56, 0x78, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 'a',
                               'b', 0, 0}},
    };
    for (const Case& c : cases)
    {
        MemoryStream stream;
        int failures = 0;
        // The callback holds failures by reference, so the counter has to be declared before the
        // writer and outlive it.
        pcm::ByteWriter out(c.order, [&] { ++failures; });
        out.setStream(&stream);
        out.u16(0x1234);
        out.u32(0x12345678u);
        out.u64(0x0102030405060708ull);
        // The length decides, not the terminator: two of the three characters go out, and no null
        // byte follows them.
        out.text("abc", 2);
        out.zeros(2);
        EXPECT_EQ(failures, 0);
        EXPECT_EQ(stream.toVector(), c.expected);
        const Bytes bytes = stream.toVector();
        if (c.order == pcm::ByteOrder::Little)
        {
            // The fields are packed without padding, so the u32 starts at offset 2 and the u64 at
            // 6.
            EXPECT_EQ(pcm::le16(bytes.data()), 0x1234);
            EXPECT_EQ(pcm::le32(bytes.data() + 2), 0x12345678u);
            EXPECT_EQ(pcm::le64(bytes.data() + 6), 0x0102030405060708ull);
        }
        else
        {
            EXPECT_EQ(pcm::be16(bytes.data()), 0x1234);
            EXPECT_EQ(pcm::be32(bytes.data() + 2), 0x12345678u);
        }
    }
}

TEST(ChunkIo, EveryFailedWriteOrSeekIsCounted)
{
    int failures = 0;
    pcm::ByteWriter out(pcm::ByteOrder::Little, [&] { ++failures; });
    // No stream has been set, so this write and the seek below each report one failure, and the
    // position stays 0.
    out.u32(1);
    EXPECT_FALSE(out.seek(0));
    EXPECT_EQ(out.position(), 0);
    EXPECT_EQ(failures, 2);
    // Empty writes have nothing to fail at, so even without a stream the count stays at 2.
    out.zeros(0);
    out.bytes("", 0);
    EXPECT_EQ(failures, 2);
}

TEST(ChunkIo, TheWalkStopsAtTheEndAndAtSizesPastIt)
{
    // Chunks of 8-byte headers: id, little-endian size; odd sizes padded.
    const auto chunk = [](char id, uint32_t size, std::size_t payload) {
        Bytes bytes = {uint8_t(id), 0, 0, 0, uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16),
                       uint8_t(size >> 24)};
        // The payload length is independent of the size in the header, which lets a case claim 100
        // bytes and supply 2.
        bytes.resize(8 + payload);
        return bytes;
    };
    const auto join = [](std::initializer_list<Bytes> parts) {
        Bytes all;
        for (const Bytes& part : parts)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    struct Case
    {
        const char* name;
        Bytes file;
        bool found;
    };
    // In the first case 'a' claims 3 bytes and is padded to 4, so 'b' starts at 8 + 4 = 12; a walk
    // that ignored the padding would read its header from 11.
    const Case cases[] = {
        {"after an odd chunk", join({chunk('a', 3, 4), chunk('b', 0, 0)}), true},
        {"missing", join({chunk('a', 2, 2), chunk('c', 0, 0)}), false},
        {"size past the end", join({chunk('a', 100, 2), chunk('b', 0, 0)}), false},
        {"largest size", join({chunk('a', 0xFFFFFFFFu, 2), chunk('b', 0, 0)}), false},
        {"cut header", join({chunk('a', 0, 0), Bytes{'b', 0, 0}}), false},
        {"empty", Bytes{}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        MemoryStream stream(c.file.data(), int(c.file.size()));
        int visited = 0;
        const bool found = pcm::walkChunks(stream, (long long)c.file.size(), 8, [&](const uint8_t* header, uint64_t& skip) {
            ++visited;
            if (header[0] == 'b')
                return pcm::ChunkStep::Found;
            const uint32_t size = pcm::le32(header + 4);
            // The sum is made in 64 bits: 0xFFFFFFFF is odd, and adding its pad byte in 32 bits
            // would wrap the skip to 0.
            skip = uint64_t(size) + (size & 1);
            return pcm::ChunkStep::Skip;
        });
        EXPECT_EQ(found, c.found);
        // No case holds more than two chunks, so a third visit would mean the walk had read a
        // header where none starts.
        EXPECT_LE(visited, 2);
        if (found)
        {
            // The matching 'b' is the last chunk and has no payload, so a stream left just behind
            // its header stands at the end of the file.
            EXPECT_EQ(stream.getPosition(), (long long)c.file.size());
        }
    }

    // A header larger than the walk holds is refused.
    MemoryStream stream;
    EXPECT_FALSE(pcm::walkChunks(stream, 0, 64, [](const uint8_t*, uint64_t&) { return pcm::ChunkStep::Found; }));
}

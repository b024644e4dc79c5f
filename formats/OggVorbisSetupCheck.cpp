/*
 * Walks an Ogg file page by page and parses the codebooks in the setup header of each Vorbis
 * stream it meets. checkStream collects the first three packets of a stream in a Headers object,
 * kept by serial number, and gives the third to checkSetupHeader. That lets readCodebook take the
 * books one after another from a shared BitReader. A book carries no length of its own, so each
 * must be consumed to its exact last bit for the next to be found. What follows the codebooks in
 * the setup header is not examined.
 */
#include "formats/OggVorbisSetupCheck.h"
#include "formats/ChunkIo.h"

#include <ogg/ogg.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>

namespace velk::files::vorbis_setup
{
namespace
{
// Bits least significant first, as Vorbis packs them.
class BitReader
{
public:
    // Keeps the pointer without copying, so the packet must outlive the reader.
    BitReader(const uint8_t* data, std::size_t size) : m_data(data), m_bits(uint64_t(size) * 8) {}

    bool read(int count, uint32_t& value)
    {
        // A read that does not fit leaves the position and value untouched. Within a byte the
        // lowest bit comes first: reading 3 bits and then 5 from 0x0D gives 5 and then 1.
        if (count < 0 || count > 32 || m_position + uint64_t(count) > m_bits)
            return false;
        value = 0;
        for (int i = 0; i < count; ++i, ++m_position)
            value |= uint32_t((m_data[m_position >> 3] >> (m_position & 7)) & 1u) << i;
        return true;
    }

    bool skip(uint64_t count)
    {
        // Written as a subtraction because m_position never passes m_bits, whereas adding a huge
        // count could wrap around.
        if (count > m_bits - m_position)
            return false;
        m_position += count;
        return true;
    }

private:
    const uint8_t* m_data;
    uint64_t m_bits;
    uint64_t m_position = 0;
};

// The width needed to store a value: 0 gives 0, 5 gives 3 and 8 gives 4.
int bitsFor(uint32_t value)
{
    int bits = 0;
    while (value != 0)
    {
        ++bits;
        value >>= 1;
    }
    return bits;
}

// The largest r with r^dimensions <= entries.
uint64_t lookup1Values(uint32_t entries, uint32_t dimensions)
{
    // The floating-point root is just a first guess and may be off by one. For 125 entries and 3
    // dimensions it may come out just under 5 and be cut to 4; the loops below then settle on 5,
    // as 5 * 5 * 5 still fits. The dimensions must not be 0, else every base would fit and the
    // last loop would not end.
    uint64_t r = uint64_t(std::floor(std::pow(double(entries), 1.0 / double(dimensions))));
    auto fits = [&](uint64_t base) {
        uint64_t product = 1;
        for (uint32_t i = 0; i < dimensions; ++i)
        {
            // No overflow is possible: entries has 24 bits, so both factors stay at or below 2^24.
            product *= base;
            if (product > entries)
                return false;
        }
        return true;
    };
    while (r > 0 && !fits(r))
        --r;
    while (fits(r + 1))
        ++r;
    return r;
}

bool readCodebook(BitReader& bits)
{
    uint32_t sync, dimensions, entries, ordered;
    if (!bits.read(24, sync) || sync != 0x564342 || !bits.read(16, dimensions) || !bits.read(24, entries)
        || !bits.read(1, ordered))
        return false;
    if (dimensions == 0)
        return false; // decoding would divide by it
    // The code lengths must make a complete prefix code (or be a single entry
    // of length 1): the library fails to build other books when it first
    // decodes, and then decodes with an empty book.
    uint64_t kraft = 0; // sum of 2^(32 - length)
    uint64_t used = 0;
    uint32_t value;
    if (ordered == 0)
    {
        uint32_t sparse;
        if (!bits.read(1, sparse))
            return false;
        for (uint32_t e = 0; e < entries; ++e)
        {
            uint32_t present = 1;
            if (sparse != 0 && !bits.read(1, present))
                return false;
            // An unused entry has no length stored and adds nothing to the sum.
            if (present == 0)
                continue;
            if (!bits.read(5, value))
                return false;
            // The stored value is the length minus 1, so this adds 2^(32 - length). Lengths 1, 2
            // and 2 give 2^31 + 2^30 + 2^30 = 2^32, a complete code. A smaller sum leaves codes
            // without an entry, a larger one has more entries than codes.
            kraft += uint64_t(1) << (31 - value);
            ++used;
        }
    }
    else
    {
        if (!bits.read(5, value))
            return false;
        uint32_t length = value + 1;
        // Here the entries are sorted by length, and each count says how many have the current
        // one. Four entries starting at length 1 may read 1 (in 3 bits), 1 and 2 (in 2 bits each),
        // which gives the lengths 1, 2, 3 and 3. A count of 0 is allowed; the growing length still
        // ends the loop.
        for (uint32_t e = 0; e < entries;)
        {
            uint32_t count;
            // The length is tested before the shift below, which would be undefined with a
            // negative distance.
            if (length > 32 || !bits.read(bitsFor(entries - e), count) || count > entries - e)
                return false;
            kraft += uint64_t(count) << (32 - length);
            used += count;
            e += count;
            ++length;
        }
    }
    // A single entry must have length 1 (the library's one exception).
    if ((used > 1 && kraft != (uint64_t(1) << 32)) || (used == 1 && kraft != (uint64_t(1) << 31)))
        return false;
    uint32_t lookup;
    if (!bits.read(4, lookup))
        return false;
    if (lookup == 0)
        return true;
    if (lookup > 2)
        return false;
    uint32_t minimum, delta, valueBits, sequence;
    if (!bits.read(32, minimum) || !bits.read(32, delta) || !bits.read(4, valueBits) || !bits.read(1, sequence))
        return false;
    // Type 1 stores one list of values that all dimensions share, type 2 a value for each
    // dimension of each entry. With 81 entries of 4 dimensions that makes 3 values against 324.
    const uint64_t values = lookup == 1 ? lookup1Values(entries, dimensions) : uint64_t(entries) * dimensions;
    // The width is stored minus 1. The values themselves do not matter here, just that the packet
    // holds them all.
    return bits.skip(values * (valueBits + 1));
}

using files::pcm::le32;

// Header packets of one stream, collected until the setup header is there.
struct Headers
{
    explicit Headers(int serial) { ogg_stream_init(&stream, serial); }
    ~Headers() { ogg_stream_clear(&stream); }
    Headers(const Headers&) = delete;
    Headers& operator=(const Headers&) = delete;

    ogg_stream_state stream;
    int packets = 0;
    std::size_t bytes = 0;
};

constexpr std::size_t MaxHeaderBytes = 16u << 20;

// The position of the next "OggS" from `from` on; `length` when there is none.
long long findCapture(InputStream& stream, long long from, long long length)
{
    std::vector<uint8_t> chunk(65536);
    while (from + 4 <= length && stream.setPosition(from))
    {
        const int got = stream.read(chunk.data(), int(chunk.size()));
        if (got < 4)
            break;
        for (int i = 0; i + 4 <= got; ++i)
            if (std::memcmp(chunk.data() + i, "OggS", 4) == 0)
                return from + i;
        // Steps back 3 bytes so that a capture pattern split between two chunks is found. With at
        // least 4 bytes read, the search still moves forward.
        from += got - 3;
    }
    return length;
}
} // namespace

bool checkSetupHeader(const uint8_t* packet, std::size_t size)
{
    if (size < 7 || packet[0] != 5 || std::memcmp(packet + 1, "vorbis", 6) != 0)
        return false;
    BitReader bits(packet + 7, size - 7);
    uint32_t books;
    if (!bits.read(8, books))
        return false;
    // The count is stored minus 1, hence the <=: a stored 0 means one book.
    for (uint32_t i = 0; i <= books; ++i)
        if (!readCodebook(bits))
            return false;
    return true;
}

bool checkStream(InputStream& stream)
{
    const long long length = stream.getLength();
    if (!stream.canSeek() || length < 0)
        return true; // nothing to walk without consuming the stream
    const long long start = stream.getPosition();
    // Holds the streams whose headers are still being collected. Once an entry is erased, later
    // pages of that serial number are passed over by their header alone.
    std::map<uint32_t, std::unique_ptr<Headers>> pending;
    // Turns false just when a check refuses something; a read that falls short ends the walk with
    // the verdict so far.
    bool sound = true;
    long long position = 0;
    uint8_t header[27 + 255];
    std::vector<uint8_t> body;
    while (sound && position + 27 <= length)
    {
        if (!stream.setPosition(position) || !stream.readFully(header, 27))
            break;
        if (std::memcmp(header, "OggS", 4) != 0 || header[4] != 0)
        {
            position = findCapture(stream, position + 1, length); // resynchronise, as the library does
            continue;
        }
        const int segments = header[26];
        if (!stream.readFully(header + 27, segments))
            break;
        std::size_t bodyLength = 0;
        // A page stores its body length as a row of bytes to be summed: 255, 255 and 10 make 520.
        for (int i = 0; i < segments; ++i)
            bodyLength += header[27 + i];
        const long long next = position + 27 + segments + (long long)bodyLength;
        if (next > length)
            break; // a cut last page holds no whole header
        const uint32_t serial = le32(header + 14);
        const bool begins = (header[5] & 0x02) != 0;
        if (!begins && pending.find(serial) == pending.end())
        {
            position = next;
            continue;
        }
        body.resize(bodyLength);
        if (!stream.readFully(body.data(), int(bodyLength)))
            break;
        // Pages with a wrong checksum are skipped by the library too.
        uint8_t copy[27 + 255];
        std::memcpy(copy, header, std::size_t(27 + segments));
        ogg_page page{copy, long(27 + segments), body.data(), long(bodyLength)};
        // The sum is computed into the copy, so the stored one in header (bytes 22 to 25) remains
        // for the comparison.
        ogg_page_checksum_set(&page);
        if (std::memcmp(copy + 22, header + 22, 4) != 0)
        {
            // The lengths of such a page cannot be relied on, so the search resumes one byte on
            // instead of at next.
            ++position;
            continue;
        }
        // Replaces an entry with the same serial number, so a stream that begins anew is counted
        // from its first packet.
        if (begins)
            pending[serial] = std::make_unique<Headers>(int(serial));
        Headers& headers = *pending[serial];
        ogg_stream_pagein(&headers.stream, &page);
        ogg_packet packet;
        int result;
        // A result of 0 means that more pages are needed, a negative one a gap in the data, which
        // is passed over.
        while (headers.packets < 3 && (result = ogg_stream_packetout(&headers.stream, &packet)) != 0)
        {
            if (result < 0)
                continue;
            headers.bytes += std::size_t(packet.bytes);
            if (headers.packets == 0
                && (packet.bytes < 7 || packet.packet[0] != 1 || std::memcmp(packet.packet + 1, "vorbis", 6) != 0))
                break; // not a Vorbis stream
            if (headers.packets == 2 && !checkSetupHeader(packet.packet, std::size_t(packet.bytes)))
                sound = false;
            ++headers.packets;
        }
        if (headers.bytes > MaxHeaderBytes)
            sound = false;
        // The second case is a first packet that was not Vorbis: the loop was left with its bytes
        // counted but the packet not.
        if (headers.packets == 3 || (headers.packets == 0 && headers.bytes > 0))
            pending.erase(serial);
        position = next;
    }
    stream.setPosition(start);
    return sound;
}
} // namespace velk::files::vorbis_setup

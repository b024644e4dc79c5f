/*
 * Serialises integers, text and padding into one fixed byte order, with all output passing through
 * bytes(), where a short write fires the failure callback. Writing isn't halted by a failure:
 * later calls still try the stream, so the callback has to remember that something went wrong.
 */
#include "formats/ChunkIo.h"
#include "formats/PcmCodecSupport.h"

#include <algorithm>
#include <cstring>

namespace velk::files::pcm
{
std::string bytesUpToZero(const uint8_t* data, std::size_t size)
{
    const auto* end = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    return std::string(reinterpret_cast<const char*>(data), end != nullptr ? std::size_t(end - data) : size);
}

ByteWriter::ByteWriter(ByteOrder order, std::function<void()> onFailure)
    : m_order(order), m_onFailure(std::move(onFailure))
{
}

void ByteWriter::fail()
{
    if (m_onFailure)
        m_onFailure();
}

void ByteWriter::bytes(const void* data, std::size_t count)
{
    if (!writeAllBytes(m_stream, data, count))
        fail();
}

void ByteWriter::zeros(std::size_t count)
{
    // Long runs go out in blocks of at most 256 bytes: 600 zeros become 256, 256 and 88.
    static constexpr uint8_t none[256] = {};
    while (count > 0)
    {
        const std::size_t piece = std::min(count, sizeof(none));
        bytes(none, piece);
        count -= piece;
    }
}

void ByteWriter::u16(uint16_t value)
{
    const uint8_t little[2] = {uint8_t(value), uint8_t(value >> 8)};
    const uint8_t big[2] = {little[1], little[0]};
    bytes(m_order == ByteOrder::Little ? little : big, 2);
}

void ByteWriter::u32(uint32_t value)
{
    uint8_t out[4];
    // The lowest byte is taken first and placed by order: for 0x11223344 in big-endian, i = 0 puts
    // 0x44 into out[3].
    for (int i = 0; i < 4; ++i)
        out[m_order == ByteOrder::Little ? i : 3 - i] = uint8_t(value >> (8 * i));
    bytes(out, 4);
}

void ByteWriter::u64(uint64_t value)
{
    uint8_t out[8];
    for (int i = 0; i < 8; ++i)
        out[m_order == ByteOrder::Little ? i : 7 - i] = uint8_t(value >> (8 * i));
    bytes(out, 8);
}

void ByteWriter::text(const std::string& text, std::size_t width)
{
    // With width 4, "ab" gives two letters and two zeros, while "abcdef" is cut to "abcd" without
    // a terminator.
    const std::size_t count = std::min(text.size(), width);
    bytes(text.data(), count);
    zeros(width - count);
}

bool ByteWriter::seek(long long position)
{
    if (m_stream == nullptr || !m_stream->setPosition(position))
    {
        fail();
        return false;
    }
    return true;
}

long long ByteWriter::position() const
{
    return m_stream != nullptr ? m_stream->getPosition() : 0;
}
} // namespace velk::files::pcm

#pragma once

// Byte-order-aware reading and writing of chunked containers (WAVE, Wave64,
// AIFF): integer loads from bytes, a writer that records every failed write
// or seek, and a walk over chunk headers.

#include "core/files/Streams.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace velk::files::pcm
{
enum class ByteOrder
{
    Little,
    Big
};

template <ByteOrder Order, typename T>
constexpr T load(const uint8_t* p) noexcept
{
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
    {
        const std::size_t shift = Order == ByteOrder::Little ? 8 * i : 8 * (sizeof(T) - 1 - i);
        value |= T(T(p[i]) << shift);
    }
    return value;
}

constexpr uint16_t le16(const uint8_t* p) noexcept { return load<ByteOrder::Little, uint16_t>(p); }
constexpr uint32_t le32(const uint8_t* p) noexcept { return load<ByteOrder::Little, uint32_t>(p); }
constexpr uint64_t le64(const uint8_t* p) noexcept { return load<ByteOrder::Little, uint64_t>(p); }
constexpr uint16_t be16(const uint8_t* p) noexcept { return load<ByteOrder::Big, uint16_t>(p); }
constexpr uint32_t be32(const uint8_t* p) noexcept { return load<ByteOrder::Big, uint32_t>(p); }

// The bytes of [data, data + size) before its first zero byte, unconverted.
std::string bytesUpToZero(const uint8_t* data, std::size_t size);

// Writes integers in one byte order to a stream. The first failure (a stream
// that takes fewer bytes than given, a failed seek, no stream) calls
// onFailure; every failure does, so a caller may count them.
class ByteWriter
{
public:
    ByteWriter(ByteOrder order, std::function<void()> onFailure);

    void setStream(OutputStream* stream) noexcept { m_stream = stream; }
    OutputStream* getStream() const noexcept { return m_stream; }

    void bytes(const void* data, std::size_t count);
    void zeros(std::size_t count);
    void u16(uint16_t value);
    void u32(uint32_t value);
    void u64(uint64_t value);
    // The text cut or zero-padded to exactly width bytes.
    void text(const std::string& text, std::size_t width);
    // False (and a failure) for no stream or a refused position.
    bool seek(long long position);
    // The stream's position; 0 without a stream.
    long long position() const;

private:
    void fail();

    ByteOrder m_order;
    std::function<void()> m_onFailure;
    OutputStream* m_stream = nullptr;
};

// What a chunk walk makes of one header.
enum class ChunkStep
{
    Found, // stop here, the stream just past the header
    Skip,  // go on to the next chunk
    Stop   // give up
};

// Reads chunk headers of headerBytes each from the stream's position on. For
// each, visit(header, skip) says what to do; with Skip it sets `skip` to the
// bytes from the end of the header to the next header. True when a header was
// found; false at the end of the stream, on Stop, or when the next header
// would lie past `length`.
template <typename Visit>
bool walkChunks(InputStream& stream, long long length, std::size_t headerBytes, Visit&& visit)
{
    uint8_t header[32];
    if (headerBytes > sizeof(header))
        return false;
    for (;;)
    {
        if (stream.read(header, int(headerBytes)) != int(headerBytes))
            return false;
        uint64_t skip = 0;
        const ChunkStep step = visit(static_cast<const uint8_t*>(header), skip);
        if (step != ChunkStep::Skip)
            return step == ChunkStep::Found;
        const long long here = stream.getPosition();
        if (here < 0 || skip > uint64_t(length))
            return false;
        const uint64_t next = uint64_t(here) + skip;
        if (next > uint64_t(length) || !stream.setPosition((long long)next))
            return false;
    }
}
} // namespace velk::files::pcm

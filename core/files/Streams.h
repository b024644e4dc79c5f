#pragma once
// Byte stream interfaces of the core library.
//
// Two abstract roots move raw bytes; InputStream and OutputStream add the typed
// helpers that every binary format uses. Values travel as their little-endian
// bytes without alignment; strings as a 32-bit byte count followed by the bytes.
//
// Streams never throw for bad content: failure is reported through short
// counts, false or 0.

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

namespace velk::files
{

class BinaryInputStream
{
public:
    virtual ~BinaryInputStream() = default;

    // Copies up to count bytes into buffer; returns the number copied (0 for a
    // count <= 0). Bytes of the buffer past the returned count are not touched.
    virtual int read(void* buffer, int count) = 0;
    virtual bool setPosition(long long position) = 0;
    virtual long long getPosition() const = 0;
    virtual long long getLength() const = 0;
    virtual bool canSeek() const { return true; }
    // True when the stream was closed cleanly (for writers: everything written
    // reached its destination).
    virtual bool close() = 0;
};

class BinaryOutputStream
{
public:
    virtual ~BinaryOutputStream() = default;

    // Returns the number of bytes written; fewer than count means failure.
    virtual int write(const void* data, int count) = 0;
    // False when buffered data could not be written.
    virtual bool flush() { return true; }
    virtual bool setPosition(long long position) = 0;
    virtual long long getPosition() const = 0;
    virtual bool canSeek() const { return true; }
    // False when data could not be written out or the stream failed earlier.
    virtual bool close() = 0;
};

namespace detail
{
template <typename T>
inline constexpr bool isStreamValue = (std::is_arithmetic_v<T> || std::is_enum_v<T>) && !std::is_same_v<T, bool>;

template <typename T>
inline void toLittleEndian(const T& value, uint8_t* bytes)
{
    std::memcpy(bytes, &value, sizeof(T));
    if constexpr (std::endian::native == std::endian::big)
        for (size_t i = 0; i < sizeof(T) / 2; ++i)
            std::swap(bytes[i], bytes[sizeof(T) - 1 - i]);
}

template <typename T>
inline T fromLittleEndian(const uint8_t* bytes)
{
    uint8_t tmp[sizeof(T)];
    std::memcpy(tmp, bytes, sizeof(T));
    if constexpr (std::endian::native == std::endian::big)
        for (size_t i = 0; i < sizeof(T) / 2; ++i)
            std::swap(tmp[i], tmp[sizeof(T) - 1 - i]);
    T value;
    std::memcpy(&value, tmp, sizeof(T));
    return value;
}
} // namespace detail

class InputStream : public BinaryInputStream
{
public:
    // Reads exactly count bytes. On a short read the missing tail of the
    // buffer is zero-filled and false is returned.
    bool readFully(void* buffer, int count);

    // Bytes that can still be read when the length is known (canSeek() and a
    // length), else -1.
    long long getRemaining() const;

    // A value stored as its little-endian bytes (integers, floats, enums).
    // On a short read value becomes 0 and false is returned.
    template <typename T>
    bool readValue(T& value)
    {
        static_assert(detail::isStreamValue<T>, "readValue takes integers, floats and enums");
        uint8_t bytes[sizeof(T)];
        if (!readFully(bytes, int(sizeof(T))))
        {
            value = T{};
            return false;
        }
        value = detail::fromLittleEndian<T>(bytes);
        return true;
    }

    // A bool stored as one byte; any non-zero byte is true.
    bool readValue(bool& value);

    // Convenience form: T{} when the value could not be read completely.
    template <typename T>
    T readValue()
    {
        T value{};
        readValue(value);
        return value;
    }

    // A string stored as an int32 byte count and that many bytes (no
    // terminator). False, with out empty, when the count is negative, exceeds
    // what the stream holds, or the bytes cannot be read completely. Nothing
    // is allocated beyond the bytes that actually arrive.
    bool readString(std::string& out);

    // Same, returning the string; an empty string on failure. Never throws.
    std::string readString();

    // count bytes appended to out (bounded by what the stream holds, as for
    // strings). False, with out unchanged, when they are not all there.
    bool readBytes(std::vector<uint8_t>& out, long long count);
};

class OutputStream : public BinaryOutputStream
{
public:
    // True when all count bytes were written.
    bool writeFully(const void* data, int count);

    // A value as its little-endian bytes (integers, floats, enums).
    template <typename T>
    bool writeValue(const T& value)
    {
        static_assert(detail::isStreamValue<T>, "writeValue takes integers, floats and enums");
        uint8_t bytes[sizeof(T)];
        detail::toLittleEndian(value, bytes);
        return writeFully(bytes, int(sizeof(T)));
    }

    // A bool as one byte, 1 or 0.
    bool writeValue(bool value);

    // int32 byte count, then the bytes. False when the string is longer than
    // an int32 can count or the write is short.
    bool writeString(const std::string& text);
};

} // namespace velk::files

#pragma once
// A growable in-memory byte stream, readable and writable.

#include "core/files/Streams.h"

namespace velk::files
{

class MemoryStream : public OutputStream, public InputStream
{
public:
    // growthMargin: spare bytes added beyond the end whenever the buffer grows.
    explicit MemoryStream(int growthMargin = 1024);
    // A stream holding a copy of count bytes, positioned at 0.
    MemoryStream(const void* data, int count, int growthMargin = 1024);

    // Writes at the position, growing the buffer as needed; returns count, or
    // 0 when memory for it cannot be had.
    int write(const void* data, int count) override;
    // Copies what lies between the position and the length.
    int read(void* buffer, int count) override;
    // Seeking past the length lengthens the stream; the gap reads as zeros.
    // False for a negative position or when memory cannot be had.
    bool setPosition(long long position) override;
    long long getPosition() const override;
    // The highest position ever written to or sought to.
    long long getLength() const override;
    bool flush() override;
    bool canSeek() const override;
    bool close() override;

    // The buffer; at least getLength() bytes are valid.
    const uint8_t* getData() const { return m_buffer.data(); }
    uint8_t* getData() { return m_buffer.data(); }
    // The stream's bytes, from 0 to the length.
    std::vector<uint8_t> toVector() const;
    // Size of the allocated buffer (at least the length).
    size_t getBufferSize() const { return m_buffer.size(); }
    int getGrowthMargin() const { return m_growthMargin; }
    // Room for capacity bytes, so that growing up to it never moves the
    // buffer; false when that memory cannot be had (nothing changes).
    bool reserve(long long capacity);

private:
    bool ensureSize(long long size);

    int m_growthMargin;
    std::vector<uint8_t> m_buffer;
    long long m_position = 0;
    long long m_length = 0;
};

} // namespace velk::files

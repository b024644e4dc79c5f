/*
 * Keeps a stream in one vector whose size runs ahead of the logical length. Writes and seeks grow
 * the vector through ensureSize and then raise m_length, which never shrinks; reads stop at
 * m_length, so spare bytes are not handed out. Every operation keeps 0 <= m_position <= m_length
 * <= m_buffer.size(), and the unchecked memcpy calls depend on that.
 */
#include "core/files/MemoryStream.h"

#include <algorithm>
#include <new>
#include <stdexcept>

namespace velk::files
{

// A negative margin becomes 0; otherwise a growing write could size the buffer below its own end.
MemoryStream::MemoryStream(int growthMargin) : m_growthMargin(std::max(0, growthMargin)) {}

MemoryStream::MemoryStream(const void* data, int count, int growthMargin) : MemoryStream(growthMargin)
{
    if (data != nullptr && count > 0)
    {
        write(data, count);
        // The write left the position at count; reading has to start at the first byte.
        m_position = 0;
    }
}

bool MemoryStream::ensureSize(long long size)
{
    if (size <= (long long)m_buffer.size())
        return true;
    try
    {
        // resize zero-fills the new bytes, which is why a gap left by seeking reads as zeros. It
        // may also move the storage, so pointers from getData() don't outlive a growth.
        m_buffer.resize(size_t(size));
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    catch (const std::length_error&)
    {
        return false;
    }
    return true;
}

bool MemoryStream::reserve(long long capacity)
{
    if (capacity <= (long long)m_buffer.capacity())
        return true;
    try
    {
        m_buffer.reserve(size_t(capacity));
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    catch (const std::length_error&)
    {
        return false;
    }
    return true;
}

int MemoryStream::write(const void* data, int count)
{
    if (count <= 0 || data == nullptr)
        return 0;
    const long long end = m_position + count;
    // With margin 1024, writing 10 bytes to an empty stream sizes the buffer to 1034; later writes
    // ending at or before 1034 need no resize. On failure position and length stay as they were.
    if (end > (long long)m_buffer.size() && !ensureSize(end + m_growthMargin))
        return 0;
    std::memcpy(m_buffer.data() + m_position, data, size_t(count));
    m_position = end;
    m_length = std::max(m_length, m_position);
    return count;
}

int MemoryStream::read(void* buffer, int count)
{
    if (count <= 0 || buffer == nullptr)
        return 0;
    // With length 10 and position 8, a request for 5 bytes yields 2.
    const long long n = std::min<long long>(count, std::max(0LL, m_length - m_position));
    if (n <= 0)
        return 0;
    std::memcpy(buffer, m_buffer.data() + m_position, size_t(n));
    m_position += n;
    return int(n);
}

bool MemoryStream::setPosition(long long position)
{
    if (position < 0)
        return false;
    if (position > m_length)
    {
        // Guard the sum against overflow before growing.
        if (position > (long long)(m_buffer.max_size()) - m_growthMargin)
            return false;
        if (position + m_growthMargin > (long long)m_buffer.size() && !ensureSize(position + m_growthMargin))
            return false;
    }
    m_position = position;
    m_length = std::max(m_length, position);
    return true;
}

long long MemoryStream::getPosition() const { return m_position; }
long long MemoryStream::getLength() const { return m_length; }
bool MemoryStream::flush() { return true; }
bool MemoryStream::canSeek() const { return true; }
bool MemoryStream::close() { return true; }

std::vector<uint8_t> MemoryStream::toVector() const
{
    return std::vector<uint8_t>(m_buffer.begin(), m_buffer.begin() + m_length);
}

} // namespace velk::files

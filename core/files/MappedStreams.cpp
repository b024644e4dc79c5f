/*
 * Gives a part of a parent stream its own positions starting at 0. Each window remembers its
 * position and seeks the parent before it transfers data, so windows that share a parent do not
 * depend on where another one left it. A mutex in each window keeps its seek, transfer and
 * position update together. The output window has no upper end, while the input window stops at
 * its own.
 */
#include "core/files/MappedStreams.h"

#include <algorithm>

namespace velk::files
{

MappedOutputStream::MappedOutputStream(std::shared_ptr<OutputStream> parent, long long basePosition)
    : m_parent(std::move(parent)), m_base(std::max(0LL, basePosition))
{
}

int MappedOutputStream::write(const void* data, int count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_parent || count <= 0)
        return 0;
    if (!m_parent->setPosition(m_base + m_position))
        return 0;
    // A negative result from the parent counts as nothing written, so the position cannot move
    // backwards.
    const int written = std::max(0, m_parent->write(data, count));
    m_position += written;
    return written;
}

bool MappedOutputStream::flush()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_parent && m_parent->flush();
}

bool MappedOutputStream::setPosition(long long position)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_parent || position < 0)
        return false;
    // The parent is asked first, so a refused seek leaves the window's position as it was.
    if (!m_parent->setPosition(m_base + position))
        return false;
    m_position = position;
    return true;
}

long long MappedOutputStream::getPosition() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_position;
}

bool MappedOutputStream::canSeek() const { return true; }

bool MappedOutputStream::close()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_parent ? m_parent->close() : true;
}

// m_end is computed from m_start, which relies on m_start being declared first. A start of 50 with
// an end of 20 gives 50 for both.
MappedInputStream::MappedInputStream(std::shared_ptr<InputStream> parent, long long start, long long end)
    : m_parent(std::move(parent)), m_start(std::max(0LL, start)), m_end(std::max(m_start, end))
{
}

int MappedInputStream::read(void* buffer, int count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_parent || count <= 0)
        return 0;
    // In the window from 100 to 150, a read of 20 bytes at position 40 is cut to the 10 that
    // remain.
    const long long wanted = std::min<long long>(count, std::max(0LL, (m_end - m_start) - m_position));
    if (wanted <= 0)
        return 0;
    if (!m_parent->setPosition(m_start + m_position))
        return 0;
    const int got = std::clamp(m_parent->read(buffer, int(wanted)), 0, int(wanted));
    m_position += got;
    return got;
}

bool MappedInputStream::setPosition(long long position)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (position < 0 || position > m_end - m_start)
        return false;
    // Only the window's own position changes here; the parent is moved at the next read.
    m_position = position;
    return true;
}

long long MappedInputStream::getPosition() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_position;
}

long long MappedInputStream::getLength() const { return m_end - m_start; }

bool MappedInputStream::canSeek() const { return m_parent && m_parent->canSeek(); }

bool MappedInputStream::close()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // This closes the parent for the other windows that share it too.
    return m_parent ? m_parent->close() : true;
}

} // namespace velk::files

#pragma once

#include "core/Range.h"
// Windows over a range of another stream: positions are relative to the
// window's start, and every operation goes to the shared parent stream.

#include "core/files/Streams.h"

#include <memory>
#include <mutex>

namespace velk::files
{

// Writes at base + its own position of the parent.
class MappedOutputStream : public OutputStream
{
public:
    MappedOutputStream(std::shared_ptr<OutputStream> parent, long long basePosition);

    // Writes at base + position; advances by the count the parent wrote.
    int write(const void* data, int count) override;
    bool flush() override;
    // Moves its own and the parent's position. False for a negative position or
    // when the parent refuses the seek.
    bool setPosition(long long position) override;
    long long getPosition() const override;
    bool canSeek() const override;
    // Closes the parent.
    bool close() override;

    long long getBasePosition() const { return m_base; }

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<OutputStream> m_parent;
    long long m_base;
    long long m_position = 0;
};

// Reads [start, end) of the parent.
class MappedInputStream : public InputStream
{
public:
    // end below start gives an empty window.
    MappedInputStream(std::shared_ptr<InputStream> parent, long long start, long long end);
    MappedInputStream(std::shared_ptr<InputStream> parent, const types::Range<long long>& range)
        : MappedInputStream(std::move(parent), range.start, range.end) {}

    // Reads at start + position, never past end; returns the count delivered.
    int read(void* buffer, int count) override;
    // False outside [0, length].
    bool setPosition(long long position) override;
    long long getPosition() const override;
    // end - start.
    long long getLength() const override;
    bool canSeek() const override;
    // Closes the parent.
    bool close() override;

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<InputStream> m_parent;
    long long m_start;
    long long m_end;
    long long m_position = 0;
};

} // namespace velk::files

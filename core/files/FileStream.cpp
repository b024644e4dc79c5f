/*
 * Wraps a C library FILE so that one object can read, write and seek, and keeps track of the last
 * operation and of failed writes. A stream starts through open or adopt, and both reset that
 * state. Reads and writes pass through switchTo, which makes changing direction valid for the C
 * library. A failed write or flush stays recorded until the file is closed, so flush, sync and
 * close can still report it.
 */
#include "core/files/FileStream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace velk::files
{

namespace
{
bool pathExists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// Opens and closes the path with mode, which creates (or empties) the file.
bool touch(const std::string& path, const char* mode)
{
    std::FILE* f = std::fopen(path.c_str(), mode);
    if (f == nullptr)
        return false;
    return std::fclose(f) == 0;
}
} // namespace

// The result of close is lost here, so a caller who must know that the data was written calls
// close first.
FileStream::~FileStream() { close(); }

bool FileStream::open(const File& file, FileAccess access, FileOpenMode mode)
{
    if (m_file != nullptr)
        return false;
    const std::string& path = file.getFullPath();
    if (path.empty())
        return false;

    const char* cmode = nullptr;
    switch (access)
    {
        case Read: cmode = "rbe"; break;
        case Write: cmode = "wbe"; break;
        // This mode neither creates nor empties a file, so CreateAlways and OpenOrCreate prepare
        // it with touch first. The "e" closes the descriptor when another program is executed.
        case ReadWrite: cmode = "rb+e"; break;
        default: return false;
    }

    switch (mode)
    {
        case OpenExisting:
            if (!pathExists(path))
                return false;
            break;
        case CreateAlways:
            // Write access needs no touch, because its own fopen mode creates or empties the file.
            if (access != Write && !touch(path, "wbe"))
                return false;
            break;
        case OpenOrCreate:
            // Append mode creates the file without emptying it, so contents that another process
            // puts there after the check survive.
            if (access != Write && !pathExists(path) && !touch(path, "abe"))
                return false;
            break;
        default: return false;
    }

    m_file = std::fopen(path.c_str(), cmode);
    m_lastOp = LastOp::None;
    m_writeError = false;
    return m_file != nullptr;
}

bool FileStream::adopt(int descriptor, FileAccess access)
{
    const char* cmode = access == Read ? "rb" : access == Write ? "wb" : access == ReadWrite ? "rb+" : nullptr;
    if (m_file != nullptr || descriptor < 0 || cmode == nullptr)
    {
        // The descriptor belongs to the stream from the call on, also on failure, so the caller
        // must not close it again.
        if (descriptor >= 0)
            ::close(descriptor);
        return false;
    }
    m_file = ::fdopen(descriptor, cmode);
    if (m_file == nullptr)
    {
        ::close(descriptor);
        return false;
    }
    m_lastOp = LastOp::None;
    m_writeError = false;
    return true;
}

int FileStream::getDescriptor() const
{
    return m_file != nullptr ? ::fileno(m_file) : -1;
}

bool FileStream::sync()
{
    // fsync covers only what the system already has, so the C library's buffer has to be written
    // out first. An earlier write failure also ends the call here.
    if (m_file == nullptr || !flush())
        return false;
    int result;
    do
        result = ::fsync(::fileno(m_file));
    while (result != 0 && errno == EINTR);
    return result == 0;
}

void FileStream::switchTo(LastOp op)
{
    // The C library needs a seek or flush between writing and reading.
    if (m_lastOp != LastOp::None && m_lastOp != op)
    {
        // The flush is made explicitly so that its failure is recorded; the seek to the current
        // position then completes the switch in either direction.
        if (m_lastOp == LastOp::Writing && std::fflush(m_file) != 0)
            m_writeError = true;
        ::fseeko(m_file, 0, SEEK_CUR);
    }
    m_lastOp = op;
}

int FileStream::read(void* buffer, int count)
{
    if (m_file == nullptr || buffer == nullptr || count <= 0)
        return 0;
    switchTo(LastOp::Reading);
    return int(std::fread(buffer, 1, size_t(count), m_file));
}

int FileStream::write(const void* data, int count)
{
    if (m_file == nullptr || data == nullptr || count <= 0)
        return 0;
    switchTo(LastOp::Writing);
    const size_t written = std::fwrite(data, 1, size_t(count), m_file);
    if (written < size_t(count))
        m_writeError = true;
    return int(written);
}

bool FileStream::flush()
{
    if (m_file == nullptr)
        return false;
    if (std::fflush(m_file) != 0)
        m_writeError = true;
    return !m_writeError;
}

bool FileStream::setPosition(long long position)
{
    if (m_file == nullptr || position < 0)
        return false;
    if (m_lastOp == LastOp::Writing && std::fflush(m_file) != 0)
        m_writeError = true;
    // A seek also counts as the switch between reading and writing.
    m_lastOp = LastOp::None;
    // With the last operation cleared, the next read or write needs no further seek in switchTo.
    return ::fseeko(m_file, off_t(position), SEEK_SET) == 0;
}

long long FileStream::getPosition() const
{
    if (m_file == nullptr)
        return 0;
    return (long long)::ftello(m_file);
}

long long FileStream::getLength() const
{
    if (m_file == nullptr)
        return 0;
    const int fd = ::fileno(m_file);
    if (fd < 0)
        return 0;
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return 0;
    return (long long)st.st_size;
}

bool FileStream::canSeek() const { return true; }

bool FileStream::close()
{
    if (m_file == nullptr)
        return true;
    // fclose writes the remaining buffer and releases the FILE even when it fails, so the pointer
    // is cleared in both cases and the stream can be opened again.
    const bool closed = std::fclose(m_file) == 0;
    const bool ok = closed && !m_writeError;
    m_file = nullptr;
    m_lastOp = LastOp::None;
    m_writeError = false;
    return ok;
}

} // namespace velk::files

/*
 * Gives positional access to one regular file and wraps parts of it in stream windows that turn
 * their own positions into file offsets. Data normally goes through m_fd and the page cache; whole
 * aligned pages may go through a second O_DIRECT descriptor, opened on first use and left aside
 * after a refusal until close(). Writes mark the file unsynced, sync() clears that mark before it
 * flushes, and a failed sync is remembered. m_fd is used without a lock, so open() and close()
 * must not overlap other calls.
 */
#include "document/TemporaryAudioFile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <string>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velk::audio
{
TemporaryAudioFile::~TemporaryAudioFile()
{
    close();
}

bool TemporaryAudioFile::open(const files::File& file)
{
    if (m_fd >= 0 || file.isEmpty())
        return false;
    // O_CLOEXEC keeps a program started by this process from inheriting the descriptor, and with
    // it the shared lock.
    const int fd = ::open(file.getFullPath().c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    struct stat st;
    // A shared advisory lock for as long as the file is open: the start-up
    // clean-up of another process deletes only files that nobody holds. A
    // file system without locks refuses nothing.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)
        || (::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK))
    {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_file = file;
    return true;
}

void TemporaryAudioFile::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    const std::lock_guard<std::mutex> lock(m_directMutex);
    if (m_directFd >= 0)
        ::close(m_directFd);
    m_directFd = -1;
    m_directTried = false;
    m_directRefused.store(false);
}

int TemporaryAudioFile::directDescriptor()
{
    // A refusal only hides the descriptor; it stays open until close(), because another thread may
    // be in the middle of a pwrite on it.
    if (m_directRefused.load())
        return -1;
    const std::lock_guard<std::mutex> lock(m_directMutex);
    if (m_directTried || m_fd < 0)
        return m_directFd;
    // Set before the checks, so a file system that fails them is asked once and later calls return
    // -1 at once.
    m_directTried = true;
    // The same file opened anew through its descriptor (never another one
    // put in its place since), used only where the file system says how
    // direct transfers must be aligned and the pages meet that.
    struct statx st {};
    // A clear mask bit means the kernel gave no answer, and zero alignments mean no direct
    // transfers; testing for zero first also keeps the remainders from dividing by it. A required
    // 512 passes since 4096 % 512 is 0, while 8192 fails.
    if (::statx(m_fd, "", AT_EMPTY_PATH, STATX_DIOALIGN, &st) != 0 || (st.stx_mask & STATX_DIOALIGN) == 0
        || st.stx_dio_offset_align == 0 || st.stx_dio_mem_align == 0
        || directAlignment % st.stx_dio_offset_align != 0 || directAlignment % st.stx_dio_mem_align != 0)
        return -1;
    const std::string path = "/proc/self/fd/" + std::to_string(m_fd);
    // A new open, unlike dup(), has its own status flags, so O_DIRECT does not reach m_fd.
    const int fd = ::open(path.c_str(), O_WRONLY | O_DIRECT | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat mine, other;
    if (::fstat(m_fd, &mine) != 0 || ::fstat(fd, &other) != 0 || mine.st_dev != other.st_dev
        || mine.st_ino != other.st_ino)
    {
        ::close(fd);
        return -1;
    }
    m_directFd = fd;
    return m_directFd;
}

long long TemporaryAudioFile::readAt(long long offset, void* buffer, long long count) const
{
    if (m_fd < 0 || offset < 0 || count <= 0 || buffer == nullptr)
        return 0;
    long long done = 0;
    auto* out = static_cast<char*>(buffer);
    while (done < count)
    {
        const size_t chunk = size_t(std::min<long long>(count - done, 1LL << 30));
        const ssize_t got = ::pread(m_fd, out + done, chunk, off_t(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        // End of file and errors both end the loop; what was read before still counts.
        if (got <= 0)
            break;
        done += got;
    }
    return done;
}

bool TemporaryAudioFile::writeAt(long long offset, const void* data, long long count)
{
    if (m_fd < 0 || offset < 0 || count < 0 || (data == nullptr && count > 0))
        return false;
    if (count > LLONG_MAX - offset)
        return false;
    long long done = 0;
    const auto* in = static_cast<const char*>(data);
    while (done < count)
    {
        const size_t chunk = size_t(std::min<long long>(count - done, 1LL << 30));
        const ssize_t put = ::pwrite(m_fd, in + done, chunk, off_t(offset + done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
        {
            m_unsynced.store(true);
            return false;
        }
        done += put;
    }
    // Set after the pwrite, not before: otherwise a sync in between could clear the mark without
    // covering these bytes, and the next sync would skip them.
    m_unsynced.store(true);
    return true;
}

bool TemporaryAudioFile::writeAtUncached(long long offset, const void* data, long long count)
{
    if (m_fd < 0 || offset < 0 || count < 0 || (data == nullptr && count > 0) || count > LLONG_MAX - offset)
        return false;
    const auto* in = static_cast<const char*>(data);
    // Splits the data into head, whole pages and tail. For offset 5000 and count 20000 the head is
    // 3192 bytes (up to 8192), the pages take 16384 and 424 remain; the outer remainder makes the
    // head 0 for an aligned offset.
    const long long head = (directAlignment - offset % directAlignment) % directAlignment;
    const long long pages = count > head ? (count - head) / directAlignment * directAlignment : 0;
    // In that example the data must lie at an address with remainder 904 modulo 4096, so that in +
    // head is aligned too.
    const bool congruent = (reinterpret_cast<uintptr_t>(in) + uintptr_t(head)) % uintptr_t(directAlignment) == 0;
    const int fd = pages > 0 && congruent ? directDescriptor() : -1;
    if (fd < 0)
        return writeAt(offset, data, count);
    if (head > 0 && !writeAt(offset, in, head))
        return false;
    long long done = 0;
    while (done < pages)
    {
        const size_t chunk = size_t(std::min<long long>(pages - done, 1LL << 30));
        const ssize_t put = ::pwrite(fd, in + head + done, chunk, off_t(offset + head + done));
        if (put < 0 && errno == EINTR)
            continue;
        m_unsynced.store(true);
        // A refused transfer, or one cut short off a page's end, goes
        // through the cache instead.
        if (put < 0 && errno == EINVAL)
        {
            m_directRefused.store(true);
            break;
        }
        // After 6000 bytes, say, the next direct write would start inside a page; the count is
        // kept and the rest follows through writeAt().
        if (put > 0 && put % directAlignment != 0)
        {
            done += put;
            break;
        }
        if (put <= 0)
            return false;
        done += put;
    }
    if (done < pages && !writeAt(offset + head + done, in + head + done, pages - done))
        return false;
    return writeAt(offset + head + pages, in + head + pages, count - head - pages);
}

long long TemporaryAudioFile::getSize() const
{
    struct stat st;
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0)
        return 0;
    return (long long)st.st_size;
}

void TemporaryAudioFile::startWriteback(long long offset, long long count) const
{
    // A count of 0 would mean up to the end of the file to sync_file_range, so it is left out. The
    // unsynced mark stays set, as this call does not make the data durable.
    if (m_fd >= 0 && offset >= 0 && count > 0)
        ::sync_file_range(m_fd, off_t(offset), off_t(count), SYNC_FILE_RANGE_WRITE);
}

bool TemporaryAudioFile::sync()
{
    const std::lock_guard<std::mutex> lock(m_syncMutex);
    if (m_syncFailed)
        return false;
    // The mark is cleared before the flush, so a write that ends during fdatasync sets it again
    // and the next sync covers it.
    if (m_fd < 0 || !m_unsynced.exchange(false))
        return true;
    int result = 0;
    do
        result = ::fdatasync(m_fd);
    while (result != 0 && errno == EINTR);
    // The kernel reports a lost write once; a later sync would succeed
    // without the data.
    m_syncFailed = result != 0;
    return !m_syncFailed;
}

// ---------------------------------------------------------------------------

TemporaryAudioFile::InputWindow::InputWindow(std::shared_ptr<const TemporaryAudioFile> file,
                                             const types::Range<long long>& range)
    : m_file(std::move(file)), m_begin(std::max(0LL, range.start)), m_end(std::max(m_begin, range.end))
{
}

int TemporaryAudioFile::InputWindow::read(void* buffer, int count)
{
    if (m_file == nullptr || count <= 0)
        return 0;
    // A window over [100, 150) at position 40 reads at most 10 bytes, from file offset 140, even
    // when 20 are asked for.
    const long long wanted = std::min<long long>(count, m_end - m_begin - m_position);
    if (wanted <= 0)
        return 0;
    const long long got = m_file->readAt(m_begin + m_position, buffer, wanted);
    m_position += got;
    return int(got);
}

bool TemporaryAudioFile::InputWindow::setPosition(long long position)
{
    if (position < 0 || position > m_end - m_begin)
        return false;
    m_position = position;
    return true;
}

// ---------------------------------------------------------------------------

TemporaryAudioFile::OutputWindow::OutputWindow(std::shared_ptr<TemporaryAudioFile> file, long long begin,
                                               const std::atomic<long long>* limit)
    : m_file(std::move(file)), m_begin(std::max(0LL, begin)), m_limit(limit)
{
}

int TemporaryAudioFile::OutputWindow::write(const void* data, int count)
{
    if (m_failed || m_file == nullptr || count <= 0)
        return 0;
    const long long at = m_begin + m_position;
    // Loaded anew for each write because the limit can be lowered while the window is in use; null
    // means no limit.
    const long long limit = m_limit != nullptr ? m_limit->load(std::memory_order_acquire) : LLONG_MAX;
    // Subtracting from the limit avoids an overflow of at + count. With begin 1000, position 500
    // and limit 1600, 100 bytes just fit (1500 > 1500 is false) and 200 fail.
    if (at > limit - count || !m_file->writeAt(at, data, count))
    {
        m_failed = true;
        return 0;
    }
    m_position += count;
    return count;
}

bool TemporaryAudioFile::OutputWindow::writeAt(long long position, const void* data, long long count, bool uncached)
{
    // Bad arguments are refused without marking the window failed; the last test keeps m_begin +
    // position from overflowing.
    if (m_failed || m_file == nullptr || position < 0 || count < 0 || position > LLONG_MAX - m_begin)
        return false;
    const long long at = m_begin + position;
    const long long limit = m_limit != nullptr ? m_limit->load(std::memory_order_acquire) : LLONG_MAX;
    if (at > limit - count || !(uncached ? m_file->writeAtUncached(at, data, count) : m_file->writeAt(at, data, count)))
    {
        m_failed = true;
        return false;
    }
    m_position = position + count;
    return true;
}

void TemporaryAudioFile::OutputWindow::startWriteback(long long position, long long count) const
{
    if (m_file != nullptr && position >= 0)
        m_file->startWriteback(m_begin + position, count);
}

bool TemporaryAudioFile::OutputWindow::setPosition(long long position)
{
    if (position < 0)
        return false;
    m_position = position;
    return true;
}
} // namespace velk::audio

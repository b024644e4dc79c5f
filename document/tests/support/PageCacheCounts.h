#pragma once

// How much of a file the page cache holds, and how much of that is dirty,
// asked of the kernel through cachestat (Linux 6.5).

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

namespace velk::cliptest
{
struct PageCacheCounts
{
    uint64_t cached = 0;
    uint64_t dirty = 0;
    uint64_t writeback = 0;
    uint64_t evicted = 0;
    uint64_t recentlyEvicted = 0;
};

// The counts over the whole file; false with the reason when the file or
// the call fails.
inline bool readPageCacheCounts(const std::string& path, PageCacheCounts& counts, std::string& reason)
{
#ifdef SYS_cachestat
    constexpr long call = SYS_cachestat;
#else
    constexpr long call = 451; // the same on every architecture that has it
#endif
    struct
    {
        uint64_t offset = 0;
        uint64_t length = 0; // to the end of the file
    } range;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
    {
        reason = path + ": " + std::strerror(errno);
        return false;
    }
    const long result = ::syscall(call, fd, &range, &counts, 0);
    const int error = errno;
    ::close(fd);
    if (result != 0)
        reason = std::string("cachestat: ") + std::strerror(error);
    return result == 0;
}
} // namespace velk::cliptest

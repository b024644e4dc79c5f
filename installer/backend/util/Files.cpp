#include "installer/backend/util/Files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velk::installer
{
namespace
{
std::string reason(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

bool syncPath(const std::string& path, int flags)
{
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}
} // namespace

std::string folderOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string writeFileDurably(const std::string& path, const std::string& bytes, unsigned mode)
{
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return reason("cannot make a temporary file beside " + path);
    size_t done = 0;
    bool ok = true;
    while (ok && done < bytes.size())
    {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += size_t(n);
    }
    ok = ok && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    std::string error = ok ? std::string() : reason("cannot write " + temporary);
    if (::close(fd) != 0 && error.empty())
        error = reason("cannot close " + temporary);
    if (error.empty() && std::rename(temporary.c_str(), path.c_str()) != 0)
        error = reason("cannot rename " + temporary + " to " + path);
    if (!error.empty())
    {
        ::unlink(temporary.c_str());
        return error;
    }
    syncPath(folderOf(path), O_RDONLY | O_DIRECTORY);
    return {};
}

std::string renameDurably(const std::string& path, const std::string& target)
{
    if (!syncPath(path, O_RDONLY))
        return reason("cannot sync " + path);
    if (std::rename(path.c_str(), target.c_str()) != 0)
        return reason("cannot rename " + path + " to " + target);
    syncPath(folderOf(target), O_RDONLY | O_DIRECTORY);
    return {};
}
} // namespace velk::installer

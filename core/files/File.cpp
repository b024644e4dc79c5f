/*
 * Works on paths as plain strings and carries out the file system steps behind them: finding and
 * creating the cache folder, choosing free names, creating temporary files and replacing a file as
 * a whole. The helpers in the unnamed namespace serve the folder and naming functions. Durable
 * writing is a fixed sequence of temporary file, full write, fsync, close, rename and folder sync,
 * and each step relies on the one before. Functions that return a File report failure as an empty
 * one, and the overloads without an error argument drop the reason.
 */
#include "core/files/File.h"

#include "core/UUID.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velk::files
{
namespace
{
const char* const kMakerFolderName = "Velk Digital";
const char* const kSystemLibraryPath = "/usr/local/share";

std::string homeFolder()
{
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0')
        return home;

    // Unset HOME: the user database entry.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 where there is no fixed limit, so this size is only a starting point.
    if (size <= 0)
        size = 16384;
    std::vector<char> buffer(static_cast<size_t>(size));
    struct passwd entry{};
    struct passwd* result = nullptr;
    // ERANGE means that the entry did not fit. The buffer doubles until it reaches 1 MiB, so a
    // start of 16384 allows six enlargements.
    while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == ERANGE
           && buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    // pw_dir points into the buffer, so the text must be copied into the returned string before
    // the buffer goes away.
    if (result != nullptr && result->pw_dir != nullptr && result->pw_dir[0] != '\0')
        return result->pw_dir;
    return {};
}

bool isDirectory(const std::string& path)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir -p with mode 0755 for every level created.
std::error_code createFolderWithParents(const std::string& path)
{
    if (isDirectory(path))
        return {};
    std::string partial;
    partial.reserve(path.size());
    for (size_t i = 0; i <= path.size(); ++i)
    {
        // At each slash, and once more at the end, partial holds the path up to that point. For
        // "/a/b" it is empty at the first slash, then "/a", then "/a/b", so parents are made
        // before their children.
        if (i == path.size() || path[i] == '/')
        {
            if (!partial.empty() && partial != "/" && !isDirectory(partial))
            {
                if (::mkdir(partial.c_str(), 0755) != 0)
                {
                    // Another process may create the folder between the check and mkdir. EEXIST is
                    // therefore accepted when a directory is there now, and becomes ENOTDIR when
                    // something else has the name.
                    const int e = errno;
                    if (e != EEXIST || !isDirectory(partial))
                        return std::error_code(e == EEXIST ? ENOTDIR : e, std::generic_category());
                }
            }
        }
        if (i < path.size())
            partial.push_back(path[i]);
    }
    return isDirectory(path) ? std::error_code() : std::make_error_code(std::errc::not_a_directory);
}

std::string joinPath(const std::string& folder, const std::string& name)
{
    if (!folder.empty() && folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

uint64_t randomStep()
{
    uint64_t r = 0;
    if (!fillSystemRandom(&r, sizeof(r)))
        r = uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) * 0x9E3779B97F4A7C15ull;
    // The result is at least 1, so adding it to the counter in createTemporaryFile leads to a
    // different name.
    return (r & 0x7FFFFFFFull) + 1;
}
} // namespace

bool File::exists() const
{
    if (m_path.empty())
        return false;
    struct stat st{};
    // lstat does not follow links, so a link whose target is gone still counts as existing and its
    // name is not handed out as free.
    return ::lstat(m_path.c_str(), &st) == 0;
}

std::string File::getFileName() const
{
    const auto slash = m_path.rfind('/');
    const auto backslash = m_path.rfind('\\');
    size_t cut = std::string::npos;
    if (slash != std::string::npos && backslash != std::string::npos)
        cut = std::max(slash, backslash);
    else if (slash != std::string::npos)
        cut = slash;
    else
        cut = backslash;
    return cut == std::string::npos ? m_path : m_path.substr(cut + 1);
}

File File::getParentDirectory() const
{
    const auto slash = m_path.rfind('/');
    if (slash == std::string::npos)
        return File();
    return File(m_path.substr(0, slash));
}

File File::getChild(const std::string& name) const
{
    return File(joinPath(m_path, name));
}

File File::getUniqueCopiedName() const
{
    if (!exists())
        return *this;

    // Keep the folder part as it is (also for a path without any slash).
    const auto slash = m_path.rfind('/');
    const std::string folderPrefix = slash == std::string::npos ? std::string() : m_path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? m_path : m_path.substr(slash + 1);

    // The extension is taken from the file name only, never from a dot in a
    // folder name.
    const auto dot = name.rfind('.');
    const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    std::string base = dot == std::string::npos ? name : name.substr(0, dot);
    // Trailing digits go so that copies of copies do not pile up numbers: "take12.wav" gives "take
    // 2.wav", then "take 3.wav" if that exists. The name is only looked up, not reserved.
    while (!base.empty() && base.back() >= '0' && base.back() <= '9')
        base.pop_back();

    for (unsigned long long n = 2;; ++n)
    {
        File candidate(folderPrefix + base + " " + std::to_string(n) + "." + extension);
        if (!candidate.exists())
            return candidate;
    }
}

File File::getSystemFolder(SystemFolderID id, std::error_code& error)
{
    error.clear();
    if (id != UserCacheFolder)
        return File(kSystemLibraryPath);

    std::string cacheRoot;
    // A relative XDG_CACHE_HOME is ignored like an unset one, as it would depend on the working
    // folder.
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/')
        cacheRoot = xdg;
    else
    {
        const std::string home = homeFolder();
        if (home.empty())
        {
            error = std::make_error_code(std::errc::no_such_file_or_directory);
            return File();
        }
        cacheRoot = joinPath(home, ".cache");
    }

    std::string folder = joinPath(cacheRoot, kMakerFolderName);
    if (auto e = createFolderWithParents(folder))
    {
        error = e;
        return File();
    }
    return File(folder + "/");
}

File File::getSystemFolder(SystemFolderID id)
{
    std::error_code ignored;
    return getSystemFolder(id, ignored);
}

File File::getSystemFolder(int id)
{
    return getSystemFolder(id == UserCacheFolder ? UserCacheFolder : SystemLibraryFolder);
}

File File::createTemporaryFile(const File& folder, const std::string& prefix, std::error_code& error)
{
    error.clear();
    if (folder.isEmpty())
    {
        error = std::make_error_code(std::errc::invalid_argument);
        return File();
    }

    // The prefix names a file inside the folder, never another folder.
    std::string safePrefix = prefix;
    // A null character would end the path early at c_str(), which would lose the number and the
    // suffix.
    for (char& c : safePrefix)
        if (c == '/' || c == '\0')
            c = '_';

    static std::atomic<uint64_t> callCount{0};
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    // The call count and the random step keep calls within the same microsecond apart. This only
    // makes clashes rare; O_EXCL below is what guarantees a new file.
    uint64_t counter = uint64_t(micros) * 1000u + (callCount.fetch_add(1) * 7919u + randomStep()) % 1000000u;

    for (int attempt = 0; attempt < 1000; ++attempt)
    {
        const std::string path = joinPath(folder.getFullPath(), safePrefix + std::to_string(counter) + ".tmp");
        int fd;
        do
            fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        while (fd < 0 && errno == EINTR);
        if (fd >= 0)
        {
            ::close(fd);
            return File(path);
        }
        // Only a taken name is worth another try. Other errors, such as a missing folder, would
        // repeat for each name and are reported at once.
        if (errno != EEXIST)
        {
            error = std::error_code(errno, std::generic_category());
            return File();
        }
        counter += randomStep();
    }
    error = std::make_error_code(std::errc::file_exists);
    return File();
}

bool File::replaceWithTemporary(const std::string& temporary, const std::string& target)
{
    struct stat existing {};
    mode_t mode = 0;
    if (::stat(target.c_str(), &existing) == 0)
        mode = existing.st_mode & 07777;
    else
    {
        // The umask can only be read by setting it, so the old value is put back at once. A mask
        // of 022 gives a new file 0644.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    ::chmod(temporary.c_str(), mode);
    // The mode is set before the rename, so the target does not appear under its name with the
    // temporary file's 0600.
    return std::rename(temporary.c_str(), target.c_str()) == 0;
}

bool File::writeAll(int fd, const void* data, size_t size)
{
    const auto* bytes = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size)
    {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            if (n == 0)
                errno = EIO;
            return false;
        }
        // write may take fewer bytes than offered: if 4 of 10 are taken, the next call offers the
        // 6 that start at offset 4. A size of 0 succeeds without a call.
        done += size_t(n);
    }
    return true;
}

void File::syncFolder(const std::string& folder)
{
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
    {
        ::fsync(fd);
        ::close(fd);
    }
}

bool File::writeDurably(const std::string& target, const void* data, size_t size, std::string& reason)
{
    const auto slash = target.rfind('/');
    // Keeping at least one character leaves "/" as the folder of "/name", where an empty string
    // would mean the working folder.
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, std::max<size_t>(slash, 1));
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    // The temporary file shares the target's folder because rename cannot cross file systems.
    // "/a/x" gives "/a/.x.XXXXXX", and mkostemp writes the chosen letters into this string.
    std::string temporary = (folder.empty() ? std::string() : folder + (folder == "/" ? "" : "/")) + "." + name + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
    {
        reason = std::strerror(errno);
        return false;
    }
    int error = 0;
    // The data must be on the disk before the rename, or a crash could leave the new name on
    // incomplete contents.
    if (!writeAll(fd, data, size) || ::fsync(fd) != 0)
        error = errno;
    // The descriptor is closed even after a failure, but the first error is the one kept, since
    // later calls may overwrite errno.
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && !replaceWithTemporary(temporary, target))
        error = errno;
    if (error != 0)
    {
        ::unlink(temporary.c_str());
        reason = std::strerror(error);
        return false;
    }
    syncFolder(folder);
    return true;
}

File File::createTemporaryFile(const File& folder, const std::string& prefix)
{
    std::error_code ignored;
    return createTemporaryFile(folder, prefix, ignored);
}
} // namespace velk::files

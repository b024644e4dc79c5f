#include "installer/backend/util/Unzip.h"

#include "installer/backend/util/Files.h"

#include <juce_core/juce_core.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace velk::installer
{
namespace
{
std::string cleaned(const std::string& path)
{
    auto text = std::filesystem::path(path).lexically_normal().string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

// Makes every missing folder of the path (which is below `folder`).
std::string makeFolders(const std::string& path)
{
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error && !std::filesystem::is_directory(path))
        return "cannot make the folder " + path + ": " + error.message();
    return {};
}

std::string writeEntry(juce::InputStream& in, const std::string& path, int64_t declared, mode_t mode)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        return "cannot write " + path + ": " + std::strerror(errno);
    struct stat info{};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
    {
        ::close(fd);
        return "cannot write " + path + ": not a regular file";
    }
    std::vector<char> block(1 << 16);
    int64_t left = declared;
    std::string error;
    while (left > 0 && error.empty())
    {
        const int want = int(std::min<int64_t>(left, int64_t(block.size())));
        const int got = in.read(block.data(), want);
        if (got <= 0)
            break;
        left -= got;
        for (int done = 0; done < got && error.empty();)
        {
            const auto n = ::write(fd, block.data() + done, size_t(got - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                error = "cannot write " + path + ": " + std::strerror(n < 0 ? errno : ENOSPC);
            else
                done += int(n);
        }
    }
    if (::close(fd) != 0 && error.empty())
        error = "cannot write " + path + ": " + std::strerror(errno);
    return error;
}
} // namespace

bool fileExists(const std::string& path)
{
    struct stat info{};
    return ::lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}

std::string entryTarget(const std::string& folder, const std::string& name)
{
    const auto base = cleaned(folder);
    const auto joined = cleaned(base + "/" + name);
    if (joined.size() <= base.size() + 1 || joined.compare(0, base.size() + 1, base + "/") != 0)
        return {};
    return joined;
}

std::string unzipFile(juce::ZipFile& archive, int index, const std::string& folder)
{
    const auto* entry = archive.getEntry(index);
    if (entry == nullptr)
        return "the archive has no entry " + std::to_string(index);
    const std::string name = entry->filename.toStdString();
    const auto target = entryTarget(folder, name);
    // The Unix mode sits in the upper half of the attributes, when made there.
    const mode_t unixMode = mode_t(entry->externalFileAttributes >> 16);
    const bool isFolder = S_ISDIR(unixMode) || (!name.empty() && name.back() == '/');
    if (target.empty() && isFolder && cleaned(cleaned(folder) + "/" + name) == cleaned(folder))
        return {}; // "./": the folder itself
    if (target.empty())
        return "invalid file path: " + cleaned(cleaned(folder) + "/" + name);
    if (isFolder)
        return makeFolders(target);
    if (auto error = makeFolders(folderOf(target)); !error.empty())
        return error;
    const mode_t permissions = (unixMode & 0777) != 0 ? (unixMode & 0777) : 0644;
    std::unique_ptr<juce::InputStream> in(archive.createStreamForEntry(index));
    if (in == nullptr)
        return "cannot read the entry " + name;
    return writeEntry(*in, target, entry->uncompressedSize, permissions);
}

std::string unzip(const std::string& archive, const std::string& folder)
{
    struct stat info{};
    if (::stat(archive.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return "cannot open the archive " + archive;
    std::error_code error;
    const auto absolute = std::filesystem::absolute(folder, error).string();
    if (error)
        return "cannot make " + folder + " absolute: " + error.message();
    juce::ZipFile zip{juce::File(archive)};
    if (zip.getNumEntries() == 0)
        return "the archive " + archive + " holds no entries or cannot be read";
    for (int i = 0; i < zip.getNumEntries(); ++i)
        if (auto failed = unzipFile(zip, i, absolute); !failed.empty())
            return failed;
    return {};
}
} // namespace velk::installer

#include "formats/BaseAudioEncoder.h"

#include "core/Localization.h"
#include "formats/PcmCodecSupport.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace velk::files
{
namespace
{
std::string replaceAll(std::string text, const std::string& token, const std::string& value)
{
    for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size()))
        text.replace(at, token.size(), value);
    return text;
}

std::atomic<bool> g_unnamedTemporaryFiles{true};

std::string reasonOf(int error)
{
    return std::error_code(error != 0 ? error : EIO, std::generic_category()).message();
}

// The folder part of `path`; "." for a bare name.
std::string folderPathOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string fileNameOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file that `path` names after following its symbolic links (the path
// itself when it is none, or does not exist). Empty, with the error, for a
// link that cannot be read or a loop.
std::string resolveLinks(const std::string& path, int& error)
{
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops)
    {
        struct stat status {};
        if (::lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
            return current;
        std::vector<char> buffer(size_t(status.st_size > 0 ? status.st_size : PATH_MAX) + 1);
        const ssize_t length = ::readlink(current.c_str(), buffer.data(), buffer.size());
        if (length <= 0)
        {
            error = length < 0 ? errno : ENOENT;
            return {};
        }
        std::string next(buffer.data(), size_t(length));
        if (next.front() != '/')
            next = folderPathOf(current) + "/" + next;
        current = next;
    }
    error = ELOOP;
    return {};
}

// Permissions for the new file: those of the file it replaces, else what a
// newly created file gets (0666 less the umask).
mode_t permissionsFor(const std::string& target)
{
    struct stat status {};
    if (::stat(target.c_str(), &status) == 0 && S_ISREG(status.st_mode))
        return status.st_mode & 07777;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Hidden temporary names of a save of `fileName`: ".<name>.<digits>.tmp".
std::string temporaryPrefix(const std::string& fileName)
{
    return "." + fileName + ".";
}

bool isTemporaryName(const std::string& name, const std::string& prefix)
{
    static const std::string suffix = ".tmp";
    if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0
        || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    for (size_t i = prefix.size(); i < name.size() - suffix.size(); ++i)
        if (name[i] < '0' || name[i] > '9')
            return false;
    return true;
}

std::string newTemporaryPath(const std::string& folder, const std::string& prefix)
{
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    return folder + "/" + prefix + std::to_string(generator() % 10000000000000000000ull) + ".tmp";
}

bool syncFolder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int result;
    do
        result = ::fsync(fd);
    while (result != 0 && errno == EINTR);
    ::close(fd);
    return result == 0;
}

// Removes temporary files of earlier saves of the same file that no running
// process owns: every save holds an exclusive lock on its temporary file
// for as long as it runs, and the system drops the lock of a process that
// dies. Only regular files of this user are touched.
void removeStaleTemporaries(const std::string& folder, const std::string& prefix)
{
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return;
    while (const dirent* entry = ::readdir(dir))
    {
        const std::string name = entry->d_name;
        if (!isTemporaryName(name, prefix))
            continue;
        const std::string path = folder + "/" + name;
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat opened {}, named {};
        if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_uid == ::geteuid()
            && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(path.c_str(), &named) == 0
            && named.st_ino == opened.st_ino && named.st_dev == opened.st_dev)
            ::unlink(path.c_str());
        ::close(fd);
    }
    ::closedir(dir);
}
} // namespace

// The output side of the temporary file. Remembers every failure so that
// the base can decide whether the file may replace the target. The base
// closes the file itself: a close by the encoder only writes buffered data.
class BaseAudioEncoder::PendingFileOutput : public OutputStream
{
public:
    explicit PendingFileOutput(std::shared_ptr<FileStream> file) : m_file(std::move(file)) {}

    int write(const void* data, int count) override
    {
        const int written = m_file->write(data, count);
        if (written < count || m_file->hasWriteError())
            m_failed = true;
        return written;
    }
    bool flush() override { return note(m_file->flush()); }
    bool setPosition(long long position) override { return note(m_file->setPosition(position)); }
    long long getPosition() const override { return m_file->getPosition(); }
    bool canSeek() const override { return m_file->canSeek(); }
    bool close() override { return !m_file->isOpen() ? !m_failed : flush(); }

    bool hasFailed() const noexcept { return m_failed; }
    void setFailed() noexcept { m_failed = true; }
    FileStream& file() noexcept { return *m_file; }

private:
    bool note(bool ok)
    {
        if (!ok)
            m_failed = true;
        return ok;
    }

    std::shared_ptr<FileStream> m_file;
    bool m_failed = false;
};

BaseAudioEncoder::~BaseAudioEncoder()
{
    discardPendingFile();
}

std::string BaseAudioEncoder::getClippingWarning()
{
    return localization::translate(
        "Clipping occurred during encoding. Please use a floating point rendering format or limit the signal to 0 dBFS.");
}

std::string BaseAudioEncoder::getPicturesWarning()
{
    return localization::translate("Images are not supported by the file format and the file was saved without artwork.");
}

std::string BaseAudioEncoder::getAcidWarning()
{
    return localization::translate(
        "The file format does not support ACID meta data. The file was saved without this information.");
}

std::string BaseAudioEncoder::getWriteFailureWarning(const std::string& fileName)
{
    if (fileName.empty())
        return localization::translate("The audio data could not be written completely.");
    return replaceAll(localization::translate("Unable to write the file #FILE#. "
                                              "An existing file of that name was left unchanged."),
                      "#FILE#", fileName);
}

void BaseAudioEncoder::setUnnamedTemporaryFilesForTesting(bool allowed) noexcept
{
    g_unnamedTemporaryFiles.store(allowed);
}

bool BaseAudioEncoder::refuseFile(const File& file, int error)
{
    m_writeFailed = true;
    m_failedFileName = file.getFileName();
    m_failureReason = reasonOf(error);
    return false;
}

bool BaseAudioEncoder::createFile(const File& file, const audio::AudioFormat& format)
{
    discardPendingFile();
    m_failedFileName.clear();
    m_failureReason.clear();
    if (file.isEmpty())
        return false;

    // Saving over a link replaces the file it names and keeps the link.
    int error = 0;
    const std::string target = resolveLinks(file.getFullPath(), error);
    if (target.empty())
        return refuseFile(file, error);
    const std::string folder = folderPathOf(target);
    const std::string prefix = temporaryPrefix(fileNameOf(target));

    // The new file is written beside the target (so that the final rename
    // stays on one file system), first without a name where the file
    // system allows it: a save that dies then leaves nothing behind.
    std::string temporaryPath;
    int fd = -1;
    if (g_unnamedTemporaryFiles.load())
        fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    else
        errno = EOPNOTSUPP;
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL))
    {
        std::error_code created;
        const File temporary = File::createTemporaryFile(File(folder), prefix, created);
        if (temporary.isEmpty())
            return refuseFile(file, created.value());
        temporaryPath = temporary.getFullPath();
        fd = ::open(temporaryPath.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
        {
            error = errno;
            ::unlink(temporaryPath.c_str());
            return refuseFile(file, error);
        }
    }
    if (fd < 0)
        return refuseFile(file, errno);
    // Held until the save ends: tells the sweep of stale files that this
    // one is in use.
    ::flock(fd, LOCK_EX | LOCK_NB);
    ::fchmod(fd, permissionsFor(target));

    auto stream = std::make_shared<FileStream>();
    if (!stream->adopt(fd, FileStream::Write))
    {
        if (!temporaryPath.empty())
            ::unlink(temporaryPath.c_str());
        return refuseFile(file, EIO);
    }
    m_pendingStream = std::make_shared<PendingFileOutput>(stream);
    m_pendingFile = File(temporaryPath);
    m_targetFile = File(target);
    m_savedFileName = file.getFileName();
    if (!createStreamEncoder(m_pendingStream, format))
    {
        discardPendingFile();
        return false;
    }
    return true;
}

bool BaseAudioEncoder::finishPendingFile()
{
    FileStream& file = m_pendingStream->file();
    const std::string target = m_targetFile.getFullPath();
    const std::string folder = folderPathOf(target);
    std::string temporary = m_pendingFile.getFullPath();
    int error = 0;
    bool ok = !m_writeFailed && !m_pendingStream->hasFailed();

    // Durable before it is named: the data, then the name, then the folder.
    if (ok && !file.sync())
    {
        error = errno;
        ok = false;
    }
    if (ok && temporary.empty())
    {
        const std::string self = "/proc/self/fd/" + std::to_string(file.getDescriptor());
        for (int attempt = 0; attempt < 100; ++attempt)
        {
            const std::string candidate = newTemporaryPath(folder, temporaryPrefix(fileNameOf(target)));
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0)
            {
                temporary = candidate;
                break;
            }
            if (errno != EEXIST)
                break;
        }
        if (temporary.empty())
        {
            error = errno;
            ok = false;
        }
    }
    if (ok && std::rename(temporary.c_str(), target.c_str()) != 0)
    {
        error = errno;
        ok = false;
    }
    if (!ok && !temporary.empty())
        ::unlink(temporary.c_str());
    // Closing last keeps the lock until the name is gone.
    if (!file.close() && ok)
    {
        error = EIO;
        ok = false;
    }
    if (ok)
    {
        syncFolder(folder);
        removeStaleTemporaries(folder, temporaryPrefix(fileNameOf(target)));
    }
    else
    {
        m_writeFailed = true;
        m_failedFileName = m_savedFileName;
        if (error != 0)
            m_failureReason = reasonOf(error);
    }
    return ok;
}

bool BaseAudioEncoder::createStreamEncoder(std::shared_ptr<OutputStream>, const audio::AudioFormat&)
{
    return false;
}

bool BaseAudioEncoder::closeEncoder()
{
    if (m_pendingStream != nullptr)
    {
        finishPendingFile();
        m_pendingStream.reset();
        m_pendingFile = File();
        m_targetFile = File();
    }
    m_anchors.reset();
    // Erase every setting and metadata value; listeners stay registered.
    static_cast<PropertyContainer&>(*this) = PropertyContainer();
    return !m_writeFailed;
}

void BaseAudioEncoder::getWarnings(std::list<std::string>& warnings)
{
    warnings.clear();
    if (m_clipping)
    {
        warnings.push_back(getClippingWarning());
        m_clipping = false;
    }
    if (m_writeFailed)
    {
        std::string text = getWriteFailureWarning(m_failedFileName);
        if (!m_failureReason.empty())
            text.append(" ").append(
                replaceAll(localization::translate("The system reported: #REASON#."), "#REASON#", m_failureReason));
        warnings.push_back(text);
        m_writeFailed = false;
        m_failureReason.clear();
    }
}

void BaseAudioEncoder::discardPendingFile() noexcept
{
    if (m_pendingStream == nullptr)
        return;
    if (!m_pendingFile.isEmpty())
        ::unlink(m_pendingFile.getFullPath().c_str());
    m_pendingStream->file().close();
    m_pendingStream.reset();
    m_pendingFile = File();
    m_targetFile = File();
}
std::size_t BaseAudioEncoder::writePcmFrames(OutputStream& stream, const audio::Signal32& block, int n, int channels,
                                             uint32_t frameBytes, bool integerSamples,
                                             audio::NumberFormatConversion& converter, std::vector<uint8_t>& buffer)
{
    const int available = std::min(block.getNumOfChannels(), channels);
    if (integerSamples && !m_clipping && pcm::exceedsFullScale(block, available, n))
        setClipping();
    bool complete = true;
    const std::size_t taken =
        pcm::writeInterleavedFrames(stream, block, n, channels, frameBytes, converter, buffer, complete);
    if (!complete)
        reportWriteFailure();
    return taken;
}
} // namespace velk::files

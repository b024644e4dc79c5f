#include "multitrack/model/SessionFiles.h"

#include "core/Localization.h"
#include "core/files/File.h"
#include "core/files/FileStream.h"
#include "core/files/MemoryStream.h"
#include "multitrack/model/Timeline.h"
#include "multitrack/model/TimelineCodec.h"

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <filesystem>
#include <sys/file.h>
#include <unistd.h>

namespace velk::editing::session_files
{
namespace fs = std::filesystem;
using localization::translate;

namespace
{
std::string withFile(const std::string& text, const std::string& file)
{
    std::string out = translate(text);
    const std::string name = fs::path(file).filename().string();
    for (size_t at; (at = out.find("#FILE#")) != std::string::npos;)
        out.replace(at, 6, name);
    return out;
}

Outcome failure(const std::string& text, const std::string& file, std::string reason)
{
    return {false, withFile(text, file), std::move(reason)};
}

std::string systemReason(int error)
{
    return std::strerror(error);
}

// Copies a content folder file by file into a new folder; false with the
// reason at the first failure.
bool copyFolder(const fs::path& from, const fs::path& to, std::string& reason)
{
    std::error_code error;
    if (!fs::create_directory(to, error) || error)
    {
        reason = error ? error.message() : systemReason(EEXIST);
        return false;
    }
    if (!fs::is_directory(from, error))
        return true; // nothing to copy: the new folder starts empty
    for (fs::recursive_directory_iterator it(from, error), end; !error && it != end; it.increment(error))
    {
        const fs::path target = to / fs::relative(it->path(), from, error);
        if (error)
            break;
        if (it->is_directory(error))
            fs::create_directory(target, error);
        else if (it->is_regular_file(error))
            fs::copy_file(it->path(), target, fs::copy_options::none, error);
        if (error)
            break;
    }
    if (error)
    {
        reason = error.message();
        return false;
    }
    return true;
}

bool isInside(const fs::path& path, const fs::path& folder, fs::path& relative)
{
    relative = path.lexically_normal().lexically_relative(folder.lexically_normal());
    return !relative.empty() && *relative.begin() != ".." && !relative.is_absolute();
}

// Clips moved to the copies of their content folders, and back.
struct ClipPaths
{
    std::shared_ptr<TimelineClip> clip;
    std::shared_ptr<ClipMediaSource> source;
    Variant audioPath, peakPath;
};

std::vector<ClipPaths> moveClips(Timeline& session, const fs::path& oldFolder, const fs::path& newFolder)
{
    std::vector<ClipPaths> moved;
    const std::lock_guard lock(session.getSessionLock());
    for (const auto& track : session.getTracks())
        for (const auto& clip : track->clips)
        {
            const auto& source = clip->mediaSource;
            fs::path audio, peak;
            const bool audioInside =
                isInside(source->getAudioFile().getFullPath(), oldFolder / audioFolderName, audio);
            const bool peakInside = isInside(source->getPeakFile().getFullPath(), oldFolder / peakFolderName, peak);
            if (!audioInside && !peakInside)
                continue;
            moved.push_back({clip, source, clip->getVariant(TimelineClip::audioFilePath),
                             clip->getVariant(TimelineClip::peakFilePath)});
            const std::string audioPath = audioInside ? (newFolder / audioFolderName / audio).string()
                                                      : source->getAudioFile().getFullPath();
            const std::string peakPath = peakInside ? (newFolder / peakFolderName / peak).string()
                                                    : source->getPeakFile().getFullPath();
            clip->mediaSource = std::make_shared<ClipMediaSource>(files::File(audioPath), files::File(peakPath),
                                                                  source->getAudioFormat(), source->getLength());
            clip->setProperty(TimelineClip::audioFilePath, audioPath, true);
            clip->setProperty(TimelineClip::peakFilePath, peakPath, true);
        }
    return moved;
}

void restoreClips(Timeline& session, const std::vector<ClipPaths>& moved)
{
    const std::lock_guard lock(session.getSessionLock());
    for (const auto& entry : moved)
    {
        entry.clip->mediaSource = entry.source;
        entry.clip->setProperty(TimelineClip::audioFilePath, entry.audioPath, true);
        entry.clip->setProperty(TimelineClip::peakFilePath, entry.peakPath, true);
    }
}

// The encoded session, written from the stream's own buffer (no copy).
std::shared_ptr<files::MemoryStream> encodeToStream(Timeline& session)
{
    auto memory = std::make_shared<files::MemoryStream>();
    if (!TimelineCodec::encode(&session, memory))
        return nullptr;
    return memory;
}
} // namespace

namespace
{
// The hidden temporary name beside a file.
fs::path temporaryBeside(const fs::path& file)
{
    std::string name(1, '.');
    name.append(file.filename().string()).append(".new");
    return file.parent_path() / name;
}
} // namespace

namespace
{
// writeDurably of bytes held anywhere.
bool replaceFile(const std::string& target, const uint8_t* bytes, size_t size, std::string& reason, bool* created,
                 int* lockedDescriptor)
{
    if (created != nullptr)
        *created = false;
    std::error_code ignored;
    fs::path path(target);
    // A link stays a link: the file it names is replaced.
    if (fs::is_symlink(path, ignored))
        if (const auto named = fs::canonical(path, ignored); !named.empty())
            path = named;
    // One fixed hidden name per target, so that a save killed half way leaves
    // nothing the next save does not take back; it never looks like a
    // recovery copy ("session<digits>.tmp").
    const fs::path temporary = temporaryBeside(path);
    int fd = -1;
    for (int attempt = 0; attempt < 2 && fd < 0; ++attempt)
    {
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0 && errno == EEXIST)
            ::unlink(temporary.c_str());
    }
    if (fd < 0)
    {
        reason = systemReason(errno);
        return false;
    }
    if (created != nullptr)
        *created = true;
    bool ok = files::File::writeAll(fd, bytes, size) && ::fsync(fd) == 0;
    if (ok && lockedDescriptor != nullptr)
        ok = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (!ok)
        reason = systemReason(errno);
    if (ok && !files::File::replaceWithTemporary(temporary.string(), path.string()))
    {
        ok = false;
        reason = systemReason(errno);
    }
    if (!ok)
    {
        ::close(fd);
        ::unlink(temporary.c_str());
        return false;
    }
    files::File::syncFolder(path.parent_path().string());
    if (lockedDescriptor != nullptr)
        *lockedDescriptor = fd;
    else if (::close(fd) != 0)
    {
        reason = systemReason(errno);
        return false;
    }
    return true;
}

// Writes a session's recovery copies on a thread of its own, so that a change
// waits for no disk: one copy is written at a time, and a newer copy that
// comes while another waits takes its place (only the newest matters). Each
// copy is written as every file is (synced, renamed over the one before, the
// folder synced), so a kill at any moment leaves the copy before or the new
// one whole; the new file is locked before it takes the name, and the copy
// before is let go (its descriptor closed) on this thread too.
class RecoveryCopier
{
public:
    explicit RecoveryCopier(std::string recoveredFrom) : recoveredFrom(std::move(recoveredFrom)) {}

    // The copy that waits, and the one being written, are finished first.
    ~RecoveryCopier()
    {
        {
            const std::lock_guard lock(mutex);
            stopping = true;
        }
        wake.notify_one();
        if (worker.joinable())
            worker.join();
        if (held >= 0)
            ::close(held);
    }

    // Holds the copy on disk open and locked, unless a copy of this writer
    // took its place already.
    void holdFromStart(const std::string& copy)
    {
        const std::lock_guard lock(mutex);
        if (held >= 0 || replacedHeld || copy.empty())
            return;
        held = ::open(copy.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (held >= 0)
            ::flock(held, LOCK_EX | LOCK_NB);
    }

    // A stream to encode the next copy into, at position 0: a buffer of a
    // copy written before when there is one, so that its memory is reused.
    std::shared_ptr<files::MemoryStream> takeBuffer()
    {
        std::shared_ptr<files::MemoryStream> buffer;
        {
            const std::lock_guard lock(mutex);
            if (!spare.empty())
            {
                buffer = std::move(spare.back());
                spare.pop_back();
            }
        }
        if (buffer == nullptr)
            buffer = std::make_shared<files::MemoryStream>();
        buffer->setPosition(0);
        return buffer;
    }

    // Hands over the first size bytes of bytes as the newest copy of target.
    void post(std::shared_ptr<files::MemoryStream> bytes, size_t size, std::string target)
    {
        std::unique_lock lock(mutex);
        if (stopping)
            return;
        if (waiting)
            spare.push_back(std::move(waiting->bytes));
        waiting = Copy{std::move(bytes), size, std::move(target)};
        if (!worker.joinable())
            try
            {
                worker = std::thread([this] { run(); });
            }
            catch (const std::system_error&)
            {
                // No thread to be had: this copy is written by the caller.
                writeWaiting(lock);
                return;
            }
        lock.unlock();
        wake.notify_one();
    }

    // Returns once no copy waits and none is being written.
    void settle()
    {
        std::unique_lock lock(mutex);
        idle.wait(lock, [this] { return !waiting && !writing; });
    }

    // Gives back a buffer taken but not posted.
    void giveBack(std::shared_ptr<files::MemoryStream> bytes)
    {
        const std::lock_guard lock(mutex);
        spare.push_back(std::move(bytes));
    }

private:
    struct Copy
    {
        std::shared_ptr<files::MemoryStream> bytes;
        size_t size = 0;
        std::string target;
    };

    void run()
    {
        ::pthread_setname_np(::pthread_self(), "velk-recovery");
        std::unique_lock lock(mutex);
        for (;;)
        {
            wake.wait(lock, [this] { return stopping || waiting; });
            if (!waiting)
                return;
            writeWaiting(lock);
        }
    }

    // Writes the waiting copy with the lock let go, then gives its buffer back.
    void writeWaiting(std::unique_lock<std::mutex>& lock)
    {
        Copy copy = std::move(*waiting);
        waiting.reset();
        writing = true;
        lock.unlock();
        write(copy);
        lock.lock();
        writing = false;
        spare.push_back(std::move(copy.bytes));
        idle.notify_all();
    }

    // On the worker (or the caller without one); held and recoveredFrom are
    // touched by nothing else meanwhile.
    void write(const Copy& copy)
    {
        std::string reason;
        int fd = -1;
        if (!replaceFile(copy.target, copy.bytes->getData(), copy.size, reason, nullptr, &fd))
            return; // editing goes on; the last whole copy stays
        int old;
        {
            const std::lock_guard lock(mutex);
            old = std::exchange(held, fd);
            replacedHeld = true;
        }
        if (old >= 0)
            ::close(old);
        if (!recoveredFrom.empty())
        {
            std::error_code ignored;
            fs::remove(recoveredFrom, ignored);
            recoveredFrom.clear();
        }
    }

    std::mutex mutex;
    std::condition_variable wake, idle;
    std::optional<Copy> waiting;
    bool writing = false;
    bool stopping = false;
    std::vector<std::shared_ptr<files::MemoryStream>> spare;
    int held = -1;
    bool replacedHeld = false;
    std::string recoveredFrom;
    std::thread worker;
};
} // namespace

bool writeDurably(const std::string& target, const std::vector<uint8_t>& bytes, std::string& reason,
                  bool* created, int* lockedDescriptor)
{
    return replaceFile(target, bytes.data(), bytes.size(), reason, created, lockedDescriptor);
}

Outcome saveSession(Timeline& session, const std::string& file)
{
    std::error_code error;
    const fs::path target = fs::absolute(fs::path(file), error);
    if (error || target.filename().empty())
        return failure("Unable to create the file #FILE#", file, error ? error.message() : systemReason(EINVAL));
    const fs::path newFolder = target.parent_path();
    const std::string oldFolderText = session.getProperty<std::string>(Timeline::sessionFolder, std::string());
    const fs::path oldFolder(oldFolderText);
    // The same folder by identity, so that two names of one folder (a link,
    // or a case-blind file system) copy nothing, and two folders whose names
    // differ only in case are two.
    bool sameFolder = oldFolderText.empty();
    if (!sameFolder)
    {
        sameFolder = fs::equivalent(oldFolder, newFolder, error);
        if (error)
            sameFolder = !fs::exists(oldFolder, error); // a vanished old folder has nothing to copy
    }
    if (!sameFolder
        && (fs::exists(fs::symlink_status(newFolder / audioFolderName, error))
            || fs::exists(fs::symlink_status(newFolder / peakFolderName, error))))
        return {false,
                translate("Cannot overwrite audio and peak file folders that already exist in the specified folder."),
                {}};

    // The folder must take a new file before anything else happens there.
    {
        const fs::path probe = temporaryBeside(target);
        const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0 && errno != EEXIST)
            return failure("Unable to create the file #FILE#", file, systemReason(errno));
        if (fd >= 0)
        {
            ::close(fd);
            ::unlink(probe.c_str());
        }
    }

    std::vector<ClipPaths> moved;
    if (!sameFolder)
    {
        std::string reason;
        bool copied = copyFolder(oldFolder / audioFolderName, newFolder / audioFolderName, reason);
        if (copied)
            copied = copyFolder(oldFolder / peakFolderName, newFolder / peakFolderName, reason);
        if (!copied)
        {
            fs::remove_all(newFolder / audioFolderName, error);
            fs::remove_all(newFolder / peakFolderName, error);
            return failure("Unable to save to the file #FILE#", file, reason);
        }
        moved = moveClips(session, oldFolder, newFolder);
    }

    const Variant oldName = session.getVariant(Timeline::sessionFilename);
    const Variant oldFolderValue = session.getVariant(Timeline::sessionFolder);
    session.setProperty(Timeline::sessionFilename, target.filename().string(), true);
    if (!sameFolder || oldFolderText.empty())
        session.setProperty(Timeline::sessionFolder, newFolder.string(), true);

    std::string reason;
    bool created = true;
    const auto encoded = encodeToStream(session);
    if (encoded == nullptr)
        reason = translate("The session could not be encoded.");
    if (encoded == nullptr
        || !replaceFile(target.string(), encoded->getData(), size_t(encoded->getLength()), reason, &created,
                        nullptr))
    {
        session.setProperty(Timeline::sessionFilename, oldName, true);
        session.setProperty(Timeline::sessionFolder, oldFolderValue, true);
        restoreClips(session, moved);
        if (!sameFolder)
        {
            fs::remove_all(newFolder / audioFolderName, error);
            fs::remove_all(newFolder / peakFolderName, error);
        }
        return failure(created ? "Unable to save to the file #FILE#" : "Unable to create the file #FILE#", file,
                       reason);
    }
    session.markSaved();
    return {true, {}, {}};
}

Opened openSession(const std::string& file, audio::ProcessorFactory* factory, bool checkContent)
{
    Opened result;
    std::error_code error;
    const fs::path path = fs::absolute(fs::path(file), error);
    files::FileStream in;
    // A device or a FIFO is never opened.
    if (error || !fs::is_regular_file(path, error)
        || !in.open(files::File(path.string()), files::FileStream::Read, files::FileStream::OpenExisting))
    {
        result.message = withFile("Unable to open #FILE#", file);
        result.reason = systemReason(error ? error.value() : errno);
        return result;
    }
    auto memory = std::make_shared<files::MemoryStream>();
    // Room for the whole file at once; a file that grows meanwhile still
    // reads whole.
    if (const auto size = fs::file_size(path, error); !error)
        memory->reserve((long long)std::min<uintmax_t>(size, uintmax_t(INT32_MAX)));
    error.clear();
    std::vector<uint8_t> buffer(1 << 16);
    for (int n; (n = in.read(buffer.data(), int(buffer.size()))) > 0;)
        if (memory->write(buffer.data(), n) != n)
        {
            result.message = withFile("Unable to open #FILE#", file);
            return result;
        }
    memory->setPosition(0);

    const fs::path folder = path.parent_path();
    TimelineCodec::DecodeReport report;
    auto session = TimelineCodec::decode(memory, factory, folder.string(), &report);
    if (session == nullptr)
    {
        result.message = withFile("Unable to parse #FILE#", file);
        return result;
    }
    if (checkContent)
    {
        if (!fs::is_directory(folder / audioFolderName, error) || !fs::is_directory(folder / peakFolderName, error))
        {
            result.message = translate("Unable to locate content files");
            return result;
        }
        session->setProperty(Timeline::sessionFolder, folder.string(), true);
    }
    result.session = std::move(session);
    result.leftOutClips = report.leftOutClips;
    return result;
}

std::string leftOutMessage(int count)
{
    if (count <= 0)
        return {};
    std::string text = translate("#COUNT# clip(s) of this session could not be read and were left out.");
    text.replace(text.find("#COUNT#"), 7, std::to_string(count));
    return text;
}

void enableRecovery(Timeline& session, const std::string& recoveredFrom)
{
    const std::string own = session.getRecoveryFile().getFullPath();
    auto copier = std::make_shared<RecoveryCopier>(recoveredFrom != own ? recoveredFrom : std::string());
    session.setRecoveryWriter(
        [copier](Timeline& changed, const files::File& recoveryFile) {
            // Encoded here, where the session holds still; written behind.
            auto bytes = copier->takeBuffer();
            if (!TimelineCodec::encode(&changed, bytes))
            {
                copier->giveBack(std::move(bytes));
                return;
            }
            const auto size = size_t(bytes->getPosition());
            copier->post(std::move(bytes), size, recoveryFile.getFullPath());
        },
        [copier] { copier->settle(); });
    // The copy is held from the start, once a writer installed before this
    // one has let go of it (and finished the copy it was writing).
    copier->holdFromStart(own);
}
} // namespace velk::editing::session_files

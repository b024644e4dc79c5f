/*
 * Hands out regions of two shared files, one for audio and one for envelopes, to TemporaryAudio
 * stores. create() opens the files on first use and leaves the newest region open-ended; the next
 * create() caps it and puts the new region behind. commit() flushes and syncs before it moves the
 * ends forward. saveState() and loadState() carry the id, paths and ends over to another manager,
 * which reopens the same files. m_mutex guards this state; syncFiles() takes m_syncMutex before it
 * and flushes without holding m_mutex, so that order must be kept.
 */
#include "document/TemporarySegmentManager.h"

#include "document/TemporaryAudio.h"
#include "core/LanguageCode.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace velk::audio
{
namespace
{
std::mutex folderMutex;
files::File temporaryFolder;

// "<prefix><digits>.tmp", the names createTemporaryFile gives.
bool isManagerFileName(const std::string& path, const std::string& prefix)
{
    const std::string name = files::File(path).getFileName();
    const std::string suffix = ".tmp";
    // At least one character must lie between prefix and suffix: "audio12.tmp" passes with 11
    // characters, "audio.tmp" has just 9 and fails.
    if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0
        || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    for (size_t i = prefix.size(); i < name.size() - suffix.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

// Only a plain file of ours with no other name may be reopened (and later
// deleted) on the word of a recovery block.
bool isOwnPlainFile(const std::string& path)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return false;
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_nlink == 1;
}

long long roundUp(long long value, long long unit)
{
    return (value + unit - 1) / unit * unit;
}
} // namespace

TemporarySegmentManager::TemporarySegmentManager() : m_pool(std::make_shared<ThreadPool>(1)) {}

TemporarySegmentManager::~TemporarySegmentManager()
{
    // Files are deleted only while this manager has them open. After releaseFiles(), or when
    // loadState() refused the paths, m_filesOpen is false and whatever lies at those paths stays.
    if (m_filesOpen)
    {
        m_audioFile->close();
        m_envelopeFile->close();
        if (!m_keepFilesWhenDone)
        {
            ::unlink(m_audioPath.c_str());
            ::unlink(m_envelopePath.c_str());
        }
    }
    m_pool.reset();
}

void TemporarySegmentManager::setTemporaryFolder(const files::File& folder)
{
    std::lock_guard<std::mutex> lock(folderMutex);
    temporaryFolder = folder;
}

files::File TemporarySegmentManager::getTemporaryFolder()
{
    {
        std::lock_guard<std::mutex> lock(folderMutex);
        if (!temporaryFolder.isEmpty())
            return temporaryFolder;
    }
    return files::File::getSystemFolder(files::File::UserCacheFolder);
}

files::File TemporarySegmentManager::getSessionTemporaryFolder()
{
    const auto setting = editing::properties::_gPropertiesContainer.getProperty<std::string>(0, std::string());
    if (!setting.empty() && setting.front() == '/')
        return files::File(setting);
    return getTemporaryFolder();
}

long long TemporarySegmentManager::getAudioEnd() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_audioEnd;
}

long long TemporarySegmentManager::getEnvelopeEnd() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_envelopeEnd;
}

bool TemporarySegmentManager::areFilesOpen() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_filesOpen;
}

void TemporarySegmentManager::releaseFiles()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_filesOpen)
        return;
    m_audioFile->close();
    m_envelopeFile->close();
    m_filesOpen = false;
}

void TemporarySegmentManager::keepFilesWhenDone()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_keepFilesWhenDone = true;
}

// The caller must hold m_mutex. The members change only after both files are open, so a failure
// leaves the manager as it was and the next create() tries again.
bool TemporarySegmentManager::openFilesLocked()
{
    if (m_filesOpen)
        return true;
    const files::File folder = getTemporaryFolder();
    std::error_code error;
    const files::File audio = files::File::createTemporaryFile(folder, "audio", error);
    if (audio.isEmpty())
    {
        std::cerr << "Unable to create a temporary audio file in \"" << folder.getFullPath()
                  << "\": " << error.message() << std::endl;
        return false;
    }
    const files::File envelope = files::File::createTemporaryFile(folder, "envelope", error);
    if (envelope.isEmpty())
    {
        std::cerr << "Unable to create a temporary envelope file in \"" << folder.getFullPath()
                  << "\": " << error.message() << std::endl;
        ::unlink(audio.getFullPath().c_str());
        return false;
    }
    auto audioFile = std::make_shared<TemporaryAudioFile>();
    auto envelopeFile = std::make_shared<TemporaryAudioFile>();
    if (!audioFile->open(audio) || !envelopeFile->open(envelope))
    {
        std::cerr << "Unable to open the temporary files \"" << audio.getFullPath() << "\" and \""
                  << envelope.getFullPath() << "\"" << std::endl;
        ::unlink(audio.getFullPath().c_str());
        ::unlink(envelope.getFullPath().c_str());
        return false;
    }
    m_audioPath = audio.getFullPath();
    m_envelopePath = envelope.getFullPath();
    m_audioFile = std::move(audioFile);
    m_envelopeFile = std::move(envelopeFile);
    m_filesOpen = true;
    // New names are sure to last through a crash only after the folder itself is synced;
    // syncFiles() does that.
    m_folderUnsynced = true;
    return true;
}

bool TemporarySegmentManager::syncFiles()
{
    const std::lock_guard<std::mutex> syncLock(m_syncMutex);
    std::shared_ptr<TemporaryAudioFile> audio, envelope;
    bool folderUnsynced = false;
    std::string folder;
    {
        // Everything needed is copied here so that create() and the getters need not wait for the
        // disk; the shared pointers keep both file objects alive meanwhile.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_filesOpen)
            return true;
        audio = m_audioFile;
        envelope = m_envelopeFile;
        folderUnsynced = m_folderUnsynced;
        folder = files::File(m_audioPath).getParentDirectory().getFullPath();
    }
    bool ok = audio->sync();
    // sync() stands first so the envelope file is flushed even when the audio file failed.
    ok = envelope->sync() && ok;
    if (ok && folderUnsynced)
    {
        // Both files are made in the same folder.
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ok = fd >= 0 && ::fsync(fd) == 0;
        if (fd >= 0)
            ::close(fd);
        if (ok)
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_folderUnsynced = false;
        }
    }
    return ok;
}

std::shared_ptr<TemporaryAudio> TemporarySegmentManager::create(const std::shared_ptr<TemporarySegmentManager>& self,
                                                                NumberFormat)
{
    if (self.get() != this)
        return {};
    try
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!openFilesLocked())
            return {};
        if (m_openEnded != nullptr)
        {
            // The store being written gets a region of its own size plus a
            // margin; the new one goes behind it.
            TemporaryAudio* earlier = m_openEnded;
            const long long frameBytes = earlier->getFrameBytes();
            const long long records = 8LL * earlier->getNumOfChannels();
            const long long audioUsed = earlier->getLength() * frameBytes;
            const long long envelopeUsed = earlier->getNumOfEnvelopeLevels() * records;
            // With 8 bytes a frame, 200000 frames use 1600000 bytes, rounded up to 2097152, and
            // the region ends audioMargin behind that. The earlier store may still be growing, so
            // what it has yet to write must fit into the rounding and the margin.
            const long long audioLimit = earlier->m_audioOffset + roundUp(audioUsed, 1 << 20) + audioMargin;
            const long long envelopeLimit = earlier->m_envelopeOffset + roundUp(envelopeUsed, 1 << 20) + envelopeMargin;
            earlier->m_audioLimit.store(audioLimit);
            earlier->m_envelopeLimit.store(envelopeLimit);
            m_reservedAudioEnd = std::max(m_reservedAudioEnd, audioLimit);
            m_reservedEnvelopeEnd = std::max(m_reservedEnvelopeEnd, envelopeLimit);
            m_openEnded = nullptr;
        }
        // No region is open-ended by now, so the larger end lies behind both the committed and the
        // reserved space.
        const long long audioOffset = std::max(m_audioEnd, m_reservedAudioEnd);
        const long long envelopeOffset = std::max(m_envelopeEnd, m_reservedEnvelopeEnd);
        // The format argument is not used; the store is made with Float32 whatever was asked for.
        auto store = std::make_shared<TemporaryAudio>(self, NumberFormat::Float32, audioOffset, envelopeOffset);
        // Plain pointers that do not keep the store alive: storeDestroyed() must remove them, or
        // the next create() would read a dead store through m_openEnded.
        m_openStores.insert(store.get());
        m_openEnded = store.get();
        return store;
    }
    catch (const std::exception& e)
    {
        std::cerr << e.what() << std::endl;
        return {};
    }
}

std::vector<AudioSegment> TemporarySegmentManager::commit(const std::shared_ptr<TemporaryAudio>& store)
{
    if (store == nullptr || store->m_manager.get() != this)
        return {};
    // Data must be flushed and synced before the ends move; otherwise a saved state could describe
    // frames that a crash has lost.
    if (!store->flushWriter() || store->hasFailed())
        return {};
    if (!store->m_committed.load() && !syncFiles())
    {
        store->m_failed = true;
        return {};
    }
    const AudioFormat format = store->getAudioFormat();
    const long long length = store->getLength();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Asked again under the lock, since two calls for the same store can both pass the first
        // test.
        if (!store->m_committed.load())
        {
            const long long channels = format.getNumOfChannels();
            // Stores may be committed in any order, so an earlier region must not pull the end
            // back. Offset 2097152 with 1000 frames of 8 bytes gives 2105152.
            m_audioEnd = std::max(m_audioEnd, store->m_audioOffset + length * store->getFrameBytes());
            m_envelopeEnd = std::max(m_envelopeEnd, store->m_envelopeOffset + store->getNumOfEnvelopeLevels() * 8 * channels);
            m_openStores.erase(store.get());
            // A store committed while still open-ended was never given a reservation, so the next
            // region can start right behind its real length.
            if (m_openEnded == store.get())
                m_openEnded = nullptr;
            store->m_committed = true;
        }
    }
    std::vector<AudioSegment> segments;
    for (int c = 0; c < format.getNumOfChannels(); ++c)
        segments.emplace_back(0, length, c, store);
    return segments;
}

void TemporarySegmentManager::storeDestroyed(TemporaryAudio* store)
{
    // The ends stay as they are: the space of a store dropped while open-ended can be given out
    // again, while a capped one keeps its reservation.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_openStores.erase(store);
    if (m_openEnded == store)
        m_openEnded = nullptr;
}

void TemporarySegmentManager::coverRegion(long long audioEnd, long long envelopeEnd)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Raised only, so that later stores start behind regions already in use, whatever order the
    // calls come in.
    m_audioEnd = std::max(m_audioEnd, audioEnd);
    m_envelopeEnd = std::max(m_envelopeEnd, envelopeEnd);
}

bool TemporarySegmentManager::saveState(const std::shared_ptr<files::OutputStream>& stream) const
{
    if (stream == nullptr)
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    uint8_t id[16];
    m_id.copyBytesTo(id);
    bool ok = stream->writeFully(id, 16);
    ok = ok && stream->writeString(m_audioPath);
    ok = ok && stream->writeString(m_envelopePath);
    // Includes reservations, so a manager that loads this does not hand out space promised to a
    // store still being written. The order of the fields must match loadState().
    ok = ok && stream->writeValue<int64_t>(std::max(m_audioEnd, m_reservedAudioEnd));
    ok = ok && stream->writeValue<int64_t>(std::max(m_envelopeEnd, m_reservedEnvelopeEnd));
    return ok;
}

bool TemporarySegmentManager::loadState(const std::shared_ptr<files::InputStream>& stream)
{
    if (stream == nullptr)
        return false;
    uint8_t idBytes[16];
    std::string audioPath;
    std::string envelopePath;
    int64_t audioEnd = 0;
    int64_t envelopeEnd = 0;
    // All fields are read before any member changes, so a block that is cut short or holds a
    // negative end leaves the manager untouched.
    if (!stream->readFully(idBytes, 16) || !stream->readString(audioPath) || !stream->readString(envelopePath)
        || !stream->readValue(audioEnd) || !stream->readValue(envelopeEnd) || audioEnd < 0 || envelopeEnd < 0)
        return false;

    std::lock_guard<std::mutex> lock(m_mutex);
    // Loading over open files would drop them along with the regions already given out.
    if (m_filesOpen)
        return false;
    // Kept even if the checks below fail. The result is then false with no files open: the
    // destructor deletes nothing, and a later create() makes new files, replaces the paths and
    // starts at the loaded ends.
    m_id = UUID::fromBytes(idBytes);
    m_audioPath = audioPath;
    m_envelopePath = envelopePath;
    m_audioEnd = audioEnd;
    m_envelopeEnd = envelopeEnd;

    if (!isManagerFileName(audioPath, "audio") || !isManagerFileName(envelopePath, "envelope")
        || audioPath == envelopePath || !isOwnPlainFile(audioPath) || !isOwnPlainFile(envelopePath))
        return false;
    auto audioFile = std::make_shared<TemporaryAudioFile>();
    if (!audioFile->open(files::File(audioPath)))
        return false;
    auto envelopeFile = std::make_shared<TemporaryAudioFile>();
    if (!envelopeFile->open(files::File(envelopePath)))
        return false;
    // Stores may have written past the saved ends after the state was saved. With a saved end of
    // 1000 and a size of 5000, new regions start at 5000 and leave those bytes alone.
    m_audioEnd = std::max<long long>(m_audioEnd, audioFile->getSize());
    m_envelopeEnd = std::max<long long>(m_envelopeEnd, envelopeFile->getSize());
    m_audioFile = std::move(audioFile);
    m_envelopeFile = std::move(envelopeFile);
    m_filesOpen = true;
    return true;
}
} // namespace velk::audio

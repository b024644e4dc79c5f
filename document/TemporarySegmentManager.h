#pragma once

// Owner of the two temporary files (audio and envelope) in which a document's
// new sample data lives. Hands out stores, turns finished stores into
// segments, writes and reads its block of the crash-recovery file, and
// deletes both files when the last reference to it goes.
//
// Recovery block (little-endian, no padding): 16 bytes id, int32 length and
// bytes of the audio path, int32 length and bytes of the envelope path, int64
// audio end, int64 envelope end.
//
// Placement: each store's region is reserved under the manager's lock when
// the store is made. A store being written while no other is open may grow
// without bound, so stores made and committed one after another lie back to
// back. When a store is made while another is still being written, the
// earlier one is given a bounded region (what it holds plus a large margin)
// and the new one is placed behind that; the gap costs no disk space in a
// sparse file and is never reused.

#include "core/ThreadPool.h"
#include "core/UUID.h"
#include "core/audio/NumberFormat.h"
#include "core/files/File.h"
#include "core/files/Streams.h"
#include "document/SegmentedAudio.h"
#include "document/TemporaryAudioFile.h"

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace velk::audio
{
class TemporaryAudio;

class TemporarySegmentManager
{
public:
    // Room left for a store that was open-ended when another store was made
    // behind it.
    static constexpr long long audioMargin = 1LL << 36;
    static constexpr long long envelopeMargin = 1LL << 31;

    // A new random id, both ends 0, no files yet.
    TemporarySegmentManager();
    // Deletes both files when they are open.
    virtual ~TemporarySegmentManager();

    TemporarySegmentManager(const TemporarySegmentManager&) = delete;
    TemporarySegmentManager& operator=(const TemporarySegmentManager&) = delete;

    // The folder for new files (the temporary-folder setting); empty means
    // the per-user cache folder. Process-wide.
    static void setTemporaryFolder(const files::File& folder);
    static files::File getTemporaryFolder();
    // The folder of recovery copies and temporary files as the shell looks
    // for them: the editing setting 0 when it names an absolute path, else
    // getTemporaryFolder().
    static files::File getSessionTemporaryFolder();

    // A new store of 32-bit float samples whatever number format is named;
    // `self` must be a pointer to this manager. The first call creates the
    // two files ("audio<n>.tmp", "envelope<n>.tmp", made exclusively). Empty
    // (with the reason on standard error) when the files cannot be made.
    std::shared_ptr<TemporaryAudio> create(const std::shared_ptr<TemporarySegmentManager>& self,
                                           NumberFormat numberFormat);

    // Flushes the store's writer, syncs the files (syncFiles), reserves the
    // store's region for good and returns one segment per channel over the
    // whole store: a recovery record written after the commit names data
    // that a power cut keeps. Empty for a store of another manager or one
    // whose writes or sync failed (the store has failed then). A second
    // commit returns the same segments and reserves nothing more.
    std::vector<AudioSegment> commit(const std::shared_ptr<TemporaryAudio>& store);

    // Puts everything written into both files on the disk, and the files'
    // names in their folder after the files were made; nothing when nothing
    // was written since. False when a sync failed.
    bool syncFiles();

    // Writes the recovery block; false when the stream refused bytes.
    bool saveState(const std::shared_ptr<files::OutputStream>& stream) const;
    // Reads a recovery block and reopens both files, which must exist, be
    // regular files named like this manager's files ("audio<n>.tmp",
    // "envelope<n>.tmp") and belong to the user. False for a malformed
    // block (members unchanged), for a manager that has files open already,
    // or when a file cannot be reopened (the values read are kept, the files
    // stay marked closed and will not be deleted). The ends never lie below
    // the files' sizes, so new stores do not overwrite data found there.
    bool loadState(const std::shared_ptr<files::InputStream>& stream);

    // Closes both files and leaves them on disk: the destructor will not
    // delete them (files that a kept recovery record still names).
    void releaseFiles();
    // Keeps the files in use, but the destructor leaves them on disk: a kept
    // recovery record names them besides the clips that use the manager.
    void keepFilesWhenDone();

    const UUID& getId() const noexcept { return m_id; }
    long long getAudioEnd() const;
    long long getEnvelopeEnd() const;
    const std::string& getAudioPath() const noexcept { return m_audioPath; }
    const std::string& getEnvelopePath() const noexcept { return m_envelopePath; }
    bool areFilesOpen() const;

    const std::shared_ptr<TemporaryAudioFile>& getAudioFile() const noexcept { return m_audioFile; }
    const std::shared_ptr<TemporaryAudioFile>& getEnvelopeFile() const noexcept { return m_envelopeFile; }
    // The one-worker pool on which the stores' readers read ahead.
    const std::shared_ptr<ThreadPool>& getPool() const noexcept { return m_pool; }

private:
    friend class TemporaryAudio;

    bool openFilesLocked();
    void storeDestroyed(TemporaryAudio* store);
    void coverRegion(long long audioEnd, long long envelopeEnd);

    mutable std::mutex m_mutex;
    UUID m_id;
    long long m_audioEnd = 0;
    long long m_envelopeEnd = 0;
    // Ends of the bounded regions of stores still being written.
    long long m_reservedAudioEnd = 0;
    long long m_reservedEnvelopeEnd = 0;
    std::string m_audioPath;
    std::string m_envelopePath;
    std::shared_ptr<ThreadPool> m_pool;
    std::shared_ptr<TemporaryAudioFile> m_audioFile;
    std::shared_ptr<TemporaryAudioFile> m_envelopeFile;
    bool m_filesOpen = false;
    bool m_keepFilesWhenDone = false;
    // Serialises syncFiles: one that finds nothing left to do returns only
    // after the sync that covers earlier writes has ended.
    std::mutex m_syncMutex;
    // The files were made and their folder is not synced since.
    bool m_folderUnsynced = false;
    std::set<TemporaryAudio*> m_openStores;
    TemporaryAudio* m_openEnded = nullptr;
};
} // namespace velk::audio

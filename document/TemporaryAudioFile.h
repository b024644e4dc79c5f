#pragma once

// One of the two files of a temporary segment manager, and the window streams
// through which stores, writers and readers use it.
//
// Every access is one positional read or write of the file (no shared file
// position), so windows on different threads never disturb each other and
// need no common lock, and each call reports its own failure.

#include "core/Range.h"
#include "core/files/File.h"
#include "core/files/Streams.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace velk::audio
{
class TemporaryAudioFile
{
public:
    TemporaryAudioFile() = default;
    ~TemporaryAudioFile();

    TemporaryAudioFile(const TemporaryAudioFile&) = delete;
    TemporaryAudioFile& operator=(const TemporaryAudioFile&) = delete;

    // Opens an existing regular file for reading and writing; a symbolic link
    // is refused. Holds a shared flock on it until closed. False when the
    // file cannot be opened, is locked exclusively, or one is open already.
    bool open(const files::File& file);
    void close();
    bool isOpen() const noexcept { return m_fd >= 0; }
    const files::File& getFile() const noexcept { return m_file; }

    // Up to count bytes at offset; the bytes read (fewer at the end of the
    // file or on an error, 0 for a negative offset).
    long long readAt(long long offset, void* buffer, long long count) const;
    // All count bytes at offset; false when any of them could not be written.
    bool writeAt(long long offset, const void* data, long long count);
    // As writeAt, but the whole pages (directAlignment bytes, aligned in the
    // file) between the first and the last go straight to the disk, past the
    // page cache, where the file system allows that and the data lie at the
    // same place modulo directAlignment in memory as in the file; the rest
    // goes through the cache. Far less work than a cached write, but the
    // call returns only once the device has the pages (not synced yet), and
    // a later read of them comes from the disk.
    bool writeAtUncached(long long offset, const void* data, long long count);
    static constexpr long long directAlignment = 4096;
    // The file's size; 0 when it is not open.
    long long getSize() const;
    // Starts the disk writes of [offset, offset + count) without waiting for
    // them. A refusal is ignored: the bytes stay in the page cache.
    void startWriteback(long long offset, long long count) const;
    // Waits until every byte written so far is on the disk (fdatasync);
    // returns at once when nothing was written since the last sync. False
    // when this or an earlier sync failed: what was written may be lost.
    bool sync();

    // Reads [begin, end) of the file; positions are relative to begin and
    // reads stop at end.
    class InputWindow : public files::InputStream
    {
    public:
        InputWindow(std::shared_ptr<const TemporaryAudioFile> file, const types::Range<long long>& range);

        int read(void* buffer, int count) override;
        // False outside [0, length].
        bool setPosition(long long position) override;
        long long getPosition() const override { return m_position; }
        long long getLength() const override { return m_end - m_begin; }
        // The file stays open for the other windows.
        bool close() override { return true; }

    private:
        std::shared_ptr<const TemporaryAudioFile> m_file;
        long long m_begin;
        long long m_end;
        long long m_position = 0;
    };

    // Writes from begin on, never at or beyond the limit that *limit holds
    // at the time of the write (the end of the region reserved for it).
    class OutputWindow : public files::OutputStream
    {
    public:
        OutputWindow(std::shared_ptr<TemporaryAudioFile> file, long long begin, const std::atomic<long long>* limit);

        // All bytes or none: 0 for a write that fails or would pass the
        // limit, and the window has failed from then on.
        int write(const void* data, int count) override;
        bool setPosition(long long position) override;
        long long getPosition() const override { return m_position; }
        bool close() override { return !m_failed; }

        bool hasFailed() const noexcept { return m_failed; }
        // Starts the disk writes of count bytes from position on.
        void startWriteback(long long position, long long count) const;
        // Writes all count bytes at position (the window's position after
        // them), uncached as writeAtUncached does when asked; as write, false
        // and failed for good when that fails or would pass the limit.
        bool writeAt(long long position, const void* data, long long count, bool uncached);

    private:
        std::shared_ptr<TemporaryAudioFile> m_file;
        long long m_begin;
        const std::atomic<long long>* m_limit;
        long long m_position = 0;
        bool m_failed = false;
    };

private:
    // The descriptor of uncached writes, opened on first use; -1 where the
    // file system has none.
    int directDescriptor();

    int m_fd = -1;
    std::mutex m_directMutex;
    int m_directFd = -1;
    bool m_directTried = false;
    // Set once the file system refused a direct transfer after all.
    std::atomic<bool> m_directRefused { false };
    files::File m_file;
    // Set after each write, cleared by the sync that covers it.
    std::atomic<bool> m_unsynced { false };
    // One sync at a time, so a sync that finds nothing to do returns only
    // after the one still covering earlier writes.
    std::mutex m_syncMutex;
    bool m_syncFailed = false;
};
} // namespace velk::audio

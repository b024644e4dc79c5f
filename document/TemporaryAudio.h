#pragma once

// One store of new sample data: a media source over its own contiguous region
// of a temporary segment manager's audio and envelope files, written once
// through its writer and read any number of times after the commit.
//
// Layout: `length` frames from the audio offset on, a frame being C samples
// (channel 0 first) in the store's number format, little-endian; the
// envelope's level records (8 x C bytes each, see PeakEnvelope.h) from the
// envelope offset on.

#include "core/ThreadPool.h"
#include "core/audio/NumberFormat.h"
#include "core/audio/NumberFormatConversion.h"
#include "core/audio/SignalQueue.h"
#include "core/files/BufferedInputStream.h"
#include "document/PeakEnvelope.h"
#include "document/SegmentedAudio.h"
#include "document/TemporaryAudioFile.h"

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

namespace velk::audio
{
class TemporarySegmentManager;

// Something that can be written into.
class BaseAudioTarget
{
public:
    virtual ~BaseAudioTarget() = default;
    virtual std::shared_ptr<BaseAudioWriter> createAudioWriter() = 0;
    virtual void setFormat(const AudioFormat& format) = 0;
};

class TemporaryAudio : public editing::BaseMediaSource,
                       public BaseAudioTarget,
                       public std::enable_shared_from_this<TemporaryAudio>
{
public:
    class AudioWriter;
    class AudioReader;

    // The most channels a store holds.
    static constexpr int maximumChannels = 4096;

    // Stores are made by TemporarySegmentManager::create.
    TemporaryAudio(std::shared_ptr<TemporarySegmentManager> manager, NumberFormat numberFormat, long long audioOffset,
                   long long envelopeOffset);
    ~TemporaryAudio() override;

    TemporaryAudio(const TemporaryAudio&) = delete;
    TemporaryAudio& operator=(const TemporaryAudio&) = delete;

    // A committed store rebuilt from stored values (a recovery file). Empty
    // when the values cannot describe a store: negative offsets or counts, a
    // number format outside the table, a format without channels, or a
    // region whose end does not fit in a file offset. The manager's ends grow
    // to cover the region, so new stores never overwrite it. Reads of a
    // region that lies beyond the end of the file come short.
    static std::shared_ptr<TemporaryAudio> restore(const std::shared_ptr<TemporarySegmentManager>& manager,
                                                   const AudioFormat& format, NumberFormat numberFormat,
                                                   long long audioOffset, long long envelopeOffset, long long length,
                                                   long long envelopeLevels);

    // A reader over the store's frames (the argument is unused); empty when
    // the manager's files are not open.
    std::shared_ptr<BaseAudioReader> createAudioReader(int flags) override;
    // A reader of the store's own level records.
    std::shared_ptr<BaseEnvelopeReader> createEnvelopeReader() override;
    AudioFormat getAudioFormat() const override;
    // Frames written.
    long long getLength() const override;
    // True when the manager's files are not open (a recovered store whose
    // files are gone).
    bool isMissing() const override;

    // The writer of the store: one per store, and only before the commit and
    // before any frame was written; empty otherwise or without a format.
    std::shared_ptr<BaseAudioWriter> createAudioWriter() override;
    // Speakers and rate; ignored once frames are written or a writer exists.
    void setFormat(const AudioFormat& format) override;

    const std::shared_ptr<TemporarySegmentManager>& getManager() const noexcept { return m_manager; }
    NumberFormat getNumberFormat() const noexcept { return m_numberFormat; }
    long long getAudioOffset() const noexcept { return m_audioOffset; }
    long long getEnvelopeOffset() const noexcept { return m_envelopeOffset; }
    long long getNumOfEnvelopeLevels() const noexcept { return m_envelopeLevels.load(); }
    int getNumOfChannels() const;
    // Bytes of one frame in the audio file.
    int getFrameBytes() const;
    bool isCommitted() const noexcept { return m_committed.load(); }
    // True once a write into the store failed (a full disk, the end of the
    // region reserved for it): its data are incomplete and its commit yields
    // no segments.
    bool hasFailed() const noexcept { return m_failed.load(); }

private:
    friend class TemporarySegmentManager;

    // Writes the active writer's pending frames; false when that fails.
    bool flushWriter();
    void writerDestroyed(AudioWriter* writer);

    std::shared_ptr<TemporarySegmentManager> m_manager;
    mutable std::mutex m_mutex; // format, active writer
    AudioFormat m_format;
    NumberFormat m_numberFormat;
    long long m_audioOffset;
    long long m_envelopeOffset;
    std::atomic<long long> m_length { 0 };
    std::atomic<long long> m_envelopeLevels { 0 };
    AudioWriter* m_activeWriter = nullptr;
    bool m_hadWriter = false;
    std::atomic<bool> m_committed { false };
    std::atomic<bool> m_failed { false };
    // Ends (exclusive byte offsets) of the regions reserved for the store;
    // the manager lowers them from "unbounded" when it places another store
    // behind this one while it is still being written.
    std::atomic<long long> m_audioLimit;
    std::atomic<long long> m_envelopeLimit;
};

class TemporaryAudio::AudioWriter : public BaseAudioWriter
{
public:
    explicit AudioWriter(std::shared_ptr<TemporaryAudio> store);
    // Flushes (the last level shorter than S gets no record) and releases the
    // store's writer slot.
    ~AudioWriter() override;

    void write(const Signal32& block) override;
    // True once a write of this writer or into its store failed.
    bool hasWriteFailed() const override;
    // Queues the block and writes every whole block of B frames (B the
    // largest multiple of S up to 65,536; see setUncachedWrites for the
    // exception) once more than B are queued.
    // Returns the block's length; 0 for a block without samples, of another
    // channel count, or when a write failed (the store has failed then). The
    // block's buffer is not held after the call.
    int32_t writeBlock(const Signal32& block);
    // Writes what is queued and waits for the file writes still running;
    // false when that or an earlier write failed.
    bool flush();
    // With write-behind on, the audio file writes run on a thread of the
    // writer's own while the caller converts the next blocks; a failed file
    // write then shows in hasWriteFailed shortly after, and at the latest in
    // flush and the commit. Only before the first frame is written.
    void setWriteBehind(bool on);
    // With early writeback on, the disk writes of every block written start
    // at once, so little is left to write when the store's commit syncs
    // its files (a recording's commit waits for that). Written behind, the
    // disk writes of both files start on the writer's own thread, so the
    // caller waits on the disk only once it is a few blocks ahead of it.
    // Every syncInterval bytes the manager's files are also synced on a
    // thread of the writer's own, one sync at a time, so the commit's sync
    // finds little unsynced (its file system journal included); a failed
    // sync fails the store.
    void setEarlyWriteback(bool on);
    // With uncached writes on and written behind, the blocks are larger (B
    // the largest multiple of S up to uncachedBlockBytes of frames, at least
    // S) and more of them are kept, and a block's whole pages go to the disk
    // past the page cache (TemporaryAudioFile::writeAtUncached): the copy
    // into the cache and its bookkeeping are spared, and the kept blocks
    // cover the disk's stalls. A block whose write begins while another
    // already waits behind it goes through the cache, which takes it at once,
    // so a caller faster than the disk is not held to the disk's pace. A
    // later read of the pages comes from the disk. Only before the first
    // frame is written.
    void setUncachedWrites(bool on);

    static constexpr long long uncachedBlockBytes = 2LL << 20;
    static constexpr int uncachedSlots = 8;

    static constexpr long long syncInterval = 16LL << 20;

    int getBlockSize() const noexcept { return m_blockSize; }

private:
    // Writes the first n frames of the slot being filled, with the
    // envelope records encoded from them.
    bool writeFrames(int n);
    // Sets the block size and the number of slots for the write modes.
    void arrangeSlots();
    // Waits for the earlier write of the next slot and readies it for filling.
    bool claimSlot();
    // Encodes n frames of the rows from offset on into the slot being filled
    // and its envelope records.
    void place(const float* const* rows, int offset, int n);
    // Waits for the file writes still running; false when one failed.
    bool waitForWrites();
    // Counts the bytes queued and starts a sync of the manager's files when
    // syncInterval of them were queued since the last one and none runs.
    void syncAhead(long long bytes);
    // Waits for the sync started ahead; false when it failed.
    bool waitForSync();
    bool fail();

    std::shared_ptr<TemporaryAudio> m_store;
    std::mutex m_mutex;
    int m_channels;
    int m_bytesPerSample;
    int m_blockSize;
    int m_samplesPerLevel;
    NumberFormatConversion m_conversion;
    std::shared_ptr<TemporaryAudioFile::OutputWindow> m_audio;
    std::shared_ptr<TemporaryAudioFile::OutputWindow> m_envelope;
    std::unique_ptr<EnvelopeEncoder> m_encoder;
    int m_pending = 0; // frames queued in the slot being filled
    bool m_encoderFailed = false;
    std::vector<const float*> m_rows;
    std::vector<const float*> m_span;
    // Encoded frames of one block each (floats, or the bytes of another
    // number format), with the file write that may still be running from it.
    // The frames lie in the storage where their file offset puts them modulo
    // the direct alignment, so that their whole pages can be written
    // uncached.
    struct Slot
    {
        std::vector<uint8_t> storage;
        uint8_t* frames = nullptr;
        std::future<bool> written;
    };
    std::vector<Slot> m_slots;
    size_t m_nextSlot = 0;
    // Blocks handed to the write thread whose write has not begun.
    std::atomic<int> m_queuedWrites { 0 };
    std::unique_ptr<ThreadPool> m_writePool;
    bool m_earlyWriteback = false;
    bool m_uncached = false;
    // The sync running ahead of the commit, and the bytes queued since the
    // last one started.
    std::unique_ptr<ThreadPool> m_syncPool;
    std::future<bool> m_syncing;
    long long m_bytesSinceSync = 0;
    bool m_failed = false;
};

class TemporaryAudio::AudioReader : public BaseAudioReader
{
public:
    explicit AudioReader(std::shared_ptr<TemporaryAudio> store);
    ~AudioReader() override;

    // False (position kept) outside [0, length].
    bool setPosition(long long frame) override;
    // 0, block untouched, for a block of another channel count. Otherwise
    // fills the block and returns the frames read; frames past the store's
    // end (or a short file) are silent and not counted.
    int read(Signal32& block) override;

private:
    std::shared_ptr<TemporaryAudio> m_store;
    int m_channels;
    int m_bytesPerSample;
    NumberFormatConversion m_conversion;
    std::unique_ptr<files::BufferedInputStream> m_input;
    std::vector<uint8_t> m_bytes;
};
} // namespace velk::audio

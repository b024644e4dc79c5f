#pragma once

// The document controller of the host edition: makes the plug-in's audio
// modifications and stores and restores them in the host's document archive.
//
// Archive (little-endian; strings are UTF-8 bytes and a zero byte):
//   int64 N, then N records of
//   string persistent id, int64 frames F, int32 channels C, float64 rate,
//   audio blocks (int32 n, then C x n float32, channel after channel) until
//   the n add up to F, int32 L and L bytes of anchor state, int8 tool,
//   int8 view mode, int64 visible start, int64 visible end, float32 vertical
//   minimum, float32 vertical maximum.
// A record is read and checked whole before its clip changes: a truncated or
// damaged record fails the restore and leaves that clip as it was.

#include "PlugIns/TessivaARA/ARAInterfaces.h"
#include "PlugIns/TessivaARA/TessivaARAAudioModification.h"

namespace velk::ara
{
class TessivaARADocumentController : public DocumentController
{
public:
    static constexpr int blockFrames = 0x10000;
    static constexpr int maxChannels = 64;
    // The highest rate a record may carry (the highest the editor's files take).
    static constexpr double maxSampleRate = 1536000.0;

    // With the application object (made when there is none): its settings,
    // among them the temporary folder the clips are kept in, apply from the
    // first modification on. The fuzz target and the benchmark go without.
    explicit TessivaARADocumentController(const HostInstance& host, bool withApplication = true);
    // The application object saves its settings, and goes when no main view
    // is left.
    ~TessivaARADocumentController() override;

    bool doStoreObjectsToStream(ArchiveOutputStream& stream, const StoreObjectsFilter* filter) override;
    bool doRestoreObjectsFromStream(ArchiveInputStream& stream, const RestoreObjectsFilter* filter) override;

private:
    const bool withApplication;

protected:
    std::unique_ptr<AudioModification> doCreateAudioModification(AudioSource& source, std::string persistentId,
                                                                  const void* hostReference,
                                                                  const AudioModification* toClone) override;
};

// In-memory archive streams (the host's store in tests and the fuzz target).
class MemoryArchiveOutputStream : public ArchiveOutputStream
{
public:
    bool write(const void* data, size_t size) override;
    bool failed() const override { return failure; }
    std::vector<uint8_t> bytes;
    // Writes beyond this many bytes fail (a full disk).
    size_t limit = SIZE_MAX;

private:
    bool failure = false;
};

class MemoryArchiveInputStream : public ArchiveInputStream
{
public:
    MemoryArchiveInputStream(const uint8_t* data, size_t size) : data(data), size(size) {}
    bool read(void* out, size_t count) override;
    uint64_t remaining() const override { return size - position; }
    bool failed() const override { return failure; }

private:
    const uint8_t* data;
    size_t size;
    size_t position = 0;
    bool failure = false;
};
} // namespace velk::ara

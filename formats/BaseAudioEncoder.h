#pragma once

// The base of every audio file writer: a block writer that creates a file or
// takes a byte stream, carries its settings and the metadata to write as
// properties, takes the anchor set to write and collects warnings.
//
// createFile never touches the existing file while the new one is written:
// the encoder writes into a temporary file in the same folder (unnamed where
// the file system allows it) and, in closeEncoder, only when every write
// succeeded, syncs it to the disk, renames it over the target and syncs the
// folder. A failed or abandoned save removes the temporary file and leaves
// the old file as it was; a successful one removes hidden temporary files of
// earlier saves of that file whose process is gone. Saving over a symbolic
// link replaces the file it names. Failures reach getWarnings with the
// system's reason.
//
// Concrete encoders:
// - write through the stream given to createStreamEncoder and call
//   reportWriteFailure() whenever the stream takes fewer bytes than given
//   (or a seek fails);
// - in closeEncoder, finish their own data and then return
//   BaseAudioEncoder::closeEncoder() (combined with their own result). The
//   base closes the stream that createFile made (closing it earlier is
//   harmless: its failures are kept), checks it and replaces the target;
// - in getWarnings, call BaseAudioEncoder::getWarnings first and append their
//   own warnings.

#include "core/Anchor.h"
#include "core/PropertyContainer.h"
#include "core/audio/AudioFormat.h"
#include "core/audio/NumberFormatConversion.h"
#include "core/audio/Signals.h"
#include "core/files/File.h"
#include "core/files/FileStream.h"
#include "core/files/Streams.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace velk::files
{
class BaseAudioEncoder : public audio::BaseAudioWriter, public PropertyContainer
{
public:
    BaseAudioEncoder() = default;
    // Removes the temporary file of a createFile that never completed.
    ~BaseAudioEncoder() override;

    BaseAudioEncoder(const BaseAudioEncoder&) = delete;
    BaseAudioEncoder& operator=(const BaseAudioEncoder&) = delete;

    // write(const audio::Signal32&) of audio::BaseAudioWriter converts and
    // writes one block (pure).

    // Opens a temporary file beside `file` and starts the encoder on it with
    // createStreamEncoder. False, with nothing left behind and the existing
    // file untouched, when the temporary file cannot be made or the encoder
    // refuses to start. The target is replaced in closeEncoder.
    virtual bool createFile(const File& file, const audio::AudioFormat& format);
    // Starts writing the format's header to the stream. The base refuses
    // every stream.
    virtual bool createStreamEncoder(std::shared_ptr<OutputStream> stream, const audio::AudioFormat& format);
    // Finishes the file. The base part closes the file that createFile made,
    // renames it over the target when all went well (else removes it and
    // records the failure), releases the anchor set and erases every property
    // (an encoder writes one file). False when any write of this encoding
    // failed or the file could not be put in place.
    virtual bool closeEncoder();
    // Empties the list, then adds the clipping warning (once) and the write
    // failure warning (once) of the last encoding.
    virtual void getWarnings(std::list<std::string>& warnings);

    // The anchors to write; empty when none are to be written.
    void setAnchorSupport(std::shared_ptr<AnchorSupport> anchors) { m_anchors = std::move(anchors); }
    const std::shared_ptr<AnchorSupport>& getAnchorSupport() const noexcept { return m_anchors; }

    // True once a write of the current encoding failed (until getWarnings).
    bool hasWriteFailed() const noexcept override { return m_writeFailed; }
    bool hasClipped() const noexcept { return m_clipping; }

    // Test hook: false makes createFile use a named temporary file from the
    // start, as on file systems without unnamed files.
    static void setUnnamedTemporaryFilesForTesting(bool allowed) noexcept;

    // "Clipping occurred during encoding. ..." (translated).
    static std::string getClippingWarning();
    // The warnings of formats that drop pictures or ACID data (translated).
    static std::string getPicturesWarning();
    static std::string getAcidWarning();
    // The write-failure warning naming the file (translated); a name-less
    // text for stream encodings (empty name).
    static std::string getWriteFailureWarning(const std::string& fileName);

protected:
    // True when a property with an id in [first, last] is set.
    bool hasPropertyIn(int first, int last) const
    {
        const auto it = getValues().lower_bound(first);
        return it != getValues().end() && it->first <= last;
    }
    // Called by concrete encoders when the stream took fewer bytes than given.
    void reportWriteFailure() noexcept { m_writeFailed = true; }
    // Called by concrete encoders that store integer samples when a sample's
    // magnitude exceeds 1.0.
    void setClipping() noexcept { m_clipping = true; }
    // For encoders of interleaved PCM: writes the first n frames of the
    // block as the converter codes them, frameBytes each (channels the block
    // lacks as silence). With integer samples a sample beyond full scale sets
    // the clipping flag; a short write is reported. Returns the bytes the
    // stream took.
    std::size_t writePcmFrames(OutputStream& stream, const audio::Signal32& block, int n, int channels,
                               uint32_t frameBytes, bool integerSamples, audio::NumberFormatConversion& converter,
                               std::vector<uint8_t>& buffer);

    std::shared_ptr<AnchorSupport> m_anchors;
    bool m_clipping = false;

private:
    class PendingFileOutput;
    void discardPendingFile() noexcept;
    // Records a refused createFile with the system's reason; false.
    bool refuseFile(const File& file, int error);
    // Makes the written file durable and puts it in place of the target.
    bool finishPendingFile();

    bool m_writeFailed = false;
    std::string m_failedFileName;
    // The system's reason for the last failure, when it gave one.
    std::string m_failureReason;
    // The name the caller saved to (a link keeps its own name).
    std::string m_savedFileName;
    // The file that createFile is writing and its final name.
    std::shared_ptr<PendingFileOutput> m_pendingStream;
    File m_pendingFile;
    File m_targetFile;
};
} // namespace velk::files

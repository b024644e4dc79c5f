#pragma once

// Writes AIFF and AIFF-C files. Integer samples (8 to 32 bits, big-endian)
// go into a plain AIFF file; 32- and 64-bit float samples into an AIFF-C
// file (FORM "AIFC" with an FVER chunk and the compression types "fl32" and
// "fl64"). Files whose name ends in .aifc are always AIFF-C ("NONE" for
// integers). Markers, regions and loops go into MARK (loops as plain
// markers, regions with their lengths in this system's APPL chunk); title,
// artist, copyright and description into NAME, AUTH, "(c) " and ANNO; genre,
// album, date, ISRC and track number into the APPL chunk.
//
// What AIFF cannot hold is left out and reported by getWarnings: anchors
// beyond 2^32 - 1 frames or past the 32767th, audio past 4 GiB (the file is
// cut there), pictures.

#include "core/audio/AudioFormat.h"
#include "core/audio/NumberFormatConversion.h"
#include "formats/AiffFormat.h"
#include "formats/BaseAudioEncoder.h"
#include "formats/ChunkIo.h"

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace velk::files
{
class AiffEncoder : public BaseAudioEncoder
{
public:
    AiffEncoder();
    // Finishes a file that was not closed.
    ~AiffEncoder() override;

    // Converts and writes one block with the channel count given at the start.
    void write(const audio::Signal32& block) override;
    // As the base's; a name ending in .aifc (any case) selects AIFF-C.
    bool createFile(const File& file, const audio::AudioFormat& format) override;
    // Writes the header up to the sample data. False for a number format
    // above 6, no channels or more than 32767, a rate outside 1 Hz to 2^30
    // Hz, or a failed write.
    bool createStreamEncoder(std::shared_ptr<OutputStream> stream, const audio::AudioFormat& format) override;
    // Writes the chunks after the sample data, patches the sizes and the
    // frame count and releases the stream. False when any write failed.
    bool closeEncoder() override;
    // The base's warnings, then those about what the file could not hold.
    void getWarnings(std::list<std::string>& warnings) override;

    // Writes FORM "AIFC" also for integer samples. Set before starting.
    void setAifcContainer(bool aifc) noexcept { m_aifcRequested = aifc; }

    long long getFramesWritten() const noexcept { return (long long)m_frames; }

    static std::string getAnchorsLostWarning();
    static std::string getTooLongWarning();

    // Lowers the number of sample bytes after which the file is cut, so that
    // the limit can be exercised without writing 4 GiB.
    void setMaxDataBytesForTesting(uint64_t bytes) noexcept { m_maxDataBytesForTesting = bytes; }

protected:
    // Writes the id and a zero size and remembers where the payload starts.
    void enterChunk(const aiff::ChunkSpecifier& id);
    // Closes the innermost chunk: pad byte inside FORM, size patched.
    void exitChunk();

private:

    void writeMarkersAndMetadata();

    std::shared_ptr<OutputStream> m_stream;
    // Every failed write or seek is recorded.
    pcm::ByteWriter m_out{pcm::ByteOrder::Big, [this] { reportWriteFailure(); }};
    audio::AudioFormat m_format;
    bool m_open = false;
    bool m_aifcRequested = false;
    bool m_integerSamples = false;
    int m_channels = 0;
    uint32_t m_blockAlign = 0;
    uint32_t m_frames = 0;
    uint64_t m_dataBytes = 0;
    uint64_t m_maxDataBytes = 0;
    uint64_t m_maxDataBytesForTesting = 0;
    long long m_framesField = 0;
    audio::NumberFormatConversion m_converter;
    std::vector<uint8_t> m_buffer;
    std::vector<long long> m_chunks;
    // What the last file could not hold, until getWarnings reports it.
    bool m_picturesDropped = false;
    bool m_anchorsLost = false;
    bool m_tooLong = false;
};
} // namespace velk::files

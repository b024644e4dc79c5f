#pragma once

// Writes Wave64 files: the samples and format record of a WAV file (8-, 16-,
// 24- and 32-bit integer, 32- and 64-bit float) in GUID-named chunks with
// 64-bit sizes, so without the 4 GiB limit of WAV. The bext chunk, markers
// and regions (the marker chunk) and the INFO texts are written as well.
//
// Chunk sizes count the 24-byte header and the payload but not the zero
// padding to the next multiple of 8. Layouts other than plain mono and
// stereo and integer samples of more than 16 bits get the 40-byte format
// record with a channel mask: format tag 0xFFFE for integer samples, as WAV
// files have it, but the float tag 3 for float samples, which libsndfile
// does not recognise in an extensible Wave64 record.
//
// The data chunk is the last one, without padding after it: several readers
// take the sample data of a Wave64 file to run to its end. The INFO list
// and bext are written before it; the marker chunk goes into room reserved
// before it (a junk chunk sized for the anchors present at the start plus
// some more), and only when it outgrows that room after the data.

#include "core/audio/AudioFormat.h"
#include "core/audio/NumberFormatConversion.h"
#include "formats/BaseAudioEncoder.h"
#include "formats/ChunkIo.h"
#include "formats/PcmCodecSupport.h"
#include "formats/Wave64Format.h"

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace velk::files
{
class Wave64Encoder : public BaseAudioEncoder
{
public:
    enum SettingIds : int
    {
        IncludeBext = 0 // bool, default true
    };

    Wave64Encoder();
    // Finishes a file that was not closed.
    ~Wave64Encoder() override;

    // Converts and writes one block with the channel count given at the start.
    void write(const audio::Signal32& block) override;
    // Writes the header up to the data chunk. False for a number format
    // other than 0 and 2 to 6 (nothing written), an empty layout, or a
    // failed write.
    bool createStreamEncoder(std::shared_ptr<OutputStream> stream, const audio::AudioFormat& format) override;
    // Writes the chunks after the data, patches the sizes and releases the
    // stream. False when any write failed.
    bool closeEncoder() override;
    // The base's warnings, then those about ACID data and pictures that the
    // format cannot hold.
    void getWarnings(std::list<std::string>& warnings) override;

    long long getFramesWritten() const noexcept;


protected:
    // Pads to a multiple of 8, writes the GUID and a zero size and
    // remembers where the payload starts.
    void enterChunk(const UUID& id);
    // Closes the innermost chunk: its size (header and payload) patched.
    void exitChunk();

private:

    void writeBext();
    // The marker chunk's payload: the file's markers and regions.
    std::vector<uint8_t> markerPayload() const;
    void writeMarkerReserve();
    void writeMarkers();
    void writeInfo();

    std::shared_ptr<OutputStream> m_stream;
    // Every failed write or seek is recorded.
    pcm::ByteWriter m_out{pcm::ByteOrder::Little, [this] { reportWriteFailure(); }};
    audio::AudioFormat m_format;
    bool m_open = false;
    bool m_integerSamples = false;
    uint64_t m_dataBytes = 0;
    pcm::RiffFormatRecord m_record;
    audio::NumberFormatConversion m_converter;
    std::vector<uint8_t> m_buffer;
    std::vector<long long> m_chunks;
    // The junk chunk kept for the marker chunk (offset and bytes; 0 bytes
    // when there is none).
    long long m_reserveStart = 0;
    uint64_t m_reserveSize = 0;
    // What the last file could not hold, until getWarnings reports it.
    bool m_acidDropped = false;
    bool m_picturesDropped = false;
};
} // namespace velk::files

#pragma once

// Writes FLAC files through libFLAC's stream encoder: 8-, 16- or 24-bit
// samples (rounded as the other integer formats round them), compression
// levels 0 to 8, verification of every frame, the text metadata as Vorbis
// comments. On a seekable stream the library completes the stream
// information (length, MD5 sum) when the encoder is closed.

#include "core/audio/AudioFormat.h"
#include "core/audio/NumberFormat.h"
#include "core/audio/NumberFormatConversion.h"
#include "formats/BaseAudioEncoder.h"
#include "formats/FlacVorbisComments.h"

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include <FLAC/format.h>
#include <FLAC/stream_encoder.h>

namespace velk::files
{
class FlacEncoder : public BaseAudioEncoder
{
public:
    enum SettingIds : int
    {
        CompressionLevel = 0 // int 0..8, default 5
    };

    FlacEncoder();
    // Finishes a file that was not closed.
    ~FlacEncoder() override;

    // Encodes one block of the channel count given at the start (missing
    // rows are silence). A library error is recorded as a write failure.
    void write(const audio::Signal32& block) override;
    // Sets the library up and writes the stream header. False for a number
    // format other than 8, 16 or 24 bits, a channel count outside 1..8, a
    // rate the format cannot state, or a failed write.
    bool createStreamEncoder(std::shared_ptr<OutputStream> stream, const audio::AudioFormat& format) override;
    // Writes the last frame and completes the header. False when a write,
    // the verification or the library failed.
    bool closeEncoder() override;
    // The base's warnings, the library's error, then the ACID, pictures and
    // anchors warnings.
    void getWarnings(std::list<std::string>& warnings) override;

    // The sample width for a number format: 8, 16, 24, 32 or 64, or 0 for a
    // value outside the enumeration. Only 8 to 24 bits are written.
    static int bitsPerSampleOf(audio::NumberFormat format);
    static constexpr int MaxBitsPerSample = 24;

    // "The FLAC encoder reported an error: ..." (translated).
    static std::string getLibraryErrorWarning(const std::string& error);

private:
    struct Callbacks;
    friend struct Callbacks;

    void release();
    void noteLibraryError();

    std::shared_ptr<OutputStream> m_stream;
    audio::AudioFormat m_format;
    FLAC__StreamEncoder* m_encoder = nullptr;
    FLAC__StreamMetadata* m_comments = nullptr;
    int m_bitsPerSample = 0;
    audio::NumberFormatConversion m_converter;
    std::vector<uint8_t> m_bytes;       // converted samples, interleaved
    std::vector<int32_t> m_interleaved; // the library's input
    std::string m_libraryError;
    vorbis_comments::UnsupportedMetadata m_unsupported;
};
} // namespace velk::files

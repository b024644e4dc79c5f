#pragma once

// Writes RIFF WAVE files: samples in 8-, 16-, 24- or 32-bit integer or 32- or
// 64-bit float form, the bext and cart chunks, markers and regions (cue and
// adtl), sampler loops (smpl), the INFO texts, pictures and texts in an ID3
// chunk, the acid data and the chunks a reader preserved. A file whose size
// passes 4 GiB becomes RF64 when it is closed (the JUNK chunk after the
// header turns into its ds64 chunk).
//
// Layouts other than mono and stereo, integer samples of more than 16 bits
// and layouts whose speakers differ from plain mono or stereo get the
// extensible format record with a channel mask.

#include "core/audio/AudioFormat.h"
#include "core/audio/NumberFormatConversion.h"
#include "formats/BaseAudioEncoder.h"
#include "formats/ChunkIo.h"
#include "formats/PcmCodecSupport.h"
#include "formats/WaveFormat.h"

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

namespace velk::files
{
class WaveEncoder : public BaseAudioEncoder
{
public:
    enum SettingIds : int
    {
        IncludeBext = 0, // bool, default true
        IncludeCart = 1  // bool, default true
    };

    // The largest RIFF size (file length - 8) of a plain RIFF file.
    static constexpr uint64_t MaxRiffSize = 0xFFFFFFFEull;

    WaveEncoder();
    // Finishes the file on a stream given to createStreamEncoder that was not
    // closed; a file of createFile that was not closed is discarded.
    ~WaveEncoder() override;

    bool createFile(const File& file, const audio::AudioFormat& format) override;

    // Converts and writes one block with the channel count given at the start.
    void write(const audio::Signal32& block) override;
    // Writes the header up to the data chunk. False for a number format the
    // writer does not take (nothing written), an empty layout, or a failed
    // write.
    bool createStreamEncoder(std::shared_ptr<OutputStream> stream, const audio::AudioFormat& format) override;
    // Writes the chunks after the data, patches the sizes, switches to RF64
    // when needed and releases the stream. False when any write failed.
    bool closeEncoder() override;
    // The base's warnings, then the one about anchors that did not fit.
    void getWarnings(std::list<std::string>& warnings) override;

    static std::string getAnchorsLostWarning();

    // Frames written so far.
    long long getFramesWritten() const noexcept;

    // Lowers the RIFF size above which the file becomes RF64, so that the
    // switch can be exercised without writing 4 GiB.
    void setMaxRiffSizeForTesting(uint64_t size) noexcept { m_maxRiffSize = size; }

private:
    // A label or region text with its terminator, to an even sub-chunk size.
    void writeCueText(const std::string& text);

    void enterChunk(const char (&id)[5]);
    void enterChunk(uint32_t id);
    // Closes the innermost chunk: pad byte, size patched.
    void exitChunk();

    void writeBext();
    void writeCart();
    void writeAnchors();
    void writeInfo();
    void writeId3();
    void writePreservedChunks();
    void writeAcid();
    void switchToRf64(uint64_t riffSize);


    std::shared_ptr<OutputStream> m_stream;
    // Every failed write or seek is recorded.
    pcm::ByteWriter m_out{pcm::ByteOrder::Little, [this] { reportWriteFailure(); }};
    audio::AudioFormat m_format;
    bool m_open = false;
    bool m_writingFile = false;
    bool m_integerSamples = false;
    long long m_junkPayload = 0;
    long long m_dataPayload = 0;
    uint64_t m_dataBytes = 0;
    pcm::RiffFormatRecord m_record;
    audio::NumberFormatConversion m_converter;
    std::vector<uint8_t> m_buffer;
    std::vector<long long> m_chunks;
    bool m_anchorsLost = false;
    uint64_t m_maxRiffSize = MaxRiffSize;
};
} // namespace velk::files

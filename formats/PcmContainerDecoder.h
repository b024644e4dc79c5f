#pragma once

// What the WAV, Wave64 and AIFF readers share once their headers are read:
// interleaved frames of one block size from a data start, converted to
// floats, with a clamped position.

#include "core/audio/NumberFormatConversion.h"
#include "formats/BaseAudioDecoder.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace velk::files
{
class PcmContainerDecoder : public BaseAudioDecoder
{
public:
    PcmContainerDecoder();
    ~PcmContainerDecoder() override;

    bool canSeek() const override { return true; }
    // 0 for a negative frame, else the smaller of the frame and the last
    // frame. True when the position is the frame asked for.
    bool setPosition(long long frame) override;
    long long getPosition() const override { return m_position; }
    // Fills the whole block (silence past the end) and returns the frames
    // taken from the file.
    int read(audio::Signal32& block) override;
    void close() override;

    // Bytes per frame and the offset of the first sample byte.
    uint32_t getBlockAlign() const noexcept { return m_blockAlign; }
    long long getDataStart() const noexcept { return m_dataStart; }

protected:
    // Called before a seek or read reaches past the last frame known; a
    // reader of files that may still grow counts its frames again here.
    virtual void reachingPastTheEnd() {}

    std::shared_ptr<InputStream> m_stream;
    uint32_t m_blockAlign = 0;
    int m_channels = 0;
    long long m_dataStart = 0;
    long long m_position = 0;
    audio::NumberFormatConversion m_converter;
    std::vector<uint8_t> m_buffer;
};
} // namespace velk::files

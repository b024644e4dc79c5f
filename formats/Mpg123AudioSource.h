#pragma once

// MPEG audio (layers I to III) through libmpg123: gapless (the encoder delay
// and padding of a LAME/Xing tag are removed), with the whole file indexed on
// opening so that the length is exact and every seek is sample-exact.

#include "core/files/Streams.h"
#include "formats/PlatformAudioSource.h"

#include <cstddef>
#include <cstdint>
#include <memory>

struct mpg123_handle_struct;

namespace velk::files::platform
{
class Mpg123AudioSource : public AudioSource
{
public:
    ~Mpg123AudioSource() override;

    // Opens the stream (positioned anywhere; decoding starts at byte 0).
    // Empty when no MPEG audio frame is found or the stream's format is not
    // usable. The source keeps the stream.
    static std::unique_ptr<Mpg123AudioSource> open(std::shared_ptr<InputStream> stream);

    // Whether the bytes at the start of a file look like MPEG audio: an ID3v2
    // tag, or two consecutive frame headers that agree.
    static bool looksLikeMpegAudio(const uint8_t* data, std::size_t size);

    int getNumOfChannels() const override { return m_channels; }
    double getSampleRate() const override { return double(m_rate); }
    long long getLength() const override { return m_length; }
    int decode(float* const* rows, int maxFrames) override;
    bool seek(long long frame) override;

    struct Input;

private:
    Mpg123AudioSource() = default;
    bool start();

    std::shared_ptr<InputStream> m_stream;
    std::unique_ptr<Input> m_input;
    mpg123_handle_struct* m_handle = nullptr;
    int m_channels = 0;
    long m_rate = 0;
    long long m_length = 0;
    long long m_position = 0;
    bool m_failed = false;
    // The decoded frame being delivered (the decoder's buffer, interleaved).
    const float* m_frameData = nullptr;
    std::size_t m_frameFrames = 0;
    std::size_t m_frameOffset = 0;
};
} // namespace velk::files::platform

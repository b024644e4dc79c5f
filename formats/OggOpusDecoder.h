#pragma once

// Reads Ogg Opus files through opusfile: always at 48 kHz (the rate Opus
// decodes at, whatever input rate the header names), the pre-skip removed,
// channels in the system's order, sample-exact seeking, the Vorbis comments
// as metadata. Holes in the data are skipped; a damaged stream ends the
// reading.

#include "formats/BaseAudioDecoder.h"

#include <memory>
#include <vector>

struct OggOpusFile;

namespace velk::files
{
class OggOpusDecoder : public BaseAudioDecoder
{
public:
    static constexpr double OutputSampleRate = 48000.0;
    // 120 ms at 48 kHz: the longest packet, per channel.
    static constexpr int BufferSamples = 5760;

    OggOpusDecoder();
    ~OggOpusDecoder() override;

    bool canSeek() const override { return true; }
    // Seeking to the current position keeps the decoded samples. A failed
    // seek keeps the position asked for; reads then give silence until a
    // seek succeeds.
    bool setPosition(long long position) override;
    long long getPosition() const override { return m_position; }
    // Fills the block and returns the frames decoded; the rest is silence.
    int read(audio::Signal32& block) override;

    // False for a stream that is not Ogg Opus.
    bool openStream(std::shared_ptr<InputStream> stream) override;
    void close() override;

private:
    struct Callbacks;
    friend struct Callbacks;

    std::shared_ptr<InputStream> m_stream;
    OggOpusFile* m_file = nullptr;
    bool m_seekFailed = false;
    long long m_position = 0;
    std::vector<int> m_fileToChannel;
    // Interleaved samples of the last packets, not yet read.
    std::vector<float> m_buffer;
    int m_bufferChannels = 0;
    int m_bufferStart = 0;
    int m_bufferCount = 0;
};
} // namespace velk::files

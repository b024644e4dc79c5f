#pragma once

// The platform decoder: MP3 and MPEG-4 audio, files whose extension no format
// of ours claims, and files that the claiming format's decoder refused.
//
// MPEG audio (a file that starts with an ID3v2 tag or with MPEG audio frames,
// or that FFmpeg recognises as MP3) is decoded gaplessly by libmpg123;
// everything else by FFmpeg (the first audio stream). Output is 32-bit float
// with the file's rate and channel count; the frame count is exact and every
// seek is sample-exact.
//
// Metadata: an MP3 file's ID3v2 tag (else its ID3v1 tag); for other files the
// container's texts (title, artist, album, date, genre, copyright, comment,
// track, ISRC) and PNG or JPEG cover art as the front cover. VideoFile is
// set for the extensions mov, mp4, m4v and avi and for files that hold a video
// stream.

#include "core/audio/SignalQueue.h"
#include "formats/BaseAudioDecoder.h"

#include <memory>

namespace velk::files
{
namespace platform
{
class AudioSource;
}

class CoreAudioDecoder : public BaseAudioDecoder
{
public:
    // Frames asked of the back end per step.
    static constexpr int ChunkFrames = 8192;

    CoreAudioDecoder();
    ~CoreAudioDecoder() override;

    bool openStream(std::shared_ptr<InputStream> stream) override;
    void close() override;

    // Fills the whole block: the frames from the position, then silence past
    // the end. Returns the frames taken from the file; 0 (and a silent block)
    // when decoding failed.
    int read(audio::Signal32& block) override;
    bool canSeek() const override { return true; }
    // A frame from 0 to the frame count; false (position unchanged) outside
    // that or when the back end cannot get there.
    bool setPosition(long long frame) override;
    long long getPosition() const override { return m_position; }

    // True when libmpg123 decodes the open file.
    bool isMpegAudio() const noexcept { return m_mpegAudio; }

private:
    void readId3Tags();
    void copyContainerMetadata();

    std::shared_ptr<InputStream> m_stream;
    std::unique_ptr<platform::AudioSource> m_source;
    bool m_mpegAudio = false;
    audio::Signal32 m_scratch;
    audio::SignalQueue32 m_queue;
    long long m_position = 0;
};

// A new, unopened platform decoder.
std::shared_ptr<BaseAudioDecoder> createPlatformAudioDecoder();
} // namespace velk::files

#pragma once

// Reads Ogg Vorbis files through libvorbisfile: float samples in the
// system's channel order, the Vorbis comments as metadata, sample-exact
// seeking. Holes in the data are skipped; a damaged stream ends the reading
// for good (reads give silence, seeks fail).

#include "formats/BaseAudioDecoder.h"

#include <memory>
#include <vector>

struct OggVorbis_File;

namespace velk::files
{
class OggVorbisDecoder : public BaseAudioDecoder
{
public:
    OggVorbisDecoder();
    ~OggVorbisDecoder() override;

    bool canSeek() const override { return true; }
    // The position asked for is kept also when the seek fails (before 0,
    // beyond the end, a damaged file); reads then give silence until a seek
    // succeeds. Seeking to the current position does nothing.
    bool setPosition(long long position) override;
    long long getPosition() const override { return m_position; }
    // Fills the block and returns the frames decoded; the rest is silence.
    int read(audio::Signal32& block) override;

    // False for a stream that is not Ogg Vorbis.
    bool openStream(std::shared_ptr<InputStream> stream) override;
    void close() override;

private:
    struct Callbacks;
    friend struct Callbacks;

    std::shared_ptr<InputStream> m_stream;
    std::unique_ptr<OggVorbis_File> m_file;
    bool m_open = false;
    bool m_seekFailed = false;
    // The library reported a damaged stream. It is not asked again: after a
    // failed decoder set-up a second attempt would decode with empty books.
    bool m_broken = false;
    long long m_position = 0;
    std::vector<int> m_fileToChannel; // file channel -> channel of the format
};
} // namespace velk::files

#pragma once

// Writes Ogg Vorbis files through libvorbis and libogg: a fixed bit rate or
// a quality, the text metadata as Vorbis comments, the channels in the
// format's own order (L C R for three channels, and so on). Every logical
// stream written has the serial number 0.

#include "core/audio/AudioFormat.h"
#include "formats/BaseAudioEncoder.h"
#include "formats/FlacVorbisComments.h"

#include <list>
#include <memory>
#include <string>
#include <vector>

namespace velk::files
{
class OggVorbisEncoder : public BaseAudioEncoder
{
public:
    enum PropertyIds : int
    {
        Bitrate = 0,      // int, kbps, default 128
        FixedBitrate = 1, // bool; a missing value reads as true
        Quality = 2       // float, percent, default 50.0
    };

    OggVorbisEncoder();
    // Finishes a file that was not closed.
    ~OggVorbisEncoder() override;

    // Encodes one block of the channel count given at the start (missing
    // rows are silence) and writes the pages that are full.
    void write(const audio::Signal32& block) override;
    // Sets the library up and writes the three header packets on pages of
    // their own. A fixed bit rate the library cannot reach for the rate and
    // channel count falls back to the quality setting (with a warning).
    // False for settings the library refuses, a layout outside 1..255
    // channels, a rate below 1 or a failed write.
    bool createStreamEncoder(std::shared_ptr<OutputStream> stream, const audio::AudioFormat& format) override;
    // Ends the stream: the last packets and the end-of-stream page. False
    // when a write or the library failed.
    bool closeEncoder() override;
    // The base's warnings, the bit-rate fallback, then the ACID, pictures and
    // anchors warnings.
    void getWarnings(std::list<std::string>& warnings) override;

    // Moves finished audio from the library to the stream.
    void flush();

    static std::string getBitrateFallbackWarning(int kbps);

private:
    struct State;

    void writePages(bool force);
    void release();

    std::shared_ptr<OutputStream> m_stream;
    audio::AudioFormat m_format;
    std::unique_ptr<State> m_state;
    bool m_open = false;
    std::vector<int> m_sourceChannels; // file channel -> channel of the block
    bool m_bitrateFellBack = false;    // the fixed rate could not be had
    int m_fallbackBitrate = 0;         // kbps asked for
    vorbis_comments::UnsupportedMetadata m_unsupported;
};
} // namespace velk::files

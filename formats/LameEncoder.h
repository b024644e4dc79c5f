#pragma once

// Writes MP3 files with LAME: constant, average or variable bit rate, mono or
// (joint) stereo. The file is an ID3v2.3 tag, the LAME tag frame (encoder
// delay, padding and length, for gapless playback), the audio frames and an
// ID3v1 tag. LAME writes no tags of its own. A constant rate whose frames are
// too small for the LAME tag is written as an average rate held at that rate:
// every audio frame keeps the rate, the tag gets a frame of its own size.
//
// Settings (ids of Mp3FileFormat::SettingIds): 0 bit rate in kbps (int, 128),
// 1 bit-rate mode (BitRateMode, constant), 2 channel mode of stereo sources
// (MPEG_mode_e, stereo), 3 VBR quality 0 (best) to 9 (int, 5).

#include "formats/BaseAudioEncoder.h"
#include "formats/BuiltInFileFormats.h"
#include "formats/Id3Tags.h"

#include <lame/lame.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

namespace velk::files
{
class LameEncoder : public BaseAudioEncoder
{
public:
    using BitRateMode = LameBitRateMode;

    LameEncoder();
    // Finishes a file that is still open.
    ~LameEncoder() override;

    // Sets LAME up from the settings and writes the leading ID3v2 tag. False
    // for other than one or two channels (nothing written), settings LAME
    // refuses, or a failed write.
    bool createStreamEncoder(std::shared_ptr<OutputStream> stream, const audio::AudioFormat& format) override;
    // Encodes one block (channel 0 left, channel 1 right).
    void write(const audio::Signal32& block) override;
    // Writes the last frames and the ID3v1 tag, then the LAME tag frame over
    // the placeholder at the audio start. A stream that cannot seek gets no
    // LAME tag (and no placeholder). False when any write failed.
    bool closeEncoder() override;
    // The base's warnings, then the one about anchors.
    void getWarnings(std::list<std::string>& warnings) override;

    static std::string getAnchorsWarning();

private:
    // A new LAME encoder from the settings. A constant rate stays constant:
    // where its frames are too small for the LAME tag (32 to 56 kb/s at
    // 44.1 kHz), LAME leaves the tag out and the file carries no gapless
    // information.
    bool setUp(const audio::AudioFormat& format);
    bool fail();
    void writeBytes(const unsigned char* data, int count);

    lame_global_flags* m_lame = nullptr;
    ID3TagWriter m_id3;
    std::vector<unsigned char> m_buffer;
    long long m_audioStart = 0;
    std::shared_ptr<OutputStream> m_stream;
    audio::AudioFormat m_format;
    bool m_writeLameTag = false;
    bool m_anchorsDropped = false;
};
} // namespace velk::files

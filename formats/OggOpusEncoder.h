#pragma once

// Writes Ogg Opus files through libopusenc: any input rate (the library
// resamples to 48 kHz), mapping family 0 for mono and stereo and 1 (the
// Vorbis channel order) for 3 to 8 channels, the encoder settings as
// controls, the text metadata as comments.

#include "core/audio/AudioFormat.h"
#include "formats/BaseAudioEncoder.h"
#include "formats/BuiltInFileFormats.h"
#include "formats/FlacVorbisComments.h"

#include <list>
#include <memory>
#include <string>
#include <vector>

struct OggOpusComments;
struct OggOpusEnc;

namespace velk::files
{
class OggOpusEncoder : public BaseAudioEncoder
{
public:
    using SignalType = OggOpusSignalType;

    enum PropertyIds : int
    {
        Complexity = 0, // int 0..10, default 10
        Bitrate = 1,    // int, kbps (1000 bits per second), default 128
        Vbr = 2,        // bool, default true
        BitDepth = 3,   // int 8..24, default 24
        Signal = 4      // SignalType, default automatic
    };

    OggOpusEncoder();
    // Finishes a file that was not closed.
    ~OggOpusEncoder() override;

    // Encodes one block of the channel count given at the start (missing
    // rows are silence). Failures of the library or the stream are recorded.
    void write(const audio::Signal32& block) override;
    // Creates the library encoder and applies the settings. False when the
    // library refuses the rate or the channel count (more than 8 channels).
    // A setting the library refuses keeps the library's default and is
    // reported by getWarnings.
    bool createStreamEncoder(std::shared_ptr<OutputStream> stream, const audio::AudioFormat& format) override;
    // Writes the remaining audio and ends the stream. False when a write or
    // the library failed.
    bool closeEncoder() override;
    // The base's warnings, refused settings, then the ACID, pictures and
    // anchors warnings.
    void getWarnings(std::list<std::string>& warnings) override;

    // "The encoder did not accept the setting #SETTING#..." (translated).
    static std::string getRefusedSettingWarning(const std::string& label);

    // The values handed to the library's controls, as the last start set them
    // (bits per second for the bit rate; libopus constants otherwise).
    struct Controls
    {
        int application = 0;
        int complexity = 0;
        int vbr = 0;
        int bitrate = 0;
        int lsbDepth = 0;
        int signal = 0;
        int mappingFamily = 0;
    };
    const Controls& getControls() const noexcept { return m_controls; }
    // The same settings as the open library encoder reports them (its OPUS_GET
    // requests). Neither the mapping family nor the bit rate is among them (the
    // streams of a file report their own rates, not the file's), so both stay 0;
    // all are 0 while no encoder is open.
    Controls queryLibraryControls() const;

private:
    struct Callbacks;
    friend struct Callbacks;

    void release();

    std::shared_ptr<OutputStream> m_stream;
    audio::AudioFormat m_format;
    OggOpusComments* m_comments = nullptr;
    OggOpusEnc* m_encoder = nullptr;
    bool m_open = false;
    bool m_wroteAudio = false;
    std::vector<int> m_sourceChannels;
    std::vector<float> m_interleaved;
    Controls m_controls;
    std::list<std::string> m_refusedSettings; // translated labels
    vorbis_comments::UnsupportedMetadata m_unsupported;
};
} // namespace velk::files

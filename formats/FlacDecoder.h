#pragma once

// Reads FLAC files through libFLAC's stream decoder: 4- to 32-bit integer
// samples as floats (full scale +-1.0), the Vorbis comments as metadata,
// sample-exact seeking. A stream whose STREAMINFO states no length is counted
// by decoding it once while it opens. After a complete reading from the first
// to the last sample the audio is checked against the MD5 sum the file
// carries; a mismatch and damaged frames are reported by getWarnings.

#include "core/audio/Signals.h"
#include "formats/BaseAudioDecoder.h"

#include <list>
#include <memory>
#include <string>

#include <FLAC/stream_decoder.h>

namespace velk::files
{
class FlacDecoder : public BaseAudioDecoder
{
public:
    FlacDecoder();
    ~FlacDecoder() override;

    bool canSeek() const override { return true; }
    // Moves to the frame; the next read starts exactly there. Positions from
    // 0 to the length are valid (at the length reads give nothing). Any other
    // position, or a seek the library cannot do, gives false; the position is
    // then the one asked for and reads give silence until a seek succeeds.
    bool setPosition(long long position) override;
    long long getPosition() const override { return m_position; }
    // Fills the block from the position and returns the frames decoded; the
    // rest of the block is silence (at the end, or after a fatal error).
    int read(audio::Signal32& block) override;

    // Reads every metadata block. False for a stream that is not FLAC or
    // whose stream information is missing or impossible.
    bool openStream(std::shared_ptr<InputStream> stream) override;
    void close() override;

    // Bits per sample of the file (0 before opening).
    int getBitsPerSample() const noexcept { return m_bitsPerSample; }
    // True once a complete reading found audio that does not match the MD5
    // sum of the file.
    bool hasChecksumMismatch() const noexcept { return m_checksumMismatch; }
    // Frames the library could not decode so far.
    int getNumOfDamagedFrames() const noexcept { return m_decodeErrors; }
    // Translated texts for the problems found so far: a checksum mismatch,
    // damaged frames. Empty for a sound file.
    void getWarnings(std::list<std::string>& warnings) const;

    static std::string getChecksumWarning();
    static std::string getDamagedFramesWarning();

private:
    struct Callbacks;
    friend struct Callbacks;

    // Sets the library up on the stream (from its current position).
    bool initialise();
    // Starts the library again at the start of the stream and reads past the
    // metadata (which is not applied a second time).
    bool restart();
    void finish();
    // Decodes to the end of the stream, so that the library can compare the
    // MD5 sum, and finishes; the library is restarted by the next seek.
    void checkChecksum();
    // Copies up to `count` kept samples to rows at `offset`; returns the count.
    int takeKept(float* const* rows, int channels, int offset, int count);

    std::shared_ptr<InputStream> m_stream;
    FLAC__StreamDecoder* m_decoder = nullptr;
    bool m_initialised = false;
    long long m_position = 0;
    bool m_lengthKnown = false;
    int m_bitsPerSample = 0;

    // Set while metadata is read: what the STREAMINFO block said.
    bool m_streamInfoSeen = false;
    bool m_applyMetadata = true;
    bool m_streamInfoValid = false;

    // Where the write callback puts a frame during read.
    float* const* m_target = nullptr;
    int m_targetChannels = 0;
    int m_targetOffset = 0;
    int m_targetSpace = 0;
    int m_delivered = 0;
    bool m_frameSeen = false;
    bool m_countOnly = false;  // count samples without converting them
    long long m_counted = 0;

    // Samples of the last frame that did not fit the block.
    audio::Signal32 m_kept;
    int m_keptStart = 0;
    int m_keptCount = 0;

    bool m_linear = true;          // read from the first sample without a seek
    bool m_checksumChecked = false;
    bool m_checksumMismatch = false;
    bool m_streamEnded = false;    // the library reached the end of the stream
    bool m_seekFailed = false;
    int m_decodeErrors = 0;
};
} // namespace velk::files

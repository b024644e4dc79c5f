#pragma once

// Peak envelopes: for every run of S samples (one level, about 10 ms), the
// smallest and the largest sample of each channel.
//
// The envelope stream has no header; it is a sequence of level records. With
// C channels, record k covers samples [k * S, (k + 1) * S) and is 8 * C bytes
// at byte k * 8 * C: C little-endian float32 minimums (channel 0 first), then
// C little-endian float32 maximums. Samples left over at the end (fewer than
// S) get no record.

#include "core/audio/AudioFormat.h"
#include "core/audio/SignalQueue.h"
#include "core/audio/Signals.h"
#include "core/files/Streams.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace velk
{
// The peak-envelope reader every media source offers.
class BaseEnvelopeReader
{
public:
    virtual ~BaseEnvelopeReader() = default;
    // Fills levels from the current level position on: channel j of minimum
    // gets the minimums, of maximum the maximums, as many levels as minimum
    // is long. Advances the position by that many levels. False (nothing read,
    // position unchanged) when the blocks' channel counts differ.
    virtual bool readEnvelope(audio::Signal32& minimum, audio::Signal32& maximum) = 0;
    // Sets the level position; returns it.
    virtual long long seek(long long level) = 0;
    // S, the samples one level covers.
    virtual int32_t getNumOfSamplesPerEnvelopeLevel() = 0;
};
} // namespace velk

namespace velk::audio
{
// S for a sample rate: rate x 0.01f (the float constant, in double
// precision), rounded to nearest, ties to even. 441 at 44.1 kHz, 480 at
// 48 kHz, 80 at 8 kHz. At least 1 for any rate (0 or negative rates, NaN and
// rates beyond the int range give 1 resp. the int maximum).
int32_t getSamplesPerEnvelopeLevel(double sampleRate);

// Writes the envelope of the blocks it is given to a stream, from the stream's
// current position on.
class EnvelopeEncoder : public BaseAudioWriter
{
public:
    EnvelopeEncoder(std::shared_ptr<files::OutputStream> stream, const AudioFormat& format);

    // Queues the block and writes a record for every complete level. Every
    // record write is checked: after a short write the encoder has failed,
    // writes nothing more and counts no more levels (see hasFailed).
    void write(const Signal32& block) override;
    // The same, returning the samples accepted: the block's length, or 0 once
    // the encoder has failed.
    int32_t writeBlock(const Signal32& block);
    // The same for `length` samples of `channels` rows. The rows are only
    // read during the call; samples short of a level are copied, so no
    // buffer of the caller is held.
    int32_t writeRows(const float* const* rows, int channels, int length);
    // The same without the write: the records of the complete levels are
    // kept, in order, until writeEncoded writes them all at once. Levels
    // count once written.
    int32_t encodeRows(const float* const* rows, int channels, int length);
    // Writes the records kept by encodeRows in one checked write; false once
    // the encoder has failed.
    bool writeEncoded();

    // Level records written completely so far.
    long long getNumOfLevels() const noexcept { return m_numOfLevels; }
    // True once a record could not be written (a full disk, a closed stream).
    bool hasFailed() const noexcept { return m_failed; }
    // Samples queued that do not fill a level yet.
    long long getNumOfPendingSamples() const noexcept { return m_pending; }
    int32_t getNumOfSamplesPerEnvelopeLevel() const noexcept { return m_samplesPerLevel; }
    const AudioFormat& getFormat() const noexcept { return m_format; }

private:
    std::shared_ptr<files::OutputStream> m_stream;
    AudioFormat m_format;
    int32_t m_samplesPerLevel;
    Signal32 m_levelBlock;         // C x S: the samples of the level begun last
    int m_pending = 0;             // samples held in m_levelBlock
    std::vector<uint8_t> m_record; // records of one write, written at once
    long long m_recordLevels = 0;  // levels held in m_record
    std::vector<const float*> m_rows;
    long long m_numOfLevels = 0;
    bool m_failed = false;
};

// Reads an envelope stream level by level. Levels outside the stream (past
// its end, or before level 0) read as zero minimum and zero maximum.
class EnvelopeDecoder : public BaseEnvelopeReader
{
public:
    EnvelopeDecoder(std::shared_ptr<files::InputStream> stream, const AudioFormat& format);

    // False, with nothing read and the position unchanged, when the blocks'
    // channel counts differ, when they have fewer channels than the format
    // or when maximum is shorter than minimum. Bytes the stream cannot
    // deliver read as zero; the call still succeeds.
    bool readEnvelope(Signal32& minimum, Signal32& maximum) override;
    long long seek(long long level) override;
    int32_t getNumOfSamplesPerEnvelopeLevel() override { return m_samplesPerLevel; }

    long long getLevelPosition() const noexcept { return m_position; }
    const AudioFormat& getFormat() const noexcept { return m_format; }

private:
    std::shared_ptr<files::InputStream> m_stream;
    AudioFormat m_format;
    int32_t m_samplesPerLevel;
    long long m_position = 0;
    std::vector<uint8_t> m_buffer; // reused between calls
};
} // namespace velk::audio

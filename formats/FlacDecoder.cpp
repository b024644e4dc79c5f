/*
 * Decodes FLAC streams to float blocks through libFLAC's callbacks. openStream reads the metadata
 * and, if the header gives no length and the stream can seek, decodes once to count the samples.
 * read then pulls single frames: the write callback fills the caller's rows and keeps the surplus
 * for the next call. Reading to the end without a seek also checks the MD5 sum, which finishes the
 * library's decoder; setPosition restarts it when needed. After a failed seek, read gives silence
 * until another succeeds.
 */
#include "formats/FlacDecoder.h"

#include "core/Localization.h"
#include "core/audio/NumberFormat.h"
#include "formats/FlacVorbisComments.h"
#include "formats/Metadata.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string_view>

namespace velk::files
{
struct FlacDecoder::Callbacks
{
    static FlacDecoder& self(void* data) { return *static_cast<FlacDecoder*>(data); }

    static FLAC__StreamDecoderReadStatus read(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                              void* data)
    {
        FlacDecoder& d = self(data);
        const int wanted = int(std::min<size_t>(*bytes, size_t(INT_MAX)));
        const int got = d.m_stream->read(buffer, wanted);
        if (got <= 0)
        {
            *bytes = 0;
            return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
        }
        *bytes = size_t(got);
        return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }

    static FLAC__StreamDecoderSeekStatus seek(const FLAC__StreamDecoder*, FLAC__uint64 offset, void* data)
    {
        FlacDecoder& d = self(data);
        if (!d.m_stream->canSeek())
            return FLAC__STREAM_DECODER_SEEK_STATUS_UNSUPPORTED;
        // Nothing lies past the end; some streams would grow to get there.
        const long long size = d.m_stream->getLength();
        if (offset > FLAC__uint64(LLONG_MAX) || (size >= 0 && (long long)offset > size)
            || !d.m_stream->setPosition((long long)offset))
            return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
        return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
    }

    static FLAC__StreamDecoderTellStatus tell(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* data)
    {
        FlacDecoder& d = self(data);
        if (!d.m_stream->canSeek())
            return FLAC__STREAM_DECODER_TELL_STATUS_UNSUPPORTED;
        const long long position = d.m_stream->getPosition();
        if (position < 0)
            return FLAC__STREAM_DECODER_TELL_STATUS_ERROR;
        *offset = FLAC__uint64(position);
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }

    static FLAC__StreamDecoderLengthStatus length(const FLAC__StreamDecoder*, FLAC__uint64* length, void* data)
    {
        FlacDecoder& d = self(data);
        const long long size = d.m_stream->canSeek() ? d.m_stream->getLength() : -1;
        if (size < 0)
            return FLAC__STREAM_DECODER_LENGTH_STATUS_UNSUPPORTED;
        *length = FLAC__uint64(size);
        return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
    }

    static FLAC__bool eof(const FLAC__StreamDecoder*, void* data)
    {
        FlacDecoder& d = self(data);
        if (!d.m_stream->canSeek())
            return false;
        const long long size = d.m_stream->getLength();
        return size >= 0 && d.m_stream->getPosition() >= size;
    }

    // Splits a decoded frame: what fits goes to the block being read, the remainder to m_kept.
    // With 4096 samples and room for 1000, 1000 are delivered and 3096 kept. Without a target, as
    // during a seek, the whole frame is kept.
    static FLAC__StreamDecoderWriteStatus write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                const FLAC__int32* const buffer[], void* data)
    {
        FlacDecoder& d = self(data);
        const int length = int(frame->header.blocksize);
        d.m_frameSeen = true;
        // The counting pass in openStream needs only the block sizes, so nothing is converted.
        if (d.m_countOnly)
        {
            d.m_counted += length;
            return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
        }
        const int frameChannels = int(frame->header.channels);
        const int bits = std::clamp(int(frame->header.bits_per_sample), 1, 32);
        // Full scale is 2^(bits-1): at 16 bits the factor is 1/32768, so -32768 becomes -1.0 and
        // 16384 becomes 0.5.
        const float scale = 1.0f / float(1ull << (bits - 1));
        auto convert = [&](float* to, int channel, int from, int count) {
            // The block or the header may have more channels than this frame; the extra ones
            // become silence instead of reading past the library's buffers.
            if (channel >= frameChannels)
            {
                std::fill(to, to + count, 0.0f);
                return;
            }
            const FLAC__int32* in = buffer[channel] + from;
            for (int i = 0; i < count; ++i)
                to[i] = float(in[i]) * scale;
        };

        const int direct = d.m_target != nullptr ? std::min(length, d.m_targetSpace) : 0;
        if (direct > 0)
        {
            for (int c = 0; c < d.m_targetChannels; ++c)
                convert(d.m_target[c] + d.m_targetOffset, c, 0, direct);
            d.m_targetOffset += direct;
            d.m_targetSpace -= direct;
            d.m_delivered += direct;
        }
        const int rest = length - direct;
        if (rest > 0)
        {
            const int channels = d.m_format.getNumOfChannels();
            // Reallocated only when the channel count differs or the room is too small.
            // Overwriting loses nothing: read asks for a new frame only after the kept samples are
            // used up.
            if (d.m_kept.getNumOfChannels() != channels || d.m_kept.getNumOfSamples() < rest)
                d.m_kept.setSize(channels, std::max(rest, d.m_kept.getNumOfSamples()));
            float* const* rows = d.m_kept.getWritePointers();
            for (int c = 0; c < channels; ++c)
                convert(rows[c], c, direct, rest);
            d.m_keptStart = 0;
            d.m_keptCount = rest;
        }
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    static void metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* block, void* data)
    {
        FlacDecoder& d = self(data);
        // restart runs through the metadata again, which must not apply the properties and
        // comments a second time.
        if (!d.m_applyMetadata)
            return;
        if (block->type == FLAC__METADATA_TYPE_STREAMINFO)
        {
            if (d.m_streamInfoSeen)
                return; // only the first one counts
            d.m_streamInfoSeen = true;
            const auto& info = block->data.stream_info;
            const int channels = int(info.channels);
            const int bits = int(info.bits_per_sample);
            // Values out of range leave m_streamInfoValid false, and openStream then refuses the
            // file.
            if (channels < 1 || channels > int(FLAC__MAX_CHANNELS) || bits < 4 || bits > 32 || info.sample_rate == 0)
                return;
            d.m_streamInfoValid = true;
            d.m_numOfSourceSamples = (long long)std::min<FLAC__uint64>(info.total_samples, FLAC__uint64(LLONG_MAX));
            // A total of 0 is FLAC's way of saying that the length is unknown.
            d.m_lengthKnown = info.total_samples > 0;
            d.m_format = audio::AudioFormat(channels, double(info.sample_rate));
            d.m_bitsPerSample = bits;
            using audio::NumberFormat;
            // Other depths, such as 20 bits, set no number format; m_bitsPerSample still holds
            // them.
            if (bits == 8)
                d.setProperty(metadata::SampleNumberFormat, Variant(NumberFormat::UInt8), true);
            else if (bits == 16)
                d.setProperty(metadata::SampleNumberFormat, Variant(NumberFormat::Int16), true);
            else if (bits == 24)
                d.setProperty(metadata::SampleNumberFormat, Variant(NumberFormat::Int24), true);
        }
        else if (block->type == FLAC__METADATA_TYPE_VORBIS_COMMENT)
        {
            const auto& comments = block->data.vorbis_comment;
            for (FLAC__uint32 i = 0; i < comments.num_comments; ++i)
            {
                const auto& entry = comments.comments[i];
                if (entry.entry == nullptr)
                    continue;
                vorbis_comments::applyComment(
                    d, std::string_view(reinterpret_cast<const char*>(entry.entry), entry.length));
            }
        }
    }

    static void error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* data)
    {
        // Lost sync alone is also what trailing tags (ID3v1) give; damage shows
        // as a bad header or checksum.
        if (status != FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC)
            ++self(data).m_decodeErrors;
    }
};

FlacDecoder::FlacDecoder() : m_decoder(FLAC__stream_decoder_new()) {}

FlacDecoder::~FlacDecoder()
{
    finish();
    if (m_decoder != nullptr)
        FLAC__stream_decoder_delete(m_decoder);
}

std::string FlacDecoder::getChecksumWarning()
{
    return localization::translate(
        "The audio data does not match the checksum stored in the file. The file may be damaged.");
}

std::string FlacDecoder::getDamagedFramesWarning()
{
    return localization::translate("The file contains damaged audio frames.");
}

// Replaces the list's contents. A checksum warning can appear only after a linear read has reached
// the end.
void FlacDecoder::getWarnings(std::list<std::string>& warnings) const
{
    warnings.clear();
    if (m_checksumMismatch)
        warnings.push_back(getChecksumWarning());
    if (m_decodeErrors > 0)
        warnings.push_back(getDamagedFramesWarning());
}

bool FlacDecoder::initialise()
{
    if (m_decoder == nullptr)
        return false;
    // Settings go back to their defaults whenever the library finishes.
    FLAC__stream_decoder_set_md5_checking(m_decoder, true);
    // STREAMINFO always comes; of the rest only the comments are read (the
    // library then skips pictures and the like without holding them).
    FLAC__stream_decoder_set_metadata_respond(m_decoder, FLAC__METADATA_TYPE_VORBIS_COMMENT);
    const auto status = FLAC__stream_decoder_init_stream(m_decoder, &Callbacks::read, &Callbacks::seek,
                                                         &Callbacks::tell, &Callbacks::length, &Callbacks::eof,
                                                         &Callbacks::write, &Callbacks::metadata, &Callbacks::error,
                                                         this);
    m_initialised = status == FLAC__STREAM_DECODER_INIT_STATUS_OK;
    m_streamEnded = false;
    return m_initialised;
}

void FlacDecoder::finish()
{
    if (m_initialised)
        FLAC__stream_decoder_finish(m_decoder);
    m_initialised = false;
}

// Brings the library back to the first audio frame with its settings made anew. On failure the
// library is left finished, so m_initialised tells whether decoding can go on. m_position is left
// to the caller.
bool FlacDecoder::restart()
{
    finish();
    m_keptCount = 0;
    if (m_stream == nullptr || !m_stream->setPosition(0))
        return false;
    m_applyMetadata = false;
    const bool ok = initialise() && FLAC__stream_decoder_process_until_end_of_metadata(m_decoder);
    m_applyMetadata = true;
    if (!ok)
        finish();
    return ok;
}

bool FlacDecoder::openStream(std::shared_ptr<InputStream> stream)
{
    close();
    if (stream == nullptr || m_decoder == nullptr)
        return false;
    m_stream = std::move(stream);
    m_position = 0;
    m_format = audio::AudioFormat();
    m_numOfSourceSamples = 0;
    m_lengthKnown = false;
    m_bitsPerSample = 0;
    m_streamInfoSeen = m_streamInfoValid = false;
    m_keptCount = 0;
    m_linear = true;
    m_checksumChecked = m_checksumMismatch = false;
    m_seekFailed = false;
    m_decodeErrors = 0;

    if (!initialise() || !FLAC__stream_decoder_process_until_end_of_metadata(m_decoder) || !m_streamInfoValid)
    {
        close();
        return false;
    }
    if (!m_lengthKnown && m_stream->canSeek())
    {
        // Written to a stream that could not seek back: count by decoding.
        m_countOnly = true;
        m_counted = 0;
        FLAC__stream_decoder_process_until_end_of_stream(m_decoder);
        m_countOnly = false;
        // Errors met while counting would be met again in reading and count twice.
        m_decodeErrors = 0;
        m_numOfSourceSamples = m_counted;
        m_lengthKnown = true;
        if (!restart())
        {
            close();
            return false;
        }
    }
    return true;
}

// Format, length and warning state survive closing; openStream resets them.
void FlacDecoder::close()
{
    finish();
    m_keptCount = 0;
    if (m_stream != nullptr)
        m_stream->close();
    m_stream.reset();
}

// Copies up to `count` kept samples into the rows from `offset` on. With 3096 kept and 1000
// wanted, m_keptStart rises by 1000 and 2096 remain.
int FlacDecoder::takeKept(float* const* rows, int channels, int offset, int count)
{
    const int take = std::min(count, m_keptCount);
    if (take <= 0)
        return 0;
    const int keptChannels = m_kept.getNumOfChannels();
    for (int c = 0; c < channels; ++c)
    {
        if (c < keptChannels)
            std::memcpy(rows[c] + offset, m_kept.getReadPointer(c) + m_keptStart, sizeof(float) * size_t(take));
        else
            std::fill(rows[c] + offset, rows[c] + offset + take, 0.0f);
    }
    m_keptStart += take;
    m_keptCount -= take;
    return take;
}

// Returns the number of decoded samples and fills the rest of the block with silence, also after
// an error.
int FlacDecoder::read(audio::Signal32& block)
{
    const int length = block.getNumOfSamples();
    if (length <= 0 || block.getData() == nullptr)
        return 0;
    const int channels = block.getNumOfChannels();
    float* const* rows = block.getWritePointers();

    int want = length;
    // With 300 samples left and a block of 512, want is 300; a position past the end gives 0.
    if (m_lengthKnown)
        want = int(std::clamp<long long>(m_numOfSourceSamples - m_position, 0, length));
    if (m_stream == nullptr || m_seekFailed || m_position < 0)
        want = 0;

    // Leftovers come first to keep the order. The loop below runs only if they did not suffice, so
    // m_kept is empty when the next frame arrives.
    int done = takeKept(rows, channels, 0, want);
    int idle = 0;
    while (done < want && m_initialised && !m_streamEnded)
    {
        // The target is set for one library call and withdrawn right after it, so frames decoded
        // by a seek or the checksum pass cannot be written into a block that is gone.
        m_target = rows;
        m_targetChannels = channels;
        m_targetOffset = done;
        m_targetSpace = want - done;
        m_delivered = 0;
        m_frameSeen = false;
        const bool ok = FLAC__stream_decoder_process_single(m_decoder);
        m_target = nullptr;
        // Added before the result is checked, since a failing call may already have put samples
        // into the rows.
        done += m_delivered;
        if (!ok)
            break;
        if (FLAC__stream_decoder_get_state(m_decoder) == FLAC__STREAM_DECODER_END_OF_STREAM)
            m_streamEnded = true;
        else if (!m_frameSeen && ++idle > 64)
            break; // metadata blocks without end: give up rather than spin
    }
    for (int c = 0; c < channels; ++c)
        std::fill(rows[c] + done, rows[c] + length, 0.0f);
    m_position += done;

    // Reaching the known length counts as the end even if the library has not met the end of the
    // stream yet; checkChecksum decodes what is left.
    const bool atEnd = m_streamEnded || (m_lengthKnown && m_position >= m_numOfSourceSamples);
    if (m_linear && !m_checksumChecked && atEnd)
        checkChecksum();
    return done;
}

// Finishes the library's decoder to get its verdict: the call returns false when the MD5 sum of
// the decoded audio differs from the stored one. Runs at most once per opened stream. Decoding
// again afterwards takes a restart, which setPosition does.
void FlacDecoder::checkChecksum()
{
    m_checksumChecked = true;
    if (!m_initialised)
        return;
    // The library compares the sum only when it has seen every frame.
    m_target = nullptr;
    if (!m_streamEnded)
        FLAC__stream_decoder_process_until_end_of_stream(m_decoder);
    // The pass above had no target, so any frame it decoded landed in m_kept; those samples must
    // not be delivered.
    m_keptCount = 0;
    m_checksumMismatch = !FLAC__stream_decoder_finish(m_decoder);
    m_initialised = false;
    m_streamEnded = true;
}

bool FlacDecoder::setPosition(long long position)
{
    if (m_stream == nullptr)
        return false;
    // Asking for the current position changes nothing and so keeps the linear run that the
    // checksum needs. After a failed seek the request is tried again in full.
    if (position == m_position && !m_seekFailed && (m_initialised || m_streamEnded))
        return true;
    m_position = position;
    m_keptCount = 0;
    m_seekFailed = false;
    // After a jump the library no longer sees all the audio in order, so the sum is not checked
    // for this stream any more, even after a return to 0.
    m_linear = false;
    if (position < 0 || (m_lengthKnown && position > m_numOfSourceSamples))
    {
        m_seekFailed = true;
        return false;
    }
    // The library seeks only to existing samples: of 1000, index 999 is the last it accepts.
    // Position 1000 is valid here and is handled without it.
    if (m_lengthKnown && position == m_numOfSourceSamples)
    {
        m_streamEnded = true; // nothing left to read
        return true;
    }
    if (!m_initialised && !restart())
    {
        m_seekFailed = true;
        return false;
    }
    m_streamEnded = false;
    // During this call the library passes the target's frame to the write callback, cut to begin
    // at the target. It waits in m_kept for the next read, which makes the seek sample-exact.
    if (FLAC__stream_decoder_seek_absolute(m_decoder, FLAC__uint64(position)))
        return true;
    // The library decodes again only after a flush.
    m_keptCount = 0;
    // If the flush fails too, the library is finished, so the next seek goes through restart.
    if (!FLAC__stream_decoder_flush(m_decoder))
        finish();
    m_seekFailed = true;
    return false;
}
} // namespace velk::files

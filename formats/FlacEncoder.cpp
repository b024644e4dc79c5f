/*
 * Feeds float blocks to libFLAC and passes the bytes it produces to an output stream.
 * createStreamEncoder checks the format, sets the library up and lets it write the header, write
 * turns each block into interleaved integers, and closeEncoder finishes the stream. The library
 * reaches the stream only through the static functions of Callbacks, which get the FlacEncoder
 * back from the data pointer, so m_stream has to stay set until the library has finished. The
 * first library error is kept as text, because its state is lost once the library object is
 * deleted, and getWarnings reports it later.
 */
#include "formats/FlacEncoder.h"

#include "core/Localization.h"
#include "formats/Metadata.h"

#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace velk::files
{
struct FlacEncoder::Callbacks
{
    static FlacEncoder& self(void* data) { return *static_cast<FlacEncoder*>(data); }

    static FLAC__StreamEncoderWriteStatus write(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes,
                                                uint32_t, uint32_t, void* data)
    {
        FlacEncoder& e = self(data);
        // The stream takes an int count, so larger buffers go out in pieces of at most 2^30 bytes.
        while (bytes > 0)
        {
            const int chunk = int(std::min<size_t>(bytes, size_t(1) << 30));
            if (e.m_stream->write(buffer, chunk) != chunk)
            {
                // The fatal status puts the library into its client error state, which
                // noteLibraryError leaves out, so a failed write is not reported twice.
                e.reportWriteFailure();
                return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
            }
            buffer += chunk;
            bytes -= size_t(chunk);
        }
        return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    }

    // "Unsupported" is no failure for the library: it then leaves the stream information as first
    // written instead of completing it at the end.
    static FLAC__StreamEncoderSeekStatus seek(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* data)
    {
        FlacEncoder& e = self(data);
        if (!e.m_stream->canSeek())
            return FLAC__STREAM_ENCODER_SEEK_STATUS_UNSUPPORTED;
        if (offset > FLAC__uint64(LLONG_MAX) || !e.m_stream->setPosition((long long)offset))
        {
            e.reportWriteFailure();
            return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
        }
        return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
    }

    static FLAC__StreamEncoderTellStatus tell(const FLAC__StreamEncoder*, FLAC__uint64* offset, void* data)
    {
        FlacEncoder& e = self(data);
        if (!e.m_stream->canSeek())
            return FLAC__STREAM_ENCODER_TELL_STATUS_UNSUPPORTED;
        const long long position = e.m_stream->getPosition();
        if (position < 0)
            return FLAC__STREAM_ENCODER_TELL_STATUS_ERROR;
        *offset = FLAC__uint64(position);
        return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
    }
};

FlacEncoder::FlacEncoder() = default;

FlacEncoder::~FlacEncoder()
{
    // The result of closing is lost here; a caller who needs to know about a failed finish calls
    // closeEncoder first.
    if (m_encoder != nullptr)
        FlacEncoder::closeEncoder();
}

int FlacEncoder::bitsPerSampleOf(audio::NumberFormat format)
{
    using audio::NumberFormat;
    switch (format)
    {
        case NumberFormat::UInt8:
        case NumberFormat::Int8: return 8;
        case NumberFormat::Int16: return 16;
        case NumberFormat::Int24: return 24;
        case NumberFormat::Int32:
        case NumberFormat::Float32: return 32;
        case NumberFormat::Float64: return 64;
    }
    return 0;
}

std::string FlacEncoder::getLibraryErrorWarning(const std::string& error)
{
    std::string text = localization::translate("The FLAC encoder reported an error: #ERROR#");
    const std::string token = "#ERROR#";
    // The search goes on behind the inserted text. Otherwise an error text that itself contains
    // the token would be replaced without end.
    for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at + error.size()))
        text.replace(at, token.size(), error);
    return text;
}

// Keeps the first error only, as later ones usually follow from it. It has to run before release,
// which deletes the object that holds the state.
void FlacEncoder::noteLibraryError()
{
    if (m_encoder == nullptr || !m_libraryError.empty())
        return;
    const auto state = FLAC__stream_encoder_get_state(m_encoder);
    // A failed write (client error) has its own warning.
    if (state != FLAC__STREAM_ENCODER_OK && state != FLAC__STREAM_ENCODER_UNINITIALIZED
        && state != FLAC__STREAM_ENCODER_CLIENT_ERROR)
        m_libraryError = FLAC__StreamEncoderStateString[state];
}

// The encoder goes first: it refers to the comment block without owning it, so the block must
// outlive it.
void FlacEncoder::release()
{
    if (m_encoder != nullptr)
        FLAC__stream_encoder_delete(m_encoder);
    m_encoder = nullptr;
    if (m_comments != nullptr)
        FLAC__metadata_object_delete(m_comments);
    m_comments = nullptr;
}

bool FlacEncoder::createStreamEncoder(std::shared_ptr<OutputStream> stream, const audio::AudioFormat& format)
{
    if (m_encoder != nullptr || stream == nullptr)
        return false;
    m_libraryError.clear();
    // Noted here and again on closing, so metadata present at either time leads to a warning.
    m_unsupported.note(*this, m_anchors);

    const int channels = format.getNumOfChannels();
    const auto numberFormat = getProperty<audio::NumberFormat>(metadata::SampleNumberFormat, audio::NumberFormat::Int16);
    const int bits = bitsPerSampleOf(numberFormat);
    // The library takes whole rates, so 44099.6 becomes 44100. The negated comparison below also
    // rejects NaN, which "rate < 1.0" would let through.
    const double rate = std::round(format.sampleRate);
    if (channels < 1 || channels > int(FLAC__MAX_CHANNELS) || bits < 8 || bits > MaxBitsPerSample || !(rate >= 1.0)
        || rate > double(FLAC__MAX_SAMPLE_RATE))
        return false;
    const int level = std::clamp(getProperty<int>(CompressionLevel, 5), 0, 8);
    // Reads the texts first: a text of the wrong type throws before anything is made.
    const auto comments = vorbis_comments::getCommentsToWrite(*this);

    m_encoder = FLAC__stream_encoder_new();
    if (m_encoder == nullptr)
        return false;
    // These settings are accepted only before the library is initialised. With verification on,
    // the library decodes its own output and fails when it differs from the input.
    bool ok = FLAC__stream_encoder_set_verify(m_encoder, true)
              && FLAC__stream_encoder_set_compression_level(m_encoder, uint32_t(level))
              && FLAC__stream_encoder_set_channels(m_encoder, uint32_t(channels))
              && FLAC__stream_encoder_set_bits_per_sample(m_encoder, uint32_t(bits))
              && FLAC__stream_encoder_set_sample_rate(m_encoder, uint32_t(rate));
    if (ok && !comments.empty())
    {
        m_comments = FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
        ok = m_comments != nullptr;
        for (const auto& [name, value] : comments)
        {
            if (!ok)
                break;
            // The entry only points into this local text. The last argument of the append call
            // makes the library copy it, so the text may end with the loop pass.
            std::string text = name + "=" + value;
            FLAC__StreamMetadata_VorbisComment_Entry entry;
            entry.length = FLAC__uint32(text.size());
            entry.entry = reinterpret_cast<FLAC__byte*>(text.data());
            ok = FLAC__metadata_object_vorbiscomment_append_comment(m_comments, entry, true);
        }
        if (ok)
            ok = FLAC__stream_encoder_set_metadata(m_encoder, &m_comments, 1);
    }
    // Both must be set before the library is initialised, since that call already writes the
    // header through the callbacks.
    m_stream = std::move(stream);
    m_format = format;
    if (ok)
        ok = FLAC__stream_encoder_init_stream(m_encoder, &Callbacks::write, &Callbacks::seek, &Callbacks::tell,
                                              nullptr, this)
             == FLAC__STREAM_ENCODER_INIT_STATUS_OK;
    if (!ok)
    {
        release();
        m_stream.reset();
        return false;
    }
    // Samples of 24 bits pass through the 32-bit container and are shifted down in write.
    m_bitsPerSample = bits;
    // The same quantiser as the other integer formats, into the width's container.
    m_converter.setFormat(bits == 8 ? audio::NumberFormat::Int8
                                    : bits == 16 ? audio::NumberFormat::Int16 : audio::NumberFormat::Int32,
                          false);
    return true;
}

void FlacEncoder::write(const audio::Signal32& block)
{
    if (m_encoder == nullptr)
        return;
    const int n = block.getNumOfSamples();
    const int channels = m_format.getNumOfChannels();
    // Surplus rows of the block are ignored; missing ones are filled with zeros further down.
    const int available = std::min(block.getNumOfChannels(), channels);
    if (n <= 0 || block.getData() == nullptr)
        return;

    // The scan stops at the first row that clips and is skipped once clipping is known. A peak of
    // exactly 1.0 does not count.
    if (!hasClipped())
        for (int c = 0; c < available; ++c)
        {
            const float* row = block.getReadPointer(c);
            float peak = 0.0f;
            for (int i = 0; i < n; ++i)
                peak = std::max(peak, std::fabs(row[i]));
            if (peak > 1.0f)
            {
                setClipping();
                break;
            }
        }

    // Both buffers only grow, so they may be longer than this block and hold old samples behind
    // it; the loops therefore go by count, not by the vector sizes.
    const std::size_t count = std::size_t(n) * std::size_t(channels);
    const int bytesPerSample = m_converter.getBytesPerSample();
    if (m_bytes.size() < count * std::size_t(bytesPerSample))
        m_bytes.resize(count * std::size_t(bytesPerSample));
    if (m_interleaved.size() < count)
        m_interleaved.resize(count);
    // Each row is written with a stride of the channel count. In 16-bit stereo the second row
    // starts at byte 2 and fills bytes 2, 6, 10 and so on.
    for (int c = 0; c < available; ++c)
        m_converter.encode(block.getReadPointer(c), m_bytes.data() + std::size_t(c) * std::size_t(bytesPerSample), n,
                           channels);

    int32_t* out = m_interleaved.data();
    const uint8_t* in = m_bytes.data();
    // The library wants each sample sign-extended in 32 bits: the byte 0xFF has to become -1, not
    // 255.
    if (m_bitsPerSample == 8)
        for (std::size_t i = 0; i < count; ++i)
            out[i] = int8_t(in[i]);
    else if (m_bitsPerSample == 16)
        for (std::size_t i = 0; i < count; ++i)
        {
            int16_t v;
            std::memcpy(&v, in + 2 * i, 2);
            out[i] = v;
        }
    else
        for (std::size_t i = 0; i < count; ++i)
        {
            // For example 0x12345600 becomes 0x123456, and -256 becomes -1 because the shift keeps
            // the sign.
            int32_t v;
            std::memcpy(&v, in + 4 * i, 4);
            out[i] = v >> 8; // the upper 24 bits, as the 24-bit formats store them
        }
    // No row was encoded for these channels, so their places hold leftovers from m_bytes until
    // they are cleared here.
    for (int c = available; c < channels; ++c)
        for (int i = 0; i < n; ++i)
            out[std::size_t(i) * std::size_t(channels) + std::size_t(c)] = 0;

    // The library counts samples per channel, so it gets n and not count.
    if (!FLAC__stream_encoder_process_interleaved(m_encoder, out, uint32_t(n)))
    {
        noteLibraryError();
        reportWriteFailure();
    }
}

bool FlacEncoder::closeEncoder()
{
    bool ok = true;
    if (m_encoder != nullptr)
    {
        m_unsupported.note(*this, m_anchors);
        // Finishing still writes the last frame and seeks back to the header, so the stream may be
        // let go only afterwards.
        if (!FLAC__stream_encoder_finish(m_encoder))
        {
            noteLibraryError();
            reportWriteFailure();
            ok = false;
        }
        release();
    }
    m_stream.reset();
    m_bytes = {};
    m_interleaved = {};
    // Called before the results are combined, so that the base is closed even when the library
    // failed.
    const bool baseOk = BaseAudioEncoder::closeEncoder();
    return ok && baseOk;
}

void FlacEncoder::getWarnings(std::list<std::string>& warnings)
{
    BaseAudioEncoder::getWarnings(warnings);
    if (!m_libraryError.empty())
        warnings.push_back(getLibraryErrorWarning(m_libraryError));
    // The error is reported once, while metadata still present is noted again below and warned
    // about at each call.
    m_libraryError.clear();
    m_unsupported.note(*this, m_anchors);
    m_unsupported.appendWarnings(warnings);
}
} // namespace velk::files

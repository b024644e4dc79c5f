/*
 * Decodes an Ogg Opus stream into float rows by driving opusfile through callbacks that read the
 * owned input stream. openStream sets up the format, channel map, length and metadata; read then
 * pulls packets into an interleaved buffer and hands them out in blocks of the caller's size.
 * m_position counts frames delivered, not frames decoded, so a seek that moves has to drop the
 * buffer. A failed seek sets m_seekFailed, which silences read until a later seek succeeds.
 */
#include "formats/OggOpusDecoder.h"
#include "formats/StreamSeek.h"

#include "formats/FlacVorbisComments.h"
#include "formats/OggVorbisChannelOrder.h"

#include <opusfile.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <string_view>

namespace velk::files
{
struct OggOpusDecoder::Callbacks : StreamCallbacks<OggOpusDecoder::Callbacks>
{
    static InputStream& stream(void* source) { return *static_cast<OggOpusDecoder*>(source)->m_stream; }

    static int read(void* source, unsigned char* buffer, int bytes)
    {
        const int got = stream(source).read(buffer, bytes);
        // A stream error is turned into 0, which opusfile takes as the end of the data and not as
        // a read failure.
        return std::max(got, 0);
    }

};

OggOpusDecoder::OggOpusDecoder() = default;

OggOpusDecoder::~OggOpusDecoder()
{
    OggOpusDecoder::close();
}

bool OggOpusDecoder::openStream(std::shared_ptr<InputStream> stream)
{
    close();
    if (stream == nullptr)
        return false;
    m_stream = std::move(stream);
    const OpusFileCallbacks callbacks{&Callbacks::read, &Callbacks::seek<opus_int64>, &Callbacks::tell<opus_int64>,
                                      &Callbacks::close};
    int error = 0;
    // The library gets this object as its source and reads headers during the call, so m_stream
    // has to be set before.
    m_file = op_open_callbacks(this, &callbacks, nullptr, 0, &error);
    if (m_file == nullptr)
    {
        close();
        return false;
    }
    const int channels = op_channel_count(m_file, -1);
    if (channels < 1)
    {
        close();
        return false;
    }
    // Mapping family 1 (and 0) use the Vorbis order; other families have none.
    const OpusHead* head = op_head(m_file, -1);
    if (head != nullptr && head->mapping_family <= 1)
        m_format = vorbis_order::getDecodedFormat(channels, OutputSampleRate, m_fileToChannel);
    else
    {
        m_format = audio::AudioFormat(channels, OutputSampleRate);
        m_fileToChannel.resize(std::size_t(channels));
        for (int c = 0; c < channels; ++c)
            m_fileToChannel[std::size_t(c)] = c;
    }
    const opus_int64 total = op_pcm_total(m_file, -1);
    // A negative result is an error code, for instance when the stream cannot seek; the length is
    // then given as 0.
    m_numOfSourceSamples = total > 0 ? (long long)total : 0;

    if (const OpusTags* tags = op_tags(m_file, -1))
        for (int i = 0; i < tags->comments; ++i)
            if (tags->user_comments[i] != nullptr && tags->comment_lengths[i] > 0)
                vorbis_comments::applyComment(
                    *this, std::string_view(tags->user_comments[i], std::size_t(tags->comment_lengths[i])));

    m_buffer.assign(std::size_t(BufferSamples) * std::size_t(channels), 0.0f);
    m_bufferStart = m_bufferCount = 0;
    m_position = 0;
    m_seekFailed = false;
    return true;
}

void OggOpusDecoder::close()
{
    // Freeing the file can still run the callbacks, which dereference m_stream, so it has to come
    // before the stream is dropped.
    if (m_file != nullptr)
        op_free(m_file);
    m_file = nullptr;
    m_bufferCount = 0;
    if (m_stream != nullptr)
        m_stream->close();
    m_stream.reset();
}

int OggOpusDecoder::read(audio::Signal32& block)
{
    const int length = block.getNumOfSamples();
    if (length <= 0 || block.getData() == nullptr)
        return 0;
    const int channels = block.getNumOfChannels();
    float* const* rows = block.getWritePointers();
    const int ownChannels = m_format.getNumOfChannels();

    int total = 0;
    int holes = 0;
    while (m_file != nullptr && !m_seekFailed && total < length)
    {
        // Serves buffered frames before decoding more. With packets of 960 frames, a block of 1024
        // takes 960, decodes again and takes 64, which leaves m_bufferStart at 64 and
        // m_bufferCount at 896 for the next call.
        if (m_bufferCount > 0)
        {
            const int take = std::min(m_bufferCount, length - total);
            const int stride = m_bufferChannels;
            const float* first = m_buffer.data() + std::size_t(m_bufferStart) * std::size_t(stride);
            const float* sources[255]; // the most channels an Opus stream has
            for (int k = 0; k < stride; ++k)
                sources[k] = first + k;
            // The channel map was built for the channel count found on opening, so a chained link
            // with another count goes in unmapped.
            vorbis_order::placeFrames(rows, channels, total, take, sources, stride, stride, stride == ownChannels,
                                      m_fileToChannel);
            total += take;
            m_bufferStart += take;
            m_bufferCount -= take;
            continue;
        }
        int link = -1;
        const int n = op_read_float(m_file, m_buffer.data(), int(m_buffer.size()), &link);
        // The count starts again with each call: the 65th hole falls through to the break and ends
        // this block, but not later ones.
        if (n == OP_HOLE && ++holes <= 64)
            continue; // lost data: go on with what follows
        if (n <= 0)
            break;
        m_bufferChannels = std::max(op_channel_count(m_file, link), 1);
        m_bufferStart = 0;
        m_bufferCount = n;
    }
    for (int c = 0; c < channels; ++c)
        std::fill(rows[c] + total, rows[c] + length, 0.0f);
    m_position += total;
    return total;
}

bool OggOpusDecoder::setPosition(long long position)
{
    if (m_file == nullptr)
        return false;
    // After a failed seek m_position already holds the position asked for, so the flag is tested
    // too; otherwise a retry would report success without seeking.
    if (position == m_position && !m_seekFailed)
        return true;
    m_position = position;
    m_bufferCount = 0;
    m_seekFailed = position < 0 || op_pcm_seek(m_file, ogg_int64_t(position)) != 0;
    return !m_seekFailed;
}
} // namespace velk::files

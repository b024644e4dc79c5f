/*
 * Decodes Ogg Vorbis through vorbisfile, whose callbacks read the owned input stream. openStream
 * validates the setup and takes over format, length and comments; read then copies the library's
 * planar output straight into the caller's rows, with no buffer in between. Two flags silence
 * read: m_seekFailed lasts until a seek succeeds, while m_broken marks a decoder that can no
 * longer be used and lasts until the next successful openStream. m_open tells whether the library
 * holds state that close has to clear.
 */
#include "formats/OggVorbisDecoder.h"
#include "formats/StreamSeek.h"

#include "core/audio/NumberFormat.h"
#include "formats/FlacVorbisComments.h"
#include "formats/Metadata.h"
#include "formats/OggVorbisChannelOrder.h"
#include "formats/OggVorbisSetupCheck.h"

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace velk::files
{
struct OggVorbisDecoder::Callbacks : StreamCallbacks<OggVorbisDecoder::Callbacks>
{
    static InputStream& stream(void* source) { return *static_cast<OggVorbisDecoder*>(source)->m_stream; }

    static size_t read(void* buffer, size_t size, size_t count, void* source)
    {
        if (size == 0 || count == 0)
            return 0;
        // The stream takes an int, so the request is cut to the largest multiple of size that
        // fits: for a size of 4 that is 2147483644 bytes. Like fread, the function returns whole
        // elements, not bytes.
        const size_t bytes = std::min(size * count, size_t(INT_MAX) / size * size);
        const int got = stream(source).read(buffer, int(bytes));
        return got > 0 ? size_t(got) / size : 0;
    }

};

OggVorbisDecoder::OggVorbisDecoder() = default;

OggVorbisDecoder::~OggVorbisDecoder()
{
    // The class is named because virtual dispatch no longer reaches a derived class during
    // destruction.
    OggVorbisDecoder::close();
}

bool OggVorbisDecoder::openStream(std::shared_ptr<InputStream> stream)
{
    close();
    if (stream == nullptr)
        return false;
    m_stream = std::move(stream);
    m_file = std::make_unique<OggVorbis_File>();
    const ov_callbacks callbacks{&Callbacks::read, &Callbacks::seek<ogg_int64_t>, &Callbacks::close,
                                 &Callbacks::tell<long>};
    if (ov_open_callbacks(this, m_file.get(), nullptr, 0, callbacks) != 0)
    {
        // The library has released its state.
        m_file.reset();
        // m_open is still false here, so close drops the stream without calling ov_clear on the
        // state just released.
        close();
        return false;
    }
    // Set before the checks that follow, so that their calls to close also clear the library.
    m_open = true;
    // The library would fail on some damaged setups only while decoding.
    if (!vorbis_setup::checkStream(*m_stream))
    {
        close();
        return false;
    }
    const vorbis_info* info = ov_info(m_file.get(), -1);
    if (info == nullptr || info->channels < 1 || info->rate < 1)
    {
        close();
        return false;
    }
    m_format = vorbis_order::getDecodedFormat(info->channels, double(info->rate), m_fileToChannel);
    const ogg_int64_t total = ov_pcm_total(m_file.get(), -1);
    // A negative total is an error code, and the length is then given as 0.
    m_numOfSourceSamples = total > 0 ? (long long)total : 0;

    if (const vorbis_comment* comments = ov_comment(m_file.get(), -1))
        for (int i = 0; i < comments->comments; ++i)
            if (comments->user_comments[i] != nullptr && comments->comment_lengths[i] > 0)
                vorbis_comments::applyComment(
                    *this, std::string_view(comments->user_comments[i], std::size_t(comments->comment_lengths[i])));
    setProperty(metadata::SampleNumberFormat, Variant(audio::NumberFormat::Int16), true);
    m_position = 0;
    m_seekFailed = false;
    m_broken = false;
    return true;
}

void OggVorbisDecoder::close()
{
    // ov_clear can still run the callbacks, which need m_stream, and it needs the structure m_file
    // owns, so both are dropped afterwards.
    if (m_open)
        ov_clear(m_file.get());
    m_open = false;
    m_file.reset();
    if (m_stream != nullptr)
        m_stream->close();
    m_stream.reset();
}

int OggVorbisDecoder::read(audio::Signal32& block)
{
    const int length = block.getNumOfSamples();
    if (length <= 0 || block.getData() == nullptr)
        return 0;
    const int channels = block.getNumOfChannels();
    float* const* rows = block.getWritePointers();
    const int ownChannels = m_format.getNumOfChannels();

    int total = 0;
    int holes = 0;
    while (m_open && !m_seekFailed && !m_broken && total < length)
    {
        float** pcm = nullptr;
        int link = -1;
        // The library returns at most the frames still missing, and pcm points into its own
        // buffers, which hold good only until the next call; the frames are therefore placed at
        // once.
        const long n = ov_read_float(m_file.get(), &pcm, length - total, &link);
        if (n == OV_HOLE && ++holes <= 64)
            continue; // lost data: go on with what follows
        // Too many holes end this block without marking the decoder broken, so a later read may go
        // on. Other errors are final.
        if (n < 0 && n != OV_HOLE)
            m_broken = true;
        if (n <= 0)
            break;
        const vorbis_info* info = ov_info(m_file.get(), link);
        // Without link information the count is 0, and placeFrames then writes silence for these n
        // frames, which keeps the position in step.
        const int linkChannels = info != nullptr ? info->channels : 0;
        // A link of another channel count (chained file) keeps its own order.
        vorbis_order::placeFrames(rows, channels, total, int(n), pcm, linkChannels, 1, linkChannels == ownChannels,
                                  m_fileToChannel);
        total += int(n);
    }
    // Whatever ended the loop, the rest of the block is cleared, and the position advances by the
    // decoded frames alone.
    for (int c = 0; c < channels; ++c)
        std::fill(rows[c] + total, rows[c] + length, 0.0f);
    m_position += total;
    return total;
}

bool OggVorbisDecoder::setPosition(long long position)
{
    if (!m_open)
        return false;
    if (position == m_position && !m_seekFailed)
        return true;
    // The position is stored even if the seek fails, so getPosition reports what was asked for.
    m_position = position;
    // A broken decoder is not handed to the library again; the seek fails at once.
    if (m_broken || position < 0)
    {
        m_seekFailed = true;
        return false;
    }
    const int result = ov_pcm_seek(m_file.get(), ogg_int64_t(position));
    // Only a position out of range leaves the library as it was.
    if (result != 0 && result != OV_EINVAL)
        m_broken = true;
    // A position past the end fails with OV_EINVAL and sets this flag alone, so a following seek
    // within range makes read work again.
    m_seekFailed = result != 0;
    return !m_seekFailed;
}
} // namespace velk::files

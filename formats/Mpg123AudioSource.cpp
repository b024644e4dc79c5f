#include "formats/Mpg123AudioSource.h"

#include <mpg123.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <mutex>

namespace velk::files::platform
{
namespace
{
// Frames decoded ahead of a seek target (see open).
constexpr long seekPreFrames = 16;

void initialiseLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { mpg123_init(); });
}

uint32_t bigEndian32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

struct FrameHeader
{
    int version = 0; // 1 MPEG-1, 2 MPEG-2, 3 MPEG-2.5
    int layer = 0;
    int sampleRate = 0;
    int length = 0; // bytes of the whole frame
};

// A fixed-bit-rate frame header; false for free format and reserved values.
bool parseFrameHeader(uint32_t h, FrameHeader& out)
{
    if ((h & 0xFFE00000u) != 0xFFE00000u)
        return false;
    const int versionBits = int(h >> 19) & 3;
    const int layerBits = int(h >> 17) & 3;
    const int bitrateIndex = int(h >> 12) & 15;
    const int rateIndex = int(h >> 10) & 3;
    const int padding = int(h >> 9) & 1;
    if (versionBits == 1 || layerBits == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3
        || (h & 3) == 2)
        return false;

    static const int bitrates[2][3][14] = {
        {{32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
         {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
         {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
        {{32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
         {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
         {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
    static const int rates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};

    out.version = versionBits == 3 ? 1 : versionBits == 2 ? 2 : 3;
    out.layer = 4 - layerBits;
    out.sampleRate = rates[out.version - 1][rateIndex];
    const int kbps = bitrates[out.version == 1 ? 0 : 1][out.layer - 1][bitrateIndex - 1];
    const int bitsPerSecond = kbps * 1000;
    if (out.layer == 1)
        out.length = (12 * bitsPerSecond / out.sampleRate + padding) * 4;
    else if (out.layer == 3 && out.version != 1)
        out.length = 72 * bitsPerSecond / out.sampleRate + padding;
    else
        out.length = 144 * bitsPerSecond / out.sampleRate + padding;
    return out.length > 4;
}
} // namespace

// The stream and where the decoder reads: others may move the stream between
// two reads.
struct Mpg123AudioSource::Input
{
    InputStream* stream;
    long long position;
};

namespace
{
mpg123_ssize_t readCallback(void* handle, void* buffer, size_t count)
{
    auto* input = static_cast<Mpg123AudioSource::Input*>(handle);
    InputStream* stream = input->stream;
    if (stream->canSeek() && stream->getPosition() != input->position && !stream->setPosition(input->position))
        return -1;
    const int asked = int(std::min<size_t>(count, size_t(INT_MAX / 2)));
    const int got = stream->read(buffer, asked);
    if (got <= 0)
        return 0;
    input->position += got;
    return got;
}

off_t seekCallback(void* handle, off_t offset, int whence)
{
    auto* input = static_cast<Mpg123AudioSource::Input*>(handle);
    InputStream* stream = input->stream;
    if (!stream->canSeek())
        return -1;
    long long target = offset;
    if (whence == SEEK_CUR)
        target += input->position;
    else if (whence == SEEK_END)
    {
        const long long length = stream->getLength();
        if (length < 0)
            return -1;
        target += length;
    }
    else if (whence != SEEK_SET)
        return -1;
    // Nothing lies past the end; a memory stream would grow to get there.
    const long long length = stream->getLength();
    if (target < 0 || (length >= 0 && target > length) || !stream->setPosition(target))
        return -1;
    input->position = target;
    return off_t(target);
}
} // namespace

bool Mpg123AudioSource::looksLikeMpegAudio(const uint8_t* data, std::size_t size)
{
    if (data == nullptr || size < 4)
        return false;
    if (size >= 10 && data[0] == 'I' && data[1] == 'D' && data[2] == '3' && data[3] < 0xFF && data[4] < 0xFF
        && (data[6] | data[7] | data[8] | data[9]) < 0x80)
        return true;
    FrameHeader first;
    if (!parseFrameHeader(bigEndian32(data), first))
        return false;
    const std::size_t next = std::size_t(first.length);
    FrameHeader second;
    if (next + 4 > size || !parseFrameHeader(bigEndian32(data + next), second))
        return false;
    return second.version == first.version && second.layer == first.layer && second.sampleRate == first.sampleRate;
}

std::unique_ptr<Mpg123AudioSource> Mpg123AudioSource::open(std::shared_ptr<InputStream> stream)
{
    if (stream == nullptr)
        return {};
    std::unique_ptr<Mpg123AudioSource> source(new Mpg123AudioSource());
    source->m_stream = std::move(stream);
    if (!source->start())
        return {};
    return source;
}

Mpg123AudioSource::~Mpg123AudioSource()
{
    if (m_handle != nullptr)
    {
        mpg123_close(m_handle);
        mpg123_delete(m_handle);
    }
}

bool Mpg123AudioSource::start()
{
    initialiseLibrary();
    if (m_stream->canSeek() && !m_stream->setPosition(0))
        return false;
    m_input = std::make_unique<Input>(Input{m_stream.get(), m_stream->getPosition()});

    int error = MPG123_OK;
    m_handle = mpg123_new(nullptr, &error);
    if (m_handle == nullptr)
        return false;
    // Gapless, nothing printed.
    if (mpg123_param(m_handle, MPG123_FLAGS, MPG123_GAPLESS | MPG123_QUIET, 0.0) != MPG123_OK)
        return false;
    // A seek decodes this many frames before its target, so that the bit
    // reservoir (up to 511 bytes of earlier frames, many frames of a low-rate
    // file) and the filter banks are as a straight decode leaves them.
    if (mpg123_param(m_handle, MPG123_PREFRAMES, seekPreFrames, 0.0) != MPG123_OK)
        return false;
    // Float output at whatever rate and channel count the file has.
    mpg123_format_none(m_handle);
    const long* rates = nullptr;
    size_t rateCount = 0;
    mpg123_rates(&rates, &rateCount);
    for (size_t i = 0; i < rateCount; ++i)
        mpg123_format(m_handle, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);

    if (mpg123_replace_reader_handle(m_handle, readCallback, seekCallback, nullptr) != MPG123_OK
        || mpg123_open_handle(m_handle, m_input.get()) != MPG123_OK)
        return false;

    long rate = 0;
    int channels = 0;
    int encoding = 0;
    if (mpg123_getformat(m_handle, &rate, &channels, &encoding) != MPG123_OK || rate <= 0
        || double(rate) > MaxSampleRate || channels < 1 || channels > 2 || encoding != MPG123_ENC_FLOAT_32)
        return false;
    // Keep that format for the whole file: a damaged frame header that
    // claims another rate or channel count is converted, not taken for the
    // end of the stream.
    mpg123_format_none(m_handle);
    if (mpg123_format(m_handle, rate, channels, MPG123_ENC_FLOAT_32) != MPG123_OK
        || mpg123_param(m_handle, MPG123_FORCE_RATE, rate, 0.0) != MPG123_OK)
        return false;

    // Index every frame: an exact length and exact seeks. A stream that
    // cannot seek keeps the length its header or size suggests.
    if (m_stream->canSeek() && mpg123_scan(m_handle) != MPG123_OK)
        return false;
    const off_t length = mpg123_length(m_handle);
    if (length < 0)
        return false;

    m_rate = rate;
    m_channels = channels;
    m_length = length;
    m_position = 0;
    return true;
}

int Mpg123AudioSource::decode(float* const* rows, int maxFrames)
{
    if (m_failed)
        return -1;
    const long long left = m_length - m_position;
    const int wanted = int(std::min<long long>(std::max(maxFrames, 0), std::max(left, 0LL)));
    int done = 0;
    int idle = 0; // decoder calls in a row that gave nothing
    while (done < wanted)
    {
        if (m_frameOffset >= m_frameFrames)
        {
            // The next frame, deinterleaved straight from the decoder's buffer.
            off_t number = 0;
            unsigned char* audio = nullptr;
            size_t bytes = 0;
            const int result = mpg123_decode_frame(m_handle, &number, &audio, &bytes);
            if (result != MPG123_OK && result != MPG123_NEW_FORMAT)
            {
                // The end, or a hard failure: what came before is delivered,
                // a failure is reported by the next call.
                if (result != MPG123_DONE)
                    m_failed = true;
                break;
            }
            m_frameData = reinterpret_cast<const float*>(audio);
            m_frameFrames = audio != nullptr ? bytes / (sizeof(float) * std::size_t(m_channels)) : 0;
            m_frameOffset = 0;
            if (m_frameFrames == 0 && ++idle > 64)
                break;
            continue;
        }
        idle = 0;
        const int take = int(std::min<std::size_t>(std::size_t(wanted - done), m_frameFrames - m_frameOffset));
        const float* in = m_frameData + m_frameOffset * std::size_t(m_channels);
        if (m_channels == 1)
            std::copy_n(in, take, rows[0] + done);
        else
            for (int i = 0; i < take; ++i)
            {
                rows[0][done + i] = in[2 * i];
                rows[1][done + i] = in[2 * i + 1];
            }
        m_frameOffset += std::size_t(take);
        done += take;
    }
    m_position += done;
    if (done == 0 && m_failed)
        return -1;
    return done;
}

bool Mpg123AudioSource::seek(long long frame)
{
    if (frame < 0 || frame > m_length)
        return false;
    m_frameOffset = m_frameFrames = 0;
    const off_t result = mpg123_seek(m_handle, off_t(frame), SEEK_SET);
    if (result < 0)
    {
        // Where the decoder stands now is not known: restart from the top.
        if (mpg123_seek(m_handle, 0, SEEK_SET) == 0)
            m_position = 0;
        else
            m_failed = true;
        return false;
    }
    m_position = result;
    m_failed = false;
    return result == frame;
}
} // namespace velk::files::platform

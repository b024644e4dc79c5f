/*
 * Encodes float audio blocks to MP3 on an output stream, with ID3 tags around the audio. Opening
 * sets LAME up, writes the ID3v2 tag and notes where the audio begins; each block is then encoded
 * into one shared buffer and written straight on. Closing flushes LAME, appends the ID3v1 tag and
 * seeks back to fill in the LAME tag frame. A non-null m_lame marks an open file: blocks are
 * ignored without it, and a second open is refused while it is set.
 */
#include "formats/LameEncoder.h"

#include "core/Localization.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <mutex>

namespace velk::files
{
namespace
{
constexpr int FlushBufferSize = 8192;
} // namespace

LameEncoder::LameEncoder() = default;

LameEncoder::~LameEncoder()
{
    if (m_lame != nullptr)
        closeEncoder();
}

std::string LameEncoder::getAnchorsWarning()
{
    return localization::translate("Anchors are not supported by the file format. The file was saved without these.");
}

// Frees the half-made encoder and drops the stream, so the object can be opened again. Returns
// false so that callers can end with "return fail()".
bool LameEncoder::fail()
{
    if (m_lame != nullptr)
        lame_close(m_lame);
    m_lame = nullptr;
    m_stream.reset();
    return false;
}

bool LameEncoder::setUp(const audio::AudioFormat& format)
{
    // LAME fills shared tables while it sets an encoder up.
    static std::mutex setUpLock;
    // Held until lame_init_params has returned, so two encoders are never set up at once.
    const std::lock_guard<std::mutex> lock(setUpLock);
    m_lame = lame_init();
    if (m_lame == nullptr)
        return false;
    const int channels = format.getNumOfChannels();
    lame_set_in_samplerate(m_lame, int(std::round(format.sampleRate)));
    lame_set_num_channels(m_lame, channels);

    // Used by the constant and average modes; the variable mode goes by VbrQuality instead.
    const int bitrate = getProperty<int>(Mp3FileFormat::Bitrate, 128);
    switch (getProperty<BitRateMode>(Mp3FileFormat::BitrateMode, BitRateMode::Constant))
    {
        case BitRateMode::Constant:
            lame_set_VBR(m_lame, vbr_off);
            lame_set_brate(m_lame, bitrate);
            break;
        case BitRateMode::Average:
            // A preset given in kbps is LAME's average bit-rate preset.
            lame_set_preset(m_lame, bitrate);
            break;
        case BitRateMode::Variable:
            lame_set_VBR(m_lame, vbr_default);
            lame_set_VBR_q(m_lame, getProperty<int>(Mp3FileFormat::VbrQuality, 5));
            break;
        default:
            break; // LAME's own defaults
    }
    // The ID3 tags are written by m_id3, so LAME must not add its own to the encoded bytes.
    lame_set_write_id3tag_automatic(m_lame, 0);
    lame_set_bWriteVbrTag(m_lame, m_writeLameTag ? 1 : 0);
    lame_set_mode(m_lame, channels == 1 ? MONO : getProperty<MPEG_mode_e>(Mp3FileFormat::ChannelMode, STEREO));
    // A negative result means LAME refused the settings. The handle stays in m_lame for the caller
    // to release through fail().
    return lame_init_params(m_lame) >= 0;
}

bool LameEncoder::createStreamEncoder(std::shared_ptr<OutputStream> stream, const audio::AudioFormat& format)
{
    if (m_lame != nullptr || stream == nullptr)
        return false;
    m_stream = stream;
    m_format = format;
    const int channels = format.getNumOfChannels();
    if (channels < 1 || channels > 2)
        return fail();
    const double rate = std::round(format.sampleRate);
    // Written as a negated range so that NaN is refused too. 0.4 rounds to 0 and is refused; the
    // upper bound keeps the int cast in setUp() valid.
    if (!(rate >= 1.0 && rate <= double(INT_MAX)))
        return fail();

    // The LAME tag can only be put in place on a stream that seeks back.
    m_writeLameTag = stream->canSeek();
    // Comes before the ID3v2 tag, so refused settings leave the stream without a byte written.
    if (!setUp(format))
        return fail();

    // m_id3 keeps these values after the ID3v2 tag is out; closeEncoder() writes the ID3v1 tag
    // from them.
    for (const auto& [id, value] : getValues())
        m_id3.setProperty(id, value, true);
    if (!m_id3.writeToStream(stream, 2))
    {
        reportWriteFailure();
        return fail();
    }
    m_audioStart = stream->getPosition();
    return true;
}

void LameEncoder::writeBytes(const unsigned char* data, int count)
{
    if (count > 0 && !m_stream->writeFully(data, count))
        reportWriteFailure();
}

void LameEncoder::write(const audio::Signal32& block)
{
    const int n = block.getNumOfSamples();
    const int blockChannels = block.getNumOfChannels();
    if (m_lame == nullptr || n <= 0 || blockChannels <= 0 || block.getData() == nullptr)
        return;

    if (!m_clipping)
        for (int c = 0; c < blockChannels && !m_clipping; ++c)
        {
            const float* samples = block.getReadPointer(c);
            // Exactly 1.0 or -1.0 does not count as clipping. Once m_clipping is set, later blocks
            // skip this scan.
            for (int i = 0; i < n; ++i)
                if (std::fabs(samples[i]) > 1.0f)
                {
                    setClipping();
                    break;
                }
        }

    // LAME's bound for one call is 1.25 n + 7200 bytes.
    const std::size_t needed = 2 * std::size_t(n) + 7200;
    // LAME takes the buffer size as an int. A block of 1152 samples needs 2 * 1152 + 7200 = 9504
    // bytes, above LAME's bound of 8640.
    if (needed > std::size_t(INT_MAX))
    {
        reportWriteFailure();
        return;
    }
    if (m_buffer.size() < needed)
        m_buffer.resize(needed);

    const float* left = block.getReadPointer(0);
    // A one-channel block feeds the same samples to both sides.
    const float* right = blockChannels >= 2 ? block.getReadPointer(1) : left;
    const int bytes = lame_encode_buffer_ieee_float(m_lame, left, right, n, m_buffer.data(), int(m_buffer.size()));
    if (bytes < 0)
    {
        reportWriteFailure();
        return;
    }
    writeBytes(m_buffer.data(), bytes);
}

bool LameEncoder::closeEncoder()
{
    if (m_lame != nullptr)
    {
        m_anchorsDropped = m_anchors != nullptr && !m_anchors->getAnchorList().empty();

        if (m_buffer.size() < std::size_t(FlushBufferSize))
            m_buffer.resize(FlushBufferSize);
        const int bytes = lame_encode_flush(m_lame, m_buffer.data(), FlushBufferSize);
        if (bytes < 0)
            reportWriteFailure();
        else
            writeBytes(m_buffer.data(), bytes);

        // Must follow the flush: an ID3v1 tag is looked for in the last 128 bytes of a file.
        if (!m_id3.writeToStream(m_stream, 1))
            reportWriteFailure();

        if (m_writeLameTag)
        {
            // Asked for after the flush, when the frame totals are final. A buffer that is too
            // small is left unfilled and the needed size returned, hence the second call; 0 means
            // there is no tag to write.
            std::size_t size = lame_get_lametag_frame(m_lame, m_buffer.data(), m_buffer.size());
            if (size > m_buffer.size())
            {
                m_buffer.resize(size);
                size = lame_get_lametag_frame(m_lame, m_buffer.data(), m_buffer.size());
            }
            if (size > 0 && size <= m_buffer.size())
            {
                const long long end = m_stream->getPosition();
                // Overwrites the placeholder frame LAME put first in the audio, then returns to
                // the end of the file.
                if (!m_stream->setPosition(m_audioStart) || !m_stream->writeFully(m_buffer.data(), int(size))
                    || !m_stream->setPosition(end))
                    reportWriteFailure();
            }
        }
        lame_close(m_lame);
        m_lame = nullptr;
        m_stream.reset();
    }
    return BaseAudioEncoder::closeEncoder();
}

void LameEncoder::getWarnings(std::list<std::string>& warnings)
{
    BaseAudioEncoder::getWarnings(warnings);
    if (m_anchorsDropped)
    {
        warnings.push_back(getAnchorsWarning());
        // Cleared so that one closed file gives the warning only once.
        m_anchorsDropped = false;
    }
}
} // namespace velk::files

/*
 * Turns blocks of float samples into an Ogg Vorbis stream, with libvorbis coding the audio and
 * libogg building the pages. createStreamEncoder sets the library up in a local State and moves it
 * into the members once just the writing of the headers is left. From then on write hands samples
 * to the analysis, flush turns the finished blocks into packets, and writePages sends the
 * resulting pages to the output. closeEncoder marks the end of the input, runs the same path a
 * last time and releases the State. Failed writes are reported to the base class, and the encoding
 * goes on.
 */
#include "formats/OggVorbisEncoder.h"

#include "core/Localization.h"
#include "formats/OggVorbisChannelOrder.h"

#include <ogg/ogg.h>
#include <vorbis/codec.h>
#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace velk::files
{
// Holds the library's objects, which point at each other (dsp at info, block at dsp), so a State
// stays at one heap address and is not copied. Each Ready flag is set right after its set-up
// succeeded, which lets createStreamEncoder return early at any step and leave the cleaning to the
// destructor.
struct OggVorbisEncoder::State
{
    vorbis_info info{};
    vorbis_comment comment{};
    vorbis_dsp_state dsp{};
    vorbis_block block{};
    ogg_stream_state stream{};
    ogg_page page{};
    ogg_packet packet{};
    bool infoReady = false, commentReady = false, dspReady = false, blockReady = false, streamReady = false;
    bool ended = false; // the end-of-stream page is written

    ~State()
    {
        // Clears in the reverse order of the set-up: the dsp still uses info while it is cleared,
        // so info has to go last.
        if (streamReady)
            ogg_stream_clear(&stream);
        if (blockReady)
            vorbis_block_clear(&block);
        if (dspReady)
            vorbis_dsp_clear(&dsp);
        if (commentReady)
            vorbis_comment_clear(&comment);
        if (infoReady)
            vorbis_info_clear(&info);
    }
};

OggVorbisEncoder::OggVorbisEncoder() = default;

OggVorbisEncoder::~OggVorbisEncoder()
{
    // The class is named because a virtual call made from a destructor would not reach a further
    // derived class anyway. The result is dropped here, so a caller who needs to know of a failure
    // must close the encoder itself.
    if (m_open)
        OggVorbisEncoder::closeEncoder();
}

std::string OggVorbisEncoder::getBitrateFallbackWarning(int kbps)
{
    std::string text = localization::translate(
        "A fixed bit rate of #BITRATE# kbps is not possible for this sample rate and channel count. The file was "
        "encoded with the variable bit rate quality instead.");
    const std::string token = "#BITRATE#", value = std::to_string(kbps);
    // The search goes on behind the inserted number, so replaced text is not looked at again.
    for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size()))
        text.replace(at, token.size(), value);
    return text;
}

void OggVorbisEncoder::release()
{
    m_state.reset();
    m_open = false;
}

bool OggVorbisEncoder::createStreamEncoder(std::shared_ptr<OutputStream> stream, const audio::AudioFormat& format)
{
    if (m_open || stream == nullptr)
        return false;
    const int channels = format.getNumOfChannels();
    const double rate = std::round(format.sampleRate);
    // The negated comparison also catches NaN. The upper bound keeps the conversion to long in
    // range where long has 32 bits, and 255 is the most that the one-byte channel count of the
    // identification header can hold.
    if (channels < 1 || channels > 255 || !(rate >= 1.0) || rate > double(INT_MAX))
        return false;
    m_unsupported.note(*this, m_anchors);
    m_bitrateFellBack = false;
    const auto comments = vorbis_comments::getCommentsToWrite(*this);

    auto state = std::make_unique<State>();
    vorbis_info_init(&state->info);
    state->infoReady = true;
    // The library's scale is a fraction: 50 percent becomes 0.5.
    const float quality = getProperty<float>(Quality, 50.0f) / 100.0f;
    int result = -1;
    if (getProperty<bool>(FixedBitrate, true))
    {
        const int kbps = getProperty<int>(Bitrate, 128);
        // The library wants bits per second, so 128 becomes 128000, and the bound keeps that
        // product in an int. Equal maximum, nominal and minimum rates ask for a fixed rate. A
        // value outside the bounds leaves result at -1 and takes the fallback below.
        if (kbps > 0 && kbps <= INT_MAX / 1000)
            result = vorbis_encode_init(&state->info, channels, long(rate), kbps * 1000L, kbps * 1000L, kbps * 1000L);
        if (result != 0)
        {
            // The library refused the rate; its set-up starts over.
            vorbis_info_clear(&state->info);
            vorbis_info_init(&state->info);
            if (std::isfinite(quality))
                result = vorbis_encode_init_vbr(&state->info, channels, long(rate), quality);
            if (result == 0)
            {
                m_bitrateFellBack = true;
                m_fallbackBitrate = kbps;
            }
        }
    }
    else if (std::isfinite(quality))
        result = vorbis_encode_init_vbr(&state->info, channels, long(rate), quality);
    // Also reached with the initial -1 when the quality is not finite, since no set-up was tried
    // then.
    if (result != 0)
        return false;

    vorbis_comment_init(&state->comment);
    state->commentReady = true;
    for (const auto& [name, value] : comments)
        vorbis_comment_add_tag(&state->comment, name.c_str(), value.c_str());
    if (vorbis_analysis_init(&state->dsp, &state->info) != 0)
        return false;
    state->dspReady = true;
    if (vorbis_block_init(&state->dsp, &state->block) != 0)
        return false;
    state->blockReady = true;
    if (ogg_stream_init(&state->stream, 0) != 0)
        return false;
    state->streamReady = true;

    ogg_packet identification, commentHeader, setup;
    // The three packets point into memory that the dsp owns; ogg_stream_packetin copies them.
    // Decoders expect them in exactly this order.
    if (vorbis_analysis_headerout(&state->dsp, &state->comment, &identification, &commentHeader, &setup) != 0)
        return false;
    ogg_stream_packetin(&state->stream, &identification);
    ogg_stream_packetin(&state->stream, &commentHeader);
    ogg_stream_packetin(&state->stream, &setup);

    // writePages works on the members, so they must be in place before the headers go out.
    m_stream = std::move(stream);
    m_format = format;
    m_state = std::move(state);
    m_sourceChannels = vorbis_order::getSourceChannels(format);
    m_open = true;
    // The headers end their page, so that audio starts on a new one.
    writePages(true);
    if (hasWriteFailed())
    {
        // Without this m_open would stay set, and the destructor would try to finish a stream
        // whose headers are incomplete.
        release();
        m_stream.reset();
        return false;
    }
    return true;
}

void OggVorbisEncoder::writePages(bool force)
{
    State& s = *m_state;
    // A pageout gives a page once enough data has gathered, while a flush also gives out a page
    // that is partly filled. Frequent flushes would cost a page header each time, hence force is
    // kept for the headers and the end.
    while (!s.ended && (force ? ogg_stream_flush(&s.stream, &s.page) : ogg_stream_pageout(&s.stream, &s.page)) != 0)
    {
        const int header = int(s.page.header_len), body = int(s.page.body_len);
        // Header and body lie in separate buffers. When the header is not taken whole, the body is
        // not tried.
        if (m_stream->write(s.page.header, header) != header || m_stream->write(s.page.body, body) != body)
            reportWriteFailure();
        if (ogg_page_eos(&s.page))
            s.ended = true;
    }
}

void OggVorbisEncoder::write(const audio::Signal32& block)
{
    if (!m_open)
        return;
    const int n = block.getNumOfSamples();
    // An empty block must not get further: a count of 0 given to vorbis_analysis_wrote means the
    // end of the stream.
    if (n <= 0 || block.getData() == nullptr)
        return;
    State& s = *m_state;
    float** buffer = vorbis_analysis_buffer(&s.dsp, n);
    if (buffer == nullptr)
    {
        reportWriteFailure();
        return;
    }
    for (std::size_t k = 0; k < m_sourceChannels.size(); ++k)
    {
        // With the entries {0, 2, 1}, row 2 of the block becomes file channel 1.
        const int source = m_sourceChannels[k];
        float* to = buffer[k];
        if (source >= block.getNumOfChannels())
        {
            std::fill(to, to + n, 0.0f);
            continue;
        }
        const float* from = block.getReadPointer(source);
        // A single NaN or infinity would spread through the transform over the whole coded block.
        for (int i = 0; i < n; ++i)
            to[i] = std::isfinite(from[i]) ? from[i] : 0.0f;
    }
    if (vorbis_analysis_wrote(&s.dsp, n) != 0)
        reportWriteFailure();
    flush();
}

void OggVorbisEncoder::flush()
{
    if (!m_open)
        return;
    State& s = *m_state;
    // Runs until the library needs more samples for its next block. The analysis gets no packet of
    // its own (nullptr) because the bitrate management takes the block and hands the packets out
    // afterwards, possibly none or several.
    while (vorbis_analysis_blockout(&s.dsp, &s.block) == 1)
    {
        if (vorbis_analysis(&s.block, nullptr) != 0 || vorbis_bitrate_addblock(&s.block) != 0)
        {
            reportWriteFailure();
            return;
        }
        while (vorbis_bitrate_flushpacket(&s.dsp, &s.packet) == 1)
        {
            if (ogg_stream_packetin(&s.stream, &s.packet) != 0)
                reportWriteFailure();
            writePages(false);
        }
    }
}

bool OggVorbisEncoder::closeEncoder()
{
    if (m_open)
    {
        m_unsupported.note(*this, m_anchors);
        // A count of 0 ends the input. The library then marks its last packet, and the page that
        // carries it makes writePages set ended.
        if (vorbis_analysis_wrote(&m_state->dsp, 0) != 0)
            reportWriteFailure();
        flush();
        writePages(true);
        if (!m_state->ended)
            reportWriteFailure(); // the stream has no end
        release();
    }
    m_stream.reset();
    return BaseAudioEncoder::closeEncoder();
}

void OggVorbisEncoder::getWarnings(std::list<std::string>& warnings)
{
    BaseAudioEncoder::getWarnings(warnings);
    if (m_bitrateFellBack)
        warnings.push_back(getBitrateFallbackWarning(m_fallbackBitrate));
    // Reset after reporting, so a second call does not repeat the warning.
    m_bitrateFellBack = false;
    m_unsupported.note(*this, m_anchors);
    m_unsupported.appendWarnings(warnings);
}
} // namespace velk::files

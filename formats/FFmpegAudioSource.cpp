/*
 * Decodes one audio stream through FFmpeg into float rows, one per channel, at a channel count and
 * rate fixed when the source is opened. Opening also settles the length in frames, from the
 * container, from packet durations or by decoding everything once. After that, produce() feeds
 * packets to the decoder and appends converted audio to the pending rows, from which decode()
 * copies and skipTo() discards. m_position is the index of the first pending frame, so whatever
 * consumes or drops pending audio has to move it too. Seeking trusts timestamps only where they
 * map exactly to frames, and otherwise decodes forward, from the start if need be.
 */
#include "formats/FFmpegAudioSource.h"

#include "formats/FFmpegSupport.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>

// These are C headers, so their functions need C linkage to be found by the linker.
extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/mathematics.h>
#include <libswresample/swresample.h>
}

namespace velk::files::platform
{
namespace
{
// A file may not claim more audio than this many frames per byte it holds.
constexpr long long MaxFramesPerByte = 4096;
// Frames decoded ahead of a seek target, so that the decoder's state there
// equals the state of a decode from the start.
constexpr long long SeekPreroll = 8192;
// A seek forward by less than this decodes on instead of seeking.
constexpr long long ShortSeek = 65536;
// Failures in a row after which a stream counts as ended.
constexpr int MaxErrorsInARow = 256;
// Silence put in for one packet that does not decode, at most.
constexpr long long MaxConcealedFrames = 1 << 20;
// Texts and pictures kept from a file, at most.
constexpr std::size_t MaxTags = 256;
// Longer tag values are cut to this many bytes, whereas a picture above its limit is left out
// whole.
constexpr std::size_t MaxTagLength = 1 << 16;
constexpr int MaxPictureSize = 1 << 24;

// Layouts without a native mask give 0, which is why configureResampler() mixes the channel count
// into the key.
uint64_t layoutKey(const AVChannelLayout& layout)
{
    return layout.order == AV_CHANNEL_ORDER_NATIVE ? layout.u.mask : 0;
}

std::string lowerCase(std::string text)
{
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}
} // namespace

// Gives null on any failure. The source holds the stream before start() runs, because the demuxer
// reads through a raw pointer to it, and the destructor clears up a half-finished opening.
std::unique_ptr<FFmpegAudioSource> FFmpegAudioSource::open(std::shared_ptr<InputStream> stream)
{
    if (stream == nullptr)
        return {};
    std::unique_ptr<FFmpegAudioSource> source(new FFmpegAudioSource());
    source->m_stream = std::move(stream);
    if (!source->start())
        return {};
    return source;
}

FFmpegAudioSource::~FFmpegAudioSource()
{
    closeDemuxer();
    av_channel_layout_uninit(&m_outLayout);
}

// Also runs on a partly opened state, since FFmpeg's free functions accept null pointers. The
// origin, stream index, tags and length stay, so that rewind() can reopen the same stream with the
// same frame numbering.
void FFmpegAudioSource::closeDemuxer()
{
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
    swr_free(&m_resampler);
    avcodec_free_context(&m_decoder);
    avformat_close_input(&m_format);
    // The I/O context goes last: the demuxer uses it until it is closed, and with custom I/O
    // closing the demuxer doesn't free it.
    ffmpeg::freeContext(m_io);
    m_inFormat = -1;
}

// Used for the first opening and for each rewind. On failure, what was allocated so far stays in
// the members until closeDemuxer() frees it.
bool FFmpegAudioSource::openDemuxer()
{
    if (m_stream->canSeek() && !m_stream->setPosition(0))
        return false;
    m_io = ffmpeg::createInputContext(m_stream.get());
    m_format = avformat_alloc_context();
    m_packet = av_packet_alloc();
    m_frame = av_frame_alloc();
    if (m_io == nullptr || m_format == nullptr || m_packet == nullptr || m_frame == nullptr)
        return false;
    m_format->pb = m_io;
    m_format->flags |= AVFMT_FLAG_CUSTOM_IO;
    m_format->max_streams = 64;
    // The restrictions have to be in place before avformat_open_input, which already probes and
    // reads the data.
    ffmpeg::forbidNestedResources(m_format);
    if (!ffmpeg::allowAudioDecodersOnly(m_format))
        return false;
    if (avformat_open_input(&m_format, "", nullptr, nullptr) < 0)
        return false; // the context is freed by the failed open
    // Stream parameters may still come from the first decoded frames.
    avformat_find_stream_info(m_format, nullptr);

    const AVCodec* codec = nullptr;
    const int index = av_find_best_stream(m_format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    // When reopening, the choice must fall on the same stream as before, or the length, origin and
    // layout found earlier would belong to other audio.
    if (index < 0 || codec == nullptr || (m_streamIndex >= 0 && index != m_streamIndex))
        return false;
    m_streamIndex = index;
    // Lets the demuxer drop packets of the other streams. The packet loops still check the stream
    // index themselves.
    for (unsigned i = 0; i < m_format->nb_streams; ++i)
        if (int(i) != m_streamIndex)
            m_format->streams[i]->discard = AVDISCARD_ALL;

    AVStream* audio = m_format->streams[m_streamIndex];
    m_decoder = avcodec_alloc_context3(codec);
    if (m_decoder == nullptr || avcodec_parameters_to_context(m_decoder, audio->codecpar) < 0)
        return false;
    // The decoder needs the unit of the packet timestamps to interpret them, for instance when it
    // trims samples.
    m_decoder->pkt_timebase = audio->time_base;
    m_decoder->thread_count = 1;
    return avcodec_open2(m_decoder, codec, nullptr) >= 0;
}

// Settles everything that stays fixed for the life of the source: output layout, rate, description
// and length. On success the position is 0 and, for a length above 0, the first decoded audio may
// already be pending.
bool FFmpegAudioSource::start()
{
    ffmpeg::initialise();
    const long long bytes = m_stream->canSeek() ? m_stream->getLength() : -1;
    // A file of 1000 bytes may hold up to 4,096,000 frames. The byte count is capped before
    // multiplying so that the limit never exceeds a quarter of LLONG_MAX, which leaves room for
    // the sums compared with it. An unknown size gets that quarter itself.
    m_maxLength = bytes > 0 ? std::min(bytes, LLONG_MAX / (4 * MaxFramesPerByte)) * MaxFramesPerByte : LLONG_MAX / 4;
    if (!openDemuxer())
        return false;
    readDescription();

    m_channels = m_decoder->ch_layout.nb_channels;
    m_rate = m_decoder->sample_rate;
    if (m_channels < 1 || m_channels > MaxChannels || m_rate <= 0 || double(m_rate) > MaxSampleRate)
        return false;
    // A layout without a native speaker mask is replaced by FFmpeg's default one for the same
    // number of channels.
    if (m_decoder->ch_layout.order == AV_CHANNEL_ORDER_NATIVE)
    {
        if (av_channel_layout_copy(&m_outLayout, &m_decoder->ch_layout) < 0)
            return false;
    }
    else
        av_channel_layout_default(&m_outLayout, m_channels);
    m_speakers = ffmpeg::speakersOf(m_outLayout);
    m_pending.assign(std::size_t(m_channels), {});

    const AVStream* audio = m_format->streams[m_streamIndex];
    const AVRational tb = audio->time_base;
    // True when every frame falls on a whole tick. At 44100 Hz a time base of 1/44100 qualifies,
    // and so does 1/14112000 with 320 ticks a frame; 1/90000 doesn't, because 90000 % 44100 leaves
    // 1800.
    m_exactTimestamps = tb.num > 0 && tb.den > 0 && int64_t(tb.den) % (int64_t(tb.num) * m_rate) == 0;

    // MPEG-4 edit lists give the exact length; everything else is counted.
    const bool mpeg4 = m_containerName.find("mp4") != std::string::npos;
    bool known = false;
    if (mpeg4 && audio->duration != AV_NOPTS_VALUE && audio->duration > 0 && tb.num > 0 && tb.den > 0)
    {
        const long long length = av_rescale_q(audio->duration, tb, AVRational{1, m_rate});
        if (length > 0 && length <= m_maxLength)
        {
            m_length = length;
            known = true;
        }
    }
    // Counting reads the packets to the end, so a rewind follows. If counting gives up halfway,
    // the full decode below rewinds before it starts.
    if (!known && m_stream->canSeek() && countByPackets(m_length))
    {
        known = true;
        if (!rewind())
            return false;
    }
    if (!known)
    {
        if (!m_stream->canSeek() || !rewind())
            return false;
        m_length = m_maxLength;
        long long counted = 0;
        // Each round moves the position past the audio just decoded and throws that away, so
        // memory use stays small and the limit in appendFrame() applies to the running total.
        while (produce())
        {
            counted = m_position + pendingFrames();
            if (counted > m_maxLength)
                return false;
            m_position = counted;
            dropPending();
        }
        if (m_failed)
            return false;
        m_length = counted;
        if (!rewind())
            return false;
    }
    // The first frame sets where frame 0 lies and shows that decoding works.
    if (m_length > 0 && !produce() && pendingFrames() == 0)
        return false;
    return !m_failed;
}

// Adds up packet durations without decoding. Writes frames only on success and leaves the demuxer
// wherever reading stopped. A read error ends the count just as the end of the file does, which
// matches how produce() treats it.
bool FFmpegAudioSource::countByPackets(long long& frames)
{
    // Codecs whose decoder gives exactly a packet's duration for every
    // packet: no delay, no priming of their own.
    static const AVCodecID exact[] = {AV_CODEC_ID_AAC, AV_CODEC_ID_AC3,  AV_CODEC_ID_EAC3,   AV_CODEC_ID_MP1,
                                      AV_CODEC_ID_MP2, AV_CODEC_ID_FLAC, AV_CODEC_ID_ALAC,   AV_CODEC_ID_WAVPACK,
                                      AV_CODEC_ID_TTA, AV_CODEC_ID_TAK,  AV_CODEC_ID_AMR_NB, AV_CODEC_ID_AMR_WB};
    const AVStream* audio = m_format->streams[m_streamIndex];
    const AVCodecID id = audio->codecpar->codec_id;
    // Raw PCM with a fixed sample size decodes to just what the packet holds, so its durations can
    // be trusted as well.
    const bool pcm = av_get_exact_bits_per_sample(id) > 0 && id >= AV_CODEC_ID_PCM_S16LE
                     && id < AV_CODEC_ID_ADPCM_IMA_QT;
    if (!m_exactTimestamps || (!pcm && std::find(std::begin(exact), std::end(exact), id) == std::end(exact)))
        return false;
    long long total = 0;
    int result = 0;
    while ((result = av_read_frame(m_format, m_packet)) >= 0)
    {
        if (m_packet->stream_index != m_streamIndex)
        {
            av_packet_unref(m_packet);
            continue;
        }
        // A packet that is to be discarded, carries skip information or has no duration may decode
        // to a different number of frames. One such packet makes the whole sum unusable.
        const bool plain = m_packet->duration > 0 && (m_packet->flags & AV_PKT_FLAG_DISCARD) == 0
                           && av_packet_get_side_data(m_packet, AV_PKT_DATA_SKIP_SAMPLES, nullptr) == nullptr;
        // Has to be computed before the unref below, which resets the packet's fields.
        const long long duration = plain ? av_rescale_q(m_packet->duration, audio->time_base, AVRational{1, m_rate}) : 0;
        av_packet_unref(m_packet);
        if (!plain || duration <= 0)
            return false;
        total += duration;
        if (total > m_maxLength)
            return false;
    }
    frames = total;
    return true;
}

// Called once from start() and not from rewind(), so tags and pictures aren't collected twice.
// Container tags come before those of the audio stream, and a key present in both is kept twice.
void FFmpegAudioSource::readDescription()
{
    m_containerName = m_format->iformat != nullptr && m_format->iformat->name != nullptr ? m_format->iformat->name : "";

    auto addTags = [this](const AVDictionary* tags) {
        const AVDictionaryEntry* entry = nullptr;
        while ((entry = av_dict_get(tags, "", entry, AV_DICT_IGNORE_SUFFIX)) != nullptr && m_tags.size() < MaxTags)
        {
            if (entry->key == nullptr || entry->value == nullptr)
                continue;
            std::string value(entry->value, strnlen(entry->value, MaxTagLength));
            m_tags.emplace_back(lowerCase(entry->key), std::move(value));
        }
    };
    addTags(m_format->metadata);
    addTags(m_format->streams[m_streamIndex]->metadata);

    for (unsigned i = 0; i < m_format->nb_streams; ++i)
    {
        const AVStream* stream = m_format->streams[i];
        if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO)
            continue;
        // Cover art appears as a video stream with this disposition; a video stream without it
        // counts as real video.
        if ((stream->disposition & AV_DISPOSITION_ATTACHED_PIC) == 0)
        {
            m_hasVideo = true;
            continue;
        }
        const AVPacket& picture = stream->attached_pic;
        const AVCodecID id = stream->codecpar->codec_id;
        if (picture.data == nullptr || picture.size <= 0 || picture.size > MaxPictureSize
            || (id != AV_CODEC_ID_PNG && id != AV_CODEC_ID_MJPEG))
            continue;
        Picture kept;
        kept.jpeg = id == AV_CODEC_ID_MJPEG;
        kept.data.assign(picture.data, picture.data + picture.size);
        m_pictures.push_back(std::move(kept));
    }
}

// Frame index relative to the first frame ever decoded, or a negative value if it can't be told.
// With origin 1024 and a time base of one tick per frame, timestamp 5120 gives 4096.
long long FFmpegAudioSource::frameIndexOf(const AVFrame* frame) const
{
    int64_t ts = frame->pts;
    if (ts == AV_NOPTS_VALUE)
        ts = frame->best_effort_timestamp;
    int64_t offset = 0;
    if (ts == AV_NOPTS_VALUE || !m_exactTimestamps || !m_haveOrigin || __builtin_sub_overflow(ts, m_origin, &offset))
        return -1;
    return av_rescale_q(offset, m_format->streams[m_streamIndex]->time_base, AVRational{1, m_rate});
}

// Makes the resampler fit the frame's format, rate and layout, and rebuilds it only when one of
// them changes. The output side is the same each time, so a change in mid-stream never alters the
// rows a caller sees.
bool FFmpegAudioSource::configureResampler(const AVFrame* frame)
{
    AVChannelLayout in{};
    if (frame->ch_layout.nb_channels > 0 && frame->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC)
    {
        if (av_channel_layout_copy(&in, &frame->ch_layout) < 0)
            return false;
    }
    else
        av_channel_layout_default(&in, frame->ch_layout.nb_channels > 0 ? frame->ch_layout.nb_channels : m_channels);

    bool ok = in.nb_channels >= 1 && in.nb_channels <= MaxChannels && frame->sample_rate > 0
              && double(frame->sample_rate) <= MaxSampleRate;
    // The count sits in the top byte: stereo with mask 3 gives 0x0200000000000003.
    const uint64_t key = layoutKey(in) ^ (uint64_t(in.nb_channels) << 56);
    if (ok && (m_resampler == nullptr || frame->format != m_inFormat || frame->sample_rate != m_inRate
               || key != m_inLayoutKey))
    {
        // What the old configuration still holds comes first.
        if (m_resampler != nullptr && m_inRate != m_rate)
        {
            const int left = swr_get_out_samples(m_resampler, 0);
            if (left > 0)
            {
                for (auto& row : m_pending)
                    row.resize(std::size_t(m_pendingEnd + left));
                std::vector<uint8_t*> out(static_cast<std::size_t>(m_channels));
                for (int c = 0; c < m_channels; ++c)
                    out[std::size_t(c)] = reinterpret_cast<uint8_t*>(m_pending[std::size_t(c)].data() + m_pendingEnd);
                // Null input makes the resampler hand out what it has buffered.
                const int got = swr_convert(m_resampler, out.data(), left, nullptr, 0);
                if (got > 0)
                    m_pendingEnd += got;
            }
        }
        swr_free(&m_resampler);
        ok = swr_alloc_set_opts2(&m_resampler, &m_outLayout, AV_SAMPLE_FMT_FLTP, m_rate, &in,
                                 AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr)
                 >= 0
             && swr_init(m_resampler) >= 0;
        if (ok)
        {
            m_inFormat = frame->format;
            m_inRate = frame->sample_rate;
            m_inLayoutKey = key;
        }
        else
            swr_free(&m_resampler);
    }
    av_channel_layout_uninit(&in);
    return ok;
}

// Converts one decoded frame onto the end of the pending rows. An empty frame counts as success;
// false means the audio can't be converted or exceeds the limit, and produce() then marks the
// source as failed.
bool FFmpegAudioSource::appendFrame(const AVFrame* frame)
{
    if (frame->nb_samples <= 0)
        return true;
    if (!configureResampler(frame))
        return false;
    // Set once and kept over rewinds and seeks, so that an index always counts from the same first
    // frame.
    if (!m_haveOrigin)
    {
        m_origin = frame->pts != AV_NOPTS_VALUE ? frame->pts : frame->best_effort_timestamp;
        if (m_origin == AV_NOPTS_VALUE)
            m_origin = 0;
        m_haveOrigin = true;
    }
    m_lastFrameIndex = frameIndexOf(frame);

    // This is an upper bound for sizing the rows; the count that swr_convert returns is what moves
    // m_pendingEnd.
    const int capacity = swr_get_out_samples(m_resampler, frame->nb_samples);
    if (capacity < 0)
        return false;
    if (m_position + pendingFrames() + capacity > m_maxLength + MaxConcealedFrames)
        return false; // more audio than the file can hold
    // Once everything pending is consumed, writing starts again at the front, so the rows don't
    // grow with the length of the file.
    if (m_pendingStart > 0 && m_pendingStart == m_pendingEnd)
        m_pendingStart = m_pendingEnd = 0;
    std::vector<uint8_t*> out(static_cast<std::size_t>(m_channels));
    for (int c = 0; c < m_channels; ++c)
    {
        auto& row = m_pending[std::size_t(c)];
        if (row.size() < std::size_t(m_pendingEnd + capacity))
            row.resize(std::size_t(m_pendingEnd + capacity));
        out[std::size_t(c)] = reinterpret_cast<uint8_t*>(row.data() + m_pendingEnd);
    }
    const int got = swr_convert(m_resampler, out.data(), capacity, const_cast<const uint8_t**>(frame->extended_data),
                                frame->nb_samples);
    if (got < 0)
        return false;
    m_pendingEnd += got;
    return true;
}

void FFmpegAudioSource::appendSilence(long long frames)
{
    frames = std::min(frames, MaxConcealedFrames);
    if (frames <= 0)
        return;
    for (auto& row : m_pending)
    {
        if (row.size() < std::size_t(m_pendingEnd + frames))
            row.resize(std::size_t(m_pendingEnd + frames));
        std::fill(row.begin() + m_pendingEnd, row.begin() + m_pendingEnd + frames, 0.0f);
    }
    m_pendingEnd += frames;
    // Silence carries no timestamp, so seekNear() must not take it for a known landing point.
    m_lastFrameIndex = -1;
}

// Runs the decoder until one frame or one stretch of silence has been appended. True doesn't
// promise pending frames, since a frame may be empty or still inside the resampler, so callers
// check pendingFrames() and loop. False means the end or a failure, told apart by m_failed.
bool FFmpegAudioSource::produce()
{
    while (!m_ended)
    {
        int result = avcodec_receive_frame(m_decoder, m_frame);
        if (result == 0)
        {
            m_errorsInARow = 0;
            const bool ok = appendFrame(m_frame);
            av_frame_unref(m_frame);
            if (!ok)
            {
                m_failed = true;
                m_ended = true;
                return false;
            }
            return true;
        }
        if (result == AVERROR_EOF)
        {
            m_ended = true;
            return false;
        }
        if (result != AVERROR(EAGAIN))
        {
            // Only a decoded frame resets the count. Too many errors end the stream without
            // marking it as failed, so the audio before them stays usable.
            if (++m_errorsInARow > MaxErrorsInARow)
                m_ended = true;
            continue;
        }
        // A flushing decoder that asks for more input has nothing left to give.
        if (m_flushing)
        {
            m_ended = true;
            return false;
        }

        result = av_read_frame(m_format, m_packet);
        if (result < 0)
        {
            // The end, or data that cannot be read on: flush what is decoded.
            m_flushing = true;
            avcodec_send_packet(m_decoder, nullptr);
            continue;
        }
        if (m_packet->stream_index != m_streamIndex)
        {
            av_packet_unref(m_packet);
            continue;
        }
        result = avcodec_send_packet(m_decoder, m_packet);
        if (result < 0 && result != AVERROR(EAGAIN))
        {
            // A packet that does not decode becomes silence of its length,
            // so that what follows stays in place.
            const long long concealed =
                m_packet->duration > 0
                    ? av_rescale_q(m_packet->duration, m_format->streams[m_streamIndex]->time_base,
                                   AVRational{1, m_rate})
                    : 0;
            av_packet_unref(m_packet);
            if (++m_errorsInARow > MaxErrorsInARow)
            {
                m_ended = true;
                return false;
            }
            // Before the first decoded frame there is no frame 0 to keep in place, so a bad packet
            // there is just skipped.
            if (concealed > 0 && m_haveOrigin)
            {
                appendSilence(concealed);
                return true;
            }
            continue;
        }
        // The decoder holds its own reference to the data, so the packet can be reused at once.
        av_packet_unref(m_packet);
    }
    return false;
}

void FFmpegAudioSource::dropPending()
{
    m_pendingStart = m_pendingEnd = 0;
}

bool FFmpegAudioSource::rewind()
{
    // Opening again gives exactly the state of the first opening, whatever
    // the demuxer's seeking does with priming and timestamps.
    closeDemuxer();
    dropPending();
    m_flushing = false;
    m_ended = false;
    m_errorsInARow = 0;
    m_position = 0;
    m_failed = !openDemuxer();
    return !m_failed;
}

// Goes forward only: frame must not lie before m_position. From position 1000 with 500 pending, a
// target of 1800 first moves the position to 1500, then decodes 1024 more and drops 300 of them.
// On false, the position stands where the audio ran out.
bool FFmpegAudioSource::skipTo(long long frame)
{
    while (m_position + pendingFrames() < frame)
    {
        m_position += pendingFrames();
        dropPending();
        if (!produce())
            return false;
    }
    const long long drop = frame - m_position;
    m_pendingStart += drop;
    m_position = frame;
    return true;
}

// Jumps by timestamp and decodes up to the exact frame. If it fails with moved false, nothing was
// touched and the caller may decode on; with moved true the demuxer's place is unknown and only a
// rewind restores it.
bool FFmpegAudioSource::seekNear(long long frame, bool& moved)
{
    moved = false;
    if (!m_exactTimestamps || !m_haveOrigin || frame < SeekPreroll)
        return false;
    AVStream* audio = m_format->streams[m_streamIndex];
    // With origin 0 and a time base of 1/44100, frame 100000 asks for timestamp 91808, and the
    // backward flag permits a landing earlier than that.
    const int64_t ts = m_origin + av_rescale_q(frame - SeekPreroll, AVRational{1, m_rate}, audio->time_base);
    moved = true;
    if (av_seek_frame(m_format, m_streamIndex, ts, AVSEEK_FLAG_BACKWARD) < 0)
        return false;
    // Clears decoder state from the old place and ends any flushing, without which the decoder
    // would take no new packets. The resampler is dropped for the same reason: its buffered
    // samples belong to the old place.
    avcodec_flush_buffers(m_decoder);
    swr_free(&m_resampler);
    m_inFormat = -1;
    dropPending();
    m_flushing = false;
    m_ended = false;
    m_errorsInARow = 0;
    // The first frame after the seek tells where the decoder stands.
    if (!produce() || m_lastFrameIndex < 0 || m_lastFrameIndex > frame)
        return false;
    m_position = m_lastFrameIndex;
    return skipTo(frame);
}

// Accepts 0 up to and including m_length. Tries the cheapest way first: stay put, decode on over a
// short distance, jump by timestamp, and at last decode from the start.
bool FFmpegAudioSource::seek(long long frame)
{
    if (frame < 0 || frame > m_length || m_format == nullptr)
        return false;
    if (frame == m_position && !m_failed)
        return true;
    bool moved = false;
    const bool nearby = frame > m_position && frame - m_position < ShortSeek && !m_ended && !m_failed;
    if (!nearby && seekNear(frame, moved))
        return true;
    // Decode on from here or from the start: slow, but exact for every file.
    if (moved || frame < m_position || m_ended || m_failed)
        if (!rewind())
            return false;
    if (skipTo(frame))
        return true;
    // Seeking to the very end succeeds even if the audio ran out early, because no frame has to be
    // delivered from there.
    if (frame != m_length || m_failed)
        return false;
    // The decoder ran out before the end it announced.
    dropPending();
    m_position = m_length;
    return true;
}

// Returns the number of frames written to each row, which falls short of maxFrames only when the
// audio ends or fails. A failure after some frames still returns those; the next call then gives
// -1.
int FFmpegAudioSource::decode(float* const* rows, int maxFrames)
{
    if (m_failed)
        return -1;
    int done = 0;
    while (done < maxFrames)
    {
        // Audio decoded beyond the announced length is never handed out.
        const long long left = m_length - m_position;
        if (left <= 0)
            break;
        if (pendingFrames() == 0)
        {
            dropPending();
            if (!produce())
                break;
            continue;
        }
        // With 1000 frames wanted, 300 pending and 5000 left, this takes 300 and the loop decodes
        // more for the other 700.
        const int take = int(std::min<long long>({maxFrames - done, pendingFrames(), left}));
        for (int c = 0; c < m_channels; ++c)
            std::memcpy(rows[c] + done, m_pending[std::size_t(c)].data() + m_pendingStart, sizeof(float) * std::size_t(take));
        m_pendingStart += take;
        m_position += take;
        done += take;
    }
    if (done == 0 && m_failed)
        return -1;
    return done;
}
} // namespace velk::files::platform

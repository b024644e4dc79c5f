/*
 * Encodes float blocks to AAC and muxes them into an MPEG-4 file on a seekable stream.
 * createStreamEncoder sets up the encoder, the muxer, the tags and the cover stream before it
 * writes the header, because the header describes them all. After that, write queues samples,
 * sendFrame cuts them into encoder frames, and drainPackets passes the finished packets to the
 * muxer. closeEncoder sends the short remainder, flushes the encoder and writes the trailer. The
 * first failure sets m_failed, which stops all further encoding, and release frees everything in
 * either case.
 */
#include "formats/PlatformAudioEncoder.h"

#include "core/Localization.h"
#include "formats/FFmpegSupport.h"
#include "formats/MediaFileFormatManager.h"
#include "formats/Metadata.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/mathematics.h>
}

namespace velk::files
{
namespace
{
constexpr int BitRatePerChannel = 64000;
constexpr int MaxEncoderChannels = 8;

std::string lowerCase(std::string text)
{
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The pixel size of a PNG or JPEG image; 1 x 1 when it cannot be read (the
// muxer wants a size, the cover art box does not store it).
std::pair<int, int> imageSize(const std::vector<uint8_t>& image, bool jpeg)
{
    // Reads two bytes, high byte first, without a bounds check; the conditions around each use
    // keep it inside the image.
    auto be16 = [&](std::size_t at) { return int(image[at]) << 8 | image[at + 1]; };
    // A PNG has an 8-byte signature, a 4-byte chunk length and the name IHDR at 12, then width at
    // 16 and height at 20, four bytes each. Hence the minimum of 24 bytes. Width bytes 00 00 02 80
    // give 640.
    if (!jpeg && image.size() >= 24 && std::memcmp(image.data() + 12, "IHDR", 4) == 0)
    {
        const int width = be16(16) << 16 | be16(18);
        const int height = be16(20) << 16 | be16(22);
        if (width > 0 && height > 0)
            return {width, height};
    }
    // Walks the JPEG segments after the two-byte start marker. Each has FF, a marker and a length
    // that counts its own two bytes but not the marker's: a segment at 2 with length 16 is
    // followed by one at 20. The limit of at + 9 keeps the width's second byte, at + 8, in range.
    if (jpeg)
        for (std::size_t at = 2; at + 9 < image.size();)
        {
            if (image[at] != 0xFF)
                break;
            const int marker = image[at + 1];
            const int length = be16(at + 2);
            // C0 to CF are frame headers, which hold the size, except C4 (Huffman tables), C8
            // (reserved) and CC (arithmetic coding conditions). Height comes before width.
            if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
            {
                const int height = be16(at + 5);
                const int width = be16(at + 7);
                if (width > 0 && height > 0)
                    return {width, height};
                break;
            }
            at += 2 + std::size_t(length);
        }
    return {1, 1};
}

bool anyPropertyIn(const PropertyContainer& properties, int first, int last)
{
    const auto& values = properties.getValues();
    // The values are sorted by id, so the first id not below the range decides. For 10 to 20 with
    // ids 5 and 25 present, this finds 25 and the answer is false.
    const auto it = values.lower_bound(first);
    return it != values.end() && it->first <= last;
}
} // namespace

std::shared_ptr<BaseAudioEncoder> createPlatformAudioEncoder()
{
    return std::make_shared<CoreAudioEncoder>();
}

CoreAudioEncoder::CoreAudioEncoder() = default;

CoreAudioEncoder::~CoreAudioEncoder()
{
    // Calls this class's own closeEncoder, even from a destructor. The release that follows also
    // covers an object that was never opened, and does no harm after a close.
    if (m_open)
        closeEncoder();
    release();
}

std::string CoreAudioEncoder::getMetadataWarning()
{
    return localization::translate(
        "The file format does not support meta data. The file was saved without this information.");
}

std::string CoreAudioEncoder::getPicturesWarning()
{
    return localization::translate("Images are not supported by the file format and the file was saved without artwork");
}

std::string CoreAudioEncoder::getAnchorsWarning()
{
    return localization::translate("Anchors are not supported by the file format. The file was saved without these.");
}

bool CoreAudioEncoder::createFile(const File& file, const audio::AudioFormat& format)
{
    // openEncoder chooses the muxer by this flag. A stream started without createFile uses the
    // value left from before, which is false at first.
    m_mp4Brand = lowerCase(MediaFileFormatManager::getExtension(file)) == "mp4";
    return BaseAudioEncoder::createFile(file, format);
}

// Also runs on a half-built encoder, so any of the pointers may still be null. The muxer goes
// before m_io, which it writes through, and m_io before the stream beneath it. The audio stream
// belongs to the muxer, so its pointer is only cleared.
void CoreAudioEncoder::release()
{
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
    avcodec_free_context(&m_encoder);
    if (m_muxer != nullptr)
        avformat_free_context(m_muxer);
    m_muxer = nullptr;
    m_audioStream = nullptr;
    ffmpeg::freeContext(m_io);
    m_stream.reset();
    m_open = false;
}

// Once m_failed is set, write returns at once and closeEncoder skips the flush and the trailer.
void CoreAudioEncoder::broken()
{
    m_failed = true;
    reportWriteFailure();
}

bool CoreAudioEncoder::createStreamEncoder(std::shared_ptr<OutputStream> stream, const audio::AudioFormat& format)
{
    if (m_open || stream == nullptr || !stream->canSeek())
        return false;
    ffmpeg::initialise();
    m_stream = stream;
    m_failed = false;
    m_ioFailures = 0;
    m_pts = 0;

    // What the file cannot hold, for the warnings.
    m_metadataDropped = hasProperty(metadata::Isrc) || anyPropertyIn(*this, metadata::CaseNumber, metadata::Client)
                        || anyPropertyIn(*this, metadata::MeterNumerator, metadata::LoopKey);
    int pictures = 0;
    for (int id = metadata::Pictures; id <= metadata::PicturesRangeEnd; ++id)
        pictures += hasProperty(id) ? 1 : 0;
    // One picture at most goes into the file, so a second one is enough to set the flag.
    m_picturesDropped = pictures > 1 || hasProperty(metadata::PicturesRangeEnd);

    // The order matters: addTagsAndPicture needs the muxer that openEncoder creates, and both must
    // be done before the header is written.
    if (!openEncoder(format) || !addTagsAndPicture())
    {
        release();
        return false;
    }
    // The edit list in frames, not in the default milliseconds.
    AVDictionary* options = nullptr;
    // With one tick per frame, lengths are exact. At 48 kHz, 1024 frames last 21.33 ms, which
    // whole milliseconds could not express.
    av_dict_set_int(&options, "movie_timescale", m_encoder->sample_rate, 0);
    const int written = avformat_write_header(m_muxer, &options);
    av_dict_free(&options);
    if (written < 0 || m_ioFailures > 0)
    {
        reportWriteFailure();
        release();
        return false;
    }
    if (!m_picture.empty())
    {
        // The muxer keeps the picture's one packet as the cover art.
        AVPacket* cover = av_packet_alloc();
        bool ok = cover != nullptr && av_new_packet(cover, int(m_picture.size())) >= 0;
        if (ok)
        {
            std::memcpy(cover->data, m_picture.data(), m_picture.size());
            // The audio stream is created first, in openEncoder, and the cover second, in
            // addTagsAndPicture, so the cover has index 1.
            cover->stream_index = 1;
            cover->pts = cover->dts = 0;
            cover->flags |= AV_PKT_FLAG_KEY;
            ok = av_write_frame(m_muxer, cover) >= 0;
        }
        av_packet_free(&cover);
        // A cover that cannot be written costs only the picture and leads to a warning; the audio
        // file goes on.
        if (!ok)
            m_picturesDropped = true;
    }
    // Set only after the header is written, so write and closeEncoder do no encoding for a start
    // that failed.
    m_open = true;
    return true;
}

bool CoreAudioEncoder::openEncoder(const audio::AudioFormat& format)
{
    m_channels = format.getNumOfChannels();
    const double rate = std::round(format.sampleRate);
    // The rate test is written as a negation so that NaN, for which every comparison is false, is
    // refused too.
    if (m_channels < 1 || m_channels > MaxEncoderChannels || !(rate >= 1.0 && rate <= 1e6))
        return false;
    const AVCodec* codec = avcodec_find_encoder_by_name("aac");
    if (codec == nullptr)
        return false;
    // A null list means the encoder names no restriction; otherwise the list ends with 0.
    bool rateSupported = codec->supported_samplerates == nullptr;
    for (const int* r = codec->supported_samplerates; r != nullptr && *r != 0; ++r)
        rateSupported = rateSupported || *r == int(rate);
    if (!rateSupported)
        return false;

    const AVOutputFormat* container = av_guess_format(m_mp4Brand ? "mp4" : "ipod", nullptr, nullptr);
    if (container == nullptr || avformat_alloc_output_context2(&m_muxer, container, nullptr, nullptr) < 0)
        return false;
    m_io = ffmpeg::createOutputContext(m_stream.get(), &m_ioFailures);
    if (m_io == nullptr)
        return false;
    m_muxer->pb = m_io;
    // Tells libavformat that the I/O context is the caller's, so the muxer does not close it.
    m_muxer->flags |= AVFMT_FLAG_CUSTOM_IO;
    ffmpeg::forbidNestedResources(m_muxer);

    m_audioStream = avformat_new_stream(m_muxer, nullptr);
    if (m_audioStream == nullptr)
        return false;

    // Our speakers in the encoder's channel order where the encoder takes
    // that layout, else the encoder's layout for the channel count.
    uint64_t mask = 0;
    bool mapped = true;
    for (audio::SpeakerId speaker : format.speakers)
    {
        const AVChannel channel = ffmpeg::channelOf(speaker);
        // A mask has 64 bits and one bit per channel, so a speaker without a channel, a channel
        // number from 64 up or a repeated speaker rules out our own layout. Front left (0) and
        // front right (1) give mask 3.
        if (channel == AV_CHAN_NONE || channel >= 64 || (mask & (1ull << channel)) != 0)
            mapped = false;
        else
            mask |= 1ull << channel;
    }
    // The first attempt uses our layout and the second the default for the channel count. Each
    // starts with a new context, and a failed open frees it, so a null m_encoder after the loop
    // means that neither was accepted.
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        const bool ourLayout = attempt == 0;
        if (ourLayout && !mapped)
            continue;
        avcodec_free_context(&m_encoder);
        m_encoder = avcodec_alloc_context3(codec);
        if (m_encoder == nullptr)
            return false;
        m_channelMap.assign(std::size_t(m_channels), 0);
        if (ourLayout)
        {
            if (av_channel_layout_from_mask(&m_encoder->ch_layout, mask) < 0)
                continue;
            for (int c = 0; c < m_channels; ++c)
            {
                // A layout made from a mask orders its channels by bit number, whatever our order
                // is. If our channels are front right, front left, then right has index 1 and left
                // index 0, so the map becomes {1, 0}.
                const int index = av_channel_layout_index_from_channel(&m_encoder->ch_layout,
                                                                       ffmpeg::channelOf(format.speakers[std::size_t(c)]));
                if (index < 0 || index >= m_channels)
                    return false;
                m_channelMap[std::size_t(index)] = c;
            }
        }
        else
        {
            av_channel_layout_default(&m_encoder->ch_layout, m_channels);
            for (int c = 0; c < m_channels; ++c)
                m_channelMap[std::size_t(c)] = c;
        }
        // Planar floats, one plane per channel, let sendFrame copy whole rows without
        // interleaving.
        m_encoder->sample_fmt = AV_SAMPLE_FMT_FLTP;
        m_encoder->sample_rate = int(rate);
        m_encoder->bit_rate = int64_t(BitRatePerChannel) * m_channels;
        m_encoder->profile = FF_PROFILE_AAC_LOW;
        m_encoder->time_base = AVRational{1, int(rate)};
        // MP4 keeps the codec's setup data in the file header, not in the packets. The encoder has
        // to know this before it is opened.
        if (m_muxer->oformat->flags & AVFMT_GLOBALHEADER)
            m_encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (avcodec_open2(m_encoder, codec, nullptr) >= 0)
            break;
        avcodec_free_context(&m_encoder);
    }
    // Copied only after the encoder is open, because opening it fills in the setup data that the
    // muxer needs.
    if (m_encoder == nullptr || avcodec_parameters_from_context(m_audioStream->codecpar, m_encoder) < 0)
        return false;
    m_audioStream->time_base = m_encoder->time_base;
    m_frameSize = m_encoder->frame_size > 0 ? m_encoder->frame_size : 1024;

    m_frame = av_frame_alloc();
    m_packet = av_packet_alloc();
    if (m_frame == nullptr || m_packet == nullptr)
        return false;
    m_frame->format = m_encoder->sample_fmt;
    m_frame->sample_rate = m_encoder->sample_rate;
    // The buffer is allocated once for a full frame; sendFrame reuses it and lowers nb_samples for
    // a short last one.
    m_frame->nb_samples = m_frameSize;
    if (av_channel_layout_copy(&m_frame->ch_layout, &m_encoder->ch_layout) < 0 || av_frame_get_buffer(m_frame, 0) < 0)
        return false;
    m_chunk = audio::Signal32(m_channels, m_frameSize);
    return true;
}

bool CoreAudioEncoder::addTagsAndPicture()
{
    struct Tag
    {
        int property;
        const char* key;
    };
    static const Tag tags[] = {{metadata::Title, "title"},         {metadata::Artist, "artist"},
                               {metadata::Album, "album"},         {metadata::PublicationDate, "date"},
                               {metadata::Genre, "genre"},         {metadata::Copyright, "copyright"},
                               {metadata::Description, "comment"}, {metadata::TrackNumber, "track"}};
    for (const Tag& tag : tags)
    {
        const std::string text = getProperty<std::string>(tag.property, std::string());
        // Empty texts are skipped, so they create no tag. A false return here makes
        // createStreamEncoder give up the whole file.
        if (!text.empty() && av_dict_set(&m_muxer->metadata, tag.key, text.c_str(), 0) < 0)
            return false;
    }

    // One picture: the front cover, else the lowest picture type.
    m_picture.clear();
    // The front cover's id comes up again in the loop below, which is harmless because the search
    // ends at the first picture that has data.
    std::vector<int> order{metadata::pictureProperty(id3v2::FrontCover)};
    for (int id = metadata::Pictures; id <= metadata::PicturesLast; ++id)
        order.push_back(id);
    for (int id : order)
    {
        if (!hasProperty(id))
            continue;
        const auto picture = getProperty<MetaPicture>(id, MetaPicture());
        if (picture.data.empty())
            continue;
        m_picture = picture.data;
        m_pictureIsJpeg = picture.imageFormat == MetaPicture::Jpeg;
        break;
    }
    if (m_picture.empty())
        return true;
    AVStream* cover = avformat_new_stream(m_muxer, nullptr);
    if (cover == nullptr)
        return false;
    // The muxer takes a cover as a video stream marked as an attached picture. The image is not
    // encoded again; its stored bytes become the stream's one packet.
    cover->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    cover->codecpar->codec_id = m_pictureIsJpeg ? AV_CODEC_ID_MJPEG : AV_CODEC_ID_PNG;
    cover->disposition |= AV_DISPOSITION_ATTACHED_PIC;
    const auto [width, height] = imageSize(m_picture, m_pictureIsJpeg);
    cover->codecpar->width = width;
    cover->codecpar->height = height;
    cover->time_base = AVRational{1, 90000};
    return true;
}

void CoreAudioEncoder::write(const audio::Signal32& block)
{
    const int n = block.getNumOfSamples();
    const int channels = block.getNumOfChannels();
    if (!m_open || m_failed || n <= 0 || channels <= 0 || block.getData() == nullptr)
        return;

    // Peaks are looked for only until one is found. A sample of exactly 1.0 or -1.0 does not count
    // as clipping.
    if (!m_clipping)
        for (int c = 0; c < channels && !m_clipping; ++c)
        {
            const float* samples = block.getReadPointer(c);
            for (int i = 0; i < n; ++i)
                if (std::fabs(samples[i]) > 1.0f)
                {
                    setClipping();
                    break;
                }
        }

    if (channels == m_channels)
        m_queue.add(block);
    else
    {
        // Rows the block lacks are silent; extra rows are not written.
        audio::Signal32 shaped(m_channels, n, 0.0f);
        for (int c = 0; c < std::min(channels, m_channels); ++c)
            std::memcpy(shaped.getWritePointer(c), block.getReadPointer(c), sizeof(float) * std::size_t(n));
        m_queue.add(shaped);
    }
    if (!encodeQueued(false))
        broken();
}

bool CoreAudioEncoder::encodeQueued(bool all)
{
    // Full frames go out as soon as they are queued: 3000 samples at a frame size of 1024 give two
    // frames and leave 952 waiting. A short frame may only be the last one, so the rest is sent
    // only when all is set, at closing.
    while (m_queue.getNumOfSamples() >= m_frameSize)
        if (!sendFrame(m_frameSize))
            return false;
    if (all && m_queue.getNumOfSamples() > 0)
        return sendFrame(int(m_queue.getNumOfSamples()));
    return true;
}

bool CoreAudioEncoder::sendFrame(int frames)
{
    // get takes as many frames as the block holds, so the chunk must have exactly the size of this
    // frame.
    if (m_chunk.getNumOfSamples() != frames)
        m_chunk = audio::Signal32(m_channels, frames);
    m_queue.get(m_chunk);
    // The encoder may still hold a reference to the buffer from the last call. This gives the
    // frame a buffer of its own in that case and so has to come before the copy.
    if (av_frame_make_writable(m_frame) < 0)
        return false;
    m_frame->nb_samples = frames;
    for (int k = 0; k < m_channels; ++k)
        std::memcpy(m_frame->data[k], m_chunk.getReadPointer(m_channelMap[std::size_t(k)]),
                    sizeof(float) * std::size_t(frames));
    // Timestamps count samples, as the encoder's time base is one over the rate: 0, 1024, 2048 and
    // so on.
    m_frame->pts = m_pts;
    m_pts += frames;
    if (avcodec_send_frame(m_encoder, m_frame) < 0)
        return false;
    return drainPackets();
}

bool CoreAudioEncoder::drainPackets()
{
    while (true)
    {
        const int result = avcodec_receive_packet(m_encoder, m_packet);
        // EAGAIN means the encoder wants more input before it gives another packet, EOF that it is
        // fully flushed. Both end the loop normally, and one frame may yield no packet or several.
        // Stream errors counted by m_ioFailures still turn the result to false.
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
            return m_ioFailures == 0;
        if (result < 0)
            return false;
        // Writing the header may have replaced the time base asked for in openEncoder, so the
        // stream's present one is used.
        av_packet_rescale_ts(m_packet, m_encoder->time_base, m_audioStream->time_base);
        m_packet->stream_index = m_audioStream->index;
        const int written = av_write_frame(m_muxer, m_packet);
        // av_write_frame leaves the packet's data with the caller, so it is released here, before
        // a failure can return.
        av_packet_unref(m_packet);
        if (written < 0)
            return false;
    }
}

bool CoreAudioEncoder::closeEncoder()
{
    if (m_open)
    {
        // The anchors are looked at on closing, so those added while the file was being written
        // count as well.
        m_anchorsDropped = m_anchors != nullptr && !m_anchors->getAnchorList().empty();
        if (!m_failed)
        {
            bool ok = encodeQueued(true);
            // A null frame tells the encoder that the input has ended, and it then hands out the
            // packets it held back. They must be written before the trailer, which completes the
            // file's index.
            ok = ok && avcodec_send_frame(m_encoder, nullptr) >= 0 && drainPackets();
            ok = ok && av_write_trailer(m_muxer) >= 0;
            // Pushes the buffered bytes to the stream now, so that a failure among them is counted
            // before the check below.
            if (ok)
                avio_flush(m_io);
            if (!ok || m_ioFailures > 0)
                broken();
        }
        release();
    }
    // The base is called even when nothing was open or the encoding failed, and its result is the
    // one returned.
    return BaseAudioEncoder::closeEncoder();
}

void CoreAudioEncoder::getWarnings(std::list<std::string>& warnings)
{
    BaseAudioEncoder::getWarnings(warnings);
    if (m_metadataDropped)
        warnings.push_back(getMetadataWarning());
    if (m_picturesDropped)
        warnings.push_back(getPicturesWarning());
    if (m_anchorsDropped)
        warnings.push_back(getAnchorsWarning());
    // Cleared once reported, so a second call does not repeat these warnings.
    m_metadataDropped = m_picturesDropped = m_anchorsDropped = false;
}
} // namespace velk::files

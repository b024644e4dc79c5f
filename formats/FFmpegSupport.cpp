/*
 * Connects the project's streams and speaker names to FFmpeg. Each I/O context carries a small
 * record as its opaque pointer, through which the callbacks reach the stream; creating a context
 * allocates the record and the buffer, and freeContext releases both with it. The contexts do not
 * own their streams. A format context can be confined to the stream it was given and to audio
 * decoders. One table maps speakers to channels and back, with mono handled outside it.
 */
#include "formats/FFmpegSupport.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

namespace velk::files::ffmpeg
{
namespace
{
constexpr int BufferSize = 1 << 16;

// The stream and where this context reads: others may move the stream
// between two reads.
struct InputSource
{
    InputStream* stream;
    long long position;
};

struct OutputTarget
{
    OutputStream* stream;
    int* failures;
};

// A failed read is reported as the end of the data, so a broken stream looks like a short one;
// only a failed reposition gives EIO.
int readPacket(void* opaque, uint8_t* buffer, int size)
{
    auto* source = static_cast<InputSource*>(opaque);
    InputStream* stream = source->stream;
    if (stream->canSeek() && stream->getPosition() != source->position && !stream->setPosition(source->position))
        return AVERROR(EIO);
    const int got = stream->read(buffer, std::max(size, 0));
    if (got <= 0)
        return AVERROR_EOF;
    source->position += got;
    return got;
}

// Answers size queries as well as moves. Relative moves start from the tracked position, since
// others may have moved the stream. With a length of 1000, SEEK_END and offset -128 give 872.
int64_t seekInput(void* opaque, int64_t offset, int whence)
{
    auto* source = static_cast<InputSource*>(opaque);
    InputStream* stream = source->stream;
    if (!stream->canSeek())
        return -1;
    whence &= ~AVSEEK_FORCE;
    if (whence == AVSEEK_SIZE)
    {
        const long long length = stream->getLength();
        return length >= 0 ? length : -1;
    }
    long long target = offset;
    if (whence == SEEK_CUR)
        target += source->position;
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
    // Changed only after the move succeeded, so a refused seek leaves reading where it was.
    source->position = target;
    return target;
}

// A short write counts as one failure, however many bytes are missing; the counter stays with the
// caller after the context is freed.
int writePacket(void* opaque, uint8_t* buffer, int size)
{
    auto* target = static_cast<OutputTarget*>(opaque);
    const int written = size > 0 ? target->stream->write(buffer, size) : 0;
    if (written < size)
    {
        ++*target->failures;
        return AVERROR(EIO);
    }
    return written;
}

// Size queries and SEEK_END are refused without counting a failure, because no output is lost by
// them; a move that the stream itself refuses is counted.
int64_t seekOutput(void* opaque, int64_t offset, int whence)
{
    auto* target = static_cast<OutputTarget*>(opaque);
    OutputStream* stream = target->stream;
    whence &= ~AVSEEK_FORCE;
    if (!stream->canSeek() || whence == AVSEEK_SIZE)
        return -1;
    long long position = offset;
    if (whence == SEEK_CUR)
        position += stream->getPosition();
    else if (whence != SEEK_SET)
        return -1;
    if (position < 0 || !stream->setPosition(position))
    {
        ++*target->failures;
        return -1;
    }
    return position;
}

int refuseOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**)
{
    return AVERROR(EPERM);
}

struct SpeakerChannel
{
    audio::SpeakerId speaker;
    AVChannel channel;
};

// Each speaker and each channel appears once, so a lookup in either direction is unambiguous. LS
// and RS stand for the back pair, SL and SR for the side pair. M is absent because it would share
// the front centre with C.
constexpr SpeakerChannel kSpeakerChannels[] = {
    {audio::SpeakerId::L, AV_CHAN_FRONT_LEFT},
    {audio::SpeakerId::R, AV_CHAN_FRONT_RIGHT},
    {audio::SpeakerId::C, AV_CHAN_FRONT_CENTER},
    {audio::SpeakerId::LFE, AV_CHAN_LOW_FREQUENCY},
    {audio::SpeakerId::LS, AV_CHAN_BACK_LEFT},
    {audio::SpeakerId::RS, AV_CHAN_BACK_RIGHT},
    {audio::SpeakerId::LC, AV_CHAN_FRONT_LEFT_OF_CENTER},
    {audio::SpeakerId::RC, AV_CHAN_FRONT_RIGHT_OF_CENTER},
    {audio::SpeakerId::S, AV_CHAN_BACK_CENTER},
    {audio::SpeakerId::SL, AV_CHAN_SIDE_LEFT},
    {audio::SpeakerId::SR, AV_CHAN_SIDE_RIGHT},
    {audio::SpeakerId::TM, AV_CHAN_TOP_CENTER},
    {audio::SpeakerId::TFL, AV_CHAN_TOP_FRONT_LEFT},
    {audio::SpeakerId::TFC, AV_CHAN_TOP_FRONT_CENTER},
    {audio::SpeakerId::TFR, AV_CHAN_TOP_FRONT_RIGHT},
    {audio::SpeakerId::TRL, AV_CHAN_TOP_BACK_LEFT},
    {audio::SpeakerId::TRC, AV_CHAN_TOP_BACK_CENTER},
    {audio::SpeakerId::TRR, AV_CHAN_TOP_BACK_RIGHT},
    {audio::SpeakerId::TSL, AV_CHAN_TOP_SIDE_LEFT},
    {audio::SpeakerId::TSR, AV_CHAN_TOP_SIDE_RIGHT},
};
} // namespace

void initialise()
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

const std::string& audioDecoderNames()
{
    // Built on the first call and then kept; the language makes this initialisation thread-safe.
    // Commas are the separator that codec_whitelist expects.
    static const std::string names = [] {
        std::string list;
        void* state = nullptr;
        while (const AVCodec* codec = av_codec_iterate(&state))
            if (codec->type == AVMEDIA_TYPE_AUDIO && av_codec_is_decoder(codec) && codec->name != nullptr)
            {
                if (!list.empty())
                    list.push_back(',');
                list.append(codec->name);
            }
        return list;
    }();
    return names;
}

AVIOContext* createInputContext(InputStream* stream)
{
    auto* buffer = static_cast<unsigned char*>(av_malloc(BufferSize));
    // Comes from av_malloc because freeContext releases it with av_free, through an untyped
    // pointer that runs no destructor.
    auto* source = static_cast<InputSource*>(av_malloc(sizeof(InputSource)));
    if (buffer == nullptr || source == nullptr)
    {
        av_free(buffer);
        av_free(source);
        return nullptr;
    }
    *source = InputSource{stream, stream->getPosition()};
    AVIOContext* context = avio_alloc_context(buffer, BufferSize, 0, source, readPacket, nullptr,
                                              stream->canSeek() ? seekInput : nullptr);
    if (context == nullptr)
    {
        av_free(buffer);
        av_free(source);
    }
    else
        context->seekable = stream->canSeek() ? AVIO_SEEKABLE_NORMAL : 0;
    return context;
}

AVIOContext* createOutputContext(OutputStream* stream, int* failures)
{
    auto* buffer = static_cast<unsigned char*>(av_malloc(BufferSize));
    auto* target = static_cast<OutputTarget*>(av_malloc(sizeof(OutputTarget)));
    if (buffer == nullptr || target == nullptr)
    {
        av_free(buffer);
        av_free(target);
        return nullptr;
    }
    *target = OutputTarget{stream, failures};
    AVIOContext* context = avio_alloc_context(buffer, BufferSize, 1, target, nullptr, writePacket,
                                              stream->canSeek() ? seekOutput : nullptr);
    if (context == nullptr)
    {
        av_free(buffer);
        av_free(target);
    }
    else
        context->seekable = stream->canSeek() ? AVIO_SEEKABLE_NORMAL : 0;
    return context;
}

void freeContext(AVIOContext*& context)
{
    if (context == nullptr)
        return;
    av_free(context->opaque);
    // The library may have replaced the buffer since creation, so the pointer is taken from the
    // context. It must go first: avio_context_free does not release it.
    av_freep(&context->buffer);
    avio_context_free(&context);
}

void forbidNestedResources(AVFormatContext* context)
{
    context->io_open = refuseOpen;
}

bool allowAudioDecodersOnly(AVFormatContext* context)
{
    // The context owns this string and frees it with FFmpeg's allocator, hence av_strdup and the
    // release of any earlier list.
    av_freep(&context->codec_whitelist);
    context->codec_whitelist = av_strdup(audioDecoderNames().c_str());
    return context->codec_whitelist != nullptr;
}

AVChannel channelOf(audio::SpeakerId speaker)
{
    // The way back is not symmetric: speakerOf gives C for this channel, and speakersOf yields M
    // only for a single-channel layout.
    if (speaker == audio::SpeakerId::M)
        return AV_CHAN_FRONT_CENTER;
    for (const auto& entry : kSpeakerChannels)
        if (entry.speaker == speaker)
            return entry.channel;
    return AV_CHAN_NONE;
}

audio::SpeakerId speakerOf(AVChannel channel)
{
    for (const auto& entry : kSpeakerChannels)
        if (entry.channel == channel)
            return entry.speaker;
    return audio::SpeakerId::Undefined;
}

std::vector<audio::SpeakerId> speakersOf(const AVChannelLayout& layout)
{
    if (layout.nb_channels == 1)
        return {audio::SpeakerId::M};
    if (layout.order != AV_CHANNEL_ORDER_NATIVE && layout.order != AV_CHANNEL_ORDER_CUSTOM)
        return {};
    std::vector<audio::SpeakerId> speakers;
    for (int i = 0; i < layout.nb_channels; ++i)
    {
        // One unnamed or repeated speaker discards the whole list, since a partial one would no
        // longer line up with the channel indices.
        const audio::SpeakerId speaker = speakerOf(av_channel_layout_channel_from_index(&layout, unsigned(i)));
        if (speaker == audio::SpeakerId::Undefined
            || std::find(speakers.begin(), speakers.end(), speaker) != speakers.end())
            return {};
        speakers.push_back(speaker);
    }
    return speakers;
}
} // namespace velk::files::ffmpeg

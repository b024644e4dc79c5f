#pragma once

// Small pieces shared by the FFmpeg decoder and encoder: byte I/O over our
// streams, the speaker mapping and the library's quiet start.

#include "core/audio/AudioFormat.h"
#include "core/files/Streams.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

extern "C"
{
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

namespace velk::files::ffmpeg
{
// Silences the library's log output (once per process).
void initialise();

// An I/O context reading from the stream (seekable when the stream is). The
// stream must outlive it. Null when memory cannot be had.
AVIOContext* createInputContext(InputStream* stream);
// An I/O context writing to the stream (seekable when the stream is).
// Writes the stream does not take are counted in `failures`.
AVIOContext* createOutputContext(OutputStream* stream, int* failures);
// Frees the context and its buffer; sets it to null.
void freeContext(AVIOContext*& context);

// Lets a demuxer or muxer open no further resources (playlists, references
// to other files, network addresses): everything it reads comes from the
// stream it was given.
void forbidNestedResources(AVFormatContext* context);
// Lets the stream analysis of a demuxer open audio decoders only: pictures
// and video in a file are never decoded. False when memory cannot be had.
bool allowAudioDecodersOnly(AVFormatContext* context);
// The names of every audio decoder, comma-separated.
const std::string& audioDecoderNames();

// The FFmpeg channel of a speaker; AV_CHAN_NONE for none.
AVChannel channelOf(audio::SpeakerId speaker);
// The speaker of an FFmpeg channel; Undefined for channels we have no name for.
audio::SpeakerId speakerOf(AVChannel channel);

// The speakers of a layout in order; empty when the layout's order is not
// known or a channel has no speaker of ours. One channel is always M.
std::vector<audio::SpeakerId> speakersOf(const AVChannelLayout& layout);
} // namespace velk::files::ffmpeg

#pragma once

// Sound files as clips for the tests and their window programs: a file
// opened as a clip over its own segments, and a clip written whole as a WAV
// file of 32-bit floats with the formats' encoder.

#include "document/AudioClip.h"
#include "document/SegmentFileSource.h"
#include "formats/BaseAudioEncoder.h"
#include "formats/MediaFileFormatManager.h"
#include "formats/Metadata.h"

#include <algorithm>
#include <memory>
#include <string>

namespace velk::clipfileio
{
// Null with the reason in error when the file cannot be opened.
inline std::shared_ptr<audio::AudioClip> openClip(const std::string& path, const files::MediaFileFormatManager& formats,
                                                  std::string& error)
{
    auto source = audio::AudioFileSource::open(files::File(path), formats, error);
    if (source == nullptr)
        return nullptr;
    auto clip = std::make_shared<audio::AudioClip>();
    clip->setFormat(source->getAudioFormat());
    const auto segments = source->getSegments();
    for (int c = 0; c < static_cast<int>(segments.size()); ++c)
        clip->insertSegment(clip->getSingleChannelSelection(c), 0, segments[static_cast<size_t>(c)], false);
    return clip;
}

inline bool writeFloatWav(audio::AudioClip& clip, const std::string& path, const files::MediaFileFormatManager& formats)
{
    const auto format = formats.getFileFormatFromFile(files::File(path));
    auto encoder = format != nullptr ? format->createAudioEncoder() : nullptr;
    if (encoder == nullptr)
        return false;
    encoder->setProperty(files::metadata::SampleNumberFormat, Variant(audio::NumberFormat::Float32), true);
    if (!encoder->createFile(files::File(path), clip.getAudioFormat()))
        return false;
    const long long length = clip.getLength();
    auto reader = clip.createAudioReader(0);
    const int channels = clip.getNumOfChannels();
    for (long long done = 0; done < length;)
    {
        const int n = static_cast<int>(std::min<long long>(65536, length - done));
        audio::Signal32 block(channels, n);
        reader->read(block);
        encoder->write(block);
        done += n;
    }
    return encoder->closeEncoder();
}
} // namespace velk::clipfileio

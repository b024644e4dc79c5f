/*
 * Keeps a shared clip behind the processing lock: setSource() replaces the held pointer, and
 * getSource() returns a copy, so a caller's clip stays alive when the source is replaced.
 */
#include "dsp/dynamics/RandomAccessAudioProcessor.h"

#include <mutex>

namespace velk::audio
{
RandomAccessAudioProcessor::~RandomAccessAudioProcessor() = default;

void RandomAccessAudioProcessor::setSource(std::shared_ptr<AudioClip> clip)
{
    const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
    source = std::move(clip);
}

void RandomAccessAudioProcessor::startBackgroundProcessing() {}

std::shared_ptr<AudioClip> RandomAccessAudioProcessor::getSource() const
{
    const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
    return source;
}
} // namespace velk::audio

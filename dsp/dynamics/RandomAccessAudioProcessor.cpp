#include "dsp/dynamics/RandomAccessAudioProcessor.h"

namespace velk::audio
{
RandomAccessAudioProcessor::RandomAccessAudioProcessor() = default;
RandomAccessAudioProcessor::~RandomAccessAudioProcessor() = default;

void RandomAccessAudioProcessor::setSource(std::shared_ptr<AudioClip> clip)
{
    m_source = std::move(clip);
}

void RandomAccessAudioProcessor::startBackgroundProcessing() {}
} // namespace velk::audio

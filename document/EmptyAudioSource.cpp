/*
 * Produces silence through the audio and envelope reader interfaces, for a source that stores only
 * a length and a format. The readers keep no position and are not told the length, so they deliver
 * zeros past the end as well; a caller has to stop at getLength itself.
 */
#include "document/EmptyAudioSource.h"

#include <algorithm>

namespace velk::audio
{
namespace
{
void zero(Signal32& block)
{
    // A block without storage is left alone, yet read still reports its sample count.
    if (block.getData() == nullptr)
        return;
    for (int c = 0; c < block.getNumOfChannels(); ++c)
        std::fill_n(block.getWritePointer(c), block.getNumOfSamples(), 0.0f);
}
} // namespace

bool EmptyAudioSource::AudioReader::setPosition(long long)
{
    return true;
}

int EmptyAudioSource::AudioReader::read(Signal32& block)
{
    zero(block);
    return block.getNumOfSamples();
}

EmptyAudioSource::EnvelopeReader::EnvelopeReader(double sampleRate)
    : m_samplesPerLevel(getSamplesPerEnvelopeLevel(sampleRate))
{
}

bool EmptyAudioSource::EnvelopeReader::readEnvelope(Signal32& minimum, Signal32& maximum)
{
    zero(minimum);
    zero(maximum);
    return true;
}

long long EmptyAudioSource::EnvelopeReader::seek(long long level)
{
    return level;
}

int EmptyAudioSource::EnvelopeReader::getNumOfSamplesPerEnvelopeLevel()
{
    return m_samplesPerLevel;
}

EmptyAudioSource::EmptyAudioSource(long long length, const AudioFormat& format) : m_length(length), m_format(format)
{
}

std::shared_ptr<BaseAudioReader> EmptyAudioSource::createAudioReader(int)
{
    return std::make_shared<AudioReader>();
}

std::shared_ptr<BaseEnvelopeReader> EmptyAudioSource::createEnvelopeReader()
{
    // Only the sample rate reaches the envelope reader, which derives its level size from it once,
    // at construction.
    return std::make_shared<EnvelopeReader>(m_format.sampleRate);
}

AudioFormat EmptyAudioSource::getAudioFormat() const
{
    return m_format;
}

long long EmptyAudioSource::getLength() const
{
    return m_length;
}

bool EmptyAudioSource::isMissing() const
{
    return false;
}
} // namespace velk::audio

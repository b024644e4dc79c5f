/*
 * Supplies the defaults of a reader that cannot seek; derived readers fill in the format and
 * sample count, and a seekable one overrides canSeek, setPosition and getPosition together.
 */
#include "core/audio/BaseAudioReader.h"

#include <stdexcept>

namespace velk::audio
{
AudioFormat BaseAudioReader::getFormat() const
{
    return m_format;
}

bool BaseAudioReader::canSeek() const
{
    return false;
}

bool BaseAudioReader::setPosition(long long)
{
    return false;
}

long long BaseAudioReader::getPosition() const
{
    throw std::runtime_error("Call to tell in source that's not seekable");
}

long long BaseAudioReader::getNumOfSourceSamples() const
{
    return m_numOfSourceSamples;
}

void BaseAudioReader::setPaused(bool paused)
{
    m_paused = paused;
}
} // namespace velk::audio

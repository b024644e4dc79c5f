/*
 * Joins several mono readers into one reader with a channel per source, in list order. The
 * constructor accepts the list only as a whole, and seeking and reading are then passed on to the
 * sources one after another.
 */
#include "document/ChannelInterleaveReader.h"

#include <algorithm>
#include <limits>

namespace velk::audio
{
ChannelInterleaveReader::ChannelInterleaveReader(std::vector<std::shared_ptr<BaseAudioReader>> sources)
{
    double rate = 0.0;
    for (size_t i = 0; i < sources.size(); ++i)
    {
        const AudioFormat format = sources[i] != nullptr ? sources[i]->getFormat() : AudioFormat();
        if (i == 0)
            rate = format.sampleRate;
        // A null source, one that is not mono or one whose rate differs from the first rejects the
        // whole list, which leaves no channels and a length of 0.
        if (sources[i] == nullptr || format.getNumOfChannels() != 1 || format.sampleRate != rate)
            m_valid = false;
    }
    if (!m_valid)
        sources.clear();
    m_sources = std::move(sources);
    m_format = AudioFormat(static_cast<int>(m_sources.size()), rate);
    // The shortest source sets the length: 48000 and 44100 samples give 44100.
    m_numOfSourceSamples = std::numeric_limits<long long>::max();
    for (const auto& source : m_sources)
        m_numOfSourceSamples = std::min(m_numOfSourceSamples, source->getNumOfSourceSamples());
    if (m_sources.empty() && !m_valid)
        m_numOfSourceSamples = 0;
}

bool ChannelInterleaveReader::canSeek() const
{
    for (const auto& source : m_sources)
        if (!source->canSeek())
            return false;
    return true;
}

bool ChannelInterleaveReader::setPosition(long long position)
{
    bool result = true;
    // Stops at the first source that refuses; those before it have already moved.
    for (const auto& source : m_sources)
        if (!(result = source->setPosition(position)))
            break;
    return result;
}

long long ChannelInterleaveReader::getPosition() const
{
    return m_sources.empty() ? 0 : m_sources.front()->getPosition();
}

int ChannelInterleaveReader::read(Signal32& block)
{
    const int n = block.getNumOfSamples();
    if (n <= 0)
        return 0;
    if (m_scratch.getNumOfSamples() != n || m_scratch.getNumOfChannels() != 1)
        m_scratch = Signal32(1, n);
    int result = n;
    block.ensureUnique();
    for (size_t c = 0; c < m_sources.size() && static_cast<int>(c) < block.getNumOfChannels(); ++c)
    {
        // The result is the smallest count: 512 and 300 give 300. The copy still takes n samples,
        // so only the first result samples were delivered by every source read. Block channels
        // beyond the sources are not written.
        result = std::min(result, m_sources[c]->read(m_scratch));
        std::copy(m_scratch.getReadPointer(0), m_scratch.getReadPointer(0) + n, block.getWritePointer(int(c)));
    }
    return result;
}
} // namespace velk::audio

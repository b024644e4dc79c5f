/*
 * Serves frames from a position that seeks clamp and reads advance by the frames actually
 * delivered. Both give a subclass the chance to recount the file through reachingPastTheEnd before
 * they rely on the frame count.
 */
#include "formats/PcmContainerDecoder.h"

#include "formats/PcmCodecSupport.h"

namespace velk::files
{
PcmContainerDecoder::PcmContainerDecoder()
{
    m_converter.setFormat(audio::NumberFormat::Float32, false);
}

PcmContainerDecoder::~PcmContainerDecoder() = default;

bool PcmContainerDecoder::setPosition(long long frame)
{
    if (frame >= m_numOfSourceSamples)
        reachingPastTheEnd();
    m_position = pcm::clampedPosition(frame, m_numOfSourceSamples);
    return m_position == frame;
}

int PcmContainerDecoder::read(audio::Signal32& block)
{
    const int n = block.getNumOfSamples();
    if (n <= 0 || m_stream == nullptr || m_blockAlign == 0)
        return 0;
    // The hook runs first because it may change m_numOfSourceSamples, which the read below uses.
    // With 1000 frames, position 900 and n = 100 do not trigger it; n = 101 does.
    if (m_position + n > m_numOfSourceSamples)
        reachingPastTheEnd();
    const int frames = pcm::readInterleavedFrames(*m_stream, m_dataStart, m_position, m_numOfSourceSamples,
                                                  m_blockAlign, m_channels, m_converter, m_buffer, block);
    m_position += frames;
    return frames;
}

void PcmContainerDecoder::close()
{
    if (m_stream != nullptr)
        m_stream->close();
}
} // namespace velk::files

/*
 * Negates audio block by block into a buffer that is kept between calls. setFormat() and
 * setEstimatedBlockSize() reserve that buffer ahead of time, and process() prepares it again for
 * the size that really arrives.
 */
#include "effects/creative/InvertProcessor.h"

#include "core/Localization.h"
#include "core/vector/VectorOps.h"
#include "dsp/dynamics/BlockBuffers.h"
#include "engine/ProcessorIdentifiers.h"

namespace velk::audio
{
const UUID InvertProcessor::m_uuid = processor_ids::InvertProcessor;

InvertProcessor::InvertProcessor() = default;
InvertProcessor::~InvertProcessor() = default;

bool InvertProcessor::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    // The base class goes first, so that the reservation, which is handed this object, works from
    // the new format.
    const bool accepted = BaseAudioProcessor::setFormat(input, output);
    dynamics::reserveBlockFor(*this, this->output);
    return accepted;
}

void InvertProcessor::setEstimatedBlockSize(int samples)
{
    BaseAudioProcessor::setEstimatedBlockSize(samples);
    dynamics::reserveBlockFor(*this, output);
}

Signal32 InvertProcessor::process(const Signal32& input, bool bypass)
{
    if (bypass || input.getData() == nullptr)
        return input;
    const int channels = input.getNumOfChannels();
    const int n = input.getNumOfSamples();
    dynamics::prepareBlock(output, channels, n);
    // Multiplying by -1 flips the sign and keeps the magnitude: 0.25 becomes -0.25.
    for (int c = 0; c < channels; ++c)
        vec::mulC(input.getReadPointer(c), -1.0f, output.getWritePointer(c), n);
    return output;
}

std::string InvertProcessor::getName() const
{
    return localization::translate("Invert");
}

UUID InvertProcessor::getUniqueIdentifier() const
{
    return m_uuid;
}
} // namespace velk::audio

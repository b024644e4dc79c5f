#include "dsp/dynamics/LatencyHandler.h"

#include <algorithm>
#include <cstring>

namespace velk::audio
{
LatencyHandler::LatencyHandler(std::shared_ptr<BaseAudioProcessor> wrapped) : processor(std::move(wrapped))
{
    samplesToDrop = currentDelay();
}

LatencyHandler::~LatencyHandler() = default;

int32_t LatencyHandler::currentDelay() const
{
    return processor ? std::max(processor->getProcessingInfo().outputLatency, 0) : 0;
}

bool LatencyHandler::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    if (!BaseAudioProcessor::setFormat(input, output))
        return false;
    if (processor && !processor->setFormat(input, output))
        return false;
    samplesToDrop = currentDelay();
    dropped = 0;
    delivering = false;
    return true;
}

void LatencyHandler::reset()
{
    if (processor)
        processor->reset();
    samplesToDrop = currentDelay();
    dropped = 0;
    delivering = false;
}

Signal32 LatencyHandler::process(const Signal32& block, bool bypass)
{
    // Once the delay is dropped the wrapped output is returned as it comes,
    // without a local copy to move.
    if (delivering)
        return processor ? processor->process(block, bypass) : block;
    Signal32 out = processor ? processor->process(block, bypass) : block;
    // Some plug-ins report their latency only once they have processed:
    // until output is passed on, the drop follows what is reported now.
    samplesToDrop = std::max(currentDelay() - dropped, 0);
    const int length = out.getNumOfSamples();
    if (samplesToDrop <= 0)
    {
        delivering = length > 0;
        return out;
    }
    if (samplesToDrop < length)
    {
        const int kept = length - samplesToDrop;
        Signal32 trimmed(out.getNumOfChannels(), kept);
        for (int c = 0; c < out.getNumOfChannels(); ++c)
            std::memcpy(trimmed.getWritePointer(c), out.getReadPointer(c) + samplesToDrop,
                        sizeof(float) * static_cast<size_t>(kept));
        dropped += samplesToDrop;
        samplesToDrop = 0;
        delivering = true;
        return trimmed;
    }
    samplesToDrop -= length;
    dropped += length;
    return Signal32::empty;
}
} // namespace velk::audio

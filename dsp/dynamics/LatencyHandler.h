#pragma once

// Wraps a processor and drops its leading output (the outputLatency of its
// ProcessingInfo), so that output sample k lines up with input sample k.

#include "core/audio/BaseAudioProcessor.h"

#include <cstdint>
#include <memory>

namespace velk::audio
{
class LatencyHandler : public BaseAudioProcessor
{
public:
    explicit LatencyHandler(std::shared_ptr<BaseAudioProcessor> processor);
    ~LatencyHandler() override;

    // The base's, then the wrapped processor's; false when either refuses.
    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    void reset() override;
    // The wrapped processor's output without its first outputLatency samples.
    Signal32 process(const Signal32& block, bool bypass) override;
    using BaseAudioProcessor::process;

    const std::shared_ptr<BaseAudioProcessor>& getProcessor() const noexcept { return processor; }
    int32_t getSamplesToDrop() const noexcept { return samplesToDrop; }

private:
    int32_t currentDelay() const;

    std::shared_ptr<BaseAudioProcessor> processor;
    int32_t samplesToDrop = 0;
    // Dropped since the last reset or format change, and whether output has
    // been passed on since.
    int32_t dropped = 0;
    bool delivering = false;
};
} // namespace velk::audio

#pragma once

// Polarity inversion: every sample times -1. No parameters, no panel and no
// presets.

#include "core/UUID.h"
#include "core/audio/BaseAudioProcessor.h"
#include "ui/panels/ProcessorSettingsManager.h"

namespace velk::audio
{
class InvertProcessor : public BaseAudioProcessor, public velk::ProcessorSettingsManager
{
public:
    static const UUID m_uuid;

    InvertProcessor();
    ~InvertProcessor() override;

    // Bypassed: the input block itself. Otherwise a block of the negated input
    // (a fresh buffer whenever the last one is still held); the input stays.
    Signal32 process(const Signal32& input, bool bypass) override;
    using BaseAudioProcessor::process;
    // Both make the output buffer for the format's channels and the estimate.
    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    void setEstimatedBlockSize(int samples) override;

    std::string getName() const override;
    UUID getUniqueIdentifier() const override;

private:
    // Reused from block to block while nobody else holds it.
    Signal32 output;
};
} // namespace velk::audio

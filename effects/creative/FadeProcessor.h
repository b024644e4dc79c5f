#pragma once

// Fade in or out over the selected time range (processor property 3) with
// one of the six gain curves of FadeCurve.

#include "core/UUID.h"
#include "core/audio/BaseAudioProcessor.h"
#include "dsp/dynamics/FadeCurve.h"
#include "ui/panels/ProcessorSettingsManager.h"

#include <cstdint>

namespace velk::audio
{
// The curve shapes, directions and applyCurve come from FadeCurve.
class FadeProcessor : public BaseAudioProcessor, public velk::ProcessorSettingsManager, public FadeCurve
{
public:
    enum Parameters
    {
        FadeFunctionIndex = 0,
        FadeDirectionIndex = 1,
        RangeIndex = 2,
        numParameters
    };

    static const UUID m_uuid;

    FadeProcessor();
    ~FadeProcessor() override;

    // Resets when the base reports a change. True for an unchanged format.
    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    // The position goes to the selection's start (0 without one).
    void reset() override;
    void setProcessingPosition(int64_t samplePosition) override;
    // Bypassed or without a selection: the block itself and the position
    // stays. Otherwise the faded block; the position moves on.
    Signal32 process(const Signal32& input, bool bypass) override;
    using BaseAudioProcessor::process;

    std::string getName() const override;
    UUID getUniqueIdentifier() const override;
    bool hasUserInterface() const override { return true; }
    juce::Component* createUserInterface() override;

    int64_t getProcessingPosition() const noexcept { return position; }

private:
    TypedProcessorParameter<FadeFunction> function;
    TypedProcessorParameter<FadeDirection> direction;
    TypedProcessorParameter<float> range;
    int64_t position = 0;
    Signal32 output;
};
} // namespace velk::audio

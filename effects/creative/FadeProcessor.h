#pragma once

// Fade in or out over the selected time range (processor property 3) with
// one of six gain curves. The curve itself is public and static: clip fades
// and crossfades of the multitrack readers use it too.

#include "core/UUID.h"
#include "core/audio/BaseAudioProcessor.h"
#include "ui/panels/ProcessorSettingsManager.h"

#include <cstdint>

namespace velk::audio
{
class FadeProcessor : public BaseAudioProcessor, public velk::ProcessorSettingsManager
{
public:
    enum FadeFunction : int32_t
    {
        Exponential = 1,
        Linear = 2,
        Sinusoidal = 3,
        Logarithmic = 4,
        PowerLinear = 5,
        PowerSinusoidal = 6
    };
    enum FadeDirection : int32_t
    {
        FadeIn = 0,
        FadeOut = 1
    };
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

    // Multiplies every channel of block by the curve's gain: sample i lies at
    // position + i of a fade length samples long. Gains stay within 0 .. 1;
    // a length of 0 or less leaves the block as it is. Any thread.
    static void applyCurve(int function, int direction, float rangeDb, int64_t position, int64_t length,
                           Signal32& block);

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

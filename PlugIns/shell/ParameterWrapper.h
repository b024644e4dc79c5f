#pragma once

// The host parameter of one effect processor parameter: the processor's
// values in their own units mapped to 0 .. 1 (logarithmically where the
// parameter asks for it), texts, steps and flags, host changes forwarded to
// the processor and the panel's gestures forwarded to the host.
//
// A range that cannot be mapped (empty, or logarithmic with a bound of 0 or
// less) never hands the host a non-finite number: a logarithmic one is mapped
// linearly, an empty one maps every value to 0 and 0 .. 1 to its minimum.
//
// Its identifier is "p" and the processor's index: LV2 port symbols and
// VST3 parameter ids are made from it, so it never changes.

#include "core/audio/BaseAudioProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>

namespace velk
{
class ParameterWrapper : public juce::AudioProcessorParameterWithID, public audio::BaseAudioProcessor::Listener
{
public:
    ParameterWrapper(std::shared_ptr<audio::BaseAudioProcessor> processor, int index);
    ~ParameterWrapper() override;

    float getValue() const override;
    void setValue(float normalised) override;
    float getDefaultValue() const override;
    juce::String getName(int maximumLength) const override;
    juce::String getLabel() const override;
    int getNumSteps() const override;
    bool isDiscrete() const override;
    juce::String getText(float normalised, int maximumLength) const override;
    float getValueForText(const juce::String& text) const override;
    bool isAutomatable() const override;
    bool isMetaParameter() const override;

    void parameterChanged(int index, float value, const void* sender) override;
    void parameterStartGesture(int index) override;
    void parameterEndGesture(int index) override;
    void settingsChanged() override {}
    void formatChanged(const audio::AudioFormat& input, const audio::AudioFormat& output) override;

    // Reads the description and range again (message thread).
    void update();

    float toNormalised(float value) const;
    float fromNormalised(float normalised) const;
    int getProcessorIndex() const { return index; }

private:
    std::shared_ptr<audio::BaseAudioProcessor> processor;
    int index;
    std::atomic<float> minimum{0.0f};
    std::atomic<float> maximum{0.0f};
    std::atomic<bool> logarithmic{false};
    audio::ParameterDescription description;
    std::atomic<bool> gestureActive{false};
};
} // namespace velk

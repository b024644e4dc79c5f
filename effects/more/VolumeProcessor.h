#pragma once

// The volume effect: a gain in decibels and a polarity switch, with presets
// and its panel.

#include "core/UUID.h"
#include "core/audio/BaseAudioProcessor.h"
#include "ui/panels/ProcessorHeaderComponent.h"
#include "ui/panels/ProcessorParameterSlider.h"
#include "ui/panels/ProcessorSettingsManager.h"
#include "ui/panels/ProcessorUI.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace velk::audio
{
class VolumeProcessor : public BaseAudioProcessor, public velk::ProcessorSettingsManager
{
public:
    enum Parameters
    {
        VolumeLevel = 0,
        Invert = 1,
        numParameters
    };

    static const UUID m_uuid;

    VolumeProcessor();
    ~VolumeProcessor() override;

    // Bypassed: the input block itself. Otherwise a block of the input times
    // the gain (the processor's own buffer, reused from block to block).
    Signal32 process(const Signal32& input, bool bypass) override;
    using BaseAudioProcessor::process;
    // Both make the output buffer for the format's channels and the estimate.
    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    void setEstimatedBlockSize(int samples) override;

    std::string getName() const override;
    UUID getUniqueIdentifier() const override;
    bool hasUserInterface() const override { return true; }
    juce::Component* createUserInterface() override;

private:
    TypedProcessorParameter<float> m_level;
    BoolProcessorParameter m_invert;
    Signal32 m_output;
};

class VolumeUI : public ProcessorUI, public juce::Slider::Listener, public juce::Button::Listener
{
public:
    static constexpr int panelWidth = 680, panelHeight = 148;

    explicit VolumeUI(VolumeProcessor* processor);
    ~VolumeUI() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void updateParameterControls() override;

    void sliderValueChanged(juce::Slider* slider) override;
    void sliderDragStarted(juce::Slider* slider) override;
    void buttonClicked(juce::Button* button) override;

    ProcessorParameterSlider& getLevelSlider() noexcept { return levelSlider; }
    juce::ToggleButton& getInvertToggle() noexcept { return invertToggle; }

private:
    VolumeProcessor* volume;
    ProcessorHeaderComponent header;
    juce::Label levelLabel;
    ProcessorParameterSlider levelSlider{"volumeSlider"};
    juce::ToggleButton invertToggle;
};
} // namespace velk::audio

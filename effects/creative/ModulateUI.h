/*
 * Declares the controls of the panel and the two directions in which values move.
 * comboBoxChanged() takes a choice from a box to the processor, and updateParameterControls()
 * brings the processor's values to the controls. The sliders are tied to their parameters by
 * attachment, so the slider callbacks of this class have nothing to do.
 */
#pragma once

// The flanger and phaser panel: dry and effect level, effect type,
// modulation shape, depth and frequency, and the delay.

#include "ui/panels/ProcessorHeaderComponent.h"
#include "ui/panels/ProcessorParameterSlider.h"
#include "ui/panels/ProcessorUI.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace velk::audio
{
class ModulateProcessor;

class ModulateUI : public ProcessorUI, public juce::Slider::Listener, public juce::ComboBox::Listener
{
public:
    static constexpr int panelWidth = 600, panelHeight = 272;

    explicit ModulateUI(ModulateProcessor* processor);
    ~ModulateUI() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void updateParameterControls() override;

    void comboBoxChanged(juce::ComboBox* box) override;
    // The body is empty but needed, since this callback is pure virtual in juce::Slider::Listener.
    void sliderValueChanged(juce::Slider*) override {}
    void sliderDragStarted(juce::Slider*) override {}

    // Hands out the live control, so the reference is valid only as long as the panel exists.
    juce::ComboBox& getEffectModeBox() noexcept { return effectModeCombo; }
    juce::ComboBox& getShapeBox() noexcept { return modulationShapeCombo; }

private:
    // Held as the base type, which is enough to read and write parameters by index.
    BaseAudioProcessor* modulate;
    ProcessorParameterSlider dryLevelSlider{"dryLevelSlider"};
    juce::Label dryLevelLabel, effectLevelLabel;
    ProcessorParameterSlider effectLevelSlider{"effectLevelSlider"};
    juce::Label delayLabel;
    ProcessorParameterSlider delaySlider{"delaySlider"};
    juce::Label modulationDepthLabel;
    ProcessorParameterSlider modulationDepthSlider{"modulationDepthSlider"};
    juce::ComboBox effectModeCombo;
    juce::Label effectModeLabel, modulationShapeLabel;
    juce::ComboBox modulationShapeCombo;
    juce::Label modulationFrequencyLabel;
    ProcessorParameterSlider modulationFrequencySlider{"modulationFrequencySlider"};
    ProcessorHeaderComponent header;
};
} // namespace velk::audio

/*
 * Declares a processor panel that listens to its own sliders, box and toggles. Values go to the
 * processor through the callbacks and the attached sliders, and come back through
 * updateParameterControls.
 */
#pragma once

// The normalize panel: target level, measurement method and the two gates.

#include "ui/panels/ProcessorHeaderComponent.h"
#include "ui/panels/ProcessorParameterSlider.h"
#include "ui/panels/ProcessorUI.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace velk::audio
{
class NormalizeProcessor;

class NormalizeUI : public ProcessorUI,
                    public juce::Slider::Listener,
                    public juce::ComboBox::Listener,
                    public juce::Button::Listener
{
public:
    static constexpr int panelWidth = 800, panelHeight = 184;

    explicit NormalizeUI(NormalizeProcessor* processor);
    ~NormalizeUI() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void updateParameterControls() override;

    // Empty because the attached parameter sliders carry their values to the processor themselves;
    // the overrides only satisfy the listener interface.
    void sliderValueChanged(juce::Slider*) override {}
    void sliderDragStarted(juce::Slider*) override {}
    void comboBoxChanged(juce::ComboBox* box) override;
    // Gate toggles store no undo state.
    void buttonClicked(juce::Button* button) override;

    juce::ComboBox& getMethodBox() noexcept { return methodCombo; }
    juce::Label& getTargetLabel() noexcept { return targetLevelLabel; }

private:
    // Held by its base type, since the panel reads and writes it through the generic parameter
    // calls. It is not owned, so it must outlive the panel.
    BaseAudioProcessor* normalize;
    ProcessorParameterSlider targetLevelSlider{"targetLevelSlider"};
    juce::Label targetLevelLabel;
    juce::Label methodLabel;
    juce::ComboBox methodCombo;
    ProcessorParameterSlider absoluteGateSlider{"absoluteGateSlider"};
    ProcessorParameterSlider relativeGateSlider{"relativeGateSlider"};
    juce::ToggleButton absoluteGateToggle, relativeGateToggle;
    ProcessorHeaderComponent header;
};
} // namespace velk::audio

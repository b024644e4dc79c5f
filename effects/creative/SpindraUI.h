#pragma once

// The emphasis filter's panel: mode, output level, the three time constants
// and the filter's magnitude response from 20 Hz to 20 kHz.

#include "ui/graphs/Axis.h"
#include "ui/graphs/CurveEditor.h"
#include "ui/panels/ProcessorHeaderComponent.h"
#include "ui/panels/ProcessorParameterSlider.h"
#include "ui/panels/ProcessorUI.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace velk::audio
{
class SpindraProcessor;

class SpindraUI : public ProcessorUI, public juce::ComboBox::Listener, public juce::Slider::Listener
{
public:
    static constexpr int panelWidth = 680, panelHeight = 440;
    static constexpr float minimumFrequency = 20.0f, maximumFrequency = 20000.0f;
    static constexpr float minimumGain = -24.0f, maximumGain = 24.0f;

    explicit SpindraUI(SpindraProcessor* processor);
    ~SpindraUI() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void updateParameterControls() override;

    void comboBoxChanged(juce::ComboBox* box) override;
    void sliderValueChanged(juce::Slider* slider) override;
    void sliderDragStarted(juce::Slider*) override {}

    // The response of the current mode and time constants, one point per
    // pixel column, 0 dB at 1 kHz.
    void updateCurve();

    CurveEditor& getCurveEditor() noexcept { return gainCurveEditor; }
    juce::ComboBox& getModeBox() noexcept { return filterModeCombo; }

private:
    BaseAudioProcessor* spindra;
    juce::Label filterModeLabel;
    CurveEditor gainCurveEditor;
    Axis frequencyAxis, gainAxis;
    juce::ComboBox filterModeCombo;
    juce::GroupComponent advancedGroup;
    juce::Label timeConstant1Label, timeConstant2Label, timeConstant3Label;
    ProcessorParameterSlider t1Slider{"T1"}, t2Slider{"T2"}, t3Slider{"T3"};
    juce::Label frequencyResponseLabel;
    juce::Label outputLevelLabel;
    ProcessorParameterSlider outputLevelSlider{"Output level"};
    ProcessorHeaderComponent header;
};
} // namespace velk::audio

#pragma once

// The dither panel: target resolution, dither level, the noise-shaping
// filter's length and maximum level, and the spectral shape of the
// quantization noise those settings give.

#include "ui/graphs/Axis.h"
#include "ui/graphs/CurveEditor.h"
#include "ui/panels/ProcessorHeaderComponent.h"
#include "ui/panels/ProcessorParameterSlider.h"
#include "ui/panels/ProcessorUI.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace velk::audio
{
class DitherProcessor;

class DitherUI : public ProcessorUI,
                 public juce::ComboBox::Listener,
                 public juce::Slider::Listener,
                 public juce::Button::Listener
{
public:
    static constexpr int panelWidth = 640, panelHeight = 424;
    static constexpr float minimumLevel = -20.0f, maximumLevel = 20.0f;

    explicit DitherUI(DitherProcessor* processor);
    ~DitherUI() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    // When the refresh moves the resolution box, property 5 follows it (the
    // item's bit count, 0 for an empty box) without an undo state.
    void updateParameterControls() override;

    void comboBoxChanged(juce::ComboBox* box) override;
    void sliderValueChanged(juce::Slider* slider) override;
    void sliderDragStarted(juce::Slider*) override {}
    // The noise-shaping toggle stores no undo state.
    void buttonClicked(juce::Button* button) override;

    // The noise gain over the plot's frequency range, one point per pixel.
    void updateNoiseShapingCurve();

    CurveEditor& getPlot() noexcept { return noiseShapingEditor; }
    juce::ComboBox& getResolutionBox() noexcept { return resolutionCombo; }
    juce::ToggleButton& getShapingToggle() noexcept { return shapingToggle; }

private:
    BaseAudioProcessor* dither;
    float minimumFrequency = 20.0f, maximumFrequency = 24000.0f;
    Axis spectralLevelAxis, frequencyAxis;
    CurveEditor noiseShapingEditor;
    juce::Label resolutionLabel;
    juce::ComboBox resolutionCombo;
    ProcessorParameterSlider filterLengthSlider{"Filter length"};
    juce::Label filterLengthLabel;
    ProcessorParameterSlider ditherLevelSlider{"Dither level"};
    juce::Label ditherLevelLabel;
    ProcessorParameterSlider maxLevelSlider{"Maximum noise-shaping level"};
    juce::Label maxFilterGainLabel;
    juce::Label noiseCurveLabel;
    ProcessorHeaderComponent header;
    juce::ToggleButton shapingToggle;
};
} // namespace velk::audio

#pragma once

// The fade panel: the function box, the direction toggles, the range slider
// and the gain curve under a time ruler of the selection.

#include "ui/graphs/Axis.h"
#include "ui/graphs/CurveEditor.h"
#include "ui/panels/ProcessorHeaderComponent.h"
#include "ui/panels/ProcessorParameterSlider.h"
#include "ui/panels/ProcessorUI.h"
#include "ui/widgets/TimeRuler.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace velk::audio
{
class FadeProcessor;

class FadeUI : public ProcessorUI,
               public juce::ComboBox::Listener,
               public juce::Button::Listener,
               public juce::Slider::Listener
{
public:
    static constexpr int panelWidth = 680, panelHeight = 400;

    explicit FadeUI(FadeProcessor* processor);
    ~FadeUI() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void updateParameterControls() override;

    void comboBoxChanged(juce::ComboBox* box) override;
    void buttonClicked(juce::Button* button) override;
    void sliderValueChanged(juce::Slider* slider) override;
    void sliderDragStarted(juce::Slider*) override {}

    // The gain curve of the current settings across the editor's width.
    void updateCurve();

    CurveEditor& getCurveEditor() noexcept { return fadeCurve; }
    TimeRuler& getTimeRuler() noexcept { return timeRuler; }
    juce::ComboBox& getFunctionBox() noexcept { return functionCombo; }
    juce::ToggleButton& getFadeInToggle() noexcept { return fadeInToggle; }
    juce::ToggleButton& getFadeOutToggle() noexcept { return fadeOutToggle; }
    ProcessorParameterSlider& getRangeSlider() noexcept { return rangeSlider; }

private:
    BaseAudioProcessor* fade;
    CurveEditor fadeCurve;
    juce::Label functionLabel;
    juce::ComboBox functionCombo;
    juce::ToggleButton fadeInToggle, fadeOutToggle;
    TimeRuler timeRuler;
    Axis levelAxis;
    juce::Label rangeLabel;
    ProcessorParameterSlider rangeSlider{"rangeSlider"};
    ProcessorHeaderComponent header;
};
} // namespace velk::audio

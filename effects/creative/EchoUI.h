#pragma once

// The echo panel: every enabled tap is a handle on a picture of the echo
// train it makes (across: delay up to the time axis maximum; up: gain from
// -60 to 0 dB); the tap controls below edit the focused tap. Delays run in
// seconds or in beats at the tempo typed in the panel (the processor's
// property 0).

#include "ui/graphs/Axis.h"
#include "ui/graphs/CurveEditor.h"
#include "ui/panels/ProcessorHeaderComponent.h"
#include "ui/panels/ProcessorParameterSlider.h"
#include "ui/panels/ProcessorUI.h"
#include "ui/widgets/IconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace velk::audio
{
class EchoProcessor;

class EchoUI : public ProcessorUI,
               public CurveEditor::Listener,
               public juce::TextEditor::Listener,
               public juce::Slider::Listener,
               public juce::Button::Listener,
               public juce::ComboBox::Listener
{
public:
    static constexpr int panelWidth = 720, panelHeight = 480;
    static constexpr juce::uint32 focusedColour = 0xffeeac18;
    static constexpr juce::uint32 otherColour = 0xff808080;
    static constexpr int firstRangeItem = 1000;

    explicit EchoUI(EchoProcessor* processor);
    ~EchoUI() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void updateParameterControls() override;

    void sliderDragStarted(juce::Slider*) override {}
    void handlePositionChanged(CurveEditor* editor, int id, CurveEditor::Handle& handle) override;
    void handleFocusChanged(CurveEditor* editor, int id) override;
    void handleDoubleClick(CurveEditor* editor, int id, CurveEditor::Handle& handle) override;
    void backGroundDoubleClick(CurveEditor* editor, juce::Point<float> point) override;
    void textEditorReturnKeyPressed(juce::TextEditor& editor) override;
    void sliderValueChanged(juce::Slider* slider) override;
    void buttonClicked(juce::Button* button) override;
    void comboBoxChanged(juce::ComboBox* box) override;

    void updateHandles();
    void updateCurve();
    // The chosen item of the time range menu (a dismissed menu: 0).
    void timeRangeChosen(int itemId);

    // The tap the controls edit: the focused one, or tap 1 when none is.
    int getEditedTap() const noexcept { return focusedTap >= 0 ? focusedTap : 0; }
    int getFocusedTap() const noexcept { return focusedTap; }
    double getTimeAxisMaximum() const noexcept { return timeAxisMaximum; }
    double getSnapStep() const noexcept { return snapStep; }
    const juce::PopupMenu& getTimeRangeMenu() const noexcept { return timeRangeMenu; }
    CurveEditor& getDelayEditor() noexcept { return delayEditor; }

private:
    float tempo() const;
    bool inBeats() const;

    EchoProcessor* echo;
    ProcessorParameterSlider dryLevelSlider{"dryLevelSlider"};
    juce::Label dryLevelLabel, echoLevelLabel;
    Axis timeAxis;
    ProcessorParameterSlider echoLevelSlider{"echoLevelSlider"};
    CurveEditor delayEditor;
    juce::GroupComponent delayGroup;
    juce::Label timeModeLabel, delayLabel;
    ProcessorParameterSlider delaySlider{"delaySlider"};
    juce::Label gainLabel;
    ProcessorParameterSlider gainSlider{"gainSlider"};
    juce::Label feedbackLabel;
    ProcessorParameterSlider feedbackSlider{"feedbackSlider"};
    juce::Label highCutLabel;
    ProcessorParameterSlider highCutSlider{"highCutSlider"};
    juce::ToggleButton channelBounceToggle, highCutToggle;
    juce::ComboBox timeModeCombo;
    juce::Label snapLabel;
    juce::ComboBox snapModeCombo;
    Axis gainAxis;
    juce::Label bpmLabel;
    juce::TextEditor bpmTextEditor;
    IconButton previousTapButton, nextTapButton;
    juce::TextButton rangeButton;
    ProcessorHeaderComponent header;

    int focusedTap = 0;
    double snapStep = 0.0;
    double timeAxisMaximum = 1.0;
    juce::PopupMenu timeRangeMenu;
};
} // namespace velk::audio

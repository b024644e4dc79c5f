/*
 * Declares a processor that takes its behaviour from the RepairBinding template over
 * DialogueRuzederer, and the panel that edits it. The panel implements the listener interfaces of
 * its own child controls, so curve edits and button clicks come back to it and are written to the
 * processor through the dialogue pointer.
 */
#pragma once

// The dialogue click removal effect with presets, and its panel: two knobs,
// a solo switch and a filter curve with the low-cut and high-cut bands that
// limit the repair and a marker for the detection frequency.

#include "core/UUID.h"
#include "effects/restoration/RepairBinding.h"
#include "dsp/restoration/DialogueRuzederer.h"
#include "effects/restoration/PanelLayer.h"
#include "ui/graphs/Axis.h"
#include "ui/graphs/EqualizerCurveEditor.h"
#include "ui/panels/ProcessorHeaderComponent.h"
#include "ui/panels/ProcessorParameterSlider.h"
#include "ui/panels/ProcessorSettingsManager.h"
#include "ui/panels/ProcessorUI.h"
#include "ui/widgets/IconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace velk::audio
{
// The binding below takes the panel type as a template argument before that class is defined.
class TaskelDialogueUI;

// Passes itself to its base as a template argument and adds nothing but its identifier.
class TaskelDialogueProcessor : public RepairBinding<DialogueRuzederer, TaskelDialogueProcessor, TaskelDialogueUI>
{
public:
    static const UUID m_uuid;
};

class TaskelDialogueUI : public ProcessorUI,
                         public EqualizerCurveEditor::Listener,
                         public CurveEditor::Listener,
                         public juce::Slider::Listener,
                         public juce::Button::Listener
{
public:
    static constexpr int panelWidth = 720, panelHeight = 360;
    // The marker shares the curve's handle table and callbacks with other handles, so this id must
    // differ from theirs.
    static constexpr int detectionHandleId = 0x3000;
    // Must stay above zero, because positions on the curve come from the logarithm of a ratio to
    // it.
    static constexpr float lowestShownFrequency = 50.0f;

    explicit TaskelDialogueUI(TaskelDialogueProcessor* processor);
    ~TaskelDialogueUI() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void updateParameterControls() override;

    void bandDefinitionChanged(EqualizerCurveEditor* editor, int band, EqualizerCurveEditor::BandDefinition& d) override;
    void resetBand(EqualizerCurveEditor* editor, int band) override;
    void handleDragStarted(CurveEditor* editor, int id, CurveEditor::Handle& handle) override;
    void handlePositionChanged(CurveEditor* editor, int id, CurveEditor::Handle& handle) override;
    // The sliders are tied to their parameters by attach, so these callbacks have nothing to do;
    // JUCE declares sliderValueChanged pure virtual, so it needs a body.
    void sliderValueChanged(juce::Slider*) override {}
    void sliderDragStarted(juce::Slider*) override {}
    void buttonClicked(juce::Button* button) override;

    void updateFilterBands();

    EqualizerCurveEditor& getCurve() noexcept { return curve; }
    IconButton& getSoloButton() noexcept { return soloButton; }
    IconButton& getLowCutButton() noexcept { return lowCutButton; }
    IconButton& getHighCutButton() noexcept { return highCutButton; }

private:
    void showDetectionFrequencyInfo(float frequency);
    void paintPanel(juce::Graphics& g);

    // The object also handed to ProcessorUI, kept here under its own type; the panel does not
    // delete it.
    TaskelDialogueProcessor* dialogue;
    ProcessorParameterSlider sensitivity{"Sensitivity"};
    juce::Label sensitivityLabel;
    ProcessorHeaderComponent header;
    IconButton soloButton;
    EqualizerCurveEditor curve;
    Axis frequencyAxis, gainAxis;
    ProcessorParameterSlider clickExpand{"Click Expand"};
    juce::Label clickExpandLabel;
    IconButton lowCutButton;
    IconButton highCutButton;
    // Last, so that it lets go of the children first.
    repairpanel::PanelLayer layer{*this, {&curve}, [this](juce::Graphics& g) { paintPanel(g); }};
};
} // namespace velk::audio

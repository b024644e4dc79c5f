/*
 * Couples the Radudaper algorithm to a processor type with its own identifier and a panel of 800
 * by 372 pixels. The processor class adds nothing but that identifier and takes the rest from its
 * base. The panel listens to its curve editor, sliders and buttons and passes handle and button
 * edits on to the processor's parameters; updateParameterControls() brings the controls back in
 * line with them. A timer callback refreshes the histograms separately from those edits.
 */
#pragma once

// The clipping restoration effect with presets, and its panel: threshold
// sliders and handles over live level histograms of the input and output,
// link and detect buttons, the gains and the quality.

#include "core/UUID.h"
#include "effects/restoration/RepairBinding.h"
#include "dsp/restoration/Radudaper.h"
#include "effects/restoration/PanelLayer.h"
#include "ui/graphs/Axis.h"
#include "ui/graphs/CurveEditor.h"
#include "ui/panels/HandleGestures.h"
#include "ui/panels/ProcessorHeaderComponent.h"
#include "ui/panels/ProcessorParameterSlider.h"
#include "ui/panels/ProcessorSettingsManager.h"
#include "ui/panels/ProcessorUI.h"
#include "effects/restoration/RepairPanelParts.h"
#include "ui/widgets/IconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace velk::audio
{
// Named ahead of its definition because the base class below takes the panel as a template
// argument.
class BrevinUI;

// Passes itself to its own base as a template argument, so the base can refer to this class and to
// its panel at compile time.
class BrevinProcessor : public RepairBinding<Radudaper, BrevinProcessor, BrevinUI>
{
public:
    static const UUID m_uuid;
};

class BrevinUI : public ProcessorUI,
                 public CurveEditor::Listener,
                 public juce::Slider::Listener,
                 public juce::Button::Listener
{
public:
    static constexpr int panelWidth = 800, panelHeight = 372;
    // Keys of the two threshold handles in the editor. The drag and double click callbacks that
    // act on one handle ignore other ids.
    static constexpr int negativeHandleId = 1, positiveHandleId = 2;

    explicit BrevinUI(BrevinProcessor* processor);
    ~BrevinUI() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void updateParameterControls() override;
    // The timer's tick.
    void timerCallback();

    void sliderDragStarted(juce::Slider*) override {}
    void backGroundDoubleClick(CurveEditor* editor, juce::Point<float> p) override;
    void handleDragStarted(CurveEditor* editor, int id, CurveEditor::Handle& handle) override;
    void handleDragEnded(CurveEditor* editor, int id, CurveEditor::Handle& handle) override;
    void handlePositionChanged(CurveEditor* editor, int id, CurveEditor::Handle& handle) override;
    void handleDoubleClick(CurveEditor* editor, int id, CurveEditor::Handle& handle) override;
    void sliderValueChanged(juce::Slider* slider) override;
    void buttonClicked(juce::Button* button) override;

    // Horizontal handle position of a threshold in dB: 0.5 is silence, the
    // edges full scale.
    static float positionOf(int handleId, float thresholdDb);

    // The accessors hand out references to members, so these are valid only while the panel
    // exists.
    CurveEditor& getHistogramEditor() noexcept { return histogramEditor; }
    IconButton& getLinkButton() noexcept { return linkButton; }
    IconButton& getDetectButton() noexcept { return detectButton; }
    ProcessorParameterSlider& getPositiveSlider() noexcept { return positiveThreshold; }
    ProcessorParameterSlider& getNegativeSlider() noexcept { return negativeThreshold; }

private:
    // The background and the legend's swatches, beneath the children.
    void paintPanel(juce::Graphics& g);
    void placeHandle(int handleId, float thresholdDb);
    static int parameterOf(int handleId);

    // Not owned: the panel does not delete it, yet uses it on each timer tick, so the processor
    // has to outlive the panel.
    BrevinProcessor* brevin;
    juce::GroupComponent thresholdGroup;
    ProcessorParameterSlider positiveThreshold{"Positive Threshold"};
    Axis horizontalAxis;
    juce::Label positiveLabel;
    ProcessorParameterSlider negativeThreshold{"Negative Threshold"};
    juce::Label negativeLabel;
    ProcessorParameterSlider inputGain{"Input Gain"};
    juce::Label inputGainLabel;
    juce::Label histogramLabel;
    Axis verticalAxis;
    CurveEditor histogramEditor;
    IconButton detectButton;
    ProcessorParameterSlider outputGain{"Output Gain"};
    juce::Label outputGainLabel;
    ProcessorParameterSlider quality{"Quality Factor"};
    juce::Label qualityLabel;
    ProcessorHeaderComponent header;
    IconButton linkButton;
    // Opened for one threshold when a handle drag starts and ended when the drag does, so the
    // parameter writes in between belong to one gesture.
    HandleGestures gestures;
    // The callback captures this panel, which is why the destructor stops the timer before
    // anything else.
    repairpanel::PanelTimer timer{[this] { timerCallback(); }};
    // Last, so that it lets go of the children first.
    repairpanel::PanelLayer layer{*this, {&histogramEditor}, [this](juce::Graphics& g) { paintPanel(g); }};
};
} // namespace velk::audio

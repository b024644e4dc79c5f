#pragma once

// The de-esser effect: the spectral de-esser with presets, and its panel, on
// which the sibilance band's edges, slopes and the threshold are dragged over
// the input and output spectra.

#include "core/UUID.h"
#include "dsp/restoration/DeEsser.h"
#include "ui/graphs/Axis.h"
#include "ui/graphs/CurveEditor.h"
#include "ui/panels/HandleGestures.h"
#include "ui/panels/ProcessorHeaderComponent.h"
#include "ui/panels/ProcessorParameterSlider.h"
#include "ui/panels/ProcessorSettingsManager.h"
#include "ui/panels/ProcessorUI.h"
#include "effects/dynamics/PanelSupport.h"
#include "ui/widgets/IconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace velk::audio
{
class SibrelProcessor : public DeEsser, public velk::ProcessorSettingsManager
{
public:
    static const UUID m_uuid;

    SibrelProcessor();
    ~SibrelProcessor() override;

    UUID getUniqueIdentifier() const override;
    bool hasUserInterface() const override { return true; }
    juce::Component* createUserInterface() override;
};

class SibrelUI : public ProcessorUI,
                 public CurveEditor::Listener,
                 public juce::Slider::Listener,
                 public juce::Button::Listener
{
public:
    static constexpr int panelWidth = 720, panelHeight = 480;
    static constexpr int timerIntervalMs = 20;
    enum CurveIds
    {
        inputCurveId = 1,
        outputCurveId = 2,
        bandCurveId = 3
    };
    enum HandleIds
    {
        lowerFrequencyHandle = 1,
        lowerSlopeHandle = 2,
        upperFrequencyHandle = 3,
        upperSlopeHandle = 4,
        thresholdHandle = 5
    };

    explicit SibrelUI(SibrelProcessor* processor);
    ~SibrelUI() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void updateParameterControls() override;
    // The analysis poll, run by the panel's own timer. Not named
    // timerCallback: that would replace the base's delivery timer.
    void pollAnalyzers();
    bool isPolling() const { return pollTimer.isTimerRunning(); }

    void sliderValueChanged(juce::Slider*) override {}
    void sliderDragStarted(juce::Slider* slider) override;
    void buttonClicked(juce::Button* button) override;

    void handleDragStarted(CurveEditor* editor, int id, CurveEditor::Handle& handle) override;
    void handleDragEnded(CurveEditor* editor, int id, CurveEditor::Handle& handle) override;
    void handlePositionChanged(CurveEditor* editor, int id, CurveEditor::Handle& handle) override;
    void handleDoubleClick(CurveEditor* editor, int id, CurveEditor::Handle& handle) override;

    // Normalised x of a frequency on the curve editor's scale (1 kHz to half
    // the rate) and back.
    double xOfFrequency(double frequency) const;
    double frequencyOfX(double x) const;

    CurveEditor& getCurveEditor() noexcept { return filterEditor; }
    Axis& getFrequencyAxis() noexcept { return frequencyAxis; }
    IconButton& getAuditionButton() noexcept { return auditionButton; }
    ProcessorParameterSlider& getThresholdSlider() noexcept { return thresholdSlider; }
    // Parameters whose gesture a handle drag has opened.
    const HandleGestures& getHandleGestures() const noexcept { return gestureParameters; }

private:
    // The parameter a handle drives; -1 for other ids.
    static int parameterOfHandle(int id);
    double halfRate() const;
    void placeHandles();

    SibrelProcessor* deEsser;
    panelsupport::PollTimer pollTimer{[this] { pollAnalyzers(); }};
    const float filterGainRange = 15.0f;
    const float spectralFloor = -100.0f;
    HandleGestures gestureParameters;

    Axis levelAxis;
    Axis frequencyAxis;
    CurveEditor filterEditor;
    Axis filterGainAxis;
    ProcessorHeaderComponent header;
    ProcessorParameterSlider reductionSlider{"Reduction"};
    ProcessorParameterSlider thresholdSlider{"Threshold level"};
    juce::Label thresholdLabel;
    juce::Label reductionLabel;
    IconButton auditionButton{"Audition", {}};
    ProcessorParameterSlider tameSlider{"Tame"};
    juce::Label tameLabel;
    ProcessorParameterSlider channelLinkingSlider{"Channel linking"};
    juce::Label transientsLabel;
};
} // namespace velk::audio

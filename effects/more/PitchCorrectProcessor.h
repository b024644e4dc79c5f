#pragma once

// The pitch correction effect: the curve-driven pitch bender with presets,
// and a panel that shows the first channel of the processed range in a clip
// editor's pitch-deviation view with the detected curve over it, to be
// redrawn, moved, cleared, shifted, interpolated and detected again.

#include "core/UUID.h"
#include "core/audio/Signals.h"
#include "dsp/dynamics/PitchCorrection.h"
#include "overlays/ControllerSeriesOverlay.h"
#include "ui/graphs/Axis.h"
#include "ui/panels/ProcessorHeaderComponent.h"
#include "ui/panels/ProcessorParameterSlider.h"
#include "ui/panels/ProcessorSettingsManager.h"
#include "ui/panels/ProcessorUI.h"
#include "ui/widgets/IconButton.h"
#include "ui/widgets/TimeRuler.h"
#include "ui/widgets/ZoomScrollBar.h"
#include "waveeditor/ClipEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <utility>

namespace velk::audio
{
class PitchCorrectProcessor : public PitchCorrection, public velk::ProcessorSettingsManager
{
public:
    static const UUID m_uuid;

    PitchCorrectProcessor();
    ~PitchCorrectProcessor() override;

    UUID getUniqueIdentifier() const override;
    bool hasUserInterface() const override { return true; }
    juce::Component* createUserInterface() override;
};

class PitchCorrectUI : public ProcessorUI,
                       public velk::ClipEditor::Listener,
                       public velk::ZoomScrollBar::Listener,
                       public velk::ControllerSeriesOverlay::Listener,
                       public juce::Slider::Listener,
                       public juce::Button::Listener
{
public:
    static constexpr int panelWidth = 800, panelHeight = 600;
    // The overlay's values in semitones; a quarter to three quarters of it
    // is the axis' -100 to +100 cents.
    static constexpr float curveMinimum = -2.0f, curveMaximum = 2.0f;

    explicit PitchCorrectUI(PitchCorrectProcessor* processor);
    ~PitchCorrectUI() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void updateParameterControls() override;

    // The whole excerpt (false) or the editor's time selection (true).
    void detectPitchDeviations(bool selectionOnly);

    void viewChanged(velk::ClipEditor* editor) override;
    void selectionChanged(velk::ClipEditor* editor, const Selection& previous, const Selection& current) override;
    void scrollViewChanged(velk::ZoomScrollBar* bar, juce::Range<double> newRange) override;
    void curveChanged(velk::ControllerSeriesOverlay* overlay) override;
    // The editor's cursor follows a running preview, every 40 ms.
    void timerCallback();
    void sliderValueChanged(juce::Slider* slider) override;
    void buttonClicked(juce::Button* button) override;

    velk::ClipEditor& getEditor() noexcept { return editor; }
    velk::ControllerSeriesOverlay* getOverlay() const noexcept { return overlay.get(); }
    const Signal32& getCurve() const noexcept { return curve; }
    // The curve indices [first, last) the tools act on for the editor's
    // time selection.
    std::pair<int, int> selectedIndices();

private:
    // The panel base has a timer of its own.
    struct CursorTimer : juce::Timer
    {
        explicit CursorTimer(PitchCorrectUI& p) : panel(p) {}
        void timerCallback() override { panel.timerCallback(); }
        PitchCorrectUI& panel;
    };

    PitchDeviationVisualizer* visualizer();
    // The panel's curve to the overlay and to the processor.
    void publishCurve();
    void setCurveFrom(const std::vector<float>& values);
    // The processor's rate and hop, or the excerpt's and the visualizer's
    // before the processor has a format.
    double curveRate() const;
    int curveHop();
    std::vector<float> curveValues() const;

    PitchCorrectProcessor* pitch;
    velk::types::Range<long long> range{0, 0};
    ProcessorHeaderComponent header;
    velk::ClipEditor editor{nullptr};
    Axis deviationAxis;
    velk::TimeRuler timeRuler;
    ProcessorParameterSlider tuningSlider{"Tuning"};
    juce::Label tuningLabel, modeLabel, toolsLabel;
    velk::ZoomScrollBar verticalScrollBar{true}, horizontalScrollBar{false};
    velk::IconButton clearButton{"clearButton", ""}, interpolateButton{"interpolateButton", ""},
        freehandModeButton{"freehandModeButton", ""}, selectionModeButton{"selectionModeButton", ""},
        redetectButton{"rededctButton", ""}, shiftUpButton{"shiftUpButton", ""},
        shiftDownButton{"shiftDownButton", ""};
    juce::TextButton settingsButton;
    std::unique_ptr<velk::ControllerSeriesOverlay> overlay;
    Signal32 curve;
    long long lastProcessingPosition = -1;
    CursorTimer cursorTimer{*this};
};
} // namespace velk::audio

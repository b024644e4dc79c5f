/*
 * Connects one MorrinProcessor to the knobs, buttons, axes and curve editor of a single panel.
 * User input comes in through the listener overrides for curve handles, emphasis bands and
 * buttons; in the other direction a private timer calls refreshDisplay. The child components are
 * members held by value, so they live exactly as long as the panel. Their order of declaration
 * matters: the timer and the drawing layer stand after the children they work with and are
 * therefore destroyed before them.
 */
#pragma once

// The dereverberation panel: the estimation mode with its controls, the
// output mix, the early-reflections learning and correction, and one display
// of the input, output and reverberation spectra with the correction filter's
// handles and four emphasis bands; while learning it shows the estimated
// early-reflections impulse response over time instead.

#include "core/audio/Signals.h"
#include "effects/restoration/PanelLayer.h"
#include "ui/graphs/Axis.h"
#include "ui/graphs/EqualizerCurveEditor.h"
#include "ui/panels/ProcessorHeaderComponent.h"
#include "ui/panels/ProcessorParameterSlider.h"
#include "ui/panels/ProcessorUI.h"
#include "ui/widgets/IconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace velk::audio
{
// A forward declaration is enough for the pointer held below. Code that calls into the processor
// has to include its definition itself, so such code cannot stand inline in this header.
class MorrinProcessor;

// A knob whose value box shows the value alone: its caption carries the unit.
class UnitlessParameterSlider : public ProcessorParameterSlider
{
public:
    using ProcessorParameterSlider::ProcessorParameterSlider;
    // The inherited constructors leave this text as the one thing that differs from
    // ProcessorParameterSlider.
    juce::String getTextFromValue(double value) override;
};

// ProcessorHeaderComponent::Listener has no access word and is therefore a private base: members
// of the panel can register it with the header, but outside code cannot convert a MorrinUI to that
// listener.
class MorrinUI : public ProcessorUI,
                 public CurveEditor::Listener,
                 public EqualizerCurveEditor::Listener,
                 ProcessorHeaderComponent::Listener,
                 public juce::Slider::Listener,
                 public juce::Button::Listener
{
public:
    static constexpr int panelWidth = 736, panelHeight = 400;
    // Three distinct ids in a row, of the kind the handle callbacks below receive as their id
    // argument.
    static constexpr int gainHandleId = 0x3000, lowCutHandleId = 0x3001, highCutHandleId = 0x3002;
    static constexpr float peakBandSlope = 12.0f;
    static constexpr float minimumLevel = -80.0f, maximumLevel = 0.0f;
    // The same width as the -48 … 0 dB range stated for impulseEnvelope: on that scale a peak of
    // -12 dB lies at 1 - 12 / 48 = 0.75.
    static constexpr float impulseResponseSpan = 48.0f;

    explicit MorrinUI(MorrinProcessor* processor);
    ~MorrinUI() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void updateParameterControls() override;
    // Every 40 ms: the spectra, or while learning the impulse response.
    void refreshDisplay();
    void menuCommand(int) override {}
    void sliderDragStarted(juce::Slider*) override {}
    // juce::Slider::Listener declares this one pure virtual, so the empty body has to stay for the
    // panel to be instantiable.
    void sliderValueChanged(juce::Slider*) override {}
    void buttonClicked(juce::Button* button) override;
    void handlePositionChanged(CurveEditor*, int id, CurveEditor::Handle& handle) override;
    void handleDragStarted(CurveEditor*, int id, CurveEditor::Handle& handle) override;
    void handleDragEnded(CurveEditor*, int id, CurveEditor::Handle& handle) override;
    void bandGestureChange(bool start, EqualizerCurveEditor*, int band) override;
    void bandDefinitionChanged(EqualizerCurveEditor*, int band, EqualizerCurveEditor::BandDefinition& d) override;
    void resetBand(EqualizerCurveEditor*, int band) override;

    void updateAxisSettings();
    void updateCurveEditor();

    // One value per column, 0 … 1 over -48 … 0 dB: the peak magnitude over
    // each column's span of samples of every channel.
    static std::vector<float> impulseEnvelope(const Signal32& response, int width);

    // These accessors hand out the live child and not a copy. The panel keeps ownership, so a
    // reference must not be kept beyond the panel's life.
    EqualizerCurveEditor& getEditor() noexcept { return editor; }
    Axis& getLevelAxis() noexcept { return spectrumAxis; }
    Axis& getHorizontalAxis() noexcept { return horizontalAxis; }
    Axis& getEmphasisAxis() noexcept { return emphasisAxis; }
    IconButton& getLearnButton() noexcept { return learnButton; }
    IconButton& getPowerButton() noexcept { return powerButton; }
    IconButton& getCurveButton() noexcept { return curveButton; }
    juce::TextButton& getAutoButton() noexcept { return autoButton; }
    juce::TextButton& getVoiceButton() noexcept { return voiceButton; }
    juce::TextButton& getOtherButton() noexcept { return otherButton; }
    ProcessorParameterSlider& getSensitivitySlider() noexcept { return sensitivitySlider; }
    ProcessorParameterSlider& getReverbTimeSlider() noexcept { return reverbTimeSlider; }

private:
    void setUpLabel(juce::Label& label, const char* name, const char* text, juce::Justification justification);
    void setUpKnob(ProcessorParameterSlider& slider, const char* tooltip);
    void setUpButton(juce::Button& button, const char* tooltip);
    bool hasMagnitudes() const;
    void setGain(int index, float value);
    void readGainRange();
    void updateFrequencyRange();

    // A separate timer object keeps startTimer and stopTimer out of the panel's own interface.
    // JUCE calls timerCallback on the message thread, where refreshDisplay may touch the
    // components directly.
    struct DisplayTimer : juce::Timer
    {
        explicit DisplayTimer(MorrinUI& p) : panel(p) {}
        void timerCallback() override { panel.refreshDisplay(); }
        // Does not own the panel; the timer is itself a member of the panel it refers to, so the
        // reference cannot outlive its target.
        MorrinUI& panel;
    };

    MorrinProcessor* morrin;
    // Starting values: 24000 Hz is half of a 48 kHz sample rate.
    float lowestFrequency = 20.0f, highestFrequency = 24000.0f;
    float gainMinimum = -8.0f, gainMaximum = 8.0f;
    bool impulseView = false;

    juce::GroupComponent sourceReverbGroup{"sourceReverbGroup"};
    UnitlessParameterSlider sensitivitySlider{"Voice detection sensitivity"};
    juce::GroupComponent earlyReflectionsGroup{"earlyReflectionsGroup"};
    UnitlessParameterSlider dryLevelSlider{"Output dry level"};
    juce::Label dryLevelLabel;
    Axis spectrumAxis;
    Axis horizontalAxis;
    UnitlessParameterSlider reverbTimeSlider{"Reverb time"};
    juce::Label reverbTimeLabel;
    // Has to be declared before the layer at the end, which is given its address.
    EqualizerCurveEditor editor;
    Axis emphasisAxis;
    UnitlessParameterSlider inputReverbSlider{"Input reverb level"};
    juce::Label reverbLevelLabel;
    UnitlessParameterSlider reverbLevelSlider{"Output reverb level"};
    juce::Label outputReverbLevelLabel;
    UnitlessParameterSlider smoothingSlider{"Spectral smoothing"};
    juce::Label smoothingLabel;
    juce::ToggleButton dryToggle{"Enable dry signal"};
    juce::ToggleButton reverbToggle{"Enable reverb signal"};
    juce::Label inputLegendLabel, outputLegendLabel, reverbLegendLabel;
    juce::TextButton autoButton{"Estimate reverb time"};
    IconButton learnButton{"ER mode", {}};
    IconButton powerButton{"ER mode", {}};
    ProcessorHeaderComponent header;
    IconButton curveButton{"Enable ER curve", {}};
    // otherButton and voiceButton carry the same component name, as do learnButton and
    // powerButton, so a handler must tell them apart by address and not by name.
    juce::TextButton otherButton{"Processing mode"};
    juce::TextButton voiceButton{"Processing mode"};
    IconButton residualButton{"Residual mode", {}};
    IconButton emphasisButton{"Enable emphasis filter", {}};
    juce::Label sensitivityLabel;
    // Receives *this while the panel is still under construction, which works because the
    // constructor merely stores the reference. Declared after the children, it is destroyed before
    // them.
    DisplayTimer displayTimer{*this};
    // The background and the legend's colours, beneath the children.
    void paintPanel(juce::Graphics& g);
    // Last, so that it lets go of the children first.
    repairpanel::PanelLayer layer{*this, {&editor}, [this](juce::Graphics& g) { paintPanel(g); }};
};
} // namespace velk::audio

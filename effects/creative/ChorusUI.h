/*
 * Declares a panel that serves one processor and listens to its own sliders, buttons and curve
 * editor. Parameter values enter it through updateParameterControls; the user's edits leave it
 * through the listener callbacks and the sliders' own attachments. The static band table links a
 * band number to its parameters and is used in both directions. The processor is kept as a plain
 * pointer and is still used in the destructor, so it has to outlive the panel.
 */
#pragma once

// The chorus panel: dry and effect levels (lockable), the two modulations,
// voices, pre-delay and spread, the effect signal's five-band equalizer on a
// curve editor and the output on a level meter.

#include "effects/creative/PanelFrame.h"
#include "meters/LevelMeter.h"
#include "ui/graphs/Axis.h"
#include "ui/graphs/EqualizerCurveEditor.h"
#include "ui/panels/ProcessorHeaderComponent.h"
#include "ui/panels/ProcessorParameterSlider.h"
#include "ui/panels/ProcessorUI.h"
#include "ui/widgets/IconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace velk::audio
{
class PlurivoProcessor;

class PlurivoUI : public ProcessorUI,
                  public CurveEditor::Listener,
                  public EqualizerCurveEditor::Listener,
                  public juce::Slider::Listener,
                  public juce::Button::Listener
{
public:
    // The size given to setSize at construction; the level meter's fixed height is also derived
    // from panelHeight.
    static constexpr int panelWidth = 720, panelHeight = 440;
    static constexpr int numBands = 5;
    // Per band: the switch, frequency, gain, bandwidth and slope parameters.
    static const std::array<panel_frame::BandParameters, numBands> bands;
    static const std::array<juce::uint32, numBands> bandColours;
    // Opaque mid grey that replaces the band colours and the colour of the sum curve while the
    // equalizer is off.
    static constexpr juce::uint32 disabledColour = 0xff808080;

    // The processor must not be null, since the constructor dereferences it at once.
    explicit PlurivoUI(PlurivoProcessor* processor);
    ~PlurivoUI() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void updateParameterControls() override;
    // Refreshes only the curve editor; updateParameterControls calls it as its last step but one.
    void updateBands();

    void sliderValueChanged(juce::Slider* slider) override;
    void sliderDragStarted(juce::Slider*) override {}
    void buttonClicked(juce::Button* button) override;
    void handleDragStarted(CurveEditor*, int, CurveEditor::Handle&) override;
    void bandDefinitionChanged(EqualizerCurveEditor* editor, int band,
                               EqualizerCurveEditor::BandDefinition& definition) override;
    void resetBand(EqualizerCurveEditor* editor, int band) override;

    EqualizerCurveEditor& getEqualizer() noexcept { return equalizerEditor; }
    LevelMeter& getLevelMeter() noexcept { return levelMeter; }
    IconButton& getLockButton() noexcept { return lockLevelsButton; }
    float getLevelLockOffset() const noexcept { return levelLockOffset; }
    ProcessorParameterSlider& getDrySlider() noexcept { return dryLevel; }
    ProcessorParameterSlider& getEffectSlider() noexcept { return effectLevel; }

private:
    PlurivoProcessor* chorus;
    Axis levelAxis;
    juce::GroupComponent frequencyModulationGroup;
    ProcessorParameterSlider effectLevel{"EffectLevel"};
    juce::Label effectLevelLabel;
    ProcessorParameterSlider frequencyModulationRate{"FrequencyModulationRate"};
    juce::Label frequencyModulationRateLabel;
    ProcessorParameterSlider frequencyModulationDepth{"FrequencyModulationDepth"};
    juce::Label frequencyModulationDepthLabel;
    ProcessorParameterSlider preDelay{"PreDelay"};
    juce::Label preDelayLabel;
    ProcessorParameterSlider stereoSpread{"StereoSpread"};
    juce::Label stereoSpreadLabel;
    ProcessorParameterSlider dryLevel{"DryLevel"};
    juce::Label dryLevelLabel;
    Axis gainAxis;
    Axis eqFrequencyAxis;
    EqualizerCurveEditor equalizerEditor;
    ProcessorParameterSlider voiceCount{"VoiceCount"};
    juce::Label voiceCountLabel;
    juce::ToggleButton bypassDry, bypassEffect;
    juce::GroupComponent amplitudeModulationGroup;
    ProcessorParameterSlider amplitudeModulationRate{"AmplitudeModulationRate"};
    juce::Label amplitudeModulationRateLabel;
    ProcessorParameterSlider amplitudeModulationDepth{"AmplitudeModulationDepth"};
    juce::Label amplitudeModulationDepthLabel;
    IconButton lockLevelsButton;
    ProcessorHeaderComponent header;
    IconButton lowCutButton, highCutButton, lowShelfButton, highShelfButton, peakButton, equalizerButton;
    juce::Label eqLabel;
    // Has to stay declared before meterFormat, which is constructed with it. Members are destroyed
    // in reverse order, so the follower goes before its meter.
    LevelMeter levelMeter;
    // The meter follows the output format on the message thread.
    panel_frame::MeterFormatFollower meterFormat;

    // Dry minus effect level in dB, as it stood at the last click of the lock button.
    float levelLockOffset = 0.0f;
    // The limits of the equalizer's frequency scale in Hz. The upper one is replaced by half the
    // actual sample rate during construction.
    float minimumFrequency = 20.0f, maximumFrequency = 24000.0f;
};
} // namespace velk::audio

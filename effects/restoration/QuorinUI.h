#pragma once

// The panels of the noise reduction effects: the live input spectrum with
// the noise threshold, a four-band emphasis curve over it, the knobs of the
// noise gate and the noise profile file commands in the header; the full
// panel adds the choice between a learned profile and adaptive estimation.

#include "effects/restoration/NoiseProfileFile.h"
#include "effects/restoration/PanelLayer.h"
#include "ui/graphs/Axis.h"
#include "ui/graphs/EqualizerCurveEditor.h"
#include "ui/panels/ProcessorHeaderComponent.h"
#include "ui/panels/ProcessorParameterSlider.h"
#include "ui/panels/ProcessorUI.h"
#include "ui/widgets/IconButton.h"
#include "ui/widgets/OptionGroupComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace velk::audio
{
class QuorinProcessor;
class QuorinLightProcessor;

// What both panels share: the spectrum editor with its axes, the header with
// the profile commands, the three gate knobs and the 40 ms refresh.
class NoiseSpectrumPanel : public ProcessorUI,
                           public EqualizerCurveEditor::Listener,
                           public CurveEditor::Listener,
                           public ProcessorHeaderComponent::Listener,
                           public juce::Slider::Listener,
                           public juce::Button::Listener
{
public:
    static constexpr float peakSlope = 12.0f;
    static constexpr float lowestFrequency = 20.0f;
    static constexpr int spectrumCurve = 0, thresholdCurve = 1;

    ~NoiseSpectrumPanel() override;

    void paint(juce::Graphics& g) override;
    // The 40 ms refresh: the input spectrum and the noise thresholds.
    void refreshCurves();
    void menuCommand(int id) override;
    void sliderValueChanged(juce::Slider*) override {}
    void sliderDragStarted(juce::Slider*) override;
    void handleDragStarted(CurveEditor*, int, CurveEditor::Handle&) override;
    void bandDefinitionChanged(EqualizerCurveEditor* editor, int band,
                               EqualizerCurveEditor::BandDefinition& definition) override;
    void resetBand(EqualizerCurveEditor* editor, int band) override;

    // Shows the four emphasis bands when "Emphasis" is on, none otherwise.
    void updateBands();

    bool loadProfile(const juce::String& path = {}) { return profileFiles.loadProfile(path); }
    bool saveProfile(const juce::String& path = {}) { return profileFiles.saveProfile(path); }

    EqualizerCurveEditor& getCurveEditor() noexcept { return curveEditor; }
    Axis& getFrequencyAxis() noexcept { return horizontalAxis; }
    float getHighestFrequency() const noexcept { return highestFrequency; }

protected:
    NoiseSpectrumPanel(Zuverozr* processor, const char* reductionName, const char* softKneeName,
                       const char* attenuationName);

    // Attaches the gate knobs and refreshes the frequency range.
    void updateCommonControls();
    // Registers the listeners, attaches the header and starts the timer.
    void finishConstruction(int width, int height);
    void placeSpectrum(juce::Rectangle<int> editor, juce::Rectangle<int> levelAxis,
                       juce::Rectangle<int> emphasisAxis, juce::Rectangle<int> frequencyAxis);
    // The reduction, soft knee and maximum attenuation knobs with their labels.
    void setUpGateKnobs(const char* reductionText);
    void setUpKnob(ProcessorParameterSlider& knob, juce::Label& label, const char* labelText, const char* tooltip,
                   double skew);
    void storeUndoState();

    Zuverozr* noise;
    ProcessorHeaderComponent header;
    EqualizerCurveEditor curveEditor;
    Axis spectrumAxis, emphasisAxis, horizontalAxis;
    ProcessorParameterSlider reductionSlider, softKneeSlider, maximumAttenuationSlider;
    juce::Label reductionLabel, softKneeLabel, maximumAttenuationLabel;
    float highestFrequency = 24000.0f;

private:
    struct RefreshTimer : juce::Timer
    {
        explicit RefreshTimer(NoiseSpectrumPanel& p) : panel(p) {}
        void timerCallback() override { panel.refreshCurves(); }
        NoiseSpectrumPanel& panel;
    };

    noiseprofile::Commands profileFiles;

protected:
    RefreshTimer refreshTimer{*this};

private:
    // Destroyed after the derived panels' children, whose hooks go with them.
    repairpanel::PanelLayer layer{*this, {&curveEditor},
                                  [this](juce::Graphics& g) { paintBackground(g, getWidth(), getHeight()); }};
};

class QuorinUI : public NoiseSpectrumPanel, public OptionGroupComponent::Listener, public juce::ComboBox::Listener
{
public:
    explicit QuorinUI(QuorinProcessor* processor);
    ~QuorinUI() override;

    void resized() override;
    void updateParameterControls() override;
    void handleDragStarted(CurveEditor* editor, int id, CurveEditor::Handle& handle) override;
    void handleDragEnded(CurveEditor*, int, CurveEditor::Handle&) override;
    void bandGestureChange(bool starting, EqualizerCurveEditor* editor, int band) override;
    void toggleStateChanged(OptionGroupComponent* group, bool enabled) override;
    void buttonClicked(juce::Button* button) override;
    void comboBoxChanged(juce::ComboBox* box) override;

    IconButton& getLearnButton() noexcept { return learnButton; }
    IconButton& getOnButton() noexcept { return onButton; }
    IconButton& getDynamicButton() noexcept { return dynamicButton; }
    IconButton& getMidSideButton() noexcept { return midSideButton; }
    IconButton& getSoloButton() noexcept { return soloButton; }
    IconButton& getEmphasisButton() noexcept { return emphasisButton; }
    OptionGroupComponent& getProfileGroup() noexcept { return profileGroup; }
    OptionGroupComponent& getAdaptiveGroup() noexcept { return adaptiveGroup; }
    ProcessorParameterSlider& getAdaptationSlider() noexcept { return adaptationSlider; }
    juce::ComboBox& getEstimationBox() noexcept { return estimationBox; }

private:
    // Flips the button and writes its switch parameter as a gesture.
    void flipSwitch(IconButton& button, int parameter);

    ProcessorParameterSlider reactionTimeSlider{"Reaction Time"};
    juce::Label reactionTimeLabel;
    IconButton midSideButton, emphasisButton, soloButton;
    OptionGroupComponent profileGroup, adaptiveGroup;
    IconButton learnButton, onButton, dynamicButton;
    juce::Label noiseTypeLabel, adaptationLabel;
    juce::ComboBox estimationBox{"Estimation Mode"};
    ProcessorParameterSlider adaptationSlider{"Adaptation Time"};
};

class QuorinLightUI : public NoiseSpectrumPanel
{
public:
    explicit QuorinLightUI(QuorinLightProcessor* processor);
    ~QuorinLightUI() override;

    void resized() override;
    void updateParameterControls() override;
    void buttonClicked(juce::Button* button) override;

    juce::TextButton& getLearnButton() noexcept { return learnButton; }
    juce::ToggleButton& getEmphasisToggle() noexcept { return emphasisToggle; }
    juce::ToggleButton& getResidualToggle() noexcept { return residualToggle; }

private:
    juce::TextButton learnButton;
    juce::ToggleButton emphasisToggle, residualToggle;
};
} // namespace velk::audio

#pragma once

// The dialog "Timer Record Settings": when a timer record starts (at once,
// after a delay, when the input rises above a threshold) and when it stops
// (stop button, after a time, after a silence). It shows the engine's block
// of settings and writes the edited block back with its start button.
//
// Message thread only; it lives for one modal run.

#include "engine/AudioIO.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace velk::recording
{
// The engine's timer settings as one value.
struct TimerRecordSettings
{
    int startMode = 0;
    double startDelay = 10.0;
    int stopMode = 0;
    double stopTime = 600.0;
    double silenceDuration = 5.0;
    float threshold = -48.0f;

    static TimerRecordSettings fromEngine(const audio::AudioIO& engine);
    void toEngine(audio::AudioIO& engine) const;
};

class TimerRecordSettingsComponent : public juce::Component,
                                     public juce::Slider::Listener,
                                     public juce::Button::Listener
{
public:
    explicit TimerRecordSettingsComponent(audio::AudioIO* engine);
    ~TimerRecordSettingsComponent() override;

    // Reads the controls into the block and copies it into the engine.
    void apply();

    // Shows the dialog in its own window and runs it modally: 1 when it
    // ended with its start button, else 0.
    static int runModal(audio::AudioIO* engine);

    void userTriedToCloseWindow() override;
    void paint(juce::Graphics& g) override;
    void resized() override;
    void sliderValueChanged(juce::Slider* slider) override;
    void buttonClicked(juce::Button* button) override;

    const TimerRecordSettings& getSettings() const noexcept { return settings; }

    TimerRecordSettings settings;
    audio::AudioIO* engine;

    juce::GroupComponent startGroup;
    juce::ToggleButton immediateStartToggle, waitForSignalToggle, waitToggle;
    juce::TextEditor startAfterMinutesEditor, startAfterSecondsEditor;
    juce::Label startMinuteLabel, startSecondsLabel;
    juce::GroupComponent stopGroup;
    juce::ToggleButton noAutoStopToggle, stopOnSilenceToggle, stopAfterToggle;
    juce::TextEditor stopSilenceDurationEditor, stopAfterMinutesEditor, stopAfterSecondsEditor;
    juce::Label silenceSecondsLabel, stopMinuteLabel, stopSecondsLabel;
    juce::Label silenceThresholdLabel;
    juce::Slider silenceThresholdSlider;
    juce::TextButton startTimerButton, cancelButton;

private:
    void endModal(int result);
};
} // namespace velk::recording

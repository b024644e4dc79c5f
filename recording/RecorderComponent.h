#pragma once

// The recording console of one clip: transport (record, pause, clear,
// labels, timer, monitor, pre-roll), the input device, the input level
// meter, and Insert, Overwrite and Close. The recording itself is a
// RecordingSession on the editor's audio engine; the window polls the
// engine every 55 ms.
//
// Message thread only.

#include "engine/AudioIO.h"
#include "engine/ui/AudioDeviceSettingsComponent.h"
#include "meters/LevelMeter.h"
#include "recording/RecordingSession.h"
#include "ui/widgets/FloatingDesktopWindow.h"
#include "ui/widgets/IconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace velk::recording
{
class RecorderComponent : public FloatingDesktopComponent,
                          public juce::Timer,
                          public PropertyPageComponent::Listener,
                          public juce::Button::Listener,
                          public juce::ComboBox::Listener
{
public:
    RecorderComponent(audio::AudioIO* engine, juce::PropertiesFile* settings,
                      std::shared_ptr<audio::AudioClip> clip);
    ~RecorderComponent() override;

    // Set by the hosts: the component that shows the window, and (while it
    // is the host and nothing records) the insertion point and selection.
    juce::Component* host = nullptr;
    long long& insertPosition;
    types::Range<long long>& selectionRange;

    void setEmbedded(bool embedded);
    // Stops recording and places the recording into the clip (false
    // inserts, true overwrites). Does not hide the window. False when it
    // failed (the error was shown).
    bool commit(bool overwrite);
    // Arms for a recording; false (the error shown) when it failed.
    bool armForRecord();
    void updateInputLines();

    static void setButtonShortCut(juce::Button* button, const juce::KeyPress& key);

    bool queryCanClose() override;
    void visibilityChanged() override;
    void paint(juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;
    void onApply(PropertyPageComponent* page, PropertyContainer* container) override;
    void buttonClicked(juce::Button* button) override;
    void comboBoxChanged(juce::ComboBox* box) override;

    // The seconds of pre-roll the list shows (0 for none).
    double getPreRollSeconds() const;
    RecordingSession& getSession() noexcept { return session; }
    bool isTimerRecordMode() const noexcept { return timerRecordMode; }

    // Boxes and dialogs: tests answer them instead of a modal loop.
    // An OK/cancel question (true for "Yes").
    static std::function<bool(const juce::String& title, const juce::String& message)> questionHook;
    // The "Add Label" dialog over the anchor (1 confirmed).
    static std::function<int(Anchor& label)> labelDialogHook;
    // The timer settings dialog (1 started).
    static std::function<int(audio::AudioIO* engine)> timerDialogHook;

    // Controls.
    juce::GroupComponent transportGroup, inputSourceGroup, levelGroup;
    juce::Label timeLabel, stateLabel, preRollLabel;
    IconButton recordButton, pauseButton, clearButton, addLabelButton, timerRecordButton, monitorButton,
        deviceSettingsButton;
    juce::ComboBox preRollCombo, inputCombo;
    LevelMeter levelMeter;
    juce::TextButton insertButton, overWriteButton, closeButton;

private:
    bool ask(const juce::String& title, const juce::String& message);
    void showError(const juce::String& message);
    bool selectInput(juce::String& error);
    void hideWindow();

    audio::AudioIO* engine;
    juce::PropertiesFile* settingsFile;
    std::unique_ptr<audio::AudioDeviceSettingsComponent> deviceSettings;
    RecordingSession session;
    bool timerRecordMode = false;
    bool embedded = false;
};
} // namespace velk::recording

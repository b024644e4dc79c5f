/*
 * Declares two JUCE components that each own an AudioCDRecorder, a progress bar and a shared
 * pointer to a task. Each one registers for callbacks from its widgets, its progress bar and its
 * tasks, so a button press, a cancel click and a task report all end in the same object. The burn
 * component also holds the disc layout and passes the outcome on to its own listeners. In both,
 * the task pointer is declared after the recorder, so it is destroyed first, and a cancel through
 * it has to happen in the destructor's body.
 */
#pragma once

// The burn dialog (device, speed, eject, Burn) and the erase dialog (device,
// full erase, Erase CD-RW) over an AudioCDRecorder. Task reports arrive on
// the recorder's worker and are posted to the message thread. The progress
// bar's cancel button cancels a running task, and a dialog destroyed during
// one cancels it before its recorder waits for it.

#include "core/AsyncNotifications.h"
#include "core/BaseTask.h"
#include "recording/AudioCDRecorder.h"
#include "ui/widgets/ProgressStatusBar.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace velk::cd
{
// Warning boxes of both dialogs: tests read the texts instead.
extern std::function<void(const juce::String& message)> cdErrorHook;

class BurnCDComponent : public juce::Component,
                        public juce::ComboBox::Listener,
                        public juce::Button::Listener,
                        public BaseTask::Listener,
                        public ProgressStatusBar::Listener,
                        public AsyncNotifications
{
public:
    // Told how a burn ended. Completion must be handled, while failure has an empty default and
    // may be ignored.
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void burnCompleted() = 0;
        virtual void burnFailed() {}
    };

    BurnCDComponent(const juce::String& name, std::shared_ptr<editing::AudioCdLayout> layout,
                    std::vector<std::shared_ptr<RecorderBackend>> backends = AudioCDRecorder::defaultBackends());
    ~BurnCDComponent() override;

    void updateDeviceList();
    void updateRecordingSpeedList();
    // Keeps the bare pointer without owning it or looking for duplicates, so a listener has to
    // outlive its use here, and one added twice is stored twice.
    void addListener(Listener* listener) { listeners.push_back(listener); }

    void comboBoxChanged(juce::ComboBox* box) override;
    void buttonClicked(juce::Button* button) override;
    void cancelButtonClicked(ProgressStatusBar* bar) override;
    void paint(juce::Graphics& g) override;
    void resized() override;
    void taskStarted(BaseTask* task, const std::string& statusText) override;
    void taskStatusUpdate(BaseTask* task, const std::string& statusText, float percent) override;
    void taskFailed(BaseTask* task, const std::string& message) override;
    void taskCompleted(BaseTask* task) override;

    bool embedded = false;
    juce::Label deviceLabel, speedLabel;
    juce::ComboBox deviceList, speedList;
    juce::TextButton burnButton, cancelButton;
    juce::ToggleButton ejectToggle;
    ProgressStatusBar progressBar;
    AudioCDRecorder recorder;

private:
    void endOfBurn();

    std::vector<Listener*> listeners;
    // Shared with whoever opened the dialog, so the layout stays alive as long as the component
    // does.
    std::shared_ptr<editing::AudioCdLayout> layout;
    // A share in the task, so the object stays valid here even if its other holders let it go.
    std::shared_ptr<BaseTask> running;
};

class EraseCDComponent : public juce::Component,
                         public juce::ComboBox::Listener,
                         public juce::Button::Listener,
                         public BaseTask::Listener,
                         public ProgressStatusBar::Listener,
                         public AsyncNotifications
{
public:
    // The default list of backends is built anew for each call that passes none; a caller can hand
    // in its own instead.
    explicit EraseCDComponent(
        std::vector<std::shared_ptr<RecorderBackend>> backends = AudioCDRecorder::defaultBackends());
    ~EraseCDComponent() override;

    void comboBoxChanged(juce::ComboBox* box) override;
    void buttonClicked(juce::Button* button) override;
    void cancelButtonClicked(ProgressStatusBar* bar) override;
    void paint(juce::Graphics& g) override;
    void resized() override;
    void taskStarted(BaseTask* task, const std::string& statusText) override;
    void taskStatusUpdate(BaseTask* task, const std::string& statusText, float percent) override;
    void taskFailed(BaseTask* task, const std::string& message) override;
    void taskCompleted(BaseTask* task) override;

    juce::Label deviceLabel;
    juce::ComboBox deviceList;
    juce::TextButton eraseButton, cancelButton;
    ProgressStatusBar progressBar;
    juce::ToggleButton fullEraseToggle;
    AudioCDRecorder recorder;

private:
    std::shared_ptr<BaseTask> running;
};
} // namespace velk::cd

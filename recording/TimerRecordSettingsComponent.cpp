/*
 * Edits the engine's timer record settings in a modal dialog. The constructor copies the engine's
 * values into a local block and shows them in the controls; while the dialog is open, edits stay
 * in the controls. The start button reads the controls back into the block, stores it in the
 * engine and ends the modal loop with 1. Cancel and the window's close button end it with 0 and
 * leave the engine as it was. Without an engine the dialog shows the block's defaults and stores
 * nothing outside itself.
 */
#include "recording/TimerRecordSettingsComponent.h"

#include "recording/RecordingSession.h"
#include "ui/themes/BaseTheme.h"
#include "ui/widgets/WidgetSupport.h"

#include <cmath>

namespace velk::recording
{
using widgets::tr;

// Loads the values one by one, so the block is consistent only while nobody else changes the
// engine's settings. The block's stopTime is the engine's timerStopDuration.
TimerRecordSettings TimerRecordSettings::fromEngine(const audio::AudioIO& engine)
{
    TimerRecordSettings s;
    s.startMode = engine.timerStartMode.load();
    s.startDelay = engine.timerStartDelay.load();
    s.stopMode = engine.timerStopMode.load();
    s.stopTime = engine.timerStopDuration.load();
    s.silenceDuration = engine.timerSilenceDuration.load();
    s.threshold = engine.timerThreshold.load();
    return s;
}

// Mirror of fromEngine: a field added to the block has to appear in both, or an edit is shown but
// not stored, or the engine gets a default.
void TimerRecordSettings::toEngine(audio::AudioIO& engine) const
{
    engine.timerStartMode = startMode;
    engine.timerStartDelay = startDelay;
    engine.timerStopMode = stopMode;
    engine.timerStopDuration = stopTime;
    engine.timerSilenceDuration = silenceDuration;
    engine.timerThreshold = threshold;
}

namespace
{
void setUpLabel(juce::Label& label, const juce::String& name, const juce::String& text)
{
    label.setName(name);
    label.setText(text, juce::dontSendNotification);
    label.setFont(juce::Font(15.0f, juce::Font::plain));
    label.setJustificationType(juce::Justification::centredLeft);
}

// The false passed to setText keeps the editor from sending a change message while the dialog is
// being filled.
void setUpField(juce::TextEditor& field, const juce::String& name, const juce::String& text)
{
    field.setName(name);
    field.setMultiLine(false);
    field.setReadOnly(false);
    field.setText(text, false);
}

// Minutes and seconds of a time rounded to whole seconds.
void splitMinutes(double seconds, juce::TextEditor& minutes, juce::TextEditor& rest)
{
    // Rounding comes before the split so that the seconds stay below 60: 59.7 becomes 60 and shows
    // as 1 and 0, 89.6 becomes 90 and shows as 1 and 30.
    const double rounded = std::round(seconds);
    // Casting a NaN or an infinity to an integer is undefined, so such a time shows as 0 and 0.
    const long long whole = std::isfinite(rounded) ? static_cast<long long>(rounded) : 0;
    minutes.setText(juce::String(whole / 60), false);
    rest.setText(juce::String(whole % 60), false);
}

// An empty field, or one that does not begin with a number, counts as 0, so apply needs no error
// path.
int wholeNumber(const juce::TextEditor& field)
{
    return readWholeNumber(field.getText().toStdString());
}
} // namespace

// Builds the controls with fixed texts first and then lays the block's values over them, so the
// later steps depend on the earlier ones.
TimerRecordSettingsComponent::TimerRecordSettingsComponent(audio::AudioIO* engineToUse) : engine(engineToUse)
{
    // With no engine the defaults stay: a start delay of 10 s shows as 0 minutes 10 seconds, a
    // stop time of 600 s as 10 minutes 0 seconds.
    if (engine != nullptr)
        settings = TimerRecordSettings::fromEngine(*engine);
    setName(tr("Timer Record Settings"));
    setOpaque(true);

    startGroup.setName("startGroup");
    startGroup.setText(tr("Start recording"));
    stopGroup.setName("stopGroup");
    stopGroup.setText(tr("Stop recording"));
    addAndMakeVisible(startGroup);
    addAndMakeVisible(stopGroup);

    const std::pair<juce::ToggleButton*, std::pair<const char*, const char*>> toggles[] = {
        {&immediateStartToggle, {"immediateStartToggle", "Start immediately"}},
        {&waitForSignalToggle, {"waitForSignalToggle", "Start recording when input signal is detected"}},
        {&waitToggle, {"waitToggle", "Start recording after:"}},
        {&noAutoStopToggle, {"noAutoStopToggle", "Record until stop button is clicked"}},
        {&stopOnSilenceToggle, {"stopOnSilenceToggle", "Stop on silence longer than:"}},
        {&stopAfterToggle, {"stopAfterToggle", "Stop automatically after:"}}};
    // Counts through the table above: the first three toggles form the start group, the other
    // three the stop group. A row moved across that border would exclude the wrong neighbours.
    int index = 0;
    for (const auto& [toggle, texts] : toggles)
    {
        toggle->setName(texts.first);
        toggle->setButtonText(tr(texts.second));
        // JUCE switches off the other buttons of the same radio group under the same parent, which
        // is why the toggles are children of the dialog itself and the two groups have different
        // ids.
        toggle->setRadioGroupId(index < 3 ? 1 : 2);
        toggle->addListener(this);
        addAndMakeVisible(*toggle);
        ++index;
    }

    // These texts do not last: the minutes, seconds and silence fields are all set again from the
    // block further down.
    setUpField(startAfterMinutesEditor, "startAfterMinutesEditor", "10");
    setUpField(startAfterSecondsEditor, "startAfterSecondsEditor", "0");
    setUpField(stopSilenceDurationEditor, "stopSilenceDurationEditor", "5.0");
    setUpField(stopAfterMinutesEditor, "stopAfterMinutesEditor", "10");
    setUpField(stopAfterSecondsEditor, "stopAfterSecondsEditor", "0");
    for (auto* field : {&startAfterMinutesEditor, &startAfterSecondsEditor, &stopSilenceDurationEditor,
                        &stopAfterMinutesEditor, &stopAfterSecondsEditor})
        addAndMakeVisible(*field);

    setUpLabel(startMinuteLabel, "minuteLabel", tr("minutes and"));
    setUpLabel(startSecondsLabel, "secondsLabel", tr("seconds"));
    setUpLabel(silenceSecondsLabel, "secondsLabel", tr("seconds"));
    setUpLabel(stopMinuteLabel, "minuteLabel", tr("minutes and"));
    setUpLabel(stopSecondsLabel, "secondsLabel", tr("seconds"));
    setUpLabel(silenceThresholdLabel, "silenceThresholdLabel", tr("Silence threshold (dB):"));
    for (auto* label : {&startMinuteLabel, &startSecondsLabel, &silenceSecondsLabel, &stopMinuteLabel,
                        &stopSecondsLabel, &silenceThresholdLabel})
        addAndMakeVisible(*label);

    silenceThresholdSlider.setName("silenceThresholdSlider");
    silenceThresholdSlider.setSliderStyle(juce::Slider::LinearHorizontal);
    // The range has to be set before the value, because the slider limits a value to its range: a
    // threshold of -100 would show, and be applied, as -96.
    silenceThresholdSlider.setRange(-96.0, 0.0, 0.1);
    silenceThresholdSlider.setTextBoxStyle(juce::Slider::TextBoxRight, false, 60, 20);
    silenceThresholdSlider.addListener(this);
    addAndMakeVisible(silenceThresholdSlider);

    startTimerButton.setName("startTimerButton");
    startTimerButton.setButtonText(tr("Start timer record"));
    cancelButton.setName("cancelButton");
    cancelButton.setButtonText(tr("Cancel"));
    for (auto* button : {&startTimerButton, &cancelButton})
    {
        button->addListener(this);
        addAndMakeVisible(*button);
    }

    // Switches one toggle on in each group first, so a mode outside 0 to 2 still leaves a valid
    // choice. A known mode then takes over through the radio group.
    immediateStartToggle.setToggleState(true, juce::dontSendNotification);
    noAutoStopToggle.setToggleState(true, juce::dontSendNotification);

    splitMinutes(settings.startDelay, startAfterMinutesEditor, startAfterSecondsEditor);
    splitMinutes(settings.stopTime, stopAfterMinutesEditor, stopAfterSecondsEditor);
    stopSilenceDurationEditor.setText(juce::String(settings.silenceDuration, 1), false);
    // The position in these arrays is the engine's mode number (1 is the delay, 2 the signal or
    // silence), which is not the order of the table above. They must agree with the numbers in
    // apply.
    juce::ToggleButton* const startToggles[] = {&immediateStartToggle, &waitToggle, &waitForSignalToggle};
    juce::ToggleButton* const stopToggles[] = {&noAutoStopToggle, &stopAfterToggle, &stopOnSilenceToggle};
    // The range check guards the array index, as the mode comes from outside the dialog.
    if (settings.startMode >= 0 && settings.startMode <= 2)
        startToggles[settings.startMode]->setToggleState(true, juce::dontSendNotification);
    if (settings.stopMode >= 0 && settings.stopMode <= 2)
        stopToggles[settings.stopMode]->setToggleState(true, juce::dontSendNotification);
    silenceThresholdSlider.setValue(settings.threshold, juce::sendNotificationAsync);

    // Comes last because it calls resized(), which places the finished controls.
    setSize(600, 400);
}

TimerRecordSettingsComponent::~TimerRecordSettingsComponent() = default;

void TimerRecordSettingsComponent::apply()
{
    // Multiplying by 60.0 moves the sum to double, so a huge minute count cannot overflow an int.
    // Seconds above 59 are accepted: 1 and 90 give 150 s.
    settings.startDelay = wholeNumber(startAfterMinutesEditor) * 60.0 + wholeNumber(startAfterSecondsEditor);
    settings.stopTime = wholeNumber(stopAfterMinutesEditor) * 60.0 + wholeNumber(stopAfterSecondsEditor);
    settings.silenceDuration = wholeNumber(stopSilenceDurationEditor);
    // One toggle of the group decides the mode; if none were on, the block would keep its earlier
    // mode.
    if (immediateStartToggle.getToggleState())
        settings.startMode = 0;
    else if (waitForSignalToggle.getToggleState())
        settings.startMode = 2;
    else if (waitToggle.getToggleState())
        settings.startMode = 1;
    if (noAutoStopToggle.getToggleState())
        settings.stopMode = 0;
    else if (stopOnSilenceToggle.getToggleState())
        settings.stopMode = 2;
    else if (stopAfterToggle.getToggleState())
        settings.stopMode = 1;
    settings.threshold = static_cast<float>(silenceThresholdSlider.getValue());
    if (engine != nullptr)
        settings.toEngine(*engine);
}

// Does nothing outside a modal run, so a button press on a dialog shown in another way has no loop
// to end.
void TimerRecordSettingsComponent::endModal(int result)
{
    if (isCurrentlyModal())
        exitModalState(result);
}

int TimerRecordSettingsComponent::runModal(audio::AudioIO* engine)
{
    TimerRecordSettingsComponent dialog(engine);
    // The component is its own desktop window; the native close button reaches it as
    // userTriedToCloseWindow.
    dialog.addToDesktop(juce::ComponentPeer::windowHasTitleBar | juce::ComponentPeer::windowHasCloseButton);
    dialog.toFront(true);
    dialog.centreWithSize(dialog.getWidth(), dialog.getHeight());
    dialog.setVisible(true);
#if JUCE_MODAL_LOOPS_PERMITTED
    // Maps every result but 1 to 0, so a loop that ends in some other way counts as cancelled.
    return dialog.runModalLoop() == 1 ? 1 : 0;
#else
    return 0;
#endif
}

void TimerRecordSettingsComponent::userTriedToCloseWindow()
{
    endModal(0);
}

// The component is declared opaque, so both branches have to fill its whole area.
void TimerRecordSettingsComponent::paint(juce::Graphics& g)
{
    if (auto* theme = dynamic_cast<BaseTheme*>(&getLookAndFeel()))
        theme->paintBackground(g, getWidth(), getHeight());
    else
        g.fillAll(findColour(juce::ResizableWindow::backgroundColourId));
}

// Positions are relative to the dialog, not to the group frames, which are siblings of the
// controls. Only some widths follow the window: at 600 the start frame is 568 wide and the slider
// 360.
void TimerRecordSettingsComponent::resized()
{
    const int w = getWidth();
    startGroup.setBounds(16, 16, w - 32, 136);
    immediateStartToggle.setBounds(28, 48, w - 80, 24);
    waitForSignalToggle.setBounds(28, 80, w - 80, 24);
    waitToggle.setBounds(28, 112, 228, 24);
    startAfterMinutesEditor.setBounds(261, 115, 48, 24);
    startMinuteLabel.setBounds(313, 115, 104, 24);
    startAfterSecondsEditor.setBounds(413, 115, 48, 24);
    startSecondsLabel.setBounds(465, 115, 80, 24);
    stopGroup.setBounds(16, 160, w - 40, 136);
    noAutoStopToggle.setBounds(28, 192, w - 80, 24);
    stopOnSilenceToggle.setBounds(28, 224, w - 344, 24);
    stopSilenceDurationEditor.setBounds(264, 224, 48, 24);
    silenceSecondsLabel.setBounds(316, 224, 184, 24);
    stopAfterToggle.setBounds(28, 256, w - 344, 24);
    stopAfterMinutesEditor.setBounds(264, 256, 48, 24);
    stopMinuteLabel.setBounds(316, 256, 104, 24);
    stopAfterSecondsEditor.setBounds(416, 256, 48, 24);
    stopSecondsLabel.setBounds(468, 256, 80, 24);
    silenceThresholdLabel.setBounds(16, 304, 184, 24);
    silenceThresholdSlider.setBounds(208, 304, w - 240, 24);
    startTimerButton.setBounds(16, 352, 184, 28);
    cancelButton.setBounds(216, 352, 136, 28);
}

void TimerRecordSettingsComponent::sliderValueChanged(juce::Slider*) {}

void TimerRecordSettingsComponent::buttonClicked(juce::Button* button)
{
    if (button == &startTimerButton)
    {
        // Applied before the loop ends, so the engine already holds the new settings when runModal
        // returns 1.
        apply();
        endModal(1);
    }
    else if (button == &cancelButton)
        endModal(0);
}
} // namespace velk::recording

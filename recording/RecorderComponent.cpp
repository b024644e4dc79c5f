/*
 * Puts the controls of a recording window on top of a RecordingSession. Button clicks go to the
 * session, which returns an error text, empty for success, and the window shows any error in an
 * alert. Nothing is pushed back the other way: a timer polls the engine's state and the recorded
 * length and redraws the clock, the state text and the button states from them. Visibility drives
 * the session's life, since showing the window arms the engine and hiding it ends the session and
 * drops whatever was not committed. A commit therefore has to come before the window is hidden.
 */
#include "recording/RecorderComponent.h"

#include "core/PropertiesXml.h"
#include "core/PropertyRepresentations.h"
#include "engine/ui/EngineAlerts.h"
#include "recording/TimerRecordSettingsComponent.h"
#include "ui/properties/PropertyEditor.h"
#include "ui/themes/BaseTheme.h"
#include "ui/themes/BuiltInImages.h"
#include "ui/widgets/TimeString.h"
#include "ui/widgets/WidgetSupport.h"

#include <cmath>

namespace velk::recording
{
using widgets::tr;

// When one of these hooks is set it answers in place of the real dialog, so the code after the
// question runs the same way without a modal loop. They are static and so shared by all instances;
// a hook that is set stays in force until it is replaced or emptied.
std::function<bool(const juce::String&, const juce::String&)> RecorderComponent::questionHook;
std::function<int(Anchor&)> RecorderComponent::labelDialogHook;
std::function<int(audio::AudioIO*)> RecorderComponent::timerDialogHook;

namespace
{
const char* const meterSettingsKey = "INPUT-LEVELMETER";

std::unique_ptr<juce::Drawable> recordIcon()
{
    // A black disc, as the built-in images are drawn (the button recolours it).
    auto icon = std::make_unique<juce::DrawableComposite>();
    // The raw pointer is not leaked: a DrawableComposite deletes its child components when it is
    // destroyed.
    auto* disc = new juce::DrawablePath();
    juce::Path circle;
    circle.addEllipse(0.0f, 0.0f, 100.0f, 100.0f);
    disc->setPath(circle);
    disc->setFill(juce::Colours::black);
    icon->addAndMakeVisible(disc);
    icon->setBoundingBox(juce::Rectangle<float>(0.0f, 0.0f, 100.0f, 100.0f));
    return icon;
}

void setUpLabel(juce::Label& label, const juce::String& name, const juce::String& text, float height)
{
    label.setName(name);
    label.setText(text, juce::dontSendNotification);
    label.setFont(juce::Font(height, juce::Font::plain));
    label.setJustificationType(juce::Justification::centredLeft);
}

// Used for the recorded time and for the pre-roll countdown, so both appear in the same format.
// The rate must be the one the samples were counted at, or the displayed time is scaled wrongly.
juce::String clockText(long long samples, double rate)
{
    TimeFormatSettings settings;
    settings.timeMode = TimeMode(0);
    settings.sampleOffset = 0;
    return TimeString::format(samples, rate, settings, true);
}
} // namespace

// Builds and wires all controls but does not arm the engine; that waits until the window becomes
// visible. The public insertPosition and selectionRange are references to the session's own
// fields, so what a host writes there is what the session's commit reads. Both the engine and the
// settings file may be null, and each use of them here is guarded.
RecorderComponent::RecorderComponent(audio::AudioIO* engineToUse, juce::PropertiesFile* settings,
                                     std::shared_ptr<audio::AudioClip> clip)
    : insertPosition(session.insertPosition),
      selectionRange(session.selectionRange),
      recordButton("recordButton", tr("Starts the recording")),
      pauseButton("pauseButton", tr("Pauses the recording")),
      clearButton("clearButton", tr("Click to clear the  recorded audio")),
      addLabelButton("addLabelButton", tr("Adds a label at the current position in the recorded audio")),
      timerRecordButton("timerRecordButton", tr("Starts timer or input triggered recording")),
      monitorButton("monitorButton", tr("Enables monitoring which allows you to listen to the recorded audio")),
      deviceSettingsButton("deviceSettingsButton", tr("Opens the device settings dialog box")),
      engine(engineToUse),
      settingsFile(settings),
      session(engineToUse, std::move(clip))
{
    setName("Recorder");

    transportGroup.setName("transportGroup");
    transportGroup.setText(tr("Transport"));
    inputSourceGroup.setName("inputSourceGroup");
    inputSourceGroup.setText(tr("Input source"));
    levelGroup.setName("levelGroup");
    levelGroup.setText(tr("Input level"));
    for (auto* group : {&transportGroup, &inputSourceGroup, &levelGroup})
        addAndMakeVisible(*group);

    setUpLabel(timeLabel, "timeLabel", "00:00:00:000", 38.0f);
    setUpLabel(stateLabel, "stateLabel", tr("Paused"), 15.0f);
    setUpLabel(preRollLabel, "preRollLabel", tr("Pre-roll time (s):"), 15.0f);
    timeLabel.setColour(juce::Label::textColourId, juce::Colours::white);
    stateLabel.setColour(juce::Label::textColourId, juce::Colours::white);
    for (auto* label : {&timeLabel, &stateLabel, &preRollLabel})
        addAndMakeVisible(*label);

    recordButton.setButtonText("R");
    pauseButton.setButtonText("P");
    clearButton.setButtonText("X");
    addLabelButton.setButtonText(tr("Add label"));
    timerRecordButton.setButtonText(tr("Timer"));
    monitorButton.setButtonText(tr("Monitor"));
    deviceSettingsButton.setButtonText(tr("Device settings..."));
    recordButton.setConnectedEdges(juce::Button::ConnectedOnRight);
    pauseButton.setConnectedEdges(juce::Button::ConnectedOnLeft);
    for (auto* button : {&addLabelButton, &timerRecordButton, &monitorButton, &deviceSettingsButton})
        button->setStyleFlags(IconButton::iconStyle | IconButton::textStyle);
    // The click handler flips this button's state itself. With automatic toggling on as well, each
    // click would flip it twice and leave it unchanged.
    monitorButton.setClickingTogglesState(false);
    for (auto* button : {&recordButton, &pauseButton, &clearButton, &addLabelButton, &timerRecordButton,
                         &monitorButton, &deviceSettingsButton})
    {
        button->addListener(this);
        addAndMakeVisible(*button);
    }

    preRollCombo.setName("preRollCombo");
    // The text can be edited, so a value such as 2.5 may be typed in besides the listed ones.
    // getPreRollSeconds reads the text and not the item id.
    preRollCombo.setEditableText(true);
    preRollCombo.addItem(tr("No pre-roll"), 1);
    const char* const seconds[] = {"1", "2", "3", "5", "7", "10"};
    // A ComboBox reserves id 0 for "nothing selected", and id 1 is taken by the entry without
    // pre-roll, so the seconds get ids 2 to 7: "1" has id 2 and "10" has id 7.
    for (int i = 0; i < 6; ++i)
        preRollCombo.addItem(tr(seconds[i]), i + 2);
    preRollCombo.setTextWhenNoChoicesAvailable(tr("(no choices)"));
    inputCombo.setName("inputCombo");
    inputCombo.setEditableText(false);
    inputCombo.setTextWhenNoChoicesAvailable(tr("(no choices)"));
    inputCombo.setTooltip(tr("Choose an input source"));
    for (auto* box : {&preRollCombo, &inputCombo})
    {
        box->addListener(this);
        addAndMakeVisible(*box);
    }

    insertButton.setName("insertButton");
    insertButton.setButtonText(tr("Insert"));
    insertButton.setTooltip(tr("Inserts the recorded audio at the cursor position"));
    overWriteButton.setName("overWriteButton");
    overWriteButton.setButtonText(tr("Overwrite"));
    overWriteButton.setTooltip(tr("Overwrites the audio from the cursor position with the recorded audio"));
    closeButton.setName("closeButton");
    closeButton.setButtonText(tr("Close"));
    closeButton.setTooltip(tr("Close the recording window"));
    for (auto* button : {&insertButton, &overWriteButton, &closeButton})
    {
        button->addListener(this);
        addAndMakeVisible(*button);
    }

    levelMeter.setName("levelMeter");
    addAndMakeVisible(levelMeter);
    if (engine != nullptr)
    {
        // The count is the engine's: another window's recording keeps it.
        if (!engine->isArmed())
            engine->setRecordedSampleCount(0);
        // The engine is given the meter's address, so the destructor has to remove it again before
        // the meter member goes away.
        engine->addAnalyzer(audio::AudioIO::AudioSource::Input, &levelMeter);
    }
    levelMeter.setColour(0x2002000, juce::Colours::transparentBlack);
    levelMeter.setColour(0x2002001, juce::Colour(0xff646770));

    recordButton.setIcon(recordIcon());
    pauseButton.setIcon(images::create("Pause"));
    clearButton.setIcon(images::create("Trash"));
    timerRecordButton.setIcon(images::create("Clock"));
    monitorButton.setIcon(images::create("Ear"));
    addLabelButton.setIcon(images::create("Label"));
    deviceSettingsButton.setIcon(images::create("Cog"));
    preRollCombo.setSelectedItemIndex(0, juce::dontSendNotification);
    // Sets the visibility of the controls that depend on the hosting mode, so it must follow the
    // addAndMakeVisible calls above, which show everything.
    setEmbedded(false);

    inputCombo.setTextWhenNothingSelected(tr("No recording device"));
    levelMeter.setFormat(audio::AudioFormat({audio::SpeakerId::L, audio::SpeakerId::R}, 48000.0));
    // Reads back the meter settings the destructor stored under the same key. A missing or
    // unreadable entry gives a null element, and the meter then keeps its defaults.
    if (settingsFile != nullptr)
        if (auto stored = settingsFile->getXmlValue(meterSettingsKey))
            PropertiesXml::propertiesFromXml(stored.get(), &levelMeter.settings);

    // These calls come after the tooltips are set, because each one appends its key to the
    // existing text; a later setTooltip would wipe the key hint.
    setButtonShortCut(&recordButton, juce::KeyPress('r'));
    setButtonShortCut(&pauseButton, juce::KeyPress('p'));
    setButtonShortCut(&clearButton, juce::KeyPress(juce::KeyPress::deleteKey));
    setButtonShortCut(&addLabelButton, juce::KeyPress('l'));
    setButtonShortCut(&insertButton, juce::KeyPress('i'));
    setButtonShortCut(&overWriteButton, juce::KeyPress('o'));
    setButtonShortCut(&closeButton, juce::KeyPress(juce::KeyPress::escapeKey));

    // Setting the size runs resized, so by this point the child components have to be set up. The
    // timer starts last and polls about 18 times a second (1000 / 55).
    setSize(536, 400);
    startTimer(55);
}

// Everything that points back into this object is taken apart while the members still exist. The
// timer stops first so that no poll runs during the teardown, and the settings component goes next
// because it has this window as its listener. The session then ends, and last the engine forgets
// the meter.
RecorderComponent::~RecorderComponent()
{
    stopTimer();
    if (settingsFile != nullptr)
    {
        std::unique_ptr<juce::XmlElement> element(PropertiesXml::propertiesToXml("SETTINGS", &levelMeter.settings));
        settingsFile->setValue(meterSettingsKey, element.get());
    }
    deviceSettings.reset();
    session.end();
    if (engine != nullptr)
        engine->removeAnalyzer(&levelMeter);
}

// Adds to what is there and replaces nothing: a second call for the same button gives it a second
// shortcut and a second bracketed key in its tooltip.
void RecorderComponent::setButtonShortCut(juce::Button* button, const juce::KeyPress& key)
{
    button->addShortcut(key);
    button->setTooltip(button->getTooltip() + " (" + key.getTextDescription() + ")");
}

// Embedded, the window gives up Insert, Overwrite, Close, the pre-roll and the labels, and paint
// leaves the background alone. A host can still call commit directly. The hidden pre-roll list is
// still read when recording starts, so its last choice stays in effect.
void RecorderComponent::setEmbedded(bool embed)
{
    embedded = embed;
    for (juce::Component* c : std::initializer_list<juce::Component*>{&closeButton, &overWriteButton, &insertButton,
                                                                      &preRollLabel, &preRollCombo, &addLabelButton})
        c->setVisible(!embed);
    repaint();
}

// The entry without pre-roll has no leading number and so reads as 0, which the session takes as
// none; "5" gives 5.0. The value goes through float, the same rounding the session applies to its
// pre-roll.
double RecorderComponent::getPreRollSeconds() const
{
    return double(float(readLeadingNumber(preRollCombo.getText().toStdString())));
}

// Blocks until the user answers. Where modal loops are not compiled in, the answer is No: a clear
// is not carried out, a window with recorded audio does not close, and an overwrite is not
// cropped.
bool RecorderComponent::ask(const juce::String& title, const juce::String& message)
{
    if (questionHook)
        return questionHook(title, message);
#if JUCE_MODAL_LOOPS_PERMITTED
    return juce::AlertWindow::showOkCancelBox(juce::MessageBoxIconType::WarningIcon, title, message, tr("Yes"),
                                              tr("No"), this);
#else
    return false;
#endif
}

void RecorderComponent::showError(const juce::String& message)
{
    audio::showWarningAlert(tr("Sorry, an error occurred :("), message);
}

// Opens the way for a recording without starting it, using the pre-roll currently in the list.
// After a failure the engine is stopped before the alert appears, so nothing runs on behind the
// message.
bool RecorderComponent::armForRecord()
{
    const auto error = session.armForRecord(getPreRollSeconds());
    if (error.empty())
        return true;
    if (engine != nullptr)
        engine->stopRecording();
    showError(juce::String::fromUTF8(error.c_str()));
    return false;
}

// Showing the window arms the engine through the session, which lets the meter and monitoring work
// before anything is recorded. Hiding it runs the session's end, which stops the engine and
// releases the temporary recording.
void RecorderComponent::visibilityChanged()
{
    if (isVisible())
    {
        // The input stays silent unless the window's button says otherwise.
        if (engine != nullptr)
            engine->monitoring = monitorButton.getToggleState();
        session.begin();
        updateInputLines();
    }
    else
        session.end();
}

// Goes through visibilityChanged and thus ends the session. Audio still in the session is lost
// here, so callers commit it or ask the user first.
void RecorderComponent::hideWindow()
{
    setVisible(false);
}

// Derives the whole display from the engine's present state, so it also follows changes that no
// button caused, such as the end of the pre-roll or a timer start. Without a clip a rate of 48000
// stands in, which keeps the time conversion defined.
void RecorderComponent::timerCallback()
{
    if (engine == nullptr)
        return;
    const double rate = session.getClip() != nullptr ? session.getClip()->getAudioFormat().sampleRate : 48000.0;
    const auto state = engine->getRecordingState();
    juce::String text = clockText(session.getRecordedLength(), rate);
    juce::String stateText;
    juce::Colour colour = juce::Colours::white;
    switch (state)
    {
    case audio::RecordingState::Recording:
        stateText = tr("Recording");
        colour = juce::Colours::orange;
        break;
    case audio::RecordingState::Waiting:
        // The engine reports Waiting both for a pre-roll and for a timer recording. The flag set
        // by the last click on Record or Timer tells the two apart.
        if (timerRecordMode)
        {
            stateText = tr("Timer record");
            colour = juce::Colours::steelblue;
        }
        else
        {
            stateText = tr("Pre-roll");
            colour = juce::Colour(0xffff6060);
            // The elapsed time can pass the delay before the engine leaves the waiting state,
            // which would make the rest negative, so it is held at 0. As an example, 1.5 s left at
            // 48000 Hz becomes 72000 samples, shown with a minus sign in front.
            const double remaining = std::max(0.0, session.getRemainingPreRoll());
            text = "-" + clockText(std::llround(double(float(remaining)) * rate), rate);
        }
        break;
    default:
        stateText = tr("Paused");
        break;
    }
    // The labels are touched only when something differs, which spares needless repaints at this
    // polling rate.
    if (timeLabel.getText() != text)
        timeLabel.setText(text, juce::dontSendNotification);
    if (stateLabel.getText() != stateText)
        stateLabel.setText(stateText, juce::dontSendNotification);
    if (timeLabel.findColour(juce::Label::textColourId) != colour)
        timeLabel.setColour(juce::Label::textColourId, colour);
    // Waiting counts as running: Record is lit during a pre-roll too, and Clear and Timer stay
    // disabled until the engine is idle, so a take cannot be discarded or restarted from them
    // halfway.
    const bool stopped = state == audio::RecordingState::Idle;
    recordButton.setToggleState(!stopped, juce::dontSendNotification);
    pauseButton.setToggleState(stopped, juce::dontSendNotification);
    clearButton.setEnabled(stopped);
    timerRecordButton.setEnabled(stopped);
}

void RecorderComponent::buttonClicked(juce::Button* button)
{
    if (engine == nullptr)
        return;
    if (button == &recordButton)
    {
        // Cleared before recording starts, so that a wait caused by this click is shown as a
        // pre-roll and not as a timer recording.
        timerRecordMode = false;
        const auto error = session.record(getPreRollSeconds());
        if (!error.empty())
            showError(juce::String::fromUTF8(error.c_str()));
    }
    else if (button == &pauseButton)
        session.pause();
    else if (button == &timerRecordButton)
    {
        timerRecordMode = true;
        // The dialog is handed the engine, and a result of 1 means start. The session adds no
        // timer values of its own on this path, so the recording runs with those the engine holds
        // when the dialog returns.
        const int result = timerDialogHook ? timerDialogHook(engine) : TimerRecordSettingsComponent::runModal(engine);
        if (result == 1)
        {
            const auto error = session.startTimerRecord(getPreRollSeconds());
            if (!error.empty())
                showError(juce::String::fromUTF8(error.c_str()));
        }
    }
    else if (button == &addLabelButton)
    {
        // The label is made before the dialog opens, which fixes its position at the moment of the
        // click. Recording may go on while the text is typed without moving the label; if the
        // dialog is cancelled the label is simply dropped.
        auto label = session.makeLabel();
        std::list<std::shared_ptr<BasePropertyRepresentation>> rows{
            std::make_shared<TextEditorRepresentation>(Anchor::Text, tr("Text").toStdString(),
                                                       std::list<std::string>{})};
        const int result = labelDialogHook ? labelDialogHook(*label)
                                           : PropertyEditor::showModalDialog(tr("Add Label"), label.get(), this,
                                                                             rows, nullptr);
        if (result == 1)
            session.addLabel(label);
    }
    else if (button == &clearButton)
    {
        if (ask(tr("Are you sure?"),
                tr("Are you sure that you want to discard the recorded audio? This operation cannot be undone.")))
            session.clear();
    }
    else if (button == &monitorButton)
    {
        monitorButton.setToggleState(!monitorButton.getToggleState(), juce::dontSendNotification);
        engine->monitoring = monitorButton.getToggleState();
    }
    else if (button == &deviceSettingsButton)
    {
        // This window owns the component, and the next click replaces it. Listening to it brings
        // onApply, which refills the input list after the device settings change.
        deviceSettings = std::make_unique<audio::AudioDeviceSettingsComponent>(*engine, settingsFile,
                                                                        PropertyEditor::UsageMode(0));
        deviceSettings->addListener(this);
        FloatingDesktopWindow::showWindow(deviceSettings.get(), this, deviceSettings->getName(), false);
    }
    else if (button == &insertButton || button == &overWriteButton)
    {
        // Both buttons share one path, with the comparison supplying the overwrite flag. The
        // window hides only after a successful commit, because hiding ends the session.
        if (commit(button == &overWriteButton))
            hideWindow();
    }
    else if (button == &closeButton)
    {
        if (queryCanClose())
            hideWindow();
    }
}

// The crop question is handed over as a callback, since only the session knows the final length.
// It is asked just when an overwrite would run past the end of the selection.
bool RecorderComponent::commit(bool overwrite)
{
    const auto error = session.commit(overwrite, [this] {
        return ask(tr("How to proceed"), tr("The recorded audio is longer than the selection time range. Would you "
                                            "like to crop the recorded audio to fit the selection?"));
    });
    if (error.empty())
        return true;
    showError(juce::String::fromUTF8(error.c_str()));
    return false;
}

// With nothing recorded there is nothing to lose, so closing needs no question. After a No the
// window stays open and the recording is kept.
bool RecorderComponent::queryCanClose()
{
    if (session.getRecordedLength() <= 0)
        return true;
    return ask(tr("Are you sure?"), tr("You will lose the recorded audio if you proceed. Are you sure you want to "
                                       "close the audio recording window?"));
}

// Refills the list from the current device type and selects the engine's present input. The list
// is emptied without a notice, so the refill itself does not look like a choice by the user.
void RecorderComponent::updateInputLines()
{
    inputCombo.clear(juce::dontSendNotification);
    if (engine == nullptr)
        return;
    auto& manager = engine->getDeviceManager();
    juce::AudioIODeviceType* type = nullptr;
    const auto& types = manager.getAvailableDeviceTypes();
    for (auto* candidate : types)
        if (candidate->getTypeName() == manager.getCurrentAudioDeviceType())
            type = candidate;
    // When no type matches the manager's current name, the first one available serves, so the list
    // can still offer devices.
    if (type == nullptr && !types.isEmpty())
        type = types.getFirst();
    juce::StringArray names;
    if (type != nullptr)
    {
        // JUCE requires a scan before device names are asked for; it also picks up devices plugged
        // in since the last refill.
        type->scanForDevices();
        names = type->getDeviceNames(true);
    }
    for (int i = 0; i < names.size(); ++i)
        inputCombo.addItem(names[i], i + 1);
    const auto current = engine->getDeviceSetup().inputDeviceName;
    const int index = names.indexOf(current);
    // The notice arrives later through comboBoxChanged. The chosen name then normally equals the
    // engine's, so selectInput returns at once without reopening the device.
    if (index >= 0)
        inputCombo.setSelectedItemIndex(index, juce::sendNotificationAsync);
    // Recording is possible only if the engine's input is in the list. With the names "A" and "B"
    // and "B" in use, the index is 1 and the buttons are enabled; for a name not found it is -1
    // and they are disabled.
    recordButton.setEnabled(index >= 0);
    pauseButton.setEnabled(index >= 0);
}

// Switches the engine to the input shown in the list and fills the error text when it returns
// false. Choosing the device already in use counts as success and does not reopen it. The engine
// must not be null; comboBoxChanged checks that.
bool RecorderComponent::selectInput(juce::String& error)
{
    auto setup = engine->getDeviceSetup();
    const juce::String chosen = inputCombo.getText();
    if (chosen == setup.inputDeviceName)
        return true;
    auto& manager = engine->getDeviceManager();
    const juce::String old = setup.inputDeviceName;
    setup.inputDeviceName = chosen;
    // A device type without separate inputs and outputs opens one device for both directions, so
    // the output name has to follow the input.
    if (auto* type = manager.getCurrentDeviceTypeObject(); type != nullptr && !type->hasSeparateInputsAndOutputs())
        setup.outputDeviceName = chosen;
    error = manager.setAudioDeviceSetup(setup, true);
    if (error.isNotEmpty())
    {
        // The old name stays the engine's choice.
        setup.inputDeviceName = old;
        engine->setDeviceSetup(setup);
        return false;
    }
    engine->setDeviceSetup(setup);
    if (!engine->reinitializeDevice())
    {
        error = tr("Unable to initialize audio device");
        return false;
    }
    return true;
}

// The pre-roll list reports here too but needs no action, since its text is read when a recording
// is armed.
void RecorderComponent::comboBoxChanged(juce::ComboBox* box)
{
    // Nothing chosen (a list refilled since the notice was posted): nothing to apply.
    if (box != &inputCombo || engine == nullptr || inputCombo.getSelectedId() == 0)
        return;
    juce::String error;
    const bool ok = selectInput(error);
    if (!ok)
    {
        const auto old = engine->getDeviceSetup().inputDeviceName;
        // Puts the list back on the input the engine names. No notice is sent, as it would bring
        // control back into this handler and try the device again.
        for (int i = 0; i < inputCombo.getNumItems(); ++i)
            if (inputCombo.getItemText(i) == old)
                inputCombo.setSelectedItemIndex(i, juce::dontSendNotification);
        showError(error);
    }
    recordButton.setEnabled(ok);
    pauseButton.setEnabled(ok);
}

// The applied settings may have changed the device or its type, so the list and the state of the
// record and pause buttons are worked out afresh.
void RecorderComponent::onApply(PropertyPageComponent*, PropertyContainer*)
{
    updateInputLines();
}

// An embedded recorder draws no background, so that of its parent shows through. Otherwise the
// theme paints it, or a plain fill when the look-and-feel is not a BaseTheme.
void RecorderComponent::paint(juce::Graphics& g)
{
    if (embedded)
        return;
    if (auto* theme = dynamic_cast<BaseTheme*>(&getLookAndFeel()))
        theme->paintBackground(g, getWidth(), getHeight());
    else
        g.fillAll(findColour(juce::ResizableWindow::backgroundColourId));
}

// The left column stretches with the width, while the level column keeps 200 pixels at the right
// edge. At 536 by 400 the transport group covers x 16 to 304 and the level group 320 to 520,
// leaving a gap of 16. A change to one of the width offsets has to be matched in the others.
void RecorderComponent::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    transportGroup.setBounds(16, 16, w - 248, 208);
    timeLabel.setBounds(32, 40, w - 288, 40);
    stateLabel.setBounds(32, 72, 240, 24);
    recordButton.setBounds(32, 104, 40, 28);
    pauseButton.setBounds(72, 104, 40, 28);
    clearButton.setBounds(120, 104, 32, 28);
    addLabelButton.setBounds(168, 104, 120, 28);
    timerRecordButton.setBounds(32, 144, 120, 28);
    monitorButton.setBounds(168, 144, 120, 28);
    preRollLabel.setBounds(28, 184, 140, 24);
    preRollCombo.setBounds(168, 184, 120, 24);
    inputSourceGroup.setBounds(16, 240, w - 248, 112);
    inputCombo.setBounds(32, 272, w - 280, 24);
    deviceSettingsButton.setBounds(32, 304, 256, 28);
    // Only the level column and the bottom row follow the height. At 400 the level group ends at y
    // 352, level with the input group (240 + 112), and the buttons start at 362.
    levelGroup.setBounds(w - 216, 16, 200, h - 64);
    levelMeter.setBounds(w - 210, 40, 188, h - 96);
    insertButton.setBounds(16, h - 38, 96, 28);
    overWriteButton.setBounds(120, h - 38, 96, 28);
    closeButton.setBounds(w - 112, h - 38, 96, 28);
}
} // namespace velk::recording

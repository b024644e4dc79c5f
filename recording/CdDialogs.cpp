/*
 * Two dialogs, one for burning and one for erasing, that each drive an AudioCDRecorder of their
 * own. The combo boxes write the chosen device, and for burning the speed, into the recorder; the
 * main button starts a task and keeps it in running. The recorder's task callbacks pass their work
 * to callAsync, which updates the progress bar and, at the end, releases the task and closes the
 * dialog. An embedded burn dialog stays open instead. The bar's cancel button only asks the task
 * to stop; the controls change when the task reports its end.
 */
#include "recording/CdDialogs.h"

#include "engine/ui/EngineAlerts.h"
#include "ui/themes/BaseTheme.h"
#include "ui/widgets/WidgetSupport.h"

#include <algorithm>
#include <cmath>

namespace velk::cd
{
using widgets::tr;

// When set, it takes the message in place of the alert; both dialogs report through it.
std::function<void(const juce::String&)> cdErrorHook;

namespace
{
void showCdError(const juce::String& message)
{
    if (cdErrorHook)
        cdErrorHook(message);
    else
        audio::showWarningAlert(tr("Sorry, an error occurred :("), message);
}

void paintDialogBackground(juce::Component& c, juce::Graphics& g)
{
    // Under a look and feel that is not a BaseTheme nothing is painted here.
    if (auto* theme = dynamic_cast<BaseTheme*>(&c.getLookAndFeel()))
        theme->paintBackground(g, c.getWidth(), c.getHeight());
}

void setUpDeviceList(juce::Label& label, juce::ComboBox& list, juce::ComboBox::Listener* listener)
{
    label.setName("deviceLabel");
    label.setText(tr("CD recording device:"), juce::dontSendNotification);
    list.setName("deviceList");
    list.setTooltip(tr("Choose a recording device"));
    list.setTextWhenNoChoicesAvailable(tr("(no choices)"));
    list.addListener(listener);
}

// Item IDs start at 1 because a ComboBox uses 0 for no selection. Both notifications are
// asynchronous, so comboBoxChanged runs after the list is complete and reads the final selection.
// A deviceIndex outside the names selects nothing.
void fillDeviceList(juce::ComboBox& list, AudioCDRecorder& recorder)
{
    list.clear(juce::sendNotificationAsync);
    const auto names = recorder.getDeviceNames();
    for (size_t i = 0; i < names.size(); ++i)
        list.addItem(juce::String::fromUTF8(names[i].c_str()), int(i) + 1);
    if (recorder.deviceIndex >= 0 && recorder.deviceIndex < int(names.size()))
        list.setSelectedItemIndex(recorder.deviceIndex, juce::sendNotificationAsync);
}

// The bar's place at the bottom of the dialog.
void placeProgressBar(juce::Component& dialog, ProgressStatusBar& bar)
{
    const int height = std::min(28, dialog.getHeight());
    bar.setBounds(0, dialog.getHeight() - height, dialog.getWidth(), height);
}
} // namespace

// Burn dialog -------------------------------------------------------------------------

BurnCDComponent::BurnCDComponent(const juce::String& name, std::shared_ptr<editing::AudioCdLayout> project,
                                 std::vector<std::shared_ptr<RecorderBackend>> backends)
    : recorder(std::move(backends)), layout(std::move(project))
{
    setName(name);
    setUpDeviceList(deviceLabel, deviceList, this);
    speedLabel.setName("speedLabel");
    speedLabel.setText(tr("Recording speed:"), juce::dontSendNotification);
    speedList.setName("speedList");
    speedList.setTooltip(tr("Choose the recording speed"));
    speedList.setTextWhenNoChoicesAvailable(tr("(no choices)"));
    speedList.addListener(this);
    ejectToggle.setName("ejectToggle");
    ejectToggle.setButtonText(tr("Eject medium when completed"));
    burnButton.setName("burnButton");
    burnButton.setButtonText(tr("Burn"));
    cancelButton.setName("cancelButton");
    cancelButton.setButtonText(tr("Cancel"));
    for (juce::Button* b : {static_cast<juce::Button*>(&ejectToggle), static_cast<juce::Button*>(&burnButton),
                            static_cast<juce::Button*>(&cancelButton)})
        b->addListener(this);
    progressBar.setName("progressBar");
    progressBar.statusTextLabel.setText(tr("Ready"), juce::dontSendNotification);
    progressBar.progress = 0.0;
    progressBar.addListener(this);
    for (juce::Component* c : std::initializer_list<juce::Component*>{&deviceLabel, &speedLabel, &deviceList,
                                                                      &speedList, &ejectToggle, &burnButton,
                                                                      &cancelButton})
        addAndMakeVisible(c);
    // Added hidden; taskStarted shows it in place of the buttons.
    addChildComponent(progressBar);
    updateDeviceList();
    recorder.listeners.push_back(this);
    // Setting the size calls resized(), so it comes after the children are in place.
    setSize(600, 176);
}

BurnCDComponent::~BurnCDComponent()
{
    // A running burn is cancelled first, so the recorder's worker ends soon.
    if (running != nullptr)
    {
        // Removed before the cancel, so the task's last reports do not reach a dialog that is
        // being destroyed.
        running->removeListener(this);
        running->cancel();
    }
    recorder.listeners.clear();
}

void BurnCDComponent::updateDeviceList()
{
    fillDeviceList(deviceList, recorder);
    // The speeds are queried again with each refill of the devices, and burning is possible only
    // with at least one device listed.
    updateRecordingSpeedList();
    burnButton.setEnabled(deviceList.getNumItems() > 0);
}

void BurnCDComponent::updateRecordingSpeedList()
{
    // The choice is kept by its place in the list, not by its speed: the third entry stays the
    // third entry after a change of device. With nothing selected (-1) the first entry is taken.
    const int remembered = speedList.getSelectedItemIndex();
    speedList.clear(juce::sendNotificationAsync);
    for (double kilobytes : recorder.getSpeeds())
    {
        // The sector rate serves as the item's ID and goes unchanged into recorder.speed. With a
        // CD's 2352-byte frames at 75 a second, 1411 kB/s gives 599.9, rounded to 600 and shown as
        // 8X; cutting it to 599 would show 7X.
        const int sectors = int(std::lround(kilobytes * 1000.0 / double(bytesPerFrame)));
        speedList.addItem(juce::String(sectors / framesPerSecond) + "X", sectors);
    }
    const int index = remembered <= 0 ? 0 : remembered;
    if (index < speedList.getNumItems())
    {
        // No notification is sent, so the recorder's speed is set directly on the next line. An
        // index beyond a shorter list skips both and leaves the speed alone.
        speedList.setSelectedItemIndex(index, juce::dontSendNotification);
        recorder.speed = speedList.getSelectedId();
    }
}

void BurnCDComponent::comboBoxChanged(juce::ComboBox* box)
{
    if (box == &deviceList)
    {
        recorder.deviceIndex = deviceList.getSelectedItemIndex();
        updateRecordingSpeedList();
    }
    else if (box == &speedList && speedList.getSelectedId() != 0)
        recorder.speed = speedList.getSelectedId();
}

// The project is handed over only when burning starts. The cancel button just hides the dialog;
// stopping a burn is the job of the progress bar's own button.
void BurnCDComponent::buttonClicked(juce::Button* button)
{
    if (button == &burnButton)
    {
        recorder.layout = layout;
        running = recorder.startBurning(ejectToggle.getToggleState());
    }
    else if (button == &cancelButton)
        setVisible(false);
}

// Leaves running and the controls as they are; endOfBurn resets them once the task has reported.
void BurnCDComponent::cancelButtonClicked(ProgressStatusBar*)
{
    if (running != nullptr)
        running->cancel();
}

void BurnCDComponent::paint(juce::Graphics& g)
{
    // An embedded dialog leaves the background to its host.
    if (!embedded)
        paintDialogBackground(*this, g);
}

// A 16-pixel margin surrounds rows at the top and buttons at the bottom. At the initial 600 x 176,
// the rows start at y = 16, 48 and 80, the buttons span 128 to 160 and the bar 148 to 176. Bar and
// buttons overlap, which is why taskStarted hides the buttons when it shows the bar.
void BurnCDComponent::resized()
{
    const int w = std::max(0, getWidth() - 32);
    const int h = std::max(0, getHeight() - 32);
    const int l = std::min(w, 176);
    const int b = std::min(h, 32);
    const int r = h - b;
    int y = 16;
    const int row = std::min(r, 24);
    deviceLabel.setBounds(16, y, l, row);
    deviceList.setBounds(l + 16, y, w - l, row);
    y += row + std::min(8, std::max(0, r - row));
    speedLabel.setBounds(16, y, l, 24);
    speedList.setBounds(l + 16, y, 96, 24);
    y += 24 + 8;
    ejectToggle.setBounds(l + 12, y, w - l + 4, 24);
    placeProgressBar(*this, progressBar);
    burnButton.setBounds(16, r + 16, std::min(w, 112), b);
    cancelButton.setBounds(16 + std::min(w, 112) + 16, r + 16, std::min(w, 112), b);
}

void BurnCDComponent::taskStarted(BaseTask*, const std::string& statusText)
{
    // The text is captured by value, because the reference may be gone by the time the lambda
    // runs.
    callAsync([this, statusText] {
        progressBar.statusTextLabel.setText(juce::String::fromUTF8(statusText.c_str()), juce::dontSendNotification);
        progressBar.setVisible(true);
        burnButton.setVisible(false);
        cancelButton.setVisible(false);
    });
}

void BurnCDComponent::taskStatusUpdate(BaseTask*, const std::string& statusText, float percent)
{
    callAsync([this, statusText, percent] {
        progressBar.statusTextLabel.setText(juce::String::fromUTF8(statusText.c_str()), juce::dontSendNotification);
        // The task counts to 100 and the bar to 1: 45 becomes 0.45.
        progressBar.progress = percent / 100.0;
    });
}

void BurnCDComponent::taskCompleted(BaseTask*)
{
    callAsync([this] {
        progressBar.statusTextLabel.setText(tr("Ready"), juce::dontSendNotification);
        progressBar.progress = 0.0;
        // Iterates over a copy, so a listener may change the list from its callback. Listeners are
        // told before endOfBurn, while running is still set and the dialog has not been closed.
        const auto copy = listeners;
        for (auto* listener : copy)
            listener->burnCompleted();
        endOfBurn();
    });
}

void BurnCDComponent::taskFailed(BaseTask*, const std::string& message)
{
    callAsync([this, message] {
        progressBar.statusTextLabel.setText(tr("Ready"), juce::dontSendNotification);
        progressBar.progress = 0.0;
        // An empty message shows no alert, yet the listeners still hear of the failure.
        if (!message.empty())
            showCdError(juce::String::fromUTF8(message.c_str()));
        const auto copy = listeners;
        for (auto* listener : copy)
            listener->burnFailed();
        endOfBurn();
    });
}

// Shared by success and failure. Embedded, the dialog gets its burn button back for another disc,
// while cancelButton stays hidden as taskStarted left it.
void BurnCDComponent::endOfBurn()
{
    running.reset();
    if (embedded)
    {
        progressBar.setVisible(false);
        burnButton.setVisible(true);
    }
    else
        setVisible(false);
}

// Erase dialog ------------------------------------------------------------------------

EraseCDComponent::EraseCDComponent(std::vector<std::shared_ptr<RecorderBackend>> backends)
    : recorder(std::move(backends))
{
    setName(tr("Erase CD-RW"));
    setUpDeviceList(deviceLabel, deviceList, this);
    fillDeviceList(deviceList, recorder);
    eraseButton.setName("eraseButton");
    eraseButton.setButtonText(tr("Erase CD-RW"));
    cancelButton.setName("cancelButton");
    cancelButton.setButtonText(tr("Cancel"));
    eraseButton.addListener(this);
    cancelButton.addListener(this);
    // Nothing to erase without a device.
    eraseButton.setEnabled(deviceList.getNumItems() > 0);
    progressBar.setName("progressBar");
    progressBar.statusTextLabel.setText(tr("Ready"), juce::dontSendNotification);
    progressBar.addListener(this);
    fullEraseToggle.setName("fullEraseToggle");
    fullEraseToggle.setButtonText(tr("Full erase"));
    for (juce::Component* c : std::initializer_list<juce::Component*>{&deviceLabel, &deviceList, &eraseButton,
                                                                      &cancelButton, &fullEraseToggle})
        addAndMakeVisible(c);
    addChildComponent(progressBar);
    recorder.listeners.push_back(this);
    setSize(600, 136);
}

EraseCDComponent::~EraseCDComponent()
{
    if (running != nullptr)
    {
        // Same order as in the burn dialog: stop listening first, then cancel.
        running->removeListener(this);
        running->cancel();
    }
    recorder.listeners.clear();
}

void EraseCDComponent::comboBoxChanged(juce::ComboBox* box)
{
    if (box == &deviceList)
        recorder.deviceIndex = deviceList.getSelectedItemIndex();
}

// The device count is checked again here, besides the button's enabled state, so that an empty
// list starts no task.
void EraseCDComponent::buttonClicked(juce::Button* button)
{
    if (button == &eraseButton && deviceList.getNumItems() > 0)
        running = recorder.startErasing(fullEraseToggle.getToggleState());
    else if (button == &cancelButton)
        setVisible(false);
}

void EraseCDComponent::cancelButtonClicked(ProgressStatusBar*)
{
    if (running != nullptr)
        running->cancel();
}

void EraseCDComponent::paint(juce::Graphics& g)
{
    paintDialogBackground(*this, g);
}

// Laid out like the burn dialog, but the toggle's height is cut to the space left above the
// buttons. At 600 x 136 the toggle takes 48 to 72 and the buttons 94 to 120, overlapping the bar
// from 108. At a height of 80 the device row shrinks to 22 and the toggle to 0, so neither runs
// into the buttons.
void EraseCDComponent::resized()
{
    const int w = std::max(0, getWidth() - 32);
    const int h = std::max(0, getHeight() - 32);
    const int l = std::min(w, 176);
    const int b = std::min(h, 26);
    const int r = h - b;
    const int row = std::min(r, 24);
    deviceLabel.setBounds(16, 16, l, row);
    deviceList.setBounds(l + 16, 16, w - l, row);
    const int y = 16 + row + std::min(8, std::max(0, r - row));
    fullEraseToggle.setBounds(l + 16, y, w - l, std::min(24, std::max(0, r - (y - 16))));
    placeProgressBar(*this, progressBar);
    eraseButton.setBounds(16, r + 16, std::min(w, 112), b);
    cancelButton.setBounds(16 + std::min(w, 112) + 16, r + 16, std::min(w, 112), b);
}

void EraseCDComponent::taskStarted(BaseTask*, const std::string& statusText)
{
    // Bar and buttons share the bottom of the dialog, so they swap visibility.
    callAsync([this, statusText] {
        progressBar.statusTextLabel.setText(juce::String::fromUTF8(statusText.c_str()), juce::dontSendNotification);
        progressBar.setVisible(true);
        eraseButton.setVisible(false);
        cancelButton.setVisible(false);
    });
}

void EraseCDComponent::taskStatusUpdate(BaseTask*, const std::string& statusText, float percent)
{
    callAsync([this, statusText, percent] {
        progressBar.statusTextLabel.setText(juce::String::fromUTF8(statusText.c_str()), juce::dontSendNotification);
        progressBar.progress = percent / 100.0;
    });
}

void EraseCDComponent::taskCompleted(BaseTask*)
{
    // There is no embedded mode and no listener to tell, so the end of a task simply closes the
    // dialog.
    callAsync([this] {
        running.reset();
        setVisible(false);
    });
}

void EraseCDComponent::taskFailed(BaseTask*, const std::string& message)
{
    callAsync([this, message] {
        // Released before the alert, so a click on the bar's cancel button from then on finds no
        // task to cancel.
        running.reset();
        if (!message.empty())
            showCdError(juce::String::fromUTF8(message.c_str()));
        setVisible(false);
    });
}
} // namespace velk::cd

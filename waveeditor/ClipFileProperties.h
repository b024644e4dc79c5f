#pragma once

// The clip view's "Edit File Properties" dialog: text tags, tempo and key,
// the broadcast-wave description and the radio cart data with its eight
// timers. The dialog edits a copy of the clip's metadata; missing values get
// their defaults only in that copy, and applying writes back only what the
// user changed. Message thread only.

#include "core/PropertyContainer.h"
#include "document/AudioClip.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace velk
{
class FilePropertiesSession : private PropertyContainer::Listener
{
public:
    // Copies the clip's metadata the dialog edits, completed by the defaults.
    explicit FilePropertiesSession(std::shared_ptr<audio::AudioClip> clip);
    ~FilePropertiesSession() override;

    FilePropertiesSession(const FilePropertiesSession&) = delete;
    FilePropertiesSession& operator=(const FilePropertiesSession&) = delete;

    // What the pages are bound to.
    PropertyContainer& getValues() noexcept { return values; }

    // Writes into the clip every value that differs from what the dialog
    // showed, and returns their ids. A refused value (a meter or tempo below
    // 1 or not finite) is not written: the dialog shows the previous value
    // again.
    std::set<int> writeBack();

    // False for a value the clip must not take under the id.
    static bool accepts(int id, const Variant& value);
    // The ids the dialog edits.
    static const std::vector<int>& getEditedIds();

private:
    // Later changes of the clip reach the dialog.
    void propertyChanged(int id, const Variant& value) override;
    void take(int id, const Variant& value);

    std::shared_ptr<audio::AudioClip> clip;
    PropertyContainer values;
    PropertyContainer shown;
    bool writing = false;
    // Empties when the session ends, for changes posted from other threads.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

namespace fileproperties
{
// Values 12 to 120 as "C1" .. "C10".
std::vector<std::tuple<int, std::string>> midiKeyChoices();
// "Unpitched" (0), then 60 to 71 as bare pitch names.
std::vector<std::tuple<int, std::string>> loopKeyChoices();
const std::vector<std::string>& cartCategories();
// A timer's usage id: the first four bytes of the text in memory order,
// missing ones zero; and back, up to the first zero byte.
uint32_t packTimerId(const std::string& utf8);
std::string unpackTimerId(uint32_t id);
// The dialog's pages in order.
const std::vector<juce::String>& pageNames();
} // namespace fileproperties

// The modal dialog of the eight cart timers over the dialog's values.
class TimerSettingsComponent : public juce::Component, public juce::Button::Listener
{
public:
    TimerSettingsComponent(PropertyContainer& store, double sampleRate);
    ~TimerSettingsComponent() override;

    // Enables each timer's editors exactly when its toggle is on.
    void updateControls();
    // Stores every timer with notification; the ids stored.
    std::set<int> store();

    void buttonClicked(juce::Button* button) override;
    void userTriedToCloseWindow() override;
    void paint(juce::Graphics& g) override;
    void resized() override;

    juce::ToggleButton& getToggle(int timer) { return *toggles[size_t(timer)]; }
    juce::TextEditor& getIdEditor(int timer) { return *idEditors[size_t(timer)]; }
    juce::TextEditor& getPositionEditor(int timer) { return *positionEditors[size_t(timer)]; }
    juce::TextButton& getOkButton() { return *okButton; }
    juce::TextButton& getCancelButton() { return *cancelButton; }

    // The ids stored by the last OK.
    std::set<int> stored;

private:
    PropertyContainer& properties;
    double rate;
    std::unique_ptr<juce::Label> idLabel, position;
    std::array<std::unique_ptr<juce::ToggleButton>, 8> toggles;
    std::array<std::unique_ptr<juce::TextEditor>, 8> idEditors, positionEditors;
    std::unique_ptr<juce::TextButton> okButton, cancelButton;
};
} // namespace velk

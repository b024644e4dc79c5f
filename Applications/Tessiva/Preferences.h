#pragma once

// The "Preferences" window: the general editing settings, the keyboard
// shortcuts, when the editor has an audio engine, the audio device, and the
// speech recognition settings. The general and speech pages edit a working copy that reaches the editing settings
// only on "OK"; shortcut edits and an applied device setup take effect at
// once and stay. A changed interface language offers to quit, since it takes
// effect at the next start.

#include "core/PropertyContainer.h"
#include "ui/properties/TabbedPropertyEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace velk
{
class BaseApplication;

class PreferencesDialog
{
public:
    explicit PreferencesDialog(BaseApplication& application);
    ~PreferencesDialog();

    PreferencesDialog(const PreferencesDialog&) = delete;
    PreferencesDialog& operator=(const PreferencesDialog&) = delete;

    // Shows the window modally, then commits what its result says.
    void run();
    // The steps after the window closed with the result (1 "OK", anything
    // else discards the working copy).
    void close(int result);

    TabbedPropertyEditor& getEditor() { return *editor; }
    PropertyContainer& getWorkingCopy() { return workingCopy; }
    // Row 2: the folder chooser for the temporary folder.
    void chooseTemporaryFolder();

    // Tests answer the restart question here (true: "Yes") instead of a box.
    static std::function<bool(const juce::String& title, const juce::String& text)> questionHook;
    // Tests drive the shown window here and return its result instead of
    // the modal loop.
    static std::function<int(PreferencesDialog& dialog)> runHook;

private:
    bool askRestart(bool pluginEdition);

    BaseApplication& application;
    PropertyContainer workingCopy;
    std::unique_ptr<TabbedPropertyEditor> editor;
};

// Runs the dialog for the application.
void showPreferences(BaseApplication& application);
} // namespace velk

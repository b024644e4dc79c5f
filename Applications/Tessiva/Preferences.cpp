/*
 * Builds the pages of the preferences window over a copy of the global editing settings and writes
 * the copy back when the window is confirmed. showPreferences() makes one dialog for one run: the
 * constructor fills the copy and then the pages, run() shows the editor, and close() commits or
 * discards. The pages and the global container use the same property ids, so the commit is a plain
 * loop over the copy. The language has to be compared before that loop, while the two containers
 * can still differ.
 */
#include "Applications/Tessiva/Preferences.h"

#include "Applications/Tessiva/BaseApplication.h"
#include "Applications/Tessiva/SpeechRecognitionSettings.h"
#include "Applications/Tessiva/ShortcutEditor.h"
#include "core/LanguageCode.h"
#include "core/Localization.h"
#include "core/PropertyRepresentations.h"
#include "engine/ui/AudioDeviceSettingsComponent.h"
#include "ui/themes/BuiltInImages.h"
#include "ui/widgets/TimeString.h"
#include "ui/widgets/WidgetSupport.h"
#include "workspace/NativeFileChooser.h"

#include <string>
#include <tuple>
#include <vector>

namespace velk
{
using widgets::tr;

// Both hooks are static, so one that a test sets stays in force for later dialogs until it is
// cleared.
std::function<bool(const juce::String&, const juce::String&)> PreferencesDialog::questionHook;
std::function<int(PreferencesDialog&)> PreferencesDialog::runHook;

namespace
{
namespace es = editing_settings;

PropertyContainer& editingSettings()
{
    return editing::properties::_gPropertiesContainer;
}

// Choice texts go through the program's translation.
template <typename T>
std::vector<std::tuple<T, std::string>> choices(std::initializer_list<std::pair<T, const char*>> list)
{
    // Translation happens while the rows are built, so the texts keep the language of that moment.
    // Each text stays paired with its typed value: "No" may read differently, but it still stands
    // beside false.
    std::vector<std::tuple<T, std::string>> result;
    for (const auto& [value, text] : list)
        result.emplace_back(value, localization::translate(text));
    return result;
}

std::string label(const char* text)
{
    return tr(text).toStdString();
}

std::shared_ptr<BasePropertyRepresentation> yesNo(int id, const char* text)
{
    return std::make_shared<MultipleChoiceRepresentation<bool>>(id, label(text),
                                                                choices<bool>({{false, "No"}, {true, "Yes"}}));
}

std::shared_ptr<BasePropertyRepresentation> textField(int id, const char* text)
{
    return std::make_shared<TextEditorRepresentation>(id, label(text), std::list<std::string>{});
}
} // namespace

PreferencesDialog::PreferencesDialog(BaseApplication& app) : application(app)
{
    // Only settings that have a value are copied. One that was never set has no entry here either,
    // so reading it needs a fallback, as in close().
    for (const auto& [id, value] : editingSettings().getValues())
        workingCopy.setProperty(id, value, true);

    editor = std::make_unique<TabbedPropertyEditor>();
    const auto folderIcon = images::getSvg("Folder");
    // The button row carries no property id of its own. Its callback writes the same id as the
    // text field above it. Capturing this is sound because the editor, and the row with it,
    // belongs to the dialog.
    std::list<std::shared_ptr<BasePropertyRepresentation>> rows{
        textField(es::temporaryFolderPath, "Folder for temporary files"),
        std::make_shared<ButtonRepresentation>(folderIcon.data(), int(folderIcon.size()),
                                               [this] { chooseTemporaryFolder(); }, std::string(), std::string()),
        std::make_shared<MultipleChoiceRepresentation<TimeMode>>(
            es::timeMode, label("Time format"),
            choices<TimeMode>({{hourMinSecMs, "Hour:Min:Sec:MS"},
                               {smpte23_976, "SMPTE 23.98 fps"},
                               {smpte24, "SMPTE 24 fps"},
                               {smpte25, "SMPTE 25 fps (EBU)"},
                               {smpte29_97Drop, "SMPTE 29.97 fps (drop frame)"},
                               {smpte29_97, "SMPTE 29.97 fps (non-drop frame)"},
                               {smpte30, "SMPTE 30 fps"},
                               {sampleIndex, "Sample index"},
                               {barBeatTick, "Bar:beat:tick"}})),
        yesNo(es::autoCloseAfterProcess, "Close tool window after process"),
        yesNo(es::dragDropEditing, "Enable drag and drop editing"),
        yesNo(es::waveformChannelSelection, "Allow channel selection in waveform"),
        std::make_shared<MultipleChoiceRepresentation<es::PlaybackScrollMode>>(
            es::playbackScrollMode, label("Playback scroll mode"),
            choices<es::PlaybackScrollMode>({{es::noScrolling, "No scrolling"},
                                             {es::pageJumps, "Page jump scrolling"},
                                             {es::keepInMiddle, "Keep cursor in middle of view"},
                                             {es::keepAtEnd, "Keep cursor at end of view"}})),
        yesNo(es::alwaysPlayFromCursor, "Always play from cursor position"),
        std::make_shared<MultipleChoiceRepresentation<bool>>(
            es::zoomOnMouseCursor, label("Mouse wheel zoom"),
            choices<bool>({{false, "Playhead"}, {true, "Mouse cursor"}})),
        textField(es::maxValidationTime, "Maximum plug-in validation time (s)"),
        std::make_shared<MultipleChoiceRepresentation<localization::Language>>(
            es::userInterfaceLanguage, label("Language"),
            choices<localization::Language>({{localization::English, "English"},
                                             {localization::German, "German"},
                                             {localization::French, "French"},
                                             {localization::Spanish, "Spanish"},
                                             {localization::Italian, "Italian"},
                                             {localization::Japanese, "Japanese"}})),
        yesNo(es::checkForUpdatesOnStart, "Check for updates when starting"),
        yesNo(es::useOpenGL, "Use OpenGL rendering"),
        yesNo(es::showTooltips, "Show tooltips")};
    // The page works on workingCopy through a pointer. The member is declared before editor and is
    // therefore destroyed after it; keep that order.
    editor->addPage(tr("General"), &workingCopy, rows);

    // This page gets the application's live key mappings, not a copy, so close() has nothing to
    // commit or undo for it.
    auto* shortcuts = new CustomizeShortcutsComponent(*application.commandManager.getKeyMappings());
    editor->addPage(shortcuts);

    // Without an audio engine this page is left out, and the speech page is then the third one
    // added instead of the fourth. Don't rely on fixed page positions.
    if (application.audioIO != nullptr)
    {
        auto* device = new audio::AudioDeviceSettingsComponent(*application.audioIO, application.getUserSettings(),
                                                               PropertyEditor::embedded);
        // This addPage() call takes no title, so the component is named before it is added.
        device->setName(tr("Audio device settings"));
        editor->addPage(device);
    }

    // There is no advertising description to hand to the installation manager.
    editor->addPage(new ASRSettingsComponent(workingCopy, juce::String()));
}

PreferencesDialog::~PreferencesDialog() = default;

void PreferencesDialog::chooseTemporaryFolder()
{
    const auto current = workingCopy.getProperty<std::string>(es::temporaryFolderPath, std::string());
    ui::NativeFileChooser chooser(tr("Please choose a folder").toStdString(), files::File(current),
                                  std::list<files::FileFilter>{});
    // Empty when no folder is set: the chooser then starts at home.
    chooser.initialDirectory = current;
    // Cancelling leaves the folder in the working copy as it was.
    if (!chooser.show(ui::FileChooserMode::openFolder, nullptr) || chooser.results.empty())
        return;
    // Only the copy changes here; the folder in use stays until close() commits.
    workingCopy.setProperty(es::temporaryFolderPath, Variant(chooser.results.front()), true);
}

void PreferencesDialog::run()
{
    int result = TabbedPropertyEditor::cancelled;
    editor->setAlwaysOnTop(true);
    // With a hook there is no modal loop: the editor is put on the desktop by hand, and the hook
    // has to return the result itself.
    if (runHook)
    {
        editor->setName(tr("Preferences"));
        editor->setOpaque(true);
        editor->addToDesktop(juce::ComponentPeer::windowHasTitleBar | juce::ComponentPeer::windowHasCloseButton);
        editor->centreWithSize(editor->getWidth(), editor->getHeight());
        editor->setVisible(true);
        result = runHook(*this);
        editor->removeFromDesktop();
    }
    else
    {
        editor->setOpaque(true);
        result = editor->runModal(tr("Preferences"));
    }
    // Both ways end here, so a result from a hook is committed or discarded just like one from the
    // user.
    close(result);
}

// True only when the user agrees to quit now. The answer has no say in whether the new language is
// stored: close() writes it either way.
bool PreferencesDialog::askRestart(bool pluginEdition)
{
    const auto title = tr("Restart Required");
    if (pluginEdition)
    {
        // A plug-in can't quit its host, so this is a notice only, and what the hook answers is
        // ignored.
        const auto text = tr("The interface language will be changed after restarting you host application.");
        if (questionHook)
            questionHook(title, text);
        else
            juce::AlertWindow::showMessageBox(juce::MessageBoxIconType::InfoIcon, title, text);
        return false;
    }
    const auto text = tr("You will need to restart Tessiva in order to switch user interface language. Would you "
                         "like to quit Tessiva now?");
    if (questionHook)
        return questionHook(title, text);
#if JUCE_MODAL_LOOPS_PERMITTED
    return juce::AlertWindow::showOkCancelBox(juce::MessageBoxIconType::WarningIcon, title, text, tr("Yes"),
                                              tr("No"), nullptr, nullptr);
#else
    // Without modal loops nobody can be asked, so the program keeps running and the language is
    // stored all the same.
    return false;
#endif
}

void PreferencesDialog::close(int result)
{
    // Done before the result is looked at, so the main window gets the keyboard back after a
    // cancel too. JUCE expects a component that is showing or on the desktop when it grabs the
    // focus, hence the test.
    if (auto* main = application.mainWindowComponent; main != nullptr && (main->isShowing() || main->isOnDesktop()))
        main->grabKeyboardFocus();
    if (result != TabbedPropertyEditor::confirmed)
        return;
    auto& global = editingSettings();
    // A missing language counts as English. With none stored, picking English asks nothing, while
    // picking German brings up the restart question.
    const auto language = [](const PropertyContainer& settings) {
        return settings.getProperty<localization::Language>(es::userInterfaceLanguage, localization::English);
    };
    bool quit = false;
    // Must come before the loop below, which makes both containers agree and would hide the
    // change.
    if (language(global) != language(workingCopy))
        quit = askRestart(application.isPluginEdition);
    // Every setting is told, changed or not.
    const auto values = workingCopy.getValues();
    for (const auto& [id, value] : values)
        global.setProperty(id, value, true);
    // Called after the whole loop, so whoever reacts finds all the new values in place, not a mix
    // of old and new.
    application.preferencesChanged();
    application.sendChangeMessage();
    // Quitting comes last, when the settings are already stored and announced.
    if (quit)
        application.requestQuit();
}

void showPreferences(BaseApplication& application)
{
    // The dialog lives on the stack, so run() must not return before the window is done with it.
    PreferencesDialog dialog(application);
    dialog.run();
}
} // namespace velk

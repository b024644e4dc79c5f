// The "Preferences" window of the running editor on a private X server, with
// an audio engine on a JACK dummy server: its size and pages (the speech
// recognition page last), the general rows, "Apply" then "Cancel"
// (only the device setup and shortcut edits stay), "OK" with a new language
// (the restart question; "No" keeps the editor running with the language
// stored, "Yes" quits), and the temporary-folder chooser.

#include "Applications/Tessiva/Preferences.h"
#include "Applications/Tessiva/tests/support/ShellFixture.h"
#include "core/LanguageCode.h"
#include "core/Localization.h"
#include "engine/tests/JackTestSupport.h"
#include "engine/ui/AudioDeviceSettingsComponent.h"
#include "ui/tests/support/GuiTestSupport.h"
#include "ui/widgets/TimeString.h"

#include <gtest/gtest.h>

namespace velk
{
namespace
{
namespace es = editing_settings;

// The committed settings, as opposed to the working copy the dialog edits. Comparing the two tells
// "Apply" from "OK".
PropertyContainer& global()
{
    return editing::properties::_gPropertiesContainer;
}

// The general page is the first tab; the result is null if that tab holds another kind of
// component.
PropertyEditor* generalPage(PreferencesDialog& dialog)
{
    return dynamic_cast<PropertyEditor*>(dialog.getEditor().getTabs().getTabContentComponent(0));
}

// Takes the rows in page order, skips those whose label component is no juce::Label, and trims the
// colon, so "Language:" is listed as "Language".
juce::StringArray labelsOf(PropertyEditor& page)
{
    juce::StringArray labels;
    for (const auto& row : page.getRows())
        if (auto* label = dynamic_cast<juce::Label*>(row->getLabelComponent()))
            labels.add(label->getText().trimCharactersAtEnd(":"));
    return labels;
}

// Compares labels trimmed as in labelsOf and returns the first match. A null result passes through
// the callers' dynamic_cast and is dealt with there.
juce::Component* controlOf(PropertyEditor& page, const juce::String& label)
{
    for (const auto& row : page.getRows())
        if (auto* l = dynamic_cast<juce::Label*>(row->getLabelComponent());
            l != nullptr && l->getText().trimCharactersAtEnd(":") == label)
            return row->getControlComponent();
    return nullptr;
}

// Picks the item of the row's choice list as the user does.
void choose(PropertyEditor& page, const juce::String& label, const juce::String& item)
{
    auto* box = dynamic_cast<juce::ComboBox*>(controlOf(page, label));
    // A fatal assertion returns from this function only; the calling test goes on.
    ASSERT_NE(box, nullptr) << label;
    for (int i = 0; i < box->getNumItems(); ++i)
        if (box->getItemText(i) == item)
        {
            // A synchronous notification runs the listeners before the call returns, so the page
            // has the new choice when the test presses a button next.
            box->setSelectedItemIndex(i, juce::sendNotificationSync);
            return;
        }
    FAIL() << item << " is not offered in " << label;
}

juce::StringArray itemsOf(PropertyEditor& page, const juce::String& label)
{
    // Stays empty if the row is missing or holds no combo box, so the caller's comparison fails
    // instead of crashing.
    juce::StringArray items;
    if (auto* box = dynamic_cast<juce::ComboBox*>(controlOf(page, label)))
        for (int i = 0; i < box->getNumItems(); ++i)
            items.add(box->getItemText(i));
    return items;
}

// Adds a JACK server, a device manager and an audio engine to the running editor, and hooks the
// places where the preferences would wait for a person or end the program. Tests drive the dialog
// through show() and then read quits and questions.
class PreferencesWindow : public shelltest::RunningEditor
{
protected:
    void SetUp() override
    {
        shelltest::RunningEditor::SetUp();
        // The server has to run before the device manager and the audio engine, which are set up
        // to use it.
        server = std::make_unique<jacktest::JackServer>(48000, 256);
        ASSERT_TRUE(server->isRunning()) << "jackd with the dummy driver";
        application->deviceManager = jacktest::jackDeviceManager();
        // Holds on to the device manager by reference, so the manager is put in place first.
        application->audioIO = std::make_unique<audio::AudioIO>(*application->deviceManager, jacktest::jackSetup());
        application->audioIO->setErrorReporter([](const std::string&, const std::string&) {});
        ASSERT_TRUE(application->audioIO->initialize()) << application->audioIO->getLastError();
        // Counts the requests instead of ending the message loop, so the test can go on after
        // "Yes".
        TessivaApplication::stopLoopHook = [this] { ++quits; };
        // Title and text are joined so that one comparison covers both. restartAnswer is read when
        // the question comes, which lets a test change it between dialogs.
        PreferencesDialog::questionHook = [this](const juce::String& title, const juce::String& text) {
            questions.add(title + " | " + text);
            return restartAnswer;
        };
    }

    // The hooks are static and capture this fixture, so they are cleared before it goes. The
    // server is released last, after the base has been torn down.
    void TearDown() override
    {
        PreferencesDialog::runHook = nullptr;
        PreferencesDialog::questionHook = nullptr;
        shelltest::RunningEditor::TearDown();
        server.reset();
    }

    // Runs drive in place of the dialog's own loop, after 300 ms of messages for the window to
    // appear. What drive returns counts as the dialog's result, for instance cancelled or
    // confirmed.
    void show(std::function<int(PreferencesDialog&)> drive)
    {
        PreferencesDialog::runHook = [drive](PreferencesDialog& dialog) {
            uitest::pump(300);
            return drive(dialog);
        };
        showPreferences(*application);
    }

    std::unique_ptr<jacktest::JackServer> server;
    int quits = 0;
    // The reply to the restart question: true is "Yes", false is "No".
    bool restartAnswer = false;
    juce::StringArray questions;
};

TEST_F(PreferencesWindow, ShowsItsPagesInAWindowOf720By580)
{
    show([](PreferencesDialog& dialog) {
        const auto id = uitest::findWindow("Preferences");
        EXPECT_FALSE(id.empty()) << "no window named Preferences";
        auto& tabs = dialog.getEditor().getTabs();
        EXPECT_EQ(tabs.getTabNames(), juce::StringArray({"General", "Keyboard shortcuts", "Audio device settings",
                                                         "Speech Recognition Settings"}));
        // Without a window there is nothing to capture, so the loop is skipped and the checks on
        // the general page still run.
        for (int i = 0; i < tabs.getNumTabs() && !id.empty(); ++i)
        {
            tabs.setCurrentTabIndex(i);
            uitest::pump(400);
            const auto shot = uitest::screenshot(id);
            EXPECT_EQ(shot.getWidth(), 720);
            EXPECT_EQ(shot.getHeight(), 580);
            juce::FileOutputStream out(juce::File::getCurrentWorkingDirectory().getChildFile(
                "preferences-" + juce::String(i + 1) + ".png"));
            // juce::FileOutputStream opens an existing file at its end. Going back to the start
            // and truncating keeps a new picture from being added after the one of an earlier run.
            out.setPosition(0);
            out.truncate();
            juce::PNGImageFormat().writeImageToStream(shot, out);
        }

        auto* page = generalPage(dialog);
        EXPECT_NE(page, nullptr);
        // The lambda returns an int, so the fatal ASSERT macros cannot be used in it; the null
        // case leaves by hand.
        if (page == nullptr)
            return 2;
        EXPECT_EQ(labelsOf(*page),
                  juce::StringArray({"Folder for temporary files", "Time format", "Close tool window after process",
                                     "Enable drag and drop editing", "Allow channel selection in waveform",
                                     "Playback scroll mode", "Always play from cursor position", "Mouse wheel zoom",
                                     "Maximum plug-in validation time (s)", "Language",
                                     "Check for updates when starting", "Use OpenGL rendering", "Show tooltips"}));
        EXPECT_EQ(itemsOf(*page, "Time format"),
                  juce::StringArray({"Hour:Min:Sec:MS", "SMPTE 23.98 fps", "SMPTE 24 fps", "SMPTE 25 fps (EBU)",
                                     "SMPTE 29.97 fps (drop frame)", "SMPTE 29.97 fps (non-drop frame)",
                                     "SMPTE 30 fps", "Sample index", "Bar:beat:tick"}));
        EXPECT_EQ(itemsOf(*page, "Language"),
                  juce::StringArray({"English", "German", "French", "Spanish", "Italian", "Japanese"}));
        EXPECT_EQ(itemsOf(*page, "Playback scroll mode"),
                  juce::StringArray({"No scrolling", "Page jump scrolling", "Keep cursor in middle of view",
                                     "Keep cursor at end of view"}));
        EXPECT_EQ(itemsOf(*page, "Mouse wheel zoom"), juce::StringArray({"Playhead", "Mouse cursor"}));
        return 2;
    });
}

// Both rounds end in Cancel, the second after "Apply". The time format must be lost in both, the
// shortcut kept in both, and the device setup stored only in the second.
TEST_F(PreferencesWindow, ApplyThenCancelKeepsOnlyTheDeviceSetupAndShortcuts)
{
    const auto timeMode = global().getProperty<TimeMode>(es::timeMode, hourMinSecMs);
    auto& mappings = *application->commandManager.getKeyMappings();
    // JACK fixes the period and the rate: what an applied setup leaves is
    // the stored set-up and an open device.
    for (const bool applyFirst : {false, true})
    {
        // Removed in each round, so finding it later means that this round stored it.
        settings().removeValue("AUDIOSETUP");
        // Shortcuts outlast Cancel, so each round needs its own key: Ctrl+Alt+J first, then
        // Ctrl+Alt+K. With a shared key the second round would pass on the first one's entry.
        const juce::KeyPress key(applyFirst ? 'k' : 'j',
                                 juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::altModifier, 0);
        show([&](PreferencesDialog& dialog) {
            choose(*generalPage(dialog), "Time format", "Sample index");
            // Goes straight into the command manager's mappings and not into the dialog's working
            // copy, which is why Cancel does not take it back.
            mappings.addKeyPress(0x1003C, key);
            if (applyFirst)
            {
                dialog.getEditor().buttonClicked(&dialog.getEditor().getApplyButton());
                // Applied into the working copy only.
                EXPECT_EQ(dialog.getWorkingCopy().getProperty<TimeMode>(es::timeMode, hourMinSecMs), sampleIndex);
                EXPECT_EQ(global().getProperty<TimeMode>(es::timeMode, hourMinSecMs), timeMode);
            }
            return int(TabbedPropertyEditor::cancelled);
        });
        // Lets messages still pending from the closed window run before the state is read.
        uitest::pump(200);
        EXPECT_EQ(global().getProperty<TimeMode>(es::timeMode, hourMinSecMs), timeMode) << applyFirst;
        auto stored = settings().getXmlValue("AUDIOSETUP");
        EXPECT_EQ(stored != nullptr, applyFirst);
        if (stored != nullptr)
        {
            EXPECT_NE(stored->getChildByName("DEVICESETUP"), nullptr);
        }
        // The device has to be open again after either way out, whether or not a setup was
        // applied.
        auto* device = application->deviceManager->getCurrentAudioDevice();
        EXPECT_TRUE(device != nullptr && device->isOpen()) << "the device is closed after the window, " << applyFirst;
        EXPECT_TRUE(mappings.getKeyPressesAssignedToCommand(0x1003C).contains(key)) << applyFirst;
    }
    EXPECT_TRUE(questions.isEmpty());
    EXPECT_EQ(quits, 0);
}

// Each case picks a language, presses "OK" and compares the number of questions and quits with the
// table. "Show tooltips" is changed along with it, to show that the other rows are committed
// whatever the answer is.
TEST_F(PreferencesWindow, OkWithAnotherLanguageAsksToRestart)
{
    const juce::String editorQuestion = "Restart Required | You will need to restart Tessiva in order to switch "
                                        "user interface language. Would you like to quit Tessiva now?";
    // The plug-in edition only tells; its host keeps running.
    const juce::String pluginNote =
        "Restart Required | The interface language will be changed after restarting you host application.";
    // French with "Yes" gives one question and one quit. Spanish has the same answer, but in the
    // plug-in edition the one message is only a note, so quits stays 0.
    const struct
    {
        const char* language;
        bool answer;
        bool pluginEdition;
        int questions;
        int quits;
    } cases[] = {
        {"German", false, false, 1, 0},
        {"French", true, false, 1, 1},
        {nullptr, true, false, 0, 0}, // the language unchanged
        {"Spanish", true, true, 1, 0},
    };
    // Starts from English so that German is a real change. Each later case starts from what the
    // one before left: French replaces German, the unchanged case keeps French, and Spanish
    // replaces it.
    global().setProperty(es::userInterfaceLanguage, localization::English, true);
    for (const auto& c : cases)
    {
        questions.clear();
        quits = 0;
        restartAnswer = c.answer;
        application->isPluginEdition = c.pluginEdition;
        const auto before = global().getProperty<localization::Language>(es::userInterfaceLanguage,
                                                                         localization::English);
        show([&](PreferencesDialog& dialog) {
            if (c.language != nullptr)
                choose(*generalPage(dialog), "Language", c.language);
            choose(*generalPage(dialog), "Show tooltips", "No");
            dialog.getEditor().buttonClicked(&dialog.getEditor().getOkButton());
            return int(TabbedPropertyEditor::confirmed);
        });
        const auto after =
            global().getProperty<localization::Language>(es::userInterfaceLanguage, localization::English);
        const auto name = c.language != nullptr ? c.language : "unchanged";
        // Fatal, because the text of the first question is read next.
        ASSERT_EQ(questions.size(), c.questions) << name;
        if (c.questions > 0)
        {
            EXPECT_EQ(questions[0], c.pluginEdition ? pluginNote : editorQuestion);
        }
        EXPECT_EQ(quits, c.quits) << name;
        if (c.language != nullptr)
            EXPECT_EQ(juce::String(localization::getLanguageName(after)), juce::String(c.language));
        else
            EXPECT_EQ(after, before);
        // The other rows are committed too, and their effect follows at once.
        EXPECT_FALSE(global().getProperty<bool>(es::showTooltips, true)) << name;
        EXPECT_EQ(application->tooltipWindow, nullptr) << name;
        // Switched on again so that choosing "No" is a change in the next case too.
        global().setProperty(es::showTooltips, true, true);
    }
}

// Three rounds: cancel with a folder set, confirm with a folder set, and confirm with none set.
// The chooser must start at the current folder, and only a confirmed choice may replace it.
TEST_F(PreferencesWindow, TheFolderButtonChoosesTheTemporaryFolder)
{
    const auto chosen = (temp.path() / "elsewhere").string();
    std::filesystem::create_directories(chosen);
    const auto set = global().getProperty<std::string>(es::temporaryFolderPath, std::string());
    const struct
    {
        std::string current;
        bool confirm;
    } cases[] = {{set, false}, {set, true}, {std::string(), true}};
    for (const auto& c : cases)
    {
        global().setProperty(es::temporaryFolderPath, Variant(c.current), true);
        // An empty list stands for a cancelled chooser.
        answerChoosers({c.confirm ? std::vector<std::string>{chosen} : std::vector<std::string>{}});
        show([&](PreferencesDialog& dialog) {
            auto* page = generalPage(dialog);
            juce::Button* button = nullptr;
            // Takes the first row whose control is a button. The path itself is a text field in a
            // row of its own and is looked up by its label below.
            for (const auto& row : page->getRows())
                if (auto* b = dynamic_cast<juce::Button*>(row->getControlComponent()); b != nullptr && button == nullptr)
                    button = b;
            EXPECT_NE(button, nullptr);
            if (button != nullptr)
            {
                // triggerClick only posts the click, so messages must run before the chooser has
                // been answered and the field can be read.
                button->triggerClick();
                uitest::pump(300);
            }
            auto* field = dynamic_cast<juce::TextEditor*>(controlOf(*page, "Folder for temporary files"));
            EXPECT_NE(field, nullptr);
            if (field != nullptr)
            {
                // The field shows the choice before "OK"; the setting is compared once the dialog
                // has closed.
                EXPECT_EQ(field->getText().toStdString(), c.confirm ? chosen : c.current);
            }
            dialog.getEditor().buttonClicked(&dialog.getEditor().getOkButton());
            return int(TabbedPropertyEditor::confirmed);
        });
        // answerChoosers starts a new record in each round, so one entry means that the button
        // opened a single chooser.
        ASSERT_EQ(choosers.size(), 1u);
        EXPECT_EQ(choosers[0].title, "Please choose a folder");
        EXPECT_EQ(choosers[0].initialDirectory, c.current);
        EXPECT_EQ(choosers[0].mode, ui::FileChooserMode::openFolder);
        EXPECT_TRUE(choosers[0].filters.empty());
        EXPECT_EQ(global().getProperty<std::string>(es::temporaryFolderPath, std::string()),
                  c.confirm ? chosen : c.current);
    }
}
} // namespace
} // namespace velk

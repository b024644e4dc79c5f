// New recordings, CD projects and multitrack sessions: their numbers, the
// session dialog's values kept between runs, its refusals and questions,
// and the folders it makes.

#include "Applications/Tessiva/NewSessionDialog.h"
#include "Applications/Tessiva/ShellCommands.h"
#include "Applications/Tessiva/tests/support/ShellFixture.h"
#include "ui/properties/PropertyEditor.h"

namespace velk
{
namespace
{
using shelltest::TestView;

// Types into the dialog's row of the property and applies the page, as a
// user's typing and OK do.
void type(PropertyContainer& settings, const std::list<std::shared_ptr<BasePropertyRepresentation>>& rows,
          const std::vector<std::pair<int, juce::String>>& entries)
{
    // The page is built straight on the caller's settings, so whatever is applied below lands in
    // the same container the dialog under test goes on to use.
    PropertyEditor page("New Session", &settings, PropertyEditor::modalDialog);
    PropertyEditor::addDialogRows(page, rows);
    // Entries are typed in order and a later one for the same id overwrites an earlier one. The
    // format test relies on this: it types "48000" for the sample rate and then "0" as its last
    // entry, and "0" is what gets applied.
    for (const auto& [id, text] : entries)
    {
        bool found = false;
        for (const auto& row : page.getRows())
            if (row->getPropertyId() == id)
            {
                // Choice rows and free text rows use different controls, so both kinds are tried.
                // Neither call sends a change notification; the text reaches the settings through
                // the apply at the end.
                if (auto* box = dynamic_cast<juce::ComboBox*>(row->getControlComponent()))
                    box->setText(text, juce::dontSendNotification);
                else if (auto* editor = dynamic_cast<juce::TextEditor*>(row->getControlComponent()))
                    editor->setText(text, false);
                found = true;
            }
        // A missing row fails the test but does not stop it, so the remaining entries are still
        // typed and applied.
        EXPECT_TRUE(found) << "no row for " << id;
    }
    page.apply();
}

juce::String textOf(const PropertyContainer& settings, int id)
{
    // The fallback text keeps a missing property apart from one that holds an empty string, which
    // the dialog accepts as a name.
    return juce::String(settings.getProperty<std::string>(id, std::string("<none>")));
}

// Fixture that runs the real commands with the session view and the warning questions replaced by
// recorders. A test scripts the dialog with dialogSteps and the warnings with answers, performs a
// command, and then reads back sessions, questions, dialogs and the tabs.
class NewDocuments : public shelltest::RunningEditor
{
protected:
    void SetUp() override
    {
        RunningEditor::SetUp();
        getDocumentParts().sessionView.factory = [this](const NewSession& session) -> BaseDocumentView* {
            // The session is copied, since the reference belongs to the caller and the tests look
            // at it after the command has returned.
            sessions.push_back(session);
            return new TestView(session.viewName);
        };
        NewSessionDialog::questionHook = [this](const juce::String& title, const juce::String& text,
                                                const juce::StringArray& buttons) {
            // Recorded as "title: text [first|second]", so one string lets a test check the
            // wording and the order of the buttons.
            questions.add(title + ": " + text + " [" + buttons.joinIntoString("|") + "]");
            // The question was added just above, so size minus one is its own index: the second
            // question since the last clear gets answers[1]. Without answers the last button is
            // taken. A test that sets answers must clear questions first and give one answer for
            // each question it expects.
            return answers.empty() ? static_cast<int>(buttons.size()) - 1 : answers[questions.size() - 1];
        };
    }
    void TearDown() override
    {
        // The hooks are static and capture this fixture, so they have to be gone before it is
        // destroyed or the next dialog would call into a dead object.
        NewSessionDialog::showHook = nullptr;
        NewSessionDialog::questionHook = nullptr;
        RunningEditor::TearDown();
    }

    // Each call of the dialog runs the next step; past the last, Cancel.
    using Step = std::function<int(PropertyContainer&, const std::list<std::shared_ptr<BasePropertyRepresentation>>&)>;
    void dialogSteps(std::vector<Step> steps)
    {
        // Counting starts again with each script, so one test can run several scripts and check
        // each one's number of dialogs.
        dialogs = 0;
        // The steps are copied into the hook because the parameter is gone when a command calls it
        // later. What the steps themselves capture by reference must still outlive that command.
        NewSessionDialog::showHook = [this, steps](PropertyContainer& settings, const auto& rows) {
            // The count also grows for calls past the last step, so dialogs tells how often the
            // dialog was really shown, not how many steps ran.
            const auto index = static_cast<size_t>(dialogs++);
            return index < steps.size() ? steps[index](settings, rows) : int(PropertyEditor::cancelled);
        };
    }

    // What the session view factory received, in order; it stays empty when a command ends before
    // opening a view.
    std::vector<NewSession> sessions;
    juce::StringArray questions;
    // Button indexes counted from 0 in the order the question lists them, so with [Yes|No|Cancel]
    // a 1 means No.
    std::vector<int> answers;
    // Times the dialog was shown since the last dialogSteps call.
    int dialogs = 0;
};

TEST_F(NewDocuments, RecordingsAndCdProjectsCountApartAndTheNewestIsTheSelectedFirstTab)
{
    // The factory puts the number it is handed into the tab name, which makes the counters visible
    // to the checks below.
    getShellParts().newRecording.factory = [](int n) -> BaseDocumentView* {
        return new TestView(documentName("Recording", n));
    };
    getShellParts().newCdProject.factory = [](int n) -> BaseDocumentView* {
        return new TestView(documentName("CD Project", n));
    };
    // Two recordings come before the CD project, so a shared counter would name the project 3
    // instead of 1.
    for (int command : {commands::newRecording, commands::newRecording, commands::newCdProject})
        EXPECT_TRUE(perform(command));
    ASSERT_EQ(tabs().getNumTabs(), 3);
    EXPECT_EQ(tabName(0), "CD Project 1");
    EXPECT_EQ(tabName(1), "Recording 2");
    EXPECT_EQ(tabName(2), "Recording 1");
    // Compares the components themselves, so the selection must be the tab at index 0 and not
    // merely one with the same name.
    EXPECT_EQ(tabs().selectedTab, tabs().getTabComponent(0));
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("\n");
}

TEST_F(NewDocuments, CancelledDialogsUseUpNumbersAndAConfirmedOneIsRememberedWithAFreshName)
{
    // Several levels of this path are missing, so making the session folder must create its
    // parents too.
    const auto location = temp.path() / "not" / "yet" / "there";
    juce::StringArray proposed;
    // Notes the proposed name before cancelling, which shows the number each dialog was given.
    const auto cancel = [&](PropertyContainer& s, const auto&) {
        proposed.add(textOf(s, NewSessionDialog::sessionName));
        return int(PropertyEditor::cancelled);
    };
    dialogSteps({cancel, cancel, [&](PropertyContainer& s, const auto& rows) {
                     proposed.add(textOf(s, NewSessionDialog::sessionName));
                     type(s, rows,
                          {{NewSessionDialog::location, juce::String(location.string())},
                           {NewSessionDialog::sampleRate, "96000"},
                           {NewSessionDialog::resolution, "24 PCM"},
                           {NewSessionDialog::channelFormat, "6 (5.1 surround)"},
                           {NewSessionDialog::meterNumerator, "7"},
                           {NewSessionDialog::meterDenominator, "8"},
                           {NewSessionDialog::tempo, "97.5"}});
                     return int(PropertyEditor::confirmed);
                 }});
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(perform(commands::newMultitrackSession));
    // A number is used up when the dialog opens, not when it is confirmed: two cancelled dialogs
    // take 1 and 2, and the confirmed one gets 3.
    EXPECT_EQ(proposed.joinIntoString(","), "Session 1,Session 2,Session 3");
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("\n");

    ASSERT_EQ(sessions.size(), 1u);
    const auto& made = sessions[0];
    // The session folder is the typed location plus the session name, here the untouched proposal
    // "Session 3".
    const juce::File folder((location / "Session 3").string());
    EXPECT_EQ(made.folder, folder);
    EXPECT_EQ(made.viewName, "Session 3");
    EXPECT_EQ(made.sessionFilename, "Session 3.session");
    EXPECT_EQ(made.format.sampleRate, 96000.0);
    // The chosen text "6 (5.1 surround)" has to come through as the plain channel count 6.
    EXPECT_EQ(made.format.getNumOfChannels(), 6);
    EXPECT_EQ(made.resolution, audio::NumberFormat::Int24);
    EXPECT_EQ(made.meterNumerator, 7);
    EXPECT_EQ(made.meterDenominator, 8);
    EXPECT_FLOAT_EQ(made.tempo, 97.5f);
    EXPECT_EQ(made.firstTrackColour, 0xffcc2929u);
    for (const char* child : {"Audio Files", "Peak Files"})
        EXPECT_TRUE(folder.getChildFile(child).isDirectory()) << child;
    // Exactly the two subfolders checked above may be there; a third child would mean that
    // something had already been written for the session.
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 2) << "no session file yet";
    ASSERT_EQ(tabs().getNumTabs(), 1);
    EXPECT_EQ(tabName(0), "Session 3");

    // The entry holds ids 1 to 7 under their keys, never the name.
    const auto stored = application->getXmlValue(NewSessionDialog::settingsKey);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->getNumChildElements(), 7);
    EXPECT_EQ(stored->getChildByName("SESSIONPARENTFOLDERID")->getStringAttribute("Value"),
              juce::String(location.string()));
    // The resolution is stored as its number, not as the "24 PCM" text shown in the row.
    EXPECT_EQ(stored->getChildByName("RESOLUTIONPROPERTYID")->getStringAttribute("Value"), "24");

    // The next dialog starts from them with the next number.
    PropertyContainer next;
    dialogSteps({[&](PropertyContainer& s, const auto&) {
        // Copies the whole container, because the dialog's own settings can be gone once the
        // command returns.
        next = s;
        return int(PropertyEditor::cancelled);
    }});
    EXPECT_TRUE(perform(commands::newMultitrackSession));
    // The stored entry leaves out the name, so the proposal moves on to 4 while the other values
    // come back as typed.
    EXPECT_EQ(textOf(next, NewSessionDialog::sessionName), "Session 4");
    EXPECT_EQ(next.getProperty<double>(NewSessionDialog::sampleRate, 0.0), 96000.0);
    EXPECT_EQ(next.getProperty<int>(NewSessionDialog::resolution, 0), 24);
    EXPECT_EQ(next.getProperty<int>(NewSessionDialog::channelFormat, 0), 6);
    EXPECT_FLOAT_EQ(next.getProperty<float>(NewSessionDialog::tempo, 0.0f), 97.5f);
}

TEST_F(NewDocuments, FormatsASessionCannotUseAreRefusedAndOkReturnsToTheValuesAsEntered)
{
    // One refused value: the row it is typed into, the text, and part of the warning that must
    // follow.
    struct Case
    {
        int id;
        const char* text;
        const char* warning;
        // Applies to every case that gives no title of its own; the two location cases do.
        const char* title = "Unsupported Format";
    };
    // The channel counts 0 and 11 lie just outside the allowed 1 to 10. The location must be a
    // full path, so a relative one and an empty one are both refused.
    const Case cases[] = {
        {NewSessionDialog::channelFormat, "0", "Please choose a number between 1 and 10"},
        {NewSessionDialog::channelFormat, "11", "Please choose a number between 1 and 10"},
        {NewSessionDialog::meterNumerator, "0", "Unsupported meter."},
        {NewSessionDialog::meterDenominator, "0", "Unsupported meter."},
        {NewSessionDialog::sampleRate, "0", "Unsupported sample rate."},
        {NewSessionDialog::tempo, "0", "Unsupported tempo."},
        {NewSessionDialog::tempo, "-20", "Unsupported tempo."},
        {NewSessionDialog::location, "relative/folder", "full folder path", "Unsupported Location"},
        {NewSessionDialog::location, "", "full folder path", "Unsupported Location"},
    };
    const auto location = temp.path() / "sessions";
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.text) + " for id " + std::to_string(c.id));
        // Restarts the index into answers for this case; without it the question would look past
        // the single answer given.
        questions.clear();
        answers = {0}; // OK: back to the dialog, which is then cancelled
        juce::String seenAgain;
        dialogSteps({[&](PropertyContainer& s, const auto& rows) {
                         // The refused value of the case before is what the dialog starts with.
                         type(s, rows, {{NewSessionDialog::location, juce::String(location.string())},
                                        {NewSessionDialog::channelFormat, "2"},
                                        {NewSessionDialog::meterNumerator, "4"},
                                        {NewSessionDialog::meterDenominator, "4"},
                                        {NewSessionDialog::sampleRate, "48000"},
                                        {NewSessionDialog::tempo, "120"},
                                        {c.id, c.text}});
                         return int(PropertyEditor::confirmed);
                     },
                     [&](PropertyContainer& s, const auto& rows) {
                         // Builds a second page on the settings handed to the reopened dialog and
                         // reads the row's text, which is what a user would see there.
                         PropertyEditor page("again", &s, PropertyEditor::modalDialog);
                         PropertyEditor::addDialogRows(page, rows);
                         for (const auto& row : page.getRows())
                             if (row->getPropertyId() == c.id)
                             {
                                 if (auto* box = dynamic_cast<juce::ComboBox*>(row->getControlComponent()))
                                     seenAgain = box->getText();
                                 else if (auto* e = dynamic_cast<juce::TextEditor*>(row->getControlComponent()))
                                     seenAgain = e->getText();
                             }
                         return int(PropertyEditor::cancelled);
                     }});
        EXPECT_TRUE(perform(commands::newMultitrackSession));
        // The first dialog is refused and OK on the warning shows it a second time, where the
        // script cancels.
        EXPECT_EQ(dialogs, 2);
        ASSERT_EQ(questions.size(), 1);
        EXPECT_TRUE(questions[0].startsWith(juce::String(c.title) + ": ")) << questions[0];
        EXPECT_TRUE(questions[0].contains(c.warning)) << questions[0];
        EXPECT_TRUE(questions[0].endsWith("[OK|Cancel]")) << questions[0];
        EXPECT_EQ(seenAgain, juce::String(c.text));

        // Cancel on the warning ends it at once.
        questions.clear();
        answers = {1};
        // Nothing is typed here. The value refused in the first half was stored, so confirming the
        // dialog unchanged runs into the same warning again.
        dialogSteps({[&](PropertyContainer& s, const auto&) {
            (void)s;
            return int(PropertyEditor::confirmed);
        }});
        EXPECT_TRUE(perform(commands::newMultitrackSession));
        EXPECT_EQ(dialogs, 1);
        EXPECT_EQ(questions.size(), 1);
        // The refused value was stored before the check.
        const auto stored = application->getXmlValue(NewSessionDialog::settingsKey);
        ASSERT_NE(stored, nullptr);
    }
    // Checked after all the cases: a refusal comes before any view is opened and before the
    // otherwise valid location is created on disk.
    EXPECT_TRUE(sessions.empty());
    EXPECT_FALSE(juce::File(location.string()).exists());
    EXPECT_EQ(tabs().getNumTabs(), 0);
}

TEST_F(NewDocuments, AnEmptyNameMakesTheLocationTheSessionFolderAndAnExistingOneIsAskedAbout)
{
    const juce::File location((temp.path() / "existing").string());
    ASSERT_TRUE(location.createDirectory());
    const auto keep = location.getChildFile("keep.wav");
    // Stands for a user's file already in the folder; it must survive even when overwriting is
    // agreed to.
    ASSERT_TRUE(keep.replaceWithText("audio"));
    // The name has to be emptied on purpose, since the dialog proposes one. With no name the
    // session folder is the location itself, which already exists and so leads to the question.
    const auto emptyName = [&](PropertyContainer& s, const auto& rows) {
        type(s, rows, {{NewSessionDialog::sessionName, ""}, {NewSessionDialog::location, location.getFullPathName()}});
        return int(PropertyEditor::confirmed);
    };

    answers = {1, 2}; // No: back to the dialog; then Cancel: nothing
    dialogSteps({emptyName, emptyName});
    EXPECT_TRUE(perform(commands::newMultitrackSession));
    // No brings the dialog back for a second try, and Cancel on the second question ends the
    // command without a third dialog.
    EXPECT_EQ(dialogs, 2);
    ASSERT_EQ(questions.size(), 2);
    EXPECT_EQ(questions[0], "Overwrite warning!: The folder " + location.getFullPathName()
                                + " already exists. Do you want to overwrite the files in the folder? [Yes|No|Cancel]");
    EXPECT_TRUE(sessions.empty());

    questions.clear();
    answers = {0}; // Yes
    dialogSteps({emptyName});
    EXPECT_TRUE(perform(commands::newMultitrackSession));
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].folder, location);
    // The file name is the session name plus ".session", so an empty name leaves only the
    // extension.
    EXPECT_EQ(sessions[0].sessionFilename, ".session");
    EXPECT_TRUE(keep.existsAsFile()) << "nothing in the folder is removed";
    EXPECT_TRUE(location.getChildFile("Audio Files").isDirectory());
}

TEST_F(NewDocuments, AFolderThatCannotBeMadeIsReportedAndTheSessionStillOpens)
{
    // The location is an ordinary file, so no folder can be made below it.
    const auto blocker = file("blocker.txt");
    dialogSteps({[&](PropertyContainer& s, const auto& rows) {
        type(s, rows, {{NewSessionDialog::location, blocker.getFullPathName()}});
        return int(PropertyEditor::confirmed);
    }});
    EXPECT_TRUE(perform(commands::newMultitrackSession));
    // One message for the whole failure, although the session needs its own folder and subfolders
    // inside it.
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].isNotEmpty());
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(tabs().getNumTabs(), 1);
    EXPECT_TRUE(blocker.existsAsFile());
}

TEST_F(NewDocuments, TheRealDialogTakesItsLocationFromTheFolderChooser)
{
    const juce::File chosen((temp.path() / "chosen").string());
    ASSERT_TRUE(chosen.createDirectory());
    answerChoosers({{chosen.getFullPathName().toStdString()}});

    juce::String title;
    juce::StringArray labels;
    // Posted before the command because the command blocks in the modal dialog; the message runs
    // once that dialog's loop is turning. Capturing locals by reference works as the command
    // returns only after the dialog is closed.
    juce::MessageManager::callAsync([&] {
        auto* page = dynamic_cast<PropertyEditor*>(juce::Component::getCurrentlyModalComponent());
        if (page == nullptr)
        {
            ADD_FAILURE() << "no modal dialog";
            return;
        }
        title = page->getName();
        for (const auto& row : page->getRows())
        {
            // Not every row has a label component, and a label need not be a juce::Label, so both
            // are checked before the text is read.
            if (auto* label = row->getLabelComponent())
                if (auto* l = dynamic_cast<juce::Label*>(label))
                    labels.add(l->getText());
            // The button that opens the folder chooser sits in a row with a negative property id,
            // which sets it apart from the rows that edit a setting.
            if (auto* button = dynamic_cast<juce::Button*>(row->getControlComponent());
                button != nullptr && row->getPropertyId() < 0)
                button->triggerClick();
        }
        // The click runs from the message loop; OK after it.
        juce::MessageManager::callAsync([page] { page->getOkButton()->triggerClick(); });
    });
    EXPECT_TRUE(perform(commands::newMultitrackSession));
    EXPECT_EQ(title, "New Session");
    // Labels are accepted with or without a trailing colon.
    for (const char* label : {"Session Name & Location", "Session name", "Location", "Audio Format",
                              "Sample rate (Hz)", "Resolution (bits)", "Channel format", "Tempo and Meter",
                              "Meter numerator", "Meter denominator", "Tempo (BPM)"})
        EXPECT_TRUE(labels.contains(label) || labels.contains(juce::String(label) + ":")) << label;
    ASSERT_EQ(choosers.size(), 1u);
    EXPECT_EQ(choosers[0].title, "Please choose a folder");
    EXPECT_EQ(choosers[0].mode, ui::FileChooserMode::openFolder);
    ASSERT_EQ(sessions.size(), 1u);
    // Only the location was changed, so the name, sample rate and resolution checked here are the
    // dialog's starting values.
    EXPECT_EQ(sessions[0].folder, chosen.getChildFile("Session 1"));
    EXPECT_EQ(sessions[0].format.sampleRate, 48000.0);
    EXPECT_EQ(sessions[0].resolution, audio::NumberFormat::Int16);
    EXPECT_TRUE(chosen.getChildFile("Session 1/Peak Files").isDirectory());
}

TEST_F(NewDocuments, TheFolderChooserGivesTheFolderShownWhenNoneIsSelected)
{
    const juce::File start((temp.path() / "start").string());
    // The folder holds a subfolder and a file, and neither gets selected. Getting the start folder
    // back shows that the folder on display is the result.
    ASSERT_TRUE(start.getChildFile("inner").createDirectory());
    ASSERT_TRUE(start.getChildFile("a.wav").replaceWithText("x"));
    PropertyContainer settings;
    NewSessionDialog::setDefaults(settings, 1);
    settings.setProperty(NewSessionDialog::location, start.getFullPathName().toStdString(), false);
    juce::String okText;
    juce::MessageManager::callAsync([&] {
        auto* modal = juce::Component::getCurrentlyModalComponent();
        if (modal == nullptr)
        {
            ADD_FAILURE() << "no chooser";
            return;
        }
        // Depth-first search by component name. It is a std::function because the lambda has to
        // call itself.
        std::function<juce::Component*(juce::Component&)> find = [&](juce::Component& c) -> juce::Component* {
            if (c.getName() == "okButton")
                return &c;
            for (auto* child : c.getChildren())
                if (auto* found = find(*child))
                    return found;
            return nullptr;
        };
        // A button that is not found gives null here too. The else branch then closes the chooser,
        // as chooseLocation would otherwise wait for ever.
        if (auto* ok = dynamic_cast<juce::Button*>(find(*modal)))
        {
            okText = ok->getButtonText();
            EXPECT_TRUE(ok->isEnabled());
            ok->triggerClick();
        }
        else
            modal->exitModalState(0);
    });
    NewSessionDialog::chooseLocation(settings);
    EXPECT_EQ(okText, "Open");
    EXPECT_EQ(juce::String(settings.getProperty<std::string>(NewSessionDialog::location, "")), start.getFullPathName());

    // Cancelled, the location keeps its text; the chooser starts there.
    settings.setProperty(NewSessionDialog::location, std::string("/no/such/place"), false);
    // A single empty answer stands for a cancelled chooser.
    answerChoosers({{}});
    NewSessionDialog::chooseLocation(settings);
    // chooseLocation ran twice, but only the second call went through the scripted answers; the
    // first one used the real chooser and is not recorded.
    ASSERT_EQ(choosers.size(), 1u);
    // The path does not exist and is still handed to the chooser unchanged.
    EXPECT_EQ(choosers[0].initialDirectory, "/no/such/place");
    EXPECT_EQ(settings.getProperty<std::string>(NewSessionDialog::location, ""), "/no/such/place");
}

TEST_F(NewDocuments, PartsOfLaterWorkAreListedAndFailWithTheirNames)
{
    // Replaces the parts with empty ones, which also drops the session factory installed in SetUp.
    getDocumentParts() = DocumentParts{};
    for (const auto& [name, filled] : getDocumentParts().list())
    {
        EXPECT_FALSE(filled) << name;
        std::cout << "not built yet: " << name << "\n";
    }
    // Without the multitrack view a confirmed dialog says so.
    dialogSteps({[&](PropertyContainer& s, const auto& rows) {
        type(s, rows, {{NewSessionDialog::location, juce::String((temp.path() / "s").string())}});
        return int(PropertyEditor::confirmed);
    }});
    EXPECT_TRUE(perform(commands::newMultitrackSession));
    // The order matters, because the messages below are matched by position after the one from the
    // session command.
    for (int command : {commands::cleaningWizard, commands::batchProcessor, commands::newCdProject,
                        commands::newRecording})
        EXPECT_TRUE(perform(command));
    // One message from the session and one from each of the four commands. The commands still
    // return true, so a part that is not there shows up only as a message and never as a tab.
    ASSERT_EQ(errors.size(), 5);
    EXPECT_EQ(errors[0], "The multitrack view is not built yet.");
    EXPECT_EQ(errors[1], "The cleaning wizard is not built yet.");
    EXPECT_EQ(errors[2], "The batch processor is not built yet.");
    EXPECT_EQ(errors[3], "The CD project view is not built yet.");
    EXPECT_EQ(errors[4], "The wave editor view is not built yet.");
    EXPECT_EQ(tabs().getNumTabs(), 0);
}
} // namespace
} // namespace velk

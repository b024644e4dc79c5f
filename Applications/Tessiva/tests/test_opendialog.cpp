// The open and insert dialog and workspace files: the filters offered, the
// files handed on in their order, the remembered folders, what a saved
// workspace holds and what loading it brings back.

#include "Applications/Tessiva/FileOpenDialog.h"
#include "Applications/Tessiva/ShellCommands.h"
#include "Applications/Tessiva/WorkspaceWriter.h"
#include "Applications/Tessiva/tests/support/ShellFixture.h"
#include "core/audio/CompositeAudioProcessor.h"
#include "core/files/MemoryStream.h"
#include "core/tests/support/ExternalTools.h"
#include "meters/LevelMeter.h"
#include "meters/SpectrumAnalyzer.h"

#include <set>
#include <thread>

namespace velk
{
namespace
{
using shelltest::TestView;

// Replaces the factory that turns a file into a view with one that notes the path and returns a
// plain TestView. Tests then read which files were opened, and in which order, without decoding
// any audio.
class OpenDialog : public shelltest::RunningEditor
{
protected:
    void SetUp() override
    {
        // The base set-up goes first, so the factory set below is the one in force when a test
        // starts.
        RunningEditor::SetUp();
        getShellParts().clipViewFromFile.factory = [this](const juce::File& f) -> BaseDocumentView* {
            opened.add(f.getFullPathName());
            return new TestView(f.getFileName(), f);
        };
    }
    // Full paths in the order the factory was called. Tests that set the session factory add to
    // the same list, so the order across both kinds of file shows.
    juce::StringArray opened;
};

// Keeps the list's order, so front() and back() of the result tell which filter comes first and
// last.
std::vector<std::string> descriptions(const std::list<files::FileFilter>& filters)
{
    std::vector<std::string> names;
    for (const auto& f : filters)
        names.push_back(f.description);
    return names;
}

// The expected filters are built from the base list at run time, so a further audio format needs
// no change here.
TEST_F(OpenDialog, AllSupportedFilesComesFirstWithEveryExtensionOnceAndSorted)
{
    const auto base = application->formats.getLoadFileFilterList();
    ASSERT_FALSE(base.empty());
    // Insert mode wins over the wave editor flag: even with both set, the base list comes back
    // without an "All Supported Files" entry.
    EXPECT_EQ(fileOpenDialogFilters(application->formats, true, true), base) << "insert mode offers audio only";

    for (const bool overWaveEditor : {false, true})
    {
        const auto filters = fileOpenDialogFilters(application->formats, false, overWaveEditor);
        const auto names = descriptions(filters);
        // One combined entry in front and four of the editor's own at the end make five; the
        // selection filter over a wave editor makes six. The check is fatal because the iterator
        // arithmetic below needs that many names.
        ASSERT_EQ(names.size(), base.size() + (overWaveEditor ? 6 : 5));
        EXPECT_EQ(names.front(), "All Supported Files");
        const std::vector<std::string> own(names.end() - (overWaveEditor ? 5 : 4), names.end());
        std::vector<std::string> expected{"Multitrack Session Files", "CD Project Files", "Processing Chain File",
                                          "Tessiva Processor State File"};
        if (overWaveEditor)
            expected.push_back("Tessiva Selection File");
        EXPECT_EQ(own, expected);

        // The set sorts and drops duplicates, which gives the expected combined list. The walk
        // starts at the second filter because the first is the one under test.
        std::set<std::string> all;
        for (auto it = std::next(filters.begin()); it != filters.end(); ++it)
            all.insert(it->extensions.begin(), it->extensions.end());
        const auto& first = filters.front().extensions;
        EXPECT_EQ(first, std::vector<std::string>(all.begin(), all.end())) << "sorted, each once";
        // An extension missing from both its own filter and the combined one would pass the
        // comparison above, so one selection and one audio extension are checked by name.
        EXPECT_EQ(std::count(first.begin(), first.end(), "tvsel"), overWaveEditor ? 1 : 0);
        EXPECT_EQ(std::count(first.begin(), first.end(), "wav"), 1);
    }
}

// The three files lie in three folders and the session comes last, so the remembered folder can be
// told from both the first file's folder and the one set beforehand.
TEST_F(OpenDialog, ChosenFilesOpenInTheirOrderAndTheLastOneNamesTheFolder)
{
    const auto a = file("one/a.wav"), b = file("two/b.flac"), c = file("three/c.session");
    // The prefix shows which factory received the file: a session must not reach the one for audio
    // clips.
    getShellParts().multitrackSession.factory = [this](const juce::File& f) -> BaseDocumentView* {
        opened.add("session " + f.getFullPathName());
        return new TestView(f.getFileName(), f);
    };
    settings().setValue("LastAudioOpenFolder", a.getParentDirectory().getFullPathName());
    // One inner list for each dialog to come: three files for the first, and an empty list, which
    // stands for Cancel, for the second.
    answerChoosers({{a.getFullPathName().toStdString(), b.getFullPathName().toStdString(),
                     c.getFullPathName().toStdString()},
                    {}});
    EXPECT_TRUE(perform(commands::open));
    ASSERT_EQ(choosers.size(), 1u);
    EXPECT_EQ(choosers[0].title, "Open File");
    EXPECT_EQ(choosers[0].initialDirectory, a.getParentDirectory().getFullPathName().toStdString());
    EXPECT_EQ(choosers[0].mode, ui::FileChooserMode::openFile);
    EXPECT_TRUE(choosers[0].multiple);
    EXPECT_EQ(descriptions(choosers[0].filters).front(), "All Supported Files");
    EXPECT_EQ(opened, juce::StringArray(juce::String(a.getFullPathName()), b.getFullPathName(), "session " + c.getFullPathName()));
    EXPECT_EQ(settings().getValue("LastAudioOpenFolder"), c.getParentDirectory().getFullPathName());
    // New tabs go to the front, so the file opened last is tab 0.
    EXPECT_EQ(tabName(0), "c.session");

    // Cancel leaves the folder.
    EXPECT_TRUE(perform(commands::open));
    EXPECT_EQ(settings().getValue("LastAudioOpenFolder"), c.getParentDirectory().getFullPathName());
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("\n");
}

// The same command runs twice: first with a view that is no wave editor in front, then with one
// that is. The name given to the TestView decides which it is.
TEST_F(OpenDialog, InsertingGoesIntoTheCurrentWaveEditorOrOnlyMovesTheFolder)
{
    const auto a = file("in/a.wav"), b = file("elsewhere/b.wav");
    content().addDocument(new TestView("Not a wave editor"));
    juce::StringArray inserted;
    getDocumentParts().isWaveEditor.factory = [](BaseDocumentView* v) { return v->getName() == "Clip"; };
    // Notes the receiving view with the file, so an insert into the wrong document would show as
    // well as a wrong order.
    getDocumentParts().insertFile.factory = [&](BaseDocumentView* v, const juce::File& f) {
        inserted.add(v->getName() + ": " + f.getFileName());
        return true;
    };
    answerChoosers({{a.getFullPathName().toStdString()}, {a.getFullPathName().toStdString(),
                                                          b.getFullPathName().toStdString()}});
    EXPECT_TRUE(perform(commands::insertAudioFile));
    // With no wave editor in front the chosen file is neither inserted nor added to the recent
    // files; only the remembered folder changes.
    EXPECT_TRUE(inserted.isEmpty());
    EXPECT_EQ(settings().getValue("LastAudioOpenFolder"), a.getParentDirectory().getFullPathName());
    EXPECT_EQ(application->recentFiles.getNumFiles(), 0);

    content().addDocument(new TestView("Clip"));
    EXPECT_TRUE(perform(commands::insertAudioFile));
    EXPECT_EQ(inserted, juce::StringArray("Clip: a.wav", "Clip: b.wav"));
    // Index 0 is the newest entry, so b, inserted after a, is expected there.
    EXPECT_EQ(application->recentFiles.getFile(0), b);
    EXPECT_EQ(settings().getValue("LastAudioOpenFolder"), b.getParentDirectory().getFullPathName());
    ASSERT_EQ(choosers.size(), 2u);
    EXPECT_EQ(choosers[1].title, "Insert File");
    EXPECT_EQ(descriptions(choosers[1].filters), descriptions(application->formats.getLoadFileFilterList()));
    // Insertion must not also open the files as documents of their own.
    EXPECT_TRUE(opened.isEmpty());

    // The open dialog offers selection files only over the wave editor.
    answerChoosers({{}});
    EXPECT_TRUE(perform(commands::open));
    // The count is 1 again after the two dialogs above: answerChoosers starts a new record, and
    // index 0 is the dialog just shown.
    ASSERT_EQ(choosers.size(), 1u);
    EXPECT_EQ(descriptions(choosers[0].filters).back(), "Tessiva Selection File");
    // "Clip" was added last and stands in front, so the next tab is the other view. The filters
    // must follow the active view, not the mere presence of a wave editor.
    tabs().moveToNextTab();
    ASSERT_EQ(content().getActiveView()->getName(), "Not a wave editor");
    answerChoosers({{}});
    EXPECT_TRUE(perform(commands::open));
    EXPECT_EQ(descriptions(choosers[0].filters).back(), "Tessiva Processor State File");
}

// The screen point of a component's centre, or of one of its list rows.
juce::Point<int> centreOf(juce::Component& c)
{
    return c.localPointToGlobal(c.getLocalBounds().getCentre());
}

// Searches depth first, starting with the root itself, and returns the first match in child order,
// or nullptr if no component has the name.
juce::Component* findNamed(juce::Component& root, const juce::String& name)
{
    if (root.getName() == name)
        return &root;
    for (auto* child : root.getChildren())
        if (auto* found = findNamed(*child, name))
            return found;
    return nullptr;
}

// perform() does not return until the dialog is closed, so the work is arranged beforehand: a
// timer waits for the dialog to fill its list, then a second thread sends the clicks while the
// message thread stays free to handle them.
TEST_F(OpenDialog, ThreeFilesPickedWithTheMouseInTheRealDialogOpenInOrder)
{
    VELK_NEED_TOOLS("xdotool");
    const auto a = file("picked/a.wav"), b = file("picked/b.wav"), c = file("picked/c.wav");
    // Makes the dialog start in the folder that holds just these three files, so rows 0 to 2 are
    // a, b and c.
    settings().setValue("LastAudioOpenFolder", a.getParentDirectory().getFullPathName());

    std::thread clicker;
    // Tries again every 50 ms, up to 100 times, so it waits about five seconds. When the attempts
    // run out it ends the modal state, so perform() returns and the checks fail instead of the
    // test hanging.
    std::function<void(int)> whenListed = [&](int attempts) {
        auto* modal = juce::Component::getCurrentlyModalComponent();
        auto* list = modal != nullptr ? dynamic_cast<juce::ListBox*>(findNamed(*modal, "fileList")) : nullptr;
        auto* ok = modal != nullptr ? findNamed(*modal, "okButton") : nullptr;
        if (list == nullptr || ok == nullptr || list->getModel() == nullptr
            || list->getModel()->getNumRows() < 3)
        {
            // attempts is captured by value because the parameter is gone when the timer fires;
            // whenListed itself lives until the test ends.
            if (attempts > 0)
                juce::Timer::callAfterDelay(50, [&, attempts] { whenListed(attempts - 1); });
            else if (modal != nullptr)
                modal->exitModalState(0);
            return;
        }
        // Components may only be used on the message thread, so all positions are worked out here
        // and the clicker gets a copy of plain points.
        std::vector<juce::Point<int>> points;
        // Passing true gives the row's position relative to the list box's top left corner, which
        // is what localPointToGlobal expects, rather than to the scrolled content.
        for (int row = 0; row < 3; ++row)
            points.push_back(list->localPointToGlobal(list->getRowPosition(row, true).getCentre()));
        points.push_back(centreOf(*ok));
        clicker = std::thread([points] {
            const auto at = [](juce::Point<int> p) {
                // One chained xdotool call: the pauses let the editor see the pointer arrive
                // before the click, and the click before whatever follows.
                return std::vector<std::string>{"mousemove", std::to_string(p.x), std::to_string(p.y), "sleep", "0.2",
                                                "click", "1", "sleep", "0.2"};
            };
            auto first = at(points[0]);
            uitest::xdotool(first);
            // Ctrl is held only for the second and third rows, so they join the selection instead
            // of replacing it, and is released before the click on the OK button.
            uitest::xdotool({"keydown", "ctrl"});
            uitest::xdotool(at(points[1]));
            uitest::xdotool(at(points[2]));
            uitest::xdotool({"keyup", "ctrl"});
            uitest::xdotool(at(points[3]));
        });
    };
    juce::Timer::callAfterDelay(100, [&] { whenListed(100); });
    EXPECT_TRUE(perform(commands::open));
    // No thread was started if the list never filled. A started one must be joined, since
    // destroying a joinable std::thread ends the program.
    if (clicker.joinable())
        clicker.join();
    EXPECT_EQ(opened, juce::StringArray(a.getFullPathName(), b.getFullPathName(), c.getFullPathName()));
    EXPECT_EQ(tabs().getNumTabs(), 3);
    EXPECT_EQ(tabName(0), "c.wav");
}

// Workspaces ---------------------------------------------------------------------

class Workspaces : public OpenDialog
{
protected:
    // Saving takes its chain state from the fixture's own processor, and loading only records the
    // block it is given. A test can thus compare the bytes that went into a workspace with those
    // that came out.
    void SetUp() override
    {
        OpenDialog::SetUp();
        getDocumentParts().chainState.factory = [this] {
            auto stream = std::make_shared<files::MemoryStream>();
            EXPECT_TRUE(chain.saveState(stream));
            const auto bytes = stream->toVector();
            return juce::MemoryBlock(bytes.data(), bytes.size());
        };
        getShellParts().loadChainState.factory = [this](const juce::MemoryBlock& block) { loadedChains.push_back(block); };
    }
    // No test changes it, so saving it again later gives the state to compare with.
    audio::CompositeAudioProcessor chain;
    std::vector<juce::MemoryBlock> loadedChains;
};

// Six views are open, but only three belong in the list: one has no file, one names a deleted file
// and one names a folder. The saved file is checked as text and with outside tools before it is
// loaded again.
TEST_F(Workspaces, ASavedWorkspaceListsItsDocumentsAndBringsThemLayoutAndChainBack)
{
    VELK_NEED_TOOLS("xmllint", "python3");
    const auto a = file("docs/A.wav"), b = file("docs/B.wav"), c = file("docs/C.wav");
    const auto gone = file("docs/gone.wav");
    // Tab order is newest first: C, B, A after these, then the unlisted ones.
    content().addDocument(new TestView("unsaved recording"));
    content().addDocument(new TestView("deleted", gone));
    content().addDocument(new TestView("folder", juce::File(temp.path().string())));
    // Added as C, B, A, so A ends up in front and the saved list, which follows the tabs, reads A,
    // B, C.
    for (const auto& f : {c, b, a})
        content().addDocument(new TestView(f.getFileName(), f));
    // Deleted only after its view exists, so the view still names a path that is no longer there
    // when the workspace is saved.
    ASSERT_TRUE(gone.deleteFile());
    ASSERT_TRUE(content().levelMeter->isShowing());
    perform(commands::showLevelMeter); // a layout that differs from the default
    ASSERT_FALSE(content().levelMeter->isShowing());

    const auto target = temp.file("spaces/work.twf");
    target.getParentDirectory().createDirectory();
    answerChoosers({{target.getFullPathName().toStdString()}});
    EXPECT_TRUE(perform(commands::saveWorkspace));
    ASSERT_EQ(choosers.size(), 1u);
    EXPECT_EQ(choosers[0].title, "Save Workspace File");
    EXPECT_EQ(choosers[0].mode, ui::FileChooserMode::saveFile);
    EXPECT_EQ(descriptions(choosers[0].filters), std::vector<std::string>{"Tessiva Workspace File"});
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("\n");
    ASSERT_TRUE(target.existsAsFile());
    EXPECT_EQ(settings().getValue("LastWorkspaceFolder"), target.getParentDirectory().getFullPathName());

    // With --noout the tool prints no document; exit code 0 means the file is well-formed XML.
    EXPECT_EQ(uitest::run({"xmllint", "--noout", target.getFullPathName().toStdString()}), 0);
    juce::MemoryBlock bytes;
    ASSERT_TRUE(target.loadFileAsData(bytes));
    const auto text = bytes.toString();
    // Counts each \n without a \r before it. "a\r\nb\n" would give 1, so 0 means that every line
    // ends in \r\n.
    int bareNewLines = 0;
    for (int i = 0; i < text.length(); ++i)
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            ++bareNewLines;
    EXPECT_EQ(bareNewLines, 0);
    EXPECT_TRUE(text.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
    EXPECT_EQ(target.getParentDirectory().getNumberOfChildFiles(juce::File::findFiles, "*"), 1) << "no temporary left";

    const auto document = juce::parseXML(text);
    ASSERT_NE(document, nullptr);
    juce::StringArray listed;
    for (auto* entry : document->getChildByName("documentlist")->getChildIterator())
        listed.add(entry->getStringAttribute("filepath"));
    EXPECT_EQ(listed, juce::StringArray(a.getFullPathName(), b.getFullPathName(), c.getFullPathName()));

    // Python decodes the state because juce::MemoryBlock has a Base64 form of its own, which
    // differs from the standard one. validate=True rejects characters outside the standard
    // alphabet, and latin-1 accepts any byte, so only the compared text decides.
    std::string decoded;
    const auto script = "import base64,sys,xml.dom.minidom as m\n"
                        "d=m.parse(sys.argv[1]).getElementsByTagName('processorchain')[0].getAttribute('statedata')\n"
                        "print(base64.b64decode(d, validate=True)[:4].decode('latin-1'))\n";
    EXPECT_EQ(uitest::run({"/usr/bin/python3", "-c", script, target.getFullPathName().toStdString()}, &decoded), 0);
    EXPECT_EQ(juce::String(decoded).trim(), "UBRF");

    // Loading closes the tabs, opens the list, applies layout and chain.
    perform(commands::defaultLayout);
    // The meter must be visible before loading; otherwise finding it hidden afterwards would prove
    // nothing about the saved layout.
    ASSERT_TRUE(content().levelMeter->isShowing());
    loadedChains.clear();
    content().loadFile(target);
    // Three, not nine: the six views open before the load have been closed.
    ASSERT_EQ(tabs().getNumTabs(), 3);
    // The list is opened as A, B, C and each new tab goes to the front, so the order is the
    // reverse of the saved one.
    EXPECT_EQ(tabName(0), "C.wav");
    EXPECT_EQ(tabName(1), "B.wav");
    EXPECT_EQ(tabName(2), "A.wav");
    EXPECT_EQ(tabs().selectedTab, tabs().getTabComponent(0));
    EXPECT_FALSE(content().levelMeter->isShowing()) << "the saved layout, not the default one";
    EXPECT_TRUE(content().spectrumAnalyzer->isShowing());
    ASSERT_EQ(loadedChains.size(), 1u);
    auto stream = std::make_shared<files::MemoryStream>();
    ASSERT_TRUE(chain.saveState(stream));
    EXPECT_EQ(loadedChains[0], juce::MemoryBlock(stream->getData(), size_t(stream->getLength())));
    // The workspace file ranks above the documents it opened, so it is entered after them.
    EXPECT_EQ(application->recentFiles.getFile(0), target);
}

// The view has unsaved changes and the hook answers its question with 0, so the save stops before
// the file is written. The chosen folder is stored all the same, and the second half relies on
// that.
TEST_F(Workspaces, AViewThatRefusesToCloseWritesNothingButTheFolderIsRemembered)
{
    content().addDocument(new TestView("changed", file("x.wav"), true));
    BaseDocumentView::questionHook = [](const juce::String&, const juce::String&) { return 0; }; // cancel
    const auto target = temp.file("kept/w.twf");
    answerChoosers({{target.getFullPathName().toStdString()}});
    EXPECT_TRUE(perform(commands::saveWorkspace));
    EXPECT_FALSE(target.exists());
    EXPECT_EQ(settings().getValue("LastWorkspaceFolder"), target.getParentDirectory().getFullPathName());
    EXPECT_TRUE(errors.isEmpty());

    // The load dialog starts there and opens the chosen file.
    const auto other = file("kept/other.twf", "<TESSIVA-WORKSPACE><documentlist/></TESSIVA-WORKSPACE>");
    // Answer 2 lets the changed view close. The workspace to be loaded lists no documents, so no
    // tab is left at the end.
    BaseDocumentView::questionHook = [](const juce::String&, const juce::String&) { return 2; }; // discard
    answerChoosers({{other.getFullPathName().toStdString()}});
    EXPECT_TRUE(perform(commands::loadWorkspace));
    ASSERT_EQ(choosers.size(), 1u);
    EXPECT_EQ(choosers[0].title, "Load Workspace File");
    EXPECT_EQ(choosers[0].initialDirectory, target.getParentDirectory().getFullPathName().toStdString());
    EXPECT_FALSE(choosers[0].multiple);
    EXPECT_EQ(tabs().getNumTabs(), 0);
}

// Neither target can be written: one would lie beneath a plain file, the other is itself a folder.
// That folder holds the old workspace, which must survive.
TEST_F(Workspaces, AFailedWriteKeepsTheOldFileAndIsReported)
{
    const auto blocker = file("blocker", "a file, not a folder");
    const auto old = file("old/w.twf", "old");
    // Beneath a file, and a folder in the place of the file.
    for (const auto& target : {blocker.getChildFile("w.twf"), old.getParentDirectory()})
    {
        // Cleared for each target, so the count of one below belongs to this attempt alone.
        errors.clear();
        answerChoosers({{target.getFullPathName().toStdString()}});
        EXPECT_TRUE(perform(commands::saveWorkspace));
        ASSERT_EQ(errors.size(), 1) << target.getFullPathName();
        EXPECT_TRUE(errors[0].startsWith("Unable to save the workspace file " + target.getFullPathName()))
            << errors[0];
    }
    EXPECT_EQ(old.loadFileAsString(), "old");
    EXPECT_TRUE(blocker.existsAsFile());

    // A good write replaces the old file whole.
    errors.clear();
    answerChoosers({{old.getFullPathName().toStdString()}});
    EXPECT_TRUE(perform(commands::saveWorkspace));
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("\n");
    EXPECT_TRUE(old.loadFileAsString().contains("<TESSIVA-WORKSPACE>"));
    EXPECT_EQ(old.getParentDirectory().getNumberOfChildFiles(juce::File::findFiles | juce::File::ignoreHiddenFiles, "*"),
              1);
}

// The file names itself as its only document and holds a chain state that does not decode. Loading
// must end, hand on no chain and report a single error for the whole file.
TEST_F(Workspaces, InvalidBase64LeavesTheChainAndAWorkspaceListingItselfOpensOnce)
{
    const auto self = temp.file("self.twf");
    ASSERT_TRUE(self.replaceWithText("<TESSIVA-WORKSPACE><documentlist><document filepath=\"" + self.getFullPathName()
                                     + "\"/></documentlist><processorchain statedata=\"!!not base64!!\"/>"
                                       "</TESSIVA-WORKSPACE>"));
    content().loadFile(self);
    EXPECT_TRUE(loadedChains.empty());
    EXPECT_EQ(errors.size(), 1) << errors.joinIntoString("\n");
    // The workspace's own path must not reach the factory for audio clips either.
    EXPECT_TRUE(opened.isEmpty());
}

// An empty factory stands for the absent chain panel. The element is then left out rather than
// written without data, while the window layout is still stored.
TEST_F(Workspaces, WithoutTheChainPanelTheWorkspaceHoldsNoChain)
{
    getDocumentParts().chainState.factory = nullptr;
    const auto target = temp.file("nochain.twf");
    answerChoosers({{target.getFullPathName().toStdString()}});
    EXPECT_TRUE(perform(commands::saveWorkspace));
    const auto document = juce::parseXML(target);
    ASSERT_NE(document, nullptr);
    EXPECT_EQ(document->getChildByName("processorchain"), nullptr);
    EXPECT_NE(document->getChildByName("windowlayout")->getChildByName("MAIN"), nullptr);
    EXPECT_TRUE(errors.isEmpty());
}
} // namespace
} // namespace velk

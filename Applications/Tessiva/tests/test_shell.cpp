// The application object, the main window and its content in this process:
// commands, quitting, the parts not built yet, opening files, the transfer
// callbacks and what is kept between runs.

#include "Applications/Tessiva/MainWindow.h"
#include "Applications/Tessiva/MainWindowContent.h"
#include "Applications/Tessiva/ShellCommands.h"
#include "Applications/Tessiva/TessivaApplication.h"
#include "Applications/Tessiva/ShellFiles.h"
#include "core/LanguageCode.h"
#include "core/PropertyContainer.h"
#include "core/audio/BaseAudioProcessor.h"
#include "core/files/MemoryStream.h"
#include "core/files/UBFWriter.h"
#include "engine/ProcessorFactory.h"
#include "engine/ProcessorIdentifiers.h"
#include "core/tests/support/ScopedGuards.h"
#include "meters/LevelMeter.h"
#include "meters/SpectrumAnalyzer.h"
#include "meters/TimeDisplay.h"
#include "ui/panels/ProcessorUI.h"
#include "ui/tests/support/GuiTestSupport.h"
#include "workspace/NativeFileChooser.h"
#include "workspace/base/AbstractMenuItem.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace velk
{
namespace
{
// A view that reports the modified state it was built with, so a test decides whether closing it
// raises a question. The name given here is also what the tests later read back from the tab's
// component.
class TestView : public BaseDocumentView
{
public:
    TestView(const juce::String& name, bool isModified) : modified(isModified) { setName(name); }
    bool saveToDefault() override { return true; }
    bool isContentModified() override { return modified; }
    // Fixed by the constructor. saveToDefault() reports success without clearing it, so a view
    // built as modified still counts as modified after a save.
    bool modified;
};

// A panel with nothing but the panel base's own settings.
class TestPanel : public audio::ProcessorUI
{
public:
    // The panel gets a fixed size of 200 by 100. Width, height and scaling are then read through
    // the base's properties, which is how the tests tell a stored panel state from an untouched
    // one.
    explicit TestPanel(audio::BaseAudioProcessor* processor) : ProcessorUI(processor) { setSize(200, 100); }
    void updateParameterControls() override {}
};

// Runs the real application object against a private display and a temporary home, with its error
// alerts and its loop stop turned into records the tests can read. Tests write files into the
// temporary folders, call start(), act through content(), and may call stop() and start() again to
// see what was kept, because the folders outlive the application.
class Shell : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // An empty string means the display is up. A failure here ends SetUp() before the hooks
        // are set and the test body is not run, but TearDown() still is, which is why stop() has
        // to cope with a missing application.
        ASSERT_EQ(uitest::startPrivateDisplay(), "") << "private X server";
        config = temp.path() / "config";
        data = temp.path() / "data";
        // The three variables have to be set before start() creates the application, so that its
        // settings and layout folders lie below the temporary folder and not in the home of the
        // person running the tests.
        env.push_back(std::make_unique<testsupport::ScopedEnvironmentVariable>("HOME", temp.path().string()));
        env.push_back(std::make_unique<testsupport::ScopedEnvironmentVariable>("XDG_CONFIG_HOME", config.string()));
        env.push_back(std::make_unique<testsupport::ScopedEnvironmentVariable>("XDG_DATA_HOME", data.string()));
        // Alerts go into the list instead of onto the screen. The lambda holds this fixture's
        // address in a static hook, so TearDown() has to clear it before the fixture is gone.
        BaseApplication::errorHook = [this](const juce::String& text) { errors.add(text); };
        // These tests have no running message loop that could be ended; they pump messages
        // themselves. A request to end the loop is therefore counted, and the application stays
        // usable for further checks.
        TessivaApplication::stopLoopHook = [this] { ++stops; };
    }

    // The application is shut down first, while the hooks still lead to this fixture. Hooks and
    // shell parts are global, so whatever was left in them would reach the next test, with lambdas
    // that refer to locals of a test that has ended.
    void TearDown() override
    {
        stop();
        BaseApplication::errorHook = nullptr;
        TessivaApplication::stopLoopHook = nullptr;
        BaseDocumentView::questionHook = nullptr;
        ui::NativeFileChooser::showHook = nullptr;
        getShellParts() = ShellParts{};
    }

    // Takes the same steps as a launch without files: start up, then the main window with an empty
    // command line. Shell parts and files that the start itself should see must be in place before
    // this call; factories used by later commands can be filled in afterwards.
    void start()
    {
        application = std::make_unique<TessivaApplication>();
        // A failed assertion in a helper leaves the helper, not the calling test. A test that goes
        // on after this would then work without a main window.
        ASSERT_TRUE(application->onStartUp(false, false));
        // No test reaches the maker's server: a refused local port.
        auto* settings = application->getUserSettings();
        // A second start() in the same test finds the value that the first run saved and leaves it
        // alone. It is set before the window that holds the update notifier is opened.
        if (!settings->containsKey(UpdateNotificationComponent::serverSetting))
            settings->setValue(UpdateNotificationComponent::serverSetting, "http://127.0.0.1:9");
        // The short pump lets messages posted while the window opens run before the test looks at
        // the layout.
        application->openMainWindow({});
        uitest::pump(50);
    }

    // Quits as the program does after its message loop ended.
    void stop()
    {
        // Makes a second call harmless: tests that stop by themselves are followed by TearDown(),
        // which stops again.
        if (application == nullptr)
            return;
        // shutdown() comes before the object is destroyed. Tests read the settings file after this
        // call, so what should be kept has to be on disk by then.
        application->shutdown();
        application.reset();
    }

    // Valid only between start() and stop(). A reference kept across a restart points to the
    // content of the earlier run and has to be fetched again.
    MainWindowContent& content() { return *application->getMainWindowContent(); }

    // Every "save changes?" question is counted and gets the answer's value
    // at that moment (0 cancel, 2 close without saving).
    static void answerQuestions(int& questions, int& answer)
    {
        // The lambda captures the caller's own two integers, not copies. A test can therefore
        // change the answer between two quits, and both integers must still exist when a question
        // is asked.
        BaseDocumentView::questionHook = [&](const juce::String&, const juce::String&) {
            ++questions;
            return answer;
        };
    }

    // Creates the missing parent folders and replaces a file that is already there. The default
    // text is no real audio; it serves where a file merely has to exist.
    void writeFile(const std::filesystem::path& path, const juce::String& text = "x")
    {
        std::filesystem::create_directories(path.parent_path());
        ASSERT_TRUE(juce::File(path.string()).replaceWithText(text));
    }

    // Declared first and so destroyed last: the application goes before the environment variables,
    // and those go before the folder they point into.
    uitest::TempFolder temp;
    std::filesystem::path config, data;
    std::vector<std::unique_ptr<testsupport::ScopedEnvironmentVariable>> env;
    std::unique_ptr<TessivaApplication> application;
    // Alert texts in the order they were raised. Tests clear the list between steps to count the
    // alerts of one step alone.
    juce::StringArray errors;
    // Number of requests to end the message loop; zero means that the editor would have kept
    // running.
    int stops = 0;
};

// The commands come in blocks: recent files from 0x30000, factory layouts from 0x30100 and user
// layouts from 0x30200. Three recent files, two factory layouts and one user layout give six
// dynamic commands ahead of the fixed ones.
TEST_F(Shell, DynamicCommandsComeBeforeTheFixedOnesWithTheirOwnTexts)
{
    const auto factory = data / "Velk Digital/Tessiva/Layouts";
    writeFile(factory / "Wide.zelyt");
    writeFile(factory / "Narrow.zelyt");
    // Lies in the layouts folder without the layout extension and must get no command; if it did,
    // the factory block would hold three ids instead of two.
    writeFile(factory / "notes.txt");
    writeFile(config / "Velk Digital/Tessiva/Layouts/Mine.zelyt");
    start();
    // No recent files yet: the placeholder is known and gets nothing.
    AbstractMenuItem none;
    // A known list name returns true even when the list is empty. That differs from the unknown
    // name further down, which returns false.
    EXPECT_TRUE(content().createDynamicItems(&none, "recent-files"));
    EXPECT_TRUE(none.children.isEmpty());
    // The files are not on disk; the list takes them all the same. The most recently added file
    // comes first, so Take 1 ends up at index 0 and Take 2 at index 1.
    for (const char* name : {"Take 3.wav", "Take 2.wav", "Take 1.wav"})
        application->recentFiles.addFile(juce::File((temp.path() / name).string()));

    juce::Array<juce::CommandID> ids;
    content().getAllCommands(ids);
    const juce::Array<juce::CommandID> dynamic{0x30000, 0x30001, 0x30002, 0x30100, 0x30101, 0x30200};
    // Six dynamic ids plus 34 fixed ones. Adding or removing a fixed command means changing the
    // second number.
    ASSERT_EQ(ids.size(), 6 + 34);
    for (int i = 0; i < dynamic.size(); ++i)
        EXPECT_EQ(ids[i], dynamic[i]) << i;
    EXPECT_EQ(ids[6], commands::newRecording);
    EXPECT_EQ(ids.getLast(), commands::about);
    for (int i = 6; i < ids.size(); ++i)
    {
        juce::ApplicationCommandInfo info(ids[i]);
        content().getCommandInfo(ids[i], info);
        EXPECT_TRUE(info.shortName.isNotEmpty()) << std::hex << ids[i];
        // Zero flags mean neither disabled nor ticked, so after a plain start none of the fixed
        // commands may be greyed out or carry a tick.
        EXPECT_EQ(info.flags, 0) << std::hex << ids[i];
    }

    juce::ApplicationCommandInfo recent(0x30001);
    content().getCommandInfo(0x30001, recent);
    EXPECT_EQ(recent.shortName, "Take 2.wav");
    EXPECT_EQ(recent.description, "Open Take 2.wav");
    EXPECT_EQ(recent.categoryName, "Main");
    juce::ApplicationCommandInfo layout(0x30101);
    content().getCommandInfo(0x30101, layout);
    // The expected name is read from the application's own list, so the test ties the id to index
    // 1 of that list without fixing whether Narrow or Wide comes first.
    EXPECT_EQ(layout.shortName, application->getLayoutFiles(LayoutFileType::factory)[1].getFileNameWithoutExtension());
    // Index 5 lies inside the recent files block, but the list has three entries. The info has to
    // stay without a name rather than read past the end.
    juce::ApplicationCommandInfo pastTheEnd(0x30005);
    content().getCommandInfo(0x30005, pastTheEnd);
    EXPECT_TRUE(pastTheEnd.shortName.isEmpty());

    // A menu or shortcut can still carry an id whose entry is gone. The failure is recorded with
    // ADD_FAILURE, because a fatal assertion cannot be used in a lambda that returns a value.
    getShellParts().clipViewFromFile.factory = [](const juce::File&) -> BaseDocumentView* {
        ADD_FAILURE() << "nothing is opened for a recent entry past the end";
        return nullptr;
    };
    EXPECT_FALSE(content().perform(juce::ApplicationCommandTarget::InvocationInfo(0x30005)));
    // Index 2 of the factory layouts, where just 0 and 1 exist. Like the recent entry past the
    // end, it is refused with false and without an alert.
    EXPECT_FALSE(content().perform(juce::ApplicationCommandTarget::InvocationInfo(0x30102)));
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("\n");

    // The menus get one entry per list item.
    AbstractMenuItem holder;
    // Items are appended to what the holder already has: three recent files, then one user layout,
    // which makes four children with the layout at index 3.
    EXPECT_TRUE(content().createDynamicItems(&holder, "recent-files"));
    EXPECT_TRUE(content().createDynamicItems(&holder, "user-layouts"));
    EXPECT_FALSE(content().createDynamicItems(&holder, "plug-ins"));
    ASSERT_EQ(holder.children.size(), 4);
    EXPECT_EQ(holder.children[3]->commandId, 0x30200);
}

// Three ways of quitting are tried with the answer "cancel": the system's request, the window's
// close button and the quit command. Each must ask about the one changed document and must not end
// the loop.
TEST_F(Shell, QuittingAsksEveryDocumentAndACancelKeepsTheEditor)
{
    start();
    int questions = 0;
    int answer = 0; // cancel
    answerQuestions(questions, answer);
    content().addDocument(new TestView("Saved", false));
    content().addDocument(new TestView("Changed", true));

    application->systemRequestedQuit();
    application->getMainWindow()->closeButtonPressed();
    // The false asks for a synchronous call, so the question has been counted when this line
    // returns.
    application->commandManager.invokeDirectly(commands::quit, false);
    EXPECT_EQ(stops, 0);
    // One question per attempt: the unchanged document is passed over without one. Both tabs are
    // still there afterwards, so a cancelled quit must not have closed the unchanged document on
    // its way.
    EXPECT_EQ(questions, 3);
    EXPECT_EQ(content().getDocumentTabPane().getNumTabs(), 2);

    answer = 2; // close without saving
    application->getMainWindow()->closeButtonPressed();
    EXPECT_EQ(stops, 1);
}

// The strip is a third panel of the split pane. Showing it pushes the content down by its height
// of 28, and dismissing it brings the content back to where it was; repeated calls of either kind
// change nothing more.
TEST_F(Shell, TheUpdateBannerStandsBelowTheToolbarAndItsYesAsksEveryDocument)
{
    start();
    auto& window = *application->getMainWindow();
    auto* notifier = window.getUpdateNotifier();
    ASSERT_NE(notifier, nullptr);
    EXPECT_FALSE(notifier->isVisible());
    const auto contentTop = content().getY();

    window.updateAvailable(notifier);
    window.updateAvailable(notifier); // a second offer adds no second strip
    EXPECT_TRUE(notifier->isVisible());
    // The strip starts at y = 44, spans the width of the split pane and is 28 high. The content
    // must move by that same 28, which the next check compares with the position noted before the
    // offer.
    EXPECT_EQ(notifier->getBounds(), juce::Rectangle<int>(0, 44, window.getSplitPane()->getWidth(), 28));
    EXPECT_EQ(content().getY(), contentTop + 28);
    EXPECT_EQ(window.getSplitPane()->panels.size(), 3u);

    window.updateNotificationDismissed(notifier);
    window.updateNotificationDismissed(notifier);
    EXPECT_FALSE(notifier->isVisible());
    EXPECT_EQ(content().getY(), contentTop);
    EXPECT_EQ(window.getSplitPane()->panels.size(), 2u);

    // "Yes" to the update: a document that is not let go keeps the editor.
    int questions = 0;
    int answer = 0; // cancel
    answerQuestions(questions, answer);
    content().addDocument(new TestView("Changed", true));
    // Goes through the interface the notifier uses. Asking and quitting are two separate calls: a
    // cancelled question returns false and leaves the tab, a granted one returns true, and the
    // loop stop is counted once quitApplication() has been called.
    UpdateNotificationComponent::QuitHandler& handler = window;
    EXPECT_FALSE(handler.askDocumentsToClose());
    EXPECT_EQ(questions, 1);
    EXPECT_EQ(stops, 0);
    EXPECT_EQ(content().getDocumentTabPane().getNumTabs(), 1);
    answer = 2; // close without saving
    EXPECT_TRUE(handler.askDocumentsToClose());
    handler.quitApplication();
    EXPECT_EQ(stops, 1);
}

// A view that may bring its own menus and toolbar items.
class MenuView : public TestView
{
public:
    // The two flags are independent, so a view can bring its own menus while keeping the standard
    // toolbar, or the other way round.
    MenuView(bool menus, bool items) : TestView("Menus", false), ownMenus(menus), ownItems(items) {}
    AbstractMenuItem* createMenu() override
    {
        // A null menu stands for "nothing of my own"; the window is then expected to show its
        // standard menu bar.
        if (!ownMenus)
            return nullptr;
        // The root itself does not show up in the menu bar. Its submenus do, so "Clip" is the one
        // name expected there.
        auto* root = new AbstractMenuItem();
        root->addSubMenu("Clip")->addCommandItem(commands::save);
        return root;
    }
    std::vector<ToolbarItem> getToolbarItems() override
    {
        // An empty list likewise means the standard toolbar, not a toolbar without items.
        if (!ownItems)
            return {};
        std::vector<ToolbarItem> items(1);
        items[0].commandId = commands::close;
        return items;
    }
    bool ownMenus, ownItems;
};

TEST_F(Shell, MenusAndToolbarFollowWhatTheActiveViewOffers)
{
    start();
    auto& window = *application->getMainWindow();
    const juce::StringArray defaultMenus{"File", "Edit", "View", "Plug-Ins", "Help"};
    const std::vector<int> defaultItems{commands::newRecording, commands::open, commands::save};
    // Reads the toolbar afresh at each call, so the result reflects the view that is active at
    // that moment.
    const auto itemIds = [&window] {
        std::vector<int> ids;
        for (const auto& item : window.getToolbar()->getToolbarItems())
            ids.push_back(item.commandId);
        return ids;
    };
    EXPECT_EQ(window.getMenuBarNames(), defaultMenus);
    EXPECT_EQ(itemIds(), defaultItems);
    EXPECT_EQ(window.getToolbar()->getToolbarItems()[0].buttonType, ToolbarItem::iconButtonWithDropDown);

    // The cases run in one window, each adding a document on top of the earlier ones. The last
    // one, with neither menus nor items, therefore also shows that the defaults return after a
    // view that replaced both.
    const struct
    {
        bool menus, items;
        juce::StringArray shownMenus;
        std::vector<int> shownItems;
    } cases[] = {
        {true, false, {"Clip"}, defaultItems},
        {false, true, defaultMenus, {commands::close}},
        {true, true, {"Clip"}, {commands::close}},
        {false, false, defaultMenus, defaultItems},
    };
    for (const auto& c : cases)
    {
        content().addDocument(new MenuView(c.menus, c.items));
        // Gives the window time to handle the change of the active view before its menus and
        // toolbar are compared.
        uitest::pump(20);
        EXPECT_EQ(window.getMenuBarNames(), c.shownMenus) << c.menus << c.items;
        EXPECT_EQ(itemIds(), c.shownItems) << c.menus << c.items;
    }
}

TEST_F(Shell, TheWindowFollowsTheOpenGLSettingBothWays)
{
    start();
    auto& window = *application->getMainWindow();
    auto& editing = editing::properties::_gPropertiesContainer;
    EXPECT_FALSE(window.isRenderingWithOpenGL());
    editing.setProperty(editing_settings::useOpenGL, true, false);
    window.updateRenderEngine();
    window.updateRenderEngine(); // once attached it stays so
    // Attaching can take some time after the request, so the state is polled up to 40 times at 50
    // ms, two seconds at most. Switching it off is checked directly, without waiting.
    for (int i = 0; i < 40 && !window.isRenderingWithOpenGL(); ++i)
        uitest::pump(50);
    EXPECT_TRUE(window.isRenderingWithOpenGL());
    editing.setProperty(editing_settings::useOpenGL, false, false);
    window.updateRenderEngine();
    EXPECT_FALSE(window.isRenderingWithOpenGL());
}

TEST_F(Shell, PartsNotBuiltYetAreListedAndFailWithTheirName)
{
    start();
    const auto parts = getShellParts().list();
    ASSERT_FALSE(parts.empty());
    // Walks over the parts with a flag telling whether a factory is set. With nothing filled in by
    // the test, the entry for the help is the one expected to be set; a part that becomes
    // available by itself will fail here.
    for (const auto& [name, filled] : parts)
    {
        // The application object opens the help itself.
        EXPECT_EQ(filled, name.startsWith("The help")) << name;
        std::cout << "not built yet: " << name << "\n";
    }

    // Each command counts as handled even though its part is missing: perform() returns true and
    // one alert names the part. The alerts follow the order of this list, so the plug-in manager,
    // fifth here, is errors[4].
    for (int id : {commands::newRecording, commands::newMultitrackSession, commands::newCdProject, commands::open,
                   commands::pluginManager, commands::preferences, commands::about})
        EXPECT_TRUE(content().perform(juce::ApplicationCommandTarget::InvocationInfo(id)));
    ASSERT_EQ(errors.size(), 7);
    EXPECT_EQ(errors[0], "The wave editor view is not built yet.");
    EXPECT_EQ(errors[1], "The multitrack view is not built yet.");
    EXPECT_EQ(errors[4], "The plug-in manager is not built yet.");

    // The panels of later work keep their places under their dock names.
    for (const char* name : {"Processing Chain", "Label List", "Region List", "Caption Editor", "Edit History",
                             "Level Meter", "Correlation Meter", "Spectrum Analyzer", "Loudness Meter", "Time Display",
                             "Media File Browser"})
        EXPECT_EQ(content().dockables.count(name), 1u) << name;
    EXPECT_TRUE(content().chainPanel->isShowing());
    EXPECT_TRUE(content().chainPanel->chainEditor->isShowing());
    EXPECT_EQ(getApp()->getProcessingChainEditor(), content().chainPanel.get());
    EXPECT_FALSE(content().captionEditor->isShowing());
    EXPECT_FALSE(content().timeDisplay->isShowing());
    EXPECT_TRUE(content().fileBrowser->isShowing());
}

// The factories note which route a file took. None of the files exists on disk: audio, session and
// chain files are passed on regardless, while the CD project is reported as missing by the shell
// itself.
TEST_F(Shell, FilesGoByTheirExtensionWhateverItsCaseAndEnterTheRecentFiles)
{
    start();
    juce::StringArray opened;
    auto& parts = getShellParts();
    parts.clipViewFromFile.factory = [&](const juce::File& f) -> BaseDocumentView* {
        opened.add("audio " + f.getFileName());
        return new TestView(f.getFileName(), false);
    };
    // Returning null means that no document came of it. The session file thus adds no tab, and
    // only Song.WAV accounts for the one counted below.
    parts.multitrackSession.factory = [&](const juce::File& f) -> BaseDocumentView* {
        opened.add("session " + f.getFileName());
        return nullptr;
    };
    parts.loadChain.factory = [&](const juce::File& f) { opened.add("chain " + f.getFileName()); };

    const auto folder = juce::File(temp.path().string());
    content().loadFile(folder.getChildFile("Song.WAV"));
    content().loadFile(folder.getChildFile("Mix.Session"));
    content().loadFile(folder.getChildFile("Project.CDP"));
    content().loadFile(folder.getChildFile("Vocal.CHAIN"));
    content().loadFile(folder.getChildFile("Take.tvSel")); // an audio tab is active, but no wave editor
    EXPECT_EQ(opened, juce::StringArray({"audio Song.WAV", "session Mix.Session", "chain Vocal.CHAIN"}));
    ASSERT_EQ(errors.size(), 2);
    EXPECT_EQ(errors[0], "The file Project.CDP does not exist.");
    EXPECT_EQ(errors[1], "The wave editor view is not built yet.");
    EXPECT_EQ(content().getDocumentTabPane().getNumTabs(), 1);
    // All five names are entered, including the two whose opening raised an alert. The newest
    // stands at index 0.
    EXPECT_EQ(application->recentFiles.getNumFiles(), 5);
    EXPECT_EQ(application->recentFiles.getFile(0).getFileName(), "Take.tvSel");

    // Two dropped files open in the order of the drop.
    opened.clear();
    // The factory is called in the order of the drop, but a new tab goes to the front. After b.wav
    // and then a.wav, the tab at index 0 is a.wav.
    content().filesDropped({folder.getChildFile("b.wav").getFullPathName(), folder.getChildFile("a.wav").getFullPathName()},
                           0, 0);
    EXPECT_EQ(opened, juce::StringArray({"audio b.wav", "audio a.wav"}));
    EXPECT_EQ(content().getDocumentTabPane().getTabComponent(0)->getName(), "a.wav");
}

struct TestProject : CdProjectTarget
{
    // Keeps a reference to the test's list, which must outlive the project. The list shows the
    // order of the calls as well as the tracks that were accepted.
    explicit TestProject(juce::StringArray& log) : log(log) {}
    BaseDocumentView* getView() override { return new TestView("Project", false); }
    void beginLoading() override { log.add("begin"); }
    // A missing file fills in the error text and returns false without a log entry. An accepted
    // track is logged as name, pause with one decimal and code, so a track without a code leaves a
    // blank at the end, as in "three.wav 1.5 ".
    bool addTrack(const juce::File& audio, double pause, const juce::String& isrc, juce::String& error) override
    {
        if (!audio.existsAsFile())
        {
            error = "Cannot load " + audio.getFileName();
            return false;
        }
        log.add(audio.getFileName() + " " + juce::String(pause, 1) + " " + isrc);
        return true;
    }
    void endLoading(const juce::File& file) override { log.add("end " + file.getFileName()); }
    juce::StringArray& log;
};

// The stored paths lead nowhere, so a track can be found just by its file name beside the project.
// Track one has no pause and gets 2.0; two and four are missing and fail; the entry without a
// source is skipped silently; three keeps its 1.5.
TEST_F(Shell, ACdProjectSkipsTracksThatFailAndFindsFilesBesideIt)
{
    start();
    juce::StringArray log;
    getShellParts().cdProject.factory = [&](const juce::String&) { return std::make_unique<TestProject>(log); };
    const auto moved = temp.path() / "moved";
    writeFile(moved / "one.wav");
    writeFile(moved / "three.wav");
    writeFile(moved / "Album.cdp", R"(<CDPROJECT><TrackList>
        <track><Source filepath="/gone/away/one.wav" isrc="DEA120000001"/></track>
        <track><source filepath="/gone/away/two.wav" pause="0.5"/></track>
        <track><nosource/></track>
        <track><source filepath="/gone/away/three.wav" pause="1.5"/></track>
        <track><source filepath="/gone/away/four.wav"/></track>
      </TrackList></CDPROJECT>)");
    // Two ways of having no tracks that must stay distinct: valid XML without a track list, and
    // text that does not parse. Each has its own message, and neither may reach the project
    // factory's steps.
    writeFile(moved / "Empty.cdp", "<CDPROJECT/>");
    writeFile(moved / "Broken.cdp", "<CDPROJECT>");

    content().loadFile(juce::File((moved / "Album.cdp").string()));
    EXPECT_EQ(log, juce::StringArray({"begin", "one.wav 2.0 DEA120000001", "three.wav 1.5 ", "end Album.cdp"}));
    // The failed tracks of one file in one alert.
    EXPECT_EQ(errors, juce::StringArray({"Cannot load two.wav\nCannot load four.wav"}));
    // Failed tracks do not cost the user the document: the project opens with the two that could
    // be added.
    EXPECT_EQ(content().getDocumentTabPane().getNumTabs(), 1);

    errors.clear();
    content().loadFile(juce::File((moved / "Empty.cdp").string()));
    content().loadFile(juce::File((moved / "Broken.cdp").string()));
    EXPECT_EQ(errors, juce::StringArray({"The file Empty.cdp does not contain any track information.",
                                         "The file Broken.cdp is not a valid XML file."}));
}

// A workspace that is still being opened must not be opened again, or the files would recurse
// without end. The repeated entry raises one alert and is skipped, and the entries after it are
// still opened.
TEST_F(Shell, WorkspacesThatListThemselvesOrEachOtherOpenOnce)
{
    start();
    juce::StringArray opened;
    getShellParts().clipViewFromFile.factory = [&](const juce::File& f) -> BaseDocumentView* {
        opened.add(f.getFileName());
        return new TestView(f.getFileName(), false);
    };
    const auto self = temp.path() / "Self.twf";
    const auto a = temp.path() / "A.twf";
    const auto b = temp.path() / "B.twf";
    // Builds a workspace whose documents are listed in the order given. That order matters here,
    // since the looping entry is put before the audio file to show that loading goes on after it.
    const auto list = [](std::initializer_list<std::filesystem::path> paths) {
        juce::String xml = "<WORKSPACE><documentlist>";
        for (const auto& p : paths)
            xml << "<document filepath=\"" << juce::String(p.string()) << "\"/>";
        return xml + "</documentlist></WORKSPACE>";
    };
    writeFile(self, list({self, temp.path() / "x.wav"}));
    writeFile(a, list({b, temp.path() / "a.wav"}));
    writeFile(b, list({a, temp.path() / "b.wav"}));

    content().loadFile(juce::File(self.string()));
    EXPECT_EQ(opened, juce::StringArray({"x.wav"}));
    EXPECT_EQ(errors.size(), 1);
    errors.clear();
    opened.clear();
    // A.twf first opens B.twf; B lists A, which is already being opened and gives the alert, then
    // opens b.wav; back in A, a.wav follows. That yields b.wav, a.wav and one error naming A.twf.
    content().loadFile(juce::File(a.string()));
    // B replaced A's documents when it opened: only B's own and A's later one stay.
    EXPECT_EQ(opened, juce::StringArray({"b.wav", "a.wav"}));
    EXPECT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors[0].contains("A.twf")) << errors[0];
}

TEST_F(Shell, TransferCallbacksFromAnotherThreadRunInOrderOnTheMessageThread)
{
    start();
    auto& parts = getShellParts();
    // Remembers which clip each view was made for. The clipViewShows part answers from this map,
    // which is how the close request finds the tab that belongs to a clip.
    std::map<BaseDocumentView*, const audio::AudioClip*> shown;
    int made = 0;
    parts.clipViewFromClip.factory = [&](std::shared_ptr<audio::AudioClip> clip, const juce::String& name) {
        EXPECT_TRUE(juce::MessageManager::getInstance()->isThisTheMessageThread());
        ++made;
        auto* view = new TestView(name, true);
        shown[view] = clip.get();
        return view;
    };
    parts.clipViewShows.factory = [&](BaseDocumentView* view, const audio::AudioClip* clip) {
        return shown.count(view) != 0 && shown[view] == clip;
    };
    // Stand-ins that are only compared, never used.
    int tokens[2];
    // The aliasing constructor with an empty owner gives a pointer without a reference count, so
    // nothing tries to destroy a clip that is really an int. The address is distinct and may be
    // compared but not dereferenced.
    const std::shared_ptr<audio::AudioClip> first(std::shared_ptr<void>(), reinterpret_cast<audio::AudioClip*>(&tokens[0]));
    const std::shared_ptr<audio::AudioClip> second(std::shared_ptr<void>(), reinterpret_cast<audio::AudioClip*>(&tokens[1]));

    // Four calls from a foreign thread: two transfers, the closing of the first, and a returned
    // clip that is null. The null one must pass without an alert.
    std::thread connection([&] {
        content().audioClipTransferred(first, "Host A");
        content().audioClipTransferred(second, "Host B");
        content().closeTransferredAudioClip(first);
        content().audioClipReturned(nullptr);
    });
    // The thread has finished before messages are pumped. Nothing made by then proves that the
    // callbacks queue their work and do not wait for it; waiting would block here, as the message
    // thread sits in join().
    connection.join();
    EXPECT_EQ(made, 0) << "nothing runs on the calling thread";
    // The queued calls now run in the order they were posted: view one, view two, then the close
    // of the first. If the close ran before its view existed, two tabs would remain instead of
    // one.
    uitest::pump(200);
    EXPECT_EQ(made, 2);
    auto& pane = content().getDocumentTabPane();
    ASSERT_EQ(pane.getNumTabs(), 1);
    EXPECT_EQ(pane.getTabComponent(0)->getName(), "Host B");
    EXPECT_EQ(pane.selectedTab, pane.getTabComponent(0));
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("\n");
}

// Changes the arrangement away from the default, with the time display shown and the file browser
// hidden, and restarts on the same folders. Both differences must survive, and the default layout
// command must still undo them.
TEST_F(Shell, ArrangementAndMeterSettingsComeBackAtTheNextStart)
{
    start();
    auto& c = content();
    // The time display opens below the level meter, and closes again.
    c.perform(juce::ApplicationCommandTarget::InvocationInfo(commands::showTimeDisplay));
    uitest::pump(50);
    ASSERT_TRUE(c.timeDisplay->isShowing());
    const auto meter = c.levelMeter->getScreenBounds();
    const auto time = c.timeDisplay->getScreenBounds();
    EXPECT_EQ(time.getX(), meter.getX());
    EXPECT_GE(time.getY(), meter.getBottom());
    // The command is a toggle: the second call closes the panel and the third opens it again, so
    // the state that gets saved has it open.
    c.perform(juce::ApplicationCommandTarget::InvocationInfo(commands::showTimeDisplay));
    EXPECT_FALSE(c.timeDisplay->isShowing());
    c.perform(juce::ApplicationCommandTarget::InvocationInfo(commands::showTimeDisplay));
    c.perform(juce::ApplicationCommandTarget::InvocationInfo(commands::showFileBrowser));
    EXPECT_FALSE(c.fileBrowser->isShowing());

    // A changed meter setting, in its own text form.
    auto peakHold = c.levelMeter->settings.getVariant(LevelMeter::peakHoldTimeId);
    peakHold.fromString("7.5");
    const auto stored = peakHold.toString();
    stop();

    // Read after stop(), when the settings have been written. The check looks for the key names,
    // to show that each group of settings has its entry in the one file.
    const auto settings = juce::File((config / "Velk Digital/Tessiva7.xml").string());
    ASSERT_TRUE(settings.existsAsFile());
    const auto text = settings.loadFileAsString();
    for (const char* key : {"DOCKING-STATE", "LEVELMETER", "SPECTRUM-ANALYZER", "LOUDNESSMETER", "mainWindowPosition",
                            "EDITINGSETTINGS", "RECENTFILES", "SHORTCUTS"})
        EXPECT_TRUE(text.contains("name=\"" + juce::String(key) + "\"")) << key;

    start();
    // Fetched anew: the content that c refers to went away with the first application.
    auto& again = content();
    EXPECT_TRUE(again.timeDisplay->isShowing());
    EXPECT_FALSE(again.fileBrowser->isShowing());
    EXPECT_EQ(again.levelMeter->settings.getVariant(LevelMeter::peakHoldTimeId).toString(), stored);

    // The default layout is the first arrangement.
    again.perform(juce::ApplicationCommandTarget::InvocationInfo(commands::defaultLayout));
    EXPECT_FALSE(again.timeDisplay->isShowing());
    EXPECT_TRUE(again.fileBrowser->isShowing());
}

TEST_F(Shell, ASavedLayoutRoundTripsAndAppearsAmongTheUserLayouts)
{
    start();
    const auto file = config / "Velk Digital/Tessiva/Layouts/Editing.zelyt";
    // Stands in for the file dialog and answers the save as well as the load, both with the same
    // file. Returning true counts as the user's confirmation, and both times the dialog must start
    // in the user's layouts folder.
    ui::NativeFileChooser::showHook = [&](ui::NativeFileChooser& chooser, ui::FileChooserMode) {
        EXPECT_EQ(chooser.initialDirectory, file.parent_path().string());
        chooser.results.push_back(file.string());
        return true;
    };
    // The level meter is visible at first, so this toggle hides it. The saved layout then differs
    // from the default in a way that each later step can see.
    content().perform(juce::ApplicationCommandTarget::InvocationInfo(commands::showLevelMeter));
    ASSERT_FALSE(content().levelMeter->isShowing());
    content().perform(juce::ApplicationCommandTarget::InvocationInfo(commands::saveLayout));
    ASSERT_TRUE(std::filesystem::exists(file));
    ASSERT_EQ(application->getLayoutFiles(LayoutFileType::user).size(), 1);

    juce::ApplicationCommandInfo info(commands::userLayoutBase);
    content().getCommandInfo(commands::userLayoutBase, info);
    EXPECT_EQ(info.shortName, "Editing");

    // Goes back to the default before each load. Without that the meter would already be hidden,
    // and the checks after loading would pass even if nothing had been loaded.
    content().perform(juce::ApplicationCommandTarget::InvocationInfo(commands::defaultLayout));
    EXPECT_TRUE(content().levelMeter->isShowing());
    content().perform(juce::ApplicationCommandTarget::InvocationInfo(commands::loadLayout));
    EXPECT_FALSE(content().levelMeter->isShowing());
    content().perform(juce::ApplicationCommandTarget::InvocationInfo(commands::defaultLayout));
    EXPECT_TRUE(content().perform(juce::ApplicationCommandTarget::InvocationInfo(commands::userLayoutBase)));
    EXPECT_FALSE(content().levelMeter->isShowing());
}

TEST_F(Shell, StoredContainersReadBackWhatConvertsAndTellTheirListeners)
{
    start();
    PropertyContainer container;
    container.setProperty(1, int32_t(3), false);
    container.setProperty(2, 30.0, false);
    container.setProperty(3, true, false);
    container.setProperty(4, std::string("folder"), false);
    // Maps property ids to element names. Id 9 is not in the container, so saving must leave it
    // out, and loading must not create it.
    const BaseApplication::PropertyKeys keys{{1, "MODE"}, {2, "TIME"}, {3, "FLAG"}, {4, "PATH"}, {9, "ABSENT"}};
    application->savePropertiesToUserSettings(container, "GROUP", keys);
    const auto stored = application->getUserSettings()->getValue("GROUP");
    EXPECT_FALSE(stored.contains("ABSENT")) << stored;

    // Stored by another version: one bad number, an unknown key, a text
    // without its Value.
    application->getUserSettings()->setValue(
        "GROUP", "<GROUP><MODE Value=\"x\"/><TIME Value=\"45.5\"/><FOO Value=\"1\"/><FLAG Value=\"0\"/><PATH/></GROUP>");
    // Notes the ids in the order of the notifications. The rejected MODE must be missing from it,
    // as a value that was not changed is not announced.
    struct Heard : PropertyContainer::Listener
    {
        void propertyChanged(int id, const Variant&) override { ids.push_back(id); }
        std::vector<int> ids;
    } heard;
    container.addListener(&heard);
    // MODE "x" is no number, so 3 stays. TIME becomes 45.5 and FLAG false, FOO has no id and is
    // ignored, and PATH without a Value becomes the empty string, which counts as a change. Hence
    // the notifications 2, 3, 4.
    application->loadPropertiesFromUserSettings(container, "GROUP", keys);
    container.removeListener(&heard);
    EXPECT_EQ(container.getProperty<int32_t>(1), 3);
    EXPECT_DOUBLE_EQ(container.getProperty<double>(2), 45.5);
    EXPECT_FALSE(container.getProperty<bool>(3));
    EXPECT_EQ(container.getProperty<std::string>(4), "");
    EXPECT_FALSE(container.hasProperty(9));
    EXPECT_EQ(heard.ids, (std::vector<int>{2, 3, 4}));

    // A value that is no XML changes nothing.
    application->getUserSettings()->setValue("GROUP", "<GROUP");
    application->loadPropertiesFromUserSettings(container, "GROUP", keys);
    EXPECT_DOUBLE_EQ(container.getProperty<double>(2), 45.5);
}

// Copies the saved state out of the stream, so that two processors can be compared byte for byte
// and not just by their parameter values.
std::vector<uint8_t> stateBytes(audio::BaseAudioProcessor& processor)
{
    auto stream = std::make_shared<files::MemoryStream>();
    EXPECT_TRUE(processor.saveState(stream));
    return {stream->getData(), stream->getData() + stream->getLength()};
}

// Builds a state file in memory: a header, then one object list holding the processor's 16 byte
// identifier and its state. Identifier, state and leading bytes can be chosen separately, so each
// kind of bad file differs from a good one in one place.
std::vector<uint8_t> processorStateFile(const velk::UUID& id, const std::vector<uint8_t>& state, const char* magic)
{
    auto stream = std::make_shared<files::MemoryStream>();
    files::UbfWriter writer(stream);
    writer.writeHeader();
    writer.enterObjectList(processor_settings::fileUuid);
    const auto bytes = id.getBytes();
    writer.writeSingleObject(processor_settings::idUuid, bytes.data(), 16);
    writer.writeSingleObject(processor_settings::stateUuid, state.data(), static_cast<int>(state.size()));
    // The list has to be closed before the bytes are copied, so that the copy holds the finished
    // file.
    writer.exitObjectList();
    std::vector<uint8_t> file(stream->getData(), stream->getData() + stream->getLength());
    // Overwrites the first four bytes, so magic must have at least four characters. With "UBRX"
    // the rest of the file stays correct, which leaves the leading bytes as the one reason to
    // refuse it.
    std::memcpy(file.data(), magic, 4);
    return file;
}

// An effect with its settings side: one parameter, one preference (id 5) of
// its own, and a name that cannot be a file name as it is.
class SlashEffect : public audio::BaseAudioProcessor, public ProcessorSettingsManager
{
public:
    // The parameter is set up before it is put into slot 0, and preset handling starts once
    // parameter and preference exist. The slot keeps the address of a member, so it is tied to
    // this very object.
    SlashEffect()
    {
        amount.initialize("Amount", "dB", -20.0f, 20.0f, 0.0f, 1);
        setParameterSlot(0, &amount);
        setProperty(5, 1.0f, false);
        initializePresetHandling(this);
    }
    // The slash cannot stand in a file name. Files kept for this effect are therefore named
    // "EchoDelay", as the tests below write them.
    std::string getName() const override { return "Echo/Delay"; }
    UUID getUniqueIdentifier() const override { return {0x7E57A001, 0x0001, 0x4001, {1, 2, 3, 4, 5, 6, 7, 8}}; }
    audio::TypedProcessorParameter<float> amount;
};

// The same effect as a row of the engine's factory.
class FactoryEffect : public SlashEffect
{
public:
    // While the base constructor runs, virtual calls still reach SlashEffect, so its own call
    // works under that class's identifier. Calling again from here uses the identifier returned
    // below.
    FactoryEffect() { initializePresetHandling(this); } // under its own identifier
    UUID getUniqueIdentifier() const override { return audio::processor_ids::VolumeProcessor; }
};

TEST_F(Shell, AProcessorStateFileBringsItsProcessorBackWithItsState)
{
    start();
    // Makes the factory build the test effect for an identifier the engine knows. The dynamic_cast
    // below confirms that this row is in effect before the rest of the test relies on it.
    audio::EngineProcessorFactory::registerClass(audio::processor_ids::VolumeProcessor,
                                                 [] { return std::make_shared<FactoryEffect>(); });
    audio::EngineProcessorFactory factory(&application->pluginFormats, &application->knownPlugins);
    const auto original = factory.createProcessor(audio::processor_ids::VolumeProcessor);
    ASSERT_NE(dynamic_cast<FactoryEffect*>(original.get()), nullptr);
    original->setParameterValue(0, -3.5f);
    const auto state = stateBytes(*original);

    // Its panel's last state comes back, its last settings do not.
    const auto folder = BaseApplication::getLastSettingsFolder();
    // Derives the file name as the shell is expected to: the legal form of "Echo/Delay" is
    // "EchoDelay". The files planted under it must be found, or the width check below fails.
    const auto name = juce::File::createLegalFileName(juce::String::fromUTF8(original->getName().c_str()));
    ASSERT_TRUE(folder.getChildFile(name + ".uilast")
                    .replaceWithText("<UISETTINGS><Size Id=\"4096\" Value=\"432\"/></UISETTINGS>"));
    {
        // Last settings that differ from the state in the file.
        FactoryEffect used;
        // Stored as 12.0 while the state file holds -3.5. If the last settings were applied on top
        // of the file's state, the parameter check would see 12.0.
        used.setParameterValue(0, 12.0f);
        ASSERT_TRUE(used.exportToPresetFile(folder.getChildFile(name + ".last"), false));
    }
    std::vector<std::shared_ptr<audio::BaseAudioProcessor>> shown;
    // Safe pointers become null when their component is deleted, so keeping them here does not
    // prolong the life of a panel.
    std::vector<juce::Component::SafePointer<TestPanel>> panels;
    getShellParts().applyWindow.factory = [&](std::shared_ptr<audio::BaseAudioProcessor> p) {
        shown.push_back(p);
        auto window = std::make_unique<juce::Component>();
        auto* panel = new TestPanel(p.get());
        panels.emplace_back(panel);
        window->addAndMakeVisible(panel);
        window->setSize(300, 200);
        return window;
    };
    const auto write = [&](const char* name, const std::vector<uint8_t>& bytes) {
        const auto file = juce::File((temp.path() / name).string());
        EXPECT_TRUE(file.replaceWithData(bytes.data(), bytes.size()));
        return file;
    };
    content().loadFile(write("Step 1.tvstate", processorStateFile(original->getUniqueIdentifier(), state, "UBRF")));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->getUniqueIdentifier(), original->getUniqueIdentifier());
    // The bytes of the whole state are compared, which also covers anything that parameter 0 does
    // not show.
    EXPECT_EQ(stateBytes(*shown[0]), state);
    EXPECT_EQ(shown[0]->getParameterValue(0), original->getParameterValue(0)) << "the last settings were applied";
    ASSERT_EQ(panels.size(), 1u);
    EXPECT_EQ(panels[0]->getProperty<int32_t>(audio::ProcessorUI::widthProperty), 432);
    EXPECT_EQ(content().getApplyWindows().size(), 1u);
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("\n");

    // The first of four files that must be refused: unknown identifier, wrong leading bytes, no
    // file at all, and a state of four bytes that the effect rejects. Each gives the same alert,
    // and none opens a window, so the count stays at one.
    const velk::UUID unknown(0x01234567, 0x89AB, 0xCDEF, {1, 2, 3, 4, 5, 6, 7, 8});
    content().loadFile(write("Unknown.TVSTATE", processorStateFile(unknown, state, "UBRF")));
    content().loadFile(write("Magic.tvstate", processorStateFile(original->getUniqueIdentifier(), state, "UBRX")));
    content().loadFile(juce::File((temp.path() / "Missing.tvstate").string()));
    // A state the effect refuses opens nothing, rather than the effect at
    // its defaults.
    content().loadFile(write("Refused.tvstate",
                             processorStateFile(original->getUniqueIdentifier(), {0xde, 0xad, 0xbe, 0xef}, "UBRF")));
    EXPECT_EQ(shown.size(), 1u);
    EXPECT_EQ(errors, juce::StringArray({"Unable to load processor state", "Unable to load processor state",
                                         "Unable to load processor state", "Unable to load processor state"}));
}

// Two stores are involved. The last settings (.last) hold parameter values and are loaded just
// when showApplyWindow() is told to; the panel state (.uilast) holds sizes and preferences and is
// applied in both cases.
TEST_F(Shell, ApplyWindowsStartFromTheLastSettingsAndTheLastPanelState)
{
    start();
    const auto folder = BaseApplication::getLastSettingsFolder();
    {
        SlashEffect used;
        // Written by an effect that is gone before the windows open, so the value can reach them
        // through the file alone.
        used.setParameterValue(0, 7.5f);
        ASSERT_TRUE(used.exportToPresetFile(folder.getChildFile("EchoDelay.last"), false));
    }
    // Known ids, an unknown one, entries without an id or with no number, a
    // value that does not convert, and the processor's own preferences.
    ASSERT_TRUE(folder.getChildFile("EchoDelay.uilast").replaceWithText(
        "<UISETTINGS><a Id=\"4096\" Value=\"555\"/><b Id=\"9999\" Value=\"1\"/><c Value=\"3\"/>"
        "<d Id=\"4097x\" Value=\"300\"/><e Id=\"4097\" Value=\"tall\"/><f Id=\"4100\" Value=\"150\"/>"
        "<processorPreferences><p Id=\"5\" Value=\"0.25\"/><q Id=\"77\" Value=\"2\"/></processorPreferences>"
        "</UISETTINGS>"));

    std::vector<juce::Component::SafePointer<TestPanel>> panels;
    std::vector<juce::Component::SafePointer<juce::Component>> windows;
    getShellParts().applyWindow.factory = [&](std::shared_ptr<audio::BaseAudioProcessor> p) {
        auto window = std::make_unique<juce::Component>();
        auto* panel = new TestPanel(p.get());
        panels.emplace_back(panel);
        windows.emplace_back(window.get());
        window->addAndMakeVisible(panel);
        window->setSize(300, 200);
        return window;
    };
    // Two windows that ask for the last settings and one that does not. All three are separate
    // objects of the same effect and share its stored files.
    auto first = std::make_shared<SlashEffect>();
    auto second = std::make_shared<SlashEffect>();
    auto fresh = std::make_shared<SlashEffect>();
    content().showApplyWindow(first, true);
    content().showApplyWindow(second, true);
    content().showApplyWindow(fresh, false);
    uitest::pump(50);
    ASSERT_EQ(panels.size(), 3u);
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("\n");
    for (int i = 0; i < 3; ++i)
    {
        auto& panel = *panels[size_t(i)];
        // Id 4096 is the width and 4100 the scaling, so 555 and 150 arrive. The height is offered
        // twice in unusable form, as id "4097x" and as the value "tall". Reading "4097x" by its
        // leading digits would set it to 300.
        EXPECT_EQ(panel.getProperty<int32_t>(audio::ProcessorUI::widthProperty), 555) << i;
        EXPECT_EQ(panel.getProperty<int32_t>(audio::ProcessorUI::scalingProperty), 150) << i;
        EXPECT_NE(panel.getProperty<int32_t>(audio::ProcessorUI::heightProperty), 300) << i;
        EXPECT_FALSE(panel.hasProperty(9999));
        EXPECT_TRUE(windows[size_t(i)]->isShowing()) << "apply window " << i << " is not on the desktop";
    }
    EXPECT_FLOAT_EQ(first->getParameterValue(0), 7.5f);
    EXPECT_FLOAT_EQ(second->getParameterValue(0), 7.5f);
    // The default of 0 stays although "EchoDelay.last" holds 7.5, as this window was opened with
    // false. Its panel state and preference are loaded nonetheless.
    EXPECT_FLOAT_EQ(fresh->getParameterValue(0), 0.0f) << "last settings loaded without being asked";
    for (auto* effect : {first.get(), second.get(), fresh.get()})
    {
        // The effect has property 5, so the stored 0.25 replaces its 1.0. Property 77 is unknown
        // to it and must not be created by reading the file.
        EXPECT_FLOAT_EQ(effect->getProperty<float>(5), 0.25f);
        EXPECT_FALSE(effect->hasProperty(77));
    }
    // Two windows of one effect are independent.
    panels[0]->setProperty(audio::ProcessorUI::widthProperty, int32_t(400), true);
    EXPECT_EQ(panels[1]->getProperty<int32_t>(audio::ProcessorUI::widthProperty), 555);

    // A hidden window is deleted, the others stay.
    ASSERT_EQ(content().getApplyWindows().size(), 3u);
    // Hiding stands for closing. The deletion follows later from the message loop, since a window
    // cannot well be deleted inside its own visibility callback; hence the pump before the count.
    windows[1]->setVisible(false);
    uitest::pump(100);
    EXPECT_EQ(content().getApplyWindows().size(), 2u);
    EXPECT_EQ(windows[1].getComponent(), nullptr);
    EXPECT_NE(windows[0].getComponent(), nullptr);

    // A panel state that is no XML changes nothing; neither does a missing one.
    ASSERT_TRUE(folder.getChildFile("EchoDelay.uilast").replaceWithText("<UISETTINGS><a Id=\"4096\""));
    content().showApplyWindow(std::make_shared<SlashEffect>(), true);
    ASSERT_TRUE(folder.getChildFile("EchoDelay.uilast").deleteFile());
    content().showApplyWindow(std::make_shared<SlashEffect>(), true);
    // Three windows from before, plus one with the broken file and one with no file. The last two
    // must not show the stored width of 555 and must not raise an alert.
    ASSERT_EQ(panels.size(), 5u);
    for (size_t i = 3; i < 5; ++i)
        EXPECT_NE(panels[i]->getProperty<int32_t>(audio::ProcessorUI::widthProperty), 555) << i;
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("\n");

    // Without the window built, the user is told.
    getShellParts().applyWindow.factory = nullptr;
    content().showApplyWindow(std::make_shared<SlashEffect>(), true);
    EXPECT_EQ(errors, juce::StringArray({"The apply window is not built yet."}));

    // The open windows and their frames go with the main window.
    juce::Component::SafePointer<juce::Component> frame(windows[0]->getParentComponent());
    // The frame is the window's parent, so it has to be fetched before stop(). Afterwards
    // windows[0] is null and could no longer lead to it.
    ASSERT_NE(frame.getComponent(), nullptr);
    EXPECT_TRUE(frame->isOnDesktop());
    stop();
    EXPECT_EQ(windows[0].getComponent(), nullptr);
    EXPECT_EQ(frame.getComponent(), nullptr);
}

TEST(LastSettings, FileNamesLoseWhatAFileNameCannotHold)
{
    // The folder need not exist, as only names are put together here. "../../x" loses its slashes
    // and so stays directly inside the folder instead of climbing out of it; the colons of a
    // plug-in's identifier are dropped in the same way.
    const juce::File folder("/tmp/last");
    EXPECT_EQ(shellfiles::lastSettingsFile(folder, "Echo/Delay", ".last").getFileName(), "EchoDelay.last");
    EXPECT_EQ(shellfiles::lastSettingsFile(folder, "../../x", ".uilast").getParentDirectory(), folder);
    EXPECT_EQ(shellfiles::lastSettingsFile(folder, "LV2-urn:zam:Comp", ".last").getFileName(), "LV2-urnzamComp.last");
}

TEST_F(Shell, ANewRecordingOpensAtStartOnlyWhenNothingElseDid)
{
    // An option such as "-x" names no file, so the recording still opens. A file or a recovered
    // document takes its place, and then the tab list must not contain a recording as well.
    const struct
    {
        const char* commandLine;
        bool recovers;
        juce::StringArray tabs;
    } cases[] = {
        {"", false, {"Recording 1"}},
        {"/tmp/song.wav", false, {"song.wav"}},
        {"", true, {"Recovered"}},
        {"-x", false, {"Recording 1"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.commandLine) + (c.recovers ? " with a recovery" : ""));
        // start() is not used here: the factories and the recovery have to be filled in before the
        // main window opens, and the command line differs from case to case.
        auto& parts = getShellParts();
        parts.newRecording.factory = [](int number) -> BaseDocumentView* {
            return new TestView("Recording " + juce::String(number), false);
        };
        parts.clipViewFromFile.factory = [](const juce::File& f) -> BaseDocumentView* {
            return new TestView(f.getFileName(), false);
        };
        if (c.recovers)
            parts.recoverFiles.factory = [](MainWindowContent& content) {
                content.addDocument(new TestView("Recovered", true));
            };
        application = std::make_unique<TessivaApplication>();
        ASSERT_TRUE(application->onStartUp(false, false));
        application->getUserSettings()->setValue(UpdateNotificationComponent::serverSetting, "http://127.0.0.1:9");
        application->openMainWindow(c.commandLine);
        uitest::pump(50);
        juce::StringArray tabs;
        for (int i = 0; i < content().getDocumentTabPane().getNumTabs(); ++i)
            tabs.add(content().getDocumentTabPane().getTabComponent(i)->getName());
        EXPECT_EQ(tabs, c.tabs);
        // Stopping asks about the recovered, modified view. The two integers live until the end of
        // this round, so they are still there when stop() runs.
        int questions = 0, answer = 2; // the recovered one closes without saving
        answerQuestions(questions, answer);
        stop();
        // Clears the recovery factory. Without this, the case after the recovery would recover a
        // document too and get no new recording.
        getShellParts() = ShellParts{};
    }
}

TEST(CommandLine, TokensSplitAtBlanksOutsideQuotes)
{
    // Quotes stay part of their token, and each blank outside them ends one. Two blanks in a row
    // or one at the end thus give an empty token, and "\r\n" counts as two separators: "b", "",
    // "c". An empty line gives no token at all.
    const struct
    {
        const char* line;
        juce::StringArray tokens;
    } cases[] = {
        {"", {}},
        {"a b", {"a", "b"}},
        {"-psn \"/x/with blank.wav\" ~/t.wav plain.wav", {"-psn", "\"/x/with blank.wav\"", "~/t.wav", "plain.wav"}},
        {"a  b", {"a", "", "b"}},
        {"a ", {"a", ""}},
        {"a\tb\r\nc", {"a", "b", "", "c"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MainWindowContent::tokenizeCommandLine(c.line), c.tokens) << c.line;
}

TEST_F(Shell, CommandLineFilesOpenFromHomeWorkingFolderAndAbsolutePaths)
{
    start();
    juce::StringArray opened;
    // Returning null keeps tabs out of the test; the full path handed to the factory is what
    // counts.
    getShellParts().clipViewFromFile.factory = [&](const juce::File& f) -> BaseDocumentView* {
        opened.add(f.getFullPathName());
        return nullptr;
    };
    // The working folder and HOME are the same here, so "~/t.wav" and "plain.wav" are both
    // expected in the temporary folder. The token with a leading dash is skipped, and the quotes
    // are removed from the absolute path.
    testsupport::ScopedWorkingDirectory cwd(temp.path());
    content().parseCommandLine("-psn_0 \"/x/with blank.wav\" ~/t.wav plain.wav");
    const auto home = juce::File(temp.path().string());
    juce::StringArray expected;
    expected.add("/x/with blank.wav");
    expected.add(home.getChildFile("t.wav").getFullPathName());
    expected.add(home.getChildFile("plain.wav").getFullPathName());
    EXPECT_EQ(opened, expected);

    // Handed over by another launch: its folder, not this process's.
    opened.clear();
    // With a folder given, the relative d.wav is looked up there, not in the working folder set
    // above. The tilde still leads to HOME, and an absolute path stays as it is.
    content().parseCommandLine("-x \"/tmp/w/a b.wav\" ~/c.wav d.wav", juce::File("/tmp/w"));
    juce::StringArray handed;
    handed.add("/tmp/w/a b.wav");
    handed.add(home.getChildFile("c.wav").getFullPathName());
    handed.add("/tmp/w/d.wav");
    EXPECT_EQ(opened, handed);

    // Empty tokens between or after names name no file: nothing opens the
    // working folder itself.
    opened.clear();
    // The tokens are "a.wav", "", "b.wav" and "". Joined to the folder, an empty one would give
    // "/tmp/w" itself, so the two empty ones have to be dropped.
    content().parseCommandLine("a.wav  b.wav ", juce::File("/tmp/w"));
    EXPECT_EQ(opened, juce::StringArray({"/tmp/w/a.wav", "/tmp/w/b.wav"}));
    EXPECT_EQ(errors.size(), 0);
}
// A CD project's pauses: negative, endless and wordy ones read as none, huge
// ones are kept for the burn to refuse; a missing one is the default.
TEST(CdProjectFiles, PausesThatTheTableRefusesReadAsNone)
{
    const std::pair<const char*, double> cases[] = {{"0.5", 0.5}, {"-5", 0.0},      {"inf", 0.0}, {"nan", 0.0},
                                                    {"abc", 0.0}, {"1e300", 1e300}, {"0", 0.0}};
    for (const auto& [text, expected] : cases)
    {
        std::vector<shellfiles::CdTrackEntry> tracks;
        // The element names are in capitals here and in mixed case in the album test above, so
        // reading must not depend on their case.
        const juce::String xml = juce::String("<CDPROJECT><TRACKLIST><TRACK><SOURCE filepath=\"a.wav\" pause=\"") + text
                                 + "\" isrc=\"USABC2600001\"/></TRACK></TRACKLIST></CDPROJECT>";
        // A bad pause does not spoil the project: the result is ok and the track is kept with its
        // code, only without a pause.
        ASSERT_EQ(shellfiles::readCdProject(xml, tracks), shellfiles::CdProjectResult::ok) << text;
        ASSERT_EQ(tracks.size(), 1u) << text;
        // An exact comparison is meant. It also catches a "nan" that gets through, because a NaN
        // equals nothing, not even itself.
        EXPECT_EQ(tracks[0].pause, expected) << text;
        EXPECT_EQ(tracks[0].isrc, "USABC2600001");
    }
}
} // namespace
} // namespace velk

// The application object in this process: what the settings file holds after
// a start, stored values that are checked, the interface language, the
// command table, quitting on signals, the splash screen, help, the audio save
// panel, and a second launch of the real program handing over its files.

#include "Applications/Tessiva/BaseApplication.h"
#include "engine/HostedPluginFormats.h"
#include "engine/ui/PlugInMenus.h"
#include "core/audio/CompositeAudioProcessor.h"
#include "engine/ui/ApplyProcessorComponent.h"
#include "engine/ui/ChainProcessor.h"
#include "Applications/Tessiva/CrashReport.h"
#include "Applications/Tessiva/MainWindow.h"
#include "Applications/Tessiva/MainWindowContent.h"
#include "Applications/Tessiva/NewDocuments.h"
#include "Applications/Tessiva/PlugInManagerWindow.h"
#include "Applications/Tessiva/SaveAudioChooser.h"
#include "Applications/Tessiva/ShellCommands.h"
#include "Applications/Tessiva/SplashScreen.h"
#include "Applications/Tessiva/TessivaApplication.h"
#include "Applications/Tessiva/UserLanguage.h"
#include "Applications/Tessiva/tests/support/PluginFolders.h"
#include "core/LanguageCode.h"
#include "core/Localization.h"
#include "core/PropertiesXml.h"
#include "core/PropertyContainer.h"
#include "core/audio/NumberFormat.h"
#include "core/tests/support/ScopedGuards.h"
#include "document/TemporarySegmentManager.h"
#include "core/tests/support/TemporaryFolder.h"
#include "ui/tests/support/GuiTestSupport.h"
#include "ui/widgets/FloatingDesktopWindow.h"
#include "ui/widgets/TimeString.h"
#include "workspace/NativeFileChooser.h"

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <set>
#include <thread>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velk
{
namespace
{
// Notes each close question in the test's own list before answering it, so the list shows the
// order of asking even when the answer is a refusal. The list is held by reference and must live
// as long as the view can be asked.
class TestView : public BaseDocumentView
{
public:
    TestView(const juce::String& name, bool refuses, std::vector<juce::String>& asked)
        : refuse(refuses), questions(asked)
    {
        setName(name);
    }
    bool saveToDefault() override { return true; }
    bool isContentModified() override { return false; }
    bool queryClose() override
    {
        questions.push_back(getName());
        return !refuse;
    }
    // A count rather than a flag, so that a test can tell one notification from a repeated one.
    void becameCurrent() override { ++becameCurrentCalls; }
    bool refuse;
    std::vector<juce::String>& questions;
    int becameCurrentCalls = 0;
};

// Runs the application object with its home, configuration, data, cache and runtime folders below
// one temporary folder. A test first prepares files and variables, then calls start(). To read the
// settings file it calls stop() first, because the shutdown writes it. A further start() in the
// same test shows what a second launch takes back from disk.
class Application : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(uitest::startPrivateDisplay(), "") << "private X server";
        home = temp.path() / "home";
        config = temp.path() / "config";
        data = temp.path() / "data";
        cache = temp.path() / "cache";
        runtime = temp.path() / "runtime";
        // Just these two are made here. The configuration, data and cache folders are left missing
        // on purpose, as on a new account, so that the start has to create what it needs.
        std::filesystem::create_directories(home);
        std::filesystem::create_directories(runtime);
        setVariable("HOME", home.string());
        setVariable("XDG_CONFIG_HOME", config.string());
        setVariable("XDG_DATA_HOME", data.string());
        setVariable("XDG_CACHE_HOME", cache.string());
        setVariable("XDG_RUNTIME_DIR", runtime.string());
        setVariable("LANG", "en_US.UTF-8");
        // The language lookup asks these three before LANG, so values from the shell that runs the
        // tests would override the line above.
        for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"})
            setVariable(name, "");
        // The container is a global shared by all tests of the process. Without a fresh one,
        // values set by an earlier test would look like settings of this one.
        editing::properties::_gPropertiesContainer = PropertyContainer();
        BaseApplication::errorHook = [this](const juce::String& text) { errors.add(text); };
        // A quit shows up as a count, so a test can check both that one happened and that none
        // did.
        TessivaApplication::stopLoopHook = [this] { ++stops; };
    }

    void TearDown() override
    {
        // The application goes down while the hooks still stand, so errors of the shutdown are
        // collected too. Both hooks set in SetUp capture this fixture and must be gone before it
        // is.
        stop();
        BaseApplication::errorHook = nullptr;
        TessivaApplication::stopLoopHook = nullptr;
        ui::NativeFileChooser::showHook = nullptr;
        SaveAudioChooser::settingsDialogHook = nullptr;
        getShellParts() = ShellParts{};
        // Translations are process-wide as well: the German texts loaded by one test would
        // otherwise change the command names another test compares.
        juce::LocalisedStrings::setCurrentMappings(nullptr);
        localization::initTranslation({});
    }

    void setVariable(const char* name, const std::string& value)
    {
        variables.push_back(std::make_unique<testsupport::ScopedEnvironmentVariable>(name, value));
    }

    void start(bool splash = false)
    {
        // Not every test can use this helper. Those that look at the splash before the main window
        // opens, or that need the audio engine (the second argument of onStartUp), make the
        // application themselves.
        application = std::make_unique<TessivaApplication>();
        ASSERT_TRUE(application->onStartUp(splash, false));
        application->openMainWindow({});
        uitest::pump(50);
    }

    void stop()
    {
        // Tests stop the application themselves and TearDown does so again, so a second call must
        // do nothing. A test that shuts the application down by hand has to reset the pointer for
        // the same reason.
        if (application == nullptr)
            return;
        application->shutdown();
        application.reset();
    }

    juce::File settingsFile() const { return juce::File((config / "Velk Digital/Tessiva7.xml").string()); }

    // The stored element of a key of the settings file.
    std::unique_ptr<juce::XmlElement> stored(const juce::String& key) const
    {
        // Parsed anew from disk at each call, so the result is what was really written and not
        // what the running application holds. Null covers a missing or unreadable file, an absent
        // key and a key without content.
        auto root = juce::parseXML(settingsFile());
        if (root == nullptr)
            return nullptr;
        // The element is copied because the parsed tree it belongs to is destroyed on return.
        for (auto* value : root->getChildWithTagNameIterator("VALUE"))
            if (value->getStringAttribute("name") == key)
                return value->getFirstChildElement() != nullptr
                           ? std::make_unique<juce::XmlElement>(*value->getFirstChildElement())
                           : nullptr;
        return nullptr;
    }

    void writeSettings(const juce::String& editingSettings)
    {
        // The application has not run yet when a test calls this, so the folder may be missing.
        // The file is replaced as a whole: after this call it holds the editing settings and no
        // other key.
        std::filesystem::create_directories(config / "Velk Digital");
        ASSERT_TRUE(settingsFile().replaceWithText(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES><VALUE name=\"EDITINGSETTINGS\">" +
            editingSettings + "</VALUE></PROPERTIES>\n"));
    }

    // A fake desktop opener first on PATH that notes each target in a file.
    juce::File fakeOpener()
    {
        const auto bin = temp.path() / "bin";
        std::filesystem::create_directories(bin);
        const juce::File script((bin / "xdg-open").string());
        const juce::File log((temp.path() / "opened.txt").string());
        // The line end is given explicitly because JUCE writes carriage return and line feed by
        // default, and the kernel would then look for an interpreter whose name ends in a carriage
        // return. The script appends, so several openings give several lines until the log is
        // deleted.
        script.replaceWithText("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log.getFullPathName() + "'\n", false, false, "\n");
        script.setExecutePermission(true);
        // The script's folder goes in front, so a desktop opener installed on the machine is not
        // the one found, while the other programs stay reachable.
        setVariable("PATH", bin.string() + ":" + juce::SystemStats::getEnvironmentVariable("PATH", "/usr/bin").toStdString());
        return log;
    }

    MainWindowContent& content() { return *application->getMainWindowContent(); }
    PropertyContainer& settings() { return editing::properties::_gPropertiesContainer; }

    // Declared first and so destroyed last: the folder outlives the environment guards and the
    // application, which both refer to paths in it.
    uitest::TempFolder temp;
    std::filesystem::path home, config, data, cache, runtime;
    std::vector<std::unique_ptr<testsupport::ScopedEnvironmentVariable>> variables;
    std::unique_ptr<TessivaApplication> application;
    juce::StringArray errors;
    int stops = 0;
};

TEST_F(Application, AFirstStartWritesEveryListTheTwentyEditingSettingsAndTheFormatKeys)
{
    std::filesystem::create_directories(config);
    std::filesystem::create_directories(home / "Songs");
    // The music folder comes from this file with $HOME replaced, which is where the expected
    // LASTMEDIAFOLDER below, the home folder plus /Songs, gets its value.
    juce::File((config / "user-dirs.dirs").string()).replaceWithText("# written by xdg-user-dirs-update\nXDG_MUSIC_DIR=\"$HOME/Songs\"\n");
    // A German locale rather than the fixture's English one, so the stored language has to come
    // from the environment. It ends up as USERINTERFACELANGUAGE 1.
    setVariable("LANG", "de_CH.UTF-8");
    start();
    // The checks below read the file, so the application is ended first to have it written.
    stop();

    for (const char* key : {"PLUGINLIST64", "RECENTFILES", "RECENT-PLUGINS", "SHORTCUTS"})
        EXPECT_NE(stored(key), nullptr) << key;
    const auto editing = stored("EDITINGSETTINGS");
    ASSERT_NE(editing, nullptr);
    // A vector and not a map, because the order counts as well: the loop compares the n-th child
    // of the stored element with the n-th pair here. Paths are built from the fixture's folders,
    // numbers are the exact texts written, such as six decimals for a floating-point value.
    const std::vector<std::pair<juce::String, juce::String>> expected = {
        {"TEMPORARYFOLDERPATH", juce::String(cache.string()) + "/Velk Digital/"},
        {"TIMEMODE", "0"},
        {"LASTMEDIAFOLDER", juce::String(home.string()) + "/Songs"},
        {"LASTCHAINFOLDER", juce::String(data.string()) + "/Velk Digital/Chains"},
        {"PLAYBACKSCROLLMODE", "3"},
        {"ZOOMONMOUSECURSOR", "0"},
        {"AUTOCLOSEAFTERPROCESS", "1"},
        {"WAVEFORMCHANNELSELECTION", "1"},
        {"DRAGDROPEDITING", "1"},
        {"MAXVALIDATIONTIME", "30.000000"},
        {"USERINTERFACELANGUAGE", "1"},
        {"CHECKFORUPDATESONSTART", "1"},
        {"PLUGINSORTING", "2"},
        {"ALWAYSPLAYFROMCURSOR", "0"},
        {"USEOPENGL", "0"},
        {"USEGPUWHISPER", "1"},
        {"WHISPERDEVICEID", "0"},
        {"WHISPERMODELFILE", juce::String(data.string()) + "/Velk Digital/AIModels/ggml-tiny.en.bin"},
        {"OUTPUTVOLUME", "0.000000"},
        {"SHOWTOOLTIPS", "1"}};
    // Fatal, since the loop below uses the child's index for the expected list and an extra child
    // would read past its end.
    ASSERT_EQ(editing->getNumChildElements(), static_cast<int>(expected.size()));
    for (int i = 0; i < editing->getNumChildElements(); ++i)
    {
        const auto* child = editing->getChildElement(i);
        EXPECT_EQ(child->getTagName(), expected[static_cast<size_t>(i)].first) << i;
        EXPECT_EQ(child->getStringAttribute("Value"), expected[static_cast<size_t>(i)].second)
            << expected[static_cast<size_t>(i)].first;
        // Value is the single attribute: anything else written beside it would fail here although
        // the value itself is right.
        EXPECT_EQ(child->getNumAttributes(), 1) << expected[static_cast<size_t>(i)].first;
    }

    // Every format that declares settings has its key.
    files::MediaFileFormatManager formats;
    // A manager of the test's own, since the application is already gone. It registers the default
    // formats afresh and serves only to list the keys to look for.
    formats.registerDefaultFileFormats();
    int formatsWithSettings = 0;
    for (const auto& format : formats.getFileFormats())
        if (!format->getSettingsKeyList().empty())
        {
            ++formatsWithSettings;
            EXPECT_NE(stored(juce::String(format->getSettingsGroupName())), nullptr) << format->getSettingsGroupName();
        }
    // Without this the loop would pass when no format declared any setting, having checked
    // nothing.
    EXPECT_GT(formatsWithSettings, 0);

    // Folders are the XDG ones; nothing lands where a desktop of another kind keeps them.
    for (const char* folder : {"Velk Digital/LastSettings", "Velk Digital/Tessiva/Layouts"})
        EXPECT_TRUE(std::filesystem::is_directory(config / folder)) << folder;
    EXPECT_TRUE(std::filesystem::is_directory(data / "Velk Digital/Chains"));
    EXPECT_TRUE(std::filesystem::is_directory(cache / "Velk Digital"));
    EXPECT_FALSE(std::filesystem::exists(home / "Library"));
    EXPECT_FALSE(std::filesystem::exists(home / "Velk Digital"));
}

TEST_F(Application, StoredValuesAreCheckedAndChildrenOfOtherVersionsDisappear)
{
    setVariable("LANG", "nl_BE.UTF-8");
    // Each child stands for one case. TIMEMODE "x" is no number and language 99 is out of range,
    // so both fall back. PLUGINSORTING 0 is a number but is replaced too. 45.5 and scroll mode 1
    // are valid and stay. FOO is no known setting and must be gone from the file after the next
    // write.
    writeSettings("<EDITINGSETTINGS><TIMEMODE Value=\"x\"/><MAXVALIDATIONTIME Value=\"45.5\"/>"
                  "<PLAYBACKSCROLLMODE Value=\"1\"/><USERINTERFACELANGUAGE Value=\"99\"/><PLUGINSORTING Value=\"0\"/>"
                  "<FOO Value=\"7\"/><SHOWTOOLTIPS Value=\"0\"/></EDITINGSETTINGS>");
    // Collects the scroll modes in the order they are told, so the test sees the steps and not
    // just the final value.
    struct Heard : PropertyContainer::Listener
    {
        void propertyChanged(int id, const Variant& value) override
        {
            if (id == editing_settings::playbackScrollMode)
                modes.push_back(value.get<editing_settings::PlaybackScrollMode>());
        }
        std::vector<int> modes;
    } heard;
    // Added before the start, because the default is set during it and would be missed afterwards.
    // It is taken off right after, as the global container lives longer than this local object.
    settings().addListener(&heard);
    start();
    settings().removeListener(&heard);

    // The fallback given to getProperty differs from the expected value here and in the checks
    // below. A property that was never set would therefore return the fallback and fail, instead
    // of passing by accident.
    EXPECT_EQ(settings().getProperty<TimeMode>(editing_settings::timeMode, minSecMs), hourMinSecMs);
    EXPECT_DOUBLE_EQ(settings().getProperty<double>(editing_settings::maxValidationTime, 0.0), 45.5);
    EXPECT_EQ(heard.modes, (std::vector<int>{3, 1})) << "the default, then the stored value, each told";
    EXPECT_EQ(settings().getProperty<localization::Language>(editing_settings::userInterfaceLanguage,
                                                             localization::English),
              localization::Dutch);
    EXPECT_EQ(settings().getProperty<editing_settings::PlugInMenuSorting>(editing_settings::pluginSorting,
                                                                           editing_settings::formatCategory),
              editing_settings::formatManufacturer);
    EXPECT_EQ(application->tooltipWindow, nullptr) << "the stored tooltip setting applies";
    stop();

    const auto editing = stored("EDITINGSETTINGS");
    ASSERT_NE(editing, nullptr);
    // The file is corrected as well, not just the values in memory: "x" comes back as 0, and
    // language 99 as 8, the Dutch taken from nl_BE.
    EXPECT_EQ(editing->getChildByName("TIMEMODE")->getStringAttribute("Value"), "0");
    EXPECT_EQ(editing->getChildByName("MAXVALIDATIONTIME")->getStringAttribute("Value"), "45.500000");
    EXPECT_EQ(editing->getChildByName("PLAYBACKSCROLLMODE")->getStringAttribute("Value"), "1");
    EXPECT_EQ(editing->getChildByName("USERINTERFACELANGUAGE")->getStringAttribute("Value"), "8");
    EXPECT_EQ(editing->getChildByName("PLUGINSORTING")->getStringAttribute("Value"), "2");
    EXPECT_EQ(editing->getChildByName("FOO"), nullptr);
    // Seven children went in and twenty come out: the missing settings are filled in with their
    // defaults and FOO is dropped.
    EXPECT_EQ(editing->getNumChildElements(), 20);

    // A settings file that cannot be read gives the defaults and is kept
    // aside, each under a name of its own: text that is no XML, and XML on
    // which JUCE's own reader never returns (an instruction inside the
    // document), asks for ever more memory (entities declared inline) or
    // copies a value again for every reference in it (minutes for this one).
    const juce::String damaged[] = {
        "not < xml at all",
        "<?xml version=\"1.0\"?> <PROPERTIES><?x?>text</PROPERTIES>",
        "<!DOCTYPE PROPERTIES [<!ENTITY e \"x\">]><PROPERTIES><VALUE name=\"A\" val=\"&e;\"/></PROPERTIES>",
        "<PROPERTIES><VALUE name=\"A\" val=\"" + juce::String::repeatedString("&amp;", 1500000)
            + "\"/></PROPERTIES>",
    };
    const juce::File folder = settingsFile().getParentDirectory();
    for (int i = 0; i < int(std::size(damaged)); ++i)
    {
        // The last text is 1,500,000 times the five characters of "&amp;", 7.5 million in all. The
        // trace shows just its start, or a failure would print the whole of it.
        SCOPED_TRACE(damaged[i].substring(0, 120));
        // The damaged text has to be written after the stop, because the shutdown writes the
        // settings file and would replace it. In the first round the application is already gone
        // and this does nothing.
        stop();
        ASSERT_TRUE(settingsFile().replaceWithText(damaged[i]));
        // Without a new container the values of the round before would still be there and the
        // defaults checked below would prove nothing.
        editing::properties::_gPropertiesContainer = PropertyContainer();
        const auto began = std::chrono::steady_clock::now();
        start();
        // Guards against slow reading rather than a wrong result. A reader that never returned
        // would hang the test in start() and not get here.
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
        EXPECT_DOUBLE_EQ(settings().getProperty<double>(editing_settings::maxValidationTime, 0.0), 30.0);
        EXPECT_EQ(settings().getProperty<editing_settings::PlaybackScrollMode>(editing_settings::playbackScrollMode,
                                                                               editing_settings::noScrolling),
                  editing_settings::pageJumps);
        const auto kept = folder.findChildFiles(juce::File::findFiles, false, "Tessiva7.unreadable*.xml");
        // One more file per round: a later damaged file must not overwrite an earlier one. After
        // the third round there are three, each holding its own text.
        ASSERT_EQ(kept.size(), i + 1);
        bool found = false;
        // The names and the order of the listing are left open, so any of the files may be the one
        // of this round.
        for (const auto& f : kept)
            found = found || f.loadFileAsString() == damaged[i];
        EXPECT_TRUE(found) << "the damaged file is kept as it was";
    }
}

TEST_F(Application, PluginListsAndRecentFilesComeBackInTheirOrder)
{
    start();
    // Fills in name, format, path and both ids, so that two descriptions never give the same
    // identifier. The files do not exist; the lists are expected to keep the entries all the same.
    auto describe = [](const char* name, int id) {
        juce::PluginDescription d;
        d.name = name;
        d.pluginFormatName = "VST3";
        d.fileOrIdentifier = juce::String("/usr/lib/vst3/") + name + ".vst3";
        d.uniqueId = id;
        d.deprecatedUid = id;
        return d;
    };
    const auto p = describe("Plate", 11), q = describe("Quiet", 22), gone = describe("Gone", 33);
    application->knownPlugins.addType(p);
    application->knownPlugins.addType(q);
    application->knownPlugins.addToBlacklist("/usr/lib/vst3/Broken.vst3");
    // Each added one is the most recent: the list reads p, gone, q.
    g_recentPlugInsList.addPlugIn(q);
    // This one is put in the recent list but not among the known plug-ins, which makes it the
    // entry to be dropped at the next start.
    g_recentPlugInsList.addPlugIn(gone); // no longer known at the next start
    g_recentPlugInsList.addPlugIn(p);
    for (const char* name : {"A.wav", "B.wav", "C.wav"}) // C is the most recent
        application->recentFiles.addFile(juce::File((home / name).string()));
    stop();

    const auto recent = stored("RECENT-PLUGINS");
    ASSERT_NE(recent, nullptr);
    EXPECT_EQ(recent->getTagName(), "PLUGIN-LIST");
    ASSERT_EQ(recent->getNumChildElements(), 3);
    // The recent plug-ins are stored newest first: Plate was added last and stands at 0, Quiet was
    // added first and stands at 2.
    EXPECT_EQ(recent->getChildElement(0)->getStringAttribute("id"), p.createIdentifierString());
    EXPECT_EQ(recent->getChildElement(2)->getStringAttribute("id"), q.createIdentifierString());
    const auto files = stored("RECENTFILES");
    ASSERT_NE(files, nullptr);
    // The recent files are stored the other way round, oldest first: A.wav at 0 and C.wav at 2.
    // The loaded list below has C.wav at 0 again, so the order must survive being turned twice.
    EXPECT_EQ(files->getChildElement(0)->getAllSubText(), juce::String((home / "A.wav").string()));
    EXPECT_EQ(files->getChildElement(2)->getAllSubText(), juce::String((home / "C.wav").string()));

    start();
    // Two types, since Gone was never a known one. The plug-in on the blacklist is kept separately
    // and is not counted.
    EXPECT_EQ(application->knownPlugins.getNumTypes(), 2);
    EXPECT_TRUE(application->knownPlugins.getBlacklistedFiles().contains("/usr/lib/vst3/Broken.vst3"));
    // Three entries were stored and two come back. The size check is fatal because the next lines
    // index the list.
    ASSERT_EQ(g_recentPlugInsList.getEntries().size(), 2u);
    EXPECT_EQ(g_recentPlugInsList.getEntries()[0].name, "Plate");
    EXPECT_EQ(g_recentPlugInsList.getEntries()[1].name, "Quiet");
    ASSERT_EQ(application->recentFiles.getNumFiles(), 3);
    EXPECT_EQ(application->recentFiles.getFile(0).getFileName(), "C.wav");
    EXPECT_EQ(application->recentFiles.getFile(2).getFileName(), "A.wav");
}

TEST_F(Application, TheTemporaryFolderSettingReachesTheTemporaryStoreAndTooltipsFollowTheirSetting)
{
    const auto scratch = temp.path() / "scratch";
    writeSettings("<EDITINGSETTINGS><TEMPORARYFOLDERPATH Value=\"" + juce::String(scratch.string()) +
                  "/\"/></EDITINGSETTINGS>");
    start();
    // The path is compared with its closing slash, as it was stored.
    EXPECT_EQ(audio::TemporarySegmentManager::getTemporaryFolder().getFullPath(), scratch.string() + "/");
    const auto other = (temp.path() / "other/").string();
    settings().setProperty(editing_settings::temporaryFolderPath, other, true);
    // No restart and no preferencesChanged() in between: the change of the property alone has to
    // reach the temporary store.
    EXPECT_EQ(audio::TemporarySegmentManager::getTemporaryFolder().getFullPath(), other);

    EXPECT_NE(application->tooltipWindow, nullptr);
    settings().setProperty(editing_settings::showTooltips, false, true);
    // The tooltip window is looked at after this call, which is what makes or removes it according
    // to the setting. The test goes off and on again to cover both directions.
    application->preferencesChanged();
    EXPECT_EQ(application->tooltipWindow, nullptr);
    settings().setProperty(editing_settings::showTooltips, true, true);
    application->preferencesChanged();
    EXPECT_NE(application->tooltipWindow, nullptr);
    stop();
    // The store's folder is static and would keep pointing into this test's temporary folder for
    // the tests that follow.
    audio::TemporarySegmentManager::setTemporaryFolder(files::File());
}

TEST_F(Application, TheEngineTakesThePlaybackSettingsAtStartAndAtEveryChange)
{
    writeSettings("<EDITINGSETTINGS><ALWAYSPLAYFROMCURSOR Value=\"1\"/><OUTPUTVOLUME Value=\"-6.5\"/></EDITINGSETTINGS>");
    // Not start(), because the audio engine is wanted here: the second argument of onStartUp is
    // true.
    application = std::make_unique<TessivaApplication>();
    ASSERT_TRUE(application->onStartUp(false, true));
    ASSERT_NE(application->audioIO, nullptr) << "the engine is made without a device";
    // Reads the engine's own settings back through the XML it writes, and so shows what the engine
    // holds and not what the global container says. The two properties are put into the container
    // first, which gives them their types before the XML is read. The element returned by the
    // engine belongs to the caller.
    auto engine = [&] {
        std::unique_ptr<juce::XmlElement> xml(application->audioIO->createEditingSettingsXml());
        PropertyContainer values;
        values.setProperty(editing_settings::alwaysPlayFromCursor, false, false);
        values.setProperty(editing_settings::outputVolume, 0.0f, false);
        PropertiesXml::propertiesFromXml(xml.get(), &values);
        return std::make_pair(values.getProperty<bool>(editing_settings::alwaysPlayFromCursor, false),
                              values.getProperty<float>(editing_settings::outputVolume, 0.0f));
    };
    // The volumes -6.5 and -1.25 are exact in binary floating point, so comparing them with == is
    // reliable.
    EXPECT_EQ(engine(), std::make_pair(true, -6.5f));
    settings().setProperty(editing_settings::outputVolume, -1.25f, true);
    settings().setProperty(editing_settings::alwaysPlayFromCursor, false, true);
    EXPECT_EQ(engine(), std::make_pair(false, -1.25f));
    application->openMainWindow({});
    uitest::pump(50);
}

TEST_F(Application, FoldersThatCannotBeMadeAreReportedAndTheStartGoesOn)
{
    // Plain files stand where the cache and the data folders would go.
    ASSERT_TRUE(juce::File(cache.string()).replaceWithText("x"));
    // A plain file in the place of a folder makes the creation fail for every user. Taking away
    // write permission would not stop root, and another test in this file needs root.
    ASSERT_TRUE(juce::File(data.string()).replaceWithText("x"));
    const auto stored = temp.path() / "scratch/deep/er";
    writeSettings("<EDITINGSETTINGS><TEMPORARYFOLDERPATH Value=\"" + juce::String(stored.string()) +
                  "/\"/></EDITINGSETTINGS>");
    // Captured from before the start, because the messages are written during it. They go to the
    // error output and not to the error hook.
    testing::internal::CaptureStderr();
    start();
    const auto text = testing::internal::GetCapturedStderr();
    EXPECT_NE(text.find("Cannot make the folder for temporary files in " + cache.string()), std::string::npos) << text;
    EXPECT_NE(text.find("Cannot make the folder " + (data / "Velk Digital/Chains").string()), std::string::npos) << text;
    // None of the three levels scratch, deep and er existed before, so creating just the last one
    // would fail.
    EXPECT_TRUE(std::filesystem::is_directory(stored)) << "the stored temporary folder is made with its parents";
    EXPECT_NE(application->getMainWindow(), nullptr);
}

TEST_F(Application, TheApplyWindowOpensWithTheProcessorsPanelAndGoesWhenHidden)
{
    start();
    installShellDialogs(getShellParts()); // as the program's start does
    ASSERT_TRUE(getShellParts().applyWindow.isFilled());
    auto chain = std::make_shared<audio::ChainProcessor>(nullptr, nullptr);
    application->showApplyWindow(chain, false);
    ASSERT_EQ(content().getApplyWindows().size(), 1u);
    // The content keeps its windows as plain components. The cast shows that the installed factory
    // made the engine's window, and gives access to its panels.
    auto* window = dynamic_cast<audio::ApplyProcessorComponent*>(content().getApplyWindows()[0].get());
    ASSERT_NE(window, nullptr) << "the shell opens the engine's apply window";
    EXPECT_EQ(window->getProcessor(), chain);
    EXPECT_NE(window->getProcessorPanel(), nullptr);
    EXPECT_TRUE(window->isShowing());
    EXPECT_EQ(window->getTransportPanel().mainButton.getButtonText(), "Process");
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("\n");
    // Hidden, it goes once the callback that hid it is over.
    window->setVisible(false);
    // After this pump the window is expected to be deleted, so the pointer must not be used any
    // more. Just the content's list is checked.
    uitest::pump(100);
    EXPECT_TRUE(content().getApplyWindows().empty());
}

// A view that hears of changes of the plug-in list.
class ListeningView : public TestView, public juce::ChangeListener
{
public:
    ListeningView(const juce::String& name, std::vector<juce::String>& asked, int& heard)
        : TestView(name, false, asked), count(heard)
    {
    }
    void changeListenerCallback(juce::ChangeBroadcaster*) override { ++count; }
    // The counter belongs to the test and not to the view: one of the two views is closed and
    // destroyed, and its count must still be readable afterwards.
    int& count;
};

TEST_F(Application, ThePlugInManagerOpensOverTheDockAndValidatesWithinTheSetTime)
{
    start();
    installShellDialogs(getShellParts()); // as the program's start does
    // One plug-in file whose validator never answers, under a limit of 1 s
    // (the default would be 30 s).
    const juce::File vst3((temp.path() / "vst3").string()), empty((temp.path() / "nothing").string());
    // The folder layout of a VST3 bundle on 64-bit Linux. The scanner has to take Slow.vst3 for a
    // plug-in to hand it to the validator at all.
    ASSERT_TRUE(vst3.getChildFile("Slow.vst3/Contents/x86_64-linux").createDirectory() && empty.createDirectory());
    ASSERT_TRUE(vst3.getChildFile("Slow.vst3/Contents/x86_64-linux/Slow.so").replaceWithText("not a plug-in"));
    const juce::File validator((temp.path() / "validator").string());
    // With exec the sleep takes over the shell's process, so ending the validator ends the sleep
    // too. Otherwise it would live on for up to two minutes as an orphan.
    ASSERT_TRUE(validator.replaceWithText("#!/bin/sh\nexec sleep 120\n", false, false, "\n"));
    ASSERT_TRUE(validator.setExecutePermission(true));
    // Each hosted format gets a search path, but all except VST3 get the empty folder. Plug-ins
    // installed on the machine would otherwise be scanned as well and the single report expected
    // below would not hold.
    for (auto* format : application->pluginFormats.getFormats())
        application->getUserSettings()->setValue(
            audio::PlugInManager::searchPathKeyPrefix + format->getName(),
            (format->getName() == audio::hosting::vst3FormatName ? vst3 : empty).getFullPathName());
    settings().setProperty(editing_settings::maxValidationTime, 1.0, false);

    std::vector<juce::String> asked;
    int heardByKept = 0, heardByClosed = 0;
    // Two views with separate counters: one stays open and must hear of the changed list, the
    // other is closed before the scan and must not.
    auto* kept = new ListeningView("Kept", asked, heardByKept);
    auto* closed = new ListeningView("Closed", asked, heardByClosed);
    content().addDocument(kept);
    content().addDocument(closed);

    ASSERT_TRUE(content().perform(juce::ApplicationCommandTarget::InvocationInfo(commands::pluginManager)));
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("\n");
    // The command returns no window, so it is looked up on the desktop. Checking the content as
    // well tells the manager apart from other floating windows.
    FloatingDesktopWindow* window = nullptr;
    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        if (auto* w = dynamic_cast<FloatingDesktopWindow*>(juce::Desktop::getInstance().getComponent(i)))
            if (dynamic_cast<PlugInManagerPanel*>(w->getContent()) != nullptr)
                window = w;
    ASSERT_NE(window, nullptr) << "no plug-in manager window";
    // Turns null by itself when the window is deleted, which lets the test wait for that without
    // touching freed memory.
    juce::Component::SafePointer<FloatingDesktopWindow> shown(window);
    EXPECT_EQ(window->getName(), "Plug-in Manager");
    auto& manager = dynamic_cast<PlugInManagerPanel*>(window->getContent())->getManager();
    EXPECT_TRUE(manager.isShowing());

    juce::StringArray boxes;
    // Collects the messages instead of showing a box that would wait for a click. The scan's
    // closing message is also what the loop below takes as its end.
    manager.setInfoBox([&](const juce::String& title, const juce::String& text) { boxes.add(title + ": " + text); });
    // The build's validator stands beside the programs of this folder, the
    // editor among them, where a scan looks for it.
    EXPECT_TRUE(manager.getScanner().canStartScan()) << manager.getScanner().getValidatorProgram().getFullPathName();
    // Swapped after the check above, which has to see the validator the manager finds on its own.
    manager.getScanner().setValidatorProgram(validator);
    // A view closed meanwhile hears nothing more, and nothing breaks.
    ASSERT_TRUE(content().getDocumentTabPane().closeDocument(closed));
    const auto started = juce::Time::getMillisecondCounterHiRes();
    manager.buttonClicked(&manager.getScanButton());
    // 1000 rounds of 20 ms, some 20 s. That is less than the default limit of 30 s and far less
    // than the 120 s of the sleep, so an ignored setting fails here rather than passing late.
    for (int i = 0; i < 1000 && boxes.isEmpty(); ++i)
        uitest::pump(20);
    const auto seconds = (juce::Time::getMillisecondCounterHiRes() - started) / 1000.0;
    ASSERT_EQ(boxes.size(), 1) << "the scan did not end";
    // Ten seconds leave a slow machine ample room over the limit of one second and still lie far
    // from the default of thirty.
    EXPECT_LT(seconds, 10.0) << "the validator ran longer than the set limit";
    EXPECT_TRUE(boxes[0].endsWith("Slow.vst3")) << boxes[0];
    // A JUCE change broadcaster tells its listeners later, from the message loop, so the count may
    // still be 0 when the report has come.
    for (int i = 0; i < 50 && heardByKept == 0; ++i)
        uitest::pump(20);
    EXPECT_GT(heardByKept, 0) << "the open view did not hear of the new list";
    EXPECT_EQ(heardByClosed, 0);

    // Its Close button takes the window away.
    manager.buttonClicked(&manager.getCloseButton());
    for (int i = 0; i < 50 && shown != nullptr; ++i)
        uitest::pump(20);
    EXPECT_EQ(shown.getComponent(), nullptr);

    // One left open goes with the main window, before the lists it shows.
    ASSERT_TRUE(content().perform(juce::ApplicationCommandTarget::InvocationInfo(commands::pluginManager)));
    juce::Component::SafePointer<juce::Component> open;
    for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
        if (auto* w = dynamic_cast<FloatingDesktopWindow*>(juce::Desktop::getInstance().getComponent(i)))
            if (dynamic_cast<PlugInManagerPanel*>(w->getContent()) != nullptr)
                open = w;
    ASSERT_NE(open.getComponent(), nullptr);
    // Called directly and not through stop(), so that the window can be checked between the
    // shutdown and the destruction of the application.
    application->shutdown();
    EXPECT_EQ(open.getComponent(), nullptr) << "the plug-in manager outlived the main window";
    // Leaves a null pointer for TearDown, whose stop() would otherwise shut the application down a
    // second time.
    application.reset();
}

// One document view is current: the one whose tab is selected. A view
// becoming current is told once (it then hands the engine its time format);
// one added behind it or left is not current any more.
TEST_F(Application, OnlyTheSelectedDocumentIsCurrentAndEachSwitchTellsTheNewOne)
{
    start();
    std::vector<juce::String> asked;
    auto& tabs = content().getDocumentTabPane();
    // Clears whatever the start has opened, so that First is the single tab and the counts below
    // start from a known state.
    tabs.removeAllTabs();
    auto* first = new TestView("First", false, asked);
    content().addDocument(first);
    EXPECT_TRUE(first->isCurrent());
    EXPECT_EQ(first->becameCurrentCalls, 1);
    auto* second = new TestView("Second", false, asked);
    content().addDocument(second);
    EXPECT_TRUE(second->isCurrent());
    EXPECT_FALSE(first->isCurrent());
    EXPECT_EQ(second->becameCurrentCalls, 1);
    EXPECT_EQ(content().getActiveView(), second);

    // Going back to First is its second notification, after the one for being added. Second keeps
    // its 1 until First is closed below and then reaches 2.
    tabs.setSelectedTab(first);
    EXPECT_TRUE(first->isCurrent());
    EXPECT_FALSE(second->isCurrent());
    EXPECT_EQ(first->becameCurrentCalls, 2);
    tabs.setSelectedTab(first); // already current: nothing to take up again
    EXPECT_EQ(first->becameCurrentCalls, 2);

    // Closing the current tab makes the one left current.
    ASSERT_TRUE(tabs.removeTab(first));
    EXPECT_TRUE(second->isCurrent());
    EXPECT_EQ(second->becameCurrentCalls, 2);
    EXPECT_EQ(content().getActiveView(), second);
    // The views refer to the local list of questions, so they are removed while it still exists.
    tabs.removeAllTabs();
}

TEST_F(Application, ServicesOfTheMainWindowAreReachedThroughTheApplication)
{
    start();
    // The calls go through the base class, as code that does not know the editor's own application
    // class would make them.
    BaseApplication& base = *application;
    // No clip came from a host: nothing is rendered, nothing reported.
    EXPECT_FALSE(base.sendAudioClipToMaster(nullptr));
    EXPECT_TRUE(errors.isEmpty()) << errors.joinIntoString("\n");
    // The apply window opens in the main window's content.
    std::vector<audio::BaseAudioProcessor*> shown;
    // Returning no component is enough here: the point is which processors reach the factory, not
    // what is shown.
    getShellParts().applyWindow.factory = [&](std::shared_ptr<audio::BaseAudioProcessor> p) {
        shown.push_back(p.get());
        return std::unique_ptr<juce::Component>();
    };
    const auto chain = std::make_shared<audio::CompositeAudioProcessor>();
    base.showApplyWindow(nullptr, false);
    base.showApplyWindow(chain, true);
    // Two calls were made but one processor arrived: the null one is turned away before the
    // factory is asked.
    EXPECT_EQ(shown, (std::vector<audio::BaseAudioProcessor*>{chain.get()}));
    juce::StringArray names;
    getShellParts().clipViewFromClip.factory = [&](std::shared_ptr<audio::AudioClip>, const juce::String& name)
        -> BaseDocumentView* {
        names.add(name);
        return nullptr;
    };
    base.createEditorFromClip(nullptr, "Take 2");
    // Gives the main window a chance to run a request that was only queued by the call, so the
    // name is checked after the loop has turned.
    uitest::pump(50);
    EXPECT_EQ(names, juce::StringArray("Take 2"));
    EXPECT_EQ(base.getWorkspaceComponent(), application->getMainWindowContent());
}

TEST(UserLanguage, LocaleVariablesGiveTheInterfaceLanguage)
{
    // The cases fix the order of the lookup. LANGUAGE comes before LANG and the first entry of its
    // list counts: "fr:de" gives French, while ":de" has an empty first entry and leaves the
    // choice to LANG. LC_ALL beats LC_MESSAGES, which beats LANG. Chinese is split by territory:
    // TW, HK and MO are traditional, the others simplified. A language without a translation, such
    // as pt_BR, gives English.
    struct Case
    {
        std::map<std::string, std::string> environment;
        localization::Language language;
    } cases[] = {
        {{{"LANG", "de_CH.UTF-8"}}, localization::German},
        {{{"LANG", "zh_TW.UTF-8"}}, localization::TraditionalChinese},
        {{{"LANG", "zh_HK"}}, localization::TraditionalChinese},
        {{{"LANG", "zh_MO.GB18030"}}, localization::TraditionalChinese},
        {{{"LANG", "zh_CN.UTF-8"}}, localization::SimplifiedChinese},
        {{{"LANG", "zh_SG"}}, localization::SimplifiedChinese},
        {{{"LANG", "zh"}}, localization::SimplifiedChinese},
        {{{"LANG", "ja_JP.eucJP"}}, localization::Japanese},
        {{{"LANG", "nl_BE@euro"}}, localization::Dutch},
        {{{"LANG", "pt_BR.UTF-8"}}, localization::English},
        {{{"LANG", "C"}}, localization::English},
        {{{"LANG", "POSIX"}}, localization::English},
        {{{"LANG", "C.UTF-8"}}, localization::English},
        {{}, localization::English},
        {{{"LANGUAGE", "fr:de"}, {"LANG", "en_US.UTF-8"}}, localization::French},
        {{{"LANGUAGE", ":de"}, {"LANG", "it_IT"}}, localization::Italian},
        {{{"LC_ALL", "es_ES"}, {"LC_MESSAGES", "de_DE"}, {"LANG", "fr_FR"}}, localization::Spanish},
        {{{"LC_MESSAGES", "de_DE"}, {"LANG", "fr_FR"}}, localization::German},
    };
    for (const auto& c : cases)
    {
        // The lookup is passed in as a function shaped like getenv, so the cases run without
        // changing the variables of the process. The returned pointers stay valid because the map
        // outlives the call.
        const auto tag = userlanguage::preferredLanguageTag([&](const char* name) -> const char* {
            const auto found = c.environment.find(name);
            return found == c.environment.end() ? nullptr : found->second.c_str();
        });
        // Two steps are tested together: the variables give a tag, and the tag gives the language.
        // The second list below checks the last step alone, with tags written with hyphens.
        EXPECT_EQ(userlanguage::languageOfTag(tag), c.language) << tag;
    }
    // Tags as other systems give them.
    const std::pair<const char*, localization::Language> tags[] = {
        {"en-GB", localization::English},   {"de", localization::German},
        {"fr-CA", localization::French},    {"es-419", localization::Spanish},
        {"it", localization::Italian},      {"ja-JP", localization::Japanese},
        {"nl-BE", localization::Dutch},     {"zh-Hans-CN", localization::SimplifiedChinese},
        {"zh-Hant-HK", localization::TraditionalChinese}, {"ko-KR", localization::English}};
    for (const auto& [tag, language] : tags)
        EXPECT_EQ(userlanguage::languageOfTag(tag), language) << tag;
    // The territory is a matter of its own: de_CH gives German above but CH here, without the
    // encoding that follows the dot.
    EXPECT_EQ(userlanguage::territoryCode([](const char* name) -> const char* {
                  return std::string(name) == "LANG" ? "de_CH.UTF-8" : nullptr;
              }),
              "CH");
}

TEST_F(Application, AStoredLanguageWinsAndItsTranslationNamesTheCommandCategories)
{
    setVariable("LANG", "fr_FR.UTF-8");
    // 1 is German, as the first test in this file shows for de_CH. The locale says French, so a
    // German result can only come from the file.
    writeSettings("<EDITINGSETTINGS><USERINTERFACELANGUAGE Value=\"1\"/></EDITINGSETTINGS>");
    const auto localization = data / "Velk Digital/Tessiva/Localization";
    std::filesystem::create_directories(localization);
    // The Ü is written as two UTF-8 bytes in a string of its own: joined to "ber", the hexadecimal
    // escape would swallow the letters b and e as further digits.
    juce::File((localization / "Tessiva_de.loc").string())
        .replaceWithText(juce::String::fromUTF8("language: German\ncountries: de at ch\n\n\"Edit\" = \"Bearbeiten\"\n\"View\" = \"Ansicht\"\n"
                         "\"About\" = \"\xc3\x9c" "ber\"\n\"Tessiva\" = \"Nicht\"\n"));
    start();
    EXPECT_EQ(settings().getProperty<localization::Language>(editing_settings::userInterfaceLanguage,
                                                             localization::English),
              localization::German);
    std::map<juce::String, int> categories;
    // Counted through the command set and not the table, because the table keeps the English names
    // and the set holds the translated ones.
    for (const auto& row : commandtable::entries())
        categories[application->commandSet.findDescription(row.id)->category]++;
    EXPECT_EQ(categories["Bearbeiten"], 73);
    EXPECT_EQ(categories["Ansicht"], 28);
    EXPECT_EQ(categories["File"], 27) << "untranslated texts stay";
    // The name is put together from the translated "About" and the program's name. The file also
    // offers "Nicht" for "Tessiva", which must not be used.
    EXPECT_EQ(application->commandSet.findDescription(commands::about)->name,
              juce::String::fromUTF8("\xc3\x9c" "ber Tessiva..."));
}

TEST_F(Application, TheCommandTableHasItsIdsCategoriesIconsAndKeys)
{
    start();
    const auto& rows = commandtable::entries();
    std::set<int> ids;
    std::map<std::string, int> perCategory;
    std::map<std::string, std::vector<int>> usersOfImage;
    for (const auto& row : rows)
    {
        // insert reports false for an id that is already there, so two rows with one id fail at
        // the second of them, with the id shown in hexadecimal.
        EXPECT_TRUE(ids.insert(row.id).second) << std::hex << row.id;
        EXPECT_GE(row.id, 0x10000);
        EXPECT_LE(row.id, 0x100F3);
        perCategory[row.category]++;
        if (!row.image.empty())
            usersOfImage[row.image].push_back(row.id);
    }
    // The thirteen category counts below add up to the same 215. The range checked in the loop has
    // room for 244 ids, so 29 are free; sixteen of these are named further down. A new command has
    // to change the total, its category's count and possibly the list of free ids.
    EXPECT_EQ(ids.size(), 215u);
    EXPECT_EQ(application->commandSet.size(), 215);
    const std::map<std::string, int> counts = {{"File", 27},        {"Edit", 73},     {"View", 28},
                                               {"Audio", 10},       {"Tools", 15},    {"Volume", 8},
                                               {"Effects", 9},      {"Enhancement", 18}, {"Plug-Ins", 1},
                                               {"Analysis", 7},     {"Help", 2},      {"Multitrack sessions", 14},
                                               {"CD projects", 3}};
    EXPECT_EQ(perCategory, counts);

    // 38 icons from 33 images; the shared ones in pairs.
    int icons = 0;
    for (const auto id : ids)
        if (application->commandSet.findDescription(id)->icon != nullptr)
            ++icons;
    // 33 images, five of them used by two commands each, make 33 + 5 = 38. Counting the icons of
    // the command set also shows that each named image was really loaded.
    EXPECT_EQ(icons, 38);
    EXPECT_EQ(usersOfImage.size(), 33u);
    std::set<std::vector<int>> shared;
    for (const auto& [image, users] : usersOfImage)
        if (users.size() > 1)
            shared.insert(users);
    // The pairs are in the order of registration, as the users were collected row by row. The set
    // around them is sorted, so the order in which the pairs are written here does not matter.
    EXPECT_EQ(shared, (std::set<std::vector<int>>{
                          {0x10008, 0x10009}, {0x10015, 0x10016}, {0x10018, 0x100A0}, {0x10019, 0x1001B}, {0x10005, 0x10006}}));

    // Unassigned ids of the range stay free; categories first appear in registration order.
    for (int id : {0x10032, 0x10046, 0x10049, 0x1004F, 0x10050, 0x10052, 0x10057, 0x10065, 0x10074, 0x10077, 0x1007A,
                   0x10089, 0x100AB, 0x100D4, 0x100D9, 0x100E6})
        EXPECT_EQ(ids.count(id), 0u) << std::hex << id;
    // The map of counts is sorted by name and cannot show this order, so the categories are
    // collected once more in the order of the rows.
    std::vector<std::string> firstSeen;
    for (const auto& row : rows)
        if (std::find(firstSeen.begin(), firstSeen.end(), row.category) == firstSeen.end())
            firstSeen.push_back(row.category);
    EXPECT_EQ(firstSeen, (std::vector<std::string>{"File", "Edit", "Tools", "Multitrack sessions", "View", "Audio",
                                                   "Volume", "Effects", "Enhancement", "Plug-Ins", "Analysis", "Help",
                                                   "CD projects"}));

    // Home and Return both run Move Cursor to Begin.
    auto* mappings = application->commandManager.getKeyMappings();
    // Several keys may lead to one command, but a key press must find one command. The lookup goes
    // through the live mappings, so it covers the registration and not just the table.
    EXPECT_EQ(mappings->findCommandForKeyPress(juce::KeyPress(juce::KeyPress::homeKey)), 0x10021);
    EXPECT_EQ(mappings->findCommandForKeyPress(juce::KeyPress(juce::KeyPress::returnKey)), 0x10021);
    EXPECT_EQ(mappings->findCommandForKeyPress(juce::KeyPress(juce::KeyPress::numberPadAdd)), 0x10025);
    EXPECT_EQ(mappings->findCommandForKeyPress(juce::KeyPress('y', juce::ModifierKeys::commandModifier, 0)), 0x10012);
    EXPECT_EQ(mappings->findCommandForKeyPress(juce::KeyPress('0')), 0x100D3);
    EXPECT_EQ(application->commandSet.findDescription(0x100D3)->description,
              "Toggles the selection status for the 10th audio channel");
    EXPECT_EQ(application->commandSet.findDescription(commands::about)->name, "About Tessiva...");
    EXPECT_TRUE(application->commandSet.findDescription(0x10002)->defaultKeyPresses.isEmpty());

    // With Cmd as Ctrl, only three key presses are shared, each by two commands.
    std::map<std::pair<int, int>, std::vector<int>> byKey;
    for (const auto& row : rows)
        for (const auto& key : row.keys)
        {
            // Where JUCE has separate bits for Command and Ctrl, the first is turned into the
            // second so that both count as the same key. On Linux the two are one bit and nothing
            // changes.
            int modifiers = key.modifiers;
            if ((modifiers & juce::ModifierKeys::commandModifier) != 0)
                modifiers = (modifiers & ~juce::ModifierKeys::commandModifier) | juce::ModifierKeys::ctrlModifier;
            // Letters are compared without case, so a row with 'T' and one with 't' meet under the
            // same key. Codes from 128 up are special keys and stay as they are.
            const int code = key.code < 128 ? juce::CharacterFunctions::toLowerCase(static_cast<juce::juce_wchar>(key.code))
                                            : key.code;
            byKey[{code, modifiers}].push_back(row.id);
        }
    std::map<std::pair<int, int>, std::vector<int>> sharedKeys;
    for (const auto& [key, users] : byKey)
        if (users.size() > 1)
            sharedKeys[key] = users;
    const int ctrl = juce::ModifierKeys::ctrlModifier;
    // The ids stand in the order of registration, which is why 0x100AC comes before 0x1009A. A new
    // default key that is already taken shows up here as a further pair.
    EXPECT_EQ(sharedKeys, (std::map<std::pair<int, int>, std::vector<int>>{{{'t', ctrl}, {0x1003A, 0x1009C}},
                                                                           {{'e', ctrl}, {0x100AC, 0x1009A}},
                                                                           {{juce::KeyPress::deleteKey, 0}, {0x10018, 0x100A0}}}));
}

TEST_F(Application, StoredShortcutsApplyOverTheDefaults)
{
    start();
    auto* mappings = application->commandManager.getKeyMappings();
    // Two changes that have to survive separately: a default key taken away and a key added.
    // Storing additions alone would bring Ctrl+Q back at the next start.
    mappings->removeKeyPress(juce::KeyPress('q', juce::ModifierKeys::commandModifier, 0));
    mappings->addKeyPress(commands::quit, juce::KeyPress('k', juce::ModifierKeys::commandModifier, 0));
    stop();
    ASSERT_NE(stored("SHORTCUTS"), nullptr);

    start();
    // Fetched again, because the earlier pointer belonged to the application that stop() has
    // destroyed.
    mappings = application->commandManager.getKeyMappings();
    EXPECT_EQ(mappings->findCommandForKeyPress(juce::KeyPress('k', juce::ModifierKeys::commandModifier, 0)),
              commands::quit);
    // 0 means that no command has this key. The unchanged Ctrl+S below shows that the stored
    // changes are laid over the defaults and do not replace them.
    EXPECT_EQ(mappings->findCommandForKeyPress(juce::KeyPress('q', juce::ModifierKeys::commandModifier, 0)), 0);
    EXPECT_EQ(mappings->findCommandForKeyPress(juce::KeyPress('s', juce::ModifierKeys::commandModifier, 0)),
              commands::save);
}

TEST_F(Application, QuitSignalsAskEveryDocumentAndTheFirstRefusalKeepsAll)
{
    start();
    // Must come before the first raise: without a handler these signals would end the test process
    // itself.
    application->relayQuitSignals();
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
    {
        // A new list for each signal, so the expected order is that of one round of questions. The
        // tabs left by the round before are removed before new views are added.
        std::vector<juce::String> asked;
        content().getDocumentTabPane().removeAllTabs();
        // Added at the front, so the tab order is First, Second, Third.
        content().addDocument(new TestView("Third", false, asked));
        content().addDocument(new TestView("Second", true, asked));
        content().addDocument(new TestView("First", false, asked));
        // raise returns once the handler has run, but the documents are asked later, from the
        // message loop. Hence the pumping below, for at most 400 ms.
        ASSERT_EQ(::raise(signal), 0);
        for (int i = 0; i < 20 && asked.empty(); ++i)
            uitest::pump(20);
        // Second refuses, so Third is not asked. First has agreed by then and must stay open all
        // the same, which the three remaining tabs show.
        EXPECT_EQ(asked, (std::vector<juce::String>{"First", "Second"})) << signal;
        EXPECT_EQ(stops, 0) << signal;
        EXPECT_EQ(content().getDocumentTabPane().getNumTabs(), 3) << signal;
    }
    // With every document willing, a signal quits.
    std::vector<juce::String> asked;
    content().getDocumentTabPane().removeAllTabs();
    content().addDocument(new TestView("Only", false, asked));
    ASSERT_EQ(::raise(SIGTERM), 0);
    for (int i = 0; i < 20 && stops == 0; ++i)
        uitest::pump(20);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(asked, std::vector<juce::String>{"Only"});
}

TEST_F(Application, TheSplashStandsCentredUndecoratedUntilTheMainWindowIsUp)
{
    // start() would open the main window at once. The splash has to be looked at between the two
    // steps.
    application = std::make_unique<TessivaApplication>();
    ASSERT_TRUE(application->onStartUp(true, false));
    auto* splash = application->splashScreen.get();
    ASSERT_NE(splash, nullptr);
    EXPECT_TRUE(splash->isShowing());
    const auto display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->totalArea;
    // Centred on the whole display and not on the part left free by panels, which is why the total
    // area is used above.
    EXPECT_EQ(splash->getScreenBounds(), juce::Rectangle<int>(400, 180).withCentre(display.getCentre()));
    const auto style = splash->getPeer()->getStyleFlags();
    EXPECT_EQ(style & juce::ComponentPeer::windowHasTitleBar, 0);
    EXPECT_NE(style & juce::ComponentPeer::windowIsTemporary, 0);
    EXPECT_EQ(splash->getStatusLabel().getText(), "Initializing application....");
    EXPECT_EQ(splash->getVersionLabel().getText(), "7.7.0");
    EXPECT_TRUE(splash->getCopyrightLabel().getText().startsWith(juce::String::fromUTF8("\xc2\xa9 ")));
    EXPECT_EQ(splash->getStatusLabel().getBounds(), juce::Rectangle<int>(28, 128, 346, 24));
    EXPECT_EQ(splash->getVersionLabel().getBounds(), juce::Rectangle<int>(121, 18, 248, 24));

    application->openMainWindow({});
    uitest::pump(100);
    // The splash is hidden, not deleted: the pointer is used further on, until stop().
    EXPECT_FALSE(splash->isVisible());
    EXPECT_TRUE(application->getMainWindow()->isShowing());

    // A scanner's reports come from its worker and show in the status line.
    const auto status = [splash] { return splash->getStatusLabel().getText(); };
    // The thread is joined without pumping in between. The text must still be the old one
    // afterwards, because a component may be changed on the message thread only and the report has
    // to be passed on through the message loop.
    std::thread([splash] { splash->plugInDiscovered("Reverb Deluxe"); }).join();
    EXPECT_EQ(status(), "Initializing application....") << "changed off the message thread";
    // Waits for the passed-on report to arrive, at most 100 rounds of 20 ms.
    for (int i = 0; i < 100 && status() == "Initializing application...."; ++i)
        uitest::pump(20);
    EXPECT_EQ(status(), "Found plug-in: Reverb Deluxe");
    std::thread([splash] { splash->scanCompleted({}); }).join();
    for (int i = 0; i < 100 && status().isNotEmpty(); ++i)
        uitest::pump(20);
    EXPECT_EQ(status(), "");

    // A report still on its way when the splash goes finds nothing.
    std::thread([splash] { splash->plugInDiscovered("Late"); }).join();
    // The last report was sent but not delivered, as nothing has pumped since. The splash is
    // destroyed here, and the pump that follows delivers the message to a component that is gone;
    // a plain pointer in it would crash.
    stop();
    uitest::pump(100);
}

TEST_F(Application, AScannerReportingToTheSplashHidesItAtTheEndOfItsScan)
{
    const auto folders = shelltest::amplifierFolders(temp.path());
    ASSERT_TRUE(folders.problem.isEmpty()) << folders.problem;
    const auto &lv2 = folders.lv2, &empty = folders.none;
    // The format manager and the plug-in list are declared before the splash. The splash holds the
    // scanner, which has pointers to both, so it must be destroyed before them.
    juce::AudioPluginFormatManager formats;
    audio::hosting::addPlatformFormats(formats, juce::FileSearchPath(lv2.getFullPathName()));
    audio::hosting::loadLv2Bundles(formats, juce::FileSearchPath(lv2.getFullPathName()));
    juce::KnownPluginList known;

    // The splash as start-up shows it, its status line still the first one.
    ApplicationSplashScreen splash("c", "7.7.0");
    splash.showCentred();
    uitest::pump(50);
    splash.scanner = std::make_unique<audio::PlugInScanner>(&formats, &known);
    auto& scanner = *splash.scanner;
    // The search paths are set by index and the formats' order is not assumed, so each is told
    // apart by name. VST3 gets the empty folder, and the amplifier is the one thing to be found.
    for (int i = 0; i < formats.getNumFormats(); ++i)
        scanner.setSearchPath(i, juce::FileSearchPath(
                                     (formats.getFormat(i)->getName() == audio::hosting::vst3FormatName ? empty : lv2)
                                         .getFullPathName()));
    scanner.setValidatorProgram(juce::File(VELK_VETTLER_PROGRAM));
    ASSERT_TRUE(scanner.canStartScan()) << VELK_VETTLER_PROGRAM;
    // Registered before the scan begins, or the first reports, and on a quick scan even its end,
    // could be missed.
    scanner.addListener(&splash);
    scanner.scanForChanges();
    // Hiding the splash and emptying the status line are waited for together, since either may
    // come first. The limit is 1500 rounds of 20 ms, 30 s.
    for (int i = 0; i < 1500 && (splash.isVisible() || splash.getStatusLabel().getText().isNotEmpty()); ++i)
        uitest::pump(20);
    EXPECT_FALSE(splash.isVisible()) << "the scan's end did not hide the splash";
    EXPECT_EQ(splash.getStatusLabel().getText(), "");
    // An empty scan would hide the splash as well. These two checks make sure that a plug-in was
    // really reported on the way.
    EXPECT_FALSE(scanner.getLastFoundName().empty()) << "the scan found nothing";
    EXPECT_GT(known.getNumTypes(), 0);
}

TEST_F(Application, HelpOpensThePageOfTheInterfaceLanguageOrTheEnglishOne)
{
    const auto log = fakeOpener();
    const auto help = data / "Velk Digital/Tessiva/Help";
    // Folder names as the program uses them: Japanese is "jp" here, not the language code "ja".
    for (const char* code : {"jp", "en"})
    {
        std::filesystem::create_directories(help / code);
        juce::File((help / code / "index.html").string()).replaceWithText("<html/>");
    }
    writeSettings("<EDITINGSETTINGS><USERINTERFACELANGUAGE Value=\"7\"/></EDITINGSETTINGS>");
    start();
    ASSERT_TRUE(application->commandManager.invokeDirectly(commands::showHelp, false));
    EXPECT_EQ(uitest::waitForLine(log), juce::String((help / "jp/index.html").string()));

    // The fake opener appends to the log, so the old line must go or the wait below would return
    // at once with the Japanese page.
    log.deleteFile();
    std::filesystem::remove_all(help / "jp");
    application->showHelp();
    EXPECT_EQ(uitest::waitForLine(log), juce::String((help / "en/index.html").string()));
    // F1 takes the same way.
    log.deleteFile();
    auto* mappings = application->commandManager.getKeyMappings();
    EXPECT_EQ(mappings->findCommandForKeyPress(juce::KeyPress(juce::KeyPress::F1Key)), commands::showHelp);
    EXPECT_TRUE(mappings->keyPressed(juce::KeyPress(juce::KeyPress::F1Key), application->getMainWindowContent()));
    EXPECT_EQ(uitest::waitForLine(log), juce::String((help / "en/index.html").string()));

    // The English page is still installed, yet the path for "de" comes back. This call thus names
    // the place of a page without checking for it there, and the change to English seen above is a
    // matter of showHelp().
    EXPECT_EQ(application->getHelpFile("de"),
              juce::File((help / "de/index.html").string()))
        << "without any installed page, the user's data folder";
    const auto copyright = BaseApplication::getCopyrightInfo();
    // The build's year, a plausible one.
    EXPECT_TRUE(copyright.startsWith(juce::String::fromUTF8("\xc2\xa9 ") + VELK_BUILD_YEAR + " ")) << copyright;
    EXPECT_GE(juce::String(VELK_BUILD_YEAR).getIntValue(), 2026);
    EXPECT_LE(juce::String(VELK_BUILD_YEAR).getIntValue(), juce::Time::getCurrentTime().getYear());
    EXPECT_TRUE(copyright.endsWith(". All rights reserved.")) << copyright;
}

TEST_F(Application, TheSavePanelKeepsEditedOptionsStoresTheFolderOnlyOnSaveAndFollowsTheTypedName)
{
    start();
    const auto& formats = application->formats;
    // The type index counts only the formats that can save, in the order of registration, because
    // the panel's list of types is made of those alone. An index into the full list would be off
    // by the formats that can just be opened.
    int flacType = -1, wavType = -1, type = 0;
    for (const auto& format : formats.getFileFormats())
        if (format->canSave())
        {
            if (format->getFileFilter().supportsExtension("flac"))
                flacType = type;
            if (format->getFileFilter().supportsExtension("wav"))
                wavType = type;
            ++type;
        }
    ASSERT_GE(flacType, 0);
    ASSERT_GE(wavType, 0);
    const auto flac = SaveAudioChooser::savingFormat(formats, flacType);
    ASSERT_NE(flac, nullptr);
    int encoderId = -1;
    // The setting is found by its key within an id range and not by a fixed id. The fatal check
    // below catches a format without it, as -1 would otherwise be used as an id.
    for (const auto& [id, key] : flac->getSettingsKeyList())
        if (id >= 0x1000 && id <= 0x105f && key == "NUMBER-FORMAT")
            encoderId = id;
    ASSERT_GE(encoderId, 0) << "FLAC has an encoder setting";

    // Picking FLAC switches the name's extension.
    const auto filters = formats.getSaveFileFilterList();
    EXPECT_EQ(ui::NativeFileChooser::nameForFilter("take.wav", *std::next(filters.begin(), flacType)), "take.flac");

    audio::AudioFormat audio;
    PropertyContainer caller;
    // The caller starts with the format's present value, so the edited one can only get there
    // through the options page.
    caller.setProperty(encoderId, flac->getSettings().getVariant(encoderId), false);
    // 24 bits instead of the default 16.
    const auto edited = Variant(audio::NumberFormat::Int24).toString();
    // If the present value were already the edited one, every comparison below would hold without
    // the panel doing anything.
    ASSERT_NE(flac->getSettings().getVariant(encoderId).toString(), edited);
    // Stands in for the options page: it changes one value and returns 1, which is OK.
    SaveAudioChooser::settingsDialogHook = [&](const juce::String& title, PropertyContainer& page, const auto&) {
        EXPECT_EQ(title, juce::String(flac->getName()) + " Settings");
        Variant value = page.getVariant(encoderId); // shares the page's value
        value.fromString(edited);
        // The value was changed behind the container's back through the shared variant, so its
        // listeners have to be told separately.
        page.notifyPropertyChange(encoderId);
        return 1;
    };
    // "Options...", "OK" on the page, then "Cancel" on the panel.
    ui::NativeFileChooser::showHook = [&](ui::NativeFileChooser& chooser, ui::FileChooserMode mode) {
        EXPECT_EQ(mode, ui::FileChooserMode::saveFile);
        EXPECT_EQ(chooser.initialDirectory, "");
        // The type must be chosen before the button is pressed, since the options page belongs to
        // the chosen format.
        chooser.selectedFilterIndex = flacType;
        EXPECT_EQ(chooser.extraButtons.size(), 1u);
        EXPECT_EQ(std::get<0>(chooser.extraButtons.front()), "Options...");
        std::get<1>(chooser.extraButtons.front())(&chooser, true);
        return false;
    };
    juce::File file((home / "take.wav").string());
    std::shared_ptr<files::BaseMediaFileFormat> format;
    // The panel was cancelled, but the options page had been confirmed. The edited option
    // therefore stays, in the caller's container and in the format, while the folder is not
    // remembered and no format is handed back.
    EXPECT_FALSE(application->showSaveAudioFileChooser(file, format, audio, &caller));
    EXPECT_EQ(caller.getVariant(encoderId).toString(), edited);
    EXPECT_EQ(flac->getSettings().getVariant(encoderId).toString(), edited);
    EXPECT_FALSE(application->getUserSettings()->containsKey("LastAudioSaveFolder"));
    EXPECT_EQ(format, nullptr);

    // A confirmed save: "song.flac" typed with the WAV type is FLAC, and the folder is kept.
    const auto folder = home / "exports";
    // The type says WAV and the typed name says FLAC. The name wins, provided that a format that
    // can save has that extension.
    ui::NativeFileChooser::showHook = [&](ui::NativeFileChooser& chooser, ui::FileChooserMode) {
        chooser.selectedFilterIndex = wavType;
        chooser.results.push_back((folder / "song.flac").string());
        return true;
    };
    ASSERT_TRUE(application->showSaveAudioFileChooser(file, format, audio, &caller));
    EXPECT_EQ(format, flac);
    EXPECT_EQ(file.getFullPathName(), juce::String((folder / "song.flac").string()));
    EXPECT_EQ(application->getUserSettings()->getValue("LastAudioSaveFolder"), juce::String(folder.string()));

    // Without an extension of a saving format the type decides; the next panel starts in the last folder.
    ui::NativeFileChooser::showHook = [&](ui::NativeFileChooser& chooser, ui::FileChooserMode) {
        EXPECT_EQ(chooser.initialDirectory, folder.string());
        chooser.selectedFilterIndex = wavType;
        chooser.results.push_back((folder / "song.xyz").string());
        return true;
    };
    ASSERT_TRUE(application->showSaveAudioFileChooser(file, format, audio, &caller));
    // "xyz" belongs to no format, so the chosen type decides. The hook has also checked that the
    // panel opened in the folder of the save before.
    EXPECT_EQ(format, SaveAudioChooser::savingFormat(formats, wavType));

    // Neither: reported, and no save.
    ui::NativeFileChooser::showHook = [&](ui::NativeFileChooser& chooser, ui::FileChooserMode) {
        // 99 is beyond the list and "song" has no extension, so neither way leads to a format.
        chooser.selectedFilterIndex = 99;
        chooser.results.push_back((home / "elsewhere/song").string());
        return true;
    };
    // Still holds the WAV format of the save before, so it is cleared for the check that a failed
    // save leaves it alone.
    format = nullptr;
    EXPECT_FALSE(application->showSaveAudioFileChooser(file, format, audio, &caller));
    EXPECT_EQ(format, nullptr);
    EXPECT_EQ(errors.size(), 1);
    // The folder "elsewhere" must not be remembered: the one from the last successful save stays.
    EXPECT_EQ(application->getUserSettings()->getValue("LastAudioSaveFolder"), juce::String(folder.string()));
    EXPECT_FALSE(SaveAudioChooser::showOptions(formats, 99, audio, &caller, false, nullptr));
}

// The built editor started in a folder; its exit status is waited for.
class Editor
{
public:
    // The editor with the arguments, or, with a launcher, the launcher's
    // arguments followed by the editor and its arguments.
    Editor(const std::filesystem::path& folder, const std::vector<std::string>& arguments,
           const std::vector<std::string>& launcher = {})
        : started(std::chrono::steady_clock::now())
    {
        std::vector<std::string> command = launcher;
        command.push_back(std::string(VELK_EDITOR_DIR) + "/Tessiva");
        command.insert(command.end(), arguments.begin(), arguments.end());
        pid = ::fork();
        if (pid == 0)
        {
            // Makes relative arguments count from this folder. The child leaves with _exit, so it
            // does not run the test program's own exit handlers. 120 stands for a missing folder
            // and 121, below, for a program that could not be started, and both reach wait() as
            // the exit status.
            if (::chdir(folder.c_str()) != 0)
                ::_exit(120);
            // exec wants an array of plain pointers closed by a null one. They point into the
            // strings of the command, which stay alive until the program is replaced.
            std::vector<char*> argv;
            for (auto& part : command)
                argv.push_back(part.data());
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            ::_exit(121);
        }
    }
    ~Editor()
    {
        // Positive only while the process has not been collected by wait(). After that the number
        // may belong to another process and must not be signalled. The waitpid leaves no zombie
        // behind.
        if (pid > 0)
        {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    int elapsedMs() const
    {
        return static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
    }
    // The exit status (128 + signal for a signal), -1 when still running after the time.
    int wait(int timeoutMs)
    {
        // The limit counts from this call, not from the start of the process: a call with 300
        // after two seconds waits until about 2300 ms.
        const int until = elapsedMs() + timeoutMs;
        while (pid > 0)
        {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid)
            {
                // Marks the process as collected, for the destructor and for later calls.
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (elapsedMs() > until)
                return -1;
            // Waiting blocks nothing in this process: a second launch talks to the editor that
            // runs here, which can answer only while its message loop turns.
            uitest::pump(20);
        }
        // Reached when an earlier call has already collected the process. -1 then does not mean
        // that it still runs, so the status has to be kept from the first call.
        return -1;
    }
    pid_t pid = -1;

private:
    std::chrono::steady_clock::time_point started;
};

// xwininfo's report of the first window of that name, empty when there is none.
std::string windowInfo(const std::string& name)
{
    // Two calls of the tool: the tree gives the id for a name, and a second one gives the details
    // of that id. Each may take up to two seconds, and a failed first one counts as no such
    // window.
    std::string tree;
    if (uitest::run({"xwininfo", "-root", "-tree"}, &tree, 2000) != 0)
        return {};
    // The quotes and the colon make the whole title match. A search for Tessiva alone would also
    // hit the line of the splash.
    const auto quoted = "\"" + name + "\":";
    for (const auto& line : juce::StringArray::fromLines(juce::String(tree)))
        if (line.contains(juce::String(quoted)))
        {
            std::string text;
            uitest::run({"xwininfo", "-id", line.trim().upToFirstOccurrenceOf(" ", false, false).toStdString()}, &text,
                        2000);
            return text;
        }
    return {};
}

int infoValue(const std::string& info, const char* label)
{
    // Takes the number that follows the label, so "Width: 400" gives 400. A missing label gives 0,
    // which cannot be told from a real 0.
    return juce::String(info).fromFirstOccurrenceOf(label, false, false).getIntValue();
}

TEST_F(Application, ASecondLaunchHandsItsFilesToTheRunningEditorAndEnds)
{
    start();
    // From here on this process is the running editor that a later launch has to find.
    ASSERT_TRUE(application->claimInstance({}));
    juce::StringArray opened;
    // Records the path and opens no view. The files need not exist, as just the handing over is
    // tested.
    getShellParts().clipViewFromFile.factory = [&](const juce::File& f) -> BaseDocumentView* {
        opened.add(f.getFullPathName());
        return nullptr;
    };
    application->onClose(); // the running editor's settings file as it was last written
    const auto written = settingsFile().getLastModificationTime();
    const auto elsewhere = temp.path() / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    juce::Thread::sleep(1100); // a rewrite would show in the seconds of the time stamp

    {
        // The relative name must arrive as a full path, because the running editor has another
        // working folder. The name with a space must arrive in one piece.
        Editor second(elsewhere, {"rel.wav", "/tmp/b c.wav"});
        EXPECT_EQ(second.wait(5000), 0);
    }
    // The second process can end before the editor here has worked through what it was sent, so
    // the files are waited for separately.
    for (int i = 0; i < 50 && opened.size() < 2; ++i)
        uitest::pump(20);
    juce::StringArray expected;
    expected.add(juce::String((elsewhere / "rel.wav").string()));
    expected.add("/tmp/b c.wav");
    EXPECT_EQ(opened, expected);
    // The second launch inherits the same configuration folder. Had it gone through a normal start
    // and shutdown, it would have written this file again.
    EXPECT_EQ(settingsFile().getLastModificationTime(), written);

    // A running editor that does not answer: the launch says so and fails.
    stop();
    const auto folder = runtime / "velk-digital";
    // A socket that listens but never accepts: the kernel completes the connection from the queue,
    // and the launch then waits for an answer that does not come.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, (folder / "tessiva.sock").c_str());
    // Binding works only when nothing stands at this path, so it also shows that the stopped
    // editor has removed its socket.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(fd, 4), 0);
    Editor second(elsewhere, {"x.wav"});
    // 1 is the launch's own failure. The wait of 15 s has to be longer than the launch's patience,
    // or -1 would come back instead.
    EXPECT_EQ(second.wait(15000), 1);
    ::close(fd);
}

TEST_F(Application, AnotherUidStartsAnEditorOfItsOwnWhileOursRuns)
{
    // Fails instead of skipping when not run as root, since changing the user of a process and the
    // owner of a folder both need it.
    ASSERT_EQ(::geteuid(), 0u) << "this test runs an editor as another uid and needs root";
    ASSERT_NE(uitest::findProgram("setpriv"), "") << "setpriv is not installed";
    start();
    ASSERT_TRUE(application->claimInstance({}));
    constexpr uid_t other = 65534;
    const auto theirs = temp.path() / "theirs";
    for (const char* folder : {"", "home", "runtime"})
    {
        std::filesystem::create_directories(theirs / folder);
        ASSERT_EQ(::chown((theirs / folder).c_str(), other, other), 0);
    }
    // A runtime folder has to be private to its user, as XDG asks for.
    ASSERT_EQ(::chmod((theirs / "runtime").c_str(), 0700), 0);
    // The other user must be able to pass through the temporary folder to reach the one below it.
    ASSERT_EQ(::chmod(temp.path().c_str(), 0755), 0);
    const auto home = (theirs / "home").string();
    // The variables are set again by env, because the launched process would inherit those of this
    // test, which point to folders of ours.
    Editor editor(theirs, {},
                  {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "env", "HOME=" + home,
                   "XDG_CONFIG_HOME=" + home + "/.config", "XDG_DATA_HOME=" + home + "/.local/share",
                   "XDG_CACHE_HOME=" + home + "/.cache", "XDG_RUNTIME_DIR=" + (theirs / "runtime").string()});
    // Its own socket appears in its own runtime folder, and it keeps running.
    const auto socket = theirs / "runtime/velk-digital/tessiva.sock";
    struct stat info{};
    // Up to 250 rounds of 20 ms, 5 s, for the socket to appear. lstat looks at the entry itself
    // and does not follow a link to something else.
    for (int i = 0; i < 250 && ::lstat(socket.c_str(), &info) != 0; ++i)
        uitest::pump(20);
    ASSERT_EQ(::lstat(socket.c_str(), &info), 0) << "no editor of its own";
    EXPECT_EQ(info.st_uid, other);
    // Here -1 is the wanted answer: a launch that had found our editor would have handed over and
    // ended within the second.
    EXPECT_EQ(editor.wait(1000), -1) << "it ended instead of running";
}

TEST_F(Application, TheProgramStartsBehindItsSplashAndACrashEndsInAReportMailAndSigkill)
{
    for (const char* tool : {"xwininfo", "xdotool"})
        ASSERT_NE(uitest::findProgram(tool), "") << tool << " is not installed";
    // The opener and the locale are set before the launch, as the new process takes its
    // environment from this one. The hooks of this process have no effect there, so the rest is
    // watched from outside.
    const auto log = fakeOpener();
    setVariable("LANG", "de_CH.UTF-8");
    Editor editor(home, {});

    // Within a second an undecorated 400 x 180 window stands in the middle of the screen.
    std::string splash;
    // Polls for longer than the second that is allowed, so a late splash is reported as late and
    // not as missing.
    while (splash.empty() && editor.elapsedMs() < 5000)
        splash = windowInfo("Tessiva splash");
    ASSERT_FALSE(splash.empty()) << "no splash";
    EXPECT_LT(editor.elapsedMs(), 1000) << "the splash comes late";
    const auto display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->totalArea;
    EXPECT_EQ(infoValue(splash, "Width:"), 400);
    EXPECT_EQ(infoValue(splash, "Height:"), 180);
    // On a screen 1280 wide this gives (1280 - 400) / 2 = 440 for the left edge.
    EXPECT_EQ(infoValue(splash, "Absolute upper-left X:"), (display.getWidth() - 400) / 2);
    EXPECT_EQ(infoValue(splash, "Absolute upper-left Y:"), (display.getHeight() - 180) / 2);
    // Override redirect means that the window manager leaves the window alone, which is what keeps
    // frame and title bar away.
    EXPECT_NE(splash.find("Override Redirect State: yes"), std::string::npos) << splash;

    // Gone once the main window maps.
    ASSERT_NE(uitest::findWindow("Tessiva"), "") << "no main window";
    uitest::pump(500);
    // The splash still exists on the X server but is no longer mapped. If it were gone altogether,
    // the report would be empty and this check would fail.
    EXPECT_NE(windowInfo("Tessiva splash").find("IsUnMapped"), std::string::npos);

    ASSERT_EQ(::kill(editor.pid, SIGSEGV), 0);
    const auto alert = uitest::findWindow("Sorry, a fatal error occurred :(");
    ASSERT_NE(alert, "") << "no crash alert";
    // Three tenths of a second without an end: the process must not die before the alert is
    // answered.
    EXPECT_EQ(editor.wait(300), -1) << "the crashed editor waits for the report";
    uitest::xdotool({"windowfocus", "--sync", alert});
    uitest::xdotool({"key", "--window", alert, "Return"});
    // The alert's default button passes the mail link to the desktop opener, and the fake one has
    // written it to the log.
    const auto link = uitest::waitForLine(log);
    ASSERT_TRUE(link.startsWith("mailto:")) << link;
    // The body is the last part of the link, so all that follows its name is unescaped. The facts
    // are compared in the readable form.
    const auto body = juce::URL::removeEscapeChars(link.fromFirstOccurrenceOf("&body=", false, false));
    EXPECT_TRUE(body.contains("Version:          7.7.0\r\n")) << body;
    EXPECT_TRUE(body.contains("OS:\t\t\t\tLinux ")) << body;
    // The region comes from the de_CH set above, not from the language in use.
    EXPECT_TRUE(body.contains("Region:\t\t\tCH\r\n")) << body;
    EXPECT_TRUE(body.contains("FOR OUR DEVELOPERS\r\n/")) << "a back trace follows";
    EXPECT_TRUE(body.contains("Tessiva(")) << "frames of the editor";
    // 128 + 9 = 137 as wait() reports a process ended by SIGKILL. The signal sent was SIGSEGV, so
    // the handler ended the process itself after the report.
    EXPECT_EQ(editor.wait(10000), 128 + SIGKILL);
}

TEST(CrashReport, TheMailLinkEscapesABodyWithTheFactsAndTheTrace)
{
    // The trace holds an ampersand and line ends, the characters that would break a link. The
    // folder does not exist, which gives the 0 bytes of free space expected below.
    const auto link = CrashHandler::makeReportLink("frame one & two\r\nframe three", "7.7.0", "de", "/nowhere");
    ASSERT_TRUE(link.startsWith("mailto:")) << link;
    EXPECT_TRUE(link.contains("?subject=Crash%20Report&body=")) << link;
    // An unescaped ampersand would begin a new field and cut off the rest of the body in the mail
    // program; spaces and line ends are no part of a link either.
    EXPECT_FALSE(link.fromFirstOccurrenceOf("&body=", false, false).containsAnyOf("&\r\n "));
    const auto body = juce::URL::removeEscapeChars(link.fromFirstOccurrenceOf("&body=", false, false));
    for (const char* text : {"FOR OUR DEVELOPERS\r\nframe one & two\r\nframe three\r\n\r\n", "Version:          7.7.0\r\n",
                             "OS:\t\t\t\tLinux ", "Language:\t\t\tde\r\n\r\n", "Temporary path:   /nowhere\r\n",
                             "Free space:       0 bytes\r\n", "AVX2:             "})
        EXPECT_TRUE(body.contains(text)) << text << "\n" << body;
    EXPECT_FALSE(body.contains("Mac"));
    // The build's date as day, month name and year.
    const juce::String built(VELK_BUILD_DATE);
    // The date is written with the year first, then month and day in two digits each. "04" becomes
    // 4, and getMonthName counts from 0, so it is asked for 3. The day loses its leading zero
    // through the conversion: "09" is shown as 9.
    const int month = built.substring(5, 7).getIntValue();
    ASSERT_TRUE(month >= 1 && month <= 12) << built;
    EXPECT_TRUE(body.contains("Compilation date: " + juce::String(built.substring(8, 10).getIntValue()) + " " +
                              juce::Time::getMonthName(month - 1, true) + " " + built.substring(0, 4) + "\r\n"))
        << body;
}

// A test program holds a handler too, but only the editor can show the
// report: a crash there leaves its back trace on the error output before the
// framework's SIGKILL, or a crashed test would tell nothing of where.
TEST(CrashReport, AProgramThatCannotShowTheReportLeavesTheTraceOnItsErrorOutput)
{
    testsupport::TemporaryFolder folder;
    // Made before the fork, so the child has the handler too and the parent does not crash.
    auto handler = std::make_unique<CrashHandler>("7.7.0", juce::String(folder.path().string()));
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child turns its error output into the pipe and crashes. The _exit is reached only if the
    // signal did not end it, and status 3 then fails the check on the signal.
    if (child == 0)
    {
        ::dup2(out[1], 2);
        ::close(out[0]);
        ::raise(SIGSEGV);
        ::_exit(3);
    }
    ::close(out[1]);
    std::string text;
    char chunk[4096];
    // Reads until every writing end is closed. The parent has closed its own copy above; otherwise
    // read would wait for ever after the child's death.
    for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) > 0;)
        text.append(chunk, size_t(n));
    ::close(out[0]);
    int status = 0;
    // Collected after the pipe is drained: a long trace could fill the pipe, and the child would
    // then block while the parent waits for its end.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    handler.reset();
    // The end must be SIGKILL and not the SIGSEGV that was raised, which shows that the handler
    // ran through to its last step.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    ASSERT_NE(text.find("Fatal signal; back trace:\n"), std::string::npos) << text;
    EXPECT_NE(text.find("test_application"), std::string::npos) << "frames of the program\n" << text;
}

TEST(CrashReport, OnlyOneHandlerLivesAtATime)
{
    testsupport::TemporaryFolder folder;
    auto first = std::make_unique<CrashHandler>("7.7.0", juce::String(folder.path().string()));
    EXPECT_EQ(g_crashHandler, first.get());
    // The second object is refused in its constructor, so no destructor runs for it. The global
    // pointer must still name the first handler afterwards.
    EXPECT_THROW(CrashHandler("7.7.0", juce::String(folder.path().string())), std::runtime_error);
    EXPECT_EQ(g_crashHandler, first.get());
    // The report file is there from the beginning and not made in the crash.
    EXPECT_TRUE(juce::File(first->getReportFile()).existsAsFile());
    first.reset();
    // Cleared by the destructor, which allows a later handler in the same process.
    EXPECT_EQ(g_crashHandler, nullptr);
}
} // namespace
} // namespace velk

/*
 * Runs the start and the end of the program, in an application of its own or inside a host, and
 * keeps its settings in one XML file. onStartUp opens that file, sets defaults, lays the stored
 * values over them and then brings up the look, translation, audio, plug-ins, commands and file
 * formats, in an order where later steps use earlier ones. From then on a listener passes certain
 * settings on to the audio engine and the temporary storage. onClose writes everything back, and
 * must run before the destructor clears the lists.
 */
#include "Applications/Tessiva/BaseApplication.h"

#include "Applications/Tessiva/AppFolders.h"
#include "Applications/Tessiva/ShortcutEditor.h"
#include "Applications/Tessiva/SplashScreen.h"
#include "Applications/Tessiva/UserLanguage.h"
#include "core/LanguageCode.h"
#include "core/Localization.h"
#include "core/PropertiesXml.h"
#include "core/PropertyContainer.h"
#include "core/TranslationFile.h"
#include "document/TemporarySegmentManager.h"
#include "captions/speech/TranscribeTask.h"
#include "engine/HostedPluginFormats.h"
#include "engine/ui/PlugInMenus.h"
#include "ui/themes/DarkTheme.h"
#include "ui/widgets/TimeString.h"
#include "ui/widgets/WidgetSupport.h"

#include <iostream>
#include <map>

namespace velk
{
using widgets::tr;
using namespace editing_settings;
// While this is set, reportError hands it the text and shows no box.
std::function<void(const juce::String&)> BaseApplication::errorHook;

namespace
{
PropertyContainer& editingSettings()
{
    return editing::properties::_gPropertiesContainer;
}

void warn(const juce::String& text)
{
    std::cerr << "Tessiva: " << text << std::endl;
}

// JUCE's constructor from a plain char pointer expects ASCII, so names and paths with other
// letters have to go through fromUTF8.
juce::String utf8(const std::string& text)
{
    return juce::String::fromUTF8(text.c_str());
}

// Hands the settings that services keep a copy of to them at every change.
class SettingsForwarder : public PropertyContainer::Listener
{
public:
    explicit SettingsForwarder(BaseApplication& a) : application(a) {}
    // The value passed in is ignored; the methods below read the container again. A change of
    // either engine setting sends both.
    void propertyChanged(int id, const Variant&) override
    {
        if (id == temporaryFolderPath)
            applyTemporaryFolder();
        else if (id == alwaysPlayFromCursor || id == outputVolume)
            applyEngineSettings();
    }

    void applyTemporaryFolder()
    {
        const auto folder = editingSettings().getProperty<std::string>(temporaryFolderPath, std::string());
        // An empty path leaves the folder that is already in use.
        if (!folder.empty())
            audio::TemporarySegmentManager::setTemporaryFolder(files::File(folder));
    }

    void applyEngineSettings()
    {
        // There is no engine when start-up was asked to skip audio or when its initialization
        // threw.
        if (application.audioIO == nullptr)
            return;
        // The engine takes its settings as XML, so a small container with just these two values is
        // built and converted under the same tag that the settings file uses.
        PropertyContainer engine;
        engine.setProperty(alwaysPlayFromCursor, editingSettings().getProperty<bool>(alwaysPlayFromCursor, false), false);
        engine.setProperty(outputVolume, editingSettings().getProperty<float>(outputVolume, 0.0f), false);
        std::unique_ptr<juce::XmlElement> xml(PropertiesXml::propertiesToXml("EDITINGSETTINGS", &engine));
        application.audioIO->loadEditingSettingsXml(xml.get());
    }

private:
    BaseApplication& application;
};

// The settings key of a format: its name upper-cased, blanks as "-", no
// parentheses.
juce::String formatKey(const files::BaseMediaFileFormat& format)
{
    return utf8(format.getSettingsGroupName());
}
} // namespace

BaseApplication* BaseApplication::pluginInstance = nullptr;

BaseApplication* BaseApplication::getInstance()
{
    // The cast gives null when no JUCE application runs or when it is of another class. The
    // plug-in's instance may be null as well, so callers have to test the result.
    if (auto* app = dynamic_cast<BaseApplication*>(juce::JUCEApplicationBase::getInstance()))
        return app;
    return pluginInstance;
}

BaseApplication::BaseApplication()
{
    recentFiles.setMaxNumberOfItems(10);
    productName = "Tessiva";
}

BaseApplication::~BaseApplication()
{
    // The settings container is global and outlives this object, so it must let go of the
    // forwarder, which refers back here.
    if (settingsForwarder != nullptr)
        editingSettings().removeListener(settingsForwarder.get());
    editingSettingsKeys.clear();
    recentFiles.clear();
    commandSet.clear();
    // JUCE would otherwise keep using the default look after it is destroyed on the next line.
    if (lookAndFeel != nullptr)
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    lookAndFeel.reset();
    sharedPool.reset();
    // The engine was built with a reference to the device manager and therefore goes before it.
    audioIO.reset();
    deviceManager.reset();
    splashScreen.reset();
    tooltipWindow.reset();
    if (userSettings != nullptr)
        userSettings->saveIfNeeded();
}

juce::File BaseApplication::getMakerSettingsFolder()
{
    return appfolders::configHome().getChildFile("Velk Digital");
}

juce::File BaseApplication::getSettingsFile()
{
    return getMakerSettingsFolder().getChildFile("Tessiva7.xml");
}

juce::File BaseApplication::getLastSettingsFolder()
{
    const auto folder = getMakerSettingsFolder().getChildFile("LastSettings");
    juce::String error;
    // The path is returned even if the folder could not be made; the warning is the one sign of
    // that.
    if (!appfolders::makeFolder(folder, error))
        warn(error);
    return folder;
}

const BaseApplication::PropertyKeys& BaseApplication::getEditingSettingsKeys()
{
    // The names are the tags in the settings file. Renaming one makes the value a user has stored
    // under the old tag go unread.
    static const PropertyKeys keys = {{temporaryFolderPath, "TEMPORARYFOLDERPATH"},
                                      {timeMode, "TIMEMODE"},
                                      {lastMediaFolder, "LASTMEDIAFOLDER"},
                                      {lastChainFolder, "LASTCHAINFOLDER"},
                                      {playbackScrollMode, "PLAYBACKSCROLLMODE"},
                                      {zoomOnMouseCursor, "ZOOMONMOUSECURSOR"},
                                      {autoCloseAfterProcess, "AUTOCLOSEAFTERPROCESS"},
                                      {waveformChannelSelection, "WAVEFORMCHANNELSELECTION"},
                                      {dragDropEditing, "DRAGDROPEDITING"},
                                      {maxValidationTime, "MAXVALIDATIONTIME"},
                                      {userInterfaceLanguage, "USERINTERFACELANGUAGE"},
                                      {checkForUpdatesOnStart, "CHECKFORUPDATESONSTART"},
                                      {pluginSorting, "PLUGINSORTING"},
                                      {alwaysPlayFromCursor, "ALWAYSPLAYFROMCURSOR"},
                                      {useOpenGL, "USEOPENGL"},
                                      {useGpuWhisper, "USEGPUWHISPER"},
                                      {whisperDeviceId, "WHISPERDEVICEID"},
                                      {whisperModelFile, "WHISPERMODELFILE"},
                                      {outputVolume, "OUTPUTVOLUME"},
                                      {showTooltips, "SHOWTOOLTIPS"}};
    return keys;
}

const BaseApplication::ValueRanges& BaseApplication::getEditingSettingsRanges()
{
    // First and last value of each enumeration, both included. When an enumeration grows past its
    // last value here, the pair has to follow, or the new value is skipped on loading.
    static const ValueRanges ranges = {{timeMode, {hourMinSecMs, hourMinSecDotMs}},
                                       {playbackScrollMode, {noScrolling, pageJumps}},
                                       {userInterfaceLanguage, {localization::English, localization::Dutch}},
                                       {pluginSorting, {formatCategoryManufacturer, formatCategory}}};
    return ranges;
}

std::shared_ptr<const PropertyContainer> BaseApplication::getEditingSettings()
{
    // An empty owner combined with a raw pointer gives a shared pointer that owns nothing, so the
    // global container is not deleted when the last copy goes.
    return std::shared_ptr<const PropertyContainer>(std::shared_ptr<void>(), &editingSettings());
}

// Must run before stored values are loaded: applyStoredProperties skips an id that the container
// lacks and converts the text into the type already there. A default thus also fixes the type,
// which is why the volume is written 0.0f and the validation time 30.0.
void BaseApplication::setEditingDefaults()
{
    auto& settings = editingSettings();
    {
        std::error_code error;
        const auto folder = files::File::getSystemFolder(files::File::UserCacheFolder, error);
        if (error)
            warn("Cannot make the folder for temporary files in " +
                 appfolders::cacheHome().getChildFile("Velk Digital").getFullPathName() + ": " +
                 utf8(error.message()));
        settings.setProperty(temporaryFolderPath, folder.getFullPath(), true);
    }
    settings.setProperty(timeMode, hourMinSecMs, true);
    settings.setProperty(lastMediaFolder, appfolders::musicFolder().getFullPathName().toStdString(), true);
    settings.setProperty(autoCloseAfterProcess, true, true);
    settings.setProperty(dragDropEditing, true, true);
    settings.setProperty(waveformChannelSelection, true, true);
    settings.setProperty(playbackScrollMode, pageJumps, true);
    settings.setProperty(maxValidationTime, 30.0, true);
    settings.setProperty(zoomOnMouseCursor, false, true);
    settings.setProperty(checkForUpdatesOnStart, true, true);
    settings.setProperty(pluginSorting, formatManufacturer, true);
    settings.setProperty(alwaysPlayFromCursor, false, true);
    settings.setProperty(outputVolume, 0.0f, true);
    settings.setProperty(useOpenGL, false, true);
    settings.setProperty(useGpuWhisper, true, true);
    settings.setProperty(whisperDeviceId, 0, true);
    settings.setProperty(whisperModelFile,
                         editing::TranscribeTask::getDefaultModelFilepath().getFullPathName().toStdString(), true);
    settings.setProperty(showTooltips, true, true);
    settings.setProperty(userInterfaceLanguage, userlanguage::detect(), true);
    settings.ensurePropertyType<std::string>(
        lastChainFolder, appfolders::dataHome().getChildFile("Velk Digital/Chains").getFullPathName().toStdString());
}

void BaseApplication::prepareFolders()
{
    juce::String error;
    // Called after loading, so that the chain and temporary folders are the user's and not the
    // defaults. An empty setting gives an empty File and is passed over; a failure is a warning
    // and the other folders are still tried.
    for (const auto& folder : {getMakerSettingsFolder(), getMakerSettingsFolder().getChildFile("LastSettings"),
                               getMakerSettingsFolder().getChildFile("Tessiva/Layouts"),
                               juce::File(utf8(editingSettings().getProperty<std::string>(lastChainFolder, {}))),
                               juce::File(utf8(editingSettings().getProperty<std::string>(temporaryFolderPath, {})))})
        if (folder != juce::File() && juce::File::isAbsolutePath(folder.getFullPathName()) &&
            !appfolders::makeFolder(folder, error))
            warn(error);
}

void BaseApplication::installTranslation()
{
    const auto code = utf8(editing::properties::getLanguageCode());
    // With the code nl, for instance, this looks for Tessiva_nl.loc in the Localization folder.
    const auto file = appfolders::sharedDataFile("Localization/" + productName + "_" + code + ".loc");
    // The size is tested before the file is read. Without a usable file the texts stay as they are
    // written in the code.
    if (code.isEmpty() || !file.existsAsFile() || file.getSize() > localization::maximumTranslationFileSize)
        return;
    // JUCE takes ownership of the mappings, hence the release.
    juce::LocalisedStrings::setCurrentMappings(localization::readTranslations(file.loadFileAsString()).release());
    localization::initTranslation([](const std::string& text) {
        return juce::translate(juce::String::fromUTF8(text.c_str())).toStdString();
    });
}

// Problems on the way are reported or warned about and start-up carries on with defaults or
// without the part concerned; the one return gives true.
bool BaseApplication::onStartUp(bool showSplash, bool setUpAudio)
{
    // 1. The settings file.
    juce::PropertiesFile::Options options;
    // The file is passed explicitly below, so the name and folder options do not choose its place.
    // The saving options do count: a change is written about 3000 ms after it is made.
    options.applicationName = "Tessiva7";
    options.filenameSuffix = "xml";
    options.folderName = "Velk Digital";
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    juce::String error;
    if (!appfolders::makeFolder(getMakerSettingsFolder(), error))
        warn(error + "; the settings will not be kept.");
    // JUCE's own reader of the file hangs, runs out of memory or takes
    // minutes on some damaged files. One the guarded reader refuses, or that
    // JUCE would read too slowly, is kept under another name, and the program
    // starts from the defaults.
    juce::File settingsFile = getSettingsFile();
    const auto unreadable = [](const juce::File& file) {
        // The limit is 64 MiB, or 67108864 bytes. It comes first so that a larger file is not
        // loaded into memory at all.
        if (file.getSize() > (int64_t(64) << 20))
            return true;
        const juce::String text = file.loadFileAsString();
        return !PropertiesXml::suitsJuceReader(text) || PropertiesXml::parseXml(text) == nullptr;
    };
    if (settingsFile.existsAsFile() && unreadable(settingsFile))
    {
        // A numbered name is chosen if one is taken, so a copy kept earlier is not overwritten.
        // The move also frees the usual path for a fresh file.
        const auto kept = settingsFile.getSiblingFile("Tessiva7.unreadable.xml").getNonexistentSibling(false);
        if (settingsFile.moveFileTo(kept))
            warn("The settings file " + settingsFile.getFullPathName() + " could not be read; it is kept as "
                 + kept.getFullPathName() + " and the default settings are used.");
        else
        {
            warn("The settings file " + settingsFile.getFullPathName()
                 + " could not be read nor moved; the default settings are used and will not be kept.");
            // Without a file and with saving off, the damaged file is neither read by JUCE nor
            // written over.
            settingsFile = juce::File();
            options.doNotSave = true;
        }
    }
    // The constructor reads the file at once, so the check above has to come first.
    userSettings = std::make_unique<juce::PropertiesFile>(settingsFile, options);

    // 2-4. The editing settings: defaults, then what is stored.
    setEditingDefaults();
    // Kept as a member because onClose saves by the same list.
    editingSettingsKeys = getEditingSettingsKeys();
    loadPropertiesFromUserSettings(editingSettings(), "EDITINGSETTINGS", editingSettingsKeys,
                                   getEditingSettingsRanges());
    prepareFolders();

    // 5-7. Look and feel, tooltips, translation.
    lookAndFeel = std::make_unique<DarkTheme>(
        editingSettings().getProperty<localization::Language>(userInterfaceLanguage, localization::English));
    // Set after loading, since the theme is built with the stored language, and before the tooltip
    // and splash windows are made, so that they use it too.
    juce::LookAndFeel::setDefaultLookAndFeel(lookAndFeel.get());
    preferencesChanged();
    installTranslation();

    // 8. The splash screen.
    if (showSplash)
    {
        splashScreen = std::make_unique<ApplicationSplashScreen>(getCopyrightInfo(), "7.7.0");
        splashScreen->showCentred();
        // Drawn at once. A run of the message loop here would let the X events
        // of start-up through early and misplace the main window by its frame.
        splashScreen->repaint();
        if (auto* peer = splashScreen->getPeer())
            peer->performAnyPendingRepaintsNow();
    }

    // 9. The audio engine.
    if (setUpAudio)
    {
        try
        {
            deviceManager = std::make_unique<juce::AudioDeviceManager>();
            // Without a stored audio setup the engine gets a null pointer here.
            audioIO = std::make_unique<audio::AudioIO>(*deviceManager, getXmlValue("AUDIOSETUP"));
            audioIO->initialize();
        }
        catch (...)
        {
            // The program goes on without an engine; applyEngineSettings tests for that.
            audioIO.reset();
            reportError(tr("An unknown error occurred while initializing the audio engine."));
        }
    }
    settingsForwarder = std::make_unique<SettingsForwarder>(*this);
    editingSettings().addListener(settingsForwarder.get());
    // Registering a listener reports nothing about the present values, so both groups are applied
    // once by hand. Because the listener is added after loading, the stored values do not arrive
    // one at a time.
    static_cast<SettingsForwarder&>(*settingsForwarder).applyTemporaryFolder();
    static_cast<SettingsForwarder&>(*settingsForwarder).applyEngineSettings();

    // 10-13. Plug-ins and recent files.
    if (addHostedPluginFormats)
        audio::hosting::addPlatformFormats(pluginFormats);
    readPlugins();
    readRecentFiles();

    // 14-15. Commands and the user's key mappings.
    buildCommandSet();
    // Comes after the command set is built, because JUCE's mapping set accepts keys just for
    // commands that its manager knows.
    if (auto shortcuts = getXmlValue("SHORTCUTS"))
        shortcutfiles::restore(*commandManager.getKeyMappings(), *shortcuts);

    // 16. File formats and their stored settings.
    formats.registerDefaultFileFormats();
    for (const auto& [format, key] : formatSettingsKeys())
    {
        PropertyKeys keys;
        for (const auto& [id, name] : format->getSettingsKeyList())
            keys.emplace_back(id, utf8(name));
        // No ranges are passed for the formats, in contrast to the editing settings.
        loadPropertiesFromUserSettings(format->getSettings(), key, keys);
    }

    // 17. The shared pool.
    sharedPool = std::make_shared<ThreadPool>(1);

    // 18. The splash hides once the main window is up.
    if (splashScreen != nullptr)
    {
        splashScreen->toFront(false);
        // The message is posted, not called, so it is handled when the message loop runs again and
        // not in the middle of start-up.
        splashScreen->postCommandMessage(ApplicationSplashScreen::hideMessage);
    }
    return true;
}

std::vector<std::pair<std::shared_ptr<files::BaseMediaFileFormat>, juce::String>>
BaseApplication::formatSettingsKeys() const
{
    // onStartUp and onClose both use this list, so the settings of a format are saved under the
    // key they are loaded from. Formats without keys of their own are left out.
    std::vector<std::pair<std::shared_ptr<files::BaseMediaFileFormat>, juce::String>> result;
    for (const auto& format : std::vector(formats.getFileFormats()))
        if (format != nullptr && !format->getSettingsKeyList().empty())
            result.emplace_back(format, formatKey(*format));
    return result;
}

void BaseApplication::preferencesChanged()
{
    const bool show = editingSettings().getProperty<bool>(showTooltips, true);
    // An existing window is kept, so the method can be called after any change of preferences
    // without making a second one. The 700 is the delay in milliseconds before a tip appears.
    if (show && tooltipWindow == nullptr)
        tooltipWindow = std::make_unique<juce::TooltipWindow>(nullptr, 700);
    else if (!show)
        tooltipWindow.reset();
}

void BaseApplication::onClose()
{
    splashScreen.reset();
    // Null means that start-up did not get as far as opening the settings, so there is nothing to
    // store.
    if (userSettings == nullptr)
        return;
    writePlugins();
    writeRecentFiles();
    savePropertiesToUserSettings(editingSettings(), "EDITINGSETTINGS", editingSettingsKeys);
    if (auto list = g_recentPlugInsList.createXml())
        userSettings->setValue("RECENT-PLUGINS", list.get());
    g_recentPlugInsList.clear();
    // With true, JUCE stores just the differences from the default keys. Commands the user has not
    // touched therefore follow the defaults of the running program.
    if (auto shortcuts = commandManager.getKeyMappings()->createXml(true))
        userSettings->setValue("SHORTCUTS", shortcuts.get());
    for (const auto& [format, key] : formatSettingsKeys())
    {
        PropertyKeys keys;
        for (const auto& [id, name] : format->getSettingsKeyList())
            keys.emplace_back(id, utf8(name));
        savePropertiesToUserSettings(format->getSettings(), key, keys);
    }
    // Saves now and does not wait for the timer. save also returns false when onStartUp turned
    // saving off, so the warning appears in that case too.
    if (!userSettings->save())
        warn("Cannot write the settings file " + getSettingsFile().getFullPathName());
}

void BaseApplication::readPlugins()
{
    knownPlugins.clear();
    // JUCE's clear empties the list of plug-ins but not that of blacklisted files.
    knownPlugins.clearBlacklistedFiles();
    if (auto list = getXmlValue("PLUGINLIST64"))
        knownPlugins.recreateFromXml(*list);
    g_recentPlugInsList.clear();
    // The recent list refers to the known plug-ins, so these are restored first and linked before
    // its own entries are read.
    g_recentPlugInsList.knownList = &knownPlugins;
    if (auto list = getXmlValue("RECENT-PLUGINS"))
        g_recentPlugInsList.restoreFromXml(*list);
}

void BaseApplication::writePlugins()
{
    // Relies on userSettings being set; onClose has tested it before calling this and
    // writeRecentFiles.
    if (auto list = knownPlugins.createXml())
        userSettings->setValue("PLUGINLIST64", list.get());
}

void BaseApplication::readRecentFiles()
{
    recentFiles.clear();
    if (auto list = getXmlValue("RECENTFILES"))
        for (auto* entry : list->getChildIterator())
        {
            if (!entry->getTagName().equalsIgnoreCase("FILEPATH"))
                continue;
            const auto path = entry->getAllSubText().trim();
            // Relative or empty text is skipped, since juce::File expects a full path.
            if (juce::File::isAbsolutePath(path))
                recentFiles.addFile(juce::File(path));
        }
}

void BaseApplication::writeRecentFiles()
{
    juce::XmlElement list("RECENTFILES");
    // The oldest first: reading adds each to the front.
    for (int i = 0; i < recentFiles.getNumFiles(); ++i)
    {
        auto* entry = new juce::XmlElement("FILEPATH");
        entry->addTextElement(recentFiles.getFile(i).getFullPathName());
        // Inserting at index 0 turns the order round. With A the newest, then B and C, the file
        // holds C, B, A; reading adds them in that order and A ends up in front again. The list
        // element takes ownership of the entry.
        list.insertChildElement(entry, 0);
    }
    userSettings->setValue("RECENTFILES", &list);
}

std::unique_ptr<juce::XmlElement> BaseApplication::getXmlValue(const juce::String& key) const
{
    // A missing file, key or valid XML all give null, and callers treat that as nothing stored.
    if (userSettings == nullptr || !userSettings->containsKey(key))
        return nullptr;
    return PropertiesXml::parseXml(userSettings->getValue(key));
}

void BaseApplication::savePropertiesToUserSettings(const PropertyContainer& container, const juce::String& key,
                                                   const PropertyKeys& keys)
{
    if (userSettings == nullptr)
        return;
    juce::XmlElement element(key);
    // The volume, for instance, becomes an OUTPUTVOLUME child whose Value attribute holds its
    // text. Ids that the container lacks are left out, and because the whole element is replaced,
    // so are tags that are no longer in the keys.
    for (const auto& [id, name] : keys)
        if (container.hasProperty(id))
            element.createNewChildElement(name)->setAttribute("Value", utf8(container.getVariant(id).toString()));
    userSettings->setValue(key, &element);
}

void BaseApplication::loadPropertiesFromUserSettings(PropertyContainer& container, const juce::String& key,
                                                     const PropertyKeys& keys, const ValueRanges& ranges)
{
    // Without a stored element the container keeps its defaults.
    if (auto element = getXmlValue(key))
        applyStoredProperties(*element, container, keys, ranges);
}

void BaseApplication::applyStoredProperties(const juce::XmlElement& element, PropertyContainer& container,
                                            const PropertyKeys& keys, const ValueRanges& ranges)
{
    std::map<juce::String, int> ids;
    for (const auto& [id, name] : keys)
        ids.emplace(name, id); // the first id of a repeated key counts
    for (auto* child : element.getChildIterator())
    {
        const auto found = ids.find(child->getTagName());
        // Unknown tags are passed over. So are ids without a default, because there would be no
        // type to convert the text to.
        if (found == ids.end() || !container.hasProperty(found->second))
            continue;
        const int id = found->second;
        Variant value = container.getVariant(id); // shares the stored value
        // Because the value is shared, fromString below changes the container itself. The old text
        // is needed to undo that when the number turns out to be out of range.
        const auto before = value.toString();
        try
        {
            value.fromString(child->getStringAttribute("Value").toStdString());
        }
        catch (...)
        {
            continue;
        }
        if (const auto range = ranges.find(id); range != ranges.end())
        {
            // Enumerations are stored as integers; one outside its range is
            // skipped like a text that does not convert.
            long long number = 0;
            try
            {
                number = std::stoll(value.toString());
            }
            catch (...)
            {
                // One below the first value fails the test that follows, so text without a number
                // is undone in the same way. With a range of 0 to 2, a stored 7 and a number that
                // cannot be read, which gives -1, both bring back the old value.
                number = static_cast<long long>(range->second.first) - 1;
            }
            if (number < range->second.first || number > range->second.second)
            {
                value.fromString(before);
                continue;
            }
        }
        // The value was changed through the shared copy and not by setProperty, so listeners have
        // to be told separately.
        container.notifyPropertyChange(id);
    }
}

void BaseApplication::reportError(const juce::String& text)
{
    if (errorHook)
    {
        errorHook(text);
        return;
    }
    // Inside a host no modal loop may run.
    if (auto* app = getInstance(); app != nullptr && app->isPluginEdition)
        juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon, tr("Sorry, an error occurred :("),
                                               text, tr("OK"));
    else
        juce::AlertWindow::showMessageBox(juce::MessageBoxIconType::WarningIcon, tr("Sorry, an error occurred :("),
                                          text, tr("OK"), nullptr);
}

juce::StringArray BaseApplication::getChannelCountOptions()
{
    // The entry for n channels is at index n - 1 and starts with that number: 6 channels is index
    // 5, "6 (5.1 surround)".
    return {"1 (mono)",          "2 (stereo)",        "3 (L-R-C)",         "4 (quad)",
            "5 (5.0 surround)",  "6 (5.1 surround)",  "7 (7.0 surround)",  "8 (7.1 surround)",
            "9 (7.0.2 surround)", "10 (7.1.2 surround)"};
}

juce::StringArray BaseApplication::getSampleRateOptions()
{
    // Plain numbers in Hz, in rising order, so the text converts straight back to a rate.
    return {"16000", "22050", "24000", "32000", "44100", "48000", "88200", "96000", "192000", "384000"};
}
} // namespace velk

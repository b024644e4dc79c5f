#include "Applications/Tessiva/BaseApplication.h"

#include "core/LanguageCode.h"
#include "core/Localization.h"
#include "core/PropertiesXml.h"
#include "core/PropertyContainer.h"
#include "ui/themes/DarkTheme.h"
#include "ui/widgets/TimeString.h"
#include "ui/widgets/WidgetSupport.h"

#include <map>

namespace velk
{
using widgets::tr;
std::function<void(const juce::String&)> BaseApplication::errorHook;

namespace
{
juce::File xdgFolder(const char* variable, const char* fallback)
{
    const auto value = juce::SystemStats::getEnvironmentVariable(variable, {});
    // Only an absolute path counts, as the base directory rules say.
    if (juce::File::isAbsolutePath(value))
        return juce::File(value);
    return juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile(fallback);
}
} // namespace

BaseApplication::BaseApplication()
{
    recentFiles.setMaxNumberOfItems(10);
    productName = "Tessiva";
}

BaseApplication::~BaseApplication()
{
    audioIO.reset();
    deviceManager.reset();
    tooltipWindow.reset();
    if (userSettings != nullptr)
        userSettings->saveIfNeeded();
    if (lookAndFeel != nullptr)
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}

juce::File BaseApplication::getMakerSettingsFolder()
{
    return xdgFolder("XDG_CONFIG_HOME", ".config").getChildFile("Velk Digital");
}

juce::File BaseApplication::getSettingsFile()
{
    return getMakerSettingsFolder().getChildFile("Tessiva7.xml");
}

juce::File BaseApplication::getLastSettingsFolder()
{
    auto folder = getMakerSettingsFolder().getChildFile("LastSettings");
    if (!folder.isDirectory())
        folder.createDirectory();
    return folder;
}

void BaseApplication::setEditingDefaults()
{
    auto& settings = editing::properties::_gPropertiesContainer;
    settings.ensurePropertyType<TimeMode>(editing_settings::timeMode, hourMinSecMs);
    settings.ensurePropertyType<std::string>(
        editing_settings::lastMediaFolder,
        juce::File::getSpecialLocation(juce::File::userMusicDirectory).getFullPathName().toStdString());
    settings.ensurePropertyType<bool>(editing_settings::checkForUpdatesOnStart, true);
    settings.ensurePropertyType<bool>(editing_settings::useOpenGL, false);
    editingSettingsKeys = {{editing_settings::timeMode, "TIMEMODE"},
                           {editing_settings::lastMediaFolder, "LASTMEDIAFOLDER"},
                           {editing_settings::checkForUpdatesOnStart, "CHECKFORUPDATESONSTART"},
                           {editing_settings::useOpenGL, "USEOPENGL"}};
}

bool BaseApplication::onStartUp(bool, bool setUpAudio)
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Tessiva7";
    options.filenameSuffix = "xml";
    options.folderName = "Velk Digital";
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    getMakerSettingsFolder().createDirectory();
    userSettings = std::make_unique<juce::PropertiesFile>(getSettingsFile(), options);

    setEditingDefaults();
    loadPropertiesFromUserSettings(editing::properties::_gPropertiesContainer, "EDITINGSETTINGS",
                                   editingSettingsKeys);
    readRecentFiles();

    formats.registerDefaultFileFormats();
    lookAndFeel = std::make_unique<DarkTheme>(localization::English);
    juce::LookAndFeel::setDefaultLookAndFeel(lookAndFeel.get());

    buildShellCommands(commandSet);
    if (auto shortcuts = getXmlValue("SHORTCUTS"))
        commandManager.getKeyMappings()->restoreFromXml(*shortcuts);

    if (setUpAudio)
    {
        deviceManager = std::make_unique<juce::AudioDeviceManager>();
        audioIO = std::make_unique<audio::AudioIO>(*deviceManager, getXmlValue("AUDIOSETUP"));
        audioIO->initialize();
    }
    preferencesChanged();
    return true;
}

void BaseApplication::preferencesChanged()
{
    if (tooltipWindow == nullptr)
        tooltipWindow = std::make_unique<juce::TooltipWindow>(nullptr, 700);
}

void BaseApplication::onClose()
{
    if (userSettings == nullptr)
        return;
    writeRecentFiles();
    savePropertiesToUserSettings(editing::properties::_gPropertiesContainer, "EDITINGSETTINGS", editingSettingsKeys);
    if (auto shortcuts = commandManager.getKeyMappings()->createXml(true))
        userSettings->setValue("SHORTCUTS", shortcuts.get());
    userSettings->save();
}

void BaseApplication::readRecentFiles()
{
    recentFiles.clear();
    if (auto list = getXmlValue("RECENTFILES"))
        for (auto* entry : list->getChildWithTagNameIterator("FILEPATH"))
        {
            const auto path = entry->getAllSubText().trim();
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
        list.insertChildElement(entry, 0);
    }
    userSettings->setValue("RECENTFILES", &list);
}

std::unique_ptr<juce::XmlElement> BaseApplication::getXmlValue(const juce::String& key) const
{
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
    for (const auto& [id, name] : keys)
        if (container.hasProperty(id))
            element.createNewChildElement(name)->setAttribute(
                "Value", juce::String::fromUTF8(container.getVariant(id).toString().c_str()));
    userSettings->setValue(key, &element);
}

void BaseApplication::loadPropertiesFromUserSettings(PropertyContainer& container, const juce::String& key,
                                                     const PropertyKeys& keys)
{
    auto element = getXmlValue(key);
    if (element == nullptr)
        return;
    std::map<juce::String, int> ids;
    for (const auto& [id, name] : keys)
        ids.emplace(name, id); // the first id of a repeated key counts
    for (auto* child : element->getChildIterator())
    {
        const auto found = ids.find(child->getTagName());
        if (found == ids.end() || !container.hasProperty(found->second))
            continue;
        Variant value = container.getVariant(found->second); // shares the stored value
        try
        {
            value.fromString(child->getStringAttribute("Value").toStdString());
        }
        catch (...)
        {
            continue;
        }
        container.notifyPropertyChange(found->second);
    }
}

void BaseApplication::reportError(const juce::String& text)
{
    if (errorHook)
    {
        errorHook(text);
        return;
    }
    juce::AlertWindow::showMessageBox(juce::MessageBoxIconType::WarningIcon, tr("Sorry, an error occurred :("), text,
                                      tr("OK"), nullptr);
}
} // namespace velk

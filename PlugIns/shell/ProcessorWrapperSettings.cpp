/*
 * Keeps a plug-in's settings in one XML properties file shared by the suite. Loading takes an
 * entry from the in-memory propertiesFile and applies its child elements to a property container.
 * Saving builds the same shape from the container, stores it under a key made from the processor's
 * name and ends in saveOwnKeys, which merges it into the file on disk. The load and save calls and
 * initializeLocalization all read or write propertiesFile, so it must exist before them.
 */
#include "PlugIns/shell/ProcessorWrapper.h"

#include "PlugIns/shell/Localization.h"
#include "core/LanguageCode.h"
#include "core/PropertiesXml.h"
#include "ui/panels/ProcessorSettingsManager.h"
#include "ui/panels/ProcessorUI.h"

#include <cstdio>
#include <map>

namespace velk
{
namespace
{
using PropertyList = std::vector<std::pair<int, std::string>>;

// A null element, as for an entry that was never stored, changes nothing. Children are matched by
// tag name, so their order is free, and tags that are unknown or name a property the target lacks
// are skipped. Each child has its own try block, so one bad value does not stop the ones after it.
void applyElement(const juce::XmlElement* element, const PropertyList& list, PropertyContainer& target)
{
    if (element == nullptr)
        return;
    std::map<juce::String, int> ids;
    // If two entries of the list share a key, emplace keeps the id of the first.
    for (const auto& [id, key] : list)
        ids.emplace(juce::String::fromUTF8(key.c_str()), id);
    for (const auto* child : element->getChildIterator())
    {
        const auto it = ids.find(child->getTagName());
        if (it == ids.end() || !target.hasProperty(it->second))
            continue;
        try
        {
            auto value = target.getVariant(it->second);
            value.fromString(child->getStringAttribute("val").toStdString());
            // Reached only when the conversion did not throw, so listeners hear of no failed
            // value.
            target.notifyPropertyChange(it->second);
        }
        catch (...)
        {
            // A value that does not convert keeps the property as it was.
        }
    }
}

// The reverse of applyElement: a property with the key DisplayMode and the value 2 becomes a child
// DisplayMode whose val is 2. Keys are used as tag names, so they must be valid XML names without
// spaces.
std::unique_ptr<juce::XmlElement> elementOf(const char* tag, const PropertyList& list, const PropertyContainer& source)
{
    auto element = std::make_unique<juce::XmlElement>(tag);
    for (const auto& [id, key] : list)
        if (source.hasProperty(id))
        {
            auto* child = element->createNewChildElement(juce::String::fromUTF8(key.c_str()));
            child->setAttribute("val", juce::String::fromUTF8(source.getVariant(id).toString().c_str()));
        }
    return element;
}

juce::PropertiesFile::Options optionsFor(const juce::String& applicationName)
{
    juce::PropertiesFile::Options options;
    options.applicationName = applicationName;
    options.filenameSuffix = "prop";
    options.folderName = "Velk Digital";
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    // A negative delay turns timed saving off. Changes then reach the disk only through an
    // explicit save or the destructor of the properties file, which saveOwnKeys depends on.
    options.millisecondsBeforeSaving = -1;
    return options;
}

audio::ProcessorUI* panelOf(juce::Component* component)
{
    return dynamic_cast<audio::ProcessorUI*>(component);
}

// The framework reads each stored value back by writing its element as one
// line, and that writer fails (a null line break) on an element that follows
// text and holds elements of its own. No file this suite wrote has one.
bool breaksSingleLineWriter(const juce::XmlElement& element)
{
    // Tells whether the nearest sibling before the current child is text. Text, then an element
    // holding another element, is refused; text, then an empty element, then the same nested
    // element passes, because the empty one clears the flag.
    bool afterText = false;
    for (auto* child = element.getFirstChildElement(); child != nullptr; child = child->getNextElement())
    {
        if (child->isTextElement())
        {
            afterText = true;
            continue;
        }
        bool holdsElements = false;
        for (auto* inner = child->getFirstChildElement(); inner != nullptr && !holdsElements;
             inner = inner->getNextElement())
            holdsElements = !inner->isTextElement();
        if ((afterText && holdsElements) || breaksSingleLineWriter(*child))
            return true;
        afterText = false;
    }
    return false;
}
} // namespace

// The major version is added only when the suite name does not end in an ASCII letter or digit.
// "Shell Suite" gives "ShellSuite" for any version, while "Suite:" with major 2 gives "Suite2".
// The result names both the settings file and its lock, so changing this rule cuts users off from
// their stored settings.
juce::String ProcessorWrapper::applicationNameFor(const juce::String& suite, int major)
{
    juce::String name = suite;
    const auto last = suite.getLastCharacter();
    if (!(juce::CharacterFunctions::isLetterOrDigit(last) && last < 128))
        name << major;
    return name.removeCharacters(" :");
}

std::unique_ptr<juce::PropertiesFile> ProcessorWrapper::createPropertiesFile()
{
    const auto name = applicationNameFor(suiteName, majorVersion);
    const auto file = pluginlanguage::settingsFolder().getChildFile(name + ".prop");
    // The framework's own parser loops forever on some damaged files, and its
    // reader fails on others: a file our parser refuses, or one the reader
    // cannot take, is kept beside, and the suite starts from empty settings.
    if (file.existsAsFile())
    {
        // The size is checked before loading, so an oversized file is never read into memory; it
        // counts as damaged.
        const bool fits = file.getSize() <= juce::int64(PropertiesXml::Limits::documentBytes);
        const auto doc = fits ? PropertiesXml::parseXml(file.loadFileAsString()) : nullptr;
        // An existing ".damaged" file is replaced, so only the latest one is kept.
        if (doc == nullptr || breaksSingleLineWriter(*doc))
            file.moveFileTo(file.getSiblingFile(file.getFileName() + ".damaged"));
    }
    return std::make_unique<juce::PropertiesFile>(file, optionsFor(name));
}

// "Shell Test A" becomes "Shell-Test-A", the start of both setting keys.
juce::String ProcessorWrapper::processorKeyName() const
{
    return juce::String::fromUTF8(processor->getName().c_str()).replaceCharacter(' ', '-');
}

// A processor that is no ProcessorSettingsManager yields an empty list, which makes loading and
// saving its properties do nothing.
PropertyList ProcessorWrapper::processorPersistentProperties() const
{
    PropertyList list;
    if (auto* presets = dynamic_cast<ProcessorSettingsManager*>(processor.get()))
        presets->getPersistentProperties(list);
    return list;
}

void ProcessorWrapper::loadProcessorProperties()
{
    const auto list = processorPersistentProperties();
    if (list.empty())
        return;
    const auto element = propertiesFile->getXmlValue(processorKeyName() + "-Processor-Settings");
    applyElement(element.get(), list, *processor);
}

void ProcessorWrapper::saveProcessorProperties()
{
    const auto list = processorPersistentProperties();
    if (list.empty())
        return;
    const auto element = elementOf("PROCESSOR-SETTINGS", list, *processor);
    propertiesFile->setValue(processorKeyName() + "-Processor-Settings", element.get());
    saveOwnKeys();
}

// A null component or one that is not a ProcessorUI fails the cast and is ignored. The key ends in
// "-Settings" without "Processor", which keeps the panel's entry apart from the processor's.
void ProcessorWrapper::reloadUiProperties(juce::Component* component)
{
    auto* panel = panelOf(component);
    if (panel == nullptr)
        return;
    PropertyList list;
    panel->getPersistentProperties(list);
    const auto element = propertiesFile->getXmlValue(processorKeyName() + "-Settings");
    applyElement(element.get(), list, *panel);
}

void ProcessorWrapper::saveUiProperties(juce::Component* component)
{
    auto* panel = panelOf(component);
    if (panel == nullptr)
        return;
    PropertyList list;
    panel->getPersistentProperties(list);
    const auto element = elementOf("UI-SETTINGS", list, *panel);
    propertiesFile->setValue(processorKeyName() + "-Settings", element.get());
    saveOwnKeys();
}

void ProcessorWrapper::saveOwnKeys()
{
    if (propertiesFile == nullptr)
        return;
    const auto name = applicationNameFor(suiteName, majorVersion);
    const auto file = propertiesFile->getFile();
    // Other plug-ins of the suite, in this process or another, share the
    // file: read it again under the suite's lock and replace only our keys.
    // Without the lock (no writable home for its file) the merge still runs,
    // only unguarded against another process saving at the same moment.
    juce::InterProcessLock lock("VelkDigitalSettings-" + name);
    // Held until the function returns, so reading, merging and writing form one step for other
    // holders of the lock.
    const juce::InterProcessLock::ScopedLockType held(lock);
    if (!held.isLocked())
        std::fprintf(stderr, "Settings saved without the suite's lock: %s\n", file.getFullPathName().toRawUTF8());
    file.getParentDirectory().createDirectory();
    juce::PropertiesFile current(file, optionsFor(name));
    // A key missing from our copy is not written, so its value on disk stays.
    const juce::StringArray keys{"UI-Language", processorKeyName() + "-Processor-Settings",
                                 processorKeyName() + "-Settings"};
    for (const auto& key : keys)
        if (propertiesFile->containsKey(key))
            current.setValue(key, propertiesFile->getValue(key));
    // Setting a value equal to the stored one does not mark the file as changed, so an unchanged
    // merge writes nothing.
    if (current.needsToBeSaved() && !current.save())
        std::fprintf(stderr, "Cannot write the settings file %s\n", file.getFullPathName().toRawUTF8());
    // The destructor saves a file still marked as changed. Clearing the mark stops a second
    // attempt after a failed save.
    current.setNeedsToBeSaved(false);
    // Our own copy may hold outdated values for other plug-ins' keys; if its destructor saved it
    // whole, it would overwrite theirs.
    propertiesFile->setNeedsToBeSaved(false);
}

juce::File ProcessorWrapper::getLocalizationFile(const juce::String& name, const juce::String& code)
{
    return pluginlanguage::translationFile(name, code);
}

void ProcessorWrapper::initializeLocalization()
{
    auto code = pluginlanguage::defaultCodeFor(pluginlanguage::displayLanguage());
    // A stored language wins over the one derived from the display language.
    code = propertiesFile->getValue("UI-Language", code);
    const auto processorName = juce::String::fromUTF8(processor->getName().c_str());
    auto file = getLocalizationFile(processorName, code);
    // The file is looked up by processor name, then by the name in property 6, then by a fixed
    // name. A processor without property 6 skips both fallbacks and goes on with the first path,
    // whether or not that file exists.
    if (!file.existsAsFile() && processor->hasProperty(6))
    {
        const auto suite = juce::String::fromUTF8(processor->getProperty<std::string>(6, std::string()).c_str());
        file = getLocalizationFile(suite, code);
        if (!file.existsAsFile())
            file = getLocalizationFile("Tessiva", code);
    }
    editing::properties::setLanguageFromCode(code.toStdString());
    pluginlanguage::installTranslations(file);
    pluginlanguage::installTranslationHook();
}
} // namespace velk

/*
 * Scans the factory and user folders into two views that share one numbering: a value tree for
 * menus and a flat list that leads from an index to a file. Snapshots of the processor go through
 * getState and setState, and the A/B comparison, undo, redo and the rollback of a refused preset
 * are all built on that pair. Loading preset XML resets the processor first, then writes the
 * parameters and last the custom data. initializePresetHandling has to run before the rest,
 * because it sets the processor the other methods work on.
 */
#include "ui/panels/ProcessorSettingsManager.h"

#include "core/PropertiesXml.h"
#include "core/audio/ProcessorState.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <limits>

namespace velk
{
using audio::BaseCustomData;
using audio::ProcessorDataElement;

namespace
{
// Made once: building an identifier from text looks it up in the string pool.
const juce::Identifier& nameId()
{
    static const juce::Identifier id("Name");
    return id;
}
const juce::Identifier& indexId()
{
    static const juce::Identifier id("Index");
    return id;
}
const juce::Identifier& presetType()
{
    static const juce::Identifier id("Preset");
    return id;
}
const juce::Identifier& folderType()
{
    static const juce::Identifier id("PresetFolder");
    return id;
}

// Directory iteration promises no order, while preset indices are handed out in the order of this
// result, so the entries are sorted to keep the numbering repeatable. Only direct children are
// listed; an empty path or a missing folder gives an empty array.
juce::Array<juce::File> sortedChildren(const juce::File& folder, int type, const juce::String& pattern)
{
    juce::Array<juce::File> found;
    if (folder.getFullPathName().isEmpty() || !folder.isDirectory())
        return found;
    for (const auto& entry :
         juce::RangedDirectoryIterator(folder, false, pattern, type))
        found.add(entry.getFile());
    // Full paths compared without case; within one folder their names decide.
    std::vector<std::pair<juce::String, int>> keys;
    keys.reserve(size_t(found.size()));
    for (int i = 0; i < found.size(); ++i)
        keys.emplace_back(found.getReference(i).getFileName(), i);
    // Names that differ only in case compare equal here, and the stable sort leaves them as the
    // iterator found them.
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto& a, const auto& b) { return a.first.compareIgnoreCase(b.first) < 0; });
    juce::Array<juce::File> sorted;
    sorted.ensureStorageAllocated(found.size());
    for (const auto& k : keys)
        sorted.add(found.getReference(k.second));
    return sorted;
}

// The framework compares attribute names without case; presets name them exactly.
const juce::String* exactAttribute(const juce::XmlElement& e, const char* name)
{
    // The pointer returned leads into the element, so it holds only while the element lives
    // unchanged. Null means the attribute is absent, which callers can tell from an empty value.
    for (int i = 0; i < e.getNumAttributes(); ++i)
        if (e.getAttributeName(i) == name)
            return &e.getAttributeValue(i);
    return nullptr;
}

juce::File userDataFolder()
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // Only an absolute path counts. An unset, empty or relative variable falls through to
    // ~/.config; the test of the first character covers the empty string too.
    if (xdg != nullptr && *xdg == '/')
        return juce::File(juce::String::fromUTF8(xdg));
    return juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile(".config");
}
} // namespace

void ProcessorSettingsManager::getPreferencesProperties(std::vector<std::shared_ptr<BasePropertyRepresentation>>&) {}
void ProcessorSettingsManager::getPersistentProperties(std::vector<std::pair<int, std::string>>&) {}
bool ProcessorSettingsManager::checkForLegacyPreset(const juce::XmlElement&)
{
    // False lets loadPresetXml go on with the current layout. An override that returns true ends
    // the load there, so it must have applied everything itself, custom data included.
    return false;
}

juce::String ProcessorSettingsManager::folderNameFor(const std::string& processorName)
{
    return juce::String::fromUTF8(processorName.c_str()).replace(":", " ");
}

// Tells the installation kind from the file's location alone. For
// /opt/a.vst3/Contents/x86_64-linux/a.so the parent's name and the one above it both match, and
// the base becomes /opt/a.vst3/Contents/Resources/Presets.
juce::File ProcessorSettingsManager::factoryPresetDirectoryFor(const juce::File& applicationFile,
                                                                 const juce::String& folderName)
{
    juce::File base;
    const juce::File folder = applicationFile.getParentDirectory();
    if (folder.getFileName() == "x86_64-linux" && folder.getParentDirectory().getFileName() == "Contents")
        base = folder.getParentDirectory().getChildFile("Resources/Presets");
    else if (folder.getFileExtension() == ".lv2")
        base = folder.getChildFile("Presets");
    else
        base = folder.getParentDirectory().getChildFile("share/Tessiva/Presets");
    const juce::File own = base.getChildFile(folderName).getChildFile("Presets");
    // Without a folder of the processor's own, the shared base is used. The base is not checked
    // for existence: sortedChildren turns a missing one into an empty list.
    return own.isDirectory() ? own : base;
}

void ProcessorSettingsManager::initializePresetHandling(audio::BaseAudioProcessor* processor)
{
    m_processor = processor;
    // captureState reads from m_processor, so this has to follow the assignment above. It gives
    // switchToAlternateSettings a state to apply from the start.
    m_alternate = captureState();
    // Cleared first, so that a second call does not leave the identifier of an earlier processor
    // accepted.
    m_acceptedIds.clear();
    m_acceptedIds.push_back(processor->getUniqueIdentifier());
    const juce::String folderName = folderNameFor(processor->getName());
    m_factoryDirectory = factoryPresetDirectoryFor(
        juce::File::getSpecialLocation(juce::File::currentApplicationFile), folderName);
    m_userDirectory = userDataFolder().getChildFile(m_makerFolder).getChildFile(folderName).getChildFile("Presets");
    // A failure is only reported; the user branch then simply stays empty.
    if (!m_userDirectory.isDirectory() && !m_userDirectory.createDirectory())
        std::cerr << "Cannot create the user preset folder " << m_userDirectory.getFullPathName() << std::endl;
    m_tree = juce::ValueTree("Root");
    updatePresetTree();
    // Marks the reset entry as current without applying it: the processor keeps its values, and
    // the name below is set without telling listeners.
    m_currentIndex = m_resetIndex;
    if (m_currentIndex >= 0 && m_currentIndex < int(m_presets.size()))
        m_currentName = m_presets[size_t(m_currentIndex)].name;
}

void ProcessorSettingsManager::setFactoryPresetDirectory(const juce::File& folder)
{
    m_factoryDirectory = folder;
    updatePresetTree();
}

// Numbers the presets anew: reset is 0, then come the factory files, then the user files. With two
// factory files and one user file these get 1, 2 and 3. An index is therefore good only until the
// next rebuild, since one more factory file moves the later entries up.
void ProcessorSettingsManager::updatePresetTree()
{
    // A ValueTree is a handle to a shared node, so a tree fetched earlier through getPresetTree
    // sees its children go and the new ones arrive.
    m_tree.removeAllChildren(nullptr);
    m_presets.clear();
    juce::ValueTree factory("PresetFolder");
    factory.setProperty("Name", juce::translate("Factory presets"), nullptr);
    m_tree.addChild(factory, 0, nullptr);
    juce::ValueTree user("PresetFolder");
    user.setProperty("Name", juce::translate("User presets"), nullptr);
    m_tree.addChild(user, 1, nullptr);

    juce::ValueTree reset("Preset");
    reset.setProperty("Name", juce::translate("Reset"), nullptr);
    reset.setProperty("Index", 0, nullptr);
    factory.addChild(reset, 0, nullptr);
    // Must be the first entry pushed: its place in the list has to equal the Index property given
    // to the tree node. It also means the list is never empty after a rebuild.
    m_presets.push_back({ juce::translate("Reset"), resetPath });
    m_resetIndex = 0;

    // Passed by reference through both calls, so the user presets carry on where the factory
    // presets stopped.
    int index = 1;
    loadPresetDirectory(factory, m_factoryDirectory, index, true);
    loadPresetDirectory(user, m_userDirectory, index, false);
}

// Goes one level deep: the folder's own files are numbered first, then those of each subfolder in
// turn. Folders inside a subfolder are not visited.
void ProcessorSettingsManager::loadPresetDirectory(juce::ValueTree& node, const juce::File& folder, int& index,
                                                   bool translate)
{
    const auto subfolders = sortedChildren(folder, juce::File::findDirectories, "*");
    addPresetFilesToFolderNode(folder, node, index, translate);
    for (int i = 0; i < subfolders.size(); ++i)
    {
        juce::ValueTree child(folderType());
        addPresetFilesToFolderNode(subfolders[i], child, index, translate);
        const juce::String name = subfolders[i].getFileNameWithoutExtension();
        child.setProperty(nameId(), translate ? juce::translate(name) : name, nullptr);
        // Inserting at i puts the folders before the files already in the node, so tree order and
        // index order differ. With folders F and G and files a and b, the factory node reads F, G,
        // a, b, Reset, while Reset is 0, a is 1, b is 2 and the files of F start at 3.
        node.addChild(child, i, nullptr);
    }
}

void ProcessorSettingsManager::addPresetFilesToFolderNode(const juce::File& folder, juce::ValueTree& node, int& index,
                                                          bool translate)
{
    const auto files = sortedChildren(folder, juce::File::findFiles, "*.xml");
    for (int i = 0; i < files.size(); ++i)
    {
        const juce::String raw = files[i].getFileNameWithoutExtension();
        // For factory presets the translated name goes into both the tree and the list, so
        // searches and the current name use it as well.
        const juce::String name = translate ? juce::translate(raw) : raw;
        juce::ValueTree preset(presetType());
        preset.setProperty(nameId(), name, nullptr);
        preset.setProperty(indexId(), index, nullptr);
        node.addChild(preset, i, nullptr);
        // Keeps list position and index equal whatever index the caller starts with. A gap would
        // be filled with empty entries, which setCurrentPresetIndex passes over for want of a
        // path.
        if (index >= int(m_presets.size()))
            m_presets.resize(size_t(index) + 1);
        // Only the list knows the file; the tree carries just the name and the index that leads
        // here.
        m_presets[size_t(index)] = { name, files[i].getFullPathName() };
        ++index;
    }
}

juce::String ProcessorSettingsManager::getPresetName(int index) const
{
    return index >= 0 && index < int(m_presets.size()) ? m_presets[size_t(index)].name : juce::String();
}

// Renames the list entry only. The tree node and the file keep their names, listeners are not
// told, and the next updatePresetTree replaces the entry.
void ProcessorSettingsManager::setPresetName(int index, const juce::String& name)
{
    if (index < 0 || index >= int(m_presets.size()))
        return;
    m_presets[size_t(index)].name = name;
    if (index == m_currentIndex)
        m_currentName = name;
}

void ProcessorSettingsManager::tellPresetName(const juce::String& name)
{
    const auto listeners = m_listeners; // a listener may remove itself
    // The loop runs over the copy, and the search in the live list skips a listener that an
    // earlier one has removed, and perhaps destroyed, in the same round. One added meanwhile is
    // told from the next change on.
    for (auto* l : listeners)
        if (std::find(m_listeners.begin(), m_listeners.end(), l) != m_listeners.end())
            l->presetNameChanged(name);
}

void ProcessorSettingsManager::setCurrentPresetName(const juce::String& name)
{
    m_currentName = name;
    tellPresetName(name);
}

void ProcessorSettingsManager::setCurrentPresetIndex(int index)
{
    // Has to come before any change, so that undo returns to the settings held before the
    // selection.
    storeUndoState();
    m_currentIndex = index;
    // The reset entry has no file behind it, so the steps a preset load would do are carried out
    // here: defaults, name, then the notification.
    if (index == m_resetIndex)
    {
        resetToDefaultSettings();
        m_currentName = m_presets.empty() ? juce::translate("Reset") : m_presets[size_t(m_resetIndex)].name;
        tellPresetName(m_currentName);
        m_processor->notifySettingsChanged();
        return;
    }
    // Copied rather than referenced: the import calls listeners, and one that rebuilds the list
    // would leave a reference dangling.
    const PresetData entry = index >= 0 && index < int(m_presets.size()) ? m_presets[size_t(index)] : PresetData {};
    if (entry.path.isEmpty() || isResetPath(entry.path))
        return;
    // The list name is applied after the load and so wins over a "preset-name" in the file.
    importFromPresetFile(juce::File(entry.path), entry.name, true);
}

void ProcessorSettingsManager::selectNextPreset()
{
    const int n = getNumOfPresets();
    // The inner remainder brings an index that is negative or past the end into range before the
    // step. With n = 5, index 4 wraps to 0, -1 counts as 4 and also gives 0, and 7 counts as 2 and
    // gives 3.
    if (n > 0)
        setCurrentPresetIndex(((m_currentIndex % n + n) % n + 1) % n);
}

void ProcessorSettingsManager::selectPreviousPreset()
{
    const int n = getNumOfPresets();
    // Adding n keeps the value from going negative: with n = 5 and index 0 this is (5 + 0 - 1) % 5
    // = 4, the last preset.
    if (n > 0)
        setCurrentPresetIndex((n + (m_currentIndex % n + n) % n - 1) % n);
}

void ProcessorSettingsManager::resetToDefaultSettings()
{
    const int count = m_processor->getNumOfParameters();
    // Parameter numbers may have gaps, hence the hasParameter test. Ignored parameters keep the
    // user's values here, and loadPresetXml skips them as well.
    for (int i = 0; i < count; ++i)
        if (m_processor->hasParameter(i) && m_ignored.count(i) == 0)
            m_processor->resetParameterValue(i);
    // Custom data is an optional second base of the processor, found at run time. An empty list
    // drops the elements held so far.
    if (auto* custom = dynamic_cast<BaseCustomData*>(m_processor))
        custom->setCustomDataElements({});
}

void ProcessorSettingsManager::searchForPresets(const juce::String& text,
                                                std::vector<std::pair<juce::String, juce::String>>& results) const
{
    // Empty text returns the whole list. The reset entry can be among the results with resetPath
    // as its path, so a caller must test with isResetPath before treating a path as a file.
    results.clear();
    for (const auto& p : m_presets)
        if (text.isEmpty() || p.name.containsIgnoreCase(text))
            results.emplace_back(p.name, p.path);
}

// Settings state --------------------------------------------------------------

void ProcessorSettingsManager::getState(std::shared_ptr<files::MemoryStream> stream)
{
    // The order written here is the format setState reads: the processor's own state, the custom
    // data if the processor has any, then the marker and the preset name. A change on one side
    // needs the same change on the other.
    stream->setPosition(0);
    m_processor->saveState(stream);
    if (auto* custom = dynamic_cast<BaseCustomData*>(m_processor))
    {
        std::vector<ProcessorDataElement> elements;
        custom->getCustomDataElements(elements);
        // Written even when it is zero, because the reader expects a count from each processor
        // with custom data.
        stream->writeValue(int32_t(elements.size()));
        for (const auto& e : elements)
        {
            stream->writeString(e.name);
            const auto bytes = e.getBytes();
            stream->writeValue(int32_t(bytes.size()));
            stream->writeFully(bytes.data(), int(bytes.size()));
        }
    }
    // Tells setState that a preset name follows; without it the reader leaves the name alone.
    stream->writeValue(stateMarker);
    const juce::String& name = m_currentName;
    stream->writeString(name.toStdString());
}

std::shared_ptr<files::MemoryStream> ProcessorSettingsManager::captureState()
{
    auto stream = std::make_shared<files::MemoryStream>(4096);
    getState(stream);
    return stream;
}

void ProcessorSettingsManager::setState(std::shared_ptr<files::MemoryStream> stream)
{
    if (stream == nullptr || stream->getLength() < 16)
        return;
    // Capturing leaves the position at the end of what was written, so reading begins with a
    // rewind.
    stream->setPosition(0);
    m_processor->loadState(stream);
    if (auto* custom = dynamic_cast<BaseCustomData*>(m_processor))
    {
        int32_t count = 0;
        if (!stream->readValue(count) || count < 0)
            return;
        // The elements are gathered in full before they are handed over. A stream that breaks off
        // midway leaves the old custom data whole, although the processor's own state has been
        // loaded by then.
        std::vector<ProcessorDataElement> elements;
        for (int32_t i = 0; i < count; ++i)
        {
            std::string name;
            int32_t size = 0;
            // The size is checked against what is left before any bytes are read: a claimed size
            // of 1000000 with 40 bytes remaining ends the read here.
            if (!stream->readString(name) || !stream->readValue(size) || size < 0 || size > stream->getRemaining())
                return;
            std::vector<uint8_t> bytes;
            stream->readBytes(bytes, size);
            elements.emplace_back(name, bytes.data(), int32_t(bytes.size()));
        }
        custom->setCustomDataElements(elements);
    }
    // The marker takes 8 bytes and the name needs at least one more, so anything shorter is a
    // state without a name.
    if (stream->getRemaining() < 9)
        return;
    uint64_t marker = 0;
    stream->readValue(marker);
    if (marker != stateMarker)
    {
        // Gives the 8 bytes back, so the stream stands right after the part that belongs to the
        // state.
        stream->setPosition(stream->getPosition() - 8);
        return;
    }
    std::string name;
    // Restores the name and tells listeners. The state holds no preset index, so m_currentIndex
    // stays as it was.
    if (stream->readString(name))
        setCurrentPresetName(juce::String::fromUTF8(name.c_str()));
}

void ProcessorSettingsManager::switchToAlternateSettings()
{
    // Taken before setState overwrites the settings. The two states trade places, so a second call
    // brings the first one back.
    auto current = captureState();
    setState(m_alternate);
    m_alternate = current;
}

void ProcessorSettingsManager::copyToAlternate()
{
    m_alternate = captureState();
}

void ProcessorSettingsManager::storeUndoState()
{
    // Call this before a change, not after it. The redo states go, since they lead on from a
    // course of edits that the new change leaves.
    m_undo.push_back(captureState());
    m_redo.clear();
}

size_t ProcessorSettingsManager::getUndoMemory() const
{
    size_t bytes = 0;
    for (const auto* list : { &m_undo, &m_redo })
        for (const auto& s : *list)
            bytes += s->getBufferSize();
    return bytes;
}

void ProcessorSettingsManager::undo()
{
    if (m_undo.empty())
        return;
    // The present settings go to the redo list before they are overwritten. With A and B stored
    // and C current, this leaves A stored, B applied and C ready for redo.
    m_redo.push_back(captureState());
    // The local pointer keeps the state alive once pop_back has dropped the list's own.
    auto state = m_undo.back();
    m_undo.pop_back();
    setState(state);
}

void ProcessorSettingsManager::redo()
{
    if (m_redo.empty())
        return;
    // Pushed directly, because storeUndoState would clear the redo list that is being read.
    m_undo.push_back(captureState());
    auto state = m_redo.back();
    m_redo.pop_back();
    setState(state);
}

void ProcessorSettingsManager::addListener(Listener* listener)
{
    // The pointer is not owned, so a listener must remove itself before it is destroyed. One added
    // twice is told twice, and removeListener takes out both entries.
    if (listener != nullptr)
        m_listeners.push_back(listener);
}

void ProcessorSettingsManager::removeListener(Listener* listener)
{
    m_listeners.erase(std::remove(m_listeners.begin(), m_listeners.end(), listener), m_listeners.end());
}

// Preset XML ------------------------------------------------------------------

juce::String ProcessorSettingsManager::identifierToText(const UUID& id)
{
    return juce::String(id.toString());
}

bool ProcessorSettingsManager::identifierFromText(const juce::String& text, UUID& id)
{
    // Dashes may stand anywhere or be missing. Digits past the 32nd are ignored.
    const juce::String digits = text.removeCharacters("-");
    if (digits.length() < 32)
        return false;
    // Reads a run of hex digits, the highest first, and fails on any other character: "1f" gives 1
    // * 16 + 15 = 31.
    auto group = [&](int start, int length, uint64_t& value) {
        value = 0;
        for (int i = start; i < start + length; ++i)
        {
            const int d = juce::CharacterFunctions::getHexDigitValue(digits[i]);
            if (d < 0)
                return false;
            value = value * 16 + uint64_t(d);
        }
        return true;
    };
    uint64_t d1 = 0, d2 = 0, d3 = 0;
    if (!group(0, 8, d1) || !group(8, 4, d2) || !group(12, 4, d3))
        return false;
    std::array<uint8_t, 16> bytes {};
    // The first three groups are stored with the lowest byte first, the rest in reading order.
    // 33221100-5544-7766 therefore becomes the bytes 00 11 22 33, 44 55, 66 77.
    for (int i = 0; i < 4; ++i)
        bytes[size_t(i)] = uint8_t(d1 >> (8 * i));
    bytes[4] = uint8_t(d2);
    bytes[5] = uint8_t(d2 >> 8);
    bytes[6] = uint8_t(d3);
    bytes[7] = uint8_t(d3 >> 8);
    for (int i = 0; i < 8; ++i)
    {
        uint64_t b = 0;
        if (!group(16 + 2 * i, 2, b))
            return false;
        bytes[size_t(8 + i)] = uint8_t(b);
    }
    // Reached only when every group was readable, so a failure leaves the caller's id untouched.
    id = UUID::fromBytes(bytes);
    return true;
}

bool ProcessorSettingsManager::decodeBinaryData(const juce::String& text, juce::MemoryBlock& out)
{
    out.reset();
    const int dot = text.indexOfChar('.');
    // Requires one to ten characters before the dot. Ten digits reach at most 9999999999, which
    // count holds without overflow.
    if (dot <= 0 || dot > 10)
        return false;
    int64_t count = 0;
    for (int i = 0; i < dot; ++i)
    {
        if (!juce::CharacterFunctions::isDigit(text[i]))
            return false;
        count = count * 10 + (text[i] - '0');
    }
    // Each character after the dot carries 6 bits.
    const int64_t available = int64_t(text.length() - dot - 1) * 6 / 8;
    // "3.abcd" passes, as four characters carry 4 * 6 / 8 = 3 bytes. "1000.abcd" is refused here,
    // before a block of the claimed size would be allocated.
    if (count > available)
        return false;
    return out.fromBase64Encoding(text);
}

// Never returns null: a processor without custom data gives an empty element, which
// createPresetXml adds as it is.
std::unique_ptr<juce::XmlElement> ProcessorSettingsManager::createCustomDataElements()
{
    auto data = std::make_unique<juce::XmlElement>("CustomData");
    if (auto* custom = dynamic_cast<BaseCustomData*>(m_processor))
    {
        std::vector<ProcessorDataElement> elements;
        custom->getCustomDataElements(elements);
        for (const auto& e : elements)
        {
            const auto bytes = e.getBytes();
            // The element's name becomes the tag, and loadCustomDataElements takes it back from
            // there, so it has to be valid as an XML tag name.
            auto* child = data->createNewChildElement(juce::String::fromUTF8(e.name.c_str()));
            child->setAttribute("binaryData", juce::MemoryBlock(bytes.data(), bytes.size()).toBase64Encoding());
        }
    }
    return data;
}

std::unique_ptr<juce::XmlElement> ProcessorSettingsManager::createPresetXml(const juce::String& presetName)
{
    auto preset = std::make_unique<juce::XmlElement>("Preset");
    auto* settings = new juce::XmlElement("ParameterSettings");
    const int count = m_processor->getNumOfParameters();
    for (int i = 0; i < count; ++i)
    {
        if (!m_processor->hasParameter(i))
            continue;
        const auto d = m_processor->getParameterDescription(i);
        auto* p = settings->createNewChildElement("Parameter");
        // The id is the parameter's index, and with the value it is all loadPresetXml reads; unit
        // and name are not read back.
        p->setAttribute("id", i);
        p->setAttribute("unit", juce::String::fromUTF8(d.unit.c_str()));
        p->setAttribute("value", double(m_processor->getParameterValue(i)));
        p->setAttribute("name", juce::String::fromUTF8(d.name.c_str()));
    }
    // The preset element takes ownership of the raw pointer here and deletes it with itself; the
    // pointer stays good for the attributes set below.
    preset->addChildElement(settings);
    settings->setAttribute("processor-id", identifierToText(m_processor->getUniqueIdentifier()));
    if (presetName.isNotEmpty())
        settings->setAttribute("preset-name", presetName);
    preset->addChildElement(createCustomDataElements().release());
    return preset;
}

bool ProcessorSettingsManager::acceptsIdentifier(const juce::XmlElement& settings) const
{
    const juce::String* found = exactAttribute(settings, "processor-id");
    const juce::String text = found != nullptr ? *found : juce::String();
    // A preset that names no processor is accepted. One whose identifier is present but unreadable
    // is refused, just like one that belongs to another processor.
    if (text.isEmpty())
        return true;
    UUID id;
    if (!identifierFromText(text, id))
        return false;
    return std::find(m_acceptedIds.begin(), m_acceptedIds.end(), id) != m_acceptedIds.end();
}

bool ProcessorSettingsManager::loadPresetXml(const juce::XmlElement& root)
{
    const juce::XmlElement* settings = nullptr;
    for (auto* child : root.getChildIterator())
        if (child->getTagName().equalsIgnoreCase("ParameterSettings"))
        {
            settings = child;
            break;
        }
    // Checked before anything is touched, so such a document leaves the processor as it was.
    if (settings == nullptr)
        return false;

    // Clears the loading state on each way out, exceptions included. That matters because
    // importFromPresetFile and loadPresetText catch what is thrown here, and the processor lives
    // on.
    struct LoadingFlag
    {
        explicit LoadingFlag(audio::BaseAudioProcessor& p) : processor(p) { processor.setLoadingState(true); }
        ~LoadingFlag() { processor.setLoadingState(false); }
        audio::BaseAudioProcessor& processor;
    };
    const bool accepted = acceptsIdentifier(*settings);
    // A refused preset may still be one the binding reads itself; if not,
    // what the user had is put back.
    std::shared_ptr<files::MemoryStream> before = captureState();
    // An earlier load may have left this set; only a refusal from the check below must count.
    m_presetRefused = false;
    {
        // The block ends the loading state before a rollback, so setState below runs with it off.
        const LoadingFlag loading(*m_processor);
        resetToDefaultSettings();
        if (checkForLegacyPreset(root))
        {
            m_processor->notifySettingsChanged();
            return true;
        }
    }
    if (!accepted || m_presetRefused)
    {
        const juce::String name = m_currentName;
        // The reset has already wiped the parameters and custom data, so a refusal has to restore
        // them from the snapshot.
        setState(before);
        m_currentName = name;
        return false;
    }
    const LoadingFlag loading(*m_processor);
    const juce::String* named = exactAttribute(*settings, "preset-name");
    const juce::String presetName = named != nullptr ? *named : juce::String();
    if (presetName.isNotEmpty())
        setCurrentPresetName(presetName);
    for (auto* p : settings->getChildIterator())
    {
        const juce::String* idText = exactAttribute(*p, "id");
        if (idText == nullptr)
            continue;
        // Decimal with the C library's rules, without its overflow.
        const long long wide = std::strtoll(idText->toRawUTF8(), nullptr, 10);
        // Tested in the wide type, as narrowing first could turn a large number into a valid
        // index: 4294967297 would become parameter 1.
        if (wide < 0 || wide > std::numeric_limits<int>::max())
            continue;
        const int id = int(wide);
        // Ignored parameters were left out of the reset too, so they come through a load
        // unchanged. A parameter the preset does not mention stays at its default.
        if (m_ignored.count(id) != 0)
            continue;
        const juce::String* valueText = exactAttribute(*p, "value");
        const double value = valueText != nullptr ? valueText->getDoubleValue() : 0.0;
        if (m_processor->hasParameter(id))
            m_processor->setParameterValueAndNotifyAsGesture(id, float(value));
    }
    // This call and the notification both run with the loading state still on; it ends when the
    // function returns.
    presetParametersLoaded();
    m_processor->notifySettingsChanged();
    loadCustomDataElements(root);
    return true;
}

void ProcessorSettingsManager::loadCustomDataElements(const juce::XmlElement& root)
{
    const juce::XmlElement* data = nullptr;
    for (auto* child : root.getChildIterator())
        if (child->getTagName().equalsIgnoreCase("CustomData"))
        {
            data = child;
            break;
        }
    auto* custom = dynamic_cast<BaseCustomData*>(m_processor);
    // Without a CustomData element nothing is replaced. In loadPresetXml the reset has already
    // emptied the custom data by then.
    if (data == nullptr || custom == nullptr)
        return;
    std::vector<ProcessorDataElement> elements;
    for (auto* e : data->getChildIterator())
    {
        juce::MemoryBlock block;
        if (e->hasAttribute("binaryData"))
            decodeBinaryData(e->getStringAttribute("binaryData"), block);
        // An element whose text is missing or fails the count check is still added under its name,
        // with no bytes.
        elements.emplace_back(e->getTagName().toStdString(), block.getData(), int32_t(block.getSize()));
    }
    custom->setCustomDataElements(elements);
}

juce::String ProcessorSettingsManager::presetToText(const juce::XmlElement& preset)
{
    return preset.toString(juce::XmlElement::TextFormat());
}

std::unique_ptr<juce::XmlElement> ProcessorSettingsManager::parsePresetText(const juce::String& text)
{
    return PropertiesXml::parseXml(text);
}

bool ProcessorSettingsManager::loadPresetText(const juce::String& text)
{
    try
    {
        auto root = parsePresetText(text);
        return root != nullptr && loadPresetXml(*root);
    }
    catch (const std::exception&)
    {
        return false;
    }
}

bool ProcessorSettingsManager::exportToPresetFile(const juce::File& file, bool writeName)
{
    auto preset = createPresetXml(writeName ? m_currentName : juce::String());
    if (!preset->writeTo(file, juce::XmlElement::TextFormat()))
        return false;
    // Set only after a successful write, and without telling listeners; a caller that wants them
    // told uses setCurrentPresetName.
    m_currentName = file.getFileNameWithoutExtension();
    return true;
}

void ProcessorSettingsManager::importFromPresetFile(const juce::File& file, const juce::String& name, bool setName)
{
    try
    {
        if (file.getFullPathName().isEmpty() || !file.existsAsFile())
            return;
        // Preset files are small; a huge one is not a preset.
        if (file.getSize() > 64 * 1024 * 1024)
            return;
        auto root = parsePresetText(file.loadFileAsString());
        if (root == nullptr)
            return;
        // Without a given name the file's own name is used. A refused preset leaves the current
        // name alone.
        if (loadPresetXml(*root) && setName)
            setCurrentPresetName(name.isNotEmpty() ? name : file.getFileNameWithoutExtension());
    }
    catch (const std::exception&)
    {
    }
}
} // namespace velk

#pragma once

// The settings side of an effect processor: factory and user presets (list,
// tree and numbering), the A/B comparison, settings undo and redo, and the
// preset XML. A binding derives from its processor and from this class and
// calls initializePresetHandling with itself. Message thread only.
//
// Preset folders on this platform:
//   factory: <bundle>/Contents/Resources/Presets/<name>/Presets/ for a VST3
//            plug-in (the .so sits in <bundle>/Contents/x86_64-linux/),
//            <bundle>/Presets/<name>/Presets/ for an LV2 plug-in (the .so
//            sits directly in <name>.lv2/), else
//            <prefix>/share/Tessiva/Presets/<name>/Presets/ with <prefix> the
//            parent of the executable's folder;
//   user:    $XDG_CONFIG_HOME/Velk Digital/<name>/Presets/ (~/.config when
//            unset); <name> is the processor's name with ":" made a blank.

#include "core/UUID.h"
#include "core/audio/BaseAudioProcessor.h"
#include "core/files/MemoryStream.h"

#include <juce_data_structures/juce_data_structures.h>

#include <cstdint>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace velk
{
class BasePropertyRepresentation;

class ProcessorSettingsManager
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void presetNameChanged(const juce::String& name) = 0;
    };

    struct PresetData
    {
        juce::String name;
        juce::String path;
    };

    static constexpr uint64_t stateMarker = 0x8704af4a0943473eull;
    static inline const juce::String resetPath = "#RESET#";

    ProcessorSettingsManager() = default;
    virtual ~ProcessorSettingsManager() = default;
    ProcessorSettingsManager(const ProcessorSettingsManager&) = delete;
    ProcessorSettingsManager& operator=(const ProcessorSettingsManager&) = delete;

    // Overridable by bindings.
    virtual void getPreferencesProperties(std::vector<std::shared_ptr<BasePropertyRepresentation>>& list);
    virtual void getPersistentProperties(std::vector<std::pair<int, std::string>>& list);
    // True when the binding has read an older preset layout itself.
    virtual bool checkForLegacyPreset(const juce::XmlElement& root);
    // After a preset's parameters were written (still loading), before the
    // settings change is announced: bindings whose parameters depend on each
    // other put the loaded set in order here.
    virtual void presetParametersLoaded() {}

    void initializePresetHandling(audio::BaseAudioProcessor* processor);

    // Preset folders and tree -----------------------------------------------

    void updatePresetTree();
    void loadPresetDirectory(juce::ValueTree& node, const juce::File& folder, int& index, bool translate);
    void addPresetFilesToFolderNode(const juce::File& folder, juce::ValueTree& node, int& index, bool translate);
    // Replaces the factory folder and rebuilds the tree (installations that
    // keep their presets elsewhere, tests).
    void setFactoryPresetDirectory(const juce::File& folder);
    juce::File getFactoryPresetDirectory() const { return m_factoryDirectory; }
    juce::File getUserPresetDirectory() const { return m_userDirectory; }
    // The factory folder for a program or plug-in file (see the top).
    static juce::File factoryPresetDirectoryFor(const juce::File& applicationFile, const juce::String& folderName);
    // The folder name of a processor name: ":" becomes a blank.
    static juce::String folderNameFor(const std::string& processorName);

    int getNumOfPresets() const { return int(m_presets.size()); }
    juce::String getPresetName(int index) const;
    void setPresetName(int index, const juce::String& name);
    juce::ValueTree getPresetTree() const { return m_tree; }
    int getCurrentPresetIndex() const { return m_currentIndex; }
    juce::String getCurrentPresetName() const { return m_currentName; }
    void setCurrentPresetName(const juce::String& name);
    void setCurrentPresetIndex(int index);
    void selectNextPreset();
    void selectPreviousPreset();
    void resetToDefaultSettings();
    void setPresetParametersToIgnore(const std::set<int>& indices) { m_ignored = indices; }
    const std::set<int>& getPresetParametersToIgnore() const { return m_ignored; }
    void searchForPresets(const juce::String& text, std::vector<std::pair<juce::String, juce::String>>& results) const;
    // True when the path names the reset entry rather than a file.
    static bool isResetPath(const juce::String& path) { return path == resetPath; }

    // Settings state, A/B and undo --------------------------------------------

    void getState(std::shared_ptr<files::MemoryStream> stream);
    void setState(std::shared_ptr<files::MemoryStream> stream);
    void switchToAlternateSettings();
    void copyToAlternate();
    void storeUndoState();
    void undo();
    void redo();
    size_t getNumUndoStates() const { return m_undo.size(); }
    size_t getNumRedoStates() const { return m_redo.size(); }
    // Bytes held by the undo and redo states.
    size_t getUndoMemory() const;

    void addListener(Listener* listener);
    void removeListener(Listener* listener);

    // Preset XML --------------------------------------------------------------

    std::unique_ptr<juce::XmlElement> createPresetXml(const juce::String& presetName);
    std::unique_ptr<juce::XmlElement> createCustomDataElements();
    // Applies a preset; false (nothing changed) for a document without
    // "ParameterSettings" or one of another processor type.
    bool loadPresetXml(const juce::XmlElement& root);
    void loadCustomDataElements(const juce::XmlElement& root);
    bool exportToPresetFile(const juce::File& file, bool writeName);
    // Never throws; a file that does not parse changes nothing.
    void importFromPresetFile(const juce::File& file, const juce::String& name, bool setName);
    // Text form of a preset (declaration, CRLF lines) and its reading back.
    static juce::String presetToText(const juce::XmlElement& preset);
    // Parses outside text; null when it is not XML.
    static std::unique_ptr<juce::XmlElement> parsePresetText(const juce::String& text);
    // Loads preset text (the clipboard form); false when refused.
    bool loadPresetText(const juce::String& text);

    // The framework's base-64 form, its count checked against the text before
    // anything is allocated; false for a malformed text.
    static bool decodeBinaryData(const juce::String& text, juce::MemoryBlock& out);
    // The identifier text ("33221100-5544-7766-8899aabbccddeeff").
    static juce::String identifierToText(const UUID& id);
    static bool identifierFromText(const juce::String& text, UUID& id);

    audio::BaseAudioProcessor* getManagedProcessor() const { return m_processor; }

protected:
    // From checkForLegacyPreset: the preset is refused as a whole, and what
    // the user had is put back.
    void refusePreset() noexcept { m_presetRefused = true; }

private:
    void tellPresetName(const juce::String& name);
    bool acceptsIdentifier(const juce::XmlElement& settings) const;
    std::shared_ptr<files::MemoryStream> captureState();

    audio::BaseAudioProcessor* m_processor = nullptr;
    std::vector<Listener*> m_listeners;
    std::shared_ptr<files::MemoryStream> m_alternate;
    std::vector<std::shared_ptr<files::MemoryStream>> m_undo;
    std::vector<std::shared_ptr<files::MemoryStream>> m_redo;
    std::vector<UUID> m_acceptedIds;
    juce::String m_makerFolder = "Velk Digital";
    int m_currentIndex = 0;
    juce::String m_currentName;
    std::set<int> m_ignored;
    bool m_presetRefused = false;
    std::vector<PresetData> m_presets;
    juce::File m_factoryDirectory;
    juce::File m_userDirectory;
    juce::ValueTree m_tree;
    int m_resetIndex = 0;
};
} // namespace velk

#pragma once

// The services every window and view of the editor reaches through the one
// application object: the settings file and the editing settings, the audio
// engine, the file formats, the commands and their key mappings, the recent
// files.

#include "engine/AudioIO.h"
#include "formats/MediaFileFormatManager.h"
#include "workspace/base/CommandSet.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace velk
{
class PropertyContainer;

// Ids of the editing settings read by the shell.
namespace editing_settings
{
constexpr int timeMode = 1;
constexpr int lastMediaFolder = 2;
constexpr int checkForUpdatesOnStart = 9;
constexpr int useOpenGL = 15;
} // namespace editing_settings

class BaseApplication : public juce::ChangeBroadcaster
{
public:
    using PropertyKeys = std::vector<std::pair<int, juce::String>>;

    BaseApplication();
    ~BaseApplication() override;

    // Start-up: the settings file, the editing settings, the formats, the
    // theme, the command table with the stored key mappings, the recent
    // files and, when asked, the audio engine. False when it cannot go on.
    virtual bool onStartUp(bool showSplash, bool setUpAudio);
    // Writes the lists and settings back and saves the settings file.
    virtual void onClose();
    // Stops the message loop without asking the documents.
    virtual void requestQuit() = 0;
    // Makes the main window refresh its menus and toolbar.
    virtual void updateCommandBar() = 0;
    virtual juce::Component* getWorkspaceComponent() { return nullptr; }
    virtual void preferencesChanged();

    // The folder of the maker's settings: $XDG_CONFIG_HOME/Velk Digital.
    static juce::File getMakerSettingsFolder();
    // The settings file, Tessiva7.xml in that folder.
    static juce::File getSettingsFile();
    // Opened by onStartUp; null before.
    juce::PropertiesFile* getUserSettings() const { return userSettings.get(); }

    // Stores the container under the key: one child per pair whose id it
    // holds, named by the pair's key, with the value's text in "Value".
    void savePropertiesToUserSettings(const PropertyContainer& container, const juce::String& key,
                                      const PropertyKeys& keys);
    // Reads such a value back into the ids the container already holds; a
    // text that does not convert leaves its value.
    void loadPropertiesFromUserSettings(PropertyContainer& container, const juce::String& key,
                                        const PropertyKeys& keys);
    // The stored XML of a key, parsed as outside data; null when absent.
    std::unique_ptr<juce::XmlElement> getXmlValue(const juce::String& key) const;

    // A modal alert with the text. Tests see the text here instead.
    static void reportError(const juce::String& text);
    static std::function<void(const juce::String&)> errorHook;

    // $XDG_CONFIG_HOME/Velk Digital/LastSettings, created on demand.
    static juce::File getLastSettingsFolder();

    juce::String productName;
    juce::Component* mainWindowComponent = nullptr; // not owned
    files::MediaFileFormatManager formats;
    std::unique_ptr<juce::TooltipWindow> tooltipWindow;
    std::unique_ptr<juce::AudioDeviceManager> deviceManager;
    std::unique_ptr<audio::AudioIO> audioIO;
    // Filled by the plug-in start-up, which is not built yet: empty here.
    juce::AudioPluginFormatManager pluginFormats;
    juce::KnownPluginList knownPlugins;
    std::unique_ptr<juce::LookAndFeel> lookAndFeel;
    juce::ApplicationCommandManager commandManager;
    CommandSet commandSet{&commandManager};
    juce::RecentlyOpenedFilesList recentFiles;
    PropertyKeys editingSettingsKeys;

private:
    void setEditingDefaults();
    void readRecentFiles();
    void writeRecentFiles();

    std::unique_ptr<juce::PropertiesFile> userSettings;
};

// Fills the set with the commands of the main window and the Save command
// of the default toolbar.
void buildShellCommands(CommandSet& set);
} // namespace velk

#pragma once

// The services every window and view of the editor reaches through the one
// application object: the settings file and the editing settings, the audio
// engine, the plug-ins, the file formats, the commands and their key
// mappings, the recent files, the clipboard and the shared pool.

#include "core/ThreadPool.h"
#include "document/ClipEdits.h"
#include "engine/AudioIO.h"
#include "formats/MediaFileFormatManager.h"
#include "workspace/base/CommandSet.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace velk
{
class DockableChainEditor;
class PropertyContainer;
class ApplicationSplashScreen;
namespace audio
{
class AudioClip;
class BaseAudioProcessor;
} // namespace audio

// Ids of the editing settings (the process-wide editing properties).
namespace editing_settings
{
constexpr int temporaryFolderPath = 0;
constexpr int timeMode = 1;
constexpr int lastMediaFolder = 2;
constexpr int lastChainFolder = 3;
constexpr int userInterfaceLanguage = 4;
constexpr int playbackScrollMode = 5;
constexpr int autoCloseAfterProcess = 6;
constexpr int maxValidationTime = 7;
constexpr int zoomOnMouseCursor = 8;
constexpr int checkForUpdatesOnStart = 9;
constexpr int pluginSorting = 10;
constexpr int alwaysPlayFromCursor = 11;
constexpr int outputVolume = 12;
constexpr int dragDropEditing = 13;
constexpr int waveformChannelSelection = 14;
constexpr int useOpenGL = 15;
constexpr int showTooltips = 16;
constexpr int whisperModelFile = 17;
constexpr int whisperDeviceId = 18;
constexpr int useGpuWhisper = 19;

// How editors follow the playback position.
enum PlaybackScrollMode : int32_t
{
    noScrolling = 0,
    keepInMiddle = 1,
    keepAtEnd = 2,
    pageJumps = 3
};

// Order of the plug-in menus.
enum PlugInMenuSorting : int32_t
{
    formatCategoryManufacturer = 1,
    formatManufacturer = 2,
    formatCategory = 3
};
} // namespace editing_settings

class BaseApplication : public juce::ChangeBroadcaster
{
public:
    using PropertyKeys = std::vector<std::pair<int, juce::String>>;
    // Inclusive ranges of enumeration settings; stored values outside are skipped.
    using ValueRanges = std::map<int, std::pair<int, int>>;

    BaseApplication();
    ~BaseApplication() override;

    // Start-up: the settings file, the editing settings, the theme and the
    // translation, the splash screen, the audio engine (when asked), the
    // plug-ins, the recent files, the commands with the stored key mappings,
    // the file formats and the shared pool. True when it ran to its end.
    virtual bool onStartUp(bool showSplash, bool setUpAudio);
    // The running application: the program's, or else the one a plug-in
    // edition made inside its host; null without either.
    static BaseApplication* getInstance();
    // Set by a plug-in edition's application object while it lives.
    static BaseApplication* pluginInstance;
    // Writes the lists and settings back and saves the settings file.
    virtual void onClose();
    // Stops the message loop without asking the documents.
    virtual void requestQuit() = 0;
    // Renders a transferred clip back to the host that sent it; false when
    // nothing was sent (its view then stays open).
    virtual bool sendAudioClipToMaster(std::shared_ptr<audio::AudioClip> clip) = 0;
    // Makes the main window refresh its menus and toolbar.
    virtual void updateCommandBar() = 0;
    // Opens the clip in a new document view of that name.
    virtual void createEditorFromClip(std::shared_ptr<audio::AudioClip> clip, const juce::String& name) = 0;
    // Opens the effect's apply window, with its last settings when asked.
    virtual void showApplyWindow(std::shared_ptr<audio::BaseAudioProcessor> processor, bool lastSettings) = 0;
    virtual juce::Component* getWorkspaceComponent() { return nullptr; }
    // The main window's processing-chain panel (none without a main window).
    virtual DockableChainEditor* getProcessingChainEditor() const { return nullptr; }
    // Follows the tooltip setting.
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
    // text that does not convert, or an enumeration outside its range, leaves
    // its value.
    void loadPropertiesFromUserSettings(PropertyContainer& container, const juce::String& key,
                                        const PropertyKeys& keys, const ValueRanges& ranges = {});
    // The reading step of loadPropertiesFromUserSettings, on an element.
    static void applyStoredProperties(const juce::XmlElement& element, PropertyContainer& container,
                                      const PropertyKeys& keys, const ValueRanges& ranges = {});
    // The editing settings' defaults, set with notification.
    static void setEditingDefaults();
    // The stored XML of a key, parsed as outside data; null when absent.
    std::unique_ptr<juce::XmlElement> getXmlValue(const juce::String& key) const;

    // The twenty editing settings with their keys, in stored order, and the
    // ranges of their enumerations.
    static const PropertyKeys& getEditingSettingsKeys();
    static const ValueRanges& getEditingSettingsRanges();
    // The process-wide editing settings, shared without ownership, for
    // services that keep a pointer to them.
    static std::shared_ptr<const PropertyContainer> getEditingSettings();

    // A modal alert with the text. Tests see the text here instead.
    static void reportError(const juce::String& text);
    static std::function<void(const juce::String&)> errorHook;

    // $XDG_CONFIG_HOME/Velk Digital/LastSettings, created on demand.
    static juce::File getLastSettingsFolder();

    static juce::StringArray getChannelCountOptions();
    static juce::StringArray getSampleRateOptions();

    // Fills the command set with the command table.
    void buildCommandSet();

    // The help start page of a language code, under the first data folder
    // holding it; nothing is looked at besides where it lies.
    juce::File getHelpFile(const juce::String& languageCode) const;
    // Opens the help of the interface language with the desktop's opener,
    // the English one when that language has none.
    void showHelp();
    // "© <year of the build> <maker>. All rights reserved."
    static juce::String getCopyrightInfo();

    // The save panel for audio: one type per format that can save and an
    // "Options..." button for the encoder settings. True when confirmed, with
    // the file and its format (from the typed extension when a saving format
    // lists it, else from the chosen type); false when cancelled or when no
    // format fits, which is reported.
    bool showSaveAudioFileChooser(juce::File& file, std::shared_ptr<files::BaseMediaFileFormat>& format,
                                  const audio::AudioFormat& audioFormat, PropertyContainer* settings);

    juce::String productName;
    juce::String versionText;
    bool isPluginEdition = false;
    juce::Component* mainWindowComponent = nullptr; // not owned
    files::MediaFileFormatManager formats;
    std::unique_ptr<juce::TooltipWindow> tooltipWindow;
    std::unique_ptr<ApplicationSplashScreen> splashScreen;
    std::unique_ptr<juce::AudioDeviceManager> deviceManager;
    std::unique_ptr<audio::AudioIO> audioIO;
    juce::AudioPluginFormatManager pluginFormats;
    juce::KnownPluginList knownPlugins; // the recently used ones: g_recentPlugInsList
    Clipboard clipboard;
    std::shared_ptr<ThreadPool> sharedPool;
    std::unique_ptr<juce::LookAndFeel> lookAndFeel;
    juce::ApplicationCommandManager commandManager;
    CommandSet commandSet{&commandManager};
    juce::RecentlyOpenedFilesList recentFiles;
    PropertyKeys editingSettingsKeys;

protected:
    // Tests and the plug-in edition leave out the system's hosted formats.
    bool addHostedPluginFormats = true;

private:
    void prepareFolders();
    void installTranslation();
    void readPlugins();
    void readRecentFiles();
    void writeRecentFiles();
    void writePlugins();
    void connectEditingSettings();
    std::vector<std::pair<std::shared_ptr<files::BaseMediaFileFormat>, juce::String>> formatSettingsKeys() const;

    std::unique_ptr<juce::PropertiesFile> userSettings;
    std::unique_ptr<PropertyContainer::Listener> settingsForwarder;
};
} // namespace velk

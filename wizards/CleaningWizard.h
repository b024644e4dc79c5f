#pragma once

// The cleaning wizard's tab: a start page offering import or recording, the
// import page, the restoration page (the clip in the wave editor's clip
// editor with transport, clipboard and undo buttons and the editing keys,
// the repair switches with strengths in per cent, the track list with
// re-detection, a noise estimate and the user's own chain), the export choice, the album export and its progress,
// and the burn page with the embedded burn dialog. The work is done by a
// CleaningSession; the tab follows it with a timer.

#include "ui/widgets/Wizard.h"
#include "wizards/CleaningSession.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace juce
{
class AudioPluginFormatManager;
class KnownPluginList;
class PropertiesFile;
} // namespace juce
namespace velk::audio
{
class AudioIO;
}
namespace velk
{
class Clipboard;
}

namespace velk::wizards
{
class CleaningWizard : public Wizard, public juce::ApplicationCommandTarget, private juce::Timer
{
public:
    enum PageIds
    {
        startPage = 16,
        importPage = 32,
        recordPage = 48,
        restorationPage = 64,
        exportChoicePage = 80,
        exportFilesPage = 96,
        burnPage = 112,
        progressPage = 128
    };

    // The stored settings: the album's parent folder, the album's name and
    // the position of the saving format.
    struct Settings
    {
        juce::File destination;
        juce::String album;
        int formatIndex = 0;
    };

    // The engine and the user settings serve the record page (without an
    // engine it records nothing).
    CleaningWizard(const files::MediaFileFormatManager& formats, std::unique_ptr<audio::ProcessorFactory> factory,
                   Settings settings, juce::AudioPluginFormatManager* pluginFormats = nullptr,
                   juce::KnownPluginList* knownPlugins = nullptr, audio::AudioIO* audioIO = nullptr,
                   juce::PropertiesFile* userSettings = nullptr);
    ~CleaningWizard() override;

    CleaningSession& getSession() noexcept { return *session; }
    const files::MediaFileFormatManager& getFormats() const noexcept { return formats; }
    juce::AudioPluginFormatManager* getPluginFormats() const noexcept { return pluginFormats; }
    juce::KnownPluginList* getKnownPlugins() const noexcept { return knownPlugins; }
    audio::AudioIO* getAudioIO() const noexcept { return audioIO; }
    juce::PropertiesFile* getUserSettings() const noexcept { return userSettings; }
    Settings& getSettings() noexcept { return settings; }
    // The clipboard the restoration page cuts to and pastes from: the
    // application's once set, else one of the wizard's own.
    void setClipboard(Clipboard* shared) noexcept;
    Clipboard& getClipboard() noexcept { return *clipboard; }

    // The restoration page's editing keys reach it through the wizard,
    // whichever page is shown.
    juce::ApplicationCommandTarget* getNextCommandTarget() override { return commandPage; }
    void getAllCommands(juce::Array<juce::CommandID>&) override {}
    void getCommandInfo(juce::CommandID, juce::ApplicationCommandInfo&) override {}
    bool perform(const InvocationInfo&) override { return false; }
    // The saving format at the settings' index; null past the last.
    std::shared_ptr<files::BaseMediaFileFormat> getOutputFormat() const;

    bool goTo(int pageId);
    // Set when an export exported every track or a burn completed.
    bool isFinished() const { return burnt || session->hasExported(); }
    void markBurnt() { burnt = true; }

    // Closing before anything was exported or burnt asks.
    bool queryClose() override;

    // Called with the settings when an export run starts (to store them).
    std::function<void(const Settings&)> onSettingsUsed;

    // Tests answer the track detection's parameter dialog here: the three
    // values in and out, true for OK.
    static std::function<bool(float& pause, float& track, float& threshold)> detectionDialogHook;

private:
    void timerCallback() override;

    const files::MediaFileFormatManager& formats;
    std::unique_ptr<audio::ProcessorFactory> factory;
    juce::AudioPluginFormatManager* pluginFormats;
    juce::KnownPluginList* knownPlugins;
    audio::AudioIO* audioIO;
    juce::PropertiesFile* userSettings;
    Settings settings;
    std::unique_ptr<CleaningSession> session;
    std::unique_ptr<Clipboard> ownClipboard;
    Clipboard* clipboard = nullptr;
    juce::ApplicationCommandTarget* commandPage = nullptr;
    bool burnt = false;
};
} // namespace velk::wizards

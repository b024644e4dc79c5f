#pragma once

// The editor's application object: the framework's application with the
// shared services, the main window and the lists of layout files.

#include "Applications/Tessiva/BaseApplication.h"
#include "Applications/Tessiva/CrashReport.h"
#include "Applications/Tessiva/SignalRelay.h"
#include "Applications/Tessiva/ClipTransfer/SingleInstance.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace velk
{
class MainWindow;
class MainWindowContent;

enum class LayoutFileType : int
{
    factory = 0,
    user = 1
};

class TessivaApplication : public juce::JUCEApplication, public BaseApplication
{
public:
    TessivaApplication();
    ~TessivaApplication() override;

    const juce::String getApplicationName() override { return "Tessiva"; }
    const juce::String getApplicationVersion() override { return "7.7.0"; }
    // The framework's own lock is shared by every user and its hand-over is
    // missing on Linux: the editor does both itself (claimInstance).
    bool moreThanOneInstanceAllowed() override { return true; }
    void initialise(const juce::String& commandLine) override;
    void shutdown() override;
    // Makes the main window (after start-up) and its menus.
    void openMainWindow(const juce::String& commandLine);
    // Becomes the user's one editor, or hands the arguments (with the
    // working folder) to the running one. True when this process goes on.
    bool claimInstance(const juce::StringArray& arguments, SingleInstance::Options options = {});
    // Routes SIGINT, SIGTERM and SIGHUP to systemRequestedQuit.
    void relayQuitSignals();
    void anotherInstanceStarted(const juce::String& commandLine) override;
    // Asks every open document, in tab order; the first refusal keeps the
    // editor running.
    void systemRequestedQuit() override;

    juce::Component* getWorkspaceComponent() override;
    DockableChainEditor* getProcessingChainEditor() const override;
    void requestQuit() override;
    void preferencesChanged() override;
    void updateCommandBar() override;
    bool sendAudioClipToMaster(std::shared_ptr<audio::AudioClip> clip) override;
    void createEditorFromClip(std::shared_ptr<audio::AudioClip> clip, const juce::String& name) override;
    void showApplyWindow(std::shared_ptr<audio::BaseAudioProcessor> processor, bool lastSettings) override;

    MainWindowContent* getMainWindowContent() const;
    MainWindow* getMainWindow() const { return mainWindow.get(); }

    void updateLayoutFileLists();
    juce::Array<juce::File> getLayoutFiles(LayoutFileType type) const;
    // The user layouts folder, for either type.
    static juce::File getLayoutFilesFolder(LayoutFileType type);
    // Where the factory layouts are read from: the first existing of the
    // user's data folder, /usr/local/share and /usr/share.
    static juce::File getFactoryLayoutsFolder();

    // Ends the message loop; tests replace it.
    static std::function<void()> stopLoopHook;

private:
    std::unique_ptr<CrashHandler> crashHandler;
    std::unique_ptr<SingleInstance> instance;
    std::unique_ptr<SignalRelay> signalRelay;
    std::unique_ptr<MainWindow> mainWindow;
    juce::Array<juce::File> factoryLayouts;
    juce::Array<juce::File> userLayouts;
};

// The running application object, or null.
TessivaApplication* getApp();
} // namespace velk

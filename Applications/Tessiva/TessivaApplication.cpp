/*
 * Runs the editor's life from start-up to exit and forwards application-wide requests to the main
 * window. Construction sets up crash reporting and the layout lists; initialise then decides
 * whether this process reports a crash, hands its arguments to a running editor or opens the
 * window itself. Hand-overs from other processes and quit signals come back in through
 * anotherInstanceStarted and systemRequestedQuit. Requests for the workspace go through
 * getMainWindowContent, which gives null while there is no window, so they do nothing then.
 * Shutdown cuts off outside messages before it destroys the window.
 */
#include "Applications/Tessiva/TessivaApplication.h"

#include "Applications/Tessiva/MainWindow.h"
#include "Applications/Tessiva/MainWindowContent.h"
#include "Applications/Tessiva/NewDocuments.h"
#include "Applications/Tessiva/Preferences.h"
#include "Applications/Tessiva/RecoveryFiles.h"
#include "Applications/Tessiva/ShellParts.h"

#include "Applications/Tessiva/AppFolders.h"
#include "core/AsyncNotifications.h"
#include "core/LanguageCode.h"
#include "juce/PendingEventWake.h"
#include "ui/widgets/WidgetSupport.h"

#include <iostream>
#include <unistd.h>

namespace velk
{
std::function<void()> TessivaApplication::stopLoopHook;

namespace
{
void stopLoop()
{
    if (TessivaApplication::stopLoopHook)
        TessivaApplication::stopLoopHook();
    else
        stopMessageLoop();
}

juce::Array<juce::File> layoutFilesIn(const juce::File& folder)
{
    juce::Array<juce::File> files;
    // A missing folder gives an empty list, not an error. The search does not descend into
    // subfolders.
    if (folder.isDirectory())
        for (const auto& entry : juce::RangedDirectoryIterator(folder, false, "*.zelyt", juce::File::findFiles))
            files.add(entry.getFile());
    return files;
}
} // namespace

TessivaApplication* getApp()
{
    // Null when no application object exists, and also when the running one is of another class,
    // so callers test the result.
    return dynamic_cast<TessivaApplication*>(juce::JUCEApplicationBase::getInstance());
}

TessivaApplication::TessivaApplication()
{
    {
        const auto folder = SingleInstance::defaultFolder();
        std::string error;
        // A folder that cannot be prepared costs only the message: the crash handler is still made
        // and start-up goes on.
        if (!SingleInstance::preparePrivateFolder(folder, ::getuid(), error))
            std::cerr << "Tessiva: " << error << " A crash will not be reported." << std::endl;
        crashHandler = std::make_unique<CrashHandler>(getApplicationVersion(), juce::String(folder));
    }
    // The application is looked up when help is asked for, not captured, so a call that comes
    // after it is gone does nothing.
    getShellParts().help.factory = [] {
        if (auto* application = getApp())
            application->showHelp();
    };
    // A failure here is not reported; the user list then simply stays empty.
    getLayoutFilesFolder(LayoutFileType::user).createDirectory();
    updateLayoutFileLists();
}

TessivaApplication::~TessivaApplication()
{
    // After a normal shutdown the window, relay and instance are already null and their resets do
    // nothing. The crash handler goes last so that it outlives the teardown of the others.
    userLayouts.clear();
    factoryLayouts.clear();
    mainWindow.reset();
    signalRelay.reset();
    instance.reset();
    crashHandler.reset();
}

juce::File TessivaApplication::getLayoutFilesFolder(LayoutFileType)
{
    return getMakerSettingsFolder().getChildFile("Tessiva").getChildFile("Layouts");
}

juce::File TessivaApplication::getFactoryLayoutsFolder()
{
    return appfolders::sharedDataFile("Layouts");
}

void TessivaApplication::updateLayoutFileLists()
{
    // Both lists are snapshots. A layout file added or deleted later shows only after another
    // call.
    factoryLayouts = layoutFilesIn(getFactoryLayoutsFolder());
    userLayouts = layoutFilesIn(getLayoutFilesFolder(LayoutFileType::user));
}

juce::Array<juce::File> TessivaApplication::getLayoutFiles(LayoutFileType type) const
{
    return type == LayoutFileType::factory ? factoryLayouts : userLayouts;
}

void TessivaApplication::initialise(const juce::String& commandLine)
{
    const auto arguments = getCommandLineParameterArray();
    // A crashed editor starts this process to tell the user; it never hands over.
    if (CrashHandler::runReportMode(arguments))
    {
        quit();
        return;
    }
    if (!claimInstance(arguments))
    {
        quit();
        return;
    }
    // This point is reached only by the process that claimed the instance. Signals are relayed
    // before onStartUp, so a quit request that finds no window yet has no documents to ask and
    // stops the loop.
    startPendingEventWake();
    relayQuitSignals();
    if (!onStartUp(true, true))
        return;
    installShellDialogs(getShellParts());
    getShellParts().recoverFiles.factory = [](MainWindowContent& content) { RecoveryFiles::recoverFiles(content); };
    getShellParts().preferences.factory = [this] { showPreferences(*this); };
    crashHandler->setFacts(juce::String::fromUTF8(editing::properties::getLanguageCode().c_str()),
                           juce::String::fromUTF8(editing::properties::_gPropertiesContainer
                                                      .getProperty<std::string>(editing_settings::temporaryFolderPath, {})
                                                      .c_str()));
    openMainWindow(commandLine);
}

bool TessivaApplication::claimInstance(const juce::StringArray& arguments, SingleInstance::Options options)
{
    // The hand-over is passed on to the message thread, where the window may be touched. The
    // lambda owns the moved message, and the application is looked up on delivery because it may
    // have gone by then.
    instance = std::make_unique<SingleInstance>(std::move(options), [](HandOver message) {
        juce::MessageManager::callAsync([message = std::move(message)] {
            if (auto* application = getApp())
                application->anotherInstanceStarted(handover::toCommandLine(message));
        });
    });
    // The working folder travels with the arguments because the running editor may have been
    // started in another one.
    HandOver own{juce::File::getCurrentWorkingDirectory().getFullPathName(), arguments};
    switch (instance->claim(own))
    {
    case SingleInstance::Result::first:
        return true;
    // Another editor took the arguments, so the launch counts as a success: exit value 0, and
    // false makes initialise quit.
    case SingleInstance::Result::handedOver:
        instance.reset();
        setApplicationReturnValue(0);
        return false;
    case SingleInstance::Result::failed:
        break;
    }
    // The error text belongs to the instance, so it is printed before the reset. A failed claim
    // ends the process with 1; it does not go on as a second editor.
    std::cerr << "Tessiva: " << instance->getError() << std::endl;
    instance.reset();
    setApplicationReturnValue(1);
    return false;
}

void TessivaApplication::relayQuitSignals()
{
    // The old relay must be gone before the new one is built; assignment alone would construct the
    // new one while the old still lived.
    signalRelay.reset();
    signalRelay = std::make_unique<SignalRelay>([this](int) { systemRequestedQuit(); });
}

void TessivaApplication::openMainWindow(const juce::String& commandLine)
{
    mainWindow.reset();
    mainWindow = std::make_unique<MainWindow>(commandLine);
    // A plain pointer to the window owned here; shutdown clears it again.
    mainWindowComponent = mainWindow.get();
    mainWindow->updateMenu();
}

void TessivaApplication::shutdown()
{
    // No more hand-overs or signals while the editor closes.
    signalRelay.reset();
    instance.reset();
    // Null when initialise ended early, after a crash report or a hand-over for instance. onClose
    // is then skipped.
    if (mainWindow == nullptr)
        return;
    mainWindow.reset();
    mainWindowComponent = nullptr;
    onClose();
}

void TessivaApplication::anotherInstanceStarted(const juce::String& commandLine)
{
    if (mainWindow == nullptr)
        return;
    mainWindow->toFront(true);
    // A launch without files only brings the editor to the front.
    if (auto* content = getMainWindowContent(); content != nullptr && commandLine.trim().isNotEmpty())
        content->parseCommandLine(commandLine);
}

void TessivaApplication::systemRequestedQuit()
{
    if (auto* content = getMainWindowContent())
    {
        auto& pane = content->getDocumentTabPane();
        for (int i = 0; i < pane.getNumTabs(); ++i)
        {
            auto* component = pane.getTabComponent(i);
            // The list is copied because a listener may change it while it answers. With five tabs
            // and a refusal at the third, the last two are not asked and the loop keeps running.
            for (auto* listener : std::list<TabPane::Listener*>(pane.listeners))
                if (!listener->queryTabClose(&pane, component))
                    return;
        }
    }
    stopLoop();
}

void TessivaApplication::requestQuit()
{
    // Stops at once without asking the documents, unlike systemRequestedQuit.
    stopLoop();
}

juce::Component* TessivaApplication::getWorkspaceComponent()
{
    return getMainWindowContent();
}

MainWindowContent* TessivaApplication::getMainWindowContent() const
{
    // The content belongs to the window, so the pointer must not be kept past shutdown.
    return mainWindow != nullptr ? mainWindow->getContent() : nullptr;
}

DockableChainEditor* TessivaApplication::getProcessingChainEditor() const
{
    auto* content = getMainWindowContent();
    // Null without a window, and also when the content has no chain panel.
    return content != nullptr ? content->chainPanel.get() : nullptr;
}

void TessivaApplication::preferencesChanged()
{
    BaseApplication::preferencesChanged();
    if (mainWindow != nullptr)
        mainWindow->updateRenderEngine();
}

void TessivaApplication::updateCommandBar()
{
    if (auto* content = getMainWindowContent())
        content->sendChangeMessage();
}
bool TessivaApplication::sendAudioClipToMaster(std::shared_ptr<audio::AudioClip> clip)
{
    auto* content = getMainWindowContent();
    // False means that nobody took the clip, whether there is no window or the content refused it.
    return content != nullptr && content->returnTransferredClip(clip);
}

void TessivaApplication::createEditorFromClip(std::shared_ptr<audio::AudioClip> clip, const juce::String& name)
{
    if (auto* content = getMainWindowContent())
        content->createEditorFromClip(std::move(clip), name);
}

void TessivaApplication::showApplyWindow(std::shared_ptr<audio::BaseAudioProcessor> processor, bool lastSettings)
{
    if (auto* content = getMainWindowContent())
        content->showApplyWindow(std::move(processor), lastSettings);
}
} // namespace velk

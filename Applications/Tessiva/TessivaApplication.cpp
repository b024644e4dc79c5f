#include "Applications/Tessiva/TessivaApplication.h"

#include "Applications/Tessiva/MainWindow.h"
#include "Applications/Tessiva/MainWindowContent.h"
#include "Applications/Tessiva/NewDocuments.h"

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
        juce::JUCEApplicationBase::quit();
}

juce::Array<juce::File> layoutFilesIn(const juce::File& folder)
{
    juce::Array<juce::File> files;
    if (folder.isDirectory())
        for (const auto& entry : juce::RangedDirectoryIterator(folder, false, "*.zelyt", juce::File::findFiles))
            files.add(entry.getFile());
    return files;
}
} // namespace

TessivaApplication* getApp()
{
    return dynamic_cast<TessivaApplication*>(juce::JUCEApplicationBase::getInstance());
}

TessivaApplication::TessivaApplication()
{
    getLayoutFilesFolder(LayoutFileType::user).createDirectory();
    updateLayoutFileLists();
}

TessivaApplication::~TessivaApplication()
{
    userLayouts.clear();
    factoryLayouts.clear();
    mainWindow.reset();
}

juce::File TessivaApplication::getLayoutFilesFolder(LayoutFileType)
{
    return getMakerSettingsFolder().getChildFile("Tessiva").getChildFile("Layouts");
}

juce::File TessivaApplication::getFactoryLayoutsFolder()
{
    // The user's data folder first, then the system's shared folders.
    const auto dataHome = juce::SystemStats::getEnvironmentVariable("XDG_DATA_HOME", {});
    juce::Array<juce::File> roots;
    roots.add(juce::File::isAbsolutePath(dataHome)
                  ? juce::File(dataHome)
                  : juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile(".local/share"));
    roots.add(juce::File("/usr/local/share"));
    roots.add(juce::File("/usr/share"));
    for (const auto& root : roots)
    {
        const auto folder = root.getChildFile("Velk Digital/Tessiva/Layouts");
        if (folder.isDirectory())
            return folder;
    }
    return roots[0].getChildFile("Velk Digital/Tessiva/Layouts");
}

void TessivaApplication::updateLayoutFileLists()
{
    factoryLayouts = layoutFilesIn(getFactoryLayoutsFolder());
    userLayouts = layoutFilesIn(getLayoutFilesFolder(LayoutFileType::user));
}

juce::Array<juce::File> TessivaApplication::getLayoutFiles(LayoutFileType type) const
{
    return type == LayoutFileType::factory ? factoryLayouts : userLayouts;
}

void TessivaApplication::initialise(const juce::String& commandLine)
{
    // One editor per user: the settings file is the user's.
    instanceLock = std::make_unique<juce::InterProcessLock>(
        "Tessiva-" + juce::String(static_cast<int>(::getuid())));
    if (!instanceLock->enter(0))
    {
        std::cerr << "Tessiva is already running for this user; open the files from its File menu."
                  << (commandLine.isNotEmpty() ? " Not opened: " + commandLine.toStdString() : std::string())
                  << std::endl;
        setApplicationReturnValue(1);
        quit();
        return;
    }
    if (!onStartUp(true, true))
        return;
    installShellDialogs(getShellParts());
    openMainWindow(commandLine);
}

void TessivaApplication::openMainWindow(const juce::String& commandLine)
{
    mainWindow.reset();
    mainWindow = std::make_unique<MainWindow>(commandLine);
    mainWindowComponent = mainWindow.get();
    mainWindow->updateMenu();
}

void TessivaApplication::shutdown()
{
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
    if (auto* content = getMainWindowContent())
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
            for (auto* listener : std::list<TabPane::Listener*>(pane.listeners))
                if (!listener->queryTabClose(&pane, component))
                    return;
        }
    }
    stopLoop();
}

void TessivaApplication::requestQuit()
{
    stopLoop();
}

juce::Component* TessivaApplication::getWorkspaceComponent()
{
    return getMainWindowContent();
}

MainWindowContent* TessivaApplication::getMainWindowContent() const
{
    return mainWindow != nullptr ? mainWindow->getContent() : nullptr;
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
} // namespace velk

#include "Applications/Tessiva/MainWindowContent.h"
#include "engine/ui/ApplyProcessorComponent.h"
#include "engine/ui/ProcessingChainPanel.h"
#include "multitrack/views/base/BaseEditor.h"

#include "Applications/Tessiva/LastSettings.h"
#include "Applications/Tessiva/ShellCommands.h"
#include "Applications/Tessiva/ShellFiles.h"
#include "Applications/Tessiva/TessivaApplication.h"
#include "core/PropertiesXml.h"
#include "core/files/MemoryStream.h"
#include "document/AudioClip.h"
#include "engine/HostedPluginProcessor.h"
#include "engine/ProcessorFactory.h"
#include "meters/CorrelationMeter.h"
#include "meters/LevelMeter.h"
#include "meters/LoudnessMeter.h"
#include "meters/SpectrumAnalyzer.h"
#include "meters/TimeDisplay.h"
#include "ui/panels/ProcessorUI.h"
#include "ui/widgets/FloatingDesktopWindow.h"
#include "ui/widgets/WidgetSupport.h"
#include "workspace/base/AbstractMenuItem.h"

#include <algorithm>
#include <iostream>

namespace velk
{
using widgets::tr;
namespace
{
TessivaApplication& app()
{
    auto* application = getApp();
    if (application == nullptr)
        throw std::logic_error("The main window needs the running application");
    return *application;
}

BaseApplication::PropertyKeys keysOf(const BaseAnalyzer& analyzer)
{
    BaseApplication::PropertyKeys keys;
    for (const auto& [id, key] : analyzer.settingKeys)
        keys.emplace_back(id, juce::String(key));
    return keys;
}

juce::String withFile(const char* text, const juce::File& file)
{
    return tr(text).replace("#FILE#", file.getFileName());
}

// The editor a document view shows (its first editor child), or none.
BaseEditor* editorOf(juce::Component* view)
{
    if (view == nullptr)
        return nullptr;
    for (auto* child : view->getChildren())
    {
        if (auto* editor = dynamic_cast<BaseEditor*>(child))
            return editor;
        if (auto* inner = editorOf(child))
            return inner;
    }
    return nullptr;
}

juce::File lastChainFile()
{
    return BaseApplication::getLastSettingsFolder().getChildFile("Last.chain");
}

// The chain's saved state, to tell whether it changed.
std::string chainState(DockableChainEditor& panel)
{
    auto bytes = std::make_shared<files::MemoryStream>();
    if (panel.chain == nullptr || !panel.chain->saveState(bytes))
        return {};
    return std::string(reinterpret_cast<const char*>(bytes->getData()), size_t(bytes->getLength()));
}

const std::pair<juce::String, int> meterGroups[] = {{"LEVELMETER", 0}, {"SPECTRUM-ANALYZER", 1}, {"LOUDNESSMETER", 2}};

const int fixedCommands[] = {
    commands::newRecording,      commands::newMultitrackSession, commands::newCdProject,
    commands::open,              commands::importCdTracks,       commands::insertAudioFile,
    commands::loadWorkspace,     commands::saveWorkspace,        commands::close,
    commands::closeAll,          commands::cleaningWizard,       commands::batchProcessor,
    commands::quit,              commands::pluginManager,        commands::showLevelMeter,
    commands::showSpectrumAnalyzer, commands::showLoudnessMeter, commands::showCorrelationMeter,
    commands::showTimeDisplay,   commands::showFileBrowser,      commands::showLabelList,
    commands::showRegionList,    commands::showProcessingChain,  commands::showCaptionEditor,
    commands::showEditHistory,   commands::focusCaptionEditor,   commands::defaultLayout,
    commands::loadLayout,        commands::saveLayout,           commands::nextDocument,
    commands::previousDocument,  commands::preferences,          commands::showHelp,
    commands::about};
} // namespace

MainWindowContent::MainWindowContent(const juce::String& commandLine)
    : ComponentDock(nullptr, nullptr, DockType::single, ResizeMode::fill)
{
    auto& application = app();
    setOpaque(true);
    // Without a pipe of our own the editor runs on, serving no transfer.
    startTransfer();

    documentTabPane = std::make_unique<DocumentTabPane>();
    documentTabPane->listeners.push_back(this);
    documentTabPane->allowedDockPositions.erase(DockPosition::center);
    setContent(documentTabPane.get());

    chainPanel = std::make_unique<DockableChainEditor>(application.audioIO.get(), &application.pluginFormats,
                                                       &application.knownPlugins, &application.commandManager);
    fileBrowser = std::make_unique<MediaFileBrowser>(&application.formats, application.audioIO.get());
    const auto editorPanel = [&](const char* dockName) -> std::unique_ptr<DockableComponent> {
        if (getShellParts().editorPanel.isFilled())
            return getShellParts().editorPanel(dockName, application.audioIO.get());
        return std::make_unique<PendingPanel>(dockName);
    };
    labelList = editorPanel("Label List");
    regionList = editorPanel("Region List");
    captionEditor = editorPanel("Caption Editor");
    if (getShellParts().editHistoryPanel.isFilled())
        editHistory = getShellParts().editHistoryPanel();
    else
        editHistory = std::make_unique<PendingPanel>("Edit History");
    correlationMeter = std::make_unique<CorrelationMeter>();
    levelMeter = std::make_unique<LevelMeter>();
    spectrumAnalyzer = std::make_unique<SpectrumAnalyzer>();
    loudnessMeter = std::make_unique<LoudnessMeter>();
    timeDisplay = std::make_unique<TimeDisplay>();
    levelMeter->setOversamplingFactor(4);
    fileBrowser->addListener(this);

    if (auto* io = application.audioIO.get())
        for (BaseAnalyzer* analyzer : {static_cast<BaseAnalyzer*>(correlationMeter.get()),
                                       static_cast<BaseAnalyzer*>(levelMeter.get()),
                                       static_cast<BaseAnalyzer*>(spectrumAnalyzer.get()),
                                       static_cast<BaseAnalyzer*>(loudnessMeter.get()),
                                       static_cast<BaseAnalyzer*>(timeDisplay.get())})
            io->addAnalyzer(audio::AudioIO::AudioSource::Output, analyzer);

    BaseAnalyzer* stored[] = {levelMeter.get(), spectrumAnalyzer.get(), loudnessMeter.get()};
    for (const auto& [key, index] : meterGroups)
        application.loadPropertiesFromUserSettings(stored[index]->settings, key, keysOf(*stored[index]));

    buildDefaultLayout();

    application.commandManager.registerAllCommandsForTarget(this);
    keyMappings = application.commandManager.getKeyMappings();
    addKeyListener(keyMappings);

    defaultLayout.reset(createStateXml());
    if (auto state = application.getXmlValue("DOCKING-STATE"))
        loadStateFromXml(state.get());

    if (getShellParts().recoverFiles.isFilled())
        getShellParts().recoverFiles(*this);
    // The last chain is moved aside while it loads, so that a chain that
    // brings the editor down is not loaded again at the next start. One
    // that fails to load goes back, and so does one that could not be moved.
    if (const auto last = lastChainFile(); last.existsAsFile())
    {
        const auto moved = last.getSiblingFile("Last.chain.tmp");
        if (last.moveFileTo(moved))
        {
            chainLoadedAtStart = chainPanel->chainEditor->load(moved);
            if (chainLoadedAtStart)
                moved.deleteFile();
            else
                moved.moveFileTo(last);
        }
    }
    chainAtStart = chainState(*chainPanel);
    // Stored as the bypass state; without one the chain starts bypassed.
    chainPanel->setBypassState(application.getUserSettings() == nullptr
                               || application.getUserSettings()->getBoolValue("PROCESSING-CHAIN-ENABLED", true));
    parseCommandLine(commandLine);
    if (documentTabPane->getNumTabs() == 0)
    {
        // At start a missing part is only logged: an alert would stand in
        // front of every start.
        if (getShellParts().newRecording.isFilled())
            createRecording();
        else
            std::cerr << "No new recording at start: the wave editor view is not built yet." << std::endl;
    }
}

void MainWindowContent::closeWithContent(juce::Component* window)
{
    if (window == nullptr)
        return;
    windowsClosedWithContent.erase(std::remove_if(windowsClosedWithContent.begin(), windowsClosedWithContent.end(),
                                                  [](const auto& kept) { return kept == nullptr; }),
                                   windowsClosedWithContent.end());
    windowsClosedWithContent.emplace_back(window);
}

MainWindowContent::~MainWindowContent()
{
    // The connection's thread must not call in while the members go.
    disconnectTransfer();
    // The panels let go of the views' editors before the views go.
    if (getShellParts().bindEditorPanel.isFilled())
        for (auto* panel : {labelList.get(), regionList.get(), captionEditor.get()})
            getShellParts().bindEditorPanel(panel, nullptr);
    for (auto& window : applyWindows)
    {
        window->removeComponentListener(this);
        // Its frame goes with it, not later from a message loop that ends.
        delete dynamic_cast<FloatingDesktopWindow*>(window->getParentComponent());
    }
    applyWindows.clear();
    for (auto& window : windowsClosedWithContent)
        delete window.getComponent();
    windowsClosedWithContent.clear();

    auto* application = getApp();
    if (application != nullptr && application->getUserSettings() != nullptr)
    {
        std::unique_ptr<juce::XmlElement> state(createStateXml());
        application->getUserSettings()->setValue("DOCKING-STATE", state.get());
    }
    chainPanel->setTargetEditor(nullptr);
    if (application != nullptr)
    {
        if (chainLoadedAtStart || chainState(*chainPanel) != chainAtStart)
            chainPanel->chainEditor->save(lastChainFile());
        if (auto* settings = application->getUserSettings())
            settings->setValue("PROCESSING-CHAIN-ENABLED", !chainPanel->getEnableButton().getToggleState());
    }
    documentTabPane->removeAllTabs();
    if (application != nullptr && application->audioIO != nullptr)
        for (BaseAnalyzer* analyzer : {static_cast<BaseAnalyzer*>(correlationMeter.get()),
                                       static_cast<BaseAnalyzer*>(levelMeter.get()),
                                       static_cast<BaseAnalyzer*>(spectrumAnalyzer.get()),
                                       static_cast<BaseAnalyzer*>(loudnessMeter.get()),
                                       static_cast<BaseAnalyzer*>(timeDisplay.get())})
            application->audioIO->removeAnalyzer(analyzer);
    if (application != nullptr)
    {
        BaseAnalyzer* stored[] = {levelMeter.get(), spectrumAnalyzer.get(), loudnessMeter.get()};
        for (const auto& [key, index] : meterGroups)
            application->savePropertiesToUserSettings(stored[index]->settings, key, keysOf(*stored[index]));
        application->commandManager.setFirstCommandTarget(nullptr);
    }
    removeKeyListener(keyMappings);
    fileBrowser->removeListener(this);
    undockAll();
    documentTabPane->listeners.remove(this);
}

void MainWindowContent::buildDefaultLayout()
{
    const auto area = juce::Desktop::getInstance().getDisplays().getTotalBounds(false);
    const float ratio = area.getHeight() > 0 ? static_cast<float>(area.getWidth()) / static_cast<float>(area.getHeight())
                                             : 0.0f;
    const bool wide = static_cast<double>(ratio) > 1.6;
    const auto sized = [](juce::Component& c, int w, int h) { c.setSize(w, h); };
    const auto mode = ResizeMode::proportional;

    sized(*this, 1000, 800);
    sized(*levelMeter, 136, 300);
    auto* a = dock(DockPosition::right, levelMeter.get(), mode);
    sized(*correlationMeter, 136, 160);
    if (a != nullptr)
        a->dock(DockPosition::down, correlationMeter.get(), mode);
    sized(*timeDisplay, 136, 64);
    if (a != nullptr)
        a->dock(DockPosition::down, timeDisplay.get(), mode);
    sized(*spectrumAnalyzer, wide ? 250 : 100, 200);
    auto* b = dock(DockPosition::down, spectrumAnalyzer.get(), mode);
    if (b == nullptr)
        return;
    if (wide)
    {
        sized(*loudnessMeter, 450, 200);
        b->dock(DockPosition::left, loudnessMeter.get(), mode);
    }
    else
        b->dock(DockPosition::center, loudnessMeter.get(), mode);
    sized(*editHistory, wide ? 250 : 450, 200);
    if (auto* c = b->dock(DockPosition::left, editHistory.get(), mode))
        c->dock(DockPosition::center, chainPanel.get(), mode);
    sized(*regionList, wide ? 250 : 350, 200);
    if (auto* d = b->dock(DockPosition::left, regionList.get(), mode))
    {
        d->dock(DockPosition::center, labelList.get(), mode);
        d->dock(DockPosition::center, fileBrowser.get(), mode);
    }
    dockables[captionEditor->dockName] = captionEditor.get();
    undock(timeDisplay.get());
}

// Commands -------------------------------------------------------------------

juce::ApplicationCommandTarget* MainWindowContent::getNextCommandTarget()
{
    return dynamic_cast<juce::ApplicationCommandTarget*>(documentTabPane->selectedTab);
}

void MainWindowContent::getAllCommands(juce::Array<juce::CommandID>& ids)
{
    auto& application = app();
    for (int i = 0; i < application.recentFiles.getNumFiles(); ++i)
        ids.add(commands::recentFileBase + i);
    for (int i = 0; i < application.getLayoutFiles(LayoutFileType::factory).size(); ++i)
        ids.add(commands::factoryLayoutBase + i);
    for (int i = 0; i < application.getLayoutFiles(LayoutFileType::user).size(); ++i)
        ids.add(commands::userLayoutBase + i);
    for (int id : fixedCommands)
        ids.add(id);
}

void MainWindowContent::getCommandInfo(juce::CommandID id, juce::ApplicationCommandInfo& info)
{
    auto& application = app();
    if (application.commandSet.fillCommandInfo(id, info))
        info.flags = 0;
    const int index = id & (commands::dynamicRangeSize - 1);
    const auto fill = [&info](const juce::String& name, const juce::String& description) {
        info.shortName = name;
        info.description = description;
        info.categoryName = tr("Main");
        info.flags = 0;
    };
    switch (id & ~(commands::dynamicRangeSize - 1))
    {
    case commands::userLayoutBase:
    case commands::factoryLayoutBase:
    {
        const bool user = id >= commands::userLayoutBase;
        const auto files = application.getLayoutFiles(user ? LayoutFileType::user : LayoutFileType::factory);
        if (index < files.size())
            fill(files[index].getFileNameWithoutExtension(),
                 tr(user ? "Load a user layout file" : "Load a factory layout file"));
        break;
    }
    case commands::recentFileBase:
        if (index < application.recentFiles.getNumFiles())
        {
            const auto name = application.recentFiles.getFile(index).getFileName();
            fill(name, tr("Open #FILE#").replace("#FILE#", name));
        }
        break;
    default:
        break;
    }
}

template <typename Function>
void MainWindowContent::usePart(Function&& function)
{
    try
    {
        function();
    }
    catch (const NotBuiltYet& missing)
    {
        BaseApplication::reportError(juce::String::fromUTF8(missing.what()));
    }
}

void MainWindowContent::toggle(DockableComponent* panel, const juce::String& neighbour, DockPosition position)
{
    toggleDockState(panel, neighbour, position);
}

void MainWindowContent::createRecording()
{
    usePart([this] { addDocument(getShellParts().newRecording(++recordingNumber)); });
}

bool MainWindowContent::perform(const InvocationInfo& info)
{
    auto& application = app();
    auto& parts = getShellParts();
    const int id = info.commandID;
    const int index = id & (commands::dynamicRangeSize - 1);
    switch (id & ~(commands::dynamicRangeSize - 1))
    {
    case commands::recentFileBase:
        if (index >= application.recentFiles.getNumFiles())
            return false;
        loadFile(application.recentFiles.getFile(index));
        return true;
    case commands::factoryLayoutBase:
    case commands::userLayoutBase:
    {
        const auto files = application.getLayoutFiles(id >= commands::userLayoutBase ? LayoutFileType::user
                                                                                     : LayoutFileType::factory);
        if (index >= files.size())
            return false;
        loadLayoutFile(files[index]);
        return true;
    }
    default:
        break;
    }

    switch (id)
    {
    case commands::newRecording: createRecording(); break;
    case commands::newMultitrackSession:
        usePart([&] { addDocument(parts.newMultitrackSession(++sessionNumber)); });
        break;
    case commands::newCdProject: usePart([&] { addDocument(parts.newCdProject(++cdProjectNumber)); }); break;
    case commands::open: usePart([&] { parts.openFileDialog(false); }); break;
    case commands::insertAudioFile: usePart([&] { parts.openFileDialog(true); }); break;
    case commands::importCdTracks: usePart([&] { parts.importCdTracks(); }); break;
    case commands::loadWorkspace: usePart([&] { parts.loadWorkspaceDialog(); }); break;
    case commands::saveWorkspace: usePart([&] { parts.saveWorkspaceDialog(); }); break;
    case commands::close:
        if (activeView != nullptr && activeView->queryClose())
            documentTabPane->removeSelectedTab();
        break;
    case commands::closeAll:
        if (documentTabPane->queryCloseAllTabs())
            documentTabPane->removeAllTabs();
        break;
    case commands::cleaningWizard: usePart([&] { addDocument(parts.cleaningWizard()); }); break;
    case commands::batchProcessor: usePart([&] { addDocument(parts.batchProcessor()); }); break;
    case commands::quit:
        if (documentTabPane->queryCloseAllTabs())
            application.requestQuit();
        break;
    case commands::pluginManager: usePart([&] { parts.pluginManager(this); }); break;
    case commands::showLevelMeter: toggle(levelMeter.get()); break;
    case commands::showSpectrumAnalyzer: toggle(spectrumAnalyzer.get()); break;
    case commands::showLoudnessMeter: toggle(loudnessMeter.get()); break;
    case commands::showCorrelationMeter: toggle(correlationMeter.get()); break;
    case commands::showTimeDisplay: toggle(timeDisplay.get(), levelMeter->dockName, DockPosition::down); break;
    case commands::showFileBrowser: toggle(fileBrowser.get()); break;
    case commands::showLabelList: toggle(labelList.get()); break;
    case commands::showRegionList: toggle(regionList.get()); break;
    case commands::showProcessingChain: toggle(chainPanel.get()); break;
    case commands::showCaptionEditor: toggle(captionEditor.get()); break;
    case commands::showEditHistory: toggle(editHistory.get()); break;
    case commands::focusCaptionEditor:
        // The caption editor's text field comes with the caption editor.
        break;
    case commands::defaultLayout:
        if (defaultLayout != nullptr)
        {
            // Loading replaces the tree that holds the element's owner.
            auto copy = std::make_unique<juce::XmlElement>(*defaultLayout);
            loadStateFromXml(copy.get());
        }
        break;
    case commands::loadLayout:
    case commands::saveLayout:
    {
        const auto folder = TessivaApplication::getLayoutFilesFolder(LayoutFileType::user);
        folder.createDirectory();
        if (id == commands::loadLayout)
            showLoadLayoutFileChooser(folder);
        else
            showSaveLayoutFileChooser(folder);
        application.updateLayoutFileLists();
        application.commandManager.commandStatusChanged();
        sendChangeMessage();
        break;
    }
    case commands::nextDocument: documentTabPane->moveToNextTab(); break;
    case commands::previousDocument: documentTabPane->moveToPreviousTab(); break;
    case commands::preferences: usePart([&] { parts.preferences(); }); break;
    case commands::showHelp: usePart([&] { parts.help(); }); break;
    case commands::about: usePart([&] { parts.about(this); }); break;
    default: return false;
    }
    return true;
}

bool MainWindowContent::createDynamicItems(AbstractMenuItem* holder, const juce::String& dynamicName)
{
    auto& application = app();
    int count = 0;
    int base = 0;
    if (dynamicName == "recent-files")
    {
        const auto recent = application.recentFiles; // copied before the entries are made
        count = recent.getNumFiles();
        base = commands::recentFileBase;
    }
    else if (dynamicName == "factory-layouts")
    {
        count = application.getLayoutFiles(LayoutFileType::factory).size();
        base = commands::factoryLayoutBase;
    }
    else if (dynamicName == "user-layouts")
    {
        count = application.getLayoutFiles(LayoutFileType::user).size();
        base = commands::userLayoutBase;
    }
    else
        return false;
    for (int i = 0; i < std::min(count, commands::dynamicRangeSize); ++i)
        holder->addCommandItem(base + i);
    return true;
}

void MainWindowContent::showToolbarDropdown(juce::Button* button, int commandId)
{
    if (commandId != commands::newRecording)
        return;
    auto* manager = &app().commandManager;
    juce::PopupMenu menu;
    for (int id : {commands::newRecording, commands::newMultitrackSession, commands::newCdProject})
        menu.addCommandItem(manager, id);
    menu.showMenu(juce::PopupMenu::Options().withTargetComponent(button));
}

// Tabs and panes -------------------------------------------------------------

void MainWindowContent::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(0xff454954));
}

void MainWindowContent::addDocument(BaseDocumentView* view)
{
    if (view == nullptr)
        return;
    // Not current until its tab is selected.
    view->setCurrent(false);
    documentTabPane->addTab(view, true);
    view->documentContainer = documentTabPane.get();
}

void MainWindowContent::onContentChanged(BaseDocumentView*)
{
    updateContentPanes();
}

bool MainWindowContent::queryTabClose(TabPane* pane, juce::Component* component)
{
    if (pane == documentTabPane.get())
        if (auto* view = dynamic_cast<BaseDocumentView*>(component))
            return view->queryClose();
    return true;
}

void MainWindowContent::tabClosed(TabPane* pane, juce::Component* component)
{
    if (pane != documentTabPane.get())
    {
        ComponentDock::tabClosed(pane, component);
        return;
    }
    if (auto* view = dynamic_cast<BaseDocumentView*>(component); view != nullptr && view == activeView)
    {
        view->listeners.remove(this);
        activeView = nullptr;
        audio::retargetApplyWindows(nullptr);
        chainPanel->setTargetEditor(nullptr);
    }
    updateContentPanes();
    delete component;
}

void MainWindowContent::selectedTabChanged(TabPane*, juce::Component* component)
{
    if (auto* view = dynamic_cast<BaseDocumentView*>(component))
    {
        if (activeView != nullptr)
        {
            activeView->listeners.remove(this);
            if (activeView != view)
                activeView->setCurrent(false);
        }
        activeView = view;
        activeView->setCurrent(true);
        activeView->listeners.push_back(this);
        audio::retargetApplyWindows(dynamic_cast<audio::ApplyProcessorComponent::TargetListener*>(view));
        chainPanel->setTargetEditor(editorOf(view));
    }
    updateContentPanes();
}

void MainWindowContent::updateContentPanes()
{
    if (activeView != nullptr)
        activeView->updateCommandStatus();
    if (getShellParts().updateEditHistory.isFilled())
        getShellParts().updateEditHistory(editHistory.get(), activeView);
    if (getShellParts().bindEditorPanel.isFilled())
        for (auto* panel : {labelList.get(), regionList.get(), captionEditor.get()})
            getShellParts().bindEditorPanel(panel, editorOf(activeView));
    sendChangeMessage();
}

void MainWindowContent::componentVisibilityChanged(juce::Component& component)
{
    if (component.isVisible())
        return;
    const auto found = std::find_if(applyWindows.begin(), applyWindows.end(),
                                    [&component](const auto& window) { return window.get() == &component; });
    if (found == applyWindows.end())
        return;
    // A hidden apply window goes, once the callback that hid it is over.
    component.removeComponentListener(this);
    auto window = std::move(*found);
    applyWindows.erase(found);
    juce::MessageManager::callAsync([window = std::shared_ptr<juce::Component>(std::move(window))]() mutable {
        window.reset();
    });
}

// Apply windows -----------------------------------------------------------------

namespace
{
juce::String nameOf(const audio::BaseAudioProcessor& processor)
{
    return juce::String::fromUTF8(processor.getName().c_str());
}
} // namespace

void MainWindowContent::showApplyWindow(std::shared_ptr<audio::BaseAudioProcessor> processor, bool loadLastSettings)
{
    if (processor == nullptr)
        return;
    const auto folder = BaseApplication::getLastSettingsFolder();
    if (loadLastSettings)
        lastsettings::loadLastSettings(*processor, folder);
    usePart([&] {
        auto window = getShellParts().applyWindow(processor);
        if (window == nullptr)
            return;
        lastsettings::restorePanelState(*window, *processor, folder);
        auto* shown = window.get();
        FloatingDesktopWindow::showWindow(shown, this, nameOf(*processor), false);
        // Bound to the active wave editor with the wave editor view.
        shown->addComponentListener(this);
        applyWindows.push_back(std::move(window));
    });
}

// Files ------------------------------------------------------------------------

void MainWindowContent::fileDropped(const juce::File& file)
{
    loadFile(file);
}

void MainWindowContent::fileSelected(const juce::File& file)
{
    loadFile(file);
}

bool MainWindowContent::isInterestedInFileDrag(const juce::StringArray&)
{
    return true;
}

void MainWindowContent::filesDropped(const juce::StringArray& files, int, int)
{
    // Names are bytes here: no Unicode composition.
    for (const auto& path : files)
    {
        if (juce::File::isAbsolutePath(path))
            loadFile(juce::File(path));
        else
            BaseApplication::reportError(tr("The file #FILE# does not exist.").replace("#FILE#", path));
    }
}

juce::StringArray MainWindowContent::tokenizeCommandLine(const juce::String& commandLine)
{
    juce::StringArray tokens;
    if (commandLine.isEmpty())
        return tokens;
    juce::String current;
    bool quoted = false;
    for (auto p = commandLine.getCharPointer(); !p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (c == '"')
            quoted = !quoted;
        if (!quoted && (c == ' ' || c == '\t' || c == '\r' || c == '\n'))
        {
            tokens.add(current);
            current.clear();
        }
        else
            current += juce::String::charToString(c);
    }
    tokens.add(current);
    return tokens;
}

void MainWindowContent::parseCommandLine(const juce::String& commandLine)
{
    parseCommandLine(commandLine, juce::File::getCurrentWorkingDirectory());
}

void MainWindowContent::parseCommandLine(const juce::String& commandLine, const juce::File& workingDirectory)
{
    for (auto token : tokenizeCommandLine(commandLine))
    {
        token = token.removeCharacters("\"");
        // Options, and the empty token of a launch without arguments.
        if (token.isEmpty() || token.startsWithChar('-'))
            continue;
        juce::File file;
        if (token.startsWithChar('~'))
            file = juce::File::getSpecialLocation(juce::File::userHomeDirectory)
                       .getChildFile(token.substring(1).trimCharactersAtStart("/"));
        else if (token.startsWithChar('/'))
            file = juce::File(token);
        else
            file = workingDirectory.getChildFile(token);
        loadFile(file);
    }
}

void MainWindowContent::loadFile(const juce::File& file)
{
    auto& parts = getShellParts();
    const auto extension = file.getFileExtension().toLowerCase();
    if (extension == ".twf")
        loadWorkspaceFile(file);
    else if (extension == ".session")
        usePart([&] { addDocument(parts.multitrackSession(file)); });
    else if (extension == ".cdp")
        loadCdProject(file);
    else if (extension == ".chain")
        usePart([&] { parts.loadChain(file); });
    else if (extension == ".tvstate")
        loadProcessorState(file);
    else if (extension == ".tvsel")
    {
        if (activeView != nullptr)
            usePart([&] { parts.loadSelectionFile(activeView, file); });
    }
    else
        usePart([&] { addDocument(parts.clipViewFromFile(file)); });

    app().recentFiles.addFile(file);
    updateContentPanes();
}

void MainWindowContent::loadWorkspaceFile(const juce::File& file)
{
    const auto key = file.getFullPathName();
    if (workspacesOpening.count(key) != 0)
    {
        BaseApplication::reportError(
            withFile("The workspace file #FILE# lists itself or a workspace that lists it; it is opened only once.",
                     file));
        return;
    }
    const auto text = shellfiles::readText(file);
    auto workspace = text ? shellfiles::readWorkspace(*text) : std::nullopt;
    if (!workspace)
    {
        BaseApplication::reportError(tr("Unable to open workspace file."));
        return;
    }
    if (!documentTabPane->queryCloseAllTabs())
        return;
    documentTabPane->removeAllTabs();

    workspacesOpening.insert(key);
    for (const auto& path : workspace->documents)
        loadFile(juce::File::isAbsolutePath(path) ? juce::File(path) : file.getParentDirectory().getChildFile(path));
    workspacesOpening.erase(key);

    if (workspace->layout != nullptr)
        loadStateFromXml(workspace->layout.get());
    if (workspace->chainState)
        usePart([&] { getShellParts().loadChainState(*workspace->chainState); });
}

void MainWindowContent::loadProcessorState(const juce::File& file)
{
    auto& application = app();
    std::shared_ptr<audio::BaseAudioProcessor> processor;
    auto stream = std::make_shared<files::FileStream>();
    if (stream->open(files::File(file.getFullPathName().toStdString()), files::FileStream::Read,
                     files::FileStream::OpenExisting))
        if (const auto state = shellfiles::readProcessorState(stream))
        {
            audio::EngineProcessorFactory factory(&application.pluginFormats, &application.knownPlugins);
            processor = factory.createProcessor(state->processorId);
            // A state the effect refuses opens nothing.
            if (processor != nullptr && state->state != nullptr && !processor->loadState(state->state))
                processor = nullptr;
        }
    if (processor == nullptr)
    {
        BaseApplication::reportError(tr("Unable to load processor state"));
        return;
    }
    // The active wave editor gives its selection and clip (the pitch
    // correction's panel reads the clip).
    if (activeView != nullptr && activeView->showApplyWindowFor(processor))
        return;
    // Without a wave editor to take it from, stereo at 48 kHz.
    const audio::AudioFormat stereo(2, 48000.0);
    processor->setFormat(stereo, stereo);
    showApplyWindow(processor, false);
}

void MainWindowContent::loadCdProject(const juce::File& file)
{
    if (!file.existsAsFile())
    {
        BaseApplication::reportError(withFile("The file #FILE# does not exist.", file));
        return;
    }
    std::vector<shellfiles::CdTrackEntry> tracks;
    const auto text = shellfiles::readText(file);
    const auto result = text ? shellfiles::readCdProject(*text, tracks) : shellfiles::CdProjectResult::notXml;
    if (result == shellfiles::CdProjectResult::notXml)
    {
        BaseApplication::reportError(withFile("The file #FILE# is not a valid XML file.", file));
        return;
    }
    if (result == shellfiles::CdProjectResult::noTrackList)
    {
        BaseApplication::reportError(withFile("The file #FILE# does not contain any track information.", file));
        return;
    }
    usePart([&] {
        auto project = getShellParts().cdProject(file.getFileName());
        if (project == nullptr)
            return;
        project->beginLoading();
        // The tracks that fail are told in one alert: a file listing thousands
        // of missing files must not stop the editor behind as many boxes.
        juce::StringArray failed;
        for (const auto& track : tracks)
        {
            juce::String error;
            if (!project->addTrack(shellfiles::findTrackFile(track.path, file), track.pause, track.isrc, error))
                failed.add(error);
        }
        project->endLoading(file);
        addDocument(project->getView());
        if (!failed.isEmpty())
            BaseApplication::reportError(failed.joinIntoString("\n"));
    });
}

// Transfer -----------------------------------------------------------------------

void MainWindowContent::audioClipTransferred(std::shared_ptr<audio::AudioClip> clip, const juce::String& hostName)
{
    createEditorFromClip(std::move(clip), hostName);
}

void MainWindowContent::createEditorFromClip(std::shared_ptr<audio::AudioClip> clip, const juce::String& name)
{
    callAsync([this, clip, name = name.toStdString()] {
        usePart([&] { addDocument(getShellParts().clipViewFromClip(clip, juce::String::fromUTF8(name.c_str()))); });
        if (auto* window = getTopLevelComponent(); window != nullptr && window->getPeer() != nullptr)
        {
            if (window->getPeer()->isMinimised())
                window->getPeer()->setMinimised(false);
            window->toFront(true);
        }
    });
}

void MainWindowContent::audioClipReturned(std::shared_ptr<audio::AudioClip> clip)
{
    callAsync([this, clip] {
        if (clip != nullptr)
            clip->markSaved();
        documentTabPane->documentNameUpdated();
    });
}

void MainWindowContent::closeTransferredAudioClip(std::shared_ptr<audio::AudioClip> clip)
{
    callAsync([this, clip] {
        usePart([&] {
            for (int i = 0; i < documentTabPane->getNumTabs(); ++i)
                if (auto* view = dynamic_cast<BaseDocumentView*>(documentTabPane->getTabComponent(i));
                    view != nullptr && getShellParts().clipViewShows(view, clip.get()))
                {
                    view->documentContainer = nullptr;
                    documentTabPane->removeTab(view);
                    return;
                }
        });
    });
}
} // namespace velk

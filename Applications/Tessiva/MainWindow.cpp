/*
 * Assembles the main window and keeps its menu, toolbar and floating windows in step with the
 * documents. A split pane stacks the toolbar over the content, and the update bar is put between
 * them when needed. A change message from the content leads to updateMenu, which asks the selected
 * document for its menu and toolbar items and falls back to the defaults. The window's place is
 * stored by the destructor, read by the constructor and then corrected by placeOnceFramed.
 */
#include "Applications/Tessiva/MainWindow.h"

#include "Applications/Tessiva/MainWindowContent.h"
#include "Applications/Tessiva/ServerWindowPlace.h"
#include "Applications/Tessiva/ShellCommands.h"
#include "Applications/Tessiva/TessivaApplication.h"
#include "core/LanguageCode.h"
#include "ui/themes/BuiltInImages.h"
#include "ui/widgets/WidgetSupport.h"
#include "workspace/FloatingDockWindow.h"
#include "workspace/base/AbstractMenuItem.h"

namespace velk
{
using widgets::tr;
namespace
{
juce::Image windowIcon()
{
    juce::Image icon(juce::Image::ARGB, 32, 32, true);
    juce::Graphics g(icon);
    g.setColour(juce::Colour(0xff454954));
    g.fillRoundedRectangle(0.0f, 0.0f, 32.0f, 32.0f, 6.0f);
    // Without the image the icon is just the dark rounded square.
    if (auto logo = images::create("Waveform"))
    {
        // The logo's black would hardly show on the dark square. Drawn 24 wide in an icon of 32,
        // it keeps a margin of 4 on each side.
        logo->replaceColour(juce::Colours::black, juce::Colours::white);
        logo->drawWithin(g, juce::Rectangle<float>(4.0f, 4.0f, 24.0f, 24.0f), juce::RectanglePlacement::centred, 1.0f);
    }
    return icon;
}
} // namespace

MainWindow::MainWindow(const juce::String& commandLine)
    : juce::DocumentWindow("Tessiva", juce::Colour(0xff393c46), juce::DocumentWindow::allButtons, true)
{
    // Dereferenced without a test: the application object must exist before the window is created.
    auto& application = *getApp();
    windowContent = std::make_unique<MainWindowContent>(commandLine);
    windowContent->addChangeListener(this);
    toolbar = std::make_unique<CommandToolbar>(&application.commandManager, &application.commandSet);

    splitPane = std::make_unique<SplitPane>(SplitPane::SplitType::horizontal);
    splitPane->splitterThickness = 0;
    splitPane->addAndMakeVisible(toolbar.get());
    splitPane->addAndMakeVisible(windowContent.get());
    // The toolbar goes in before the content; updateAvailable counts on this order when it inserts
    // at index 1.
    splitPane->insertPanel(-1, toolbar.get(), ResizeMode::proportional, 44.0f);
    splitPane->insertPanel(-1, windowContent.get(), ResizeMode::fill, 0.0f);
    splitPane->setSize(1024, 600);

    // Without user settings there is no notifier, so updateNotifier may stay null for the window's
    // whole life.
    if (auto* settings = application.getUserSettings())
    {
        // Deletes the update files an earlier run recorded, whether or not
        // a check follows.
        updateNotifier = std::make_unique<UpdateNotificationComponent>(
            UpdateNotificationComponent::feedAddressFromSettings(*settings, application.getApplicationName(),
                                                                 application.getApplicationVersion()),
            application.getApplicationName(), application.getApplicationVersion(), *settings);
        // Registered before the check starts, so that its result finds a listener.
        updateNotifier->addListener(this);
        updateNotifier->setQuitHandler(this);
        auto& editing = editing::properties::_gPropertiesContainer;
        if (editing.getProperty<bool>(editing_settings::checkForUpdatesOnStart, true))
            updateNotifier->startUpdateCheck();
    }

    // The window doesn't own the pane; the unique_ptr does, and the destructor has to take it out
    // of the window before freeing it.
    setContentNonOwned(splitPane.get(), true);
    setResizable(true, false);
    // The place and size of a first start; a stored state replaces them below.
    centreWithSize(1024, 600);
    juce::String state;
    if (auto* settings = application.getUserSettings())
        state = settings->getValue("mainWindowPosition");
    if (state.isNotEmpty())
        restoreWindowStateFromString(state);
    setIcon(windowIcon());
    initAutoMenu(&application.commandManager);
    setUsingNativeTitleBar(true);
    setMenuBar(this);
    setWantsKeyboardFocus(false);
    setVisible(true);
    windowContent->grabKeyboardFocus();
    updateRenderEngine();
    // The stored place (a full-screen state, "fs ...", keeps none).
    juce::StringArray tokens;
    tokens.addTokens(state, false);
    tokens.removeEmptyStrings();
    // The state "120 80 1024 600" gives the wanted place (120, 80). The watch gives up after 15
    // seconds, and the last 0 says the window has not yet been seen in place.
    if (tokens.size() >= 4 && !tokens[0].startsWithIgnoreCase("fs"))
        placeOnceFramed({tokens[0].getIntValue(), tokens[1].getIntValue()}, juce::Time::getMillisecondCounter() + 15000,
                        0);
    // Polls the minimised state four times a second, so the floating windows don't depend on
    // minimisationStateChanged being called.
    minimiseWatch.startTimer(250);
}

// Does one check after 20 ms and then schedules itself again. inPlaceSince is the time the window
// was first seen in place, or 0 while it is not. The chain ends when the window or its peer is
// gone, the deadline has passed, the window has stayed put, or it was moved by some other offset.
void MainWindow::placeOnceFramed(juce::Point<int> wanted, juce::uint32 deadline, juce::uint32 inPlaceSince)
{
    // Before the window manager has framed the window the framework places
    // it off by the frame, and it would creep down by a title bar at every
    // start: once the frame is known, the stored place is set again while
    // the window is off by just its frame. A busy window manager may frame
    // it late, so the watch lasts until the window has stayed in place for
    // two seconds; any other offset is the user moving it, which ends it.
    juce::Component::SafePointer<MainWindow> window(this);
    juce::Timer::callAfterDelay(20, [window, wanted, deadline, inPlaceSince] {
        const auto now = juce::Time::getMillisecondCounter();
        if (window == nullptr || window->getPeer() == nullptr || now > deadline)
            return;
        auto since = inPlaceSince;
        auto* peer = window->getPeer();
        // While the frame is unknown nothing is moved, and the check is only scheduled again.
        if (const auto frame = peer->getFrameSizeIfPresent())
        {
            // The server's place, as the framework's copy may be stale.
            const auto scale = peer->getPlatformScaleFactor();
            auto actual = window->getScreenPosition();
            if (const auto onServer = serverwindow::clientTopLeft(peer->getNativeHandle()))
                actual = (onServer->toDouble() / scale).roundToInt();
            // With (100, 80) wanted and a frame of 1 at the left and 28 at the top, a window found
            // at (101, 108) is off by (1, 28), just its frame, and is set back.
            const juce::Point<int> frameOffset(frame->getLeft(), frame->getTop());
            const auto offset = actual - wanted;
            if (offset.isOrigin())
            {
                // The first sighting starts the clock; a later one ends the watch once 2000 ms
                // have gone by.
                if (since == 0)
                    since = now;
                else if (now - since >= 2000)
                    return;
            }
            else if (offset == frameOffset || since == 0)
            {
                // While since is 0 any offset is corrected, later only one equal to the frame. If
                // the framework already believes the window is in place, setting the position
                // again would change nothing, so the server is asked directly for the frame's
                // corner: (100, 80) less (1, 28) is (99, 52), or (198, 104) at a scale of 2.
                if (window->getScreenPosition() != wanted)
                    window->setTopLeftPosition(wanted);
                else
                    serverwindow::requestFrameTopLeft(peer->getNativeHandle(),
                                                      ((wanted - frameOffset).toDouble() * scale).roundToInt());
                // After a correction the two seconds start anew.
                since = 0;
            }
            else
                return;
        }
        // The deadline is passed on unchanged, so repeated corrections can't prolong the watch.
        window->placeOnceFramed(wanted, deadline, since);
    });
}

void MainWindow::menuBarActivated(bool isActive)
{
    // A busy machine may not report the area a closed menu covered as
    // exposed, which would keep the menu's picture on screen: the window is
    // drawn again once the menus have gone.
    if (isActive)
        return;
    // The window may be closed within the delay; the pointer then turns null.
    juce::Component::SafePointer<MainWindow> window(this);
    juce::Timer::callAfterDelay(100, [window] {
        if (window != nullptr)
            window->repaint();
    });
}

MainWindow::~MainWindow()
{
    // Stopped first, because its callback reaches into windowContent, which is freed below.
    minimiseWatch.stopTimer();
    windowContent->removeChangeListener(this);
    // Stored while the window still has its content and place.
    if (auto* application = getApp(); application != nullptr && application->getUserSettings() != nullptr)
        application->getUserSettings()->setValue("mainWindowPosition", getWindowStateAsString());
    clearContentComponent();
    setMenuBar(nullptr);
    if (updateNotifier != nullptr)
        updateNotifier->removeListener(this);
    // The order matters: the notifier may still be a child of the pane, the pane refers to the
    // toolbar and the content, and the default toolbar items point to the content as their
    // drop-down listener. Each goes before what it refers to.
    updateNotifier.reset();
    splitPane.reset();
    toolbar.reset();
    windowContent.reset();
    openGLContext.detach();
}

void MainWindow::updateRenderEngine()
{
    // Acts only when the setting and the present state differ, so it can be called again at any
    // time without attaching twice.
    const bool wanted = editing::properties::_gPropertiesContainer.getProperty<bool>(editing_settings::useOpenGL, false);
    if (wanted && openGLContext.getTargetComponent() == nullptr)
        openGLContext.attachTo(*this);
    else if (!wanted && openGLContext.getTargetComponent() != nullptr)
        openGLContext.detach();
}

AbstractMenuItem* MainWindow::createDefaultMenu()
{
    using namespace commands;
    auto* root = new AbstractMenuItem();
    auto* file = root->addSubMenu(tr("File"));
    auto* newMenu = file->addSubMenu(tr("New"));
    for (int id : {newRecording, newMultitrackSession, newCdProject})
        newMenu->addCommandItem(id);
    file->addCommandItem(open);
    file->addSeparator();
    file->addCommandItem(loadWorkspace);
    file->addCommandItem(saveWorkspace);
    file->addSeparator();
    file->addCommandItem(batchProcessor);
    file->addCommandItem(cleaningWizard);
    file->addSeparator();
    file->addHeaderItem(tr("Recent Files"));
    // Dynamic items carry only a name; createDynamicItems supplies the entries for it.
    file->addDynamicItem("recent-files");
    file->addSeparator();
    file->addCommandItem(quit);

    root->addSubMenu(tr("Edit"))->addCommandItem(preferences);

    auto* view = root->addSubMenu(tr("View"));
    auto* analyzers = view->addSubMenu(tr("Analyzers"));
    for (int id : {showLevelMeter, showSpectrumAnalyzer, showLoudnessMeter, showCorrelationMeter, showTimeDisplay})
        analyzers->addCommandItem(id);
    for (int id : {showFileBrowser, showLabelList, showRegionList, showProcessingChain, showCaptionEditor,
                   showEditHistory})
        view->addCommandItem(id);
    view->addSeparator();
    auto* factory = view->addSubMenu(tr("Factory Layouts"));
    factory->addCommandItem(defaultLayout);
    factory->addDynamicItem("factory-layouts");
    view->addSubMenu(tr("User Layouts"))->addDynamicItem("user-layouts");
    view->addCommandItem(loadLayout);
    view->addCommandItem(saveLayout);

    root->addSubMenu(tr("Plug-Ins"))->addCommandItem(pluginManager);

    auto* help = root->addSubMenu(tr("Help"));
    help->addCommandItem(showHelp);
    help->addSeparator();
    help->addCommandItem(about);
    return root;
}

std::vector<ToolbarItem> MainWindow::getDefaultToolbarItems() const
{
    std::vector<ToolbarItem> items(3);
    items[0].commandId = commands::newRecording;
    items[0].buttonType = ToolbarItem::iconButtonWithDropDown;
    // A plain pointer, so the content must outlive the toolbar that holds this item.
    items[0].dropDownListener = windowContent.get();
    items[1].commandId = commands::open;
    items[2].commandId = commands::save;
    return items;
}

void MainWindow::updateMenu()
{
    // Null when no tab is selected or the tab is no document view; both then get the default menu
    // and toolbar.
    auto* view = dynamic_cast<BaseDocumentView*>(windowContent->getDocumentTabPane().selectedTab);
    AbstractMenuItem* tree = view != nullptr ? view->createMenu() : nullptr;
    std::vector<ToolbarItem> items;
    if (view != nullptr)
        items = view->getToolbarItems();
    // Menu and toolbar fall back separately: a view may bring its own menu and still get the
    // default toolbar.
    setRootMenuItem(tree != nullptr ? tree : createDefaultMenu());
    menuItemsChanged();
    toolbar->setToolbarItems(items.empty() ? getDefaultToolbarItems() : items);
}

bool MainWindow::createDynamicItems(AbstractMenuItem* holder, const juce::String& dynamicName)
{
    // The content is asked first, so a name it handles never reaches the active view.
    if (windowContent->createDynamicItems(holder, dynamicName))
        return true;
    if (auto* view = windowContent->getActiveView())
        return view->createDynamicItems(holder, dynamicName);
    return false;
}

void MainWindow::closeButtonPressed()
{
    // The window isn't deleted here; the application is asked to quit and decides what follows.
    if (auto* application = getApp())
        application->systemRequestedQuit();
}

void MainWindow::minimisationStateChanged(bool isNowMinimised)
{
    followMinimisation(isNowMinimised);
}

void MainWindow::followMinimisation(bool isNowMinimised)
{
    // One change can be reported by both the window and the timer. The second report stops here,
    // so a floating window the user has restored meanwhile isn't minimised again.
    if (minimiseWatch.minimised == isNowMinimised)
        return;
    minimiseWatch.minimised = isNowMinimised;
    for (auto* window : windowContent->floatingWindows)
        window->setMinimised(isNowMinimised);
}

void MainWindow::MinimiseWatch::timerCallback()
{
    window.followMinimisation(window.isMinimised());
}

void MainWindow::updateAvailable(UpdateNotificationComponent* notifier)
{
    // The notifier already has a panel when an update is announced again; a second one must not be
    // inserted.
    if (notifier == nullptr || splitPane->findPanel(notifier) != nullptr)
        return;
    splitPane->addAndMakeVisible(notifier);
    notifier->setVisible(true);
    // Index 1 lies between the toolbar and the content.
    splitPane->insertPanel(1, notifier, ResizeMode::proportional, 28.0f);
    splitPane->validatePanelSizes();
    splitPane->updateLayout();
}

void MainWindow::updateNotificationDismissed(UpdateNotificationComponent* notifier)
{
    if (notifier == nullptr || splitPane->findPanel(notifier) == nullptr)
        return;
    // The notifier is hidden and loses its panel but is not deleted, since updateNotifier owns it;
    // updateAvailable can show it again.
    notifier->setVisible(false);
    splitPane->removePanel(notifier);
    splitPane->validatePanelSizes();
    splitPane->updateLayout();
}

bool MainWindow::askDocumentsToClose()
{
    return windowContent->getDocumentTabPane().queryCloseAllTabs();
}

void MainWindow::quitApplication()
{
    if (auto* application = getApp())
        application->requestQuit();
}

void MainWindow::changeListenerCallback(juce::ChangeBroadcaster*)
{
    // The sender needn't be looked at, as the window listens only to its content.
    updateMenu();
}
} // namespace velk

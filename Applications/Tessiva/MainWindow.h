#pragma once

// The editor's one top-level window: the menu bar inside the window, the
// command toolbar and the main window content stacked below it. Menus and
// toolbar follow the active document; the window's place is kept between
// runs.

#include "workspace/AutoMenuModel.h"
#include "workspace/CommandToolbar.h"
#include "workspace/SplitPane.h"
#include "workspace/UpdateNotifier.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_opengl/juce_opengl.h>

#include <memory>
#include <vector>

namespace velk
{
class MainWindowContent;

class MainWindow : public juce::DocumentWindow,
                   public AutoMenuModel,
                   public juce::ChangeListener,
                   public juce::DragAndDropContainer,
                   public UpdateNotificationComponent::Listener,
                   public UpdateNotificationComponent::QuitHandler
{
public:
    explicit MainWindow(const juce::String& commandLine);
    ~MainWindow() override;

    // Rebuilds the menu tree and the toolbar from the active document, or
    // the default ones.
    void updateMenu();
    // Follows the editing setting USEOPENGL: renders through an OpenGL
    // context while it is on, in software otherwise.
    void updateRenderEngine();
    bool isRenderingWithOpenGL() const { return openGLContext.isAttached(); }

    void closeButtonPressed() override;
    void minimisationStateChanged(bool isNowMinimised) override;
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;
    bool createDynamicItems(AbstractMenuItem* holder, const juce::String& dynamicName) override;
    void menuBarActivated(bool isActive) override;

    // The update banner: shown below the toolbar while an update is offered.
    void updateAvailable(UpdateNotificationComponent* notifier) override;
    void updateNotificationDismissed(UpdateNotificationComponent* notifier) override;
    // The quit path the banner's "Yes" takes: every document is asked first.
    bool askDocumentsToClose() override;
    void quitApplication() override;
    UpdateNotificationComponent* getUpdateNotifier() const { return updateNotifier.get(); }
    SplitPane* getSplitPane() const { return splitPane.get(); }

    MainWindowContent* getContent() const { return windowContent.get(); }
    CommandToolbar* getToolbar() const { return toolbar.get(); }

    // The menu tree shown while no document offers its own (caller owns it).
    static AbstractMenuItem* createDefaultMenu();
    std::vector<ToolbarItem> getDefaultToolbarItems() const;

private:
    void placeOnceFramed(juce::Point<int> wanted, juce::uint32 deadline, juce::uint32 inPlaceSince);

    // The X11 peer does not always report an iconified window: the state is
    // also looked at four times a second.
    struct MinimiseWatch : juce::Timer
    {
        explicit MinimiseWatch(MainWindow& w) : window(w) {}
        void timerCallback() override;
        MainWindow& window;
        bool minimised = false;
    };
    void followMinimisation(bool isNowMinimised);
    MinimiseWatch minimiseWatch{*this};

    juce::OpenGLContext openGLContext;

    std::unique_ptr<MainWindowContent> windowContent;
    std::unique_ptr<CommandToolbar> toolbar;
    std::unique_ptr<SplitPane> splitPane;
    std::unique_ptr<UpdateNotificationComponent> updateNotifier;
};
} // namespace velk

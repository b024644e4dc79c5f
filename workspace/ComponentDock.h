#pragma once

// One node of the dock tree: it shows one panel, a split pane of child docks
// or a tab pane of panels. The root (the main window's content) keeps the
// registry of panels, the floating windows and the drag-to-dock buttons.
// Panels belong to whoever made them; the tree owns the docks and panes it
// creates.

#include "core/AsyncNotifications.h"
#include "ui/widgets/IconButton.h"
#include "workspace/SplitPane.h"
#include "workspace/TabPane.h"
#include "workspace/DockingLayout.h"
#include "workspace/base/DockableComponent.h"

#include <functional>
#include <list>
#include <map>
#include <memory>

namespace velk
{

class FloatingDockWindow;

class ComponentDock : public DockableComponent,
                      public TabPane::Listener,
                      public juce::Button::Listener,
                      public juce::AsyncUpdater,
                      public AsyncNotifications,
                      public juce::FocusChangeListener
{
public:
    // The root is made with no content, itself as root, single, fill.
    ComponentDock(DockableComponent* content, ComponentDock* root, DockType type, ResizeMode mode);
    ~ComponentDock() override;

    // Docks the panel relative to this dock: the dock that now holds it for
    // the sides, this dock for center, null for floating or without content.
    ComponentDock* dock(DockPosition position, DockableComponent* panel, ResizeMode mode);
    // Removes the panel from the tree below this dock; true when removed.
    bool undock(DockableComponent* panel);
    bool replaceDock(DockableComponent* oldComponent, DockableComponent* replacement);
    void setDockType(DockType type);
    // Gives the root its first content, which becomes its base content.
    void setContent(DockableComponent* newContent);
    ComponentDock* findDock(int id);
    ComponentDock* findDockWithContent(const juce::String& name);
    bool isDocked(DockableComponent* panel);
    void undockAll();
    // The show/hide command of a panel, on the root.
    void toggleDockState(DockableComponent* panel, const juce::String& neighbour, DockPosition position);

    // The child docks of a split dock in order (empty otherwise).
    std::vector<ComponentDock*> childDocks() const;
    SplitPane* getSplitPane() const;
    TabPane* getTabPane() const;

    // Drag to dock, on the root.
    ComponentDock* updateDockOptions(DockableComponent* panel, juce::Point<int> screenPosition);
    void createDockButton(juce::Point<int> centre, bool local, DockPosition position);
    void removeDockButton(const juce::String& name);
    void removeAllDockButtons();
    bool completeDock(DockableComponent* panel);

    // Layout XML, on the root.
    juce::XmlElement* createStateXml();
    void addXmlNode(juce::XmlElement* parent);
    bool loadStateFromXml(juce::XmlElement* element);
    ComponentDock* dockXmlNode(juce::XmlElement* node);
    bool loadLayoutFile(const juce::File& file);
    // Writes the layout file of the present arrangement; false when it fails.
    bool saveLayoutFile(const juce::File& file);
    // The user's commands: a file panel starting in the folder, then the
    // file written or loaded; a failure is reported in a warning box.
    void showLoadLayoutFileChooser(const juce::File& folder);
    void showSaveLayoutFileChooser(const juce::File& folder);
    // Tests see the warning here instead of the box.
    static std::function<void(const juce::String& title, const juce::String& message)> warningHook;

    void tabClosed(TabPane* pane, juce::Component* component) override;
    void buttonClicked(juce::Button* button) override;
    void handleAsyncUpdate() override;
    void globalFocusChanged(juce::Component* focused) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void visibilityChanged() override;
    void paint(juce::Graphics& g) override;
    void resized() override;

    int dockId = 0;
    int titleHeight = 0;
    bool hasFocus = false;
    FloatingDockWindow* dragWindow = nullptr;
    juce::Point<int> dragOffset;
    std::unique_ptr<juce::XmlElement> defaultLayout;
    int dockButtonSize[2] = {32, 32};
    DockType dockType = DockType::single;
    ResizeMode resizeMode = ResizeMode::fill;
    std::map<juce::String, DockableComponent*> dockables;
    std::unique_ptr<IconButton> closeButton;
    DockableComponent* content = nullptr;
    ComponentDock* rootDock = nullptr;
    DockableComponent* baseContent = nullptr;
    juce::OwnedArray<DockableComponent> ownedComponents;
    juce::OwnedArray<DockableComponent> pendingDeletion;
    juce::OwnedArray<IconButton> dockButtons;
    std::list<FloatingDockWindow*> floatingWindows;
    juce::Component::SafePointer<ComponentDock> localTarget;
    int dockCount = 0;

private:
    ComponentDock* buildNode(const layout::Node& node, std::vector<DockableComponent*>& placed);
    DockableComponent* findPlaceable(const juce::String& name, const std::vector<DockableComponent*>& placed);
    void listenTo(TabPane* pane);
    bool tearingDown() const;
    void moveOwnedToPending();

    juce::Component::SafePointer<TabPane> listenedPane;
    bool destroying = false;
    bool rebuilding = false;
};

} // namespace velk

#pragma once

// A stack of components of which one shows, under a strip of trapezoid tabs
// with close buttons. Tabs are chosen by a click or from the overflow menu,
// closed by their close button or a middle click once the listeners agree,
// and, in a tabbed dock, dragged out to be docked elsewhere.

#include "core/AsyncNotifications.h"
#include "ui/widgets/IconButton.h"
#include "workspace/base/DockableComponent.h"

#include <list>
#include <memory>

namespace velk
{

class ComponentDock;
class FloatingDockWindow;

// A white built-in icon without a button face that takes no focus: the
// buttons of tab strips and title strips.
std::unique_ptr<IconButton> makeStripButton(const char* icon, juce::Button::Listener* listener);

class TabPane : public DockableComponent,
                public juce::Button::Listener,
                public juce::FocusChangeListener,
                public AsyncNotifications,
                public juce::TooltipClient
{
public:
    enum ColourIds
    {
        backgroundColourId = 0x2001800,
        tabColourId = 0x2001801,
        selectedTabColourId = 0x2001802,
        tabTextColourId = 0x2001803,
        selectedTabTextColourId = 0x2001804,
        closeHoverIconColourId = 0x2001806,
        closeHoverDiscColourId = 0x2001807
    };

    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual bool queryTabClose(TabPane*, juce::Component*) { return true; }
        virtual void tabClosed(TabPane*, juce::Component*) {}
        virtual void selectedTabChanged(TabPane*, juce::Component*) {}
        virtual void fileDropped(const juce::File&) {}
    };

    struct TabInfo
    {
        juce::Rectangle<float> bounds;
        juce::Rectangle<float> closeBounds;
        bool closeHover = false;
        bool hover = false;
        juce::Component* component = nullptr; // not owned
    };

    TabPane();
    ~TabPane() override;

    void addTab(juce::Component* component, bool atFront = false);
    void setSelectedTab(juce::Component* component);
    bool removeTab(juce::Component* component);
    virtual void removeSelectedTab();
    virtual void removeAllTabs();
    bool queryCloseAllTabs();
    void updateLayout();

    bool hasTab(juce::Component* component) const;
    int getNumTabs() const { return static_cast<int>(tabs.size()); }
    // The tab's index counted from the first, -1 when it is none.
    int indexOfTab(juce::Component* component) const;
    juce::Component* getTabComponent(int index) const;

    void globalFocusChanged(juce::Component* focused) override;
    void buttonClicked(juce::Button* button) override;
    juce::String getTooltip() override;
    virtual juce::String getTabTitle(juce::Component* component);

    void mouseMove(const juce::MouseEvent& e) override;
    void mouseExit(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
    void resized() override;
    void lookAndFeelChanged() override;

    // The trapezoid of a tab in the rectangle.
    static juce::Path createTabPath(juce::Rectangle<float> r);

    // Chooses the k-th tab (from 1) as the overflow menu does; other ids do nothing.
    void overflowMenuChosen(int id);

    std::list<Listener*> listeners;
    juce::Font font;
    std::unique_ptr<IconButton> overflowButton;
    std::list<TabInfo> tabs;
    std::unique_ptr<juce::Drawable> closeIcon;
    std::unique_ptr<juce::Drawable> dropIcon;
    juce::Component* selectedTab = nullptr;
    float tabBarHeight = 24.0f;
    juce::PopupMenu tabMenu;
    bool dropHighlight = false;
    bool hasFocus = false;
    FloatingDockWindow* dragWindow = nullptr;
    juce::Point<int> dragOffset;
    ComponentDock* dock = nullptr;
    juce::Component* pressedTab = nullptr;

private:
    TabInfo* findTab(juce::Component* component);
    juce::Rectangle<int> contentBounds() const;
    juce::Colour selectedColour() const;
    void finishDrag(bool dropIt);

    juce::Component* selectedBeforeDrag = nullptr;
    std::unique_ptr<juce::Drawable> closeCopy, dropCopy;
};

} // namespace velk

#pragma once

// A window of its own for one panel of the dock tree: made by a drag that
// ends over no dock button, by docking at the floating position and by
// layout loading. Dragging its title bar onto a dock button docks the panel.

#include "core/AsyncNotifications.h"
#include "workspace/base/DockableComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace velk
{

class ComponentDock;

class FloatingDockWindow : public juce::DocumentWindow, public AsyncNotifications
{
public:
    enum
    {
        backgroundColour = 0xff454954
    };

    FloatingDockWindow(ComponentDock* root, DockableComponent* panel);
    ~FloatingDockWindow() override;

    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void closeButtonPressed() override;
    void childrenChanged() override;

    ComponentDock* rootDock;
    juce::Component::SafePointer<DockableComponent> panel; // not owned

private:
    juce::ComponentDragger dragger;
    bool dragging = false;
};

} // namespace velk

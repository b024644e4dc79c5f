/*
 * Shows one panel in a top-level window that is registered with the root dock from construction to
 * destruction. During a drag the dock is told the pointer position, and on release it reports
 * whether it took the panel; if so, the window deletes itself. The panel is not owned: closing the
 * window only hides it.
 */
#include "workspace/FloatingDockWindow.h"

#include "workspace/ComponentDock.h"

namespace velk
{

FloatingDockWindow::FloatingDockWindow(ComponentDock* root, DockableComponent* p)
    : juce::DocumentWindow(p != nullptr ? p->getName() : juce::String(), juce::Colour(static_cast<juce::uint32>(backgroundColour)),
                           juce::DocumentWindow::allButtons, true),
      rootDock(root), panel(p)
{
    if (rootDock != nullptr)
        rootDock->floatingWindows.push_back(this);
    setUsingNativeTitleBar(false);
    setTitleBarTextCentred(true);
    setResizable(true, false);
    setAlwaysOnTop(true);
    if (p != nullptr)
    {
        p->setVisible(true);
        setContentNonOwned(p, true);
    }
}

FloatingDockWindow::~FloatingDockWindow()
{
    if (rootDock != nullptr)
        rootDock->floatingWindows.remove(this);
    // A panel still shown here stays hidden, unparented, until shown again;
    // one docked elsewhere meanwhile is left alone.
    const bool stillHere = panel != nullptr && panel->getParentComponent() == this;
    // The parent test has to come first: clearing takes the panel out of the window, after which
    // its parent is no longer this.
    clearContentComponent();
    if (stillHere)
        panel->setVisible(false);
}

void FloatingDockWindow::mouseDown(const juce::MouseEvent& e)
{
    // A full-screen window stays put, but the dock options still follow the pointer.
    dragging = !isFullScreen();
    if (dragging)
        dragger.startDraggingComponent(this, e);
    setAlpha(0.7f);
}

void FloatingDockWindow::mouseDrag(const juce::MouseEvent& e)
{
    if (dragging)
        dragger.dragComponent(this, e, getConstrainer());
    if (rootDock != nullptr && panel != nullptr)
        rootDock->updateDockOptions(panel.getComponent(), e.getScreenPosition());
}

void FloatingDockWindow::mouseUp(const juce::MouseEvent&)
{
    dragging = false;
    setAlpha(1.0f);
    // Deletion goes through callAsync because the mouse event is still being handled on this
    // window.
    if (rootDock != nullptr && panel != nullptr && rootDock->completeDock(panel.getComponent()))
        callAsync([this] { delete this; });
}

void FloatingDockWindow::childrenChanged()
{
    // A panel docked elsewhere is no longer this window's to lay out.
    if (auto* c = getContentComponent(); c != nullptr && c->getParentComponent() != this)
        clearContentComponent();
    juce::DocumentWindow::childrenChanged();
}

void FloatingDockWindow::closeButtonPressed()
{
    // Needs a window made with new. The destructor unregisters it and hides the panel; no member
    // may be touched afterwards.
    delete this;
}

} // namespace velk

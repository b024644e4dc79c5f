/*
 * Shows a content component in a desktop window of its own and ties the two lifetimes together.
 * The window listens to the content, follows its size and closes when it is hidden or deleted. The
 * close button, Escape and those two events all end in closeLater, which takes the window off the
 * desktop at once and deletes it from a later message.
 */
#include "ui/widgets/FloatingDesktopWindow.h"

namespace velk
{
FloatingDesktopWindow::FloatingDesktopWindow(juce::Component* c, juce::Component* o, bool owns)
    : owner(o), content(c), ownsContent(owns)
{
    addKeyListener(this);
}

juce::Component::SafePointer<FloatingDesktopWindow> FloatingDesktopWindow::showWindow(juce::Component* content,
                                                                                      juce::Component* owner,
                                                                                      const juce::String& title,
                                                                                      bool ownsContent)
{
    if (content == nullptr)
        return {};
    auto* window = new FloatingDesktopWindow(content, owner, ownsContent);
    window->setName(title);
    content->setVisible(true);
    window->addAndMakeVisible(content);
    window->setSize(content->getWidth(), content->getHeight());
    window->setOpaque(true);
    content->addComponentListener(window);
    window->addToDesktop(juce::ComponentPeer::windowHasTitleBar | juce::ComponentPeer::windowHasCloseButton |
                         juce::ComponentPeer::windowAppearsOnTaskbar);
    window->setAlwaysOnTop(true);
    juce::Point<int> centre(512, 384);
    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        centre = display->userArea.getCentre();
    // A 440 by 240 window on a user area centred at 960, 540 lands at 740, 420. A window larger
    // than the screen is held at x 0 and y 24, so its overflow goes right and down.
    int x = centre.x - window->getWidth() / 2, y = centre.y - window->getHeight() / 2;
    if (x <= 0)
        x = 0;
    if (y < 25)
        y = 24;
    window->setTopLeftPosition(x, y);
    window->setVisible(true);
    window->toFront(true);
    content->setFocusContainerType(juce::Component::FocusContainerType::keyboardFocusContainer);
    return window;
}

FloatingDesktopWindow::~FloatingDesktopWindow()
{
    if (owner != nullptr && (owner->isShowing() || owner->isOnDesktop()))
        owner->grabKeyboardFocus();
    removeKeyListener(this);
    if (content != nullptr)
    {
        // Stop listening first: hiding or deleting the content would otherwise call back into this
        // half-destroyed window.
        content->removeComponentListener(this);
        content->setVisible(false);
        // Content that is not owned stays alive, hidden, and can be shown again by its owner.
        if (ownsContent)
            delete content;
        content = nullptr;
    }
}

void FloatingDesktopWindow::closeLater()
{
    // Several triggers can arrive for one close, such as Escape and then the content being hidden;
    // the flag lets the first one alone post a deletion.
    if (closing)
        return;
    closing = true;
    if (isOnDesktop())
        removeFromDesktop();
    // The safe pointer turns null if the window is deleted before the message runs, and deleting
    // null does nothing.
    juce::MessageManager::callAsync([self = juce::Component::SafePointer<FloatingDesktopWindow>(this)] {
        delete self.getComponent();
    });
}

void FloatingDesktopWindow::userTriedToCloseWindow()
{
    // Only this path asks the content for consent. Hiding or deleting the content closes the
    // window without the question.
    if (auto* refusing = dynamic_cast<FloatingDesktopComponent*>(content))
        if (!refusing->queryCanClose())
            return;
    closeLater();
}

bool FloatingDesktopWindow::keyPressed(const juce::KeyPress& key, juce::Component*)
{
    const auto mods = key.getModifiers();
    if (key.getKeyCode() == juce::KeyPress::escapeKey && !mods.isShiftDown() && !mods.isCtrlDown() &&
        !mods.isAltDown() && !mods.isCommandDown())
    {
        // The key counts as handled even when the content refuses to close.
        userTriedToCloseWindow();
        return true;
    }
    return false;
}

void FloatingDesktopWindow::componentMovedOrResized(juce::Component& component, bool, bool wasResized)
{
    if (&component == content && wasResized)
        setSize(component.getWidth(), component.getHeight());
}

void FloatingDesktopWindow::componentVisibilityChanged(juce::Component& component)
{
    if (&component == content && !component.isVisible())
        closeLater();
}

void FloatingDesktopWindow::componentBeingDeleted(juce::Component& component)
{
    if (&component != content)
        return;
    // Gone: never touched or deleted again.
    content->removeComponentListener(this);
    // With the pointer null, the destructor skips the content even if the window owned it, which
    // prevents a second delete.
    content = nullptr;
    closeLater();
}
} // namespace velk

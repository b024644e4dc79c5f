#pragma once

// A desktop window with a title bar and a close button that shows one
// component above the main window and closes with Escape. It deletes itself
// when closed, when its content is hidden or when its content is deleted;
// the deletion always happens later from the message loop, never inside the
// content's own call that caused it.

#include <juce_gui_basics/juce_gui_basics.h>

namespace velk
{
// Optional base of a content that may refuse to close.
class FloatingDesktopComponent : public juce::Component
{
public:
    virtual bool queryCanClose() { return true; }
};

class FloatingDesktopWindow : public juce::Component, public juce::ComponentListener, public juce::KeyListener
{
public:
    // Creates and shows the window; the pointer empties once it has deleted itself.
    static juce::Component::SafePointer<FloatingDesktopWindow> showWindow(juce::Component* content,
                                                                          juce::Component* owner,
                                                                          const juce::String& title,
                                                                          bool ownsContent);
    ~FloatingDesktopWindow() override;

    juce::Component* getContent() const { return content; }
    // True once the window has left the desktop and waits to be deleted.
    bool isClosing() const { return closing; }

    void userTriedToCloseWindow() override;
    void paint(juce::Graphics&) override {}
    void componentMovedOrResized(juce::Component& component, bool wasMoved, bool wasResized) override;
    void componentVisibilityChanged(juce::Component& component) override;
    void componentBeingDeleted(juce::Component& component) override;
    bool keyPressed(const juce::KeyPress& key, juce::Component* origin) override;
    using juce::Component::keyPressed;

private:
    FloatingDesktopWindow(juce::Component* content, juce::Component* owner, bool ownsContent);
    // Leaves the desktop and deletes the window from the message loop.
    void closeLater();

    // Not owned; may be deleted before the window.
    juce::Component::SafePointer<juce::Component> owner;
    juce::Component* content;
    bool ownsContent;
    bool closing = false;
};
} // namespace velk

// A key that Xlib has already read off the X socket, during a round trip made
// outside the loop's own read, reaches the window without another event
// coming after it: the framework's loop waits for the socket alone, and the
// pending-event watch wakes it.
#include <gtest/gtest.h>

// After the test framework: the X headers define names it uses.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "juce/PendingEventWake.h"
#include "ui/tests/support/GuiTestSupport.h"

using namespace velk;

namespace
{
struct KeyCounter : juce::KeyListener
{
    int count = 0;
    bool keyPressed(const juce::KeyPress& key, juce::Component*) override
    {
        count += key.getKeyCode() == juce::KeyPress::F5Key ? 1 : 0;
        return true;
    }
};

// Sends F5 to the window from a connection of its own, then makes the
// framework's connection read it into Xlib's queue with a round trip. True
// when the key waits there.
bool queueKey(juce::Component& window)
{
    auto* x = juce::X11Symbols::getInstance();
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    Display* other = XOpenDisplay(nullptr);
    if (display == nullptr || other == nullptr)
        return false;
    const auto target = static_cast<::Window>(reinterpret_cast<juce::pointer_sized_uint>(window.getWindowHandle()));
    XEvent event{};
    event.xkey.type = 2; // KeyPress, a name the framework's header takes back
    event.xkey.display = other;
    event.xkey.window = target;
    event.xkey.root = DefaultRootWindow(other);
    event.xkey.time = CurrentTime;
    event.xkey.same_screen = True;
    event.xkey.keycode = XKeysymToKeycode(other, XK_F5);
    XSendEvent(other, target, True, KeyPressMask, &event);
    XSync(other, False);
    XCloseDisplay(other);
    juce::XWindowSystemUtilities::ScopedXLock lock;
    x->xSync(display, False);
    return x->xEventsQueued(display, QueuedAlready) > 0;
}
} // namespace

TEST(PendingEventWake, AKeyAlreadyInXlibsQueueIsHandledWithoutAnotherEvent)
{
    ASSERT_EQ(uitest::startPrivateDisplay(), "") << "private X server";
    KeyCounter keys;
    // A plain window: the test windows start the watch themselves.
    juce::DocumentWindow window("pending", juce::Colours::grey, 0, true);
    window.setUsingNativeTitleBar(true);
    window.setSize(200, 100);
    window.setVisible(true);
    window.addKeyListener(&keys);
    uitest::pump(300);
    ASSERT_FALSE(pendingEventWakeRunning());

    // Without the watch the key waits, however long the loop runs. Any other
    // event (a late paint's completion, under load) hands it over too, so a
    // key taken meanwhile is tried again.
    bool waited = false;
    for (int attempt = 0; attempt < 3 && !waited; ++attempt)
    {
        const int before = keys.count;
        ASSERT_TRUE(queueKey(window));
        uitest::pump(500);
        waited = keys.count == before;
    }
    ASSERT_TRUE(waited) << "the framework's loop now reads Xlib's queue itself: the watch can go";

    // The watch hands a waiting key over within a few of its 10 ms ticks.
    const auto handled = [&](int expected) {
        for (int i = 0; i < 100 && keys.count < expected; ++i)
            uitest::pump(20);
        return keys.count;
    };
    const int waiting = keys.count + 1;
    startPendingEventWake();
    ASSERT_TRUE(pendingEventWakeRunning());
    EXPECT_EQ(handled(waiting), waiting) << "the waiting key";
    ASSERT_TRUE(queueKey(window));
    EXPECT_EQ(handled(waiting + 1), waiting + 1) << "a key queued while the watch runs";
    window.removeKeyListener(&keys);
}

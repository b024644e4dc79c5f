// A key that the framework's connection has already read off the X socket
// outside the loop's own read reaches the window without another event coming
// after it: Xlib's queue takes it during a round trip, xcb's own while a large
// request is written. The framework's loop waits for the socket alone, and the
// pending-event watch wakes it.
#include <gtest/gtest.h>

// After the test framework: the X headers define names it uses.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "juce/PendingEventWake.h"
#include <poll.h>

#include <vector>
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

Display* frameworkDisplay()
{
    return juce::XWindowSystem::getInstance()->getDisplay();
}

// Sends the window F5 (or, with `key` false, an empty client message) from a
// connection of its own; true once the server has taken it.
bool sendFromOtherClient(juce::Component& window, bool key)
{
    Display* other = XOpenDisplay(nullptr);
    if (other == nullptr)
        return false;
    const auto target = static_cast<::Window>(reinterpret_cast<juce::pointer_sized_uint>(window.getWindowHandle()));
    XEvent event{};
    if (key)
    {
        event.xkey.type = 2; // KeyPress, a name the framework's header takes back
        event.xkey.display = other;
        event.xkey.window = target;
        event.xkey.root = DefaultRootWindow(other);
        event.xkey.time = CurrentTime;
        event.xkey.same_screen = True;
        event.xkey.keycode = XKeysymToKeycode(other, XK_F5);
    }
    else
    {
        event.xclient.type = ClientMessage;
        event.xclient.display = other;
        event.xclient.window = target;
        event.xclient.message_type = XInternAtom(other, "VELK_TEST_NUDGE", False);
        event.xclient.format = 32;
    }
    XSendEvent(other, target, True, key ? KeyPressMask : NoEventMask, &event);
    XSync(other, False);
    XCloseDisplay(other);
    return true;
}

// Sends F5, then makes the framework's connection read it into Xlib's queue
// with a round trip. True when the key waits there.
bool queueKey(juce::Component& window)
{
    auto* x = juce::X11Symbols::getInstance();
    auto* display = frameworkDisplay();
    if (display == nullptr || !sendFromOtherClient(window, true))
        return false;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    x->xSync(display, False);
    return x->xEventsQueued(display, QueuedAlready) > 0;
}

// A window of the framework's connection that nobody watches, made once. The
// notice of its making goes to the framework's root window; another client's
// message gets the loop to take it before the first key is sent.
::Window unwatchedWindow(Display* display, juce::Component& window)
{
    static const ::Window made = [&] {
        const auto id = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
        XSync(display, False);
        sendFromOtherClient(window, false);
        uitest::pump(200);
        return id;
    }();
    return made;
}

// Sends F5 and waits until it has reached the framework's socket, then writes
// a property larger than Xlib's request buffer on that connection (to a window
// that nobody watches): Xlib hands the request to xcb at once, and xcb reads
// the key off the socket while it writes, into a queue of its own. True when
// the key waits there: the socket read, Xlib's queue empty.
bool holdKey(juce::Component& window)
{
    auto* x = juce::X11Symbols::getInstance();
    auto* display = frameworkDisplay();
    if (display == nullptr)
        return false;
    const auto target = unwatchedWindow(display, window);
    static const std::vector<unsigned char> bulk(64 * 1024, 'x');
    if (x->xEventsQueued(display, QueuedAlready) != 0 || !sendFromOtherClient(window, true))
        return false;
    pollfd socket{ConnectionNumber(display), POLLIN, 0};
    if (::poll(&socket, 1, 5000) != 1)
        return false;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    XChangeProperty(display, target, XA_STRING, XA_STRING, 8, PropModeReplace, bulk.data(), int(bulk.size()));
    return x->xEventsQueued(display, QueuedAlready) == 0 && ::poll(&socket, 1, 0) == 0;
}
} // namespace

TEST(PendingEventWake, AKeyTakenOffTheSocketOutsideTheLoopIsHandledWithoutAnotherEvent)
{
    ASSERT_EQ(uitest::startPrivateDisplay(), "") << "private X server";
    KeyCounter keys;
    // A plain component on the desktop, as the floating windows are: the test
    // windows start the watch themselves, and a top-level window's focus
    // checks make round trips of their own now and then.
    juce::Component window("pending");
    window.setSize(200, 100);
    window.addToDesktop(juce::ComponentPeer::windowHasTitleBar);
    window.setVisible(true);
    window.addKeyListener(&keys);
    uitest::pump(300);
    ASSERT_FALSE(pendingEventWakeRunning());

    const auto handled = [&](int expected) {
        for (int i = 0; i < 100 && keys.count < expected; ++i)
            uitest::pump(20);
        return keys.count;
    };
    const std::pair<const char*, bool (*)(juce::Component&)> ways[] = {
        {"in Xlib's queue after a round trip", queueKey}, {"in xcb's queue after a large request", holdKey}};

    // Without the watch the key waits, however long the loop runs. Any other
    // event (a late paint's completion, under load) hands it over too, so a
    // key taken meanwhile is tried again. The last one waits on.
    for (const auto& [where, take] : ways)
    {
        bool waited = false;
        for (int attempt = 0; attempt < 3 && !waited; ++attempt)
        {
            const int before = keys.count;
            ASSERT_TRUE(take(window)) << where;
            uitest::pump(500);
            waited = keys.count == before;
        }
        ASSERT_TRUE(waited) << "a key " << where << ": the framework's loop now reads it itself";
        if (where == std::end(ways)[-1].first)
            break;
        const int expected = keys.count + 1;
        ASSERT_TRUE(sendFromOtherClient(window, false));
        ASSERT_EQ(handled(expected), expected) << "another event hands the key " << where << " over";
    }

    // The watch hands a waiting key over within a few of its 10 ms ticks.
    const int waiting = keys.count + 1;
    startPendingEventWake();
    ASSERT_TRUE(pendingEventWakeRunning());
    EXPECT_EQ(handled(waiting), waiting) << "the key waiting " << ways[1].first;
    for (const auto& [where, take] : ways)
    {
        const int expected = keys.count + 1;
        ASSERT_TRUE(take(window)) << where;
        EXPECT_EQ(handled(expected), expected) << "a key " << where << " while the watch runs";
    }
    window.removeKeyListener(&keys);
}

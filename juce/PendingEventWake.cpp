// The X headers and JUCE's X11 layer are needed here only.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "PendingEventWake.h"

#include <poll.h>

namespace velk
{
namespace
{
// JUCE reads its X connection when the socket turns readable. A round trip
// made on the message thread outside that read (a window property asked for
// while painting, say) takes every event that arrived meanwhile off the
// socket into Xlib's queue, where it waits until another event comes: a key
// typed then is handled only when the mouse next moves. Sending requests does
// the same one layer down: xcb reads whatever has arrived while it writes (a
// paint's image, a large property), and keeps it in its own queue, which
// Xlib's count of queued events does not see. While either queue holds
// events, the watch sends the program an empty client message; it makes the
// socket readable, and the loop takes them all.
class Watch : private juce::Timer, public juce::DeletedAtShutdown
{
public:
    Watch() { startTimer(10); }
    ~Watch() override { instance() = nullptr; }

    static Watch*& instance()
    {
        static Watch* watch = nullptr;
        return watch;
    }

private:
    void timerCallback() override
    {
        auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
        auto* display = system != nullptr ? system->getDisplay() : nullptr;
        if (display == nullptr || juce::ComponentPeer::getNumPeers() == 0)
            return;
        const auto window =
            static_cast<::Window>(reinterpret_cast<juce::pointer_sized_uint>(juce::ComponentPeer::getPeer(0)->getNativeHandle()));
        if (window == 0)
            return;
        auto* x = juce::X11Symbols::getInstance();
        juce::XWindowSystemUtilities::ScopedXLock lock;
        if (x->xEventsQueued(display, QueuedAlready) == 0)
        {
            // A readable socket wakes the loop by itself.
            pollfd socket{x->xConnectionNumber(display), POLLIN, 0};
            if (::poll(&socket, 1, 0) != 0)
                return;
            // Moves what xcb holds into Xlib's queue, reading nothing that
            // would block.
            if (x->xEventsQueued(display, QueuedAfterReading) == 0)
                return;
        }
        if (wakeAtom == 0)
            wakeAtom = x->xInternAtom(display, "VELK_WAKE", False);
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.display = display;
        event.xclient.window = window;
        event.xclient.message_type = wakeAtom;
        event.xclient.format = 32;
        // With no event mask the event goes to the window's own client: us.
        x->xSendEvent(display, window, False, NoEventMask, &event);
        x->xFlush(display);
    }

    Atom wakeAtom = 0;
};
} // namespace

void startPendingEventWake()
{
    auto* manager = juce::MessageManager::getInstanceWithoutCreating();
    if (manager == nullptr || !manager->isThisTheMessageThread() || Watch::instance() != nullptr)
        return;
    Watch::instance() = new Watch();
}

bool pendingEventWakeRunning()
{
    return Watch::instance() != nullptr;
}
} // namespace velk

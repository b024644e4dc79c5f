/*
 * Reads and moves a top-level window over a private Xlib connection that both functions share.
 * Each call installs a silent error handler, sends its request, syncs, then restores the earlier
 * handler. Xlib keeps one handler for the whole process, so every path after the swap must put the
 * old one back.
 */
#include "Applications/Tessiva/ServerWindowPlace.h"

#include <X11/Xlib.h>

#include <mutex>

namespace velk::serverwindow
{
namespace
{
// A connection of our own, opened at first use and kept.
Display* connection()
{
    static std::once_flag once;
    static Display* display = nullptr;
    // A failed open is not retried: display stays null and both functions keep returning early.
    std::call_once(once, [] { display = XOpenDisplay(nullptr); });
    return display;
}

int ignoreErrors(Display*, XErrorEvent*) { return 0; }
} // namespace

std::optional<juce::Point<int>> clientTopLeft(void* nativeHandle)
{
    auto* display = connection();
    if (display == nullptr || nativeHandle == nullptr)
        return std::nullopt;
    const auto window = static_cast<::Window>(reinterpret_cast<juce::pointer_sized_uint>(nativeHandle));
    // A window that has just gone raises BadWindow, which must not end the program.
    auto* previous = XSetErrorHandler(ignoreErrors);
    int x = 0, y = 0;
    ::Window child = 0;
    const auto ok = XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    // Waits until the server has handled the request, so its error reaches ignoreErrors and not
    // the restored handler.
    XSync(display, False);
    XSetErrorHandler(previous);
    if (!ok)
        return std::nullopt;
    return juce::Point<int>(x, y);
}

bool requestFrameTopLeft(void* nativeHandle, juce::Point<int> frameTopLeft)
{
    auto* display = connection();
    if (display == nullptr || nativeHandle == nullptr)
        return false;
    const auto window = static_cast<::Window>(reinterpret_cast<juce::pointer_sized_uint>(nativeHandle));
    auto* previous = XSetErrorHandler(ignoreErrors);
    XMoveWindow(display, window, frameTopLeft.x, frameTopLeft.y);
    XSync(display, False);
    XSetErrorHandler(previous);
    // True means the request was sent, not that the window moved.
    return true;
}
} // namespace velk::serverwindow

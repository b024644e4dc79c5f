/*
 * Passes a signal from its handler to the message thread through a pipe: relaySignal() writes one
 * byte, and the event loop watching the read end runs drain(), which calls the callback once per
 * byte. A plain C handler gets no object, so the pipe and the saved actions are file-wide, which
 * is why a second relay is refused.
 */
#include "Applications/Tessiva/SignalRelay.h"

#include <juce_events/juce_events.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace velk
{
namespace
{
constexpr int relayedSignals[] = {SIGINT, SIGTERM, SIGHUP};
int pipeFds[2] = {-1, -1};
struct sigaction previous[3];
bool installed = false;

extern "C" void relaySignal(int number)
{
    // write() may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(number);
    (void)!::write(pipeFds[1], &byte, 1);
    errno = saved;
}
} // namespace

SignalRelay::SignalRelay(std::function<void(int)> cb) : callback(std::move(cb))
{
    if (installed)
        throw std::logic_error("Only one SignalRelay at a time");
    // Non-blocking ends keep the handler from waiting on a full pipe and let drain() stop at an
    // empty one.
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("SignalRelay: no pipe");
    installed = true;
    juce::LinuxEventLoop::registerFdCallback(pipeFds[0], [this](int) { drain(); });
    for (size_t i = 0; i < std::size(relayedSignals); ++i)
    {
        struct sigaction action{};
        action.sa_handler = relaySignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(relayedSignals[i], &action, &previous[i]);
    }
}

SignalRelay::~SignalRelay()
{
    // The old handlers return before the pipe closes, or a late signal would write to a closed
    // descriptor.
    for (size_t i = 0; i < std::size(relayedSignals); ++i)
        ::sigaction(relayedSignals[i], &previous[i], nullptr);
    juce::LinuxEventLoop::unregisterFdCallback(pipeFds[0]);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    pipeFds[0] = pipeFds[1] = -1;
    installed = false;
}

void SignalRelay::drain()
{
    unsigned char byte = 0;
    while (::read(pipeFds[0], &byte, 1) == 1)
        if (callback)
            callback(byte);
}
} // namespace velk

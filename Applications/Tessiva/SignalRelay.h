#pragma once

// Turns SIGINT, SIGTERM and SIGHUP into a call on the message thread, so that
// quitting by Ctrl+C, kill or logging out asks the documents first. The signal
// handler only writes the signal number into a pipe that the message loop
// watches.

#include <functional>

namespace velk
{
class SignalRelay
{
public:
    // Installs the handlers; one relay at a time. The callback runs on the
    // message thread with the signal number.
    explicit SignalRelay(std::function<void(int)> callback);
    // Restores the handlers that were there before.
    ~SignalRelay();
    SignalRelay(const SignalRelay&) = delete;
    SignalRelay& operator=(const SignalRelay&) = delete;

private:
    void drain();

    std::function<void(int)> callback;
};
} // namespace velk

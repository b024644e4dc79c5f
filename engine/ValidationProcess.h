#pragma once

// One validator child process, started from an argument vector with
// posix_spawn (no shell, no command string). Its standard input, output and
// error are /dev/null, it gets no descriptor of ours beyond those, and it
// leads a process group of its own, so killing it also ends anything it
// started. A process that is still running when its handle goes is killed
// and reaped: no validator outlives the scanner that started it, and none is
// left as a zombie.

#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace velk::audio::validation
{
class ValidationProcess
{
public:
    enum class State
    {
        NotStarted,
        Running,   // running, or stopped by a signal
        Exited,    // ended by itself; getExitCode
        Signalled, // ended by a signal (a crash, or our kill); getTerminationSignal
        Failed     // could not be started, or waiting for it failed
    };

    ValidationProcess() = default;
    ValidationProcess(const ValidationProcess&) = delete;
    ValidationProcess& operator=(const ValidationProcess&) = delete;
    ~ValidationProcess();

    // Starts arguments[0] (a path; PATH is not searched) with the arguments.
    // `environment` entries (name, value) replace or extend the current
    // environment. False when the process could not be started.
    bool start(const std::vector<std::string>& arguments,
               const std::vector<std::pair<std::string, std::string>>& environment = {});

    // Looks whether the process has ended, without blocking.
    State poll();
    // Sends SIGKILL to the process group and waits for the process to end.
    void kill();

    State getState() const noexcept { return m_state; }
    pid_t getProcessId() const noexcept { return m_pid; }
    int getExitCode() const noexcept { return m_exitCode; }
    int getTerminationSignal() const noexcept { return m_signal; }

private:
    void record(int status);

    pid_t m_pid = 0;
    State m_state = State::NotStarted;
    int m_exitCode = -1;
    int m_signal = 0;
};
} // namespace velk::audio::validation

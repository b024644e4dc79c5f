#pragma once

// One validator child process, started from an argument vector (no shell,
// no command string). Its standard input and output are /dev/null, its
// standard error goes to a pipe that is read while it runs (the last few
// KiB are kept), it gets no other descriptor of ours, and it leads a process
// group of its own, so killing it also ends anything it started. It is tied
// to the thread that started it: the system kills it when that thread (or
// the whole process, also by SIGKILL) ends. A process that is still running
// when its handle goes is killed and reaped: no validator outlives the
// scanner that started it, and none is left as a zombie.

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
    // environment. False when the process could not be started (the reason
    // in getStartError).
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
    // The errno of a failed start (0 otherwise).
    int getStartError() const noexcept { return m_startError; }
    // The end of what the process wrote to its standard error.
    const std::string& getErrorOutput() const noexcept { return m_errorOutput; }

    // Most bytes of standard error kept.
    static constexpr size_t maxErrorOutput = 4096;

private:
    void record(int status);
    void readErrorOutput();
    void closeErrorPipe();

    pid_t m_pid = 0;
    State m_state = State::NotStarted;
    int m_exitCode = -1;
    int m_signal = 0;
    int m_startError = 0;
    int m_errorPipe = -1;
    std::string m_errorOutput;
};
} // namespace velk::audio::validation

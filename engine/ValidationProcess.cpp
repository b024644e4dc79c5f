/*
 * Runs one program as a child process and follows it until it ends. start prepares everything,
 * forks, and learns of a failed exec through a close-on-exec pipe. The owner then calls poll
 * repeatedly, which drains standard error and reaps the child once it has ended, or kill, which
 * ends and reaps it at once. Both act only while m_state is Running, so a process id that has been
 * reaped is not waited on or signalled again.
 */
#include "engine/ValidationProcess.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velk::audio::validation
{
ValidationProcess::~ValidationProcess()
{
    if (m_state == State::Running)
        kill();
    // Still open after a normal exit when a descendant holds the write end, since poll closes the
    // pipe only at end of file.
    closeErrorPipe();
}

namespace
{
// An entry of -1 was never opened: when the second pipe2 fails, `errors` still holds -1 twice and
// only `report` is closed.
void closeBoth(int (&fds)[2])
{
    for (int& fd : fds)
        if (fd >= 0)
        {
            ::close(fd);
            fd = -1;
        }
}
} // namespace

bool ValidationProcess::start(const std::vector<std::string>& arguments,
                              const std::vector<std::pair<std::string, std::string>>& environment)
{
    if (m_state != State::NotStarted || arguments.empty() || arguments[0].empty())
    {
        m_state = State::Failed;
        m_startError = EINVAL;
        return false;
    }

    // Everything the child needs is made before the fork: after it, the
    // child only makes system calls.
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const auto& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    // The environment: ours, with the given entries replaced or added.
    std::map<std::string, std::string> overrides(environment.begin(), environment.end());
    std::vector<std::string> entries;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e)
    {
        const std::string entry(*e);
        const auto equals = entry.find('=');
        const std::string name = entry.substr(0, equals);
        if (overrides.count(name) == 0)
            entries.push_back(entry);
    }
    for (const auto& [name, value] : overrides)
        entries.push_back(name + "=" + value);
    // Pointers are taken only once entries is complete: growing the vector moves its strings, and
    // a short string's characters move with it.
    std::vector<char*> envp;
    envp.reserve(entries.size() + 1);
    for (auto& e : entries)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    // `report` carries the errno of a failed exec; `errors` the child's
    // standard error.
    int report[2] = {-1, -1};
    int errors[2] = {-1, -1};
    const int nullDevice = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (nullDevice < 0 || ::pipe2(report, O_CLOEXEC) != 0 || ::pipe2(errors, O_CLOEXEC) != 0)
    {
        m_startError = errno;
        if (nullDevice >= 0)
            ::close(nullDevice);
        closeBoth(report);
        closeBoth(errors);
        m_state = State::Failed;
        return false;
    }

    const pid_t parent = ::getpid();
    const char* const program = arguments[0].c_str();
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        ::setpgid(0, 0);
        // Dies with the thread that started it; a parent already gone
        // before this took effect is seen here.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
        struct sigaction defaults {};
        defaults.sa_handler = SIG_DFL;
        // Ignored signals stay ignored across an exec, and blocked ones stay blocked, so both are
        // reset for the new program.
        for (int signal : {SIGPIPE, SIGINT, SIGTERM, SIGCHLD})
            ::sigaction(signal, &defaults, nullptr);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::dup2(nullDevice, STDIN_FILENO);
        ::dup2(nullDevice, STDOUT_FILENO);
        ::dup2(errors[1], STDERR_FILENO);
        // With the report on descriptor 3, one call closes everything from 4 up. dup2 clears
        // close-on-exec on the copy, so the flag is set again; without it a successful exec would
        // not end the parent's read.
        const int reportFd = STDERR_FILENO + 1;
        if (report[1] != reportFd)
            ::dup2(report[1], reportFd);
        ::fcntl(reportFd, F_SETFD, FD_CLOEXEC);
        ::close_range(reportFd + 1, ~0u, 0);
        ::execve(program, argv.data(), envp.data());
        const int error = errno;
        (void)!::write(reportFd, &error, sizeof error);
        ::_exit(127);
    }

    // Saved before the closes can change errno. The parent's own report[1] must go too, or the
    // read below would never reach end of file.
    const int forkError = errno;
    ::close(nullDevice);
    ::close(report[1]);
    ::close(errors[1]);
    if (pid < 0)
    {
        ::close(report[0]);
        ::close(errors[0]);
        m_startError = forkError;
        m_state = State::Failed;
        return false;
    }

    // The report pipe closes at a successful exec; otherwise it brings the
    // reason.
    int execError = 0;
    ssize_t got;
    do
        got = ::read(report[0], &execError, sizeof execError);
    while (got < 0 && errno == EINTR);
    ::close(report[0]);
    m_pid = pid;
    if (got == ssize_t(sizeof execError))
    {
        // The child has left with 127 after reporting; reaping it here leaves no zombie, and the
        // state becomes Failed, not Exited.
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR)
        {
        }
        ::close(errors[0]);
        m_startError = execError;
        m_state = State::Failed;
        return false;
    }
    m_errorPipe = errors[0];
    ::fcntl(m_errorPipe, F_SETFL, ::fcntl(m_errorPipe, F_GETFL) | O_NONBLOCK);
    m_state = State::Running;
    return true;
}

void ValidationProcess::readErrorOutput()
{
    if (m_errorPipe < 0)
        return;
    char buffer[4096];
    for (;;)
    {
        const ssize_t n = ::read(m_errorPipe, buffer, sizeof buffer);
        if (n > 0)
        {
            m_errorOutput.append(buffer, size_t(n));
            // Drops the oldest bytes: 3000 held plus 2000 read make 5000, so the first 904 go and
            // 4096 stay.
            if (m_errorOutput.size() > maxErrorOutput)
                m_errorOutput.erase(0, m_errorOutput.size() - maxErrorOutput);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means that no write end is left. On an empty pipe read fails with EAGAIN instead,
        // and the pipe stays open for the next poll.
        if (n == 0)
            closeErrorPipe();
        return;
    }
}

void ValidationProcess::closeErrorPipe()
{
    if (m_errorPipe >= 0)
    {
        ::close(m_errorPipe);
        m_errorPipe = -1;
    }
}

void ValidationProcess::record(int status)
{
    if (WIFEXITED(status))
    {
        m_state = State::Exited;
        m_exitCode = WEXITSTATUS(status);
    }
    else if (WIFSIGNALED(status))
    {
        m_state = State::Signalled;
        m_signal = WTERMSIG(status);
    }
}

ValidationProcess::State ValidationProcess::poll()
{
    if (m_state != State::Running)
        return m_state;
    // Drained while it runs, so that a chatty plug-in never blocks on a
    // full pipe.
    readErrorOutput();
    int status = 0;
    pid_t result;
    do
        result = ::waitpid(m_pid, &status, WNOHANG);
    while (result < 0 && errno == EINTR);
    if (result == 0)
        return m_state;
    // Picks up what was written between the first drain and the end of the process.
    readErrorOutput();
    if (result < 0)
    {
        m_state = State::Failed;
        return m_state;
    }
    record(status);
    return m_state;
}

// The negative id signals the whole group, the second call the child itself should it have left
// that group. A child that ended just before is recorded as Exited, not Signalled. The pipe is
// closed without a last read, so the error output holds what earlier polls collected.
void ValidationProcess::kill()
{
    if (m_state != State::Running)
        return;
    ::kill(-m_pid, SIGKILL);
    ::kill(m_pid, SIGKILL);
    int status = 0;
    pid_t result;
    do
        result = ::waitpid(m_pid, &status, 0);
    while (result < 0 && errno == EINTR);
    if (result == m_pid)
        record(status);
    else
        m_state = State::Failed;
    closeErrorPipe();
}
} // namespace velk::audio::validation

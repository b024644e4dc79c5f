#include "engine/ValidationProcess.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velk::audio::validation
{
ValidationProcess::~ValidationProcess()
{
    if (m_state == State::Running)
        kill();
}

bool ValidationProcess::start(const std::vector<std::string>& arguments,
                              const std::vector<std::pair<std::string, std::string>>& environment)
{
    if (m_state != State::NotStarted || arguments.empty() || arguments[0].empty())
    {
        m_state = State::Failed;
        return false;
    }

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
    std::vector<char*> envp;
    envp.reserve(entries.size() + 1);
    for (auto& e : entries)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (posix_spawn_file_actions_init(&actions) != 0)
    {
        m_state = State::Failed;
        return false;
    }
    if (posix_spawnattr_init(&attributes) != 0)
    {
        posix_spawn_file_actions_destroy(&actions);
        m_state = State::Failed;
        return false;
    }

    bool ok = posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0
              && posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0) == 0
              && posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO) == 0
              && posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1) == 0;

    sigset_t noSignals, defaultSignals;
    sigemptyset(&noSignals);
    sigemptyset(&defaultSignals);
    sigaddset(&defaultSignals, SIGPIPE);
    sigaddset(&defaultSignals, SIGINT);
    sigaddset(&defaultSignals, SIGTERM);
    ok = ok && posix_spawnattr_setsigmask(&attributes, &noSignals) == 0
         && posix_spawnattr_setsigdefault(&attributes, &defaultSignals) == 0
         && posix_spawnattr_setpgroup(&attributes, 0) == 0
         && posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF
                                                     | POSIX_SPAWN_SETPGROUP)
                == 0;

    pid_t pid = 0;
    if (ok)
        ok = posix_spawn(&pid, arguments[0].c_str(), &actions, &attributes, argv.data(), envp.data()) == 0;

    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);

    if (!ok || pid <= 0)
    {
        m_state = State::Failed;
        return false;
    }
    m_pid = pid;
    m_state = State::Running;
    return true;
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
    int status = 0;
    pid_t result;
    do
        result = ::waitpid(m_pid, &status, WNOHANG);
    while (result < 0 && errno == EINTR);
    if (result == 0)
        return m_state;
    if (result < 0)
    {
        m_state = State::Failed;
        return m_state;
    }
    record(status);
    return m_state;
}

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
}
} // namespace velk::audio::validation

#pragma once

// Runs this test executable again as a child process that performs one
// scripted job (a disabled test picked by --gtest_filter), talking to the
// parent over a pipe on file descriptor 3, so the parent can kill it with
// SIGKILL at a moment it chooses.

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velk::cliptest
{
class ChildProcess
{
public:
    // Starts `<this executable> --gtest_filter=<test> --gtest_also_run_disabled_tests`
    // with the extra environment.
    ChildProcess(const std::string& test, const std::map<std::string, std::string>& environment)
    {
        char self[4096];
        const ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
        if (n <= 0)
            return;
        self[n] = 0;
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);

        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e)
        {
            const std::string entry(*e);
            const std::string key = entry.substr(0, entry.find('='));
            if (environment.count(key) == 0)
                env.push_back(entry);
        }
        for (const auto& [key, value] : environment)
            env.push_back(key + "=" + value);
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string filter = "--gtest_filter=" + test;
        std::string disabled = "--gtest_also_run_disabled_tests";
        char* argv[] = { self, filter.data(), disabled.data(), nullptr };
        if (::posix_spawn(&m_pid, self, &actions, nullptr, argv, envp.data()) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        m_out = fds[0];
    }

    ~ChildProcess()
    {
        kill();
        if (m_out >= 0)
            ::close(m_out);
    }

    bool started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }

    // The next line the child wrote, or nothing when it ended or the time ran out.
    std::optional<std::string> readLine(int milliseconds)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        for (;;)
        {
            const auto newline = m_buffer.find('\n');
            if (newline != std::string::npos)
            {
                std::string line = m_buffer.substr(0, newline);
                m_buffer.erase(0, newline + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || m_out < 0)
                return std::nullopt;
            pollfd p { m_out, POLLIN, 0 };
            if (::poll(&p, 1, int(left.count())) <= 0)
                continue;
            char chunk[4096];
            const ssize_t got = ::read(m_out, chunk, sizeof(chunk));
            if (got <= 0)
                return std::nullopt;
            m_buffer.append(chunk, size_t(got));
        }
    }

    // SIGKILL by PID, then reaps the child.
    void kill()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_buffer;
};

// What a child writes to its parent: one line on descriptor 3.
inline void tellParent(const std::string& line)
{
    const std::string text = line + "\n";
    size_t done = 0;
    while (done < text.size())
    {
        const ssize_t n = ::write(3, text.data() + done, text.size() - done);
        if (n <= 0)
            return;
        done += size_t(n);
    }
}
} // namespace velk::cliptest

#include "installer/backend/util/Process.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velk::installer
{
ProcessResult runAndWait(const std::vector<std::string>& arguments)
{
    ProcessResult result;
    if (arguments.empty())
    {
        result.error = "no program to run";
        return result;
    }
    std::vector<std::string> copies(arguments);
    std::vector<char*> argv;
    for (auto& a : copies)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
    {
        result.error = std::string("cannot make a pipe: ") + std::strerror(errno);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0)
    {
        ::close(out[0]);
        result.error = "cannot run " + arguments[0] + ": " + std::strerror(spawned);
        return result;
    }
    result.started = true;
    char block[4096];
    for (;;)
    {
        const auto n = ::read(out[0], block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        if (result.output.size() < (1u << 20)) // what is logged of it
            result.output.append(block, size_t(n));
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (result.exitCode != 0)
        result.error = WIFEXITED(status) ? "exit status " + std::to_string(result.exitCode)
                                         : arguments[0] + " ended without an exit status";
    return result;
}
} // namespace velk::installer

#pragma once

// Runs one test of this executable (a disabled one, picked by name) as a
// program of its own with TMPDIR naming a fresh empty folder, and lists what
// the program left in that folder once it has ended.

#include "core/tests/support/TemporaryFolder.h"

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace velk::testsupport
{
struct LeftoverRun
{
    // The program's exit status; -1 when it could not start, was ended by a
    // signal or ran out of time (it is killed then).
    int exitCode = -1;
    // Its standard output and error.
    std::string output;
    // The names left in its temporary folder, sorted.
    std::vector<std::string> leftovers;
    // It ran the one test, which passed.
    bool passed() const { return exitCode == 0 && output.find("[  PASSED  ] 1 test.") != std::string::npos; }
};

inline LeftoverRun runWithFreshTemporaryFolder(const std::string& test,
                                               const std::map<std::string, std::string>& environment = {},
                                               int timeoutSeconds = 120)
{
    LeftoverRun run;
    TemporaryFolder scratch("velk-leftovers");
    if (!scratch.valid())
    {
        run.output = "no scratch folder";
        return run;
    }
    const auto temporary = scratch / "tmp";
    const auto outputFile = scratch / "output.txt";
    std::filesystem::create_directory(temporary);

    std::error_code error;
    std::string self = std::filesystem::read_symlink("/proc/self/exe", error).string();
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
    {
        const std::string entry(*e);
        const std::string key = entry.substr(0, entry.find('='));
        if (key != "TMPDIR" && environment.count(key) == 0)
            env.push_back(entry);
    }
    env.push_back("TMPDIR=" + temporary.string());
    for (const auto& [key, value] : environment)
        env.push_back(key + "=" + value);
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string filter = "--gtest_filter=" + test;
    std::string disabled = "--gtest_also_run_disabled_tests";
    char* argv[] = {self.data(), filter.data(), disabled.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const bool started = !self.empty() && ::posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (!started)
    {
        run.output = "could not start " + self;
        return run;
    }
    int status = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    bool timedOut = false;
    while (::waitpid(pid, &status, WNOHANG) == 0)
    {
        if (std::chrono::steady_clock::now() > until)
        {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            timedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!timedOut && WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    std::ifstream in(outputFile);
    run.output = std::string(std::istreambuf_iterator<char>(in), {});
    if (timedOut)
        run.output += "\n(killed after " + std::to_string(timeoutSeconds) + " s)";
    for (const auto& entry : std::filesystem::directory_iterator(temporary, error))
        run.leftovers.push_back(entry.path().filename().string());
    std::sort(run.leftovers.begin(), run.leftovers.end());
    return run;
}

// "a, b, c" for a failure message.
inline std::string joined(const std::vector<std::string>& names)
{
    std::string text;
    for (const auto& n : names)
        text += (text.empty() ? "" : ", ") + n;
    return text;
}
} // namespace velk::testsupport

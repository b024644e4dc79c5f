#pragma once

// The Python test service on 127.0.0.1 for the benchmarks, started with a
// fixture folder and stopped at the end.

#include "installer/backend/util/Http.h"
#include "installer/backend/util/Json.h"

#include <csignal>
#include <cstdlib>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velk::installer::bench
{
class Service
{
public:
    explicit Service(std::string fixtures)
    {
        int out[2];
        if (::pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::string script = std::string(VELK_SOURCE_DIR) + "/installer/tests/support/server.py";
        char python[] = "/usr/bin/python3";
        char* argv[] = {python, script.data(), fixtures.data(), nullptr};
        const int spawned = ::posix_spawn(&pid, python, &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        char line[16] = {};
        for (size_t i = 0; spawned == 0 && i + 1 < sizeof line && ::read(out[0], line + i, 1) == 1 && line[i] != '\n';)
            ++i;
        ::close(out[0]);
        port = spawned == 0 ? std::atoi(line) : 0;
        if (spawned != 0)
            pid = -1;
    }
    ~Service()
    {
        if (pid > 0)
        {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    bool running() const { return port > 0; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port); }
    bool control(const Json& command) const
    {
        HttpRequest request;
        request.method = "POST";
        request.url = url() + "/_control";
        request.body = command.dump();
        const auto reply = httpSend(request);
        return reply.ok && reply.response.status == 200;
    }

private:
    pid_t pid = -1;
    int port = 0;
};
} // namespace velk::installer::bench

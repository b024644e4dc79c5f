/*
 * Runs a Python service as a child process and talks to it with the manager's own HTTP client. The
 * child prints its port as the first line of its standard output; the constructor waits for that
 * line, and every address is built from it. A ServedConfig therefore needs a server that is
 * already running, since it writes those addresses into the configuration file and names the file
 * in the environment.
 */
#include "installer/tests/support/TestServer.h"

#include "installer/backend/util/Http.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace velk::installer::testing
{
std::string fixturesFolder()
{
    return std::string(VELK_SOURCE_DIR) + "/installer/tests/fixtures";
}

std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Failures are reported without an exception and leave port at 0, so a test has to check running()
// before it uses the service.
TestServer::TestServer()
{
    const std::string python = "/usr/bin/python3";
    const std::string script = std::string(VELK_SOURCE_DIR) + "/installer/tests/support/server.py";
    int out[2];
    // The pipe is opened only when the interpreter is there, so the early return leaves no
    // descriptors behind.
    if (::access(python.c_str(), X_OK) != 0 || ::pipe(out) != 0)
    {
        ADD_FAILURE() << "The test service needs " << python;
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the write end of the pipe, and the child gives up the
    // read end, which belongs to the parent.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string fixtures = fixturesFolder();
    char* argv[] = {const_cast<char*>(python.c_str()), const_cast<char*>(script.c_str()), fixtures.data(), nullptr};
    const int spawned = ::posix_spawn(&pid, python.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0)
    {
        ::close(out[0]);
        // posix_spawn leaves the id unspecified on failure; -1 keeps the destructor from
        // signalling some other process.
        pid = -1;
        ADD_FAILURE() << "The test service did not start";
        return;
    }
    // Zeroed and filled to at most 31 characters, so the text is terminated for atoi however the
    // loop ends.
    char line[32] = {};
    size_t got = 0;
    while (got + 1 < sizeof line)
    {
        // Blocks until the child writes or closes its output. Reading stops at the newline or at
        // the end of the output.
        const auto n = ::read(out[0], line + got, 1);
        if (n <= 0 || line[got] == '\n')
            break;
        ++got;
    }
    ::close(out[0]);
    // "8123\n" gives 8123, as atoi stops at the newline; a child that ended without printing gives
    // 0.
    port = std::atoi(line);
    if (port <= 0)
        ADD_FAILURE() << "The test service gave no port";
}

// Waits for the child after the signal, so that no zombie process remains.
TestServer::~TestServer()
{
    if (pid > 0)
    {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
    }
}

void TestServer::control(const Json& command) const
{
    HttpRequest request;
    request.method = "POST";
    request.url = url() + "/_control";
    request.body = command.dump();
    const auto reply = httpSend(request);
    // A refused command fails the test but lets it go on.
    EXPECT_TRUE(reply.ok && reply.response.status == 200) << reply.error;
}

Json TestServer::requests() const
{
    HttpRequest request;
    request.url = url() + "/_requests";
    const auto reply = httpSend(request);
    // An unreachable service or an unreadable body gives an empty array, so a test that expects no
    // requests can't tell these cases apart from silence.
    auto parsed = parseBounded(reply.response.body);
    return parsed ? *parsed : Json::array();
}

Json TestServer::connections() const
{
    HttpRequest request;
    request.url = url() + "/_connections";
    const auto reply = httpSend(request);
    auto parsed = parseBounded(reply.response.body);
    return parsed ? *parsed : Json::array();
}

// Fetches the whole list anew on each call and keeps its order, so back() is the latest request to
// that path.
Json TestServer::requestsTo(const std::string& path) const
{
    Json matching = Json::array();
    for (const auto& r : requests())
        if (r["path"] == path)
            matching.push_back(r);
    return matching;
}

ServedConfig::ServedConfig(const TestServer& server, bool showOsFilter, const Json& extra)
{
    Json local{{"VDBaseUrl", server.url()},
                     {"VDGuiBaseUrl", server.url() + "/site"},
                     {"AiModelBaseUrl", server.url() + "/models"},
                     {"VDIMVersionUrl", server.url() + "/software/vdim/versions.json"},
                     {"showOsFilter", showOsFilter}};
    // Members of `extra` replace those of the same name above.
    local.update(extra);
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // environment names it.
    std::ofstream(folder.file("config.local.json")) << local.dump();
    ::setenv("VELK_INSTALLER_LOCAL_CONFIG", folder.file("config.local.json").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", configHome().c_str(), 1);
    ::mkdir(configHome().c_str(), 0755);
}

ServedConfig::~ServedConfig()
{
    ::unsetenv("VELK_INSTALLER_LOCAL_CONFIG");
}
} // namespace velk::installer::testing

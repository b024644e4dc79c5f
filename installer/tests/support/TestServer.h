#pragma once

// The Python test service on 127.0.0.1 (support/server.py) with the fixture
// answers, started for one test and stopped by its process id; and a
// config/config.local.json that points the manager at it.

#include "core/tests/support/TemporaryFolder.h"
#include "installer/backend/util/Json.h"

#include <sys/types.h>

#include <string>

namespace velk::installer::testing
{
class TestServer
{
public:
    TestServer();
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    bool running() const { return port > 0; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port); }
    // One POST to /_control (see server.py).
    void control(const Json& command) const;
    // Every request received, oldest first.
    Json requests() const;
    // The requests to one path.
    Json requestsTo(const std::string& path) const;
    // Every connection accepted, with its "id", "opened" and "closed" times
    // (seconds; "closed" null while open). Requests name theirs in "connection".
    Json connections() const;

private:
    pid_t pid = -1;
    int port = 0;
};

// A folder with config.local.json pointing at the server, named by
// VELK_INSTALLER_LOCAL_CONFIG, and XDG_CONFIG_HOME inside it.
class ServedConfig
{
public:
    // `extra` members are laid over the configuration too.
    explicit ServedConfig(const TestServer& server, bool showOsFilter = false, const Json& extra = Json::object());
    ~ServedConfig();
    std::string configHome() const { return folder.file("config"); }
    testsupport::TemporaryFolder folder{"velk-installer"};
};

std::string fixturesFolder();
std::string readText(const std::string& path);
} // namespace velk::installer::testing

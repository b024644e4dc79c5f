// Log-in, the token file and its renewal against the test service: the
// form's answer, the file's form and mode, a restart, renewal by two tasks at
// once, a refused renewal and the log-out after it, a damaged file, lifetimes,
// and a stalled service.

#include "installer/backend/Backend.h"
#include "installer/backend/config/Config.h"
#include "installer/backend/util/Http.h"
#include "installer/tests/support/CapturedLog.h"
#include "installer/tests/support/TestServer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace velk::installer
{
namespace
{
using testing::ServedConfig;
using testing::TestServer;

// Asks for the folder on every call, because the fixture's configuration moves it for each test.
std::string tokenFile()
{
    return getConfigDir() + "/token.json";
}

// Permission bits only. A missing file gives 0, so a comparison with 0600 fails for it too.
mode_t modeOf(const std::string& path)
{
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
}

// Each test gets its own service, configuration folder and backend. Calls go through
// Backend::call, the same entry with a method name and JSON arguments for every method.
class Account : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.running());
        start();
    }
    // Calling this again stands for a restart: a new Backend takes the place of the old one, while
    // the service, the folder and its token file stay as they were.
    void start()
    {
        backend = std::make_unique<Backend>(false);
        backend->createDirectories();
        backend->startup(events, "1.0.0", "", "");
    }
    BridgeReply call(const std::string& method, Json args = Json::array())
    {
        BridgeCall c;
        c.id = ++ids;
        c.method = method;
        c.args = std::move(args);
        return backend->call(c);
    }
    // Logs in with a lifetime of the access token.
    void logInWith(const std::string& lifetime)
    {
        server.control({{"set", {{"accessExpiresIn", lifetime}}}});
        const auto reply = call("Login", {"mira@example.org", "s3cret<&>"});
        ASSERT_TRUE(reply.ok) << reply.error;
    }

    // The order of these members matters. The configuration reads the server's address while it is
    // constructed, and the backend is destroyed before the events, the folder and the service.
    TestServer server;
    ServedConfig config{server};
    std::shared_ptr<Events> events = std::make_shared<Events>();
    std::unique_ptr<Backend> backend;
    int64_t ids = 0;
};

TEST_F(Account, LoginWritesAPrivateOneLineTokenFileAndSurvivesARestart)
{
    // A wrong password: the service's message, logged without the password,
    // and no file.
    auto log = std::make_shared<testing::CapturedLog>();
    // The sink stays in place until the log is read near the end, so the search for secrets there
    // covers every step of this test.
    setLogSink(log);
    auto reply = call("Login", {"mira@example.org", "wrong"});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error, "Invalid identifier or password");
    // Comparing the whole log shows that this one line was written and nothing else.
    EXPECT_EQ(log->text(), "Login error: Invalid identifier or password\n");
    EXPECT_FALSE(std::filesystem::exists(tokenFile()));

    server.control({{"set", {{"access", "acc<ess>&1"}, {"iat", 1700000000000}}}});
    reply = call("Login", {"mira@example.org", "s3cret<&>"});
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.result["username"], "mira");
    EXPECT_EQ(reply.result["billingAddress"]["company"], "Holt <Sound> & Co");
    EXPECT_EQ(reply.result["billingAddress"]["city"], "") << "only names and company are passed on";

    const auto sent = server.requestsTo("/graphql");
    ASSERT_FALSE(sent.empty());
    // The recorded body is itself JSON text inside a JSON string, so it is parsed a second time.
    const auto body = parseBounded(sent.back()["body"].get<std::string>());
    ASSERT_TRUE(body);
    EXPECT_EQ((*body)["operationName"], "Login");
    EXPECT_EQ((*body)["variables"]["input"]["provider"], "local");

    EXPECT_EQ(modeOf(tokenFile()), 0600u);
    EXPECT_EQ(testing::readText(tokenFile()),
              "{\"iat\":1700000000000,\"access\":\"acc\\u003cess\\u003e\\u00261\",\"accessExpiresIn\":\"1h\","
              "\"refresh\":\"refresh-1\",\"refreshExpiresIn\":\"2w\"}\n");
    // No temporary file stays beside it.
    int entries = 0;
    // The token file is the one regular file expected in the folder, so a leftover temporary file
    // would raise the count to 2.
    for (const auto& entry : std::filesystem::directory_iterator(getConfigDir()))
        entries += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(entries, 1);

    // A restart: the stored token, sent as the bearer of Me. The lifetime of
    // the fixture's iat has long passed, so the token is renewed first.
    server.control({{"clear", true}});
    start();
    reply = call("GetUserdata");
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.result["username"], "mira");
    const auto me = server.requestsTo("/graphql");
    // One request to this path is expected, the user query; the log-in's own was cleared before
    // the restart.
    ASSERT_EQ(me.size(), 1u);
    EXPECT_EQ(me[0]["authorization"], "Bearer access-2");

    // The user query fails: one line, and the call fails.
    server.control({{"path", "/graphql"}, {"status", 500}, {"body", "{}"}});
    reply = call("GetUserdata");
    EXPECT_FALSE(reply.ok);
    EXPECT_FALSE(reply.error.empty());
    const auto lines = log->text();
    setLogSink(nullptr);
    // The leading newline ties the match to the start of a line.
    const auto at = lines.find("\nError fetching userdata. Error: ");
    EXPECT_NE(at, std::string::npos) << lines;
    // Searching from at + 2 begins inside the match just found, past its first letter, so only a
    // second such line could be found.
    EXPECT_EQ(lines.find("Error fetching userdata", at + 2), std::string::npos) << lines;
    for (const char* secret : {"wrong", "s3cret", "access-2", "refresh-1"})
        EXPECT_EQ(lines.find(secret), std::string::npos) << secret;
}

TEST_F(Account, AnExpiredTokenIsRenewedOnceForTwoCallsAndKeepsWhatTheAnswerLeavesOut)
{
    logInWith("1s");
    // Read before the renewal, to compare iat with the stored value afterwards.
    const auto before = parseBounded(testing::readText(tokenFile()));
    ASSERT_TRUE(before);
    server.control({{"clear", true}});
    // The renewal answers late, so the second call finds it running.
    server.control({{"path", "/api/token/refresh"}, {"delay", 0.5}, {"times", 1}});
    // 1100 ms is just past the one-second lifetime, so both calls find the token expired.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    BridgeReply first, second;
    std::thread a([&] { first = call("GetUserdata"); });
    std::thread b([&] { second = call("GetUserdata"); });
    a.join();
    b.join();
    EXPECT_TRUE(first.ok) << first.error;
    EXPECT_TRUE(second.ok) << second.error;
    const auto renewals = server.requestsTo("/api/token/refresh");
    // Two calls but a single renewal: the second call has to wait for the running one and use its
    // result.
    ASSERT_EQ(renewals.size(), 1u);
    EXPECT_EQ(renewals[0]["contentType"], "application/x-www-form-urlencoded");
    EXPECT_EQ(renewals[0]["body"], "refreshToken=refresh-1");
    // Neither call may go out with the old token, not even the one that did not renew.
    for (const auto& me : server.requestsTo("/graphql"))
        EXPECT_EQ(me["authorization"], "Bearer access-2");

    // The answer held only access and accessExpiresIn.
    const auto stored = parseBounded(testing::readText(tokenFile()));
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["access"], "access-2");
    EXPECT_EQ((*stored)["accessExpiresIn"], "1h");
    // The refresh token and iat were absent from the answer and must survive from the old file.
    EXPECT_EQ((*stored)["refresh"], "refresh-1");
    EXPECT_EQ((*stored)["iat"], (*before)["iat"]);
}

// A refused renewal removes the token file by itself. The log-out that follows has nothing left to
// remove and must still succeed, and the next call then fails for lack of a token, not with the
// renewal's error.
TEST_F(Account, ARefusedRenewalLogsOutAndLogoutStillSucceeds)
{
    logInWith("1s");
    server.control({{"path", "/api/token/refresh"}, {"status", 401}, {"body", "{}"}});
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    auto reply = call("GetUserdata");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error, "error refreshing token: 401 Unauthorized");
    EXPECT_FALSE(std::filesystem::exists(tokenFile()));
    reply = call("Logout");
    EXPECT_TRUE(reply.ok) << reply.error;
    reply = call("GetUserdata");
    EXPECT_EQ(reply.error, "no token");
}

TEST_F(Account, ADamagedTokenFileLeavesNobodyLoggedIn)
{
    // An empty file, cut-off JSON, an array, a member of the wrong type, bytes that aren't UTF-8,
    // and a bare null: some of these parse as JSON, so the store must check the shape as well.
    const char* const damaged[] = {"", "{", "[1,2]", "{\"access\": 5}", "\xff\xfe", "null"};
    for (const char* text : damaged)
    {
        SCOPED_TRACE(text);
        // The stream closes at the end of this statement, so start() finds the damaged text on
        // disk.
        std::ofstream(tokenFile(), std::ios::trunc) << text;
        start();
        const auto reply = call("GetUserdata");
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.error, "no token");
    }
    // After all the rounds the service has seen no query: the calls ended before anything was
    // sent.
    EXPECT_TRUE(server.requestsTo("/graphql").empty());
}

TEST(TokenLifetime, ConvertExpiryTime)
{
    const int64_t iat = 1700000000000;
    // The unit is the last character and is case-sensitive: "30m" adds 30 * 60 * 1000 = 1800000
    // ms, while "30M" is an error with expiry 0. When the unit is known but the number is
    // unreadable, or too large for 64 bits, nothing is added and the result is iat without an
    // error.
    const struct
    {
        const char* lifetime;
        int64_t expiry;
        bool valid;
    } cases[] = {
        {"30m", iat + 1800000, true},      {"2w", iat + 1209600000, true}, {"1s", iat + 1000, true},
        {"3h", iat + 10800000, true},      {"7d", iat + 604800000, true},  {"xm", iat, true},
        {"15x", 0, false},                 {"", 0, false},                 {"30M", 0, false},
        {"99999999999999999999w", iat, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.lifetime);
        std::string error;
        EXPECT_EQ(convertExpiryTime(iat, c.lifetime, error), c.expiry);
        EXPECT_EQ(error, c.valid ? "" : "invalid time unit");
    }
}

TEST(TokenLifetime, ExpiryIsComparedWithTheCurrentMillisecond)
{
    testsupport::TemporaryFolder folder;
    TokenStore store(folder.file("token.json"), [] { return std::string("http://127.0.0.1:9"); });
    JwtToken token;
    token.iat = 1000;
    token.access = "a";
    token.accessExpiresIn = "1s"; // expires at 2000
    ASSERT_EQ(store.replace(token), "");
    // The token expires at 1000 + 1000 = 2000. The limit itself still counts as valid; 2001 is the
    // first expired millisecond.
    for (const auto& [now, expired] : {std::pair{1999, false}, {2000, false}, {2001, true}})
    {
        // The store takes its time from this member, so the test sets the clock and need not
        // sleep. The value is copied into the function, which outlives the loop variable.
        store.now = [now = now] { return int64_t(now); };
        EXPECT_EQ(store.isExpired(), expired) << now;
    }
}

// The old file is readable by others on purpose: 0600 afterwards shows that its mode is not
// carried over to the new one.
TEST(TokenFile, ASaveReplacesTheFileWholeWithUserOnlyMode)
{
    testsupport::TemporaryFolder folder;
    const auto path = folder.file("token.json");
    std::ofstream(path) << "old";
    ::chmod(path.c_str(), 0644);
    TokenStore store(path, [] { return std::string(); });
    JwtToken token;
    token.access = "new";
    ASSERT_EQ(store.replace(token), "");
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_NE(testing::readText(path).find("\"access\":\"new\""), std::string::npos);

    // A folder that cannot take the temporary file: the old file stays whole.
    const auto blocked = folder.file("blocked");
    std::filesystem::create_directory(blocked);
    std::ofstream(blocked + "/token.json") << "kept";
    // Renaming the folder leaves the store's path without a parent, so the save must return an
    // error. The old file is then read at its new place.
    std::filesystem::rename(blocked, folder.file("moved"));
    TokenStore gone(blocked + "/token.json", [] { return std::string(); });
    EXPECT_NE(gone.replace(token), "");
    EXPECT_EQ(testing::readText(folder.file("moved") + "/token.json"), "kept");
}

TEST_F(Account, AStalledServiceEndsTheCallAtTheTimeLimit)
{
    // The normal limits are checked first, since the rest of the test runs with short ones.
    EXPECT_EQ(httpLimits().connectMs, 10000);
    EXPECT_EQ(httpLimits().totalMs, 30000);
    const auto saved = httpLimits();
    setHttpLimits({1000, 1500});
    server.control({{"path", "/graphql"}, {"delay", 5}, {"body", "{}"}});
    const auto begun = std::chrono::steady_clock::now();
    const auto reply = call("Login", {"mira@example.org", "s3cret<&>"});
    const auto took = std::chrono::steady_clock::now() - begun;
    // Put back before the checks, as the limits are shared by the whole process and later tests
    // rely on them.
    setHttpLimits(saved);
    EXPECT_FALSE(reply.ok);
    EXPECT_NE(reply.error.find("timed out"), std::string::npos) << reply.error;
    // Well under the service's delay of 5 s, so it was the 1.5 s limit that ended the call and not
    // a late answer.
    EXPECT_LT(took, std::chrono::milliseconds(3000));
}
} // namespace
} // namespace velk::installer

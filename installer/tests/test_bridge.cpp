// Calls from the page: the call decoder's refusals, replies for unknown
// operations and wrong arguments, what is not built yet (the installer and
// the self-update), the browser opener, the debug lines of the download
// calls, a start-up that asks the service nothing, the second launch, and
// download calls that reach the queue: a second start of a queued product,
// and the models a launch asks for.

#include "installer/backend/Backend.h"
#include "installer/tests/support/CapturedLog.h"
#include "installer/tests/support/Catalogue.h"
#include "installer/tests/support/Downloads.h"
#include "installer/tests/support/TestServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

namespace velk::installer
{
namespace
{
// Each row pairs a raw text with the outcome it must have. decodeCall gives either a call or
// nothing, and on refusal fills the failure reply that would go back to the page.
TEST(Bridge, TheCallDecoderRefusesWhatIsNotACall)
{
    const struct
    {
        const char* text;
        // Once a usable id has been read, a refusal still carries it, as with 7 for the wrong
        // arguments of Login, so the page can match the answer to its call. Without an integer id
        // the reply has none: the text "4" does not count as one.
        std::optional<int64_t> id;
        const char* error; // the start of it; empty: decoded
    } cases[] = {
        {R"({"id": 4, "method": "Init"})", 4, ""},
        {R"({"id": 5, "method": "Login", "args": ["a@b.c", "p"]})", 5, ""},
        {R"({"method": "Init"})", std::nullopt, "The call has no id."},
        {R"({"id": "4", "method": "Init"})", std::nullopt, "The call has no id."},
        {R"({"id": 6})", 6, "The call names no operation."},
        {R"({"id": 7, "method": "Login", "args": {"a": 1}})", 7, "The arguments of Login are not a list."},
        {"[]", std::nullopt, "The call is not a JSON object"},
        {"{\"id\": 1, ", std::nullopt, "The call is not a JSON object: "},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        BridgeReply failure;
        const auto call = decodeCall(c.text, failure);
        // The empty text's first character is the terminating zero, so a row without an error
        // expects a decoded call.
        EXPECT_EQ(call.has_value(), c.error[0] == 0);
        if (!call)
        {
            EXPECT_EQ(failure.id, c.id);
            // rfind with position 0 can match only at the very start, so this is a prefix test.
            // Whatever follows the prefix, such as details after "The call is not a JSON object:
            // ", may vary; the full message is printed if the test fails.
            EXPECT_EQ(failure.error.rfind(c.error, 0), 0u) << failure.error;
            EXPECT_NE(encodeReply(failure).find("\"ok\":false"), std::string::npos);
        }
    }
}

TEST(Bridge, OperationsAnswerOrFailWithAText)
{
    testing::TestServer server;
    ASSERT_TRUE(server.running());
    testing::ServedConfig config(server);
    Backend backend(true);
    std::vector<std::string> opened;
    // The opener is replaced before startup, so the addresses are collected here and no browser
    // comes up during the test.
    backend.openAddress = [&opened](const std::string& address) { opened.push_back(address); };
    backend.startup(std::make_shared<Events>(), "1.0.0", "", "");
    const struct
    {
        const char* method;
        // Each list holds the call's arguments in order. A product record is one object inside
        // that list, so {{{"id", "x"}}} stands for [{"id": "x"}].
        Json args;
        bool ok;
        const char* error;
    } cases[] = {
        {"Nothing", Json::array(), false, "Unknown operation Nothing."},
        {"Login", {"only-one"}, false, "Login takes an e-mail address and a password, both texts."},
        {"Login", {1, 2}, false, "Login takes an e-mail address and a password, both texts."},
        {"BrowserNavigateTo", {5}, false, "BrowserNavigateTo takes a path text."},
        {"BrowserNavigateTo", {"/auth/register"}, true, ""},
        {"UpdateRunning", Json::array(), true, ""},
        {"StartDownload", {"x"}, false, "StartDownload takes one product record."},
        {"StartDownload", {{{"id", "x"}}}, false, "No download is known for x."},
        {"StartDownload", {{{"id", 5}}}, false, "The product record has no id."},
        {"PauseDownload", {{{"id", "x"}}}, true, ""},
        {"Install", {{{"installerId", "x"}}}, false, "No completed download of x to install."},
        {"StartQueue", Json::array(), true, ""},
        {"UpdateAvailable", Json::array(), true, ""},
        {"Logout", Json::array(), true, ""},
    };
    // The ids rise by one with each row, so a reply that carried the id of an earlier call would
    // be noticed.
    int64_t id = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.method);
        const auto reply = backend.call({++id, c.method, c.args});
        EXPECT_EQ(reply.id, id);
        EXPECT_EQ(reply.ok, c.ok);
        EXPECT_EQ(reply.error, c.error);
    }
    // The table compares only success and error text; the value itself is checked here. This
    // Backend was constructed with true, and UpdateRunning must answer true.
    EXPECT_EQ(backend.call({99, "UpdateRunning", Json::array()}).result, true);
    // Two rows call BrowserNavigateTo, but the one with the number 5 must be refused before the
    // opener is reached. The accepted path is appended to the site address, giving the service's
    // address followed by /site/auth/register.
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], server.url() + "/site/auth/register");
}

TEST(Bridge, CallsWaitForStartup)
{
    testing::TestServer server;
    ASSERT_TRUE(server.running());
    testing::ServedConfig config(server);
    Backend backend(false);
    // The call runs on a thread of its own because it is expected to block until startup has been
    // made.
    auto answer = std::async(std::launch::async, [&] { return backend.call({1, "UpdateRunning", Json::array()}); });
    // A timeout is the wanted result: after 200 ms the call is still waiting. The check must not
    // be a fatal one, because leaving the test before startup would make the future's destructor
    // wait for a call that nothing releases.
    EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    backend.startup(std::make_shared<Events>(), "1.0.0", "", "");
    EXPECT_TRUE(answer.get().ok);
}

TEST(Bridge, ASecondLaunchFetchesItsBannerAndTellsThePage)
{
    testing::TestServer server;
    ASSERT_TRUE(server.running());
    testing::ServedConfig config(server);
    auto events = std::make_shared<Events>();
    // Fulfilled by the launchArgs message, which is the last one expected. The test waits on it
    // instead of sleeping for a fixed time.
    std::promise<void> launched;
    std::vector<std::string> sent;
    // Guards the list of names, since the sender may be called from a thread other than the
    // test's.
    std::mutex mutex;
    events->setPageSender([&](const std::string& name, const OrderedJson& data) {
        std::lock_guard lock(mutex);
        // The name is stored before the promise is fulfilled, so the list already holds launchArgs
        // when the waiting test wakes. A second launchArgs would make set_value throw.
        sent.push_back(name);
        if (name == "launchArgs")
        {
            EXPECT_TRUE(data.is_null());
            launched.set_value();
        }
    });
    Backend backend(false);
    std::vector<std::string> queued;
    // Replaces the step that queues models, so the test sees which ones were asked for and nothing
    // is downloaded.
    backend.queueModels = [&queued](const std::vector<File>& models, const std::string&) {
        for (const auto& m : models)
            queued.push_back(m.id);
    };
    backend.startup(events, "1.0.0", "", "");
    // The first option names two models, of which only ggml-tiny.bin is in the list. The second
    // points at a banner served by the test service, so fetching it needs no outside network.
    backend.onSecondInstanceLaunch({"-aimodel=ggml-tiny.bin,unknown.bin", "-adurl=" + server.url() + "/ads/complete.json"},
                                   "/usr/bin");
    ASSERT_EQ(launched.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    std::lock_guard lock(mutex);
    // The order matters as well as the content: the banner must have been sent to the page before
    // launchArgs.
    EXPECT_EQ(sent, (std::vector<std::string>{"adBanner", "launchArgs"}));
    EXPECT_EQ(queued, std::vector<std::string>{"ggml-tiny.bin"});
}

TEST(Bridge, StartupAsksNothingAndTheDownloadCallsWriteTheirLines)
{
    testing::TestServer server;
    ASSERT_TRUE(server.running());
    testing::ServedConfig config(server);
    auto log = std::make_shared<testing::CapturedLog>();
    setLogSink(log);
    Backend backend(false);
    backend.startup(std::make_shared<Events>(), "1.0.0", "", "");
    // Checked right after startup and before any call is made, so a request found here could only
    // come from startup itself.
    EXPECT_TRUE(server.requests().empty()) << server.requests().dump();

    // The path sits in the nested downloadFile, and the line of StopDownload must quote it from
    // there. The other three lines do not depend on the record.
    const Json record{{"id", "x"}, {"downloadFile", {{"installerId", "x"}, {"filePath", "/downloads/x/X.pkg"}}}};
    const struct
    {
        const char* method;
        const char* line;
    } cases[] = {
        {"PauseDownload", "[BACKEND] Pause Download called!\n"},
        {"ResumeDownload", "[BACKEND] Resume Download called!\n"},
        {"StopDownload", "[BACKEND] CancelDownload called!, filepath: /downloads/x/X.pkg\n"},
        {"RemoveFromQueue", "[BACKEND] RemoveFromQueue called!\n"},
    };
    int64_t id = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.method);
        const auto reply = backend.call({++id, c.method, Json::array({record})});
        EXPECT_EQ(reply.id, id);
        EXPECT_NE(log->text().find(c.line), std::string::npos) << log->text();
        // Nothing was queued, so whether the first three calls succeed is left open; their id and
        // log line are what counts. RemoveFromQueue must succeed and answer with the status
        // stopped.
        if (std::string(c.method) == "RemoveFromQueue")
        {
            EXPECT_TRUE(reply.ok) << reply.error;
            EXPECT_EQ(reply.result["status"], "stopped") << "also for a record that was not queued";
        }
    }
    // Ends the capture, so that later tests do not write into this test's log.
    setLogSink(nullptr);
}

TEST(Bridge, ASecondLaunchWithoutArgumentsOnlyTellsThePage)
{
    testing::TestServer server;
    ASSERT_TRUE(server.running());
    testing::ServedConfig config(server);
    auto events = std::make_shared<Events>();
    std::promise<void> launched;
    std::vector<std::string> sent;
    std::mutex mutex;
    events->setPageSender([&](const std::string& name, const OrderedJson&) {
        std::lock_guard lock(mutex);
        sent.push_back(name);
        if (name == "launchArgs")
            launched.set_value();
    });
    Backend backend(false);
    // Adds up the models over all calls of queueModels, so the test passes whether it is called
    // with an empty list or not at all.
    size_t queued = 0;
    backend.queueModels = [&queued](const std::vector<File>& models, const std::string&) { queued += models.size(); };
    backend.startup(events, "1.0.0", "", "");
    backend.onSecondInstanceLaunch({}, "/usr/bin");
    ASSERT_EQ(launched.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
    std::lock_guard lock(mutex);
    // Comparing the whole list also rules out an adBanner message, not just a missing launchArgs.
    EXPECT_EQ(sent, std::vector<std::string>{"launchArgs"});
    EXPECT_EQ(queued, 0u);
    EXPECT_TRUE(server.requests().empty()) << "no banner is fetched";
}

TEST(Bridge, ASecondStartOfAQueuedProductAndTheModelsALaunchAsksForReachTheQueue)
{
    testing::TestServer server;
    ASSERT_TRUE(server.running());
    testing::ServedConfig config(server);
    // Points the data folder into the temporary one before the Backend exists, so the model is
    // installed there and not in the user's own data.
    const auto data = config.folder.file("data");
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    auto log = std::make_shared<testing::CapturedLog>();
    setLogSink(log);
    // One product whose installers come slowly, and one model.
    auto catalogue = testing::syntheticCatalogue(1, 1);
    const auto slow = config.folder.file("slow.bin"), model = config.folder.file("model.bin");
    testing::writeBytes(slow, std::string(40000, 's'));
    const auto modelBytes = testing::randomBytes(3000, 8);
    testing::writeBytes(model, modelBytes);
    // The loop works on references and changes the catalogue in place. Every installer gets its
    // own path, built from its id, while all of them share one slow source. It must run before the
    // catalogue is dumped into the service's answer below.
    for (auto& installer : catalogue["data"]["products"]["data"][0]["attributes"]["versions"][0]["installer"])
    {
        const std::string path = "/files/" + installer["id"].get<std::string>() + "/slow.bin";
        installer["downloadURL"] = server.url() + path;
        server.control({{"serve", {{"path", path}, {"source", slow}, {"rate", 20000}}}});
    }
    server.control({{"path", "/graphql"}, {"body", catalogue.dump()}});
    server.control({{"serve", {{"path", "/models/ggml-base.bin"}, {"source", model}}}});
    {
        // The inner block destroys the Backend while the log sink and the data folder variable are
        // still in place.
        Backend backend(false);
        backend.startup(std::make_shared<Events>(), "1.0.0", "", "");
        // Startup asks the service nothing, so the catalogue has to be fetched by a later call.
        // Init is therefore made before the first StartDownload, which refuses ids it does not
        // know.
        ASSERT_TRUE(backend.call({1, "Init", Json::array()}).ok);
        ASSERT_TRUE(backend.call({2, "StartQueue", Json::array()}).ok);
        const auto start = [&](int64_t id, const char* product) {
            return backend.call({id, "StartDownload", Json::array({{{"id", product}}})});
        };
        EXPECT_TRUE(start(3, "0-0-Win64").ok);
        EXPECT_TRUE(start(4, "0-0-MacOS").ok); // waits behind the first
        EXPECT_EQ(log->text().find("Error starting download"), std::string::npos) << log->text();
        const auto again = start(5, "0-0-MacOS");
        EXPECT_TRUE(again.ok);
        // The result is written out and parsed again so that textOf is given a plain Json.
        EXPECT_EQ(textOf(Json::parse(again.result.dump()), "status"), "queued") << "the stored entry answers";
        EXPECT_NE(log->text().find("Error starting download: false\n"), std::string::npos) << log->text();

        // The editor asks for an unknown file and a listed model: only the
        // listed one is fetched, from the models address, once the product
        // downloads ahead of it are stopped.
        backend.onSecondInstanceLaunch({"-aimodel=a.bin,ggml-base.bin"}, "/usr/bin");
        backend.call({6, "StopDownload", Json::array({{{"id", "0-0-Win64"}}})});
        backend.call({7, "RemoveFromQueue", Json::array({{{"id", "0-0-MacOS"}}})});
        const auto installed = std::filesystem::path(data) / "Velk Digital" / "AIModels" / "ggml-base.bin";
        // Waits at most 200 times 50 ms, about ten seconds, and stops as soon as the file is
        // there.
        for (int i = 0; i < 200 && !std::filesystem::exists(installed); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // If the file never came, the empty text is compared with the 3000 bytes and the test
        // fails without trying to read a missing file.
        EXPECT_EQ(std::filesystem::exists(installed) ? testing::readText(installed.string()) : "", modelBytes);
        EXPECT_FALSE(server.requestsTo("/models/ggml-base.bin").empty());
        // The expected paths end in slow.bin, ggml-base.bin or graphql, none of which contains
        // a.bin, so a match could only be a request for the unlisted model.
        for (const auto& r : server.requests())
            EXPECT_EQ(r["path"].get<std::string>().find("a.bin"), std::string::npos) << r["path"];
        backend.shutDown();
    }
    setLogSink(nullptr);
    ::unsetenv("XDG_DATA_HOME");
}
} // namespace
} // namespace velk::installer

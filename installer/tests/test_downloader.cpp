// The resumable transfer against the test service's download modes: what a
// partial file becomes, which ranges go out, the connection messages, and
// the response heads the transfer refuses.

#include "installer/backend/downloader/Downloader.h"
#include "installer/tests/support/Downloads.h"

#include <gtest/gtest.h>

#include <set>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velk::installer
{
namespace
{
using namespace testing;

// Covers the status line, Content-Length and Content-Range. A repeated length is accepted if both
// agree, as 5 and 5, and refused if they differ. A range must lie within its total: 0-100/100
// fails because 100 bytes end at position 99. The length of twenty nines is refused because it
// does not fit in 64 bits.
TEST(ResponseHead, NumbersMustBePossible)
{
    const struct
    {
        const char* head;
        // Where this is false the numbers after it are placeholders, since the loop moves on
        // before comparing them.
        bool ok;
        long status;
        int64_t length;              // -1: none
        int64_t first, last, total; // -1: none
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", true, 200, 100, -1, -1, -1},
        {"HTTP/2 206\r\ncontent-range: bytes 40-99/100\r\n\r\n", true, 206, -1, 40, 99, 100},
        {"HTTP/1.1 206 Partial\r\nContent-Range: bytes 0-0/*\r\n\r\n", true, 206, -1, 0, 0, -1},
        {"HTTP/1.1 416 No\r\nContent-Range: bytes */100\r\n\r\n", true, 416, -1, -1, -1, 100},
        {"HTTP/1.1 200 OK\r\n\r\n", true, 200, -1, -1, -1, -1},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\n", true, 200, 5, -1, -1, -1},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", false, 0, 0, 0, 0, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", false, 0, 0, 0, 0, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n", false, 0, 0, 0, 0, 0},
        {"HTTP/1.1 200 OK\r\nContent-Length: 12a\r\n\r\n", false, 0, 0, 0, 0, 0},
        {"HTTP/1.1 206 OK\r\nContent-Range: bytes 50-40/100\r\n\r\n", false, 0, 0, 0, 0, 0},
        {"HTTP/1.1 206 OK\r\nContent-Range: bytes 0-100/100\r\n\r\n", false, 0, 0, 0, 0, 0},
        {"HTTP/1.1 206 OK\r\nContent-Range: items 0-1/2\r\n\r\n", false, 0, 0, 0, 0, 0},
        {"HTTP/1.1 2000 OK\r\n\r\n", false, 0, 0, 0, 0, 0},
        {"HTTP/1.1 099 Low\r\n\r\n", false, 0, 0, 0, 0, 0},
        {"ICY 200 OK\r\n\r\n", false, 0, 0, 0, 0, 0},
        {"", false, 0, 0, 0, 0, 0},
    };
    auto orNone = [](const std::optional<int64_t>& v) { return v.value_or(-1); };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.head);
        std::string error;
        const auto head = parseResponseHead(c.head, error);
        ASSERT_EQ(head.has_value(), c.ok) << error;
        if (!head)
        {
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_EQ(head->status, c.status);
        EXPECT_EQ(orNone(head->contentLength), c.length);
        EXPECT_EQ(orNone(head->rangeFirst), c.first);
        EXPECT_EQ(orNone(head->rangeLast), c.last);
        EXPECT_EQ(orNone(head->rangeTotal), c.total);
    }
}

// A port on which nothing listens (until the service opens it).
int freePort()
{
    // The address is left with port 0, which lets the system choose a free port at bind.
    // getsockname then reads back the choice, and closing the socket leaves the port for the
    // service to open.
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(s);
    // The port is stored in network byte order and has to be turned round before it is used as a
    // number.
    return ntohs(address.sin_port);
}

// Gives each test a running service, 100 known bytes as the source and a partial file beside it.
// With 100 bytes, one byte is one percent, which keeps the expected progress easy to read.
class Transfer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.running());
        writeBytes(source, content);
    }
    // Serves the content at /files/x.bin with the choices.
    DownloadFile serve(Json choices)
    {
        // The caller's choices say only how the service misbehaves; the path and source are added
        // here, so each mode serves the same address.
        choices["path"] = "/files/x.bin";
        choices["source"] = source;
        server.control({{"serve", choices}});
        DownloadFile record;
        record.installerId = "x";
        record.url = server.url() + "/files/x.bin";
        record.status = "running";
        return record;
    }
    // The Range headers of the GET requests in the order they arrived. HEAD requests are left out,
    // since they ask for no bytes.
    std::vector<std::string> ranges()
    {
        std::vector<std::string> sent;
        for (const auto& r : server.requestsTo("/files/x.bin"))
            if (r["method"] == "GET")
                sent.push_back(r["range"]);
        return sent;
    }
    TestServer server;
    testsupport::TemporaryFolder folder{"velk-transfer"};
    const std::string content = randomBytes(100, 7);
    const std::string source = folder.file("source.bin");
    const std::string partial = folder.file("x.bin.part");
    Events events;
    // Holds on to events, so it must be declared after it: members are built in this order and
    // destroyed in reverse.
    EventRecorder recorder{events};
    std::atomic<bool> cancel{false};
    ShortTimings timings{{2000, 10, 30}};
};

TEST_F(Transfer, ServerModesGiveTheWholeContentOrAppendNothing)
{
    const struct
    {
        const char* name;
        Json choices;
        TransferEnd end;
        const char* message;
        bool whole; // else the 40 bytes present stay as they were
    } cases[] = {
        {"range honoured", Json::object(), TransferEnd::completed, "", true},
        {"cut after 7 bytes", {{"cut", 7}}, TransferEnd::completed, "", true},
        {"range ignored", {{"ignoreRange", true}}, TransferEnd::completed, "", true},
        {"500 page", {{"getStatus", 500}}, TransferEnd::failed, "network error", false},
        {"404 page", {{"getStatus", 404}}, TransferEnd::failed, "network error", false},
        {"no length", {{"noLength", true}}, TransferEnd::failed, "network error", false},
        {"range elsewhere", {{"rangeShift", 5}}, TransferEnd::failed, "network error", false},
        {"HEAD 404", {{"headStatus", 404}}, TransferEnd::failed, "network error", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Clears what the service kept from the previous row, so that ranges() returns this row's
        // requests only.
        server.control({{"clear", true}});
        // Every row starts again from the first 40 bytes, whatever the row before left in the
        // file.
        writeBytes(partial, content.substr(0, 40));
        const auto result = runTransfer(serve(c.choices), openPartial(partial), announceTo(events), cancel);
        EXPECT_EQ(result.end, c.end);
        EXPECT_EQ(result.message, c.message);
        // In the row where the range is ignored the service sends all 100 bytes, and the file must
        // not end up as 40 plus 100. After a failure not one byte of an error page may have been
        // added.
        EXPECT_EQ(readText(partial), c.whole ? content : content.substr(0, 40));
        const auto sent = ranges();
        // The transfer sends a HEAD first, and its refusal ends the transfer before any GET goes
        // out.
        if (std::string(c.name) == "HEAD 404")
        {
            EXPECT_TRUE(sent.empty());
        }
        else if (!sent.empty())
        {
            EXPECT_EQ(sent.front(), "bytes=40-");
        }
        // 60 bytes are missing and each answer stops after 7: eight answers bring 56 and a ninth
        // the last 4. The requests start at 40, 47, 54 and so on up to 96.
        if (std::string(c.name) == "cut after 7 bytes")
        {
            // Each further request starts after the last byte written.
            ASSERT_EQ(sent.size(), 9u);
            for (size_t i = 0; i < sent.size(); ++i)
                EXPECT_EQ(sent[i], "bytes=" + std::to_string(40 + 7 * i) + "-");
        }
    }
}

TEST_F(Transfer, ProgressRisesOnePercentAtATimeFromTheResumePoint)
{
    writeBytes(partial, content.substr(0, 40));
    auto record = serve({{"cut", 3}});
    // The record must agree with the 40 bytes already on disk, since the reports are expected to
    // continue from there.
    record.progress = 40;
    ASSERT_EQ(runTransfer(record, openPartial(partial), announceTo(events), cancel).end, TransferEnd::completed);
    std::vector<int> progress;
    // Other events may be recorded as well, and only fileChanged carries the progress compared
    // here.
    for (const auto& e : recorder.all())
        if (e.name == "fileChanged")
            progress.push_back(e.data["progress"]);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100);
    // Strictly greater: the same percentage is not reported twice, even though the transfer needs
    // 20 requests of 3 bytes each.
    for (size_t i = 1; i < progress.size(); ++i)
        EXPECT_GT(progress[i], progress[i - 1]);
    // The resume point 40 is not announced again; the first report comes with the first 3 new
    // bytes.
    EXPECT_EQ(progress.front(), 43);
}

TEST_F(Transfer, TheFileEqualsWhatCurlResumesFromTheSameServer)
{
    const std::string big = randomBytes(300000, 11);
    // Replaces the 100 bytes that SetUp wrote. The source has to be changed before serve() is
    // followed by the transfer.
    writeBytes(source, big);
    writeBytes(partial, big.substr(0, 1000));
    const auto record = serve({{"cut", 65536}});
    ASSERT_EQ(runTransfer(record, openPartial(partial), announceTo(events), cancel).end, TransferEnd::completed);
    // curl continues its own partial copy until it holds the whole file.
    const std::string byCurl = folder.file("curl.bin");
    writeBytes(byCurl, big.substr(0, 1000));
    // With "-C -" curl takes the offset from the size of its own file. Each answer stops after
    // 65536 bytes, so one run is not enough: from 1000 bytes it takes five runs to reach 300000,
    // and 20 is the upper bound.
    for (int i = 0; i < 20 && readText(byCurl).size() < big.size(); ++i)
        (void)std::system(("curl -s -C - -o '" + byCurl + "' '" + record.url + "'").c_str());
    ASSERT_EQ(readText(byCurl).size(), big.size()) << "curl is needed";
    EXPECT_EQ(readText(partial), readText(byCurl));
    EXPECT_EQ(readText(partial), big);
}

TEST_F(Transfer, ALostConnectionShowsItsAttemptsAndAComebackContinues)
{
    for (const bool comesBack : {false, true})
    {
        SCOPED_TRACE(comesBack);
        // A listener of its own that goes away once 50 bytes have arrived.
        const int port = freePort();
        // The extra listener can be opened and closed by itself, while control calls keep going
        // through the service's own address and so work even when this port is shut.
        server.control({{"open", port}});
        writeBytes(partial, "");
        auto record = serve({{"cut", 50}});
        record.url = "http://127.0.0.1:" + std::to_string(port) + "/files/x.bin";
        std::vector<std::string> messages;
        recorder.setHook([&](const SentEvent& e) {
            if (e.name != "fileChanged")
                return;
            // The retry messages also come with progress 50, so the empty list is what limits the
            // closing to the first report. Without it a later message would shut the port again
            // after the comeback.
            if (e.data["progress"] == 50 && messages.empty())
                server.control({{"close", port}});
            // A report without an error object is noted as an empty text, which means the
            // connection is fine.
            messages.push_back(e.data["error"].is_object() ? e.data["error"]["message"].get<std::string>() : "");
            // Reopens the port while the fifth check is being announced, so that a following check
            // finds the service.
            if (comesBack && messages.back() == "Connection lost. Retrying (5/30)")
                server.control({{"open", port}});
        });
        const auto result = runTransfer(record, openPartial(partial), announceTo(events), cancel);
        recorder.setHook(nullptr);
        // The first entry is the report of 50 %. A lasting loss gives 32 messages in all: that
        // one, the unnumbered one and 30 numbered. With the comeback there are nine, ending with
        // the two empty ones.
        std::vector<std::string> expected{"", "Connection lost. Retrying"};
        for (int n = 1; n <= (comesBack ? 5 : 30); ++n)
            expected.push_back("Connection lost. Retrying (" + std::to_string(n) + "/30)");
        if (comesBack)
            expected.insert(expected.end(), {"", ""}); // cleared, then 100 %
        EXPECT_EQ(messages, expected);
        EXPECT_EQ(result.end, comesBack ? TransferEnd::completed : TransferEnd::failed);
        EXPECT_EQ(result.message, comesBack ? "" : "network error");
        // Giving up keeps the 50 bytes received, so a later transfer could continue from them.
        EXPECT_EQ(readText(partial), comesBack ? content : content.substr(0, 50));
        if (!comesBack)
            server.control({{"open", port}}); // for the next round's close
    }
}

TEST_F(Transfer, RequestsThatTimeOutBeforeAByteGoOutOncePerLimit)
{
    // Takes the place of the fixture's timings for this test. The first number is the time limit
    // of one request, 300 ms instead of 2000, well below the stall of the service.
    ShortTimings shortLimit{{300, 10, 30}};
    writeBytes(partial, "");
    const auto record = serve({{"stall", 5}});
    // Nothing else would end this transfer within the test's time, so a second thread cancels it
    // after 1.6 seconds.
    std::thread stopper([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1600));
        cancel = true;
    });
    const auto result = runTransfer(record, openPartial(partial), announceTo(events), cancel);
    stopper.join();
    // The end must be cancelled and not failed: requests that time out while the service still
    // accepts connections have not made the transfer give up.
    EXPECT_EQ(result.end, TransferEnd::cancelled);
    // About 1.6 s / 0.3 s requests, each a new connection after no progress.
    const auto sent = ranges();
    EXPECT_GE(sent.size(), 4u);
    EXPECT_LE(sent.size(), 6u);
    EXPECT_EQ(readText(partial), "");
    // Each request that brought nothing left its connection closed by the
    // downloader at its time-out, long before the service would have sent a
    // byte, and the next went out on a new one; none is held at the end.
    // The service notes a close when it sees it, a moment after the
    // downloader made it: the last one may need that moment.
    const auto gets = server.requestsTo("/files/x.bin");
    const auto allClosed = [&](const Json& connections) {
        for (const auto& r : gets)
        {
            const size_t id = r["connection"].get<size_t>();
            // A connection missing from the list counts as not yet closed. The size is checked
            // first, because at() throws for an index beyond the end.
            if (r["method"] == "GET" && (id >= connections.size() || connections.at(id)["closed"].is_null()))
                return false;
        }
        return true;
    };
    auto connections = server.connections();
    // Asks again at most 100 times at 50 ms, about five seconds, and then lets the checks below
    // report what is still open.
    for (int wait = 0; wait < 100 && !allClosed(connections); ++wait)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        connections = server.connections();
    }
    std::set<int> used;
    for (const auto& r : gets)
    {
        if (r["method"] != "GET")
            continue;
        const int id = r["connection"];
        // insert reports false when the number is already in the set, which means that a
        // connection was used again after a time-out.
        EXPECT_TRUE(used.insert(id).second) << "connection " << id << " carried two requests";
        const auto& c = connections.at(id);
        // Must be fatal, since the next line reads the closing time as a number and would throw on
        // null.
        ASSERT_FALSE(c["closed"].is_null()) << "connection " << id << " is still open";
        // Seconds from the request to the close. About 0.3 is expected; the wide bounds allow for
        // a slow machine, yet 0.9 is still far below the stall.
        const double heldFor = c["closed"].get<double>() - r["time"].get<double>();
        EXPECT_GT(heldFor, 0.1) << id;
        EXPECT_LT(heldFor, 0.9) << id;
    }
}

TEST_F(Transfer, TheRealLimitsCutARequestAtFiveSecondsAndGiveUpThirtySecondsAfterTheConnectionIsLost)
{
    // The program's own limits, not the fixture's short ones.
    ShortTimings real{DownloadTimings{}};
    using Clock = std::chrono::system_clock; // the service's clock too
    // Seconds since the epoch as a fraction, so that times taken here can be subtracted from those
    // the service reports.
    const auto seconds = [](Clock::time_point t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); };
    // A listener that stalls before the body, and goes away once the first
    // range is asked for: that request times out, the next finds no one.
    const int port = freePort();
    server.control({{"open", port}});
    writeBytes(partial, "");
    // The stall is much longer than the five-second limit, so it is the downloader that ends the
    // request.
    auto record = serve({{"stall", 40}});
    record.url = "http://127.0.0.1:" + std::to_string(port) + "/files/x.bin";
    // Lets the closing thread finish even if no GET ever arrives; otherwise the join below would
    // wait for ever.
    std::atomic<bool> done{false};
    // Waits until the first GET is recorded and then shuts the port. The request already under way
    // keeps stalling, and the attempts after it find nothing listening.
    std::thread closer([&] {
        while (!done && ranges().empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        server.control({{"close", port}});
    });
    std::vector<std::pair<double, std::string>> messages;
    // Keeps only reports that carry an error, each with the moment it came, because this test is
    // about their spacing.
    recorder.setHook([&](const SentEvent& e) {
        if (e.name == "fileChanged" && e.data["error"].is_object())
            messages.emplace_back(seconds(Clock::now()), e.data["error"]["message"].get<std::string>());
    });
    const auto result = runTransfer(record, openPartial(partial), announceTo(events), cancel);
    const double ended = seconds(Clock::now());
    recorder.setHook(nullptr);
    // Set before the join, since the thread may still be looking for a request.
    done = true;
    closer.join();

    EXPECT_EQ(result.end, TransferEnd::failed);
    EXPECT_EQ(result.message, "network error");
    const auto gets = server.requestsTo("/files/x.bin");
    Json get;
    for (const auto& r : gets)
        if (r["method"] == "GET")
            get = r;
    ASSERT_TRUE(get.is_object());
    // One message without a number and then 1/30 to 30/30. The loop below relies on this: the
    // index of a message is also its attempt number.
    ASSERT_EQ(messages.size(), 31u);
    // The request is cut, and its connection closed, after 5 seconds.
    const double asked = get["time"];
    // The first message marks the end of the timed-out request, so its distance from the request
    // is the limit itself.
    EXPECT_NEAR(messages.front().first - asked, 5.0, 0.5);
    const auto connection = server.connections().at(get["connection"].get<int>());
    ASSERT_FALSE(connection["closed"].is_null());
    EXPECT_NEAR(connection["closed"].get<double>() - asked, 5.0, 0.5);
    // Then one check a second, 30 of them, and the end with the last.
    EXPECT_EQ(messages.front().second, "Connection lost. Retrying");
    for (size_t n = 1; n < messages.size(); ++n)
    {
        EXPECT_EQ(messages[n].second, "Connection lost. Retrying (" + std::to_string(n) + "/30)");
        EXPECT_NEAR(messages[n].first - messages[n - 1].first, 1.0, 0.15) << n;
    }
    // The single steps may each be off by 0.15 seconds; the sum is checked as well, so that small
    // delays cannot add up unnoticed.
    EXPECT_NEAR(messages.back().first - messages.front().first, 30.0, 1.5);
    // After the thirtieth check the transfer returns at once and does not wait for another
    // interval.
    EXPECT_LT(ended - messages.back().first, 0.5);
}

} // namespace
} // namespace velk::installer

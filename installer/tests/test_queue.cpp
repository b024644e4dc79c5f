// downloads.json and the queue: the file's exact form and what a damaged one
// gives, which download starts, the user's requests, models landing in the
// models folder, and a kill in mid-transfer or mid-write.

#include "installer/backend/downloader/Queue.h"
#include "installer/backend/util/Files.h"
#include "installer/tests/support/Downloads.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// POSIX leaves it to the program to declare this. startChild passes it on, which is how the child
// receives the variables set just before.
extern char** environ;

namespace velk::installer
{
namespace
{
using namespace testing;
using namespace std::chrono_literals;

// Builds a stored record in one expression for the tables below. The error member stays unset and
// is written as null.
DownloadFile entry(std::string id, std::string status, int progress, std::string path, int64_t at, bool model,
                   std::string name, std::string url)
{
    DownloadFile d;
    d.installerId = std::move(id);
    d.status = std::move(status);
    d.progress = progress;
    d.filePath = std::move(path);
    d.queuedAt = at;
    d.isAiModel = model;
    d.name = std::move(name);
    d.url = std::move(url);
    return d;
}

// Covers the three sets, a model beside products, and one record with an error. It mirrors the
// fixture file value for value, so the two must be changed together.
QueueSets fourEntries()
{
    QueueSets sets;
    sets.active["p1"] = entry("p1", "running", 40, "/q/downloads/p1/A.pkg.zip", 1000, false, "",
                              "https://h.invalid/files/A.pkg.zip");
    sets.queued["p2"] = entry("p2", "queued", 0, "/q/downloads/p2/download", 1700000000001, false, "",
                              "https://h.invalid/download?id=6");
    sets.queued["ggml-base.bin"] = entry("ggml-base.bin", "queued", 0, "/q/downloads/models/ggml-base.bin",
                                         1700000000002, true, "Whisper Base (Multilingual)",
                                         "https://h.invalid/models/ggml-base.bin");
    sets.complete["p3"] = entry("p3", "error", 12, "/q/downloads/p3/C.zip", 1700000000000, false, "",
                                "https://h.invalid/C.zip");
    sets.complete["p3"].error = AppError{"network error", "error"};
    return sets;
}

// Comparing bytes rather than parsed values also pins the order of the members and the spacing.
TEST(QueueFile, WritesTheFixtureByteForByteAndReadsItBack)
{
    const auto fixture = readText(fixturesFolder() + "/queue/four-entries.json");
    EXPECT_EQ(serialiseQueue(fourEntries()), fixture);
    // An empty queue still writes its three sets.
    EXPECT_EQ(serialiseQueue({}), R"({"active":{},"queued":{},"complete":{}})");
    std::string error;
    // The folder must be the one the fixture's paths lie in; a stored path outside it would be
    // replaced and the text written again would differ.
    const auto read = parseQueue(fixture, "/q/downloads", error);
    ASSERT_TRUE(read) << error;
    EXPECT_EQ(serialiseQueue(*read), fixture);
}

// A member of the wrong type falls back to its default, so progress "9" becomes 0, while a number
// out of range is clamped, so 400 becomes 100. Entries that are no object or have an empty id are
// dropped. A stored path is not taken over when it leaves the folder: it is worked out again from
// the id and the address. The address is read from "url" or "Url" and written as "Url".
TEST(QueueFile, OutsideValuesAreCheckedMemberByMember)
{
    const struct
    {
        const char* name;
        const char* text;
        const char* expected; // the sets as written again; "" for a refused text
    } cases[] = {
        {"lower-case url", R"({"queued":{"a":{"installerId":"a","url":"http://h/f/x.zip"}}})",
         R"({"active":{},"queued":{"a":{"installerId":"a","error":null,"status":"","progress":0,"filePath":"/d/a/x.zip","queuedAt":0,"isAiModel":false,"name":"","Url":"http://h/f/x.zip"}},"complete":{}})"},
        {"wrong types absent, empty id dropped",
         R"({"active":[],"queued":{"b":{"installerId":"b","status":5,"progress":"9","queuedAt":"x","error":"bad","Url":"http://h/y"},"c":{"installerId":""},"d":7}})",
         R"({"active":{},"queued":{"b":{"installerId":"b","error":null,"status":"","progress":0,"filePath":"/d/b/y","queuedAt":0,"isAiModel":false,"name":"","Url":"http://h/y"}},"complete":{}})"},
        {"stored path outside replaced",
         R"({"complete":{"e":{"installerId":"e","filePath":"/etc/passwd","Url":"http://h/z.bin","progress":400}}})",
         R"({"active":{},"queued":{},"complete":{"e":{"installerId":"e","error":null,"status":"","progress":100,"filePath":"/d/e/z.bin","queuedAt":0,"isAiModel":false,"name":"","Url":"http://h/z.bin"}}})"},
        {"address naming no file",
         R"({"active":{"f":{"installerId":"f","filePath":"/d/f/k","Url":"http://h/.."}}})",
         R"({"active":{"f":{"installerId":"f","error":null,"status":"","progress":0,"filePath":"","queuedAt":0,"isAiModel":false,"name":"","Url":"http://h/.."}},"queued":{},"complete":{}})"},
        {"not an object", "[1,2]", ""},
        {"damaged", R"({"active":{"a":)", ""},
        {"too deep", (std::string(100, '[') + std::string(100, ']')).c_str(), ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string error;
        const auto sets = parseQueue(c.text, "/d", error);
        // An empty expected text marks a case that must be refused as a whole, not read in part.
        ASSERT_EQ(sets.has_value(), c.expected[0] != 0) << error;
        if (sets)
        {
            EXPECT_EQ(serialiseQueue(*sets), c.expected);
        }
    }
}

// A product's path is folder, id, then the last segment of the address; a model goes to the shared
// models folder instead. Query and fragment are cut before the last segment is taken: for
// "/f/.?x=/y" that segment is ".", which is refused, not the "y" after the slash in the query. The
// id becomes a folder name, so an empty one, ".." or one with a slash is refused too.
TEST(QueueFile, OutputPathsStayInTheDownloadFolder)
{
    const struct
    {
        const char* id;
        const char* url;
        bool model;
        const char* path; // "" : invalid
    } cases[] = {
        {"5", "https://h/download?id=5", false, "/d/5/download"},
        {"6", "https://h/download?id=6", false, "/d/6/download"},
        {"7", "https://h/f/X.pkg.zip#part", false, "/d/7/X.pkg.zip"},
        {"ggml-base.bin", "https://h/models/ggml-base.bin", true, "/d/models/ggml-base.bin"},
        {"..", "https://h/f/x.zip", false, ""},
        {"a/b", "https://h/f/x.zip", false, ""},
        {"", "https://h/f/x.zip", false, ""},
        {"8", "https://h/f/..", false, ""},
        {"9", "https://h/f/", false, ""},
        {"10", "https://h", false, ""},
        {"11", "https://h/f/.?x=/y", false, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.url);
        DownloadFile d;
        d.installerId = c.id;
        d.url = c.url;
        d.isAiModel = c.model;
        EXPECT_EQ(outputPath(d, "/d"), c.path);
    }
}

// A configuration folder with its download folders, and files on the service.
class QueueTest : public ::testing::Test
{
protected:
    // Creating the models folder also creates the download folder above it. XDG_DATA_HOME is
    // pointed into the temporary folder so that installed models land there and not among the
    // user's own data.
    void SetUp() override
    {
        ASSERT_TRUE(server.running());
        std::filesystem::create_directories(downloads + "/models");
        ::setenv("XDG_DATA_HOME", folder.file("data").c_str(), 1);
    }
    // The variable belongs to the whole process and would otherwise still name this test's folder
    // in later tests.
    void TearDown() override { ::unsetenv("XDG_DATA_HOME"); }
    // Serves bytes at /files/<name>; returns the address.
    std::string serve(const std::string& name, const std::string& bytes, Json choices = Json::object())
    {
        // The prefix keeps the service's copy apart from downloads.json and the downloads folder,
        // which share this temporary folder. Serving a name again overwrites the earlier copy.
        const auto source = folder.file("source-" + name);
        writeBytes(source, bytes);
        choices["path"] = "/files/" + name;
        choices["source"] = source;
        server.control({{"serve", choices}});
        return server.url() + "/files/" + name;
    }
    // Sets just the id and the address, the two values these tests hand in; a record's state and
    // queue position are checked as the queue reports them.
    DownloadFile product(const std::string& id, const std::string& url)
    {
        DownloadFile d;
        d.installerId = id;
        d.url = url;
        return d;
    }
    // Successive calls use the same queue file and folder, so a second queue sees what the first
    // left behind, as at the next launch.
    std::unique_ptr<DownloadQueue> makeQueue()
    {
        return std::make_unique<DownloadQueue>(queueFile, downloads, events);
    }
    // Events already recorded count too. If an id reached the status earlier in the same test,
    // this returns at once, so it cannot be used to wait for a second occurrence.
    bool waitStatus(const std::string& id, const std::string& status, std::chrono::milliseconds within = 10s)
    {
        return recorder.waitFor([&](const SentEvent& e) { return isStatus(e, id, status); }, within);
    }
    TestServer server;
    // Declared before the two paths, which are built from it as the members are initialised; the
    // events likewise come before the recorder that refers to them.
    testsupport::TemporaryFolder folder{"velk-queue"};
    const std::string downloads = folder.file("downloads");
    const std::string queueFile = folder.file("downloads.json");
    std::shared_ptr<Events> events = std::make_shared<Events>();
    EventRecorder recorder{*events};
    ShortTimings timings{{2000, 10, 30}};
    // Passed to startup as the list of products, so stored entries in these tests are never listed
    // ones.
    std::vector<File> noFiles;
};

TEST_F(QueueTest, ARefusedAddLeavesTheFileAsItWas)
{
    QueueSets sets;
    // The paused entry holds the single slot, so startup begins no transfer and the file stays
    // still while the loop compares it.
    sets.active["a"] = entry("a", "paused", 3, "", 10, false, "", server.url() + "/files/a.bin");
    sets.queued["q"] = entry("q", "queued", 0, "", 11, false, "", server.url() + "/files/q.bin");
    sets.complete["c"] = entry("c", "completed", 100, "", 12, false, "", server.url() + "/files/c.bin");
    writeBytes(queueFile, serialiseQueue(sets));
    auto queue = makeQueue();
    queue->startup(noFiles);
    // Read after startup, which may write the file itself; comparing with the text written above
    // could then fail for that reason.
    const auto before = readText(queueFile);
    // One id from each of the three sets, then an empty one.
    for (const char* id : {"a", "q", "c", ""})
    {
        SCOPED_TRACE(id);
        const auto [record, added] = queue->startDownload(product(id, server.url() + "/files/new.bin"));
        EXPECT_FALSE(added);
        EXPECT_EQ(readText(queueFile), before);
    }
}

// One download is active at a time, and the queued entry with the smallest queuedAt is next. In
// the first case b has 20 and a has 30; going by id would pick a, so b starting shows that the
// time decides.
TEST_F(QueueTest, WhatStartsFirst)
{
    // The rate slows the transfer so that the snapshot after startup still finds it running.
    const auto url = serve("o.bin", randomBytes(50, 1), {{"rate", 200}});
    const struct
    {
        const char* name;
        // Filled in the order active, queued, complete.
        QueueSets sets;
        const char* starts; // "" : nothing
    } cases[] = {
        {"smaller queuedAt first",
         {{}, {{"b", entry("b", "queued", 0, "", 20, false, "", url)}, {"a", entry("a", "queued", 0, "", 30, false, "", url)}}, {}},
         "b"},
        {"a running entry comes back at the head",
         {{{"r", entry("r", "running", 10, "", 99, false, "", url)}},
          {{"b", entry("b", "queued", 0, "", 1700000000000, false, "", url)}},
          {}},
         "r"},
        {"paused keeps the slot",
         {{{"p", entry("p", "paused", 10, "", 5, false, "", url)}}, {{"b", entry("b", "queued", 0, "", 20, false, "", url)}}, {}},
         ""},
        {"an unlisted failed entry frees the slot",
         {{{"gone", entry("gone", "error", 10, "", 5, false, "", url)}}, {{"b", entry("b", "queued", 0, "", 20, false, "", url)}}, {}},
         "b"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        writeBytes(queueFile, serialiseQueue(c.sets));
        // Made anew for each case and destroyed at the end of it, so an old queue cannot write
        // over the next case's file.
        auto queue = makeQueue();
        queue->startup(noFiles);
        const auto sets = queue->snapshot();
        if (c.starts[0] == 0)
        {
            ASSERT_EQ(sets.active.size(), 1u);
            EXPECT_EQ(sets.active.begin()->second.status, "paused");
            continue;
        }
        ASSERT_EQ(sets.active.count(c.starts), 1u);
        EXPECT_EQ(sets.active.at(c.starts).status, "running");
        if (std::string(c.starts) == "r")
        {
            // An interrupted entry goes back to the queue with queuedAt 1000 in place of its
            // stored 99. That is far below the other entry's 1700000000000, so it is picked first.
            EXPECT_EQ(sets.active.at("r").queuedAt, 1000);
        }
        if (c.sets.active.count("gone"))
        {
            EXPECT_EQ(sets.complete.at("gone").status, "error");
            // A wait of zero still succeeds, because the change was sent during startup and is
            // already recorded.
            EXPECT_TRUE(recorder.waitFor([](const SentEvent& e) { return isStatus(e, "gone", "error"); }, 0ms));
        }
    }
}

TEST_F(QueueTest, AnAddressNamingNoFileIsAnErrorAndWritesNothing)
{
    auto queue = makeQueue();
    queue->startup(noFiles);
    queue->startDownload(product("bad", server.url() + "/files/"));
    const auto sets = queue->snapshot();
    // Read straight after the call and without a wait: the address is judged within startDownload.
    // The failed entry sits in the active set, not the complete one.
    ASSERT_EQ(sets.active.count("bad"), 1u);
    EXPECT_EQ(sets.active.at("bad").status, "error");
    EXPECT_EQ(sets.active.at("bad").error->message, "Invalid download address");
    EXPECT_TRUE(std::filesystem::is_empty(downloads + "/models"));
    // The one entry is the models folder made in SetUp, so no folder was created for the id "bad".
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(downloads), {}), 1);
}

// Both addresses name a file "download"; the folder named after the id is what keeps them from
// overwriting each other.
TEST_F(QueueTest, TwoAddressesEndingAlikeGetFilesOfTheirOwn)
{
    const auto five = randomBytes(300, 5), six = randomBytes(200, 6);
    const auto source5 = folder.file("five"), source6 = folder.file("six");
    writeBytes(source5, five);
    writeBytes(source6, six);
    server.control({{"serve", {{"path", "/a/download"}, {"source", source5}}}});
    auto queue = makeQueue();
    queue->startup(noFiles);
    queue->startDownload(product("5", server.url() + "/a/download?id=5"));
    // The service has one source per path, so the first transfer must be finished before the
    // source is exchanged.
    ASSERT_TRUE(waitStatus("5", "completed"));
    server.control({{"serve", {{"path", "/a/download"}, {"source", source6}}}});
    queue->startDownload(product("6", server.url() + "/a/download?id=6"));
    ASSERT_TRUE(waitStatus("6", "completed"));
    EXPECT_EQ(readText(downloads + "/5/download"), five);
    EXPECT_EQ(readText(downloads + "/6/download"), six);
}

// Takes one product through its states in sequence; the steps build on each other. The partial
// file left by the pause feeds the resume, and the finished file feeds the deletion.
TEST_F(QueueTest, PauseContinueCancelDeleteAndAbort)
{
    const auto slow = randomBytes(4000, 2);
    const auto url = serve("X.pkg.zip", slow, {{"rate", 4000}});
    auto queue = makeQueue();
    queue->startup(noFiles);
    queue->startDownload(product("x", url));
    // Ten percent of 4000 bytes is about 400, so the partial file holds something to continue from
    // when the pause comes.
    ASSERT_TRUE(recorder.waitFor([](const SentEvent& e) { return e.data.value("progress", 0) >= 10; }, 5s));
    const auto paused = queue->pauseDownload("x");
    EXPECT_EQ(paused.status, "paused");
    // Another download waits while the paused one keeps the slot.
    const auto other = serve("y.bin", randomBytes(100, 3));
    EXPECT_TRUE(queue->startDownload(product("y", other)).second);
    // Gives the second download time to start if the paused one did not keep the slot; an
    // immediate check would prove little.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(queue->snapshot().active.count("y"), 0u);
    EXPECT_EQ(queue->removeFromQueue("y").status, "stopped");
    EXPECT_EQ(queue->snapshot().queued.size(), 0u);

    // Continue: from the partial file's size.
    const auto partSize = std::filesystem::file_size(downloads + "/x/X.pkg.zip.part");
    ASSERT_GT(partSize, 0u);
    // Removes the slow answer and the recorded requests, so the requests looked at below belong to
    // the resumed transfer.
    server.control({{"clear", true}});
    serve("X.pkg.zip", slow);
    // The address passed here is no usable one, and the transfer still completes: the queue goes
    // by the address it stored.
    const auto resumed = queue->resumeDownload(product("x", "ignored"));
    EXPECT_EQ(resumed.queuedAt, 1000);
    ASSERT_TRUE(waitStatus("x", "completed"));
    const auto gets = server.requestsTo("/files/X.pkg.zip");
    ASSERT_FALSE(gets.empty());
    // The last request is the one examined, since others may come before the actual transfer. The
    // open-ended range asks for what follows the bytes already on disk.
    EXPECT_EQ(gets.back()["range"], "bytes=" + std::to_string(partSize) + "-");
    EXPECT_EQ(readText(downloads + "/x/X.pkg.zip"), slow);

    // Delete a completed one: its file and what was unpacked from it.
    writeBytes(downloads + "/x/X.pkg", "unpacked");
    // The unpacked file has the archive's name without ".zip". It is written by hand above, as
    // nothing in this test unpacks.
    EXPECT_EQ(queue->deleteFile("x").status, "stopped");
    EXPECT_FALSE(std::filesystem::exists(downloads + "/x/X.pkg.zip"));
    EXPECT_FALSE(std::filesystem::exists(downloads + "/x/X.pkg"));
    EXPECT_TRUE(queue->snapshot().complete.empty());

    // Cancel a running one.
    serve("X.pkg.zip", slow, {{"rate", 4000}});
    // Events of the earlier download of x are still recorded, so waiting for a status would
    // succeed at once. Counting new events shows that this transfer is under way.
    const auto seen = recorder.all().size();
    queue->startDownload(product("x", url));
    while (recorder.all().size() < seen + 3)
        std::this_thread::sleep_for(10ms);
    writeBytes(downloads + "/x/X.pkg", "unpacked");
    EXPECT_EQ(queue->cancelDownload("x").status, "stopped");
    // Leaves time for a transfer still winding down to write again, which the checks for the files
    // below would then notice.
    std::this_thread::sleep_for(200ms);
    for (const char* name : {"X.pkg.zip", "X.pkg.zip.part", "X.pkg"})
        EXPECT_FALSE(std::filesystem::exists(downloads + "/x/" + name)) << name;
    EXPECT_TRUE(queue->snapshot().active.empty());
    // The page may not steer a removal to a path of its choice.
    writeBytes(folder.file("keep"), "k");
    // An unknown id gives an empty record. Removal works from entries the queue holds, not from
    // what the caller passes.
    EXPECT_TRUE(queue->cancelDownload("unknown").installerId.empty());
    EXPECT_TRUE(std::filesystem::exists(folder.file("keep")));
}

TEST_F(QueueTest, APartialFileContinuesPercentByPercentAndEndsWithDownloadComplete)
{
    // 40 of 100 bytes are there; the service sends one byte per response.
    const auto bytes = randomBytes(100, 12);
    const auto url = serve("h.bin", bytes, {{"cut", 1}});
    std::filesystem::create_directories(downloads + "/h");
    // The partial file must carry the final name plus ".part" in the folder named after the id;
    // that is where the queue looks for bytes to continue from.
    writeBytes(downloads + "/h/h.bin.part", bytes.substr(0, 40));
    auto queue = makeQueue();
    queue->startup(noFiles);
    queue->startDownload(product("h", url));
    // The completed record is the last thing the transfer sends.
    ASSERT_TRUE(recorder.waitFor([](const SentEvent& e) { return isStatus(e, "h", "completed"); }, 20s));
    EXPECT_EQ(readText(downloads + "/h/h.bin"), bytes);
    std::vector<std::string> ranges;
    for (const auto& r : server.requestsTo("/files/h.bin"))
        if (r["method"] == "GET")
            ranges.push_back(r["range"]);
    ASSERT_FALSE(ranges.empty());
    // With 40 bytes present the first one missing has offset 40, since byte ranges count from 0.
    EXPECT_EQ(ranges.front(), "bytes=40-");
    // One "running" change per percent from 41 to 100, all before
    // "downloadComplete", and the completed record after it.
    std::vector<int> percents;
    int completeAt = -1, lastRunningAt = -1, completedAt = -1;
    const auto sent = recorder.all();
    // Positions in the recorded list serve as the order of events. Running changes with progress 0
    // are left out, so one sent before any progress is known does not disturb the list of
    // percents.
    for (int i = 0; i < int(sent.size()); ++i)
    {
        if (sent[i].name == "downloadComplete")
            completeAt = i;
        else if (isStatus(sent[i], "h", "running") && sent[i].data.value("progress", 0) > 0)
        {
            percents.push_back(sent[i].data["progress"]);
            lastRunningAt = i;
        }
        else if (isStatus(sent[i], "h", "completed"))
            completedAt = i;
    }
    std::vector<int> expected;
    for (int p = 41; p <= 100; ++p)
        expected.push_back(p);
    // Comparing whole lists catches a percent that is missing, sent twice or out of order. With
    // 100 bytes and one byte per answer, each byte received is one percent: 60 bytes, 60 changes.
    EXPECT_EQ(percents, expected);
    EXPECT_LT(lastRunningAt, completeAt);
    EXPECT_GT(completedAt, completeAt);
}

TEST_F(QueueTest, ModelsLandInTheModelsFolder)
{
    const auto base = randomBytes(3000, 4), tiny = randomBytes(1000, 5);
    serve("ggml-base.bin", base);
    serve("ggml-tiny.bin", tiny);
    const auto models = folder.file("data") + "/Velk Digital/AIModels";
    std::filesystem::create_directories(models);
    // An existing file of the same name must be replaced by the new download.
    writeBytes(models + "/ggml-base.bin", "an older model");
    auto queue = makeQueue();
    queue->startup(noFiles);
    // The queue builds a model's address from the base passed to addModels and the id, so
    // "ggml-base.bin" is fetched from "/files/ggml-base.bin". The id is also the file name on
    // disk.
    File b, t;
    b.id = "ggml-base.bin";
    b.name = "Whisper Base (Multilingual)";
    t.id = "ggml-tiny.bin";
    t.name = "Whisper Tiny (Multilingual)";
    // Two launches, each asking for a model.
    queue->addModels({b}, server.url() + "/files");
    queue->addModels({t}, server.url() + "/files");
    // Waiting for the second model is enough: with one slot, its transfer starts after the first
    // model's has ended.
    ASSERT_TRUE(recorder.waitFor([](const SentEvent& e) { return isStatus(e, "ggml-tiny.bin", "completed"); }, 10s));
    EXPECT_EQ(readText(models + "/ggml-base.bin"), base);
    EXPECT_EQ(readText(models + "/ggml-tiny.bin"), tiny);
    // The model is moved, so no copy stays among the downloads.
    EXPECT_FALSE(std::filesystem::exists(downloads + "/models/ggml-base.bin"));
    // aiModelDownloadComplete, then the last fileChanged says "installed".
    const auto sent = recorder.all();
    int completeAt = -1, lastChangeAt = -1;
    for (int i = 0; i < int(sent.size()); ++i)
    {
        // Both models send the same kinds of events; without this filter the positions could
        // belong to the other one.
        if (sent[i].data.value("installerId", "") != "ggml-base.bin")
            continue;
        if (sent[i].name == "aiModelDownloadComplete")
            completeAt = i;
        if (sent[i].name == "fileChanged")
            lastChangeAt = i;
    }
    ASSERT_GE(completeAt, 0);
    ASSERT_GT(lastChangeAt, completeAt);
    EXPECT_EQ(sent[lastChangeAt].data["status"], "completed");
    // The error member also carries good news: the status is "completed" and the severity tells
    // the page that this is a success message.
    EXPECT_EQ(sent[lastChangeAt].data["error"]["message"], "Model installed");
    EXPECT_EQ(sent[lastChangeAt].data["error"]["severity"], "success");

    // At shut-down only the product stays in the complete set.
    queue->startDownload(product("p", serve("p.bin", "product")));
    ASSERT_TRUE(waitStatus("p", "completed"));
    queue->shutDown();
    std::string error;
    // Reads the file itself, since what counts is the state the next launch will find. The two
    // models are gone from it and the product remains.
    const auto kept = parseQueue(readText(queueFile), downloads, error);
    ASSERT_TRUE(kept);
    ASSERT_EQ(kept->complete.size(), 1u);
    EXPECT_EQ(kept->complete.count("p"), 1u);
}

TEST_F(QueueTest, AModelThatCannotBeMovedKeepsItsDownloadUntilCancelled)
{
    const auto bytes = randomBytes(500, 9);
    serve("ggml-base.bin", bytes);
    std::filesystem::create_directories(folder.file("data") + "/Velk Digital");
    // A plain file now has the name of the models folder, so the folder cannot be created and the
    // move fails after a complete download.
    writeBytes(folder.file("data") + "/Velk Digital/AIModels", "a file, not a folder");
    auto queue = makeQueue();
    queue->startup(noFiles);
    File b;
    b.id = "ggml-base.bin";
    b.name = "Whisper Base (Multilingual)";
    queue->addModels({b}, server.url() + "/files");
    // The message is checked along with the status, to tell a failed installation from a failed
    // transfer.
    ASSERT_TRUE(recorder.waitFor(
        [](const SentEvent& e) {
            return isStatus(e, "ggml-base.bin", "error") && e.data["error"]["message"] == "Error installing file";
        },
        10s));
    EXPECT_EQ(readText(downloads + "/models/ggml-base.bin"), bytes);
    // The entry stays active after the failure, so cancelDownload can still find it and remove the
    // downloaded file.
    EXPECT_EQ(queue->snapshot().active.count("ggml-base.bin"), 1u);
    queue->cancelDownload("ggml-base.bin");
    EXPECT_FALSE(std::filesystem::exists(downloads + "/models/ggml-base.bin"));
    EXPECT_TRUE(queue->snapshot().active.empty());
}
// The queue in a process of its own, started from this test program with
// VELK_QUEUE_CHILD set, and killed with SIGKILL by the test.
struct QueueChild
{
    // Runs before main, as this is the constructor of a global object. In the normal test process
    // the variable is missing and it returns at once; in a child it never returns, so no test runs
    // there.
    QueueChild()
    {
        const char* mode = std::getenv("VELK_QUEUE_CHILD");
        if (mode == nullptr)
            return;
        const std::string folder = std::getenv("VELK_QUEUE_FOLDER");
        const std::string url = std::getenv("VELK_QUEUE_URL");
        DownloadQueue queue(folder + "/downloads.json", folder + "/downloads", std::make_shared<Events>());
        std::vector<File> none;
        queue.startup(none);
        // In "writes" mode 50 ids, "0" to "49", are added in quick succession, so a kill is likely
        // to hit a write of the queue file. Otherwise a single download "big" is started.
        for (int i = 0; i < (std::string(mode) == "writes" ? 50 : 1); ++i)
        {
            DownloadFile d;
            d.installerId = std::string(mode) == "writes" ? std::to_string(i) : "big";
            d.url = url;
            queue.startDownload(d);
        }
        // Keeps the queue alive until the kill. Returning would destroy it in good order and then
        // go on to run the tests.
        for (;;)
            ::pause();
    }
} queueChild;

// The variables are set in this process and inherited by the child. The mode is removed again
// afterwards; the other two may stay, since they are read only when the mode is set. Returns -1 if
// the start fails.
pid_t startChild(const std::string& mode, const std::string& folder, const std::string& url)
{
    ::setenv("VELK_QUEUE_CHILD", mode.c_str(), 1);
    ::setenv("VELK_QUEUE_FOLDER", folder.c_str(), 1);
    ::setenv("VELK_QUEUE_URL", url.c_str(), 1);
    // On Linux this link names the running program, so the child is this same test binary wherever
    // it was started from.
    char self[] = "/proc/self/exe";
    char* argv[] = {self, nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, self, nullptr, nullptr, argv, environ) != 0)
        pid = -1;
    ::unsetenv("VELK_QUEUE_CHILD");
    return pid;
}

// SIGKILL cannot be caught, so the child has no chance to tidy up or finish a write. Waiting for
// it makes sure that it is gone before its files are examined, and leaves no zombie.
void killNow(pid_t pid)
{
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

TEST_F(QueueTest, AKillInMidTransferResumesFromThePartialFileAtTheNextStart)
{
    // 100 MiB is large enough that the transfer is still far from its end when the kill comes,
    // shortly after the partial file reaches 10 MiB.
    const auto content = randomBytes(100 << 20, 21);
    const auto url = serve("big.bin", content, {{"rate", 20 << 20}});
    const auto partial = downloads + "/big/big.bin.part";
    const pid_t child = startChild("transfer", folder.path().string(), url);
    ASSERT_GT(child, 0);
    // Polls for at most 500 times 10 ms, about five seconds. The existence check comes first
    // because asking for the size of a missing file would throw.
    for (int i = 0; i < 500 && (!std::filesystem::exists(partial) || std::filesystem::file_size(partial) < (10 << 20)); ++i)
        std::this_thread::sleep_for(10ms);
    killNow(child);
    const auto size = std::filesystem::file_size(partial);
    ASSERT_GT(size, 0u) << server.requests().dump() << readText(queueFile);
    // A partial file as large as the content would mean that the transfer was through and nothing
    // was interrupted.
    ASSERT_LT(size, content.size());

    server.control({{"clear", true}});
    serve("big.bin", content);
    auto queue = makeQueue();
    queue->startup(noFiles);
    EXPECT_EQ(queue->snapshot().active.at("big").queuedAt, 1000);
    std::string error;
    // The new position must be in the file as well as in memory, so that another kill right now
    // would still leave the entry at the head.
    const auto stored = parseQueue(readText(queueFile), downloads, error);
    ASSERT_TRUE(stored) << error;
    EXPECT_EQ(stored->active.at("big").queuedAt, 1000);
    ASSERT_TRUE(waitStatus("big", "completed", 60s));
    const auto gets = server.requestsTo("/files/big.bin");
    ASSERT_FALSE(gets.empty());
    EXPECT_EQ(gets[1]["range"], "bytes=" + std::to_string(size) + "-"); // after the HEAD
    // Compared inside EXPECT_TRUE so that a failure does not print 100 MiB of random bytes.
    EXPECT_TRUE(readText(downloads + "/big/big.bin") == content);
}

TEST_F(QueueTest, AKillDuringQueueWritesLeavesAFileThatParses)
{
    // A fixed seed gives the same sequence of delays on each run, though where a kill lands still
    // depends on the machine.
    std::mt19937 random(3);
    size_t lastCount = 0;
    // Without it a child killed before its first write would leave no file to read, and the round
    // would fail for the wrong reason.
    makeQueue()->write(); // the file before the first kill
    for (int round = 0; round < 20; ++round)
    {
        // Each round's child adds the same 50 ids: the file grows, then stays.
        const pid_t child = startChild("writes", folder.path().string(), "http://127.0.0.1:9/f/x");
        ASSERT_GT(child, 0);
        // Between 2000 and 61999 microseconds, so that kills fall at different points: before the
        // queue starts, among the writes or after them.
        std::this_thread::sleep_for(std::chrono::microseconds(2000 + random() % 60000));
        killNow(child);
        std::string error;
        const auto sets = parseQueue(readText(queueFile), downloads, error);
        ASSERT_TRUE(sets) << "round " << round << ": " << error;
        // Each write holds the old entries and perhaps new ones.
        const size_t count = sets->active.size() + sets->queued.size() + sets->complete.size();
        // A smaller count would mean that a write lost entries. An equal one is fine, since a
        // child may be killed before it adds anything new.
        EXPECT_GE(count, lastCount);
        lastCount = count;
    }
    EXPECT_GT(lastCount, 0u);
    makeQueue()->startup(noFiles); // removes what a killed write left beside the file
    // The trailing dot matters: the search matches names that extend the queue file's name, not
    // downloads.json itself.
    for (const auto& e : std::filesystem::directory_iterator(folder.path()))
        EXPECT_EQ(e.path().filename().string().find("downloads.json."), std::string::npos) << e.path();
}
} // namespace
} // namespace velk::installer

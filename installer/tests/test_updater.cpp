// The self-update: version order, which list offers an update, and the swap
// of a copied manager, which always leaves a whole program at its path.

#include "installer/backend/gateway/Log.h"
#include "installer/backend/updater/Updater.h"
#include "installer/backend/updater/Version.h"
#include "installer/tests/support/CapturedLog.h"
#include "installer/tests/support/Downloads.h"
#include "installer/tests/support/Signing.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velk::installer
{
namespace
{
using namespace testing;
namespace fs = std::filesystem;

#ifdef VELK_INSTALLER_PROGRAM
// Tests copy this executable into a temporary folder and swap only the copy, so the built program
// itself stays as it is.
const char* const managerProgram = VELK_INSTALLER_PROGRAM;
#else
// The sanitized builds make no window program: another executable stands in.
const char* const managerProgram = "/bin/true";
#endif

TEST(Versions, OrderAndForm)
{
    // Each pair is compared in both directions. Numeric pieces compare as numbers, also behind the
    // dash: 2 is below 10 in "1.0.0-2" against "1.0.0-10", where a comparison as text would say
    // the opposite. The last pair has numbers too large for a 64-bit integer, which must still be
    // ordered and must not overflow.
    const struct
    {
        const char* a;
        const char* b;
        int order; // sign of compare(a, b)
    } pairs[] = {
        {"1.2", "1.2.0", 0},
        {"1.2.1", "1.2.0", 1},
        {"1.3.0-beta", "1.3.0", -1},
        {"v1.2.3", "1.2.3", 0},
        {"1.2.3+build.7", "1.2.3", 0},
        {"1.2.3-rc.1+b", "1.2.3-rc.1", 0},
        {"1.2.0.0", "1.2", 0},
        {"1.2.0.1", "1.2", 1},
        {"10.0.0", "9.9.9", 1},
        {"1.0.0-2", "1.0.0-10", -1},
        {"1.0.0-1", "1.0.0-a", -1},
        {"1.0.0-alpha", "1.0.0-beta", -1},
        {"1.0.0-alpha", "1.0.0-alpha.1", -1},    // a missing piece is below a number
        {"1.0.0-alpha", "1.0.0-alpha.beta", 1},  // and above a text
        {"1.0.0beta", "1.0.0-beta", 0},
        {"1.0.0-01", "1.0.0-1", 0},
        {"99999999999999999999999.0", "99999999999999999999998.0", 1},
    };
    for (const auto& p : pairs)
    {
        const auto a = parseVersion(p.a), b = parseVersion(p.b);
        // Both results are dereferenced next, so a text that does not parse has to end the test
        // here.
        ASSERT_TRUE(a && b) << p.a << " / " << p.b;
        const int order = compareVersions(*a, *b);
        // Only the sign of the result counts: a result of 5 gives 1 - 0 = 1, and -3 gives 0 - 1 =
        // -1.
        EXPECT_EQ((order > 0) - (order < 0), p.order) << p.a << " against " << p.b;
        const int back = compareVersions(*b, *a);
        EXPECT_EQ((back > 0) - (back < 0), -p.order) << p.b << " against " << p.a;
    }
    // Refused forms: no number at all, an empty piece between or before dots, a dash or plus with
    // nothing after it, and characters outside the permitted set, such as a space or "$".
    for (const char* text : {"", "v", "1..2", "1.2.3-", "1.x", "1.2.3+", "abc", "1.2.3 beta", "1.2.3-a..b", ".1",
                             "1.2.3-be$ta", "-1.2"})
        EXPECT_FALSE(parseVersion(text)) << '"' << text << '"';
}

TEST(VersionList, MembersOfAnyCaseAndWrongTypesAbsent)
{
    std::string error;
    // The second entry mixes several cases: its version is a number and so reads as "", "BINARIES"
    // is found despite its capitals, the numeric os reads as "", and the text "junk" is dropped.
    // One binary is therefore left of two.
    const auto list = parseVersionList(
        R"([{"version":"1.0.0","binaries":[{"os":"linux","url":"http://h/a","sha256":"x"}]},
            {"version":2,"BINARIES":[{"os":5},"junk"]}])",
        error);
    ASSERT_TRUE(list) << error;
    ASSERT_EQ(list->size(), 2u);
    ASSERT_EQ((*list)[0].binaries.size(), 1u);
    EXPECT_EQ((*list)[0].binaries[0].url, "http://h/a");
    EXPECT_EQ((*list)[1].version, "");
    ASSERT_EQ((*list)[1].binaries.size(), 1u);
    EXPECT_EQ((*list)[1].binaries[0].os, "");
    // Tolerance ends at the outer level: an object in place of the array, an entry that is no
    // object, or broken JSON fails the whole list, whereas "junk" among the binaries above was
    // merely skipped.
    for (const char* text : {"{}", "[1]", "not json", "[{\"version\":\"1\"}"})
        EXPECT_FALSE(parseVersionList(text, error)) << text;
}

// The names in a folder, one per line. A directory iterator gives no fixed order, so the names
// pass through a sorted set; two listings can then be compared as plain text. An empty folder
// gives "".
std::string listing(const std::string& folder)
{
    std::string names;
    std::set<std::string> sorted;
    for (const auto& e : fs::directory_iterator(folder))
        sorted.insert(e.path().filename().string());
    for (const auto& n : sorted)
        names += n + "\n";
    return names;
}

// The full st_mode, file type bits included, so callers mask it with 0777 to get the permissions.
// A path that cannot be examined gives 0.
mode_t modeOf(const std::string& path)
{
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode : 0;
}

// A copy of the manager in a folder of its own, a stand-in new
// manager that writes its arguments to a file, both served with signatures.
class UpdateTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VELK_NEED_TOOLS("openssl", "sha256sum");
        ASSERT_TRUE(server.running());
        ASSERT_TRUE(key.ok);
        fs::create_directories(app);
        fs::copy_file(managerProgram, manager);
        // The script writes one argument per line, without its own name. The long run of "#" is a
        // shell comment: it brings the file above 300000 bytes and changes nothing in what the
        // script does.
        writeBytes(fresh, "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" + temp.file("arguments") + "'\n"
                              + std::string(300000, '#') + "\n");
        // Signed only once the content is final, since a signature holds for exactly these bytes.
        ASSERT_TRUE(key.sign(fresh));
        server.control({{"serve", {{"path", "/bin/new"}, {"source", fresh}}}});
        server.control({{"serve", {{"path", "/bin/new.sig"}, {"source", fresh + ".sig"}}}});
        oldDigest = digestOf(manager);
    }
    // The digest as sha256sum prints it.
    static std::string digestOf(const std::string& path)
    {
        // The sum is written beside the file it describes, which for the manager is inside the app
        // folder. It is removed again before returning, or it would show up in the listings the
        // tests compare.
        const auto out = path + ".sum";
        if (!shell("sha256sum " + shellQuoted(path) + " > " + shellQuoted(out)))
            return {};
        auto text = readText(out);
        std::remove(out.c_str());
        // A SHA-256 digest is 64 hexadecimal digits; the file name that sha256sum prints after it
        // is cut off.
        return text.substr(0, 64);
    }
    void serveList(const std::string& body)
    {
        server.control({{"path", "/versions.json"}, {"status", 200}, {"body", body}});
    }
    // Puts an older Linux entry, 0.9.0, before the entry under test. With "2.0.0" for windows, the
    // list thus still holds a Linux executable, but one below the running 1.2.0. "Binaries" is
    // capitalised, so these tests also depend on member names being matched in any case.
    std::string listWith(const std::string& version, const std::string& os, const std::string& sha256)
    {
        return Json::array({{{"version", "0.9.0"}, {"Binaries", {{{"os", "linux"}, {"url", server.url() + "/bin/new"},
                                                                  {"sha256", sha256}}}}},
                            {{"version", version},
                             {"Binaries", {{{"os", os}, {"url", server.url() + "/bin/new"}, {"sha256", sha256}}}}}})
            .dump();
    }
    // Makes a new updater on each call, so nothing carries over between cases. Its executable is
    // set to the copied manager, which makes that copy the target of the swap.
    Updater updater()
    {
        Updater u(server.url() + "/versions.json", events);
        u.executable = manager;
        return u;
    }

    // The order of these members matters, as they are built from top to bottom and destroyed in
    // reverse: the key and the paths need the temporary folder, the configuration needs the server
    // and the key, and the recorder needs the events.
    TestServer server;
    testsupport::TemporaryFolder temp{"velk-update"};
    const SigningKey key{temp.path().string()};
    // Puts the public half of the key into the settings, so signatures made with it can pass while
    // those of another key are refused.
    ServedConfig config{server, false, Json{{"VDSigningPublicKey", key.publicPem}}};
    std::shared_ptr<Events> events = std::make_shared<Events>();
    EventRecorder recorder{*events};
    const std::string app = temp.file("app"), manager = temp.file("app/velk-installationmanager"),
                      fresh = temp.file("new-manager");
    std::string oldDigest;
};

TEST_F(UpdateTest, OnlyANewerListedLinuxExecutableIsOffered)
{
    const auto digest = digestOf(fresh);
    // The running version is 1.2.0 throughout. "1.2" compares equal to it and "1.2.0-beta" below
    // it, so neither is offered. A list that cannot be read counts as no update.
    const struct
    {
        const char* name;
        std::string list;
        bool offered;
    } cases[] = {
        {"newer for linux", listWith("1.2.1", "linux", digest), true},
        {"the same version", listWith("1.2", "linux", digest), false},
        {"a pre-release of it", listWith("1.2.0-beta", "linux", digest), false},
        {"newest only for windows", listWith("2.0.0", "windows", digest), false},
        {"not a version", listWith("latest", "linux", digest), false},
        {"an empty list", "[]", false},
        {"not a list", "<html>", false},
    };
    for (const auto& c : cases)
    {
        serveList(c.list);
        EXPECT_EQ(updater().updateAvailable("1.2.0"), c.offered) << c.name;
    }
}

TEST_F(UpdateTest, AnExecutableThatFailsACheckChangesNoFile)
{
    const auto digest = digestOf(fresh);
    const SigningKey stranger(temp.path().string(), "stranger");
    ASSERT_TRUE(stranger.ok);
    const auto strangerSig = temp.file("stranger.sig");
    // Written to a file of its own, so that the valid signature beside the new manager is not
    // overwritten.
    ASSERT_TRUE(stranger.sign(fresh, strangerSig));
    const struct
    {
        const char* name;
        std::string sha256;
        std::string signature; // served at the address + ".sig"; "" for none
        const char* error;
    } cases[] = {
        {"a wrong digest", std::string(64, 'a'), fresh + ".sig", "apply_error"},
        {"a digest that is no digest", "xyz", fresh + ".sig", "apply_error"},
        {"no signature", digest, "", "apply_error"},
        {"another key's signature", digest, strangerSig, "apply_error"},
    };
    const auto before = listing(app);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The signature's address is set up again in every pass, so the 404 of one case does not
        // reach the next.
        if (c.signature.empty())
            server.control({{"serve", {{"path", "/bin/new.sig"}, {"source", fresh + ".sig"}, {"getStatus", 404}}}});
        else
            server.control({{"serve", {{"path", "/bin/new.sig"}, {"source", c.signature}}}});
        serveList(listWith("2.0.0", "linux", c.sha256));
        auto u = updater();
        EXPECT_EQ(u.update(), c.error);
        // The listing shows a file left behind or missing, the digest a changed program; neither
        // check covers the other.
        EXPECT_EQ(listing(app), before);
        EXPECT_EQ(digestOf(manager), oldDigest);
    }

    // More than 512 MiB is refused from its announced length (a sparse file).
    const auto huge = temp.file("huge");
    writeBytes(huge, "");
    // One byte over the limit: 512 * 1024 * 1024 = 536870912, so the file is 536870913 bytes long.
    fs::resize_file(huge, maxExecutableBytes + 1);
    server.control({{"serve", {{"path", "/bin/new"}, {"source", huge}}}});
    serveList(listWith("2.0.0", "linux", digest));
    auto log = std::make_shared<CapturedLog>();
    // The sink is global and is reset below. The checks in between are EXPECTs, because a failing
    // ASSERT would return early and leave this test's sink in place for later tests.
    setLogSink(log);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(updater().update(), "apply_error");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1)) << "refused before it is read";
    setLogSink(nullptr);
    EXPECT_NE(log->text().find("is larger than 536870912 bytes"), std::string::npos) << log->text();
    EXPECT_EQ(listing(app), before);
    EXPECT_EQ(digestOf(manager), oldDigest);
}

TEST_F(UpdateTest, ASuccessfulUpdateSwapsTheFileAndRestartsItWithTheArguments)
{
    serveList(listWith("2.0.0", "linux", digestOf(fresh)));
    // The same updater is kept for restart() below, since restarting depends on the update it has
    // made.
    auto u = updater();
    ASSERT_EQ(u.update(), "");
    EXPECT_EQ(digestOf(manager), digestOf(fresh));
    EXPECT_EQ(listing(app), "velk-installationmanager\n") << "no .old or .new is left";
    EXPECT_EQ(modeOf(manager) & 0777, 0755u);
    std::vector<int> percents;
    for (const auto& e : recorder.all())
        if (e.name == "updateProgress")
            percents.push_back(e.data.get<int>());
    ASSERT_FALSE(percents.empty());
    // Sorted and without equal neighbours means strictly rising: 10, 20, 20 is sorted but fails
    // the second half.
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end())
                && std::adjacent_find(percents.begin(), percents.end()) == percents.end());
    EXPECT_EQ(percents.back(), 100);

    // Of these four, the script must report only two: the first is the program's name, and
    // "-updateRunning" is dropped on restart.
    u.arguments = {"velk-installationmanager", "-aimodel=ggml-base.bin", "-updateRunning", "-adurl=x"};
    // restart() replaces or ends the process that calls it, so it runs in a child and the test
    // reads the result from the exit status and the script's file.
    const pid_t child = ::fork();
    if (child == 0)
        u.restart();
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(readText(temp.file("arguments")), "-aimodel=ggml-base.bin\n-adurl=x\n");
}

TEST_F(UpdateTest, RestartWithoutAnUpdateLogsAndEndsWithStatusZero)
{
    const auto logged = temp.file("log");
    const pid_t child = ::fork();
    if (child == 0)
    {
        // The child's memory is lost to the parent, so its log goes through a file. The stream is
        // a temporary that closes after each write, which puts the text on disk before the process
        // ends.
        struct ToFile : LogSink
        {
            std::string path;
            void write(Level, const std::string& text, const std::source_location&) override
            {
                std::ofstream(path, std::ios::app) << text << "\n";
            }
        };
        auto sink = std::make_shared<ToFile>();
        sink->path = logged;
        setLogSink(sink);
        updater().restart();
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(readText(logged).find("Error restarting (linux): "), std::string::npos);
}

TEST_F(UpdateTest, AFailedSwapPutsTheOldExecutableBack)
{
    const std::string bytes = readText(fresh);
    const struct
    {
        const char* name;
        int failingRename; // which rename call fails (1 the swap, 2 the roll-back too)
        const char* error;
    } cases[] = {
        {"the swap fails", 1, "apply_error"},
        {"the roll-back fails too", 2, "rollback_error"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        SwapSteps steps;
        int calls = 0;
        // This rename moves nothing, even when it reports success. With failingRename 1 the swap
        // fails and the second call, the roll-back, returns 0; with 2 both calls fail, which gives
        // the other error.
        steps.rename = [&](const char*, const char*) {
            ++calls;
            errno = EIO;
            return calls <= c.failingRename ? -1 : 0;
        };
        std::string detail;
        EXPECT_EQ(replaceExecutable(manager, bytes, steps, detail), c.error) << detail;
        EXPECT_EQ(digestOf(manager), oldDigest);
        EXPECT_FALSE(fs::exists(app + "/.velk-installationmanager.new"));
        // Clears a possible .old file, so the next case starts from the manager alone.
        Updater::cleanup(manager);
    }
}

TEST_F(UpdateTest, AKillAtAnyStepOfTheSwapLeavesAWholeProgram)
{
    const std::string bytes = readText(fresh);
    const auto newDigest = digestOf(fresh);
    // The hook is called with steps 1 to 4. Nothing matches 5, so that last pass runs the swap to
    // its end and serves as the control.
    for (int step = 1; step <= 5; ++step)
    {
        SCOPED_TRACE("killed before step " + std::to_string(step));
        const pid_t child = ::fork();
        if (child == 0)
        {
            SwapSteps steps;
            steps.before = [step](int now) {
                // SIGKILL cannot be caught, so no destructor or handler tidies up, as in a real
                // kill.
                if (now == step)
                    ::raise(SIGKILL);
            };
            std::string detail;
            replaceExecutable(manager, bytes, steps, detail);
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_EQ(WIFSIGNALED(status), step <= 4);
        const auto now = digestOf(manager);
        EXPECT_TRUE(now == oldDigest || now == newDigest) << now;
        // Step 3 is what puts the new program in place: a kill before it leaves the old digest, a
        // kill before step 4 finds the new one.
        EXPECT_EQ(now == newDigest, step >= 4);
        EXPECT_EQ(::access(manager.c_str(), X_OK), 0);
        // The next start clears what the kill left.
        Updater::cleanup(manager);
        EXPECT_FALSE(fs::exists(app + "/.velk-installationmanager.old"));
        // Back to the old program for the next pass. It is removed first because copy_file by
        // default fails when the target exists.
        fs::remove(manager);
        fs::copy_file(managerProgram, manager);
    }
}

TEST(Cleanup, RemovesOnlyTheManagersLeftovers)
{
    testsupport::TemporaryFolder temp("velk-cleanup");
    const auto exe = temp.file("velk-installationmanager");
    // A leftover is a name that contains the manager's full file name and ends in ".old". This
    // removes the second and third names; "velk-installationmanager.older" has the wrong ending,
    // and "velk-installation.old" only part of the name.
    for (const char* name : {"velk-installationmanager", ".velk-installationmanager.old",
                             "x-velk-installationmanager-2.old", "velk-installationmanager.older", "other.old",
                             "velk-installation.old"})
        writeBytes(temp.file(name), "x");
    Updater::cleanup(exe);
    EXPECT_EQ(listing(temp.path().string()),
              "other.old\nvelk-installation.old\nvelk-installationmanager\nvelk-installationmanager.older\n");
}
} // namespace
} // namespace velk::installer

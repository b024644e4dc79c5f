// The crash-recovery copy written behind the change: the change does not
// wait for the disk, copies reach the file in the order of the changes and
// the last one is what is left, a kill at each step of a write leaves the
// copy before or the new one whole, and a session that closes or gets a new
// writer while a copy is written leaves nothing behind.

#include "core/LanguageCode.h"
#include "core/files/MemoryStream.h"
#include "core/tests/support/ExternalTools.h"
#include "core/tests/support/TemporaryFolder.h"
#include "multitrack/model/SessionFiles.h"
#include "multitrack/model/Timeline.h"
#include "multitrack/model/TimelineCodec.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <functional>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace velk;
using namespace velk::editing;
namespace fs = std::filesystem;
namespace sf = velk::editing::session_files;

namespace
{
std::string readAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeAll(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::string encoded(Timeline& session)
{
    auto memory = std::make_shared<files::MemoryStream>();
    EXPECT_TRUE(TimelineCodec::encode(&session, memory));
    const auto bytes = memory->toVector();
    return std::string(bytes.begin(), bytes.end());
}

// Tracks of clips over a file that need not exist: the copy's size is what
// matters here.
std::shared_ptr<Timeline> sessionOf(int tracks, int clips)
{
    const audio::AudioFormat stereo(2, 48000.0);
    auto session = std::make_shared<Timeline>();
    session->setAudioRenderFormat(stereo);
    for (int t = 0; t < tracks; ++t)
    {
        session->addTrack();
        for (int c = 0; c < clips; ++c)
            session->insertClip(std::make_shared<TimelineClip>(t, int64_t(c) * 96000, files::File("/nonexistent/a.wav"),
                                                               files::File("/nonexistent/a.peaks"), stereo, 48000,
                                                               nullptr),
                                false);
    }
    return session;
}

// One named change that sets the tempo.
void commitTempo(Timeline& session, float tempo)
{
    session.initChange(true, "Tempo");
    session.setProperty(Timeline::tempo, tempo, true);
    session.commitChange();
}

// The tempo the copy on disk holds; 0 when it does not read as a session.
float tempoOnDisk(const fs::path& copy)
{
    auto back = sf::openSession(copy.string(), nullptr, false);
    return back.session == nullptr ? 0.0f : back.session->getProperty<float>(Timeline::tempo, -1.0f);
}

// The hidden name a write goes through before it takes the copy's name.
fs::path temporaryOf(const fs::path& copy)
{
    return copy.parent_path() / ("." + copy.filename().string() + ".new");
}

// Files that the shell would offer to recover.
std::vector<std::string> offeredCopies(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
    {
        const auto name = entry.path().filename().string();
        if (name.rfind("session", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".tmp")
            names.push_back(name);
    }
    return names;
}
} // namespace

// Copies reach the file in the order of the changes, each whole, while
// changes come faster than the disk takes them; once the writer is done the
// file holds the last change.
TEST(RecoveryCopy, TheNewestChangeIsWhatIsLeftAndCopiesNeverGoBack)
{
    auto session = sessionOf(20, 50);
    const fs::path copy = session->getRecoveryFile().getFullPath();
    commitTempo(*session, 1.0f);
    session->settleRecovery();
    ASSERT_EQ(tempoOnDisk(copy), 1.0f);

    std::atomic<bool> done{false};
    std::vector<float> seen;
    std::thread reader([&] {
        while (!done.load())
            seen.push_back(tempoOnDisk(copy));
    });
    constexpr int changes = 60;
    for (int i = 2; i <= changes; ++i)
        commitTempo(*session, float(i));
    session->settleRecovery();
    done = true;
    reader.join();

    EXPECT_TRUE(readAll(copy) == encoded(*session)) << "the copy is no encoding of the session as it is";
    EXPECT_EQ(tempoOnDisk(copy), float(changes));
    EXPECT_FALSE(fs::exists(temporaryOf(copy)));
    ASSERT_FALSE(seen.empty());
    for (size_t i = 0; i < seen.size(); ++i)
    {
        ASSERT_GE(seen[i], 1.0f) << "read " << i << ": no whole session";
        if (i > 0)
        {
            ASSERT_GE(seen[i], seen[i - 1]) << "read " << i << ": an older copy after a newer one";
        }
    }
}

// The writer's state is touched by the committing thread, its own thread and
// whoever settles or drops it: under ThreadSanitizer this runs them together.
// A session that closes, or gets a new writer, while a copy is written keeps
// no copy or temporary file behind the one it holds.
TEST(RecoveryCopy, ASessionClosedOrRewiredMidWriteLeavesOnlyWhatItHolds)
{
    testsupport::TemporaryFolder folder;
    for (int round = 0; round < 6; ++round)
    {
        SCOPED_TRACE(round);
        auto session = sessionOf(20, 50);
        const fs::path copy = session->getRecoveryFile().getFullPath();
        std::atomic<bool> done{false};
        std::thread settler([&] {
            while (!done.load())
                session->settleRecovery();
        });
        for (int i = 1; i <= 10 + round; ++i)
            commitTempo(*session, float(i));
        if (round % 2 == 1)
        {
            // A second writer (as the shell installs for a recovered copy)
            // takes over the file and its lock once the first lets go.
            const fs::path offered = folder / "session42.tmp";
            writeAll(offered, "left by a run that ended");
            sf::enableRecovery(*session, offered.string());
            commitTempo(*session, 99.0f);
            session->settleRecovery();
            EXPECT_FALSE(fs::exists(offered));
            EXPECT_EQ(tempoOnDisk(copy), 99.0f);
            const int fd = ::open(copy.c_str(), O_RDONLY);
            ASSERT_GE(fd, 0);
            EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0) << "the new writer holds the copy";
            ::close(fd);
            commitTempo(*session, 100.0f);
        }
        done = true;
        settler.join();
        session.reset(); // with a copy still waiting or being written
        EXPECT_FALSE(fs::exists(copy));
        EXPECT_FALSE(fs::exists(temporaryOf(copy)));
    }
}

namespace
{
// The traced child: a session whose copies go to the folder and a first
// change (tempo 1) settled; once told to go, a second change (tempo 2),
// settled. It leaves by _exit, so that the copy stays, and writes how long
// the second change took.
void runTracedChild(const fs::path& folder)
{
    // A tracer that is no parent of this process may attach.
    ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    editing::properties::_gPropertiesContainer.setProperty(0, folder.string(), false);
    auto session = sessionOf(20, 50);
    commitTempo(*session, 1.0f);
    session->settleRecovery();
    writeAll(folder / "first", encoded(*session));
    session->initChange(true, "Tempo");
    session->setProperty(Timeline::tempo, 2.0f, true);
    writeAll(folder / "second", encoded(*session));
    writeAll(folder / "copy.part", session->getRecoveryFile().getFullPath());
    fs::rename(folder / "copy.part", folder / "ready");
    while (!fs::exists(folder / "go"))
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const auto t0 = std::chrono::steady_clock::now();
    session->commitChange();
    const auto took = std::chrono::steady_clock::now() - t0;
    session->settleRecovery();
    writeAll(folder / "change-ms",
             std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    ::_exit(0);
}

pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& environment)
{
    std::vector<char*> argv, envp;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : environment)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, argv[0], &quiet, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&quiet);
    return pid;
}

bool waitUntil(const std::function<bool()>& condition, int milliseconds)
{
    for (int waited = 0; waited < milliseconds; waited += 5)
    {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

// The thread of the process with that name; 0 when there is none.
pid_t threadNamed(pid_t pid, const std::string& name)
{
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error))
    {
        std::string comm = readAll(task.path() / "comm");
        while (!comm.empty() && comm.back() == '\n')
            comm.pop_back();
        if (comm == name)
            return pid_t(std::atoi(task.path().filename().c_str()));
    }
    return 0;
}

bool isTraced(pid_t thread)
{
    std::istringstream status(readAll("/proc/" + std::to_string(thread) + "/status"));
    for (std::string line; std::getline(status, line);)
        if (line.rfind("TracerPid:", 0) == 0)
            return std::atoi(line.c_str() + 10) != 0;
    return false;
}

struct TracedRun
{
    int status = -1; // the child's, from waitpid
    std::string log;
    fs::path copy;
};

// Runs the child; once its first copy is written, strace attaches to the
// writer's thread alone with the options, and the child makes its second
// change.
TracedRun traced(const fs::path& folder, const std::vector<std::string>& options)
{
    TracedRun run;
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::vector<std::string> environment{"VELK_RECOVERY_CHILD=" + folder.string()};
    for (char** e = environ; *e != nullptr; ++e)
        if (std::string(*e).rfind("VELK_RECOVERY_CHILD=", 0) != 0)
            environment.push_back(*e);
    const pid_t child = spawn({fs::read_symlink("/proc/self/exe").string(),
                               "--gtest_filter=RecoveryCopy.AKillAtEachStepOfAWriteLeavesOneWholeCopy"},
                              environment);
    EXPECT_GT(child, 0);
    if (child <= 0)
        return run;
    const auto stop = [&] {
        ::kill(child, SIGKILL);
        ::waitpid(child, &run.status, 0);
    };
    if (!waitUntil([&] { return fs::exists(folder / "ready"); }, 60000))
    {
        ADD_FAILURE() << "the child did not write its first copy";
        stop();
        return run;
    }
    run.copy = readAll(folder / "ready");
    const pid_t writer = threadNamed(child, "velk-recovery");
    if (writer == 0)
    {
        ADD_FAILURE() << "no thread writes the copies";
        stop();
        return run;
    }
    const std::string log = folder.string() + ".log";
    std::vector<std::string> args{"strace", "-qq", "-y", "-o", log, "-p", std::to_string(writer)};
    args.insert(args.end(), options.begin(), options.end());
    const pid_t tracer = spawn(args, environment);
    if (tracer <= 0 || !waitUntil([&] { return isTraced(writer); }, 20000))
    {
        ADD_FAILURE() << "strace did not attach";
        stop();
        if (tracer > 0)
            ::waitpid(tracer, nullptr, 0);
        return run;
    }
    writeAll(folder / "go", "");
    ::waitpid(child, &run.status, 0);
    ::waitpid(tracer, nullptr, 0);
    run.log = readAll(log);
    return run;
}

// The system call a kill interrupted: the line before the end of the log.
std::string killedCall(const std::string& log)
{
    const auto end = log.find("+++ killed by SIGKILL +++");
    if (end == std::string::npos)
        return {};
    const auto start = log.rfind('\n', end >= 2 ? end - 2 : 0);
    return log.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1));
}
} // namespace

// A kill -9 at the start of each system call of a copy's write leaves the
// copy before or the new one, whole, under the copy's name, and nothing else
// that would be offered; the change itself does not wait while the disk
// takes its time over each sync.
TEST(RecoveryCopy, AKillAtEachStepOfAWriteLeavesOneWholeCopy)
{
    if (const char* child = std::getenv("VELK_RECOVERY_CHILD"))
    {
        runTracedChild(child);
        return;
    }
    VELK_NEED_TOOLS("strace");
    testsupport::TemporaryFolder scratch;
    const fs::path folder = scratch / "run";

    // Counted in the writer's thread from the start of the second copy.
    const struct
    {
        const char* step;
        const char* calls; // strace's set
        int nth;
        const char* on; // what the call works on: the temporary file, the folder, the copy before
        bool second;    // whether the second copy is what is left
    } steps[] = {
        {"opening the temporary file", "openat", 1, ".new", false},
        {"writing the bytes", "write", 1, ".new", false},
        {"syncing the temporary file", "fsync", 1, ".new", false},
        {"locking the temporary file", "flock", 1, ".new", false},
        {"the rename", "/^rename(at2?)?$", 1, ".new", false},
        {"opening the folder", "openat", 2, "run\"", true},
        {"syncing the folder", "fsync", 2, "run>", true},
        {"letting go of the copy before", "close", 2, "(deleted)", true},
    };
    for (const auto& s : steps)
    {
        SCOPED_TRACE(s.step);
        const std::string set = s.calls;
        const auto run = traced(folder, {"-e", "trace=" + set, "-e",
                                         "inject=" + set + ":error=EIO:signal=KILL:when=" + std::to_string(s.nth)});
        ASSERT_FALSE(run.copy.empty());
        ASSERT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGKILL) << run.status << "\n" << run.log;
        const std::string call = killedCall(run.log);
        EXPECT_NE(call.find(s.on), std::string::npos) << "killed at another call: " << call;
        const std::string bytes = readAll(run.copy);
        const std::string expected = readAll(folder / (s.second ? "second" : "first"));
        ASSERT_FALSE(expected.empty());
        EXPECT_TRUE(bytes == expected) << "not the " << (s.second ? "second" : "first") << " copy whole: "
                                       << bytes.size() << " bytes of " << expected.size();
        EXPECT_EQ(tempoOnDisk(run.copy), s.second ? 2.0f : 1.0f);
        EXPECT_EQ(offeredCopies(folder).size(), 1u);
    }

    // Every sync takes 400 ms: the change does not wait for one.
    const auto slow = traced(folder, {"-e", "trace=fsync", "-e", "inject=fsync:delay_enter=400ms"});
    ASSERT_TRUE(WIFEXITED(slow.status) && WEXITSTATUS(slow.status) == 0) << slow.status << "\n" << slow.log;
    EXPECT_EQ(tempoOnDisk(slow.copy), 2.0f);
    EXPECT_NE(slow.log.find("fsync("), std::string::npos) << "the syncs were not slowed: " << slow.log;
    const std::string took = readAll(folder / "change-ms");
    ASSERT_FALSE(took.empty());
    EXPECT_LT(std::atoi(took.c_str()), 300) << "the change waited for the disk";
}

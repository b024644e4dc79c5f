// One editor per user: the hand-over message, the private folder and socket,
// stale and planted sockets, peers of another user, a running editor that
// does not answer, and launches at the same moment.

#include "Applications/Tessiva/ClipTransfer/SingleInstance.h"
#include "core/tests/support/ScopedGuards.h"
#include "core/tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace velk
{
namespace
{
// Appends value least significant byte first, whatever the host's byte order: 258 becomes 02 01 00
// 00. These are the lengths the message format asks for.
void putLength(std::string& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// A message with the given texts, built by hand so that tests can break it.
std::string rawMessage(const std::vector<std::string>& texts, int countDelta = 0, int lengthDelta = 0)
{
    // The payload is built first because its length has to stand in front of it. The deltas change
    // just the announced numbers, not the bytes sent: {"/w", "a"} makes 4 + 6 + 5 = 15 payload
    // bytes, and a lengthDelta of -1 announces 14. Adding in int before the cast lets a delta be
    // negative.
    std::string payload;
    putLength(payload, static_cast<uint32_t>(static_cast<int>(texts.size()) + countDelta));
    for (const auto& text : texts)
    {
        putLength(payload, static_cast<uint32_t>(text.size()));
        payload += text;
    }
    std::string out = "TSV1";
    putLength(out, static_cast<uint32_t>(static_cast<int>(payload.size()) + lengthDelta));
    return out + payload;
}

sockaddr_un addressOf(const std::string& path)
{
    // Zeroing the structure and copying at most one byte less than sun_path holds keeps the path
    // terminated. The path must fit in that, as strncpy cuts a longer one without a word.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return address;
}

// A socket bound at the path: listening (never accepting) or, closed, stale.
int bindSocket(const std::string& path, bool listening)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const auto address = addressOf(path);
    // With a backlog the kernel completes connections by itself, so a client can connect and send
    // although nothing ever calls accept.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        (listening && ::listen(fd, 4) != 0))
    {
        ::close(fd);
        return -1;
    }
    // Closing the descriptor leaves the socket file in place, which is what a process that died
    // leaves behind. The 0 returned here only means success; in the listening case the caller gets
    // a descriptor it must close.
    if (!listening)
    {
        ::close(fd);
        return 0;
    }
    return fd;
}

std::optional<HandOver> decode(const std::string& bytes)
{
    return handover::decode(bytes.data(), bytes.size());
}

// Collects what the listening instance receives.
struct Inbox
{
    // Runs on the listening thread of an instance while the test waits on its own thread, hence
    // the lock.
    void add(HandOver message)
    {
        std::lock_guard<std::mutex> lock(mutex);
        messages.push_back(std::move(message));
        changed.notify_all();
    }
    bool waitFor(size_t count, int milliseconds = 3000)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The condition is checked before waiting, so a message that came earlier counts too.
        // count is the total since the test began, not the number of new messages, and false means
        // that the time ran out.
        return changed.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                [&] { return messages.size() >= count; });
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<HandOver> messages;
};

// Gives each test its own temporary folder and inbox. Instances are locals of the test body, so
// they are gone before the inbox that their receivers write to.
class Instance : public ::testing::Test
{
protected:
    // Names the folder without making it, so a test can plant something there or leave its
    // creation to claim. Repeated calls in one test give the same folder, which is what makes
    // instances compete for one lock and socket.
    SingleInstance::Options options(int timeoutMs = 3000) const
    {
        SingleInstance::Options o;
        o.folder = (temp.path() / "velk-digital").string();
        o.answerTimeoutMs = timeoutMs;
        return o;
    }

    std::unique_ptr<SingleInstance> make(SingleInstance::Options o)
    {
        return std::make_unique<SingleInstance>(std::move(o), [this](HandOver m) { inbox.add(std::move(m)); });
    }

    // The default folder is absolute because decoding refuses a message with a relative one.
    static HandOver launch(const juce::StringArray& arguments, const juce::String& folder = "/home/u/work")
    {
        return HandOver{folder, arguments};
    }

    testsupport::TemporaryFolder temp;
    Inbox inbox;
};
} // namespace

TEST(HandOverMessage, RoundTripsFolderAndArgumentsWithBlanksAndNonAscii)
{
    // The literal is split before "e.flac" because a hex escape takes every hex digit that
    // follows, and "\x9fe" would be read as one character. The empty last argument checks that a
    // text of length zero is kept and not dropped.
    const HandOver message{"/tmp/w", {"rel.wav", "/tmp/b c.wav", juce::String::fromUTF8("Gr\xc3\xbc\xc3\x9f" "e.flac"), ""}};
    const auto bytes = handover::encode(message);
    ASSERT_FALSE(bytes.empty());
    const auto back = decode(bytes);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->workingDirectory, message.workingDirectory);
    EXPECT_EQ(back->arguments, message.arguments);
}

TEST(HandOverMessage, RefusesWhatIsMalformedOrOutOfBounds)
{
    const std::string tooLong(handover::maxTextBytes + 1, 'a');
    // 1025 short texts come to about 5 KB, far below the 1 MiB bound of a message, so the count
    // alone is out of bounds. The first text is made an absolute folder for the same reason.
    std::vector<std::string> tooMany(handover::maxTexts + 1, "x");
    tooMany[0] = "/w";
    // Lengths are chosen so that one rule breaks at a time. "header only" announces 10 payload
    // bytes and brings none; the text with a zero byte needs its explicit size 3, as a plain
    // literal would end at the zero.
    struct Case
    {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"header only", rawMessage({"/w"}).substr(0, 8)},
        {"wrong magic", "XSV1" + rawMessage({"/w"}).substr(4)},
        {"payload shorter than said", rawMessage({"/w", "a"}, 0, 1)},
        {"payload longer than said", rawMessage({"/w", "a"}, 0, -1)},
        {"more texts counted than sent", rawMessage({"/w", "a"}, 1)},
        {"fewer texts counted than sent", rawMessage({"/w", "a"}, -1)},
        {"no texts", rawMessage({}, 0)},
        {"relative working folder", rawMessage({"w", "a"})},
        {"text over its bound", rawMessage({"/w", tooLong})},
        {"too many texts", rawMessage(tooMany)},
        {"not UTF-8", rawMessage({"/w", "\xff\xfe"})},
        {"a zero byte inside", rawMessage({"/w", std::string("a\0b", 3)})},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(decode(c.bytes).has_value()) << c.what;

    // A length field near 4 GiB is refused from the header alone.
    std::string huge = "TSV1";
    putLength(huge, 0xfffffff0u);
    EXPECT_FALSE(handover::payloadLength(huge.data(), huge.size()).has_value());
    // Encoding refuses what decoding would refuse.
    EXPECT_TRUE(handover::encode({"/w", {juce::String(tooLong)}}).empty());
}

TEST(HandOverMessage, RelativeNamesResolveAgainstTheSendersFolder)
{
    // Covers each kind of token: an option, a relative name, an absolute one, one under "~", one
    // with ".." that is folded away, and one with a quote. That quote is dropped, since it would
    // otherwise end its quoted token early.
    const HandOver message{"/tmp/w", {"-x", "rel.wav", "/tmp/b c.wav", "~/c.wav", "sub/../d.wav", "a\"b.wav"}};
    EXPECT_EQ(handover::toCommandLine(message),
              "\"-x\" \"/tmp/w/rel.wav\" \"/tmp/b c.wav\" \"~/c.wav\" \"/tmp/w/d.wav\" \"/tmp/w/ab.wav\"");
    EXPECT_EQ(handover::toCommandLine({"/tmp/w", {}}), "");
}

TEST_F(Instance, ThePrivateFolderIsInTheRuntimeFolderWhenThereIsOne)
{
    const auto fallback = "/tmp/velk-digital-" + std::to_string(::getuid());
    // Only an existing absolute runtime folder is used. Empty, relative and missing ones all lead
    // to the fallback in /tmp, which carries the uid to keep users apart.
    const std::pair<std::string, std::string> cases[] = {
        {temp.path().string(), temp.path().string() + "/velk-digital"},
        {"", fallback},
        {"relative/run", fallback},
        {(temp.path() / "missing").string(), fallback},
    };
    for (const auto& [runtime, folder] : cases)
    {
        testsupport::ScopedEnvironmentVariable variable("XDG_RUNTIME_DIR", runtime);
        EXPECT_EQ(SingleInstance::defaultFolder(), folder) << runtime;
    }
}

TEST_F(Instance, TheFirstListensInAPrivateFolderAndTheSecondHandsOver)
{
    auto first = make(options());
    ASSERT_EQ(first->claim(launch({})), SingleInstance::Result::first) << first->getError();

    struct stat folder{}, socket{};
    // lstat looks at the entry itself, so a link in place of the folder would show up here and not
    // be followed.
    ASSERT_EQ(::lstat(options().folder.c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    ASSERT_EQ(::lstat(first->getSocketPath().c_str(), &socket), 0);
    EXPECT_TRUE(S_ISSOCK(socket.st_mode));
    EXPECT_EQ(socket.st_mode & 0777, 0600u);

    auto second = make(options());
    ASSERT_EQ(second->claim(launch({"rel.wav", "/tmp/b c.wav"}, "/tmp/elsewhere")), SingleInstance::Result::handedOver)
        << second->getError();
    EXPECT_FALSE(second->isListening());
    // The receiver runs on the listening thread, so the second launch's result alone does not
    // prove that the message is in the inbox yet.
    ASSERT_TRUE(inbox.waitFor(1));
    EXPECT_EQ(inbox.messages[0].workingDirectory, "/tmp/elsewhere");
    EXPECT_EQ(inbox.messages[0].arguments, juce::StringArray({"rel.wav", "/tmp/b c.wav"}));

    // The socket goes with the first instance; the next launch is first again.
    first.reset();
    EXPECT_NE(::access(options().folder.c_str(), F_OK), -1);
    EXPECT_EQ(::access((options().folder + "/tessiva.sock").c_str(), F_OK), -1);
    EXPECT_EQ(make(options())->claim(launch({})), SingleInstance::Result::first);
}

TEST_F(Instance, ASocketLeftByAnEditorThatDiedIsReplaced)
{
    // Mode 0700 matters: claim refuses a folder open to others before the stale socket would come
    // into play.
    ASSERT_EQ(::mkdir(options().folder.c_str(), 0700), 0);
    const auto path = options().folder + "/tessiva.sock";
    ASSERT_EQ(bindSocket(path, false), 0); // bound, never listening: refuses connections
    auto instance = make(options());
    ASSERT_EQ(instance->claim(launch({})), SingleInstance::Result::first) << instance->getError();
    EXPECT_EQ(make(options())->claim(launch({"a.wav"})), SingleInstance::Result::handedOver);
    EXPECT_TRUE(inbox.waitFor(1));
}

TEST_F(Instance, AFolderOrSocketThatIsNotTheUsersOwnIsRefused)
{
    const auto folder = options().folder;
    struct Case
    {
        const char* what;
        std::function<void()> plant;
        uid_t expectedOwner;
        const char* message;
    } cases[] = {
        {"a link to a folder", [&] { ASSERT_EQ(::symlink(temp.path().c_str(), folder.c_str()), 0); }, ::getuid(),
         "is not a folder"},
        {"a plain file", [&] { ASSERT_TRUE(juce::File(folder).replaceWithText("x")); }, ::getuid(), "is not a folder"},
        {"a folder open to others", [&] { ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0); ::chmod(folder.c_str(), 0755); },
         ::getuid(), "open to other users"},
        // The owner is checked against the uid the instance runs for.
        {"a folder of another uid", [&] { ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0); }, ::getuid() + 1,
         "belongs to another user"},
        {"a file where the socket goes",
         [&] {
             ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
             ASSERT_TRUE(juce::File(folder + "/tessiva.sock").replaceWithText("x"));
         },
         ::getuid(), "is not a socket of this user"},
    };
    for (const auto& c : cases)
    {
        // Clears what the round before left, be it a file, a link or a folder with content. A link
        // is removed itself, not its target.
        std::filesystem::remove_all(folder);
        c.plant();
        auto o = options();
        // Expecting a different owner stands in for a foreign folder, so this case needs no chown
        // and no root.
        o.uid = c.expectedOwner;
        auto instance = make(o);
        EXPECT_EQ(instance->claim(launch({})), SingleInstance::Result::failed) << c.what;
        EXPECT_NE(instance->getError().find(c.message), std::string::npos) << c.what << ": " << instance->getError();
        EXPECT_FALSE(instance->isListening()) << c.what;
        ::unlink(folder.c_str());
    }
}

TEST_F(Instance, PlantedByAnotherUidAndAnotherUidsOwnEditor)
{
    // Needs root to act as another user (CI and the developers' machines run as root).
    ASSERT_EQ(::geteuid(), 0u) << "this test plants files as another uid and needs root";
    constexpr uid_t other = 65534;
    // The other uid must be able to pass through the temporary folder to reach its own runtime
    // folder and, later, our socket.
    ASSERT_EQ(::chmod(temp.path().c_str(), 0755), 0);

    // A folder that another uid made where ours goes is refused, as its socket would be.
    ASSERT_EQ(::mkdir(options().folder.c_str(), 0700), 0);
    ASSERT_EQ(::chown(options().folder.c_str(), other, other), 0);
    auto refused = make(options());
    EXPECT_EQ(refused->claim(launch({})), SingleInstance::Result::failed);
    EXPECT_NE(refused->getError().find("belongs to another user"), std::string::npos) << refused->getError();
    ASSERT_EQ(::rmdir(options().folder.c_str()), 0);

    // Our editor runs; another uid with its own runtime folder gets one of its own.
    auto ours = make(options());
    ASSERT_EQ(ours->claim(launch({})), SingleInstance::Result::first) << ours->getError();
    const auto theirs = (temp.path() / "other-runtime").string();
    ASSERT_EQ(::mkdir(theirs.c_str(), 0700), 0);
    ASSERT_EQ(::chown(theirs.c_str(), other, other), 0);
    const pid_t child = ::fork();
    if (child == 0)
    {
        // The group goes first: once setuid has given up root, the process may no longer change
        // its group. The child leaves through _exit, so it runs no destructors on its copy of our
        // instance and cannot remove our socket.
        if (::setgid(other) != 0 || ::setuid(other) != 0)
            ::_exit(90);
        SingleInstance::Options o;
        o.folder = theirs + "/velk-digital";
        o.uid = ::getuid();
        SingleInstance instance(o, {});
        ::_exit(instance.claim(launch({})) == SingleInstance::Result::first ? 0 : 91);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "90: no switch of uid, 91: not first";

    // A peer of another uid that reaches the socket is dropped unanswered.
    ASSERT_EQ(::chmod(options().folder.c_str(), 0777), 0);
    // With folder and socket open to everyone, file permissions no longer stop the peer, and only
    // the check of its uid can. This comes after claim, which would refuse an open folder.
    ASSERT_EQ(::chmod(ours->getSocketPath().c_str(), 0777), 0);
    const pid_t peer = ::fork();
    if (peer == 0)
    {
        if (::setgid(other) != 0 || ::setuid(other) != 0)
            ::_exit(90);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const auto address = addressOf(ours->getSocketPath());
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            ::_exit(92);
        const auto bytes = handover::encode(launch({"x.wav"}));
        (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        // End of file and a read error both count as unanswered; only a byte received gives 93.
        char answer = 0;
        ::_exit(::read(fd, &answer, 1) == 1 ? 93 : 0);
    }
    ASSERT_EQ(::waitpid(peer, &status, 0), peer);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "90: no switch of uid, 92: no connection, 93: answered";
    // Nothing may arrive, so a passing run waits the full 300 ms here.
    EXPECT_FALSE(inbox.waitFor(1, 300));
}

TEST_F(Instance, ARunningEditorThatDoesNotAnswerFailsTheLaunchInTime)
{
    ASSERT_EQ(::mkdir(options().folder.c_str(), 0700), 0);
    const auto path = options().folder + "/tessiva.sock";
    const int fd = bindSocket(path, true); // listens, never accepts
    ASSERT_GE(fd, 0);

    auto launchOptions = options(600);
    auto second = make(launchOptions);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(second->claim(launch({"a.wav"})), SingleInstance::Result::failed);
    const auto took = std::chrono::steady_clock::now() - start;
    // The bound leaves slack over the 600 ms asked for, yet a launch that used the fixture's 3000
    // ms or the default 4000 ms would miss it.
    EXPECT_LT(took, std::chrono::seconds(3));
    EXPECT_NE(second->getError().find("did not answer"), std::string::npos) << second->getError();
    ::close(fd);
}

TEST_F(Instance, LaunchesAtTheSameMomentMakeExactlyOneFirst)
{
    for (int round = 0; round < 10; ++round)
    {
        // Made anew in each round and kept until its counts are checked. The first instance thus
        // goes on listening for the other three, and its socket is gone before the next round.
        std::vector<std::unique_ptr<SingleInstance>> instances;
        for (int i = 0; i < 4; ++i)
            instances.push_back(make(options()));
        std::vector<SingleInstance::Result> results(instances.size());
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (size_t i = 0; i < instances.size(); ++i)
            threads.emplace_back([&, i] {
                // Threads spin until all are started, so the claims overlap instead of following
                // the order of creation. Each thread has its own copy of i and writes only its own
                // result, which needs no lock.
                while (!go)
                    std::this_thread::yield();
                results[i] = instances[i]->claim(launch({"f" + juce::String(static_cast<int>(i))}));
            });
        go = true;
        for (auto& thread : threads)
            thread.join();
        EXPECT_EQ(std::count(results.begin(), results.end(), SingleInstance::Result::first), 1) << round;
        EXPECT_EQ(std::count(results.begin(), results.end(), SingleInstance::Result::handedOver), 3) << round;
    }
}
} // namespace velk

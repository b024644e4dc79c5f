#pragma once

// One editor per user. The first launch listens on a Unix socket in a private
// folder of the user; a later launch sends it its working folder and its
// arguments and ends. A lock file makes the decision atomic between launches
// started at the same moment.

#include <juce_core/juce_core.h>

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace velk
{
// What a later launch hands over: its working folder and its arguments. The
// installation manager hands over its executable's folder in place of the
// working folder.
struct HandOver
{
    juce::String workingDirectory;
    juce::StringArray arguments;
};

namespace handover
{
// Bounds of one message: the whole message, its number of texts (the folder
// and the arguments) and each text.
constexpr size_t maxMessageBytes = 1u << 20;
constexpr int maxTexts = 1024;
constexpr size_t maxTextBytes = 64u * 1024u;
// Magic and payload length in front of the payload.
constexpr size_t headerBytes = 8;

// "TSV1", the payload length, then the number of texts and each text as a
// 32-bit length and its UTF-8 bytes, all lengths little-endian. Empty when
// the hand-over exceeds the bounds.
std::string encode(const HandOver& message);
// The payload length from a header; nothing when it is not one or too long.
std::optional<size_t> payloadLength(const void* header, size_t size);
// The whole message back; nothing for anything malformed, out of bounds, not
// UTF-8, or without an absolute working folder.
std::optional<HandOver> decode(const void* data, size_t size);
// The arguments as one command line for the main window: options kept,
// names starting with "/" or "~" kept, other names resolved against the
// sender's folder; each token in double quotes.
juce::String toCommandLine(const HandOver& message);
// The folder of the running executable (links resolved); empty when the
// system does not tell.
std::string executableFolder();
} // namespace handover

// The installation manager's fixed instance name: its lock is "<id>.lock" and
// its socket "<id>.sock" in the same private folder as the editor's.
constexpr const char* installationManagerInstanceId = "beaa533e-f246-4172-83f9-5bd3fc6beff5";

// Waits for events on fd or for a byte on the stop pipe's read end: the fd's
// events, or -1 once the stop pipe is readable or the wait fails.
int pollUnlessStopped(int fd, int stopFd);

class SingleInstance
{
public:
    enum class Result
    {
        first,      // this process listens now
        handedOver, // the running editor took the hand-over
        failed      // see getError()
    };

    struct Options
    {
        std::string folder = defaultFolder();
        uid_t uid = ::getuid(); // the owner the folder, socket and peers must have
        int answerTimeoutMs = 4000;
        // The lock is "<name>.lock", the socket "<name>.sock".
        std::string name = "tessiva";
    };

    // $XDG_RUNTIME_DIR/velk-digital, or /tmp/velk-digital-<uid> without an
    // existing runtime folder.
    static std::string defaultFolder();
    // Makes the folder (mode 0700) when missing and checks with lstat that it
    // is a directory, not a link, owned by uid and closed to others.
    static bool preparePrivateFolder(const std::string& folder, uid_t uid, std::string& error);

    // Called on the listening thread with each accepted hand-over.
    using Receiver = std::function<void(HandOver)>;

    SingleInstance(Options options, Receiver receiver);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Becomes the listening instance, or hands the message to the one that
    // runs. Call once.
    Result claim(const HandOver& message);
    const std::string& getError() const { return error; }
    std::string getSocketPath() const { return options.folder + "/" + options.name + ".sock"; }
    bool isListening() const { return listenFd >= 0; }

private:
    Result handOver(int connection, const HandOver& message);
    bool listen();
    void serve();
    void serveOne(int connection);

    Options options;
    Receiver receiver;
    std::string error;
    int listenFd = -1;
    int stopPipe[2] = {-1, -1};
    ino_t socketInode = 0;
    std::thread thread;
};
} // namespace velk

#pragma once

// The pipe between the editor and the host plug-in that lends it a clip: two
// FIFOs in the user's private runtime folder, framed messages, and the files
// of interleaved float frames that carry the audio both ways.

#include "core/audio/AudioFormat.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace velk::audio
{
class BaseAudioReader;
class BaseAudioWriter;
} // namespace velk::audio

namespace velk::transfer
{
// Absolute base path of the pipe, computed when the program loads:
// "<private folder>/velk-digital-tessiva-transfer"; the FIFOs add "_in" (the
// plug-in writes) and "_out" (the editor writes).
extern const std::string g_transferPipeName;
std::string pipeNameIn(const std::string& pipeName);
std::string pipeNameOut(const std::string& pipeName);
std::string folderOf(const std::string& pipeName);

constexpr uint32_t frameMagic = 0xF2B49E2Cu;
constexpr size_t frameHeaderBytes = 8;
// No message of either side comes near this; longer frames are skipped.
constexpr size_t maxPayloadBytes = 64 * 1024;
constexpr int blockFrames = 65536;
// Names of the frames files: "<prefix><number>.tmp" in the pipe's folder.
inline constexpr const char* incomingPrefix = "transfer";
inline constexpr const char* renderedPrefix = "render";

struct HostNameMessage
{
    std::string name;
};
struct ClipMessage
{
    std::vector<audio::SpeakerId> speakers;
    double sampleRate = 0;
    std::string path;
};
struct LengthRequest
{
};
using Message = std::variant<HostNameMessage, ClipMessage, LengthRequest>;

// One payload as the plug-in sends it. Nothing for an unknown type, a clip
// without channels, a speaker id outside 1 .. 21, a rate that is not a
// finite number above 0, fields cut short or a text without its zero byte.
std::optional<Message> parseMessage(const uint8_t* data, size_t size);

// Header and payload in one block.
std::string frame(const std::string& payload);
std::string lengthReplyPayload(long long frames);
std::string renderedFilePayload(const std::string& path);

// Splits a byte stream into payloads. A header with another magic loses one
// byte and the search goes on; a frame longer than maxPayloadBytes is
// skipped whole; an empty one is not delivered. Holds at most one frame.
class FrameReader
{
public:
    using Sink = std::function<void(const uint8_t* payload, size_t size)>;
    void feed(const uint8_t* data, size_t size, const Sink& sink);

private:
    std::string pending;
    uint64_t skipping = 0;
};

// The lstat result of a FIFO that this user made.
bool isOwnFifo(const struct stat& info, uid_t uid);
// A regular file of this user, with one link.
bool isOwnRegularFile(const struct stat& info, uid_t uid);
// The path names "<folder>/<prefix>…" directly, without "..", links
// resolved by nobody.
bool namesFileInFolder(const std::string& path, const std::string& folder, const std::string& prefix);

// Opens a frames file that may be read and then deleted: inside the folder,
// with the prefix, a regular file of the user, the last part not a link.
// -1 otherwise.
int openIncomingFile(const std::string& path, const std::string& folder, uid_t uid);

// Reads whole frames from the descriptor into the writer, blocks of
// blockFrames; returns the frames written, or -1 when a read or write failed.
long long readFrames(int fd, int channels, audio::BaseAudioWriter& writer);
// Writes `length` frames of the reader interleaved with `channels` channels
// (missing channels silent); false unless every byte was written.
bool writeFrames(audio::BaseAudioReader& reader, int readerChannels, int channels, long long length, int fd);

// The editor's end of the pipe: makes and checks the FIFOs, reads frames on
// its own thread and writes whole frames into the other FIFO.
class PipeServer
{
public:
    using Handler = std::function<void(const uint8_t* payload, size_t size)>;

    explicit PipeServer(std::string pipeName, uid_t uid = ::getuid());
    ~PipeServer();
    PipeServer(const PipeServer&) = delete;
    PipeServer& operator=(const PipeServer&) = delete;

    // Prepares the folder, makes missing FIFOs (mode 0600) and accepts both
    // only as FIFOs of the user; then reads until stop. False with the reason
    // otherwise, and nothing is served.
    bool start(Handler handler, std::string& error);
    // Waits for the thread; the FIFOs are removed.
    void stop();
    bool isRunning() const { return thread.joinable(); }
    // One whole frame into "_out", waiting at most timeoutMs for a reader.
    bool send(const std::string& bytes, int timeoutMs) const;
    const std::string& getPipeName() const { return pipeName; }

private:
    void serve();

    std::string pipeName;
    uid_t uid;
    int inFd = -1;
    int stopPipe[2] = {-1, -1};
    Handler handler;
    std::thread thread;
};
} // namespace velk::transfer

#pragma once

// What both ends of the transfer pipe agree on: the pipe's name and FIFOs in
// the user's private runtime folder, the framing, the messages of both
// directions, and the files of interleaved float frames that carry the audio.

#include "core/audio/AudioFormat.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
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

// From the plug-in to the editor.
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

// From the editor to the plug-in.
struct LengthReply
{
    long long frames = 0;
};
struct RenderedClipMessage
{
    std::string path;
};
using Reply = std::variant<LengthReply, RenderedClipMessage>;

// One payload as the plug-in sends it. Nothing for an unknown type, a clip
// without channels, a speaker id outside 1 .. 21, a rate that is not a
// finite number above 0, fields cut short or a text without its zero byte.
std::optional<Message> parseMessage(const uint8_t* data, size_t size);
// One payload as the editor sends it. A length reply cut short reads as 0
// frames; nothing for an empty payload, an unknown type or a rendered-clip
// path without its zero byte.
std::optional<Reply> parseReply(const uint8_t* data, size_t size);

// Header and payload in one block.
std::string frame(const std::string& payload);
std::string hostInformationPayload(const std::string& hostName);
// Empty when the rate is not a finite number above 0 or a speaker id is
// outside 1 .. 21: the editor would refuse it.
std::string clipTransferPayload(const std::vector<audio::SpeakerId>& speakers, double sampleRate,
                                const std::string& path);
std::string lengthRequestPayload();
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
int openIncomingFile(const std::string& path, const std::string& folder, uid_t uid,
                     const char* prefix = incomingPrefix);
// Makes a new frames file "<folder>/<prefix><number>.tmp", mode 0600, that
// did not exist before; its descriptor open for writing, or -1.
int createFramesFile(const std::string& folder, const char* prefix, std::string& path);

// Reads whole frames from the descriptor into the writer, blocks of
// blockFrames; returns the frames written, or -1 when a read or write failed.
long long readFrames(int fd, int channels, audio::BaseAudioWriter& writer);
// Writes `length` frames of the reader interleaved with `channels` channels
// (missing channels silent); false unless every byte was written.
bool writeFrames(audio::BaseAudioReader& reader, int readerChannels, int channels, long long length, int fd);

// Every byte, retrying short writes and interruptions.
bool writeAll(int fd, const void* data, size_t bytes);
// Up to `bytes`, stopping early only at the end of the file; what was read,
// or -1 on a failed read.
long long readUpTo(int fd, void* data, size_t bytes);
} // namespace velk::transfer

namespace velk::transfer
{
// Writes every byte into a non-blocking descriptor before the deadline,
// waiting while the pipe is full; false when the time ran out first or a
// write failed.
bool writeBefore(int fd, const std::string& bytes, std::chrono::steady_clock::time_point deadline);

// The plug-in's end of the pipe: reads "_out" on its own thread and writes
// whole frames into "_in". An attempt connects only when both FIFOs are the
// user's own and the editor holds "_in" open for reading, so FIFOs left by
// an editor that ended connect to nobody.
class PipeClient
{
public:
    using Handler = std::function<void(const uint8_t* payload, size_t size)>;
    using LostHandler = std::function<void()>;

    explicit PipeClient(std::string pipeName, uid_t uid = ::getuid());
    ~PipeClient();
    PipeClient(const PipeClient&) = delete;
    PipeClient& operator=(const PipeClient&) = delete;

    // One attempt, retried every 2 ms for up to timeoutMs. On success the
    // reader thread runs: payloads go to onMessage, and onLost runs there
    // once when the editor lets go of "_in". False with the reason otherwise.
    bool connect(Handler onMessage, LostHandler onLost, int timeoutMs, std::string& error);
    // Stops the reader thread and closes both FIFOs; onLost runs on the
    // calling thread when a connection was made and notify is set.
    void disconnect(bool notify);
    bool isConnected() const { return connected.load(std::memory_order_acquire); }
    // One whole frame into "_in", taken by the editor within timeoutMs:
    // false when it was not all written or the editor did not read it.
    bool send(const std::string& bytes, int timeoutMs = 5000);
    const std::string& getPipeName() const { return pipeName; }

private:
    bool attempt(std::string& error);
    void serve();
    void lose();

    std::string pipeName;
    uid_t uid;
    int readFd = -1;
    int writeFd = -1;
    int stopPipe[2] = {-1, -1};
    Handler onMessage;
    LostHandler onLost;
    std::atomic<bool> connected{false};
    std::atomic<bool> lostReported{false};
    std::mutex sending;
    std::thread thread;
};
} // namespace velk::transfer

/*
 * Encodes and decodes the messages that cross the transfer pipe, and moves the audio itself
 * through files of interleaved floats. The payload builders write a type byte and its fields,
 * frame() puts a header in front, FrameReader cuts an arriving byte stream back into payloads, and
 * parseMessage or parseReply turns a payload into a variant. A clip message carries a path rather
 * than samples: createFramesFile and writeFrames produce such a file, openIncomingFile checks and
 * opens it, and readFrames copies it into a writer. Apart from FrameReader, the functions keep no
 * state between calls.
 */
#include "Applications/Tessiva/ClipTransfer/ClipTransfer.h"

#include "Applications/Tessiva/ClipTransfer/SingleInstance.h"
#include "core/audio/BaseAudioReader.h"
#include "core/files/File.h"
#include "core/audio/Signals.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace velk::transfer
{
// Initialised at load time from the environment, so a later change of XDG_RUNTIME_DIR has no
// effect here. Initialisers of globals in other source files must not rely on it, as their order
// relative to this one is not fixed.
const std::string g_transferPipeName = SingleInstance::defaultFolder() + "/velk-digital-tessiva-transfer";

std::string pipeNameIn(const std::string& pipeName)
{
    return pipeName + "_in";
}
std::string pipeNameOut(const std::string& pipeName)
{
    return pipeName + "_out";
}
// Purely textual: "/run/x/pipe" gives "/run/x". A name without a slash and one directly under the
// root, such as "/pipe", both give an empty string, which namesFileInFolder then refuses as a
// folder.
std::string folderOf(const std::string& pipeName)
{
    const auto slash = pipeName.rfind('/');
    return slash == std::string::npos ? std::string() : pipeName.substr(0, slash);
}

namespace
{
// Reads one fixed-size value and moves p past it. When too few bytes are left, neither p nor value
// changes, so a caller may preset a default. p must not lie beyond end, or the unsigned difference
// would wrap to a huge size.
template <typename T>
bool take(const uint8_t*& p, const uint8_t* end, T& value)
{
    if (size_t(end - p) < sizeof(T))
        return false;
    uint8_t bytes[sizeof(T)];
    for (size_t i = 0; i < sizeof(T); ++i)
        bytes[i] = p[i]; // little-endian on the wire and on this machine
    std::memcpy(&value, bytes, sizeof(T));
    p += sizeof(T);
    return true;
}

// The zero byte is searched for only up to end, so an unterminated text is refused instead of
// being read past the payload. On success p stands behind the zero byte, ready for the next field.
bool takeText(const uint8_t*& p, const uint8_t* end, std::string& text)
{
    const auto* zero = static_cast<const uint8_t*>(std::memchr(p, 0, size_t(end - p)));
    if (zero == nullptr)
        return false;
    text.assign(reinterpret_cast<const char*>(p), size_t(zero - p));
    p = zero + 1;
    return true;
}

// Appends the value's bytes in memory order, the counterpart of take(). The width on the wire is
// that of T, which is why callers cast to a fixed-width type first.
template <typename T>
void put(std::string& out, T value)
{
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    out.append(bytes, sizeof(T));
}
} // namespace

// The first byte selects the type and the rest is read in order. Types 0 and 1 mean something else
// in parseReply, so the direction must be known before parsing. Bytes left over after the last
// field are ignored.
std::optional<Message> parseMessage(const uint8_t* data, size_t size)
{
    if (data == nullptr || size == 0)
        return std::nullopt;
    const uint8_t* p = data + 1;
    const uint8_t* end = data + size;
    switch (static_cast<int8_t>(data[0]))
    {
        case 0:
        {
            HostNameMessage message;
            if (!takeText(p, end, message.name))
                return std::nullopt;
            return message;
        }
        case 1:
        {
            int32_t channels = 0;
            // Each speaker id takes four bytes, so a count that the remaining bytes cannot hold is
            // refused before reserve() sees it. With 8 bytes left, 2 channels pass and 3 do not.
            // This is also why the result of take() in the loop below needs no check.
            if (!take(p, end, channels) || channels < 1 || size_t(channels) > size_t(end - p) / 4)
                return std::nullopt;
            ClipMessage message;
            message.speakers.reserve(size_t(channels));
            for (int32_t c = 0; c < channels; ++c)
            {
                int32_t id = 0;
                take(p, end, id);
                if (id < 1 || id > 21)
                    return std::nullopt;
                message.speakers.push_back(static_cast<audio::SpeakerId>(id));
            }
            // isfinite is needed besides the sign test, because infinity is above 0 and NaN
            // compares false with everything.
            if (!take(p, end, message.sampleRate) || !std::isfinite(message.sampleRate) || message.sampleRate <= 0)
                return std::nullopt;
            if (!takeText(p, end, message.path))
                return std::nullopt;
            return message;
        }
        case 3:
            return LengthRequest{};
        default:
            return std::nullopt;
    }
}

std::optional<Reply> parseReply(const uint8_t* data, size_t size)
{
    if (data == nullptr || size == 0)
        return std::nullopt;
    const uint8_t* p = data + 1;
    const uint8_t* end = data + size;
    switch (data[0])
    {
        case 0:
        {
            int64_t frames = 0;
            // Fewer than eight bytes: no length.
            take(p, end, frames);
            return LengthReply{frames};
        }
        case 1:
        {
            RenderedClipMessage message;
            if (!takeText(p, end, message.path))
                return std::nullopt;
            return message;
        }
        default:
            return std::nullopt;
    }
}

// The header is the magic followed by the payload size, four bytes each, so a 24-byte payload
// becomes a 32-byte frame. An empty payload still gives a valid header, but FrameReader drops such
// a frame silently; callers have to check a builder's result for emptiness themselves.
std::string frame(const std::string& payload)
{
    std::string out;
    out.reserve(frameHeaderBytes + payload.size());
    put(out, frameMagic);
    put(out, static_cast<uint32_t>(payload.size()));
    out += payload;
    return out;
}

std::string hostInformationPayload(const std::string& hostName)
{
    std::string out(1, '\0');
    out.append(hostName.c_str()); // up to an inner zero byte, as a reader takes it
    out.push_back('\0');
    return out;
}

// The layout must stay in step with case 1 of parseMessage: type, channel count, ids, rate, path,
// zero byte. A stereo clip with the path "/a" takes 1 + 4 + 8 + 8 + 3 = 24 bytes.
std::string clipTransferPayload(const std::vector<audio::SpeakerId>& speakers, double sampleRate,
                                const std::string& path)
{
    if (speakers.empty() || !std::isfinite(sampleRate) || sampleRate <= 0)
        return {};
    std::string out(1, '\1');
    put(out, static_cast<int32_t>(speakers.size()));
    for (const auto id : speakers)
    {
        const int value = static_cast<int>(id);
        if (value < 1 || value > 21)
            return {};
        put(out, static_cast<int32_t>(value));
    }
    put(out, sampleRate);
    out.append(path.c_str());
    out.push_back('\0');
    return out;
}

std::string lengthRequestPayload()
{
    return std::string(1, '\3');
}

// The type byte 0 is followed by eight bytes of frame count, nine in all.
std::string lengthReplyPayload(long long frames)
{
    std::string out(1, '\0');
    put(out, static_cast<int64_t>(frames));
    return out;
}

std::string renderedFilePayload(const std::string& path)
{
    std::string out(1, '\1');
    out += path;
    out.push_back('\0');
    return out;
}

// Accepts the stream in pieces of any size, since a read from a pipe may end in the middle of a
// header or hold several frames. pending collects the current frame, header included, and skipping
// counts what is left of an oversized one. Both survive between calls, so one reader must serve
// one stream.
void FrameReader::feed(const uint8_t* data, size_t size, const Sink& sink)
{
    while (size > 0)
    {
        if (skipping > 0)
        {
            // Taking the minimum in 64 bits keeps the count right when the skipped frame reaches
            // past this piece; the rest is dropped by later calls.
            const size_t n = size_t(std::min<uint64_t>(skipping, size));
            skipping -= n;
            data += n;
            size -= n;
            continue;
        }
        // Once the header is complete, want is 0 and the block below is passed over, so a header
        // still in pending at that point has already been checked.
        const size_t want = pending.size() < frameHeaderBytes ? frameHeaderBytes - pending.size() : 0;
        if (want > 0)
        {
            const size_t n = std::min(want, size);
            pending.append(reinterpret_cast<const char*>(data), n);
            data += n;
            size -= n;
            if (pending.size() < frameHeaderBytes)
                return;
            uint32_t magic = 0, length = 0;
            std::memcpy(&magic, pending.data(), 4);
            std::memcpy(&length, pending.data() + 4, 4);
            if (magic != frameMagic)
            {
                // Look for the next header one byte further on.
                pending.erase(0, 1);
                continue;
            }
            // The length is tested before any payload is stored, which bounds the memory used. A
            // frame of 70000 bytes exceeds the limit of 65536, so its header is forgotten and the
            // next 70000 bytes are discarded unseen.
            if (length > maxPayloadBytes)
            {
                pending.clear();
                skipping = length;
                continue;
            }
            if (length == 0)
            {
                pending.clear();
                continue;
            }
        }
        // Read again from pending because the header may have arrived in an earlier call.
        uint32_t length = 0;
        std::memcpy(&length, pending.data() + 4, 4);
        const size_t missing = frameHeaderBytes + length - pending.size();
        const size_t n = std::min(missing, size);
        pending.append(reinterpret_cast<const char*>(data), n);
        data += n;
        size -= n;
        if (pending.size() == frameHeaderBytes + length)
        {
            // The payload is copied out and pending emptied before the sink runs, so the reader is
            // already set for the next frame. The pointer passed to the sink is valid only during
            // that call.
            const std::string payload = pending.substr(frameHeaderBytes);
            pending.clear();
            sink(reinterpret_cast<const uint8_t*>(payload.data()), payload.size());
        }
    }
}

bool isOwnFifo(const struct stat& info, uid_t uid)
{
    return S_ISFIFO(info.st_mode) && info.st_uid == uid;
}

bool isOwnRegularFile(const struct stat& info, uid_t uid)
{
    return S_ISREG(info.st_mode) && info.st_uid == uid && info.st_nlink == 1;
}

// Compares text without touching the disk. The folder must be absolute and without a trailing
// slash: "/a" accepts "/a/transfer1.tmp", while "/a/" would accept nothing of the kind. A further
// slash in the name is refused, so no subfolder can be reached.
bool namesFileInFolder(const std::string& path, const std::string& folder, const std::string& prefix)
{
    if (folder.empty() || folder[0] != '/' || path.size() <= folder.size() + 1)
        return false;
    if (path.compare(0, folder.size(), folder) != 0 || path[folder.size()] != '/')
        return false;
    const std::string name = path.substr(folder.size() + 1);
    return name.find('/') == std::string::npos && name.compare(0, prefix.size(), prefix) == 0 && name != "." &&
           name != "..";
}

// The caller owns the returned descriptor and must close it.
int openIncomingFile(const std::string& path, const std::string& folder, uid_t uid, const char* prefix)
{
    if (!namesFileInFolder(path, folder, prefix))
        return -1;
    // Non-blocking, so that a FIFO planted under the name cannot hold us.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return -1;
    struct stat info{};
    // Examines the open descriptor, not the path, so the result holds for the very file that will
    // be read even if the name is replaced meanwhile.
    if (::fstat(fd, &info) != 0 || !isOwnRegularFile(info, uid))
    {
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// On success the caller owns both the descriptor and the file at path. On failure path is empty
// and a file that could not be opened is removed again.
int createFramesFile(const std::string& folder, const char* prefix, std::string& path)
{
    path.clear();
    std::error_code error;
    const auto file = files::File::createTemporaryFile(files::File(folder), prefix, error);
    if (error || file.getFullPath().empty())
        return -1;
    path = file.getFullPath();
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
    {
        ::unlink(path.c_str());
        path.clear();
    }
    return fd;
}

namespace
{
// Blocks move through the buffers in pieces that stay in the cache.
constexpr int pieceFrames = 8192;

} // namespace

// The offset advances by what was really written, so a short write continues where it stopped. A
// result of 0 counts as failure, since retrying it could loop forever.
bool writeAll(int fd, const void* data, size_t bytes)
{
    const char* from = static_cast<const char*>(data);
    for (size_t written = 0; written < bytes;)
    {
        const ssize_t w = ::write(fd, from + written, bytes - written);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        written += size_t(w);
    }
    return true;
}

// A result below `bytes` means the file ended, which lets callers tell a short file from a failed
// read.
long long readUpTo(int fd, void* data, size_t bytes)
{
    char* to = static_cast<char*>(data);
    size_t got = 0;
    while (got < bytes)
    {
        const ssize_t r = ::read(fd, to + got, bytes - got);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -1;
        if (r == 0)
            break;
        got += size_t(r);
    }
    return static_cast<long long>(got);
}

// The frame count comes from the file size while reading starts at the descriptor's current
// position, so that has to be the beginning. An empty file returns 0 without using the writer.
long long readFrames(int fd, int channels, audio::BaseAudioWriter& writer)
{
    if (channels < 1)
        return -1;
    struct stat info{};
    if (::fstat(fd, &info) != 0)
        return -1;
    const size_t frameBytes = size_t(channels) * sizeof(float);
    // Integer division drops an incomplete last frame: 20 bytes of stereo at 8 bytes a frame give
    // 2 frames, and the last 4 bytes stay unread.
    const long long total = static_cast<long long>(info.st_size) / static_cast<long long>(frameBytes);
    std::vector<float> interleaved(size_t(pieceFrames) * size_t(channels));
    audio::Signal32 planar;
    long long done = 0;
    while (done < total)
    {
        const int n = static_cast<int>(std::min<long long>(total - done, blockFrames));
        // The signal is reused while the block size stays the same. For 100000 frames it is made
        // twice, for 65536 and for the remaining 34464.
        if (planar.getNumOfSamples() != n)
            planar = audio::Signal32(channels, n);
        for (int at = 0; at < n; at += pieceFrames)
        {
            // The last piece of a block may be shorter: 20000 frames go as 8192, 8192 and 3616.
            const int m = std::min(pieceFrames, n - at);
            // A file that shrank or failed under us.
            if (readUpTo(fd, interleaved.data(), size_t(m) * frameBytes) != static_cast<long long>(size_t(m) * frameBytes))
                return -1;
            const float* in = interleaved.data();
            if (channels == 2)
            {
                // The common case in one pass over the piece.
                float* left = planar.getWritePointer(0) + at;
                float* right = planar.getWritePointer(1) + at;
                for (int k = 0; k < m; ++k)
                {
                    left[k] = in[2 * k];
                    right[k] = in[2 * k + 1];
                }
            }
            else
                for (int c = 0; c < channels; ++c)
                {
                    float* out = planar.getWritePointer(c) + at;
                    for (int k = 0; k < m; ++k)
                        out[k] = in[size_t(k) * size_t(channels) + size_t(c)];
                }
        }
        writer.write(planar);
        if (writer.hasWriteFailed())
            return -1;
        done += n;
    }
    return done;
}

// A length of 0 or less writes nothing and returns true. Reader channels beyond `channels` are
// read but left out of the file.
bool writeFrames(audio::BaseAudioReader& reader, int readerChannels, int channels, long long length, int fd)
{
    if (channels < 1 || readerChannels < 1)
        return false;
    std::vector<float> interleaved(size_t(pieceFrames) * size_t(channels), 0.0f);
    audio::Signal32 planar;
    const int shared = std::min(channels, readerChannels);
    for (long long done = 0; done < length;)
    {
        const int n = static_cast<int>(std::min<long long>(length - done, blockFrames));
        if (planar.getNumOfSamples() != n)
            planar = audio::Signal32(readerChannels, n, 0.0f);
        reader.read(planar);
        for (int at = 0; at < n; at += pieceFrames)
        {
            const int m = std::min(pieceFrames, n - at);
            // Channels the reader lacks stay silent: the buffer starts zeroed
            // and only the shared ones are ever written.
            float* out = interleaved.data();
            if (channels == 2 && shared == 2)
            {
                const float* left = planar.getReadPointer(0) + at;
                const float* right = planar.getReadPointer(1) + at;
                for (int k = 0; k < m; ++k)
                {
                    out[2 * k] = left[k];
                    out[2 * k + 1] = right[k];
                }
            }
            else
                for (int c = 0; c < shared; ++c)
                {
                    const float* in = planar.getReadPointer(c) + at;
                    for (int k = 0; k < m; ++k)
                        out[size_t(k) * size_t(channels) + size_t(c)] = in[k];
                }
            if (!writeAll(fd, interleaved.data(), size_t(m) * size_t(channels) * sizeof(float)))
                return false;
        }
        done += n;
    }
    return true;
}

} // namespace velk::transfer

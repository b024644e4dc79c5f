/*
 * Lets one process per user own a Unix socket and makes later launches hand it their arguments.
 * claim() prepares the private folder, takes a file lock and tries the socket: if somebody
 * answers, handOver() sends the encoded message, otherwise listen() creates the socket and starts
 * the thread in serve(). That thread takes one connection at a time, and serveOne() checks the
 * peer, decodes the message, calls the receiver and only then confirms. The functions in handover
 * define the message format for both sides.
 */
#include "Applications/Tessiva/ClipTransfer/SingleInstance.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace velk
{
namespace
{
constexpr char magic[4] = {'T', 'S', 'V', '1'};

// Least significant byte first, whatever the machine's own order: 258 becomes 2, 1, 0, 0.
// getLength reverses this with 2 | (1 << 8) = 258.
void putLength(std::string& out, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

uint32_t getLength(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// Reads errno, so it must run before another system call can change it.
std::string systemError(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

// A call that runs out of time fails with EAGAIN, which writeAll and readAll treat as the end of
// the exchange. A value of 0 would mean no limit at all.
void setTimeouts(int fd, int milliseconds)
{
    timeval tv{};
    tv.tv_sec = milliseconds / 1000;
    tv.tv_usec = (milliseconds % 1000) * 1000;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0)
    {
        // Without MSG_NOSIGNAL, a peer that has already closed its end would raise SIGPIPE here
        // and could end the process.
        const auto written = ::send(fd, data, size, MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

bool readAll(int fd, char* data, size_t size)
{
    while (size > 0)
    {
        const auto got = ::recv(fd, data, size, 0);
        if (got < 0 && errno == EINTR)
            continue;
        // 0 means the peer closed the connection before all the bytes came, so an incomplete
        // message counts as a failure.
        if (got <= 0)
            return false;
        data += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

bool fillAddress(const std::string& path, sockaddr_un& address)
{
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // Leaves room for the closing zero byte. Linux has 108 bytes here, so a path may have at most
    // 107.
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Holds an flock on an open file for as long as the object lives. The kernel drops the lock when
// the process dies, so a crashed launch cannot leave it held. The lock file itself stays on disk,
// since deleting it could let two launches lock different files under one name.
class FileLock
{
public:
    ~FileLock() { release(); }
    // Waits at most the timeout for the lock.
    bool acquire(const std::string& path, int timeoutMs, std::string& error)
    {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
        {
            error = systemError("Cannot open the lock file " + path);
            return false;
        }
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // The lock is tried without blocking, because a blocking flock has no timeout of its own.
        while (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        {
            if (errno != EWOULDBLOCK && errno != EINTR)
            {
                error = systemError("Cannot lock " + path);
                return false;
            }
            if (std::chrono::steady_clock::now() > end)
            {
                error = "Another launch of Tessiva holds " + path + " too long.";
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    void release()
    {
        if (fd >= 0)
            ::close(fd); // closing drops the lock
        fd = -1;
    }

private:
    int fd = -1;
};
} // namespace

namespace handover
{
// Builds the magic, the payload length, the number of texts and then each text with its length in
// front. The working directory is the first text and counts towards maxTexts. For "/h" and one
// argument "a" the payload has 4 + (4 + 2) + (4 + 1) = 15 bytes. An empty result means that a
// limit was exceeded.
std::string encode(const HandOver& message)
{
    juce::StringArray texts;
    texts.add(message.workingDirectory);
    texts.addArray(message.arguments);
    if (texts.size() > maxTexts)
        return {};
    std::string payload;
    putLength(payload, static_cast<uint32_t>(texts.size()));
    for (const auto& text : texts)
    {
        const auto bytes = text.toStdString();
        if (bytes.size() > maxTextBytes)
            return {};
        putLength(payload, static_cast<uint32_t>(bytes.size()));
        payload += bytes;
    }
    if (payload.size() + headerBytes > maxMessageBytes)
        return {};
    std::string out(magic, sizeof magic);
    putLength(out, static_cast<uint32_t>(payload.size()));
    return out + payload;
}

// Needs no more than the header, so serveOne can refuse a message before making room for its
// payload.
std::optional<size_t> payloadLength(const void* header, size_t size)
{
    const auto* bytes = static_cast<const unsigned char*>(header);
    if (size < headerBytes || std::memcmp(bytes, magic, sizeof magic) != 0)
        return std::nullopt;
    const size_t length = getLength(bytes + 4);
    // The text count alone takes four bytes, so a shorter payload cannot be valid; decode relies
    // on this when it reads the count unchecked.
    if (length < 4 || length > maxMessageBytes - headerBytes)
        return std::nullopt;
    return length;
}

// Accepts a message only as a whole: a single bad length, count or text rejects all of it.
std::optional<HandOver> decode(const void* data, size_t size)
{
    const auto length = payloadLength(data, size);
    // The subtraction cannot wrap, because payloadLength has already refused anything shorter than
    // a header.
    if (!length || *length != size - headerBytes)
        return std::nullopt;
    const auto* p = static_cast<const unsigned char*>(data) + headerBytes;
    const auto* end = p + *length;
    const auto count = getLength(p);
    p += 4;
    if (count < 1 || count > static_cast<uint32_t>(maxTexts))
        return std::nullopt;
    HandOver message;
    for (uint32_t i = 0; i < count; ++i)
    {
        if (end - p < 4)
            return std::nullopt;
        const size_t textLength = getLength(p);
        p += 4;
        // Compares with the bytes that remain instead of adding to p, so a large length cannot
        // move the pointer past the end.
        if (textLength > maxTextBytes || textLength > static_cast<size_t>(end - p))
            return std::nullopt;
        const auto* text = reinterpret_cast<const char*>(p);
        if (std::memchr(text, 0, textLength) != nullptr ||
            !juce::CharPointer_UTF8::isValidString(text, static_cast<int>(textLength)))
            return std::nullopt;
        const auto value = juce::String::fromUTF8(text, static_cast<int>(textLength));
        p += textLength;
        if (i == 0)
            message.workingDirectory = value;
        else
            message.arguments.add(value);
    }
    // Bytes left after the last text are refused too. The working directory has to be absolute
    // because toCommandLine resolves relative names against it.
    if (p != end || !message.workingDirectory.startsWithChar('/'))
        return std::nullopt;
    return message;
}

// Takes the folder from the kernel's link to the running program, so it does not depend on how the
// program was started. Returns an empty string when the link cannot be read, without throwing.
std::string executableFolder()
{
    std::error_code error;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : path.parent_path().string();
}

juce::String toCommandLine(const HandOver& message)
{
    juce::StringArray tokens;
    for (auto argument : message.arguments)
    {
        // The command line knows no escape for a quote inside a name.
        argument = argument.removeCharacters("\"");
        if (argument.isEmpty())
            continue;
        // Relative names belong to the launch that sent them, whose working directory may differ
        // from this process's. With "/home/u", the argument a.wav becomes "/home/u/a.wav", while
        // options, absolute paths and names starting with a tilde stay as they are.
        if (!argument.startsWithChar('-') && !argument.startsWithChar('/') && !argument.startsWithChar('~'))
            argument = juce::File(message.workingDirectory).getChildFile(argument).getFullPathName();
        tokens.add("\"" + argument + "\"");
    }
    return tokens.joinIntoString(" ");
}
} // namespace handover

// Only works out the name; preparePrivateFolder creates the folder. The fallback contains the user
// id, such as "/tmp/velk-digital-1000", to keep users of the shared /tmp apart.
std::string SingleInstance::defaultFolder()
{
    struct stat info{};
    // A runtime folder that is not there (a stale variable) counts as none.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        runtime != nullptr && runtime[0] == '/' && ::stat(runtime, &info) == 0 && S_ISDIR(info.st_mode))
        return std::string(runtime) + "/velk-digital";
    return "/tmp/velk-digital-" + std::to_string(::getuid());
}

// Creates only the last level of the path. An existing folder is no error, but it goes through the
// same checks as a new one.
bool SingleInstance::preparePrivateFolder(const std::string& folder, uid_t uid, std::string& error)
{
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    {
        error = systemError("Cannot make the folder " + folder);
        return false;
    }
    struct stat info{};
    // lstat is used so that a link is seen as a link and refused, instead of being judged by its
    // target.
    if (::lstat(folder.c_str(), &info) != 0)
    {
        error = systemError("Cannot examine " + folder);
        return false;
    }
    if (S_ISLNK(info.st_mode) || !S_ISDIR(info.st_mode))
    {
        error = folder + " is not a folder (a link or another file stands there); Tessiva refuses to use it.";
        return false;
    }
    if (info.st_uid != uid)
    {
        error = folder + " belongs to another user; Tessiva refuses to use it.";
        return false;
    }
    // Any permission for group or others is refused: 0755 & 077 leaves 055, while 0700 & 077
    // leaves 0.
    if ((info.st_mode & 077) != 0)
    {
        error = folder + " is open to other users; Tessiva refuses to use it.";
        return false;
    }
    return true;
}

SingleInstance::SingleInstance(Options o, Receiver r) : options(std::move(o)), receiver(std::move(r)) {}

// The thread is stopped and joined before its descriptors are closed. The stop byte is noticed
// between connections, so a receiver call in progress is allowed to finish first.
SingleInstance::~SingleInstance()
{
    if (thread.joinable())
    {
        const char stop = 1;
        (void)!::write(stopPipe[1], &stop, 1);
        thread.join();
    }
    if (listenFd >= 0)
    {
        // Removes the socket only while it is still the one this process made.
        struct stat info{};
        const auto path = getSocketPath();
        if (::lstat(path.c_str(), &info) == 0 && info.st_ino == socketInode)
            ::unlink(path.c_str());
        ::close(listenFd);
    }
    for (int fd : stopPipe)
        if (fd >= 0)
            ::close(fd);
}

// The result tells the caller whether this process now listens, has passed its files on, or could
// do neither, with the reason in `error`.
SingleInstance::Result SingleInstance::claim(const HandOver& message)
{
    if (!preparePrivateFolder(options.folder, options.uid, error))
        return Result::failed;

    // Held from the probe of the socket until listen() has finished. Without it, two launches at
    // the same moment could both find nobody listening, and one would remove the other's new
    // socket.
    FileLock lock;
    if (!lock.acquire(options.folder + "/" + options.name + ".lock", options.answerTimeoutMs, error))
        return Result::failed;

    const auto path = getSocketPath();
    sockaddr_un address{};
    if (!fillAddress(path, address))
    {
        error = "The socket path " + path + " is too long.";
        return Result::failed;
    }
    struct stat info{};
    if (::lstat(path.c_str(), &info) == 0)
    {
        // Checked before connecting and before the unlink further down, so nothing but a socket of
        // this user is ever talked to or removed here.
        if (!S_ISSOCK(info.st_mode) || info.st_uid != options.uid)
        {
            error = path + " is not a socket of this user; Tessiva refuses to use it.";
            return Result::failed;
        }
        const int connection = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (connection < 0)
        {
            error = systemError("Cannot make a socket");
            return Result::failed;
        }
        setTimeouts(connection, options.answerTimeoutMs);
        if (::connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        {
            // The other process is alive, so the lock has done its work; other launches need not
            // wait for this exchange.
            lock.release();
            return handOver(connection, message);
        }
        const int reason = errno;
        ::close(connection);
        // Refused means that a socket file exists with no listener, and ENOENT that it vanished
        // after the lstat. Other errors, such as a timeout, do not prove that the owner is gone,
        // so its socket stays.
        if (reason != ECONNREFUSED && reason != ENOENT)
        {
            // close() may have changed errno, and systemError reads it.
            errno = reason;
            error = systemError("Cannot reach the running Tessiva at " + path);
            return Result::failed;
        }
        // Left behind by an editor that ended without removing it.
        ::unlink(path.c_str());
    }
    if (!listen())
        return Result::failed;
    return Result::first;
}

// Takes over the connection and closes it on every path. The time limits were set on it by
// claim().
SingleInstance::Result SingleInstance::handOver(int connection, const HandOver& message)
{
    const auto bytes = handover::encode(message);
    char answer = 0;
    bool ok = false;
    if (bytes.empty())
        error = "The file names are too many or too long to hand to the running Tessiva.";
    else if (!writeAll(connection, bytes.data(), bytes.size()) || !readAll(connection, &answer, 1) || answer != '1')
        error = "The running Tessiva did not answer within " + std::to_string(options.answerTimeoutMs / 1000) +
                " seconds; the files were not opened.";
    else
        ok = true;
    ::close(connection);
    return ok ? Result::handedOver : Result::failed;
}

bool SingleInstance::listen()
{
    const auto path = getSocketPath();
    sockaddr_un address{};
    // The result can be ignored because claim() has already checked the length of the same path.
    fillAddress(path, address);
    listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd < 0)
    {
        error = systemError("Cannot make a socket");
        return false;
    }
    struct stat info{};
    // No connection can arrive before listen(), so the mode is set in time.
    if (::bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(path.c_str(), 0600) != 0 || ::lstat(path.c_str(), &info) != 0 || ::listen(listenFd, 16) != 0 ||
        ::pipe2(stopPipe, O_CLOEXEC) != 0)
    {
        error = systemError("Cannot listen at " + path);
        ::close(listenFd);
        listenFd = -1;
        return false;
    }
    // Kept so that the destructor can tell this socket from one that another process has since put
    // under the same name.
    socketInode = info.st_ino;
    thread = std::thread([this] { serve(); });
    return true;
}

// Waits without a time limit. A negative result means that a stop was requested or poll failed; a
// stop wins even when fd is ready as well.
int pollUnlessStopped(int fd, int stopFd)
{
    for (;;)
    {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0)
        {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (fds[1].revents != 0)
            return -1;
        return fds[0].revents;
    }
}

void SingleInstance::serve()
{
    for (;;)
    {
        const int events = pollUnlessStopped(listenFd, stopPipe[0]);
        if (events < 0)
            return;
        if ((events & POLLIN) == 0)
            continue;
        const int connection = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        serveOne(connection);
        ::close(connection);
    }
}

void SingleInstance::serveOne(int connection)
{
    ucred peer{};
    socklen_t length = sizeof peer;
    // The kernel supplies the peer's user id, and other users are turned away before a byte of
    // theirs is read.
    if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != options.uid)
        return;
    // A peer that stalls is dropped, so that it cannot block later launches.
    setTimeouts(connection, 2000);
    char header[handover::headerBytes];
    if (!readAll(connection, header, sizeof header))
        return;
    const auto payload = handover::payloadLength(header, sizeof header);
    if (!payload)
        return;
    std::string bytes(header, sizeof header);
    bytes.resize(sizeof header + *payload);
    if (!readAll(connection, bytes.data() + sizeof header, *payload))
        return;
    auto message = handover::decode(bytes.data(), bytes.size());
    if (!message)
        return;
    // Runs on the server thread, so the receiver has to cope with that. The launch waiting at the
    // other end gets its answer only after the receiver returns; a slow one can exceed that
    // launch's time limit and be reported there as a failure.
    if (receiver)
        receiver(std::move(*message));
    const char answer = '1';
    // The result is not checked: the message has already been delivered, even if the sender has
    // gone.
    writeAll(connection, &answer, 1);
}
} // namespace velk

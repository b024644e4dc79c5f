/*
 * Serves the editor's end of a pair of FIFOs: start checks and opens the incoming one, a thread
 * cuts its bytes into frames for the handler, and send writes to the outgoing one. The reading
 * thread waits on the FIFO and on an internal stop pipe together, so stop can wake it at any time.
 * A handler that is set marks a server that started fully, and only then does stop remove the
 * FIFOs. The handler runs on the reading thread, not on the caller's.
 */
#include "Applications/Tessiva/TransferConnection.h"

#include "Applications/Tessiva/ClipTransfer/SingleInstance.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace velk::transfer
{
namespace
{
std::string systemError(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}
} // namespace

// PipeServer ----------------------------------------------------------------

PipeServer::PipeServer(std::string name, uid_t owner) : pipeName(std::move(name)), uid(owner) {}

PipeServer::~PipeServer()
{
    stop();
}

bool PipeServer::start(Handler h, std::string& error)
{
    // Ends an earlier run first, so start may be called again without leaking its descriptors or
    // thread.
    stop();
    const std::string folder = folderOf(pipeName);
    if (folder.empty() || !SingleInstance::preparePrivateFolder(folder, uid, error))
    {
        if (error.empty())
            error = "The pipe " + pipeName + " is not an absolute path.";
        return false;
    }
    for (const auto& path : {pipeNameIn(pipeName), pipeNameOut(pipeName)})
    {
        // An existing entry is no error here; the checks below decide whether it can be used.
        // lstat looks at the entry itself, so a symbolic link is refused even if it leads to a
        // FIFO.
        if (::mkfifo(path.c_str(), 0600) != 0 && errno != EEXIST)
        {
            error = systemError("Cannot make the FIFO " + path);
            return false;
        }
        struct stat info{};
        if (::lstat(path.c_str(), &info) != 0)
        {
            error = systemError("Cannot examine " + path);
            return false;
        }
        if (!isOwnFifo(info, uid))
        {
            error = path + " is not a FIFO of this user; the transfer connection is refused.";
            return false;
        }
    }
    const std::string in = pipeNameIn(pipeName);
    struct stat before{};
    ::lstat(in.c_str(), &before);
    // Read and write: the FIFO never reports an end while we hold it.
    inFd = ::open(in.c_str(), O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    struct stat opened{};
    // Inode and device must match those seen before the open, which proves that the descriptor
    // belongs to the entry that was examined.
    if (inFd < 0 || ::fstat(inFd, &opened) != 0 || !isOwnFifo(opened, uid) || opened.st_ino != before.st_ino ||
        opened.st_dev != before.st_dev)
    {
        error = inFd < 0 ? systemError("Cannot open " + in) : in + " changed while it was opened.";
        if (inFd >= 0)
            ::close(inFd);
        inFd = -1;
        return false;
    }
    if (::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
    {
        error = systemError("Cannot make the stop pipe");
        ::close(inFd);
        inFd = -1;
        return false;
    }
    // A reader that goes away mid-write gives EPIPE, not the end of the editor.
    ::signal(SIGPIPE, SIG_IGN);
    // Set before the thread starts, because serve reads it without a lock.
    handler = std::move(h);
    thread = std::thread([this] { serve(); });
    return true;
}

void PipeServer::stop()
{
    if (thread.joinable())
    {
        // One byte wakes the waiting thread. The join comes before the closes below, since serve
        // still uses these descriptors. The handler must not call stop: it would join its own
        // thread.
        const char byte = 0;
        [[maybe_unused]] const auto ignored = ::write(stopPipe[1], &byte, 1);
        thread.join();
    }
    // The references let the loop reset the members themselves. With -1 marking a closed
    // descriptor, a second stop closes nothing twice.
    for (int& fd : {std::ref(inFd), std::ref(stopPipe[0]), std::ref(stopPipe[1])})
        if (fd >= 0)
        {
            ::close(fd);
            fd = -1;
        }
    if (handler)
    {
        // Only FIFOs are removed: whatever else stands there is left alone.
        for (const auto& path : {pipeNameIn(pipeName), pipeNameOut(pipeName)})
        {
            struct stat info{};
            if (::lstat(path.c_str(), &info) == 0 && isOwnFifo(info, uid))
                ::unlink(path.c_str());
        }
        handler = nullptr;
    }
}

void PipeServer::serve()
{
    // Lives across the reads, because one read may end in the middle of a frame.
    FrameReader reader;
    std::vector<uint8_t> buffer(65536);
    for (;;)
    {
        if (pollUnlessStopped(inFd, stopPipe[0]) < 0)
            return;
        const ssize_t n = ::read(inFd, buffer.data(), buffer.size());
        // Nothing to read after all, or a signal came in between: wait again. Any other failure
        // ends the thread.
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            return;
        reader.feed(buffer.data(), size_t(n), handler);
    }
}

bool PipeServer::send(const std::string& bytes, int timeoutMs) const
{
    const std::string out = pipeNameOut(pipeName);
    // One deadline covers both the wait for a reader and the write. Even with a timeout of 0 the
    // open is tried once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int fd = -1;
    // Without a reader the open fails (ENXIO): try again until the deadline.
    while ((fd = ::open(out.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC)) < 0)
    {
        if (errno != ENXIO && errno != EINTR)
            return false;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    struct stat info{};
    // The opened descriptor is checked before the first byte is written, and it is closed whatever
    // the outcome.
    const bool ok = ::fstat(fd, &info) == 0 && isOwnFifo(info, uid) && writeBefore(fd, bytes, deadline);
    ::close(fd);
    return ok;
}
} // namespace velk::transfer

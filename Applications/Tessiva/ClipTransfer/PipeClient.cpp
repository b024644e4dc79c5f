/*
 * Runs the plug-in's end of the transfer pipe. connect() retries attempt() until both FIFOs are
 * open, then starts a thread in serve(), which feeds incoming bytes to a FrameReader and hands the
 * payloads to the message handler. send() runs on the caller's thread and shares the descriptors
 * with connect() and disconnect() under the `sending` mutex. A stop pipe wakes the reader thread
 * for disconnect(), and the two atomics see to it that the end of a connection is reported at most
 * once.
 */
#include "Applications/Tessiva/ClipTransfer/ClipTransfer.h"
#include "Applications/Tessiva/ClipTransfer/SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace velk::transfer
{
namespace
{
using Clock = std::chrono::steady_clock;

// Rounds towards zero, so less than a whole millisecond left already counts as expired for
// writeBefore.
long long millisecondsLeft(Clock::time_point deadline)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
}

// Keeps SIGPIPE of a write to a FIFO whose reader left away from the host
// process: blocked on this thread while in scope, a pending one taken.
class SigpipeGuard
{
public:
    // Notes whether a SIGPIPE was already pending, because that one belongs to the host and the
    // destructor must leave it in place.
    SigpipeGuard()
    {
        sigemptyset(&pipeSet);
        sigaddset(&pipeSet, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        wasPending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
    }
    // The signal has to be taken while it is still blocked; restoring the old mask first would
    // deliver it to the host. The zero timeout keeps sigtimedwait from waiting if it is gone by
    // then.
    ~SigpipeGuard()
    {
        if (!wasPending)
        {
            sigset_t pending;
            sigpending(&pending);
            if (sigismember(&pending, SIGPIPE) == 1)
            {
                const timespec now{0, 0};
                sigtimedwait(&pipeSet, nullptr, &now);
            }
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }

private:
    sigset_t pipeSet{};
    sigset_t old{};
    bool wasPending = false;
};

// The name could point to something else by the time it is opened, so device and inode are
// compared with those seen by the earlier lstat.
bool sameFifo(int fd, const struct stat& before, uid_t uid)
{
    struct stat opened{};
    return ::fstat(fd, &opened) == 0 && isOwnFifo(opened, uid) && opened.st_ino == before.st_ino &&
           opened.st_dev == before.st_dev;
}

void closeFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}
} // namespace

// Does not deal with SIGPIPE itself; send() holds a SigpipeGuard around the call. On false, part
// of the bytes may already be in the pipe.
bool writeBefore(int fd, const std::string& bytes, Clock::time_point deadline)
{
    for (size_t written = 0; written < bytes.size();)
    {
        const ssize_t w = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (w > 0)
        {
            written += size_t(w);
            continue;
        }
        if (w < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        const long long left = millisecondsLeft(deadline);
        if (left <= 0)
            return false;
        pollfd p{fd, POLLOUT, 0};
        // Waits in slices of at most 50 ms and then tries the write again, so the deadline is
        // checked regularly.
        if (::poll(&p, 1, int(std::min<long long>(left, 50))) < 0 && errno != EINTR)
            return false;
        if ((p.revents & (POLLERR | POLLHUP)) != 0)
            return false;
    }
    return true;
}

PipeClient::PipeClient(std::string name, uid_t owner) : pipeName(std::move(name)), uid(owner) {}

PipeClient::~PipeClient()
{
    disconnect(false);
}

// Expects all four descriptors to be -1, which connect() ensures by disconnecting first. A failed
// attempt closes whatever it opened, so the next one starts from the same state.
bool PipeClient::attempt(std::string& error)
{
    struct stat in{}, out{};
    const std::string inPath = pipeNameIn(pipeName), outPath = pipeNameOut(pipeName);
    // lstat does not follow links, so a link under either name shows up as a link and fails the
    // FIFO test below.
    if (::lstat(inPath.c_str(), &in) != 0 || ::lstat(outPath.c_str(), &out) != 0)
    {
        error = "The editor's pipe " + pipeName + " is not there.";
        return false;
    }
    if (!isOwnFifo(in, uid) || !isOwnFifo(out, uid))
    {
        error = "The pipe " + pipeName + " is not a pair of FIFOs of this user.";
        return false;
    }
    // Fails (ENXIO) unless somebody reads "_in": an editor that serves it.
    writeFd = ::open(inPath.c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (writeFd < 0 || !sameFifo(writeFd, in, uid))
    {
        error = "No editor reads " + inPath + ".";
        closeFd(writeFd);
        return false;
    }
    // Read and write: the editor opens "_out" for each reply and closes it
    // again, which must not read as the end.
    readFd = ::open(outPath.c_str(), O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (readFd < 0 || !sameFifo(readFd, out, uid) || ::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
    {
        error = "Cannot open " + outPath + ": " + std::strerror(errno);
        for (int* fd : {&readFd, &writeFd, &stopPipe[0], &stopPipe[1]})
            closeFd(*fd);
        return false;
    }
    return true;
}

// Drops an existing connection without notice first. A timeout of 0 still makes one attempt, and
// on failure `error` holds the reason of the last one. The mutex is held during the retries, so a
// send() in that time waits or runs out of time.
bool PipeClient::connect(Handler message, LostHandler lost, int timeoutMs, std::string& error)
{
    disconnect(false);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    {
        std::lock_guard<std::mutex> lock(sending);
        for (;;)
        {
            error.clear();
            if (attempt(error))
                break;
            if (Clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // The handlers and both flags are set before the thread starts. Setting `connected` afterwards
    // could overwrite the false that lose() stores when the editor leaves at once.
    onMessage = std::move(message);
    onLost = std::move(lost);
    lostReported.store(false);
    connected.store(true, std::memory_order_release);
    thread = std::thread([this] { serve(); });
    return true;
}

void PipeClient::lose()
{
    connected.store(false, std::memory_order_release);
    if (!lostReported.exchange(true) && onLost)
        onLost();
}

// The FrameReader is local to the thread's run, so half a frame from one connection cannot mix
// with the next.
void PipeClient::serve()
{
    FrameReader reader;
    std::vector<uint8_t> buffer(65536);
    for (;;)
    {
        // "_in" without its reader reports an error on our writing end.
        pollfd fds[3] = {{readFd, POLLIN, 0}, {writeFd, 0, 0}, {stopPipe[0], POLLIN, 0}};
        if (::poll(fds, 3, -1) < 0)
        {
            if (errno == EINTR)
                continue;
            lose();
            return;
        }
        // A stop request comes before waiting data and ends the thread without lose();
        // disconnect() decides about the notice.
        if (fds[2].revents != 0)
            return;
        if ((fds[0].revents & POLLIN) != 0)
        {
            const ssize_t n = ::read(readFd, buffer.data(), buffer.size());
            if (n > 0)
                reader.feed(buffer.data(), size_t(n), onMessage);
            else if (n < 0 && errno != EAGAIN && errno != EINTR)
            {
                lose();
                return;
            }
            // Goes back to poll before looking at the hang-up, so replies still waiting in "_out"
            // are delivered before the loss is reported.
            continue;
        }
        if ((fds[1].revents & (POLLERR | POLLHUP)) != 0 || (fds[0].revents & (POLLERR | POLLNVAL)) != 0)
        {
            lose();
            return;
        }
    }
}

// Must not be called from a handler running on the reader thread, which would then join itself.
void PipeClient::disconnect(bool notify)
{
    // A thread that ended by itself through lose() is still joinable and has to be joined before
    // connect() can assign a new one.
    if (thread.joinable())
    {
        const char byte = 0;
        [[maybe_unused]] const auto ignored = ::write(stopPipe[1], &byte, 1);
        thread.join();
    }
    {
        // Waits for a send() in progress, so its descriptor is not closed and reused under it. The
        // wait can last as long as that send's timeout.
        std::lock_guard<std::mutex> lock(sending);
        for (int* fd : {&readFd, &writeFd, &stopPipe[0], &stopPipe[1]})
            closeFd(*fd);
    }
    const bool was = connected.exchange(false, std::memory_order_acq_rel);
    if (was && notify && !lostReported.exchange(true) && onLost)
        onLost();
}

// Waiting for the mutex, writing and waiting for the editor all share one deadline. The mutex is
// polled because a plain lock could wait beyond it.
bool PipeClient::send(const std::string& bytes, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> lock(sending, std::try_to_lock);
    // Another send holds the pipe: wait for it, but not past the deadline.
    while (!lock.owns_lock())
    {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        lock.try_lock();
    }
    // Checked under the mutex, since disconnect() closes writeFd under the same one.
    if (writeFd < 0 || !isConnected())
        return false;
    SigpipeGuard guard;
    if (!writeBefore(writeFd, bytes, deadline))
        return false;
    // Written is not yet taken: an editor that stopped reading leaves the
    // frame in the FIFO, and the send fails when the time is up.
    for (int waited = 0;; ++waited)
    {
        // FIONREAD gives the bytes still in the FIFO, so 0 means the editor has read the whole
        // frame.
        int unread = 0;
        if (::ioctl(writeFd, FIONREAD, &unread) != 0)
            return false;
        if (unread == 0)
            return true;
        if (Clock::now() >= deadline)
            return false;
        // Short waits come first for a quick answer: 100 of 20 microseconds, about 2 ms, then 1 ms
        // each to spare the processor.
        std::this_thread::sleep_for(std::chrono::microseconds(waited < 100 ? 20 : 1000));
    }
}
} // namespace velk::transfer

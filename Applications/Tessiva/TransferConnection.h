#pragma once

// The editor's end of the transfer pipe; what both ends share is in
// ClipTransfer/ClipTransfer.h.

#include "Applications/Tessiva/ClipTransfer/ClipTransfer.h"

#include <sys/types.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>

namespace velk::transfer
{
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

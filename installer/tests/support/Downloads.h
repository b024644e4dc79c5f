#pragma once

// What the download tests share: a recorder of the events, files of known
// bytes served by the test service, and short time limits.

#include "installer/backend/downloader/Downloader.h"
#include "installer/backend/rt/Events.h"
#include "installer/tests/support/TestServer.h"

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace velk::installer::testing
{
struct SentEvent
{
    std::string name;
    OrderedJson data;
};

class EventRecorder
{
public:
    explicit EventRecorder(Events& events)
    {
        events.setPageSender([this](const std::string& name, const OrderedJson& data) {
            std::function<void(const SentEvent&)> hook;
            {
                std::lock_guard lock(mutex);
                sent.push_back({name, data});
                hook = onEvent;
            }
            if (hook)
                hook({name, data});
            changed.notify_all();
        });
    }
    // True once some event satisfies the test, within the time.
    bool waitFor(const std::function<bool(const SentEvent&)>& test, std::chrono::milliseconds within)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, within, [&] {
            for (const auto& e : sent)
                if (test(e))
                    return true;
            return false;
        });
    }
    std::vector<SentEvent> all()
    {
        std::lock_guard lock(mutex);
        return sent;
    }
    // Runs on the emitting task for every later event.
    void setHook(std::function<void(const SentEvent&)> hook)
    {
        std::lock_guard lock(mutex);
        onEvent = std::move(hook);
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<SentEvent> sent;
    std::function<void(const SentEvent&)> onEvent;
};

inline std::string randomBytes(size_t size, unsigned seed)
{
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (auto& b : bytes)
        b = char(generator());
    return bytes;
}

inline void writeBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// Short limits for a test's run; the real ones come back at its end.
class ShortTimings
{
public:
    explicit ShortTimings(DownloadTimings timings) : saved(downloadTimings()) { setDownloadTimings(timings); }
    ~ShortTimings() { setDownloadTimings(saved); }

private:
    DownloadTimings saved;
};

// What the queue does with a transfer's changes: "fileChanged" events.
inline RecordChanged announceTo(Events& events)
{
    return [&events](const DownloadFile& record) { events.emit("fileChanged", toJson(record)); };
}

inline bool isStatus(const SentEvent& e, const std::string& id, const std::string& status)
{
    return e.name == "fileChanged" && e.data.value("installerId", "") == id && e.data.value("status", "") == status;
}
} // namespace velk::installer::testing

#pragma once

// Waits on a benchmark's thread for the end of the task a clip runs.

#include "document/AudioClip.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

namespace velk::bench
{
class ClipTaskWaiter : public audio::AudioClip::Listener
{
public:
    void taskCompleted(audio::AudioClip*, const std::shared_ptr<BaseTask>&) override { done(true); }
    void taskFailed(audio::AudioClip*, const std::shared_ptr<BaseTask>&, const std::string&) override { done(false); }
    // True when the task completed; ready for the next task afterwards.
    bool wait()
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return ended; });
        ended = false;
        return ok;
    }

private:
    void done(bool success)
    {
        {
            const std::lock_guard<std::mutex> lock(m);
            ended = true;
            ok = success;
        }
        cv.notify_all();
    }
    std::mutex m;
    std::condition_variable cv;
    bool ended = false, ok = false;
};
} // namespace velk::bench

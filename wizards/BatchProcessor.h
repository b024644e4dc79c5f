#pragma once

// A batch run: every file of a source tree converted through one chain into
// a folder tree below the destination that mirrors the source tree, on a
// pool with one worker per processor. One run at a time: a run starts only
// after the last one has ended.

#include "core/BaseTask.h"
#include "core/ThreadPool.h"
#include "wizards/BatchLog.h"
#include "wizards/BatchTree.h"

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace velk::audio
{
class BaseAudioProcessor;
class ProcessorFactory;
} // namespace velk::audio
namespace velk::files
{
class BaseMediaFileFormat;
class MediaFileFormatManager;
} // namespace velk::files

namespace velk::wizards
{
struct BatchSettings
{
    std::shared_ptr<files::BaseMediaFileFormat> fileFormat;
    double sampleRate = -1.0; // not above 0: keep the source's
    int channels = -1;        // outside 1-12: keep the source's
    bool keepSampleRate = true;
    bool keepChannels = true;
    std::filesystem::path destination;

    // Settings as stored: an index outside the saving formats chooses none,
    // a rate that is not a finite number above 0 and a channel count outside
    // 1-12 mean keep.
    static BatchSettings fromStored(const files::MediaFileFormatManager& manager, int formatIndex, double rate,
                                    int channels, const std::string& destination);
    // The values to store: -1.0 and -1 for the keep choices.
    double storedSampleRate() const { return keepSampleRate ? -1.0 : sampleRate; }
    int storedChannels() const { return keepChannels ? -1 : channels; }
    int storedFormatIndex(const files::MediaFileFormatManager& manager) const;

    // The error line that refuses a run with these settings; empty when valid.
    std::string validate() const;
};

class BatchProcessor
{
public:
    // `workers` threads; ThreadPool::getHardwareThreadCount() for the machine.
    BatchProcessor(const files::MediaFileFormatManager& formatManager, audio::ProcessorFactory& factory,
                   int workers = ThreadPool::getHardwareThreadCount());
    // Cancels the run's tasks, lets the running ones finish and joins the workers.
    ~BatchProcessor();

    // Starts a run of `tree` through a copy of `chain` (may be empty) taken
    // now. Returns false and leaves everything as it is while a run is going
    // on (error stays empty then), or with the error line for settings that
    // are not valid. The destination folders are made with their parents.
    bool start(const BatchTree& tree, const BatchSettings& settings,
               std::shared_ptr<audio::BaseAudioProcessor> chain, std::string& error);

    bool isRunning() const noexcept { return running.load(); }
    // Blocks until the run has ended; false on timeout.
    bool waitForEnd(int timeoutMs);
    // Asks the run's tasks to stop; the run then ends as usual.
    void cancel();

    BatchLog& getLog() noexcept { return log; }
    const BatchLog& getLog() const noexcept { return log; }
    // Share of the run done, below 1 until it has ended.
    float getProgress() const;
    // The file being worked on, "Processing complete." after the run.
    std::string getCurrentFile() const;
    int getNumWorkers() const { return pool.getNumWorkers(); }

    // Called on a worker thread when a run has ended (after its summary line).
    void setRunEndedCallback(std::function<void()> callback);

private:
    struct Run;
    void finishRun(Run& finishedRun);

    const files::MediaFileFormatManager& formatManager;
    audio::ProcessorFactory& factory;
    BatchLog log;
    std::atomic<bool> running{false};
    mutable std::mutex stateLock;
    std::condition_variable ended;
    std::shared_ptr<Run> run;
    std::function<void()> runEnded;
    ThreadPool pool;
};
} // namespace velk::wizards

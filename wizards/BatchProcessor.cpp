/*
 * Runs a batch on a thread pool: start() checks the settings, mirrors the folders, builds one
 * transcoding task per accepted file and queues them. The tasks report to a shared Run, whose
 * counter finds the last one to end; that call logs the summary, clears running and wakes the
 * waiters. stateLock guards run, runEnded and the changes of running, while currentLock guards the
 * displayed file name. A run without tasks ends inside start(), on the caller's thread.
 */
#include "wizards/BatchProcessor.h"

#include "core/Localization.h"
#include "core/audio/AudioFormat.h"
#include "core/audio/BaseAudioProcessor.h"
#include "core/audio/ProcessorFactory.h"
#include "document/TranscodeAudioTask.h"
#include "formats/MediaFileFormatManager.h"
#include "wizards/BatchNaming.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace velk::wizards
{
using localization::translate;

BatchSettings BatchSettings::fromStored(const files::MediaFileFormatManager& manager, int formatIndex, double rate,
                                        int channelCount, const std::string& folder)
{
    BatchSettings s;
    int index = 0;
    // The index counts saving formats alone: with A, B and C where B cannot save, 1 chooses C. An
    // index that matches nothing leaves fileFormat null, which validate() refuses.
    for (const auto& format : manager.getFileFormats())
        if (format->canSave() && index++ == formatIndex)
            s.fileFormat = format;
    s.keepSampleRate = !(std::isfinite(rate) && rate > 0.0);
    s.sampleRate = s.keepSampleRate ? -1.0 : rate;
    s.keepChannels = channelCount < 1 || channelCount > 12;
    s.channels = s.keepChannels ? -1 : channelCount;
    s.destination = folder;
    return s;
}

int BatchSettings::storedFormatIndex(const files::MediaFileFormatManager& manager) const
{
    int index = 0;
    for (const auto& format : manager.getFileFormats())
        if (format->canSave())
        {
            if (format == fileFormat)
                return index;
            ++index;
        }
    return -1;
}

std::string BatchSettings::validate() const
{
    if (fileFormat == nullptr || !fileFormat->canSave())
        return translate("No output file format is chosen.");
    if ((!keepSampleRate && !(std::isfinite(sampleRate) && sampleRate > 0.0)) ||
        (!keepChannels && (channels < 1 || channels > 12)))
        return translate("The output sample rate or channel format is not valid.");
    return {};
}

// The listener of one run's tasks. Tasks keep it alive, so a task still
// inside its last callback never outlives it.
struct BatchProcessor::Run : BaseTask::Listener
{
    BatchProcessor* owner = nullptr;
    std::map<const BaseTask*, std::string> names; // fixed before the tasks are queued
    // Weak, because the tasks keep the Run alive: strong pointers back would form a cycle that
    // frees neither.
    std::vector<std::weak_ptr<BaseTask>> tasks;
    size_t total = 0;
    std::atomic<size_t> finished{0};
    std::mutex currentLock;
    std::string current;

    std::string nameOf(const BaseTask* task) const
    {
        // find() rather than [], which would insert: workers read this map at the same time
        // without a lock.
        const auto it = names.find(task);
        return it == names.end() ? std::string() : it->second;
    }
    void taskStarted(BaseTask* task, const std::string&) override
    {
        {
            std::lock_guard<std::mutex> guard(currentLock);
            current = nameOf(task);
        }
        owner->log.add(BatchLog::Type::Information, nameOf(task), translate("Started export to file."));
    }
    void taskCompleted(BaseTask* task) override
    {
        // Warnings are logged before oneEnded() counts the task, so the summary of the last task's
        // run includes them.
        if (auto* transcode = dynamic_cast<const editing::TranscodeAudioTask*>(task))
            for (const auto& warning : transcode->getEncoderWarnings())
                owner->log.add(BatchLog::Type::Warning, nameOf(task), warning);
        owner->log.add(BatchLog::Type::Information, nameOf(task), translate("Completed export to file."));
        oneEnded();
    }
    void taskFailed(BaseTask* task, const std::string& message) override
    {
        owner->log.add(BatchLog::Type::Error, nameOf(task), message.empty() ? translate("Cancelled.") : message);
        oneEnded();
    }
    void oneEnded()
    {
        // fetch_add returns the old value: with a total of 3 the calls see 0, 1 and 2, so exactly
        // one caller reaches 3 and finishes the run, whatever the order of the workers.
        if (finished.fetch_add(1) + 1 == total)
            owner->finishRun(*this);
    }
};
} // namespace velk::wizards

namespace velk::wizards
{
BatchProcessor::BatchProcessor(const files::MediaFileFormatManager& manager, audio::ProcessorFactory& processorFactory,
                               int workers)
    : formatManager(manager), factory(processorFactory), pool(std::max(1, workers))
{
}

BatchProcessor::~BatchProcessor()
{
    // The pool has to stop before the members go, since tasks still log through the Run's owner
    // pointer. Cancelling first shortens that wait.
    cancel();
    pool.stop();
}

void BatchProcessor::setRunEndedCallback(std::function<void()> callback)
{
    std::lock_guard<std::mutex> guard(stateLock);
    runEnded = std::move(callback);
}

void BatchProcessor::finishRun(Run& finishedRun)
{
    log.add(BatchLog::Type::Information, translate("All"), log.summary());
    {
        std::lock_guard<std::mutex> guard(finishedRun.currentLock);
        finishedRun.current = translate("Processing complete.");
    }
    // The callback is copied under the lock and called after it is released, so it may itself call
    // start() or setRunEndedCallback(), which take the same non-recursive mutex. The summary is
    // already logged when running turns false, so a woken waiter finds it.
    std::function<void()> callback;
    {
        std::lock_guard<std::mutex> guard(stateLock);
        running = false;
        callback = runEnded;
    }
    ended.notify_all();
    if (callback)
        callback();
}

bool BatchProcessor::waitForEnd(int timeoutMs)
{
    std::unique_lock<std::mutex> guard(stateLock);
    return ended.wait_for(guard, std::chrono::milliseconds(timeoutMs), [this] { return !running.load(); });
}

void BatchProcessor::cancel()
{
    std::shared_ptr<Run> current;
    {
        std::lock_guard<std::mutex> guard(stateLock);
        current = run;
    }
    // Tasks are cancelled without holding stateLock: were one to report its end from inside
    // cancel(), finishRun() would need that lock. The list is complete before the Run is published
    // and does not change later.
    if (current != nullptr)
        for (const auto& weak : current->tasks)
            if (auto task = weak.lock())
                task->cancel();
}

float BatchProcessor::getProgress() const
{
    std::lock_guard<std::mutex> guard(stateLock);
    if (run == nullptr || run->total == 0)
        return 0.0f;
    // 3 of 4 tasks give 0.75 and 4 of 4 give 0.99999, so the end of a run is read from
    // isRunning(), not from this value.
    return std::min(0.99999f, float(run->finished.load()) / float(run->total));
}

std::string BatchProcessor::getCurrentFile() const
{
    std::shared_ptr<Run> current;
    {
        std::lock_guard<std::mutex> guard(stateLock);
        current = run;
    }
    if (current == nullptr)
        return {};
    std::lock_guard<std::mutex> guard(current->currentLock);
    return current->current;
}

bool BatchProcessor::start(const BatchTree& tree, const BatchSettings& settings,
                           std::shared_ptr<audio::BaseAudioProcessor> chain, std::string& error)
{
    error.clear();
    std::unique_lock<std::mutex> guard(stateLock);
    if (running)
        return false;
    error = settings.validate();
    if (!error.empty())
        return false;
    std::shared_ptr<audio::BaseAudioProcessor> chainCopy;
    if (chain != nullptr)
    {
        chainCopy = factory.duplicateProcessor(chain);
        if (chainCopy == nullptr)
        {
            error = translate("The processing chain cannot be copied.");
            return false;
        }
    }
    std::error_code fsError;
    std::filesystem::create_directories(settings.destination, fsError);
    // create_directories also returns false for a folder that exists, so its result is not used;
    // what counts is whether a folder is there now.
    if (!std::filesystem::is_directory(settings.destination))
    {
        error = translate("Unable to create the destination folder.");
        return false;
    }

    log.clear();
    auto next = std::make_shared<Run>();
    next->owner = this;
    const auto extensions = settings.fileFormat->getFileFilter().getExtensions();
    const std::string extension = extensions.empty() ? std::string() : "." + extensions.front();
    const audio::AudioFormat format(settings.keepChannels ? 2 : settings.channels,
                                    settings.keepSampleRate ? 44100.0 : settings.sampleRate);

    RunNames names;
    std::vector<std::shared_ptr<BaseTask>> tasks;
    std::vector<const BatchTree::Node*> stack{&tree.getRoot()};
    std::vector<const BatchTree::Node*> files;
    while (!stack.empty())
    {
        const BatchTree::Node* node = stack.back();
        stack.pop_back();
        if (!node->folder)
        {
            files.push_back(node);
            continue;
        }
        std::filesystem::create_directories(settings.destination / BatchTree::relativePath(*node), fsError);
        // Pushed in reverse so that they pop in tree order: children A, B go on as B, A and A is
        // handled first. A folder is popped, and made on disk, before its sub-folders.
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it)
            stack.push_back(it->get());
    }
    for (const BatchTree::Node* file : files)
    {
        const auto folder = settings.destination / BatchTree::relativePath(*file->parent);
        const std::string stem = legalFileName(std::filesystem::path(file->name).stem().string(), "Untitled");
        const std::string target = (folder / (stem + extension)).string();
        std::error_code existsError;
        // Different sources can share a target: "song.flac" and "song.wav" in one folder both
        // become "song.mp3". The second is logged as an error and left out of the total, and the
        // other files still run.
        if (names.isClaimed(target) || std::filesystem::exists(target, existsError))
        {
            log.add(BatchLog::Type::Error, file->name,
                    std::filesystem::path(target).filename().string() + translate(" already exists."));
            continue;
        }
        names.add(target);
        auto task = std::make_shared<editing::TranscodeAudioTask>(
            file->name, next.get(), &formatManager, settings.fileFormat, &factory, files::File(file->source.string()),
            files::File(target), chainCopy, format, settings.keepChannels, settings.keepSampleRate);
        task->keepAlive(next);
        next->names[task.get()] = file->name;
        next->tasks.push_back(task);
        tasks.push_back(task);
    }
    // total and names must be final before the tasks are queued, because workers read both without
    // a lock. With no tasks nobody would call oneEnded(), so the run is finished below, after the
    // unlock because finishRun() takes stateLock.
    next->total = tasks.size();
    run = next;
    running = true;
    guard.unlock();
    if (tasks.empty())
        finishRun(*next);
    else
        pool.addTaskList(tasks);
    return true;
}
} // namespace velk::wizards

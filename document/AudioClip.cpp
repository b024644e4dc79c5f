/*
 * Runs a clip's background tasks, passes task reports and content changes on to listeners, and
 * keeps a recovery record on disk in step with the content. A content change goes to the listeners
 * first and then into a new record that replaces the old one by rename. Tasks enter through
 * startTask, which registers the clip with them; their reports return as raw pointers, are matched
 * against the list of running tasks and are dropped when the task is not in it. One mutex is for
 * listeners, tasks and the worker's id, another for the recovery file.
 */
#include "document/AudioClip.h"

#include "core/files/File.h"
#include "document/ClipRecovery.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <unistd.h>

namespace velk::audio
{
AudioClip::AudioClip()
{
    initRecovery();
    segmentManager = std::make_shared<TemporarySegmentManager>();
    taskPool = std::make_shared<ThreadPool>(1);
}

AudioClip::AudioClip(const SegmentedAudio& audio) : SegmentedAudio(audio)
{
    initRecovery();
    segmentManager = std::make_shared<TemporarySegmentManager>();
    taskPool = std::make_shared<ThreadPool>(1);
}

AudioClip::AudioClip(const AudioClip& other) : SegmentedAudio(), BaseTask::Listener()
{
    *this = other;
}

AudioClip& AudioClip::operator=(const AudioClip& other)
{
    // In the copy constructor the path is still empty here, so the new clip gets a record of its
    // own; an existing clip keeps the one it has.
    if (recoveryPath.empty())
        initRecovery();
    if (&other == this)
        return *this;
    // Format, lists, anchors (new objects) and properties.
    SegmentedAudio::operator=(other);
    segmentManager = other.segmentManager;
    // From here both clips queue on the same worker, so their tasks wait for each other.
    taskPool = other.taskPool;
    smoothSplices = other.smoothSplices;
    zeroCrossingExpansion = other.zeroCrossingExpansion;
    spectralBlockSize = other.spectralBlockSize;
    return *this;
}

AudioClip::~AudioClip()
{
    // A copy, because an ending task needs the same mutex to leave the list: waiting below with it
    // held would never finish.
    std::vector<std::shared_ptr<BaseTask>> pending;
    std::thread::id worker;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        pending = runningTasks;
        // Until a first task starts this is the default id, which no running thread has, so the
        // wait below applies.
        worker = taskThread;
    }
    for (auto& task : pending)
        task->cancel();
    // A task holds a plain pointer to its clip: wait until each has reported
    // its end. On the task thread itself the running task is the caller.
    if (std::this_thread::get_id() != worker)
        for (auto& task : pending)
            while (!task->hasEnded() && taskPool != nullptr && !taskPool->isStopped())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));

    closeRecovery();
    {
        const std::lock_guard<std::mutex> lock(mutex);
        listeners.clear();
    }
    segmentManager.reset();
    // Drops only this clip's reference; a copy of the clip may still use the pool.
    taskPool.reset();
    const std::lock_guard<std::mutex> lock(mutex);
    runningTasks.clear();
}

void AudioClip::closeRecovery()
{
    // The file loses its name while its lock is still held, so it never stands under that name
    // unlocked. The reset values make a second call do nothing.
    const std::lock_guard<std::mutex> lock(recoveryWriteMutex);
    if (!recoveryPath.empty())
        ::unlink(recoveryPath.c_str());
    if (recoveryFd >= 0)
        ::close(recoveryFd);
    recoveryFd = -1;
    recoveryPath.clear();
}

void AudioClip::initRecovery()
{
    // Called before the lock below, since it takes the same non-recursive mutex.
    closeRecovery();
    files::File folder = TemporarySegmentManager::getTemporaryFolder();
    if (folder.isEmpty())
        folder = files::File::getSystemFolder(0);
    const std::lock_guard<std::mutex> lock(recoveryWriteMutex);
    recoveryPath = files::File::createTemporaryFile(folder, "clip").getFullPath();
    if (recoveryPath.empty())
        return;
    // The lock tells readers of other processes that this record is live.
    recoveryFd = ::open(recoveryPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (recoveryFd >= 0)
        ::flock(recoveryFd, LOCK_EX | LOCK_NB);
}


bool AudioClip::writeRecoveryRecord()
{
    uint64_t state = 0;
    std::vector<uint8_t> bytes;
    {
        const std::lock_guard<std::recursive_mutex> lock(getMutex());
        // Numbered under the same lock as the serialising, so a higher number always means later
        // content.
        state = ++recoveryStates;
        bytes = ClipRecovery::serialise(*this);
    }
    const std::lock_guard<std::mutex> lock(recoveryWriteMutex);
    if (recoveryPath.empty())
        return false;
    // If one thread takes state 4 and another takes 5 and writes it first, the first finds 4 < 5
    // and leaves the newer record alone.
    if (state < recoveryWritten)
        return true; // a newer state is on disk already
    // A record named clip1 is rewritten through .clip1.new in the same folder: rename replaces a
    // file in one step only within a file system.
    const std::filesystem::path target(recoveryPath);
    std::string hidden(1, '.');
    hidden.append(target.filename().string()).append(".new");
    const std::string temporary = (target.parent_path() / hidden).string();
    int fd = -1;
    // O_EXCL refuses a leftover file; the first pass removes it and the second creates it afresh.
    for (int attempt = 0; attempt < 2 && fd < 0; ++attempt)
    {
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0 && errno == EEXIST)
            ::unlink(temporary.c_str()); // left by a crash during a rewrite
    }
    if (fd < 0)
        return false;
    // Locked before it takes the record's name, so the record is never
    // without its holder's lock.
    if (!files::File::writeAll(fd, bytes.data(), bytes.size()) || ::fsync(fd) != 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0
        || ::rename(temporary.c_str(), recoveryPath.c_str()) != 0)
    {
        ::close(fd);
        ::unlink(temporary.c_str());
        return false;
    }
    // The rename changes the folder, which the fsync of the file does not cover.
    files::File::syncFolder(std::filesystem::path(recoveryPath).parent_path().string());
    // The old descriptor now refers to the replaced file. The new one stays open because closing
    // it would give up the lock.
    if (recoveryFd >= 0)
        ::close(recoveryFd);
    recoveryFd = fd;
    recoveryWritten = state;
    return true;
}

void AudioClip::setContentFromVariant(const Variant& content)
{
    SegmentedAudio::setContentFromVariant(content);
    // Listeners are asked to show the restored selection, without moving the cursor.
    if (hasProperty(SelectionProperty))
    {
        const Selection selection = getProperty<Selection>(SelectionProperty);
        notifyNewSelection(selection, false);
    }
}

// Calling listeners from a copy, with the mutex released, lets them add or remove listeners during
// the call.
std::vector<AudioClip::Listener*> AudioClip::copyListeners() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return listeners;
}

void AudioClip::notifyNewSelection(const Selection& selection, bool moveCursor)
{
    for (auto* listener : copyListeners())
        listener->requestNewSelection(this, selection, moveCursor);
}

void AudioClip::onContentChanged()
{
    for (auto* listener : copyListeners())
        listener->contentChanged(this);
    // Written last, so changes listeners make during their calls are in the record too.
    writeRecoveryRecord();
}

void AudioClip::addListener(Listener* listener)
{
    if (listener == nullptr)
        return;
    const std::lock_guard<std::mutex> lock(mutex);
    // A listener added twice is called twice.
    listeners.push_back(listener);
}

void AudioClip::removeListener(Listener* listener)
{
    const std::lock_guard<std::mutex> lock(mutex);
    listeners.erase(std::remove(listeners.begin(), listeners.end(), listener), listeners.end());
}

void AudioClip::startTask(std::shared_ptr<BaseTask> task)
{
    if (task == nullptr)
        return;
    // The task is not queued yet, so it cannot be notifying: registering
    // before taking the clip's mutex keeps one lock order (task, then clip).
    task->addListener(this);
    const std::lock_guard<std::mutex> lock(mutex);
    // Listed and queued under one lock: a worker that starts the task at once waits in taskStarted
    // until the lock is released, and then finds it.
    runningTasks.push_back(task);
    taskPool->addTask(task);
}

std::vector<std::shared_ptr<BaseTask>> AudioClip::getRunningTasks() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return runningTasks;
}

// The caller must hold the mutex. The returned pointer keeps the task alive after it has left the
// list.
std::shared_ptr<BaseTask> AudioClip::findRunningTask(const BaseTask* task, bool remove)
{
    auto it = std::find_if(runningTasks.begin(), runningTasks.end(),
                           [task](const std::shared_ptr<BaseTask>& t) { return t.get() == task; });
    if (it == runningTasks.end())
        return nullptr;
    auto found = *it;
    if (remove)
        runningTasks.erase(it);
    return found;
}

void AudioClip::taskStarted(BaseTask* task, const std::string& statusText)
{
    const std::lock_guard<std::mutex> lock(mutex);
    auto shared = findRunningTask(task, false);
    if (shared == nullptr)
        return;
    // Lets the destructor recognise that it runs on the worker, where waiting for the current task
    // would never end.
    taskThread = std::this_thread::get_id();
    // Task reports are sent with the mutex held, so a listener must not call back into anything
    // that locks it, such as addListener or getRunningTasks. In return, once removeListener is
    // back, no task report reaches that listener.
    for (auto* listener : listeners)
        listener->taskStarted(this, shared, statusText);
}

void AudioClip::taskStatusUpdate(BaseTask* task, const std::string& statusText, float percent)
{
    const std::lock_guard<std::mutex> lock(mutex);
    auto shared = findRunningTask(task, false);
    if (shared == nullptr)
        return;
    for (auto* listener : listeners)
        listener->taskStatusUpdate(this, shared, statusText, percent);
}

void AudioClip::taskCompleted(BaseTask* task)
{
    const std::lock_guard<std::mutex> lock(mutex);
    // Removed before listeners hear of it, so a second end report for the same task finds nothing.
    auto shared = findRunningTask(task, true);
    if (shared == nullptr)
        return;
    for (auto* listener : listeners)
        listener->taskCompleted(this, shared);
}

void AudioClip::taskFailed(BaseTask* task, const std::string& message)
{
    const std::lock_guard<std::mutex> lock(mutex);
    auto shared = findRunningTask(task, true);
    if (shared == nullptr)
        return;
    for (auto* listener : listeners)
        listener->taskFailed(this, shared, message);
}
} // namespace velk::audio

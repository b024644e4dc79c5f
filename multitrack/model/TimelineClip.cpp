/*
 * Keeps one audio clip of the timeline: its media files, its source and timeline ranges, its
 * properties, and the state of the task that may still be writing its audio. A clip made with a
 * running task listens to it, and the task's callbacks change ready, progress and status under
 * stateLock until the task completes or fails. Mixers and savers need a clip that does not change
 * under them, so a settled clip hands out a cached copy, renewed once its recorded state differs.
 * Copies share the media source and take over the busy or failed state of the clip they came from.
 */
#include "multitrack/model/TimelineClip.h"

#include "core/files/FileStream.h"
#include "document/PeakEnvelope.h"
#include "formats/WaveDecoder.h"

#include <algorithm>
#include <filesystem>

namespace velk::editing
{
ClipMediaSource::ClipMediaSource(files::File audio, files::File peaks, audio::AudioFormat audioFormat,
                                 int64_t samples)
    : audioFile(std::move(audio)), peakFile(std::move(peaks)), format(std::move(audioFormat)), length(samples)
{
    // Descriptions that came with the format are kept when they describe its
    // speakers.
    const auto& described = format.speakerDescriptions;
    // The sizes are compared first because std::equal reads as many speakers as there are
    // descriptions. Order counts too: descriptions for left, right against speakers right, left do
    // not match and are built again.
    const bool current = described.size() == format.speakers.size()
                         && std::equal(described.begin(), described.end(), format.speakers.begin(),
                                       [](const auto& d, audio::SpeakerId id) { return d != nullptr && d->id == id; });
    if (!current)
        format.updateSpeakerDescriptions();
}

namespace
{
// A device, a FIFO or a folder under a clip's name is never opened.
bool isRegularFile(const files::File& file)
{
    // With the error_code overload a missing or unreachable path gives false instead of throwing.
    std::error_code ignored;
    return !file.isEmpty() && std::filesystem::is_regular_file(file.getFullPath(), ignored);
}
} // namespace

// Each call opens a decoder of its own, so readers of the same clip do not share a read position.
// Callers must expect nullptr when the file is absent or is not accepted by the decoder.
std::shared_ptr<audio::BaseAudioReader> ClipMediaSource::createAudioReader(int)
{
    if (!isRegularFile(audioFile))
        return nullptr;
    auto decoder = std::make_shared<files::WaveDecoder>();
    if (!decoder->openFile(audioFile))
        return nullptr;
    return decoder;
}

std::shared_ptr<BaseEnvelopeReader> ClipMediaSource::createEnvelopeReader()
{
    auto stream = std::make_shared<files::FileStream>();
    if (!isRegularFile(peakFile) || !stream->open(peakFile, files::FileStream::Read, files::FileStream::OpenExisting))
        return nullptr;
    return std::make_shared<audio::EnvelopeDecoder>(stream, format);
}

// Asks the file system on each call, so a file that disappears or returns later changes the
// answer. One absent file of the two is enough.
bool ClipMediaSource::isMissing() const
{
    return !isRegularFile(peakFile) || !isRegularFile(audioFile);
}

TimelineClip::TimelineClip(int track, int64_t position, const files::File& audioFile, const files::File& peakFile,
                           const audio::AudioFormat& format, int64_t length, std::shared_ptr<BaseTask> task)
    : TimelineClip(UUID(), track, position, audioFile, peakFile, format, length, std::move(task), nullptr)
{
}

TimelineClip::TimelineClip(const UUID& id, int track, int64_t position, const files::File& audioFile,
                           const files::File& peakFile, const audio::AudioFormat& format, int64_t length,
                           const StoredValues& stored)
    : TimelineClip(id, track, position, audioFile, peakFile, format, length, nullptr, &stored)
{
}

// Both public constructors end here. The clip starts out using its whole source: position 48000
// and length 96000 give sourceEnd 96000 and timelineEnd 144000. The ranges come from the arguments
// even when stored holds an originalLength, which only replaces the property.
TimelineClip::TimelineClip(const UUID& id, int track, int64_t position, const files::File& audioFile,
                           const files::File& peakFile, const audio::AudioFormat& format, int64_t length,
                           std::shared_ptr<BaseTask> task, const StoredValues* stored)
    : mediaSource(std::make_shared<ClipMediaSource>(audioFile, peakFile, format, length)), clipId(id),
      trackIndex(track), sourceEnd(length), timelineStart(position), timelineEnd(position + length)
{
    follow(std::move(task));
    // Each stored value, else the new clip's own.
    const auto set = [&](int property, const auto& own) {
        // An empty stored entry counts as not stored, so the default is set and these properties
        // have a value either way.
        if (stored != nullptr && !(*stored)[size_t(property)].isEmpty())
            setProperty(property, (*stored)[size_t(property)], true);
        else
            setProperty(property, own, true);
    };
    set(audioFilePath, audioFile.getFullPath());
    set(peakFilePath, peakFile.getFullPath());
    set(originalLength, int64_t(length));
    set(startFadeLength, int64_t(0));
    set(startCurvature, 0.75f);
    set(endFadeLength, int64_t(0));
    set(endCurvature, 0.75f);
    // No title or fade function of its own.
    if (stored != nullptr)
        for (const int property : {int(title), int(crossFadeFunction)})
            if (!(*stored)[size_t(property)].isEmpty())
                setProperty(property, (*stored)[size_t(property)], true);
}

// The frozen copy and the count of property sets are not taken over, so the new clip's recorded
// state is its own.
TimelineClip::TimelineClip(const TimelineClip& other, bool keepId)
    : PropertyContainer(other), BaseTask::Listener(), mediaSource(other.mediaSource),
      clipId(keepId ? other.clipId : UUID()), sourceOffset(other.sourceOffset), trackIndex(other.trackIndex),
      sourceStart(other.sourceStart), sourceEnd(other.sourceEnd), timelineStart(other.timelineStart),
      timelineEnd(other.timelineEnd), stretchRatio(other.stretchRatio)
{
    // The properties are shared with the other clip (a new clip has no
    // listeners to tell); a set on either replaces its own entry only.
    // A clip still being written stays busy in its copies until its task ends.
    follow(other.getProducingTask());
    const std::lock_guard lock(other.stateLock);
    if (getProducingTask() != nullptr || !other.ready)
    {
        // Busy, or failed with its error text: the copy shows the same.
        const std::lock_guard own(stateLock);
        // A failed clip has dropped its task, so follow was given null and marked this copy ready.
        // Combining with other.ready turns that back to false, and updateSettled must then run
        // again or the copy would pass as settled.
        ready = ready && other.ready;
        progress = other.progress;
        statusText = other.statusText;
        updateSettled();
    }
    // Only for the same id, since the id is part of the state the bytes belong to. They are
    // recorded against this copy's own state, not the other clip's.
    if (keepId)
        keepFileBytes(other.getFileBytes());
}

TimelineClip::~TimelineClip()
{
    std::shared_ptr<BaseTask> task;
    {
        // The lock covers only the move. Holding it during removeListener would deadlock with a
        // callback that is waiting for stateLock.
        const std::lock_guard lock(stateLock);
        task = std::move(producingTask);
    }
    // Waits for a callback in progress: none reaches this clip afterwards.
    if (task != nullptr)
        task->removeListener(this);
}

// Locks are taken in the order task, then stateLock; keep that order in new code. The branches
// that set ready without stateLock rely on being called from a constructor, before other threads
// know the clip.
void TimelineClip::follow(std::shared_ptr<BaseTask> task)
{
    if (task == nullptr)
    {
        ready = true;
        updateSettled();
        return;
    }
    // Under the task's lock: an end reported meanwhile is seen here.
    const std::lock_guard taskLock(task->getMutex());
    if (task->hasEnded())
    {
        ready = true;
        updateSettled();
        return;
    }
    {
        const std::lock_guard lock(stateLock);
        ready = false;
        statusText = task->getStatusText();
        progress = task->getProgress();
        producingTask = task;
        updateSettled();
    }
    task->addListener(this);
}

void TimelineClip::taskStarted(BaseTask*, const std::string& text)
{
    const std::lock_guard lock(stateLock);
    ready = false;
    progress = 0.0f;
    statusText = text;
    updateSettled();
}

// Neither ready nor producingTask changes here, so settled needs no update.
void TimelineClip::taskStatusUpdate(BaseTask*, const std::string& text, float percent)
{
    const std::lock_guard lock(stateLock);
    progress = percent;
    statusText = text;
}

void TimelineClip::taskCompleted(BaseTask*)
{
    const std::lock_guard lock(stateLock);
    ready = true;
    progress = 100.0f;
    producingTask.reset();
    updateSettled();
}

// Progress ends at 100 as it does on success; ready and the kept message tell the two apart. A
// failed clip has no task but is not settled, so getFrozenCopy makes a new copy of it on each
// call.
void TimelineClip::taskFailed(BaseTask*, const std::string& message)
{
    const std::lock_guard lock(stateLock);
    ready = false;
    progress = 100.0f;
    statusText = message;
    producingTask.reset();
    updateSettled();
}

bool TimelineClip::isReady() const
{
    const std::lock_guard lock(stateLock);
    return ready;
}

float TimelineClip::getProgress() const
{
    const std::lock_guard lock(stateLock);
    return progress;
}

std::string TimelineClip::getStatusText() const
{
    const std::lock_guard lock(stateLock);
    return statusText;
}

std::shared_ptr<BaseTask> TimelineClip::getProducingTask() const
{
    const std::lock_guard lock(stateLock);
    return producingTask;
}

void TimelineClip::onPropertyChanged(int, const Variant&)
{
    // Counting sets catches a replaced value, which leaves the number of properties unchanged.
    ++propertySets;
}

// Must follow each change of ready or producingTask, under the same lock, so that canFreeze can
// answer from the atomic without locking.
void TimelineClip::updateSettled()
{
    settled.store(ready && producingTask == nullptr, std::memory_order_release);
}

bool TimelineClip::canFreeze() const
{
    return settled.load(std::memory_order_acquire);
}

// Whatever makes a frozen copy or kept file bytes outdated has to be listed here; a field left out
// would let an edit go unnoticed. Moving timelineStart from 0 to 48000 changes the state, and
// moving it back restores it, whereas setting a property back still raises propertySets.
TimelineClip::FrozenState TimelineClip::frozenState() const
{
    return {mediaSource.get(), clipId,       sourceOffset, sourceStart,  sourceEnd,         timelineStart,
            timelineEnd,       stretchRatio, trackIndex,   propertySets, getValues().size()};
}

// The cache has no lock of its own, so calls must not overlap with each other or with edits of the
// clip.
std::shared_ptr<TimelineClip> TimelineClip::getFrozenCopy()
{
    if (!canFreeze())
    {
        frozenCopy.reset();
        return std::make_shared<TimelineClip>(*this, true);
    }
    if (frozenCopy == nullptr || !(frozenState() == frozenAt))
        adoptFrozenCopy(std::make_shared<TimelineClip>(*this, true));
    return frozenCopy;
}

TimelineClip::FileBytes TimelineClip::getFileBytes() const
{
    return fileBytes != nullptr && frozenState() == fileBytesAt ? fileBytes : nullptr;
}

void TimelineClip::keepFileBytes(FileBytes bytes)
{
    fileBytes = std::move(bytes);
    fileBytesAt = frozenState();
    // The state holds the media source as a bare address. Keeping the source alive stops a later
    // one from being allocated at that address and matching by accident.
    fileBytesSource = fileBytes != nullptr ? mediaSource : nullptr;
}

void TimelineClip::adoptFrozenCopy(const std::shared_ptr<TimelineClip>& copy)
{
    if (copy == nullptr || !copy->canFreeze() || !canFreeze())
        return;
    frozenCopy = copy;
    // Records this clip's state rather than the copy's, because getFrozenCopy compares against
    // this clip.
    frozenAt = frozenState();
}

// The copies get new ids and are ordered by start, then track: (0, track 2), (100, track 0), (0,
// track 1) becomes (0, track 1), (0, track 2), (100, track 0). The source list keeps its order, so
// positions in the two lists need not correspond.
TimelineClipList TimelineClipList::duplicate() const
{
    TimelineClipList copies;
    for (const auto& clip : *this)
        copies.push_back(std::make_shared<TimelineClip>(*clip, false));
    copies.sort([](const auto& a, const auto& b) {
        return a->timelineStart != b->timelineStart ? a->timelineStart < b->timelineStart
                                                    : a->trackIndex < b->trackIndex;
    });
    return copies;
}

std::vector<UUID> TimelineClipList::getIdList() const
{
    std::vector<UUID> ids;
    for (const auto& clip : *this)
        ids.push_back(clip->clipId);
    return ids;
}
} // namespace velk::editing

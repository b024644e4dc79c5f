/*
 * Keeps a multitrack session: tracks whose clips stay ordered by start time, two buses, anchors,
 * background tasks and a recovery copy on disk. Placement edits hold the session lock, which
 * methods take again while they already hold it, and a clip leaves its track's list before its
 * place changes and goes back in afterwards. Content travels as whole-session copies, made by the
 * copy constructor and put back by assign, with unchanged clips sharing frozen copies. Mixing
 * reads constant snapshots that reuse the parts of the last one that still match. The task list
 * and the recovery writer have locks of their own.
 */
#include "multitrack/model/Timeline.h"

#include "core/Localization.h"
#include "core/files/FileStream.h"
#include "document/PeakEnvelope.h"
#include "document/TemporarySegmentManager.h"
#include "document/TransferTasks.h"
#include "dsp/dynamics/FadeCurve.h"
#include "formats/Metadata.h"
#include "formats/WaveEncoder.h"
#include "multitrack/model/AggregateAudioWriter.h"
#include "multitrack/model/SessionFiles.h"
#include "multitrack/model/TimelineAudioReader.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace velk::editing
{
namespace
{
using localization::translate;

// Bit k stands for speaker k of the format, and speakers past the 64th get no bit. With six
// speakers and the LFE at index 3 the result is 63 with the low frequency channel and 55 without
// it.
uint64_t maskOf(const audio::AudioFormat& format, bool withLowFrequency)
{
    uint64_t mask = 0;
    for (size_t k = 0; k < format.speakers.size() && k < 64; ++k)
        if (withLowFrequency || format.speakers[k] != audio::SpeakerId::LFE)
            mask |= uint64_t(1) << k;
    return mask;
}

// Builds the result in one pass and continues behind each token found, so a value that itself
// contains the token is not expanded again. The token must not be empty, or the search would not
// advance. "Import #CLIP#" with the value "Take" becomes "Import Take".
void replaceAll(std::string& text, const std::string& token, const std::string& value)
{
    std::string out;
    size_t from = 0;
    for (size_t at; (at = text.find(token, from)) != std::string::npos; from = at + token.size())
        out.append(text, from, at - from).append(value);
    out.append(text, from, std::string::npos);
    text = std::move(out);
}

// Serves both the name of the undo step and the default title of an anchor in addAnchor; types
// without a case give an empty string.
std::string anchorTypeName(AnchorType type)
{
    switch (type)
    {
        case AnchorType::Marker: return "Label";
        case AnchorType::Region: return "Region marker";
        case AnchorType::SamplerLoop: return "Sampler loop";
        case AnchorType::TrackSplit: return "Track split";
        default: return {};
    }
}

// Gives a copy, so later edits of the track's curve do not reach whoever holds it. Null means that
// the track has no such curve, which is different from a curve without points.
std::shared_ptr<const audio::AutomationCurve> curveOf(TimelineTrack& track, TimelineTrack::AutomationCurveId id)
{
    const auto* curve = track.getAutomationCurve(id);
    return curve == nullptr ? nullptr : std::make_shared<const audio::AutomationCurve>(*curve);
}

// Tracks and buses number their properties separately, so the caller passes the ids. A missing
// property reads as gain 0, centred pans, an empty channel mask and not muted.
void readGains(const PropertyContainer& p, int volume, int pan, int front, int mask, int muted,
               MixSnapshot::Gains& gains)
{
    gains.volume = p.getProperty<float>(volume, 0.0f);
    gains.leftToRightPan = p.getProperty<float>(pan, 0.0f);
    gains.backToFrontPan = p.getProperty<float>(front, 0.0f);
    gains.channelStates = p.getProperty<uint64_t>(mask, 0);
    gains.muted = p.getProperty<bool>(muted, false);
}
} // namespace

// Tracks ------------------------------------------------------------------

TimelineTrack::TimelineTrack() : processorChain(std::make_shared<audio::CompositeAudioProcessor>())
{
    setProperty(trackType, AudioTrack, true);
    setProperty(trackName, translate("Untitled"), true);
    setProperty(trackChannelCount, int16_t(2), true);
    setProperty(trackHeight, int16_t(72), true);
    setProperty(color, uint32_t(72), true);
    setProperty(volume, 0.0f, true);
    setProperty(leftToRightPan, 0.0f, true);
    setProperty(backToFrontPan, 0.0f, true);
    setProperty(channelStates, uint64_t(0), true);
    setProperty(isMuted, false, true);
    setProperty(isSoloed, false, true);
}

// The copy has its own curves and send levels but shares the processor chain with the original, so
// a change inside the chain is heard through both. Analyzer outputs are not carried over. The mode
// decides what happens to the clips: shared frozen copies, new clips, or new clips that adopt the
// source clip as their frozen copy.
TimelineTrack::TimelineTrack(const TimelineTrack& other, ClipCopies clipCopies)
    : PropertyContainer(other), processorChain(other.processorChain), sendLevels(other.sendLevels),
      curves(other.curves), renderFormat(other.renderFormat)
{
    clips.reserve(other.clips.size());
    constexpr size_t ahead = 4;
    for (size_t i = 0; i < other.clips.size(); ++i)
    {
        const auto& clip = other.clips[i];
        if (clipCopies == ClipCopies::Frozen)
        {
            // Asks for the state of the clip four places ahead, so that it may already be in the
            // cache when the loop gets there; the result does not depend on it.
            if (i + ahead < other.clips.size())
                other.clips[i + ahead]->prefetchFrozenState();
            clips.push_back(clip->getFrozenCopy());
            continue;
        }
        clips.push_back(std::make_shared<TimelineClip>(*clip, true));
        if (clipCopies == ClipCopies::FromFrozen)
            clips.back()->adoptFrozenCopy(clip);
    }
}

// An equal format returns at once and leaves the chain untouched. Otherwise the chain gets the
// format for both its input and its output.
void TimelineTrack::setAudioRenderFormat(const audio::AudioFormat& format)
{
    if (format == renderFormat)
        return;
    renderFormat = format;
    renderFormat.updateSpeakerDescriptions();
    processorChain->setFormat(format, format);
    // A mask of 0 counts as not chosen yet and is filled with every speaker but the LFE. A mask
    // that is already set survives a change of format.
    if (getProperty<uint64_t>(channelStates, 0) == 0)
        setProperty(channelStates, maskOf(format, false), true);
}

std::set<TimelineTrack::AutomationCurveId> TimelineTrack::getAutomationCurveIds() const
{
    std::set<AutomationCurveId> ids;
    for (const auto& entry : curves)
        ids.insert(entry.first);
    return ids;
}

// An existing curve with the id is emptied and reused, so this also works as a reset. The default
// value is what tells a send curve, at -60, from the others, at 0.
audio::AutomationCurve& TimelineTrack::createAutomationCurve(AutomationCurveId id)
{
    audio::AutomationCurve& curve = curves[id];
    curve.points.clear();
    curve.defaultValue = id == SendVolumeCurve ? -60.0f : 0.0f;
    return curve;
}

bool TimelineTrack::removeAutomationCurve(AutomationCurveId id)
{
    return curves.erase(id) > 0;
}

audio::AutomationCurve* TimelineTrack::getAutomationCurve(AutomationCurveId id)
{
    const auto found = curves.find(id);
    return found == curves.end() ? nullptr : &found->second;
}

void TimelineTrack::addAnalyzerOutput(std::shared_ptr<audio::BaseAudioWriter> writer)
{
    const std::lock_guard lock(trackLock);
    analyzerOutputs.push_back(std::move(writer));
}

void TimelineTrack::removeAnalyzerOutput(const std::shared_ptr<audio::BaseAudioWriter>& writer)
{
    const std::lock_guard lock(trackLock);
    std::erase(analyzerOutputs, writer);
}

// Never waits: when another thread holds the track lock, to add or remove an output for example,
// this block is skipped for the analyzers. Outputs are written under the lock, so once
// removeAnalyzerOutput has returned the writer gets no more blocks from here.
void TimelineTrack::feedAnalyzerOutputs(const audio::Signal32& block)
{
    const std::unique_lock lock(trackLock, std::try_to_lock);
    if (!lock.owns_lock())
        return;
    for (const auto& output : analyzerOutputs)
        output->write(block);
}

size_t TimelineTrack::getNumAnalyzerOutputs()
{
    const std::lock_guard lock(trackLock);
    return analyzerOutputs.size();
}

AudioBus::AudioBus(const std::string& busName) : processorChain(std::make_shared<audio::CompositeAudioProcessor>())
{
    setProperty(name, busName, true);
    setProperty(volume, 0.0f, true);
    setProperty(leftToRightPan, 0.0f, true);
    setProperty(backToFrontPan, 0.0f, true);
    setProperty(isMuted, false, true);
}

// Session -----------------------------------------------------------------

Timeline::Timeline()
{
    buses[MasterBus] = std::make_shared<AudioBus>(translate("Master"));
    buses[AuxiliaryBus] = std::make_shared<AudioBus>(translate("Auxillary"));
    if (!getVariant(sessionFilename).isType<std::string>())
        setProperty(sessionFilename, std::string(), true);
    if (!getVariant(sessionFolder).isType<std::string>())
        setProperty(sessionFolder, std::string(), true);
    setProperty(tempo, 120.0f, true);
    setProperty(meterNumerator, int32_t(4), true);
    setProperty(meterDenominator, int32_t(4), true);
    setProperty(showClipTitles, false, true);
    setProperty(resolution, audio::NumberFormat::Int16, true);
    taskPool = std::make_shared<ThreadPool>(1);
    recoveryFile = files::File::createTemporaryFile(audio::TemporarySegmentManager::getSessionTemporaryFolder(),
                                                    "session");
    // Every change rewrites the crash-recovery copy, held locked.
    session_files::enableRecovery(*this);
}

// Makes the stored form of a session, as used for undo content. Listeners, running tasks, the pool
// and the recovery file stay with the original, and the buses start with default settings instead
// of the original's. The other session's lock is held while its properties and tracks are read.
Timeline::Timeline(const Timeline& other)
    : AnchorSupport(other), ChangeManager(), BaseMediaSource(), PropertyContainer(), BaseTask::Listener()
{
    buses[MasterBus] = std::make_shared<AudioBus>(translate("Master"));
    buses[AuxiliaryBus] = std::make_shared<AudioBus>(translate("Auxillary"));
    const std::lock_guard lock(other.sessionLock);
    for (const auto& [id, value] : other.getValues())
        setProperty(id, value, true);
    renderFormat = other.renderFormat;
    clipGroups = other.clipGroups;
    // Unchanged clips share the copies of the last snapshot.
    tracks.reserve(other.tracks.size());
    for (const auto& track : other.tracks)
        tracks.push_back(std::make_shared<TimelineTrack>(*track, TimelineTrack::ClipCopies::Frozen));
}

Timeline& Timeline::operator=(const Timeline& other)
{
    assign(other, TimelineTrack::ClipCopies::New);
    return *this;
}

// Replaces properties, anchors, groups and tracks but leaves the buses, listeners and tasks of
// this session alone, so restoring stored content does not change bus levels. Both session locks
// are held throughout.
void Timeline::assign(const Timeline& other, TimelineTrack::ClipCopies clipCopies)
{
    const std::scoped_lock lock(sessionLock, other.sessionLock);
    // Copied before anything is removed: when a session is assigned to itself, the loop below
    // would otherwise empty the values it is about to set again.
    const auto values = other.getValues();
    // Walks a temporary copy of the map, because removeProperty changes the container that
    // getValues reads.
    for (const auto& entry : std::map<int, Variant>(getValues()))
        removeProperty(entry.first, false);
    for (const auto& [id, value] : values)
        setProperty(id, value, true);
    if (&other != this)
    {
        renderFormat = other.renderFormat;
        clipGroups = other.clipGroups;
        AnchorSupport::operator=(other);
    }
    // The new tracks are built aside and moved in at the end, so the old ones are still there to
    // copy from when both sides are the same session.
    TrackList copies;
    copies.reserve(other.tracks.size());
    for (const auto& track : other.tracks)
        copies.push_back(std::make_shared<TimelineTrack>(*track, clipCopies));
    tracks = std::move(copies);
}

Timeline::~Timeline()
{
    {
        const std::lock_guard lock(sessionLock);
        tracks.clear();
    }
    // No copy is written behind once the file is gone.
    setRecoveryWriter(nullptr);
    // A session made by the copy constructor has been given neither a recovery file nor a pool,
    // hence the two checks. A failure to remove the file is ignored, as nothing can be reported
    // from here.
    if (!recoveryFile.isEmpty())
    {
        std::error_code ignored;
        std::filesystem::remove(recoveryFile.getFullPath(), ignored);
    }
    if (taskPool != nullptr)
        taskPool->stop();
}

// The cast to a const reference makes the variant hold a copy of the session made by the copy
// constructor, so later edits of this session do not reach it.
Variant Timeline::getContentAsVariant()
{
    const std::lock_guard lock(sessionLock);
    return Variant(static_cast<const Timeline&>(*this));
}

void Timeline::setContentFromVariant(const Variant& content)
{
    // Throws before anything changes when the value is no session.
    const Timeline& stored = content.getReference<Timeline>();
    const std::lock_guard lock(sessionLock);
    // A stored snapshot never changes: its clips stand for the new ones
    // until they are edited.
    assign(stored, TimelineTrack::ClipCopies::FromFrozen);
}

// Runs with the session lock held, so listeners see the content in one state and other threads
// wait until all of them return. The loop goes by index because a callback on this thread may add
// a listener, and the growing vector would invalidate an iterator.
void Timeline::onContentChanged()
{
    const std::lock_guard lock(sessionLock);
    for (size_t i = 0; i < listeners.size(); ++i)
        listeners[i]->contentChanged(this);
    writeRecovery();
}

// The writer is called under its own lock, so setRecoveryWriter waits for a write in progress. The
// destructor relies on this: once it has cleared the writer, no call can recreate the file it
// removes. Calls that come with the session lock held take the two locks in that order.
void Timeline::writeRecovery()
{
    const std::lock_guard lock(recoveryWriterLock);
    if (recoveryWriter && !recoveryFile.isEmpty())
        recoveryWriter(*this, recoveryFile);
}

void Timeline::setRecoveryWriter(RecoveryWriter writer, std::function<void()> settle)
{
    const std::lock_guard lock(recoveryWriterLock);
    recoveryWriter = std::move(writer);
    recoverySettle = std::move(settle);
}

void Timeline::settleRecovery()
{
    const std::lock_guard lock(recoveryWriterLock);
    if (recoverySettle)
        recoverySettle();
}

std::shared_ptr<audio::BaseAudioReader> Timeline::createAudioReader(int)
{
    return std::make_shared<TimelineAudioReader>(*this);
}

audio::AudioFormat Timeline::getAudioFormat() const
{
    const std::lock_guard lock(sessionLock);
    return renderFormat;
}

// Looks at every clip, since the lists are ordered by start and the last clip need not end last:
// clips at 0 to 1000 and 200 to 500 give 1000. A session without clips has length 0.
long long Timeline::getLength() const
{
    const std::lock_guard lock(sessionLock);
    int64_t end = 0;
    for (const auto& track : tracks)
        for (const auto& clip : track->clips)
            end = std::max(end, clip->timelineEnd);
    return end;
}

// Tasks -------------------------------------------------------------------

void Timeline::startTask(std::shared_ptr<BaseTask> task)
{
    // Not under the list lock: the task's callbacks take its own lock first
    // and then the list lock.
    task->addListener(this);
    // The task is listed before the pool gets it, and both happen under the list lock, so even a
    // task that ends at once finds its entry when taskCompleted or taskFailed comes to erase it.
    const std::lock_guard lock(taskListLock);
    runningTasks.push_back(task);
    taskPool->addTask(std::move(task));
}

// The post function runs before the entry is erased and under the same lock. Whoever sees the list
// without the task can therefore rely on its post function having returned. A failed task leaves
// the list without running one.
void Timeline::taskCompleted(BaseTask* task)
{
    const std::lock_guard lock(taskListLock);
    if (const auto post = task->getPostTaskFunction())
        post();
    std::erase_if(runningTasks, [task](const auto& t) { return t.get() == task; });
}

void Timeline::taskFailed(BaseTask* task, const std::string&)
{
    const std::lock_guard lock(taskListLock);
    std::erase_if(runningTasks, [task](const auto& t) { return t.get() == task; });
}

// Cancels the first task again and again until each has reported its end and left the list; a
// later task is cancelled when it becomes the first. The caller must not hold a lock that a task
// needs in order to finish, or the loop does not end.
void Timeline::cancelAllTasks()
{
    for (;;)
    {
        {
            const std::lock_guard lock(taskListLock);
            if (runningTasks.empty())
                break;
            runningTasks.front()->cancel();
        }
        // Sleeps with the list lock released, which gives taskCompleted and taskFailed the chance
        // to erase their entry.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    taskPool->stop();
}

void Timeline::cancelRunningTask()
{
    const std::lock_guard lock(taskListLock);
    if (!runningTasks.empty())
        runningTasks.front()->cancel();
}

size_t Timeline::getNumRunningTasks()
{
    const std::lock_guard lock(taskListLock);
    return runningTasks.size();
}

// The list holds tasks from startTask until they report their end, so an export that still waits
// in the pool counts as well.
bool Timeline::isExporting()
{
    const std::lock_guard lock(taskListLock);
    return std::any_of(runningTasks.begin(), runningTasks.end(),
                       [](const auto& task) { return dynamic_cast<ExportAudioTask*>(task.get()) != nullptr; });
}

// Lists -------------------------------------------------------------------

void Timeline::addListener(Listener* listener)
{
    const std::lock_guard lock(sessionLock);
    listeners.push_back(listener);
}

void Timeline::removeListener(Listener* listener)
{
    const std::lock_guard lock(sessionLock);
    std::erase(listeners, listener);
}

// Goes through the buses and tracks in one hold of the lock, so no one who takes the lock sees
// some of them in the old format and some in the new.
void Timeline::setAudioRenderFormat(const audio::AudioFormat& format)
{
    const std::lock_guard lock(sessionLock);
    renderFormat = format;
    renderFormat.updateSpeakerDescriptions();
    for (const auto& bus : buses)
    {
        bus->format = renderFormat;
        bus->processorChain->setFormat(renderFormat, renderFormat);
        // Written at each call and with the LFE included, unlike a track's mask, which is filled
        // only while it is 0 and then leaves the LFE out.
        bus->setProperty(AudioBus::channelStates, maskOf(renderFormat, true), true);
    }
    for (const auto& track : tracks)
        track->setAudioRenderFormat(renderFormat);
}

int Timeline::getNumTracks() const
{
    const std::lock_guard lock(sessionLock);
    return int(tracks.size());
}

std::shared_ptr<TimelineTrack> Timeline::getTrackAtIndex(int index) const
{
    const std::lock_guard lock(sessionLock);
    if (index < 0 || size_t(index) >= tracks.size())
        return nullptr;
    return tracks[size_t(index)];
}

std::shared_ptr<AudioBus> Timeline::getBus(DefaultBussID id) const
{
    const std::lock_guard lock(sessionLock);
    return id == MasterBus || id == AuxiliaryBus ? buses[size_t(id)] : nullptr;
}

// Gives a copy of the list, so the caller can walk it without the lock while tracks are added or
// removed. The tracks themselves are shared, and changes to them show through the copy.
Timeline::TrackList Timeline::getTracks() const
{
    const std::lock_guard lock(sessionLock);
    return tracks;
}

// Placement edits ---------------------------------------------------------

void Timeline::renumber()
{
    // A clip's track number is its only link back to its track, so this must follow each change
    // that shifts tracks. Without it removeFromTrack would look in the wrong list and leave the
    // clip where it is.
    for (size_t i = 0; i < tracks.size(); ++i)
        for (const auto& clip : tracks[i]->clips)
            clip->trackIndex = int(i);
}

// Needs the session lock and a valid track number in the clip. The search counts on a list already
// sorted by start, and a clip goes behind those with the same start: 100 put into 0, 100, 100, 200
// lands at index 3.
void Timeline::insertInOrder(const std::shared_ptr<TimelineClip>& clip)
{
    auto& list = tracks[size_t(clip->trackIndex)]->clips;
    const auto at = std::upper_bound(list.begin(), list.end(), clip->timelineStart,
                                     [](int64_t start, const auto& c) { return start < c->timelineStart; });
    list.insert(at, clip);
}

// Finds the list through the clip's track number, so it has to run before that number changes. A
// number out of range or a clip that is not in the list changes nothing.
void Timeline::removeFromTrack(const std::shared_ptr<TimelineClip>& clip)
{
    if (clip->trackIndex < 0 || size_t(clip->trackIndex) >= tracks.size())
        return;
    std::erase(tracks[size_t(clip->trackIndex)]->clips, clip);
}

// Appends without an undo step and makes a default track when given null. The track is set to the
// session's format before it joins the list.
std::shared_ptr<TimelineTrack> Timeline::addTrack(std::shared_ptr<TimelineTrack> track)
{
    if (track == nullptr)
        track = std::make_shared<TimelineTrack>();
    const std::lock_guard lock(sessionLock);
    track->setAudioRenderFormat(renderFormat);
    tracks.push_back(track);
    // The tracks before keep their numbers: only the new one's clips take theirs.
    for (const auto& clip : track->clips)
        clip->trackIndex = int(tracks.size() - 1);
    return track;
}

// An index below 0 or past the end appends the track. All clips are renumbered because the tracks
// behind the new one move up by one place.
void Timeline::insertTrack(int index, std::shared_ptr<TimelineTrack> track, bool record)
{
    const std::lock_guard lock(sessionLock);
    track->setAudioRenderFormat(renderFormat);
    initChange(record, translate("Insert audio track"));
    if (index < 0 || size_t(index) >= tracks.size())
        tracks.push_back(std::move(track));
    else
        tracks.insert(tracks.begin() + index, std::move(track));
    renumber();
    commitChange();
}

void Timeline::removeTrackAtIndex(int index, bool record)
{
    const std::lock_guard lock(sessionLock);
    // Checked before initChange, so a bad index does not leave a change open without its
    // commitChange.
    if (index < 0 || size_t(index) >= tracks.size())
        return;
    initChange(record, translate("Delete track"));
    tracks.erase(tracks.begin() + index);
    renumber();
    commitChange();
}

// The clip's own track number says where it goes; when no such track exists nothing happens.
// Without record the clip is placed but no change is begun or committed, which leaves that to the
// caller.
void Timeline::insertClip(std::shared_ptr<TimelineClip> clip, bool record)
{
    const std::lock_guard lock(sessionLock);
    if (clip->trackIndex < 0 || size_t(clip->trackIndex) >= tracks.size())
        return;
    if (record)
    {
        std::string name = translate("Import #CLIP#");
        replaceAll(name, "#CLIP#", clip->getProperty<std::string>(TimelineClip::title, translate("Untitled")));
        initChange(true, name);
    }
    insertInOrder(clip);
    if (record)
        commitChange();
}

void Timeline::removeClip(const std::shared_ptr<TimelineClip>& clip)
{
    const std::lock_guard lock(sessionLock);
    removeFromTrack(clip);
}

void Timeline::deleteClips(const TimelineClipList& list)
{
    const std::lock_guard lock(sessionLock);
    for (const auto& clip : list)
        removeFromTrack(clip);
}

// Narrows both offsets for the whole group, so the clips keep their distances to each other. Clips
// starting at 100 and 40 with an offset of -70 get -40 and land at 60 and 0. Clips on tracks 0 and
// 2 of three with a track offset of 1 get 0. An offset only ever shrinks towards zero for clips on
// existing tracks, so those checked earlier stay within bounds.
void Timeline::validateClipsMove(const TimelineClipList& list, int64_t& timeOffset, int& trackOffset) const
{
    const std::lock_guard lock(sessionLock);
    const int n = int(tracks.size());
    for (const auto& clip : list)
    {
        if (clip->timelineStart + timeOffset < 0)
            timeOffset = -clip->timelineStart;
        int c = clip->trackIndex + trackOffset;
        if (c < 0)
        {
            trackOffset = -clip->trackIndex;
            c = 0;
        }
        if (c >= n)
            trackOffset = n - 1 - clip->trackIndex;
    }
}

// The offsets are written back, so the caller learns how far the clips really moved. No undo step
// is made here.
void Timeline::moveClips(const TimelineClipList& list, int64_t& timeOffset, int& trackOffset)
{
    const std::lock_guard lock(sessionLock);
    validateClipsMove(list, timeOffset, trackOffset);
    if (tracks.empty())
        return;
    std::set<const TimelineClip*> moved;
    for (const auto& clip : list)
    {
        // A clip listed twice moves once.
        if (!moved.insert(clip.get()).second)
            continue;
        // Removal uses the old track number and insertion the new start, so the clip has to be out
        // of the list while they change. Changed in place, it could break the start order that
        // insertInOrder searches by.
        removeFromTrack(clip);
        clip->timelineStart += timeOffset;
        clip->timelineEnd += timeOffset;
        clip->trackIndex += trackOffset;
        insertInOrder(clip);
    }
}

// Changes only the place on the timeline; the clip's source range is left to the caller. Taking
// the clip out and putting it back keeps the list sorted when the start moves.
void Timeline::setClipBounds(const std::shared_ptr<TimelineClip>& clip, int64_t start, int64_t end)
{
    const std::lock_guard lock(sessionLock);
    if (clip->trackIndex < 0 || size_t(clip->trackIndex) >= tracks.size())
        return;
    removeFromTrack(clip);
    clip->timelineStart = start;
    clip->timelineEnd = end;
    insertInOrder(clip);
}

void Timeline::setRecordingClip(std::shared_ptr<TimelineClip> clip)
{
    const std::lock_guard lock(sessionLock);
    recordingClip = std::move(clip);
    // Cleared so that a new take does not inherit the time of the previous take's last recovery
    // copy.
    lastTakeRecovery = {};
}

std::shared_ptr<TimelineClip> Timeline::getRecordingClip() const
{
    const std::lock_guard lock(sessionLock);
    return recordingClip;
}

// Grows the clip from its fixed start, so its place in the track's order still holds and it need
// not be inserted again. A start of 48000 and a length of 96000 give an end of 144000 and a source
// range of 0 to 96000. Does nothing when no take is set.
void Timeline::updateRecordingClip(int64_t length, bool finished)
{
    const std::lock_guard lock(sessionLock);
    if (recordingClip == nullptr)
        return;
    if (recordingClip->mediaSource != nullptr)
        recordingClip->mediaSource->setLength(length);
    recordingClip->timelineEnd = recordingClip->timelineStart + length;
    recordingClip->sourceStart = 0;
    recordingClip->sourceEnd = length;
    if (finished)
    {
        // Let go before the listeners run, so a listener that asks for the recording clip already
        // gets none.
        recordingClip.reset();
        // The finished take reaches listeners and the recovery copy; no undo step.
        onContentChanged();
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    // Limits recovery copies to one a second, however often the length is reported. Listeners are
    // not told about these updates.
    if (now - lastTakeRecovery >= std::chrono::seconds(1))
    {
        lastTakeRecovery = now;
        writeRecovery();
    }
}

void Timeline::addAnchor(std::shared_ptr<Anchor> anchor)
{
    const std::lock_guard lock(sessionLock);
    const std::string typeName = anchorTypeName(anchor->getType());
    std::string name = translate("Add #ANCHORTYPE#");
    replaceAll(name, "#ANCHORTYPE#", typeName);
    initChange(true, name);
    if (!anchor->hasProperty(0))
    {
        // Counted before the anchor is added, so with two labels present the next one is called
        // "Label 3". An anchor that already has property 0 keeps it.
        const size_t count = getAnchorList({anchor->getType()}).size();
        anchor->setProperty(0, typeName + " " + std::to_string(count + 1), true);
    }
    // The values a session file read gives every anchor, so that a saved
    // anchor reads back as it was made.
    const std::pair<int, Variant> defaults[] = {{Anchor::LoopCount, Variant(int(0))},
                                                {Anchor::Actor, Variant(std::string())},
                                                {Anchor::Color, Variant(uint32_t(0))},
                                                {Anchor::CaptionId, Variant(int(0))}};
    for (const auto& [id, value] : defaults)
        if (!anchor->hasProperty(id))
            anchor->setProperty(id, value, false);
    AnchorSupport::addAnchor(anchor);
    commitChange();
}

// Clip files --------------------------------------------------------------

namespace
{
// The first of name.ext, "base 2".ext, "base 3".ext ... (base without its
// trailing digits) that no file has and that is not in reserved.
files::File freeName(const files::File& folder, const std::string& name, const std::string& extension,
                     const std::set<std::string>& reserved)
{
    files::File candidate = folder.getChild(name + extension);
    // A name is also taken when it is only reserved, as a writer may have been given it before a
    // file with that name exists.
    const auto taken = [&](const files::File& f) { return f.exists() || reserved.count(f.getFullPath()) != 0; };
    if (!taken(candidate))
        return candidate;
    // Trailing digits and the spaces before them are dropped so that numbers do not pile up: when
    // "Take 7" is taken, "Take 2" is tried next, then "Take 3", and not "Take 7 2".
    std::string base = name;
    while (!base.empty() && std::isdigit(static_cast<unsigned char>(base.back())))
        base.pop_back();
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    for (int i = 2;; ++i)
    {
        candidate = folder.getChild(base + " " + std::to_string(i) + extension);
        if (!taken(candidate))
            return candidate;
    }
}
} // namespace

// Opens a new audio file and its peak file below the session folder and returns one writer that
// feeds both. Null means failure, with the reason in error when the caller passed one. With
// inPlace the audio goes straight into the final file through a stream opened here; otherwise the
// encoder creates the file itself.
std::shared_ptr<audio::BaseAudioWriter> Timeline::createAudioClipWriter(const std::string& name,
                                                                        const audio::AudioFormat& format,
                                                                        files::File& audioFile,
                                                                        files::File& peakFile, std::string* error,
                                                                        bool inPlace)
{
    const auto fail = [&](const std::string& reason) -> std::shared_ptr<audio::BaseAudioWriter> {
        if (error != nullptr)
            *error = reason;
        return nullptr;
    };
    const files::File folder(getProperty<std::string>(sessionFolder, std::string()));
    // Never relative to whatever the working folder is.
    if (folder.getFullPath().empty() || folder.getFullPath().front() != '/')
        return fail(std::strerror(ENOENT));
    const files::File audioFolder = folder.getChild("Audio Files");
    const files::File peakFolder = folder.getChild("Peak Files");
    {
        // Choosing and reserving happen under one lock, so two writers asking for the same name at
        // once get different files. Audio and peak names are searched separately and may end up
        // with different numbers.
        const std::lock_guard lock(reservedNamesLock);
        audioFile = freeName(audioFolder, name, ".wav", reservedNames);
        peakFile = freeName(peakFolder, name, ".peaks", reservedNames);
        // Reserved for the session's life: no later writer takes them, even
        // while the encoder still writes its hidden temporary file.
        reservedNames.insert(audioFile.getFullPath());
        reservedNames.insert(peakFile.getFullPath());
    }
    auto encoder = std::make_shared<files::WaveEncoder>();
    std::shared_ptr<files::FileStream> takeStream;
    // The encoder gets the session's resolution before either branch opens it, with Int16 when the
    // session has none.
    encoder->setProperty(files::metadata::SampleNumberFormat,
                         getProperty<audio::NumberFormat>(resolution, audio::NumberFormat::Int16), false);
    if (inPlace)
    {
        takeStream = std::make_shared<files::FileStream>();
        if (!takeStream->open(audioFile, files::FileStream::Write, files::FileStream::CreateAlways))
            return fail(std::strerror(errno));
        if (!encoder->createStreamEncoder(takeStream, format))
            return fail(std::strerror(EIO));
    }
    else if (!encoder->createFile(audioFile, format))
    {
        // The encoder's first warning is preferred as the reason, and the system error is used
        // only when it gave none.
        std::list<std::string> warnings;
        encoder->getWarnings(warnings);
        return fail(warnings.empty() ? std::string(std::strerror(errno)) : warnings.front());
    }
    auto peakStream = std::make_shared<files::FileStream>();
    if (!peakStream->open(peakFile, files::FileStream::Write, files::FileStream::CreateAlways))
        return fail(std::strerror(errno));
    auto envelope = std::make_shared<audio::EnvelopeEncoder>(peakStream, format);
    // The peaks are made from the same blocks as the audio, so the finished file need not be read
    // again. The stream goes along and is null unless the file is written in place.
    return std::make_shared<audio::AggregateAudioWriter>(std::move(encoder), std::move(envelope),
                                                         std::move(takeStream));
}

// Mixdown snapshot --------------------------------------------------------

namespace
{
// Two missing curves are equal, and a missing one differs from an empty one. Values are compared
// exactly, so the smallest edit counts as a change.
bool sameCurve(TimelineTrack& track, TimelineTrack::AutomationCurveId id,
               const std::shared_ptr<const audio::AutomationCurve>& copy)
{
    const audio::AutomationCurve* live = track.getAutomationCurve(id);
    if (live == nullptr || copy == nullptr)
        return live == nullptr && copy == nullptr;
    if (live->defaultValue != copy->defaultValue || live->points.size() != copy->points.size())
        return false;
    for (size_t k = 0; k < live->points.size(); ++k)
    {
        const auto &a = live->points[k], &b = copy->points[k];
        if (a.position != b.position || a.value != b.value || a.inBend != b.inBend || a.outBend != b.outBend)
            return false;
    }
    return true;
}

// Hands on the earlier copy while it still matches, so successive snapshots share one curve object
// and a new one is allocated only after an edit.
std::shared_ptr<const audio::AutomationCurve> curveCopy(TimelineTrack& track, TimelineTrack::AutomationCurveId id,
                                                        const std::shared_ptr<const audio::AutomationCurve>& before)
{
    return sameCurve(track, id, before) ? before : curveOf(track, id);
}

// Whether the copies hold the live clips as they are now: reads the fields
// it compares and nothing else (no property look-up).
bool sameClips(const std::vector<MixSnapshot::Clip>& copies, const TimelineTrack::ClipVector& live)
{
    if (copies.size() != live.size())
        return false;
    for (size_t k = 0; k < live.size(); ++k)
    {
        // Touches the clip four places ahead early, as in the track's copy loop; it has no effect
        // on the outcome.
        if (k + 4 < live.size())
            live[k + 4]->prefetchFrozenState();
        const TimelineClip& c = *live[k];
        const MixSnapshot::Clip& s = copies[k];
        // Changed properties show as a different number of sets or of stored values, which spares
        // looking up the fades. The copy owns its clip, so the address cannot have passed to a new
        // clip and the pointer comparison is reliable.
        if (s.clip.get() != &c || s.source != c.mediaSource || s.sourceOffset != c.sourceOffset
            || s.sourceStart != c.sourceStart || s.sourceEnd != c.sourceEnd || s.timelineStart != c.timelineStart
            || s.timelineEnd != c.timelineEnd || s.propertySets != c.getPropertySets()
            || s.propertyCount != c.getValues().size())
            return false;
    }
    return true;
}

// Reads the fades and curvatures once here, so that mixing needs no property look-up. Missing
// values become a fade length of 0, a curvature of 0.5 and a sinusoidal cross-fade. The counters
// stored beside them are what sameClips checks later.
std::shared_ptr<const std::vector<MixSnapshot::Clip>> clipCopies(const TimelineTrack::ClipVector& live)
{
    auto copies = std::make_shared<std::vector<MixSnapshot::Clip>>();
    copies->reserve(live.size());
    for (const auto& clip : live)
    {
        MixSnapshot::Clip c;
        c.clip = clip;
        c.source = clip->mediaSource;
        c.sourceOffset = clip->sourceOffset;
        c.sourceStart = clip->sourceStart;
        c.sourceEnd = clip->sourceEnd;
        c.timelineStart = clip->timelineStart;
        c.timelineEnd = clip->timelineEnd;
        c.propertySets = clip->getPropertySets();
        c.propertyCount = clip->getValues().size();
        c.startFade = clip->getProperty<int64_t>(TimelineClip::startFadeLength, 0);
        c.endFade = clip->getProperty<int64_t>(TimelineClip::endFadeLength, 0);
        c.startCurvature = clip->getProperty<float>(TimelineClip::startCurvature, 0.5f);
        c.endCurvature = clip->getProperty<float>(TimelineClip::endCurvature, 0.5f);
        c.crossFade = clip->getProperty<audio::FadeCurve::FadeFunction>(TimelineClip::crossFadeFunction,
                                                                        audio::FadeCurve::Sinusoidal);
        copies->push_back(std::move(c));
    }
    return copies;
}

// Chains are compared by identity: a snapshot shares the live chain, so a change inside it takes
// effect without a new snapshot, while another chain object calls for one.
bool sameGains(const MixSnapshot::Gains& a, const MixSnapshot::Gains& b)
{
    return a.volume == b.volume && a.leftToRightPan == b.leftToRightPan && a.backToFrontPan == b.backToFrontPan
           && a.channelStates == b.channelStates && a.muted == b.muted && a.chain == b.chain;
}

void readTrackGains(TimelineTrack& track, MixSnapshot::Track& t)
{
    readGains(track, TimelineTrack::volume, TimelineTrack::leftToRightPan, TimelineTrack::backToFrontPan,
              TimelineTrack::channelStates, TimelineTrack::isMuted, t);
    t.soloed = track.getProperty<bool>(TimelineTrack::isSoloed, false);
    t.chain = track.processorChain;
}

void readBusGains(const AudioBus& bus, MixSnapshot::Gains& g)
{
    readGains(bus, AudioBus::volume, AudioBus::leftToRightPan, AudioBus::backToFrontPan, AudioBus::channelStates,
              AudioBus::isMuted, g);
    g.chain = bus.processorChain;
}
} // namespace

// For callers that must not wait: null means that another thread holds the session, and the caller
// has to go on without a new snapshot. The lock is taken a second time inside takeMixSnapshot.
std::shared_ptr<const MixSnapshot> Timeline::tryTakeMixSnapshot() const
{
    const std::unique_lock lock(sessionLock.mutex, std::try_to_lock);
    return lock.owns_lock() ? takeMixSnapshot() : nullptr;
}

// First tests whether the last snapshot still describes the session and returns it if so.
// Otherwise it builds a new one that takes over each curve and clip list that still matches.
// Snapshots handed out before are not altered, so a reader can go on using its own without the
// lock.
std::shared_ptr<const MixSnapshot> Timeline::takeMixSnapshot() const
{
    // Not counted as a release: taking a snapshot changes nothing.
    const std::lock_guard lock(sessionLock.mutex);
    const MixSnapshot* before = lastMix.get();
    // Nobody held the lock since the snapshot before: no clip changed.
    const bool clipsMayDiffer = before == nullptr || sessionLock.releases != lastMixReleases;
    // Stored on both ways out, since either way the clips of the result match the live ones. If
    // the count was 7 and still is 7 next time, clips are not compared; at 8 they are. Clips must
    // therefore be changed under the session lock, or the change can go unnoticed here.
    lastMixReleases = sessionLock.releases;

    // Nothing changed since the last snapshot: it is given again, with no
    // copy and no allocation.
    bool same = before != nullptr && before->format == renderFormat && before->tracks.size() == tracks.size();
    for (size_t i = 0; same && i < tracks.size(); ++i)
    {
        TimelineTrack& track = *tracks[i];
        const MixSnapshot::Track& b = before->tracks[i];
        MixSnapshot::Track now;
        readTrackGains(track, now);
        // Gains, sends and curves are compared at every call, whatever the release count says. The
        // clip comparison comes last, as it walks the whole list and is reached only when the rest
        // matches.
        same = b.track == tracks[i] && sameGains(b, now) && b.soloed == now.soloed && b.sendLevels == track.sendLevels
               && sameCurve(track, TimelineTrack::VolumeCurve, b.volumeCurve)
               && sameCurve(track, TimelineTrack::SendVolumeCurve, b.sendCurve)
               && sameCurve(track, TimelineTrack::LeftRightPanCurve, b.panCurve)
               && sameCurve(track, TimelineTrack::BackFrontPanCurve, b.frontCurve)
               && (!clipsMayDiffer || sameClips(*b.clips, track.clips));
    }
    for (size_t k = 0; same && k < buses.size(); ++k)
    {
        MixSnapshot::Gains now;
        readBusGains(*buses[k], now);
        same = sameGains(before->buses[k], now);
    }
    if (same)
        return lastMix;

    auto snapshot = std::make_shared<MixSnapshot>();
    snapshot->format = renderFormat;
    snapshot->tracks.resize(tracks.size());
    for (size_t i = 0; i < tracks.size(); ++i)
    {
        TimelineTrack& track = *tracks[i];
        MixSnapshot::Track& t = snapshot->tracks[i];
        // The same track in the snapshot before, at its index or moved.
        const MixSnapshot::Track* old = nullptr;
        if (before != nullptr)
        {
            // Usually the track is still at its index. After an insertion at 0 each track sits one
            // place further on, and the search by identity finds it, so its curves and clip copies
            // are still shared.
            if (i < before->tracks.size() && before->tracks[i].track == tracks[i])
                old = &before->tracks[i];
            else
                for (const auto& b : before->tracks)
                    if (b.track == tracks[i])
                        old = &b;
        }
        t.track = tracks[i];
        readTrackGains(track, t);
        // Gathered over all tracks, so a reader can tell from one flag whether any track is
        // soloed.
        snapshot->anySoloed = snapshot->anySoloed || t.soloed;
        t.sendLevels = track.sendLevels;
        t.volumeCurve = curveCopy(track, TimelineTrack::VolumeCurve, old != nullptr ? old->volumeCurve : nullptr);
        t.sendCurve = curveCopy(track, TimelineTrack::SendVolumeCurve, old != nullptr ? old->sendCurve : nullptr);
        t.panCurve = curveCopy(track, TimelineTrack::LeftRightPanCurve, old != nullptr ? old->panCurve : nullptr);
        t.frontCurve = curveCopy(track, TimelineTrack::BackFrontPanCurve, old != nullptr ? old->frontCurve : nullptr);
        // Tracks whose clips did not change keep the list of the earlier snapshot, so an edit on
        // one track copies the clips of that track alone.
        t.clips = old != nullptr && (!clipsMayDiffer || sameClips(*old->clips, track.clips)) ? old->clips
                                                                                           : clipCopies(track.clips);
    }
    for (size_t b = 0; b < buses.size(); ++b)
        readBusGains(*buses[b], snapshot->buses[b]);
    // Replaces the last snapshot only when the new one is complete; the pointer to the one before
    // may be the sole reference to it and must not be used after this.
    lastMix = snapshot;
    return snapshot;
}
} // namespace velk::editing

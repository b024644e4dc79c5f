#pragma once

// The multitrack session: tracks of clips, two buses, clip groups, anchors,
// automation curves and a render format, edited through named changes with
// undo and redo. The session is a media source whose audio is its mixdown.
//
// Locks. The session lock (recursive) guards the track and bus lists, every
// track's clip list, clip placement, track and bus properties, curves, clip
// groups, the recording clip and the listeners. The mixdown never mixes
// under it: per block it takes a snapshot of what the block needs
// (takeMixSnapshot) and mixes from that, so an edit never waits for a disk
// read or a plug-in, and a block never sees an edit half done. Compound
// edits hold the lock across their steps.

#include "core/Anchor.h"
#include "core/BaseTask.h"
#include "core/ChangeManager.h"
#include "core/PropertyContainer.h"
#include "core/ThreadPool.h"
#include "core/audio/AudioFormat.h"
#include "core/audio/CompositeAudioProcessor.h"
#include "core/audio/NumberFormat.h"
#include "core/files/File.h"
#include "document/AutomationCurve.h"
#include "document/SegmentedAudio.h"
#include "multitrack/model/TimelineClip.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace velk::editing
{
class TimelineTrack : public PropertyContainer
{
public:
    enum AutomationCurveId : int32_t
    {
        VolumeCurve = 0,
        SendVolumeCurve = 1,
        LeftRightPanCurve = 2,
        BackFrontPanCurve = 3
    };
    enum TrackType : int32_t
    {
        AudioTrack = 1
    };
    enum Properties : int
    {
        trackType = 0,
        trackName = 1,
        trackChannelCount = 2,
        trackHeight = 3,
        color = 4,
        volume = 5,
        leftToRightPan = 6,
        backToFrontPan = 7,
        channelStates = 8,
        isMuted = 9,
        isSoloed = 10
    };
    using CurveMap = std::map<AutomationCurveId, audio::AutomationCurve>;
    using ClipVector = std::vector<std::shared_ptr<TimelineClip>>;

    // How a track copy gets its clips (same ids either way).
    enum class ClipCopies
    {
        New,        // new clip objects
        Frozen,     // the clips' frozen copies: a content snapshot
        FromFrozen  // new clip objects made from the frozen copies of a snapshot
    };

    TimelineTrack();
    // Deep copy: own properties, curves, send levels and clips (same ids);
    // the effect chain is shared; no analyser outputs.
    TimelineTrack(const TimelineTrack& other) : TimelineTrack(other, ClipCopies::New) {}
    TimelineTrack(const TimelineTrack& other, ClipCopies clipCopies);
    TimelineTrack& operator=(const TimelineTrack&) = delete;

    // Same rate and speakers: nothing, the chain is not touched. Otherwise
    // the chain gets the format and a zero channel mask becomes every
    // channel but the low-frequency one.
    void setAudioRenderFormat(const audio::AudioFormat& format);
    const audio::AudioFormat& getRenderFormat() const noexcept { return renderFormat; }

    // The ids that have a curve, ascending.
    std::set<AutomationCurveId> getAutomationCurveIds() const;
    // Makes the curve of the id an empty one (created when missing) with the
    // default value 0, or -60 for the send volume, and returns it.
    audio::AutomationCurve& createAutomationCurve(AutomationCurveId id);
    // Erases the curve of the id with its points; false when there was none.
    bool removeAutomationCurve(AutomationCurveId id);
    // The curve of the id, null when there is none.
    audio::AutomationCurve* getAutomationCurve(AutomationCurveId id);

    const CurveMap& getAutomationCurves() const noexcept { return curves; }
    void setAutomationCurves(const CurveMap& map) { curves = map; }

    void addAnalyzerOutput(std::shared_ptr<audio::BaseAudioWriter> writer);
    // Removes every occurrence.
    void removeAnalyzerOutput(const std::shared_ptr<audio::BaseAudioWriter>& writer);
    // Writes the block to every output under the track lock. The mixing
    // thread never waits: while the list is being changed the block goes
    // to no output. A removal waits for a feed that runs.
    void feedAnalyzerOutputs(const audio::Signal32& block);
    size_t getNumAnalyzerOutputs();

    std::shared_ptr<audio::CompositeAudioProcessor> processorChain;
    // Linear send gain per bus; past the end counts as 0.
    std::vector<float> sendLevels{1.0f};
    // Sorted by timelineStart, equal starts in insertion order. Session lock.
    ClipVector clips;

private:
    CurveMap curves;
    audio::AudioFormat renderFormat;
    std::mutex trackLock;
    std::vector<std::shared_ptr<audio::BaseAudioWriter>> analyzerOutputs;
};

class AudioBus : public PropertyContainer
{
public:
    enum Properties : int
    {
        name = 0,
        volume = 1,
        leftToRightPan = 2,
        backToFrontPan = 3,
        channelStates = 4,
        isMuted = 5
    };
    explicit AudioBus(const std::string& busName);

    audio::AudioFormat format;
    std::shared_ptr<audio::CompositeAudioProcessor> processorChain;
};

// What one mixed block needs of the session, copied under the session lock.
struct MixSnapshot
{
    struct Clip
    {
        std::shared_ptr<TimelineClip> clip; // identity only: readers never touch it
        std::shared_ptr<BaseMediaSource> source;
        int64_t sourceOffset = 0, sourceStart = 0, sourceEnd = 0;
        int64_t timelineStart = 0, timelineEnd = 0;
        int64_t startFade = 0, endFade = 0;
        float startCurvature = 0.75f, endCurvature = 0.75f;
        int crossFade = 3;
        // The clip's property sets and count when copied: a later block
        // shares the copy while they and the placement are unchanged. Not
        // part of the comparison.
        uint64_t propertySets = 0;
        size_t propertyCount = 0;
        bool operator==(const Clip& o) const
        {
            return clip == o.clip && source == o.source && sourceOffset == o.sourceOffset
                   && sourceStart == o.sourceStart && sourceEnd == o.sourceEnd && timelineStart == o.timelineStart
                   && timelineEnd == o.timelineEnd && startFade == o.startFade && endFade == o.endFade
                   && startCurvature == o.startCurvature && endCurvature == o.endCurvature
                   && crossFade == o.crossFade;
        }
    };
    struct Gains
    {
        float volume = 0.0f, leftToRightPan = 0.0f, backToFrontPan = 0.0f;
        uint64_t channelStates = 0;
        bool muted = false;
        std::shared_ptr<audio::CompositeAudioProcessor> chain;
    };
    struct Track : Gains
    {
        std::shared_ptr<TimelineTrack> track;
        // Never null; shared with earlier snapshots while the track's clips
        // are unchanged.
        std::shared_ptr<const std::vector<Clip>> clips;
        bool soloed = false;
        std::vector<float> sendLevels;
        std::shared_ptr<const audio::AutomationCurve> volumeCurve, sendCurve, panCurve, frontCurve;
    };

    audio::AudioFormat format;
    std::vector<Track> tracks;
    std::array<Gains, 2> buses;
    bool anySoloed = false;
};

// The session lock: recursive, and counting its releases, so that the mix
// snapshot re-reads the clips only after someone held the lock (every edit
// of a clip does). Lockable, for lock_guard, unique_lock and scoped_lock.
class SessionLock
{
public:
    void lock() { mutex.lock(); }
    bool try_lock() { return mutex.try_lock(); }
    void unlock()
    {
        ++releases;
        mutex.unlock();
    }

private:
    friend class Timeline;
    std::recursive_mutex mutex; // taken alone by the mix snapshot, which changes nothing
    uint64_t releases = 0;      // under the lock
};

class Timeline : public AnchorSupport,
                 public ChangeManager,
                 public BaseMediaSource,
                 public PropertyContainer,
                 public BaseTask::Listener
{
public:
    enum DefaultBussID : int
    {
        MasterBus = 0,
        AuxiliaryBus = 1
    };
    enum Properties : int
    {
        sessionFilename = 0,
        sessionFolder = 1,
        tempo = 2,
        meterNumerator = 3,
        meterDenominator = 4,
        showClipTitles = 5,
        resolution = 6
    };
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void contentChanged(Timeline* session) = 0;
    };
    // Writes the recovery copy of the session into the file; the session
    // file writer's (session_files::enableRecovery) is installed by the
    // constructor. Called after every commit, undo and redo. A writer may
    // finish the copy later, on a thread of its own: its settle function then
    // returns once the copy of the last call is written (or failed).
    using RecoveryWriter = std::function<void(Timeline& session, const files::File& recoveryFile)>;
    using TrackList = std::vector<std::shared_ptr<TimelineTrack>>;

    Timeline();
    // The snapshot copy: fresh buses, no pool, no recovery file, no
    // listeners, no recording clip; tracks deep-copied, each clip by its
    // frozen copy (shared with earlier snapshots while it is unchanged).
    Timeline(const Timeline& other);
    Timeline& operator=(const Timeline& other);
    // Deletes the recovery file.
    ~Timeline() override;

    Variant getContentAsVariant() override;
    // Throws "Variant::get: Invalid type exception." for anything but a
    // session, leaving this one unchanged.
    void setContentFromVariant(const Variant& content) override;
    void onContentChanged() override;

    std::shared_ptr<audio::BaseAudioReader> createAudioReader(int flags) override;
    audio::AudioFormat getAudioFormat() const override;
    long long getLength() const override;

    void taskCompleted(BaseTask* task) override;
    void taskFailed(BaseTask* task, const std::string& message) override;
    void startTask(std::shared_ptr<BaseTask> task);
    void cancelAllTasks();
    // Sets the cancel flag of the task that runs (the first in the list).
    void cancelRunningTask();
    size_t getNumRunningTasks();
    // True while an export of the mixdown is queued or runs: playback,
    // scrubbing and previews of the session stay off until it ends, since
    // the export resets the chains they would run.
    bool isExporting();

    SessionLock& getSessionLock() const noexcept { return sessionLock; }
    void addListener(Listener* listener);
    void removeListener(Listener* listener);

    void setAudioRenderFormat(const audio::AudioFormat& format);
    int getNumTracks() const;
    std::shared_ptr<TimelineTrack> getTrack(int index) const { return getTrackAtIndex(index); }
    std::shared_ptr<TimelineTrack> getTrackAtIndex(int index) const;
    std::shared_ptr<AudioBus> getBus(DefaultBussID id) const;
    TrackList getTracks() const;

    // Placement edits, each under the session lock.
    // Appends (a new track when none is given); no change, no notification.
    std::shared_ptr<TimelineTrack> addTrack(std::shared_ptr<TimelineTrack> track = nullptr);
    void insertTrack(int index, std::shared_ptr<TimelineTrack> track, bool record);
    void removeTrackAtIndex(int index, bool record);
    void insertClip(std::shared_ptr<TimelineClip> clip, bool record);
    void removeClip(const std::shared_ptr<TimelineClip>& clip);
    void deleteClips(const TimelineClipList& list);
    void validateClipsMove(const TimelineClipList& list, int64_t& timeOffset, int& trackOffset) const;
    void moveClips(const TimelineClipList& list, int64_t& timeOffset, int& trackOffset);
    void setClipBounds(const std::shared_ptr<TimelineClip>& clip, int64_t start, int64_t end);
    void setRecordingClip(std::shared_ptr<TimelineClip> clip);
    std::shared_ptr<TimelineClip> getRecordingClip() const;
    // While recording the recovery hook runs at most once a second; the end
    // of a take reports a content change without an undo step.
    void updateRecordingClip(int64_t length, bool finished);
    void addAnchor(std::shared_ptr<Anchor> anchor);

    // A writer of new clip audio under "Audio Files" and "Peak Files" of the
    // session folder; the two names are reserved at once, so no two writers
    // of a session share a file. Empty, with the system's reason in error,
    // when either file cannot be created. A take is written in place under
    // its final name with an open-ended data chunk.
    std::shared_ptr<audio::BaseAudioWriter> createAudioClipWriter(const std::string& name,
                                                                  const audio::AudioFormat& format,
                                                                  files::File& audioFile, files::File& peakFile,
                                                                  std::string* error = nullptr,
                                                                  bool inPlace = false);

    // Under the session lock: what the next mixed block needs. The snapshot
    // before is given again while nothing it holds changed, and a track's
    // clip copies are shared while its clips are unchanged: a block copies
    // and allocates nothing then. The clips are compared only when the lock
    // was held by someone since the snapshot before, so a block with no edit
    // between reads no clip, whatever their number.
    std::shared_ptr<const MixSnapshot> takeMixSnapshot() const;
    // The same for a real-time thread, which never waits: empty while another
    // thread holds the session lock (an edit is then under way).
    std::shared_ptr<const MixSnapshot> tryTakeMixSnapshot() const;

    const files::File& getRecoveryFile() const noexcept { return recoveryFile; }
    // The writer and its settle function replace the ones before, which are
    // let go at once (a writer that writes behind finishes its copies first).
    void setRecoveryWriter(RecoveryWriter writer, std::function<void()> settle = {});
    // Returns once the recovery copy of the last change is on disk, or its
    // write failed.
    void settleRecovery();

    std::vector<std::vector<UUID>> clipGroups;

private:
    void assign(const Timeline& other, TimelineTrack::ClipCopies clipCopies);
    void renumber();
    void insertInOrder(const std::shared_ptr<TimelineClip>& clip);
    void removeFromTrack(const std::shared_ptr<TimelineClip>& clip);
    void writeRecovery();

    std::shared_ptr<ThreadPool> taskPool;
    std::vector<std::shared_ptr<BaseTask>> runningTasks;
    std::mutex taskListLock;
    files::File recoveryFile;
    std::array<std::shared_ptr<AudioBus>, 2> buses;
    audio::AudioFormat renderFormat;
    std::shared_ptr<TimelineClip> recordingClip;
    TrackList tracks;
    std::vector<Listener*> listeners;
    mutable SessionLock sessionLock;
    std::mutex recoveryWriterLock;
    RecoveryWriter recoveryWriter;
    std::function<void()> recoverySettle;
    std::chrono::steady_clock::time_point lastTakeRecovery{};
    std::mutex reservedNamesLock;
    std::set<std::string> reservedNames;
    // The last mix snapshot given, and the lock's releases then. Session lock.
    mutable std::shared_ptr<const MixSnapshot> lastMix;
    mutable uint64_t lastMixReleases = 0;
};
} // namespace velk::editing

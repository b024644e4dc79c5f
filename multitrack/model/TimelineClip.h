#pragma once

// A clip: a stretch of one WAV file placed on a track of a session, with its
// fades and title as properties, and the state of the task that may still be
// writing its audio. Clip copies share the media source (file, peak file,
// format, length).
//
// Placement fields are changed and read under the session lock. The task
// state (ready, progress, status text) is written by the producing task's
// worker and read anywhere: it has its own small lock.

#include "core/BaseTask.h"
#include "core/PropertyContainer.h"
#include "core/UUID.h"
#include "core/audio/AudioFormat.h"
#include "core/files/File.h"
#include "document/SegmentedAudio.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velk::editing
{
class ClipMediaSource : public BaseMediaSource
{
public:
    ClipMediaSource(files::File audioFile, files::File peakFile, audio::AudioFormat format, int64_t length);

    // A new WAV decoder on the audio file each call; empty when it does not open.
    std::shared_ptr<audio::BaseAudioReader> createAudioReader(int flags) override;
    // An envelope decoder over the peak file; empty when it does not open.
    std::shared_ptr<BaseEnvelopeReader> createEnvelopeReader() override;
    audio::AudioFormat getAudioFormat() const override { return format; }
    long long getLength() const override { return length.load(); }
    // True when the peak file or the audio file is gone or is no regular file.
    bool isMissing() const override;

    void setLength(int64_t samples) noexcept { length.store(samples); }
    const files::File& getAudioFile() const noexcept { return audioFile; }
    const files::File& getPeakFile() const noexcept { return peakFile; }

private:
    files::File audioFile;
    files::File peakFile;
    audio::AudioFormat format;
    std::atomic<int64_t> length;
};

class TimelineClip : public PropertyContainer, public BaseTask::Listener
{
public:
    enum Properties : int
    {
        audioFilePath = 0,
        peakFilePath = 1,
        title = 2,
        originalLength = 3,
        crossFadeFunction = 4,
        startFadeLength = 5,
        startCurvature = 6,
        endFadeLength = 7,
        endCurvature = 8
    };
    static constexpr int propertyCount = 9;
    // Values by property id; an empty one is not stored.
    using StoredValues = std::array<Variant, propertyCount>;

    TimelineClip(int trackIndex, int64_t position, const files::File& audioFile, const files::File& peakFile,
                 const audio::AudioFormat& format, int64_t length, std::shared_ptr<BaseTask> producingTask);
    // A clip read back from a file: its stored id instead of a new random
    // one, and its stored values where there are any (shared, not copied);
    // the others as a new clip has them.
    TimelineClip(const UUID& id, int trackIndex, int64_t position, const files::File& audioFile,
                 const files::File& peakFile, const audio::AudioFormat& format, int64_t length,
                 const StoredValues& stored);
    // A new id unless keepId. A copy of a clip whose task still runs follows
    // that task (not ready, same progress); otherwise it is ready.
    TimelineClip(const TimelineClip& other, bool keepId);
    ~TimelineClip() override;
    TimelineClip& operator=(const TimelineClip&) = delete;

    void taskStarted(BaseTask* task, const std::string& text) override;
    void taskStatusUpdate(BaseTask* task, const std::string& text, float percent) override;
    void taskCompleted(BaseTask* task) override;
    void taskFailed(BaseTask* task, const std::string& message) override;

    bool isReady() const;
    float getProgress() const;
    std::string getStatusText() const;
    std::shared_ptr<BaseTask> getProducingTask() const;

    // An unchanging copy (same id) of the clip as it is now, for content
    // snapshots and the session file: the copy made before while nothing of
    // the clip changed since (placement, media, id, a property set or
    // removed), else a new one. A clip that is not ready, or still followed
    // by its task, gets a new copy each time. Session lock.
    std::shared_ptr<TimelineClip> getFrozenCopy();
    // The clip was just copied from `copy`, a frozen copy: that copy stands
    // for it until the clip changes. Session lock.
    void adoptFrozenCopy(const std::shared_ptr<TimelineClip>& copy);
    // The clip's bytes in the session file, as the writer kept them: empty
    // once the clip changed since. A copy with the same id takes them over.
    // Session lock.
    using FileBytes = std::shared_ptr<const std::vector<uint8_t>>;
    FileBytes getFileBytes() const;
    void keepFileBytes(FileBytes bytes);

    void onPropertyChanged(int id, const Variant& value) override;
    // Property sets so far; with the number of values it tells that a
    // property changed since it was last read.
    uint64_t getPropertySets() const noexcept { return propertySets; }

    std::shared_ptr<ClipMediaSource> mediaSource;
    UUID clipId;
    // Under the session lock.
    int64_t sourceOffset = 0;
    int trackIndex = 0;
    int64_t sourceStart = 0;
    int64_t sourceEnd = 0;
    int64_t timelineStart = 0;
    int64_t timelineEnd = 0;
    double stretchRatio = 1.0;

    // Asks for what getFrozenCopy compares to be fetched: a walk over many
    // clips calls it a few clips ahead.
    void prefetchFrozenState() const
    {
        __builtin_prefetch(this);
        __builtin_prefetch(&sourceOffset);
        __builtin_prefetch(&frozenAt);
        __builtin_prefetch(reinterpret_cast<const char*>(&frozenAt) + 64);
        __builtin_prefetch(&fileBytesAt);
        __builtin_prefetch(reinterpret_cast<const char*>(&fileBytesAt) + 64);
    }

private:
    TimelineClip(const UUID& id, int trackIndex, int64_t position, const files::File& audioFile,
                 const files::File& peakFile, const audio::AudioFormat& format, int64_t length,
                 std::shared_ptr<BaseTask> producingTask, const StoredValues* stored);
    void follow(std::shared_ptr<BaseTask> task);

    // Under stateLock (or before the clip is shared), after ready or the
    // task changed.
    void updateSettled();
    bool canFreeze() const;

    // What tells the clip as it is now from its frozen copy.
    struct FrozenState
    {
        const ClipMediaSource* source = nullptr; // the copy keeps it alive
        UUID id{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}; // no random draw per clip
        int64_t sourceOffset = 0, sourceStart = 0, sourceEnd = 0, timelineStart = 0, timelineEnd = 0;
        double stretchRatio = 1.0;
        int trackIndex = 0;
        uint64_t propertySets = 0;
        size_t propertyCount = 0;
        bool operator==(const FrozenState&) const = default;
    };
    FrozenState frozenState() const;

    // Beside the placement fields: a snapshot compares them all.
    uint64_t propertySets = 0;
    // ready and no task followed, for readers that take no lock.
    std::atomic<bool> settled{true};
    FrozenState frozenAt;
    std::shared_ptr<TimelineClip> frozenCopy;
    FileBytes fileBytes;
    FrozenState fileBytesAt;
    // Keeps the source of fileBytesAt alive, so that its address names it.
    std::shared_ptr<ClipMediaSource> fileBytesSource;

public:
    std::shared_ptr<void> waveformBitmap;
    std::pair<int64_t, int64_t> waveformBitmapRange{0, 0};

private:
    mutable std::mutex stateLock;
    std::shared_ptr<BaseTask> producingTask;
    std::string statusText;
    float progress = 0.0f;
    bool ready = true;
};

class TimelineClipList : public std::list<std::shared_ptr<TimelineClip>>
{
public:
    using std::list<std::shared_ptr<TimelineClip>>::list;
    // New copies with new ids, stably sorted by start, then track.
    TimelineClipList duplicate() const;
    std::vector<UUID> getIdList() const;
};
} // namespace velk::editing

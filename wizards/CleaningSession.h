#pragma once

// The work of the cleaning wizard without its windows: one clip that imported
// files are appended to (each piece starting at a track split named after its
// file), the restoration chain (clipping, click and crackle, hum and noise
// removal, then the user's own chain), track detection, and export runs that
// write every track as a tagged file into an album folder.
//
// Each export run reads through its own copy of the restoration chain, made
// when the run starts, wrapped so that output sample k lines up with input
// sample k, reset at every track and fed silence after the track until its
// tail is out. Task reports arrive on the clip's worker thread; the log takes
// them under its own lock, and failures of other tasks wait in a queue that
// the window takes one at a time, outside any lock.

#include "core/Range.h"
#include "core/audio/AudioFormat.h"
#include "core/audio/CompositeAudioProcessor.h"
#include "document/AudioClip.h"
#include "wizards/BatchLog.h"

#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velk::editing
{
class AudioCdLayout;
}
namespace velk::audio
{
class ProcessorFactory;
class BaseAudioReader;
} // namespace velk::audio
namespace velk::files
{
class BaseMediaFileFormat;
class MediaFileFormatManager;
} // namespace velk::files

namespace velk::wizards
{
class CleaningSession : public audio::AudioClip::Listener
{
public:
    // Positions of the members of the restoration chain.
    enum ChainIndex
    {
        clipRepairIndex = 0,
        clickRepairIndex = 1,
        humRepairIndex = 2,
        noiseRepairIndex = 3,
        userChainIndex = 4
    };

    struct Track
    {
        std::string title;
        types::Range<long long> range;
    };

    // The factory makes the chain's members and copies the chain for runs.
    CleaningSession(const files::MediaFileFormatManager& formats, audio::ProcessorFactory& factory);
    // Cancels the clip's tasks and waits for them.
    ~CleaningSession() override;

    const std::shared_ptr<audio::AudioClip>& getClip() const noexcept { return clip; }
    // 44.1 kHz stereo: the clip's, the chain's and the exported files' format.
    const audio::AudioFormat& getFormat() const noexcept { return format; }
    audio::CompositeAudioProcessor& getRestorationChain() noexcept { return *restorationChain; }
    // The same chain shared, for playback of the clip through it.
    std::shared_ptr<audio::CompositeAudioProcessor> shareRestorationChain() const { return restorationChain; }
    const std::shared_ptr<audio::CompositeAudioProcessor>& getUserChain() const noexcept { return userChain; }
    audio::BaseAudioProcessor& getRepair(ChainIndex index) const { return *restorationChain->getProcessor(index); }

    // Queues the file's audio, converted to the clip's format, for appending
    // after everything imported or queued before. False with the decoder's
    // message when the file cannot be read; nothing changes then.
    bool importFile(const std::filesystem::path& file, std::string& error);

    // Queues a noise profile for the noise removal: estimated from mixed
    // audio in the selection (the whole clip when it is empty) when
    // `automatic`, else learnt from a selection that holds only noise.
    void startNoiseEstimation(bool automatic, const Selection& selection);

    // After a recording of `length` samples was inserted at `at`, the clip's
    // length when it was committed: imports still queued land in front of it,
    // and later ones after it. The first piece of an empty wizard is split
    // into tracks by the detection; a later one starts at a track split of
    // its own, added without an undo step.
    void recordingInserted(long long at, long long length);

    // Queues a detection that replaces the track splits (only those) by the
    // detected ones, in one undoable change.
    void startTrackDetection(float minimumPause = 2.0f, float minimumTrack = 20.0f, float thresholdDb = -30.0f);

    // The clip's track splits in order: each track runs to the next split, the
    // last to the clip's end; audio before the first split is in none.
    std::vector<Track> getTracks() const;

    // A copy of the restoration chain with its settings, bypass flags and
    // noise profile, set to the clip's format and lined up with its input.
    std::shared_ptr<audio::BaseAudioProcessor> copyChain() const;
    // One track read through `chain` from its start: the chain is reset when
    // the track is first read, and after the track silence is fed so that its
    // tail comes out. Its length is the track's.
    std::shared_ptr<audio::BaseAudioReader> createTrackReader(const Track& track,
                                                              std::shared_ptr<audio::BaseAudioProcessor> chain) const;

    // A CD project of the tracks (two seconds of pause each) for one burn:
    // every track is read through one copy of the restoration chain made now,
    // reset at each track. Empty tracks are left out.
    std::shared_ptr<editing::AudioCdLayout> makeCdLayout() const;

    // Queues the export of every track into destination/album/ as files of
    // `fileFormat` named after the tracks (names made legal and unique within
    // the run; a file that exists before keeps "File already exists."). False
    // with the reason when no run can start (one is going on, no format, the
    // folder cannot be made).
    bool startExport(const std::filesystem::path& destination, const std::string& album,
                     std::shared_ptr<files::BaseMediaFileFormat> fileFormat, std::string& error);
    // The album folder an export writes into.
    static std::filesystem::path albumFolder(const std::filesystem::path& destination, const std::string& album);

    BatchLog& getLog() noexcept { return log; }
    bool isExporting() const noexcept { return exporting.load(); }
    // Set once a run has exported every track.
    bool hasExported() const noexcept { return exported.load(); }
    float getTotalProgress() const;
    std::string getCurrentFile() const;

    // Whether the clip has tasks queued or running.
    bool isBusy() const;
    bool waitUntilIdle(int timeoutMs) const;
    // Runs on the message thread what the clip's tasks handed back, in the
    // order they reported: completions (a noise profile taken over), and
    // failures of tasks other than exports through `onFailure` (an alert).
    // Each is taken from the queue under its lock and run outside it, so a
    // nested message loop inside `onFailure` may deliver the next ones.
    void deliver(const std::function<void(const std::string&)>& onFailure);

    // Clip task reports, on the clip's worker thread.
    void taskStarted(audio::AudioClip* clip, const std::shared_ptr<BaseTask>& task, const std::string& text) override;
    void taskCompleted(audio::AudioClip* clip, const std::shared_ptr<BaseTask>& task) override;
    void taskFailed(audio::AudioClip* clip, const std::shared_ptr<BaseTask>& task, const std::string& message) override;

private:
    struct ExportRun
    {
        std::map<const BaseTask*, std::string> files; // fixed before the tasks are queued
        size_t total = 0;
        std::atomic<size_t> finished{0}, reported{0};
    };
    const ExportRun* runOf(const BaseTask* task) const;

    const files::MediaFileFormatManager& formats;
    audio::ProcessorFactory& factory;
    audio::AudioFormat format;
    std::shared_ptr<audio::CompositeAudioProcessor> userChain, restorationChain;
    std::shared_ptr<audio::AudioClip> clip;
    long long queuedEnd = 0; // message thread: where the next import goes
    BatchLog log;
    mutable std::mutex stateLock;
    std::shared_ptr<ExportRun> run;
    std::string currentFile;
    std::deque<std::function<void(const std::function<void(const std::string&)>&)>> pending;
    std::atomic<bool> exporting{false}, exported{false};
};
} // namespace velk::wizards

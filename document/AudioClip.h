#pragma once

// The wave editor's document: segment lists, anchors, properties and undo
// history (from SegmentedAudio), plus a one-worker pool on which its
// background tasks run one at a time, listeners that hear of changes and
// task progress, and the temporary storage that holds its new audio.

#include "core/BaseTask.h"
#include "core/Range.h"
#include "core/ThreadPool.h"
#include "document/ClipCommand.h"
#include "document/SegmentedAudio.h"
#include "document/Selection.h"
#include "document/TemporarySegmentManager.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velk
{
class Clipboard;
}

namespace velk::editing
{
class SpecialPasteTask;
}

namespace velk::audio
{
class BaseAudioProcessor;

enum class PasteMode : int32_t
{
    Insert = 0,    // replaces the selected range (or inserts at the position)
    Overwrite = 1, // replaces the shorter of the selected range and the clipboard audio
    Mix = 2        // adds the clipboard audio over that length
};

class AudioClip : public SegmentedAudio, public BaseTask::Listener
{
public:
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void contentChanged(AudioClip* clip) { (void) clip; }
        virtual void requestNewSelection(AudioClip* clip, const Selection& selection, bool moveCursor)
        {
            (void) clip, (void) selection, (void) moveCursor;
        }
        virtual void taskStarted(AudioClip* clip, const std::shared_ptr<BaseTask>& task, const std::string& text)
        {
            (void) clip, (void) task, (void) text;
        }
        virtual void taskCompleted(AudioClip* clip, const std::shared_ptr<BaseTask>& task) { (void) clip, (void) task; }
        virtual void taskFailed(AudioClip* clip, const std::shared_ptr<BaseTask>& task, const std::string& message)
        {
            (void) clip, (void) task, (void) message;
        }
        virtual void taskStatusUpdate(AudioClip* clip, const std::shared_ptr<BaseTask>& task, const std::string& text,
                                      float percent)
        {
            (void) clip, (void) task, (void) text, (void) percent;
        }
    };

    // Clip property ids.
    enum PropertyId
    {
        FilePathProperty = 0,
        SelectionProperty = 2,
        ShownNameProperty = 3,        // text the host edition shows as the clip's name
        HostModificationIdProperty = 5, // host edition: persistent id of the clip's modification (text)
        HostTimelineOffsetProperty = 6, // host edition: clip frame minus host timeline frame
        HostRegionStartProperty = 7,  // host edition: region start in the clip, frames
        HostRegionEndProperty = 8,    // host edition: region end in the clip, frames
        TitleProperty = 4096,
        CaseNumberProperty = 4105,
        TranscribedByProperty = 4106,
        TranslatorProperty = 4107,
        ClientProperty = 4108,
        NumberFormatProperty = 4109,
        MeterNumeratorProperty = 4111,
        MeterDenominatorProperty = 4112,
        TempoProperty = 4113,
        MidiKeyProperty = 4114,
        FineTuningProperty = 4115,
        LoopBeatsProperty = 4116,
        LoopKeyProperty = 4117
    };

    AudioClip();
    // Over a copy of the lists, format, anchors and properties.
    explicit AudioClip(const SegmentedAudio& audio);
    AudioClip(const AudioClip& other);
    // Content, settings and anchors (as new objects) and properties; shares
    // the other's temporary storage and task pool. Listeners, tasks and undo
    // history stay this clip's own. A recovery path of its own.
    AudioClip& operator=(const AudioClip& other);
    // Cancels the clip's unfinished tasks and waits until they have ended
    // (unless called on the task thread itself), so no task reports to a
    // clip that is gone; then deletes the recovery file.
    ~AudioClip() override;

    void setContentFromVariant(const Variant& content) override;
    void onContentChanged() override;

    using PropertyContainer::addListener;
    using PropertyContainer::removeListener;
    void addListener(Listener* listener);
    // Removes every registration of the listener.
    void removeListener(Listener* listener);

    // Queues the task on the clip's pool; the clip forwards its reports.
    void startTask(std::shared_ptr<BaseTask> task);
    std::vector<std::shared_ptr<BaseTask>> getRunningTasks() const;

    // BaseTask::Listener
    void taskStarted(BaseTask* task, const std::string& statusText) override;
    void taskCompleted(BaseTask* task) override;
    void taskFailed(BaseTask* task, const std::string& message) override;
    void taskStatusUpdate(BaseTask* task, const std::string& statusText, float percent) override;

    // Sends requestNewSelection to every listener (a copy of the list).
    void notifyNewSelection(const Selection& selection, bool moveCursor);

    const std::string& getRecoveryPath() const noexcept { return recoveryPath; }
    // Rewrites the recovery record from the current state (onContentChanged
    // does after every change): the record is serialised under the segment
    // lists' mutex, written to a hidden file beside it, synced and renamed
    // over it, so a crash leaves the old record or the new one. The clip
    // holds a lock on its current record. Rewrites are serialised and the
    // newest state wins. False when the record could not be written.
    bool writeRecoveryRecord();
    const std::shared_ptr<TemporarySegmentManager>& getSegmentManager() const noexcept { return segmentManager; }
    const std::shared_ptr<ThreadPool>& getTaskPool() const noexcept { return taskPool; }

    // Set by a host edition's view while it plays the clip through the host
    // (or previews an effect): the host's renderer plays this reader in place
    // of its own. Stored on the message thread, loaded on the audio thread.
    std::atomic<std::shared_ptr<BaseAudioReader>> hostPlaybackReader;

    bool smoothSplices = true;
    bool zeroCrossingExpansion = false;
    int32_t spectralBlockSize = 2048;

    // Edits (each one named undoable change).
    void copy(const Selection& selection, Clipboard& clipboard);
    void cut(const Selection& selection, Clipboard& clipboard, bool recordUndo);
    void deleteSelection(const Selection& selection);
    void mute(const Selection& selection);
    void crop(const Selection& selection);
    void addAnchor(std::shared_ptr<Anchor> anchor, bool flag);
    // Pastes the clipboard's clip as one change. Spliced directly when the
    // audio fits (rate, channel count, no region, no mixing); otherwise the
    // returned task renders it and the change stays open until its completion
    // function (post-task function) or its failure function runs. Nothing
    // happens without a clip on the clipboard.
    std::shared_ptr<editing::SpecialPasteTask> paste(const Selection& selection, long long position,
                                                     const Clipboard& clipboard, PasteMode mode, bool recordUndo);
    bool containsCaptions() const;

    // Sample repairs.
    bool interpolate(const Selection& selection, std::string& errorText);
    void crossFadeLoop(const types::Range<long long>& range, bool constantPower, int32_t fadeLength);
    void spliceRuzeder(long long position, const ChannelSelection& channels);
    // Seam length of spliceRuzeder at a sample rate.
    static int getSpliceLength(double sampleRate);

    // Applying processors.
    // False when the processor refuses the clip's format.
    bool setProcessorHostInfo(const Selection& selection, const std::shared_ptr<BaseAudioProcessor>& processor);
    void applyProcessor(const Selection& selection, const std::shared_ptr<BaseAudioProcessor>& processor);

private:
    friend class ClipRecovery;

    void initRecovery();
    void closeRecovery();
    std::vector<Listener*> copyListeners() const;
    std::shared_ptr<BaseTask> findRunningTask(const BaseTask* task, bool remove);
    // Writes the block (all channels, the clip's rate) into a new store and
    // splices it over [position, position + length) of the chosen channels.
    bool replaceRange(long long position, const Signal32& block, const ChannelSelection& channels);
    Signal32 readFrames(long long position, int length);
    bool isSpectral(const Selection& selection) const;
    void startSpectralEdit(const char* name, const Selection& selection);
    void removeSelection(const char* name, AudioClipCommandId id, const Selection& selection, bool recordUndo);

    std::string recoveryPath;
    int recoveryFd = -1;
    std::mutex recoveryWriteMutex;
    uint64_t recoveryWritten = 0;
    std::atomic<uint64_t> recoveryStates { 0 };
    mutable std::mutex mutex;
    std::vector<std::shared_ptr<BaseTask>> runningTasks;
    std::shared_ptr<ThreadPool> taskPool;
    std::vector<Listener*> listeners;
    std::shared_ptr<TemporarySegmentManager> segmentManager;
    std::thread::id taskThread;
};
} // namespace velk::audio

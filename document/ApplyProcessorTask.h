#pragma once

// The background job that renders a processor over a selection of a clip
// into temporary audio and replaces the selection with the result as one
// undoable change; its base runs the analysis passes that some processors
// need before they can process.

#include "core/Anchor.h"
#include "core/BaseTask.h"
#include "core/audio/BaseAudioProcessor.h"
#include "core/audio/BaseAudioReader.h"
#include "document/SegmentedAudio.h"
#include "document/Selection.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>
#include <memory>
#include <string>

namespace velk::audio
{
class AudioClip;
class AudioFormatConversion;
class TemporaryAudio;
} // namespace velk::audio

namespace velk::editing
{
// The clip tasks' failure for temporary storage that cannot be had
// (untranslated).
extern const char* const temporaryFileMessage;

// The block length of the range tasks: the smallest power of two not below
// the integer part of the value (at least 1, at most 2^20).
int powerOfTwoAtLeast(double value);
// The power of two nearest the value (the smaller on a tie; at least 1).
int powerOfTwoNearest(double value);

// A new store of the clip's manager in the format, with its writer; both
// empty when either cannot be made.
struct NewStore
{
    std::shared_ptr<audio::TemporaryAudio> store;
    std::shared_ptr<audio::BaseAudioWriter> writer;
    explicit operator bool() const noexcept { return store != nullptr && writer != nullptr; }
};
NewStore createStore(audio::AudioClip& clip, const audio::AudioFormat& format);
// The store's writer with its file writes behind the caller and their disk
// writes started as it goes (empty as createAudioWriter's): a failed write
// shows in hasWriteFailed soon after, and at the latest makes the store's
// commit yield no segments.
std::shared_ptr<audio::BaseAudioWriter> openStoreWriter(audio::TemporaryAudio& store);

// The end of the tasks that render a range of a clip into a store: replaces
// [start, end) of the selected channels by the store's segments (one per
// clip channel, any length) as one change named `name` with the record,
// smooths the seams when asked, and lets `anchors` set the anchors inside
// the change. Refused, with the clip untouched, when the clip's format is no
// longer `format` (the audio would be reinterpreted); a failure while editing
// rolls the change back. Empty on success, else the failure message
// (untranslated).
std::string replaceClipRange(audio::AudioClip& clip, const std::string& name, const PropertyContainer& record,
                             const audio::AudioFormat& format, const ChannelSelection& channels, long long start,
                             long long end, const std::vector<audio::AudioSegment>& segments, bool smoothSeams,
                             const std::function<void()>& anchors);

// Renders [start, end) of a clip through a processor into a new store of
// the clip's manager, in blocks of blockSize, dropping the processor's
// output latency (as reported after each block: a change is followed, see
// renderStream) and keeping exactly round((end - start) x length ratio)
// frames; progress goes to the task. A processor that holds back its output
// beyond a wide margin fails with "The effect did not deliver all of its
// audio.". Empty segments and false when it failed or was cancelled (already
// reported through the task).
bool renderClipRange(BaseTask& task, audio::AudioClip& clip, audio::BaseAudioProcessor& processor, long long start,
                     long long end, int blockSize, std::vector<audio::AudioSegment>& segments);

class BasePreAnalysisTask : public BaseTask
{
public:
    // Progress is reported at most this often (the final report always goes out).
    static constexpr int minimumReportIntervalMs = 20;

    BasePreAnalysisTask() = default;

    // Runs one pass over [start, end) of the reader for every processor of
    // the chain (or the processor itself) that needs analysis first;
    // bypassed members neither analyse nor feed the passes. passes receives
    // the number of passes. False when the task was cancelled during a pass
    // (the cancellation has been reported then).
    bool performPreAnalysis(const std::shared_ptr<audio::BaseAudioReader>& reader, long long start, long long end,
                            const std::shared_ptr<audio::BaseAudioProcessor>& processor,
                            audio::AudioFormatConversion* conversion, int& passes);

    int32_t getBlockSize() const noexcept { return blockSize; }

protected:
    // Stores the progress and tells the listeners, unless the last report was
    // less than minimumReportIntervalMs ago and final is false.
    void reportProgress(float percent, bool final);

    int32_t blockSize = 2048;

private:
    std::chrono::steady_clock::time_point m_lastReport {};
    bool m_reported = false;
};

// The report of an effect that refuses a clip's format (the apply task's
// and the preview's): "#EFFECT# cannot process this clip's format.".
std::string refusedFormatMessage(const std::string& effectName);

class ApplyProcessorTask : public BasePreAnalysisTask
{
public:
    // processor may be empty only for a time-frequency selection.
    ApplyProcessorTask(const std::string& name, audio::AudioClip* clip, const Selection& selection,
                       std::shared_ptr<audio::BaseAudioProcessor> processor, int32_t blockSize, float dryGain,
                       float processedGain);
    ~ApplyProcessorTask() override;

    void run() override;
    // Set before the task starts when the processor refused the clip's
    // format: the task then fails with the refusal and changes nothing.
    void setFormatRefused(bool refused) noexcept { formatRefused = refused; }

    const Selection& getSelection() const noexcept { return selection; }
    long long getStart() const noexcept { return start; }
    long long getEnd() const noexcept { return end; }

private:
    void fail(const std::string& message);
    void remapAnchors(long long total);

    std::string name;
    audio::AudioClip* clip;
    Selection selection;
    long long start = 0;
    long long end = 0;
    audio::ProcessingInfo info;
    std::shared_ptr<audio::BaseAudioProcessor> processor;
    float dryGain;
    float processedGain;
    bool formatRefused = false;
    AnchorSupport savedAnchors;
};
} // namespace velk::editing

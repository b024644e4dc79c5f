#pragma once

// The background job that renders a processor over a selection of a clip
// into temporary audio and replaces the selection with the result as one
// undoable change; its base runs the analysis passes that some processors
// need before they can process.

#include "core/Anchor.h"
#include "core/BaseTask.h"
#include "core/audio/BaseAudioProcessor.h"
#include "core/audio/BaseAudioReader.h"
#include "document/Selection.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace velk::audio
{
class AudioClip;
class AudioFormatConversion;
} // namespace velk::audio

namespace velk::editing
{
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

class ApplyProcessorTask : public BasePreAnalysisTask
{
public:
    // processor may be empty only for a time-frequency selection.
    ApplyProcessorTask(const std::string& name, audio::AudioClip* clip, const Selection& selection,
                       std::shared_ptr<audio::BaseAudioProcessor> processor, int32_t blockSize, float dryGain,
                       float processedGain);
    ~ApplyProcessorTask() override;

    void run() override;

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
    AnchorSupport savedAnchors;
};
} // namespace velk::editing

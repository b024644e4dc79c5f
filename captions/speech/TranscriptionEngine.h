#pragma once

// Speech recognition of 16 kHz mono audio into timed text segments: the
// interface the transcription task drives, and the whisper.cpp engine behind
// it. Audio is recognised in chunks of half the model's window (15 s for the
// published models), each on its own, abutting on the caller's time line.

#include "core/audio/SignalQueue.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct whisper_context;
struct whisper_state;
struct whisper_full_params;

namespace velk::editing
{
struct TranscribedSegment
{
    std::string text; // UTF-8, leading white space removed
    double begin = 0.0; // seconds on the caller's time line
    double end = 0.0;
};

class BaseTranscriptionEngine
{
public:
    virtual ~BaseTranscriptionEngine() = default;

    virtual bool loadModelFile(const juce::File& file, int device) = 0;
    virtual bool setLanguage(const std::string& code) = 0;
    virtual bool startTranscription(double startSeconds, double lengthSeconds) = 0;
    virtual bool addAudio(const audio::Signal32& block) = 0;
    virtual bool endTranscription() = 0;
    virtual std::list<TranscribedSegment> getResults() = 0;
    virtual double getModelSampleRate() const = 0;
    // The 99 language codes the recogniser takes, with English names, "en" first.
    virtual std::vector<std::pair<std::string, std::string>> getLanguages() const;
    virtual std::list<std::pair<int, std::string>> getInferenceDevices() const = 0;
};

class WhisperCppEngine : public BaseTranscriptionEngine
{
public:
    WhisperCppEngine();
    // Releases the model too when no endTranscription came (a cancelled run).
    ~WhisperCppEngine() override;

    // False for a missing file and for one that fails the model check: the
    // library never sees it. A device id above 0 asks for the graphics
    // processor (library device id - 1); without one the library runs on
    // the processor.
    bool loadModelFile(const juce::File& file, int device) override;
    bool setLanguage(const std::string& code) override;
    bool startTranscription(double startSeconds, double lengthSeconds) override;
    // False (and nothing queued) for a block of other than one channel or
    // without a model. Recognises at most one chunk per call.
    bool addAudio(const audio::Signal32& block) override;
    // Recognises what is left with an audio context fitted to it, then
    // releases the model. False without a model.
    bool endTranscription() override;
    std::list<TranscribedSegment> getResults() override;
    double getModelSampleRate() const override { return 16000.0; }
    std::list<std::pair<int, std::string>> getInferenceDevices() const override;

    bool hasModel() const noexcept { return context != nullptr; }
    int64_t getChunkLength() const noexcept { return chunkLength; }

    // Test seam: called before every recognition run with the run's time
    // offset, its sample count and its audio context.
    struct Run
    {
        double offset;
        int64_t samples;
        int audioContext;
    };
    std::function<void(const Run&)> onRun;

private:
    void recognise(const std::vector<float>& samples);
    void parseResults();
    void releaseModel();

    std::list<TranscribedSegment> results;
    juce::File modelFile;
    std::string language = "en";
    bool languageBound = false;
    audio::SignalQueue32 queue;
    whisper_context* context = nullptr;
    whisper_state* state = nullptr;
    std::unique_ptr<whisper_full_params> params;
    double timeOffset = 0.0;
    int64_t chunkLength = 0;
    int modelAudioContext = 0;
};
} // namespace velk::editing

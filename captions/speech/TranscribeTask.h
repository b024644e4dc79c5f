#pragma once

// Transcribes the speech in a clip's selection into captions: the selection
// is read block by block on the clip's pool, brought to the recogniser's
// 16 kHz mono, and the recognised segments become captions. With
// createCaptions they replace the captions of the range in one undoable
// change "Transcribe"; with transcribeOnly they are only kept for the
// listener.

#include "captions/speech/TranscriptionEngine.h"
#include "core/audio/AudioFormat.h"
#include "document/AnalysisTask.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <string>

namespace velk::audio
{
class AudioFormatConversion;
}

namespace velk::editing
{
enum class TranscribeOperation : int
{
    createCaptions = 0,
    transcribeOnly = 1
};

class TranscribeTask : public BaseAnalysisTask
{
public:
    // settings: the editing settings (17 model file, 18 device id, 19
    // language-specific model); null takes their defaults.
    TranscribeTask(std::shared_ptr<audio::AudioClip> clip, const std::string& language, const Selection& selection,
                   TranscribeOperation operation, BaseTask::Listener* listener,
                   std::shared_ptr<const PropertyContainer> settings = {});
    ~TranscribeTask() override;

    // "ggml-tiny.en.bin" in "Velk Digital/AIModels" under the user's data
    // folder ($XDG_DATA_HOME when it is an absolute path, else
    // ~/.local/share): also the default of editing setting 17.
    static juce::File getDefaultModelFilepath();
    // The model a run uses: the configured file, or with automatic on a model
    // of the same base name for the language ("ggml-base.de.bin"), else the
    // plain base model ("ggml-base.bin"), in the configured file's folder.
    static juce::File chooseModelFile(const juce::File& configured, const juce::String& language, bool automatic);
    // The configured model (setting 17, or the default when it is unset or
    // not an absolute path) and the choice of setting 19 for the language.
    static juce::File modelFileFor(const PropertyContainer* settings, const juce::String& language);

    // A model that fails to load ends the run with one taskFailed ("Unable
    // to load model from the file #FILENAME#."): nothing is read and no
    // caption changes.
    void run() override;

    const juce::File& getModelFile() const noexcept { return modelFile; }
    const std::shared_ptr<audio::AudioClip>& getClip() const noexcept { return clip; }
    TranscribeOperation getOperation() const noexcept { return operation; }
    WhisperCppEngine& getEngine() noexcept { return *engine; }

    // Made by the run in time order; filled when it completes.
    AnchorList transcribedCaptions;

protected:
    void beginAnalysis(const audio::AudioFormat& format) override;
    void analyze(const audio::Signal32& block) override;
    void endAnalysis() override;

private:
    void applyCaptions();

    std::unique_ptr<WhisperCppEngine> engine;
    juce::File modelFile;
    std::string language;
    TranscribeOperation operation;
    std::shared_ptr<const PropertyContainer> settings;
    audio::AudioFormat inputFormat;
    audio::AudioFormat modelFormat;
    double sampleRate = 0.0;
    std::shared_ptr<audio::AudioFormatConversion> converter;
    int nextCaptionId = 1;
};
} // namespace velk::editing

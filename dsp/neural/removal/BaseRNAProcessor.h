#pragma once

// The processor behind every neural removal effect. A model read from the
// shared models folder gives one mask frame per spectrum frame; the mask is
// shaped by "Sensitivity" (plus a per-bin emphasis from a low shelf, a peak
// and a high shelf, 0.075 per dB) and limited by "Maximum Attenuation". The
// output is the kept part, or with "Solo Noise" the removed part. Two smoothed
// magnitude spectra (input and removed part) are kept for the panel; they are
// copy-on-write handles replaced under the processing lock.
//
// Models folder, first one that holds the file:
//   $XDG_DATA_HOME/Velk Digital/AIModels/ (default ~/.local/share),
//   /usr/local/share/Velk Digital/AIModels/, /usr/share/Velk Digital/AIModels/.
//
// A model that cannot be loaded never blocks: one warning per model file is
// posted to the message thread (standard error without a message thread or a
// display), and formats are refused until a later load succeeds. The file is
// read outside the processing lock; the loaded model is swapped in under it.

#include "core/audio/ProcessorParameter.h"
#include "dsp/restoration/NeuralProcessor.h"
#include "ui/panels/ProcessorSettingsManager.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace velk::audio
{
class BaseRNAProcessor : public NeuralProcessor, public ProcessorSettingsManager
{
public:
    enum ParameterIndex
    {
        SensitivityIndex = 0,
        MaximumAttenuationIndex = 1,
        LowShelfEnableIndex = 2,
        LowShelfFrequencyIndex = 3,
        LowShelfEmphasisIndex = 4,
        LowShelfSlopeIndex = 5,
        PeakEnableIndex = 6,
        PeakFrequencyIndex = 7,
        PeakEmphasisIndex = 8,
        PeakBandwidthIndex = 9,
        PeakSlopeIndex = 10,
        HighShelfEnableIndex = 11,
        HighShelfFrequencyIndex = 12,
        HighShelfEmphasisIndex = 13,
        HighShelfSlopeIndex = 14,
        SoloNoiseIndex = 15,
        numParameters = 16
    };
    static constexpr int silentFramesBeforeSkipping = 36;
    static constexpr const char* makerFolderName = "Velk Digital";

    // An empty name loads nothing (the derived effect loads later).
    explicit BaseRNAProcessor(const std::string& modelFileName = {}, bool maskComplement = false);
    ~BaseRNAProcessor() override;

    // Never throws and never blocks on the user; see the top.
    void loadModel(const std::string& modelFileName, bool maskComplement);

    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    void reset() override;
    using NeuralProcessor::process;
    Signal32 process(const Signal32& input, bool bypass) override;
    ComplexSignal32 processModelOutput(const ComplexSignal32& input, const ComplexSignal32& modelOutput) override;

    bool hasUserInterface() const override { return true; }
    juce::Component* createUserInterface() override;
    // True for the effects built on the partner's models (their own about box).
    virtual bool isQuavixCollaboration() const { return false; }

    // One row of natural-log addends of the mask exponent, one per frequency.
    Signal32 getEmphasisOffsets(const std::vector<float>& frequencies) const;
    // The bin table and the offsets for the current transform size (the
    // sizes themselves follow the next accepted setFormat).
    void updateBlockSize();

    // Under the processing lock (copy the handles, then let go).
    const Signal32& getSmoothedInputSpectrum() const noexcept { return m_smoothedInput; }
    const Signal32& getRemovedSpectrum() const noexcept { return m_removedSpectrum; }
    const Signal32& getEmphasisOffsetsRow() const noexcept { return m_emphasisOffsets; }
    const std::vector<float>& getBinFrequencies() const noexcept { return m_binFrequencies; }
    const std::string& getModelPath() const noexcept { return m_modelPath; }
    bool getMaskComplement() const noexcept { return m_maskComplement; }
    int getExpectedModelId() const noexcept { return m_expectedModelId; }
    void setExpectedModelId(int id) noexcept { m_expectedModelId = id; }

    // The candidate folders, first choice first, and the file a name resolves
    // to: the first candidate holding it, else the one in the first folder.
    static std::vector<std::filesystem::path> modelFolders();
    static std::filesystem::path resolveModelFile(const std::string& modelFileName);
    static std::filesystem::path resolveModelFile(const std::string& modelFileName,
                                                  const std::vector<std::filesystem::path>& folders);

    // The warning of a failed load, posted once per file until that file
    // loads. Tests count them and may catch them instead of showing them.
    static long long getWarningCount() noexcept;
    // The same warning for effects that load their own model files: once per
    // path until forgetWarning(path) after a successful load.
    static void reportLoadFailure(const std::string& path, const std::string& fileName);
    static void forgetWarning(const std::string& path);
    using WarningSink = std::function<void(const std::string& title, const std::string& text)>;
    static void setWarningSinkForTesting(WarningSink sink);
    static void forgetWarningsForTesting();

    TypedProcessorParameter<float> m_sensitivity;
    TypedProcessorParameter<float> m_maximumAttenuation;
    BoolProcessorParameter m_lowShelfEnable;
    TypedProcessorParameter<float> m_lowShelfFrequency;
    TypedProcessorParameter<float> m_lowShelfEmphasis;
    TypedProcessorParameter<float> m_lowShelfSlope;
    BoolProcessorParameter m_peakEnable;
    TypedProcessorParameter<float> m_peakFrequency;
    TypedProcessorParameter<float> m_peakEmphasis;
    TypedProcessorParameter<float> m_peakBandwidth;
    TypedProcessorParameter<float> m_peakSlope;
    BoolProcessorParameter m_highShelfEnable;
    TypedProcessorParameter<float> m_highShelfFrequency;
    TypedProcessorParameter<float> m_highShelfEmphasis;
    TypedProcessorParameter<float> m_highShelfSlope;
    BoolProcessorParameter m_soloNoise;

private:
    void rebuildBinTable();
    void updateDisplaySpectra(const ComplexSignal32& input, const ComplexSignal32& removal);

    int m_expectedModelId = 0;
    // Both display spectra emptied (see updateDisplaySpectra), keeping room.
    void clearDisplaySpectra();
    Signal32 m_smoothedInput;
    Signal32 m_removedSpectrum;
    Signal32 m_emphasisOffsets;
    std::vector<float> m_binFrequencies;
    std::string m_modelPath;
    bool m_maskComplement = false;

    // Bumped whenever the offsets row is replaced.
    uint64_t m_offsetsVersion = 0;
    // Per-frame scratch, reused while nobody else holds it, and the mask
    // exponents per bin with what they were made from.
    ComplexSignal32 m_keep, m_removal;
    std::vector<float> m_exponents;
    float m_exponentSensitivity = 0.0f;
    uint64_t m_exponentOffsetsVersion = ~uint64_t(0);
};
} // namespace velk::audio

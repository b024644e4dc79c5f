#pragma once

// Shifts pitch without changing duration and mixes up to four shifted voices,
// each with interval, fine tuning, level and pan. Each voice resamples the
// magnitudes along frequency and propagates phases as a phase vocoder, with
// resets at onsets and locking around peaks; the spectral envelope can be
// divided out before and put back after, so that formants stay.

#include "core/audio/ProcessorParameter.h"
#include "core/dsp/MapScale.h"
#include "dsp/dynamics/FormantScaling.h"
#include "dsp/restoration/BaseSpectralProcessor.h"

#include <array>
#include <list>
#include <vector>

namespace velk::audio
{
class PitchScaleModification : public BaseSpectralProcessor
{
public:
    enum TransposeDirection : int32_t
    {
        Up = 0,
        Down = 1
    };
    static constexpr int numVoices = 4;
    enum Index
    {
        EnableVoiceBase = 0,
        TransposeIntervalBase = 4,
        TransposeDirectionBase = 8,
        FineTuningBase = 12,
        VolumeBase = 16,
        PanBase = 20,
        MaintainTimbreIndex = 24,
        TimbreSmoothingIndex = 25
    };

    PitchScaleModification();
    ~PitchScaleModification() override;

    // False for unequal channel counts or a rate below 12.5 Hz.
    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    // The spectral base's flush; stored spectra and voice phases remain.
    void reset() override;
    SpectrumList process(const ComplexSignal32& spectrum, const Signal32& frame, bool bypass) override;
    void processSpectra(const std::vector<ComplexSignal32>& spectra, const std::vector<Signal32>& frames,
                        SpectralFrameOutput& output, bool bypass) override;
    using BaseSpectralProcessor::process;
    std::string getName() const override;

    // Frequency ratio of a voice.
    double getVoiceRatio(int voice) const;
    void updateMapScale(bool force);

private:
    // The shifted spectrum (a kept buffer), or spectrum itself when bypassed.
    const ComplexSignal32& shiftSpectrum(const ComplexSignal32& spectrum, bool bypass);
    struct Peak
    {
        int channel, bin;
    };
    void processVoice(int voice, int channels, int bins);

    std::array<TypedProcessorParameter<bool>, numVoices> enableVoice;
    std::array<TypedProcessorParameter<int>, numVoices> interval;
    std::array<TypedProcessorParameter<TransposeDirection>, numVoices> direction;
    std::array<TypedProcessorParameter<float>, numVoices> fineTuning, volume, pan;
    TypedProcessorParameter<bool> maintainTimbre;
    TypedProcessorParameter<float> timbreSmoothing;

    std::array<velk::MapScale, numVoices> maps;
    std::array<double, numVoices> ratios{};
    std::array<std::vector<int>, numVoices> sourceBins;
    // channels x bins, row after row; empty until the first frame.
    std::vector<float> previousPhase, previousMagnitude;
    std::array<std::vector<float>, numVoices> voicePhase;
    FormantScaling formants;

    // Per-frame scratch.
    std::vector<float> magnitude, phase, advance, envelope, mapped;
    std::vector<Peak> peaks;
    ComplexSignal32 output;
    int layoutChannels = 0, layoutBins = 0;
};
} // namespace velk::audio

#pragma once

// Removal of mouth clicks and similar short, bright clicks from speech.
//
// Works on magnitudes alone with a five-frame history: the frame two hops in
// the past is compared with the frames two hops before and after it; bins
// that stand above both are removed when the removed part is bright (its
// centroid above "Detection frequency") and lies in the low-cut / high-cut
// band. The output frame keeps its phase.
//
// Latency: the base's two hops plus the two hops of look-ahead, one frame
// (1024 samples at 44.1 and 48 kHz); output sample n is input sample n.

#include "core/audio/ProcessorParameter.h"
#include "dsp/restoration/BaseSpectralProcessor.h"
#include "dsp/restoration/RepairFrameSupport.h"

#include <vector>

namespace velk::audio
{
class DialogueRuzederer : public FrameSpectrumProcessor
{
public:
    enum ParameterIndex
    {
        SensitivityIndex = 0,
        ClickExpandIndex = 1,
        EnableLowCutIndex = 2,
        LowCutFrequencyIndex = 3,
        LowCutSlopeIndex = 4,
        EnableHighCutIndex = 5,
        HighCutFrequencyIndex = 6,
        HighCutSlopeIndex = 7,
        SoloNoiseIndex = 8,
        DetectionFrequencyIndex = 9
    };

    static constexpr int historyLength = 5;

    DialogueRuzederer();
    ~DialogueRuzederer() override;

    // False for unequal channel counts or rates, no channels, or a rate too
    // low for a hop (below 200 Hz); the previous set-up then stays.
    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    ProcessingInfo getProcessingInfo() const override;
    void reset() override;

    using FrameSpectrumProcessor::process;

    std::string getName() const override { return "Taskel:Dialogue"; }

    // Low-cut times high-cut weight per bin (one row per channel).
    const Signal32& getBandWeighting() const noexcept { return m_bandWeighting; }
    void updateFrequencyWeighting();

    TypedProcessorParameter<float> m_sensitivity;
    TypedProcessorParameter<float> m_clickExpand;
    BoolProcessorParameter m_enableLowCut;
    TypedProcessorParameter<float> m_lowCutFrequency;
    TypedProcessorParameter<float> m_lowCutSlope;
    BoolProcessorParameter m_enableHighCut;
    TypedProcessorParameter<float> m_highCutFrequency;
    TypedProcessorParameter<float> m_highCutSlope;
    BoolProcessorParameter m_soloNoise;
    TypedProcessorParameter<float> m_detectionFrequency;

protected:
    const ComplexSignal32* processFrameSpectrum(const ComplexSignal32& spectrum, const Signal32& frame,
                                                bool bypass) override;

private:
    void smoothBins(const Signal32& in, Signal32& out, int channels);

    int32_t m_channelCount = 0;
    double m_sampleRate = 0.0;
    int64_t m_historyIndex = 0;
    std::vector<Signal32> m_magnitudeHistory;
    std::vector<ComplexSignal32> m_spectrumHistory;
    Signal32 m_binFrequencies;
    Signal32 m_bandWeighting;
    Signal32 m_previousDetection;
    bool m_hasPreviousDetection = false;
    Signal32 m_heldDetection;
    bool m_hasHeldDetection = false;
    // Unit-sum Hann kernel of (bins / 8) taps run along the bins.
    repair::HannSmoother m_binSmoother;

    // Per-frame scratch.
    Signal32 m_excess;
    Signal32 m_peakiness;
    Signal32 m_smoothed;
    Signal32 m_detection;
    Signal32 m_removal;
    Signal32 m_smoothedExcess;
    ComplexSignal32 m_result;
    std::vector<float> m_extended;
};
} // namespace velk::audio

#pragma once

// Rebuilds the top octave of dull recordings. On frames of about 10 ms the
// frame's spectral envelope, tonal peaks flattened, is transposed one octave
// up (bin k takes the envelope at bin k/2), shaped by a band of filters (low
// cut, low shelf, high shelf, high cut), and its ratio to the frame's own
// envelope becomes a smooth per-bin gain on the frame's magnitudes. The
// result at "Effect level" is added to the dry magnitudes at "Dry level";
// the phases are kept. Smoothed input and output spectra are kept for a
// display.

#include "core/dsp/MapScale.h"
#include "core/dsp/NoiseGenerator.h"
#include "dsp/restoration/BaseSpectralProcessor.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace velk::audio
{
class HighFrequencySynthesis : public FrameSpectrumProcessor
{
public:
    enum ParameterIndex
    {
        DryLevelIndex = 0,
        EffectLevelIndex,
        LowCutFrequencyIndex,
        LowCutSlopeIndex,
        LowShelfFrequencyIndex,
        LowShelfGainIndex,
        LowShelfSlopeIndex,
        HighShelfFrequencyIndex,
        HighShelfGainIndex,
        HighShelfSlopeIndex,
        HighCutFrequencyIndex,
        HighCutSlopeIndex
    };

    static constexpr float displayReleaseRate = 48.0f; // dB per second

    HighFrequencySynthesis();
    ~HighFrequencySynthesis() override;

    // False for differing rates or channel counts, no channels, or a rate
    // below 400 Hz (no hop).
    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    // The base's frames; the display spectra are kept.
    void reset() override;
    std::string getName() const override { return "Doderedo"; }
    using FrameSpectrumProcessor::process;

    // Rebuilds the shaping curve from the filter parameters.
    void updateFilter();

    // Copies taken under the display lock; empty until the first frame. The
    // processing never waits for the lock: a frame that finds it taken does
    // not reach the display.
    Signal32 getInputDisplay() const;
    Signal32 getOutputDisplay() const;
    const Signal32& getShapingCurve() const { return m_shapingCurve; }
    int getEnvelopeSmootherLength() const { return int(m_envelopeTaps.size()); }
    // Times the shaping curve was built (for panels deciding to redraw).
    int getFilterBuildCount() const { return m_filterBuilds; }

    TypedProcessorParameter<float> m_dryLevel;
    TypedProcessorParameter<float> m_effectLevel;
    TypedProcessorParameter<float> m_lowCutFrequency;
    TypedProcessorParameter<float> m_lowCutSlope;
    TypedProcessorParameter<float> m_lowShelfFrequency;
    TypedProcessorParameter<float> m_lowShelfGain;
    TypedProcessorParameter<float> m_lowShelfSlope;
    TypedProcessorParameter<float> m_highShelfFrequency;
    TypedProcessorParameter<float> m_highShelfGain;
    TypedProcessorParameter<float> m_highShelfSlope;
    TypedProcessorParameter<float> m_highCutFrequency;
    TypedProcessorParameter<float> m_highCutSlope;

protected:
    const ComplexSignal32* processFrameSpectrum(const ComplexSignal32& spectrum, const Signal32& frame,
                                                bool bypass) override;

private:
    // Centred filtering across bins with the edge values repeated.
    void smooth(const std::vector<float>& taps, const float* in, float* out, int bins);
    // The first frame of a display of this size takes its buffer from spare.
    void mergeDisplay(Signal32& display, Signal32& spare, const std::vector<float>& fresh);

    std::vector<float> m_binFrequencies;
    MapScale m_octaveMap;
    std::vector<int> m_mapSource;
    std::vector<float> m_mapWeights; // two per point
    Signal32 m_shapingCurve;
    NoiseGenerator m_noise;
    std::vector<float> m_envelopeTaps;
    std::vector<float> m_gainTaps;
    Signal32 m_inputDisplay;
    Signal32 m_outputDisplay;
    Signal32 m_inputDisplaySpare;
    Signal32 m_outputDisplaySpare;
    int m_framesSinceDisplay = 0;
    int m_filterBuilds = 0;

protected:
    mutable std::mutex m_displayLock;

private:

    // Per-frame scratch, sized in setFormat.
    std::vector<float> m_magnitude, m_envelope, m_smoothed, m_target, m_actual, m_gain, m_extended;
    std::vector<float> m_inputSum, m_outputSum;
    std::vector<uint32_t> m_peakMask, m_peakLevel, m_envelopeBits;
    ComplexSignal32 m_output;
};
} // namespace velk::audio

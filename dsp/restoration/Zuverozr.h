#pragma once

// Broadband noise reduction: every bin is attenuated by a soft-knee gain of
// how far its magnitude lies above a noise threshold spectrum. The threshold
// tracks the noise (adaptive), is a learned or loaded profile (static), is
// learned while the audio passes (learn), or follows the input's level within
// the learned statistics (dynamic, one frame later). Gains are smoothed over
// Bark bands, narrow-band peaks keep their own, and gains are averaged over
// the reaction time; the phases stay as they are.

#include "core/audio/ChannelFormatConversion.h"
#include "core/dsp/FirFilter.h"
#include "core/dsp/MapScale.h"
#include "dsp/restoration/BaseSpectralProcessor.h"
#include "dsp/restoration/NoiseEstimator.h"

#include <deque>
#include <memory>
#include <vector>

namespace velk::audio
{
class Zuverozr : public FrameSpectrumProcessor
{
public:
    enum class NoiseProfileMode : int
    {
        Adaptive = 0,
        Static = 1,
        Learn = 2,
        Dynamic = 3
    };
    enum class EstimationMode : int
    {
        Broadband = 0,
        Combined = 1
    };
    enum ParameterIndex
    {
        ReductionIndex = 0,
        SoftKneeIndex,
        MaximumAttenuationIndex,
        ReactionTimeIndex,
        NoiseProfileModeIndex,
        EstimationModeIndex,
        AdaptationTimeIndex,
        MidSideIndex,
        SoloNoiseIndex,
        EmphasisIndex,
        LowShelfFrequencyIndex,
        LowShelfGainIndex,
        LowShelfSlopeIndex,
        LowMidFrequencyIndex,
        LowMidGainIndex,
        LowMidBandwidthIndex,
        HighMidFrequencyIndex,
        HighMidGainIndex,
        HighMidBandwidthIndex,
        HighShelfFrequencyIndex,
        HighShelfGainIndex,
        HighShelfSlopeIndex,
        parameterCount
    };

    // Noise profile bodies by their leading 64-bit marker.
    static constexpr std::uint64_t histogramMarker = 0xd52517b64ac4d638ull;
    static constexpr std::uint64_t magnitudeTableMarker = 0xa51c3b3581af4d80ull;

    Zuverozr();
    ~Zuverozr() override;

    // False for different channel counts or rates, no channels, or a rate
    // too low for a hop (below 100 Hz); the processor then passes its input.
    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    void setEstimatedBlockSize(int samples) override;
    ProcessingInfo getProcessingInfo() const override;
    void setParameterValue(int index, float value, const void* sender = nullptr, bool notify = true) override;
    void reset() override;
    Signal32 process(const Signal32& block, bool bypass) override;
    using FrameSpectrumProcessor::process;
    std::string getName() const override { return "Quorin 2"; }

    // The thresholds with "Reduction" (and "Emphasis") applied, channels x bins.
    Signal32 getCurrentNoiseThresholds() const;
    // The peak-hold envelope of the input magnitudes.
    Signal32 getInputMagnitudes() const;

    NoiseHistogram* getNoiseHistogram() const;
    void setNoiseHistogram(std::unique_ptr<NoiseHistogram> histogram);
    // Makes the magnitudes (channels x bins, linear) the profile: a histogram
    // of one count per bin, and the magnitudes themselves as the noise.
    void setNoiseMagnitudes(const Signal32& magnitudes, double sampleRate);
    // A noise profile: a known marker and a well-formed body install it and
    // give true; anything else gives false and changes nothing.
    bool loadHistogramFromStream(files::InputStream& in);
    // The histogram marker and, when there is a histogram, its stream; true
    // when a histogram was written.
    bool writeHistrogramToStream(files::OutputStream& out) const;

    const NoiseEstimator& getNoiseEstimator() const { return m_estimator; }
    // Frames the gain average spans now (for tests and displays).
    int getAveragedFrameCount() const { return m_averagedFrames; }

    TypedProcessorParameter<float> m_reduction;
    TypedProcessorParameter<float> m_softKnee;
    TypedProcessorParameter<float> m_maximumAttenuation;
    TypedProcessorParameter<float> m_reactionTime;
    TypedProcessorParameter<float> m_noiseProfileMode;
    TypedProcessorParameter<float> m_estimationMode;
    TypedProcessorParameter<float> m_adaptationTime;
    BoolProcessorParameter m_midSide;
    BoolProcessorParameter m_soloNoise;
    BoolProcessorParameter m_emphasis;
    TypedProcessorParameter<float> m_lowShelfFrequency;
    TypedProcessorParameter<float> m_lowShelfGain;
    TypedProcessorParameter<float> m_lowShelfSlope;
    TypedProcessorParameter<float> m_lowMidFrequency;
    TypedProcessorParameter<float> m_lowMidGain;
    TypedProcessorParameter<float> m_lowMidBandwidth;
    TypedProcessorParameter<float> m_highMidFrequency;
    TypedProcessorParameter<float> m_highMidGain;
    TypedProcessorParameter<float> m_highMidBandwidth;
    TypedProcessorParameter<float> m_highShelfFrequency;
    TypedProcessorParameter<float> m_highShelfGain;
    TypedProcessorParameter<float> m_highShelfSlope;

protected:
    const ComplexSignal32* processFrameSpectrum(const ComplexSignal32& spectrum, const Signal32& frame,
                                                bool bypass) override;

private:
    NoiseProfileMode profileMode() const;
    void updateState();
    // The thresholds of the static, adaptive and learn modes into m_thresholds.
    void updateThresholds(const Signal32& magnitudes);
    // The gains A of the rule, channels x bins.
    const Signal32& computeGains(const Signal32& magnitudes, const Signal32& thresholds);
    void createGainFactors(const Signal32& magnitudes, const Signal32& thresholds, Signal32& gains) const;
    // Into m_gains.
    void averageGainFactors(const Signal32& gains, float change);
    Signal32 getEmphasisGains(const std::vector<float>& frequencies) const;
    // spectrum x gains (or the removed part with "Solo Noise") into m_output.
    const ComplexSignal32& applyGains(const ComplexSignal32& spectrum, const Signal32& gains);
    void clearFrameState();
    bool sameShape(const Signal32& a, int channels, int bins) const;
    // The per-frame work buffers, made ahead of the first frame.
    void reserveFrameBuffers(int channels, int bins);

    NoiseEstimator m_estimator;
    Signal32 m_thresholds;
    ComplexSignal32 m_delayedSpectrum;
    Signal32 m_delayedMagnitudes;
    Signal32 m_previousThresholds;
    Signal32 m_thresholdsBefore;
    FrameRing m_gainHistory;
    float m_previousTotal = 0.0f;
    long long m_frameCounter = 0;
    Signal32 m_envelope;
    // False until the first frame of a stream has set the envelope.
    bool m_envelopeStarted = false;
    Signal32 m_emphasisGains;
    std::vector<float> m_binFrequencies;
    MapScale m_bandMap;
    MapScale m_binMap;
    FirFilter m_bandSmoothing;
    ChannelFormatConversion m_midSideConverter;
    // The queued input blocks (converted to mid and side, or copied), and
    // the converted outputs.
    SignalBlockPool m_midSideInputs, m_midSideOutputs;
    // Sized for the block lengths met, so that the conversions find room.
    BlockLengthRange m_blockLengths;
    // The conversion pools for the blocks met and the estimated block size.
    void reserveConversions();
    int m_averagedFrames = 0;
    Signal32 m_gains;

    // Per-frame work, kept between frames.
    Signal32 m_magnitudes;
    Signal32 m_newThresholds;
    Signal32 m_raisedThresholds;
    Signal32 m_rawGains;
    Signal32 m_bandGains;
    Signal32 m_smoothedBands;
    Signal32 m_smoothedGains;
    Signal32 m_narrowBandMask;
    Signal32 m_combinedGains;
    std::vector<float> m_historyWeights;
    ComplexSignal32 m_output;
};
} // namespace velk::audio

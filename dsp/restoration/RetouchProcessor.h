#pragma once

// Pulls the magnitudes inside a time-frequency region toward a reference:
// the spectrum of a reference frame taken elsewhere (direction 0, phases of
// strongly changed bins rebuilt from the reference's phase pattern), or the
// magnitude at a reference frequency of the same frame (direction 1). The
// strength follows the region's soft mask; outside it the audio passes.

#include "core/dsp/FirFilter.h"
#include "dsp/restoration/BaseSpectralProcessor.h"
#include "dsp/restoration/TimeFrequencyGeometry.h"
#include "dsp/restoration/TimeFrequencyMask.h"

#include <memory>
#include <vector>

namespace velk::audio
{
class RetouchProcessor : public FrameSpectrumProcessor
{
public:
    enum class Direction : int32_t
    {
        ReferenceFrame = 0,
        ReferenceFrequency = 1
    };
    enum class Method : int32_t
    {
        Attenuate = 0, // gains at most 1, smoothed across frequency
        Balance = 1    // attenuate or boost, unsmoothed
    };
    enum ParameterIndex
    {
        StrengthIndex = 0,
        DirectionIndex = 1,
        MethodIndex = 2,
        FrequencyScaleIndex = 3
    };

    RetouchProcessor();
    ~RetouchProcessor() override;

    // False when input and output differ in channel count or rate, or for a
    // rate that gives no hop (below 100 Hz) or absurd frames.
    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    void setFilterGeometry(const TimeFrequencyGeometry& region);
    // Stores the frequency; takes the frame's spectrum only when it is one FFT
    // length of the input's channels.
    void setReferenceSignal(const Signal32& reference, float frequency);
    void setProcessingPosition(int64_t position) override;

    using FrameSpectrumProcessor::process;

    std::string getName() const override { return "Retouch"; }

    bool hasReferenceSpectrum() const;

    TypedProcessorParameter<float> m_strength;
    TypedProcessorParameter<Direction> m_direction;
    TypedProcessorParameter<Method> m_method;
    TypedProcessorParameter<FrequencyScale> m_frequencyScale;

protected:
    const ComplexSignal32* processFrameSpectrum(const ComplexSignal32& spectrum, const Signal32& frame,
                                                bool bypass) override;

private:
    bool formatUsable() const;
    void rebuildMask();

    int64_t m_framePosition = 0;
    FirFilter m_smoothing;
    TimeFrequencyGeometry m_region;
    std::unique_ptr<TimeFrequencyMask> m_mask;
    Signal32 m_referenceMagnitudes;
    Signal32 m_referencePhases;
    float m_referenceFrequency = 0.0f;
    std::vector<int32_t> m_referencePeakBins;

    // Kept between frames.
    Signal32 m_gains;
    Signal32 m_smoothedGains;
    ComplexSignal32 m_output;
};
} // namespace velk::audio

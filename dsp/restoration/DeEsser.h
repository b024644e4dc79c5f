#pragma once

// Sibilance reduction on magnitudes.
//
// Every 40 ms frame the part of the magnitude spectrum inside a band (a
// squared Butterworth high-pass times a squared low-pass, 5 to 15 kHz by
// default) is weighted by the band's weight at the frame's spectral
// centroid. When that part's RMS level exceeds the threshold it is lowered
// by the excess, at most "Reduction"; "Tame" flattens its bins that stand
// above the threshold. The rest of the spectrum and the phases pass.
// Peak-following input and output spectra feed an analyser display.
//
// Latency: half a frame (1024 samples at 44.1 and 48 kHz).

#include "core/audio/ProcessorParameter.h"
#include "core/dsp/MapScale.h"
#include "dsp/restoration/BaseSpectralProcessor.h"

#include <utility>
#include <vector>

namespace velk::audio
{
class DeEsser : public FrameSpectrumProcessor
{
public:
    enum ParameterIndex
    {
        ThresholdIndex = 0,
        ReductionIndex = 1,
        TameIndex = 2,
        LowerFrequencyIndex = 3,
        LowerSlopeIndex = 4,
        UpperFrequencyIndex = 5,
        UpperSlopeIndex = 6,
        ChannelLinkingIndex = 7,
        AuditionIndex = 8
    };

    DeEsser();
    ~DeEsser() override;

    // False for unequal rates or channel counts, no channels, or a rate too
    // low for a hop (below 100 Hz); the previous frame set-up then stays.
    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    void reset() override;

    using FrameSpectrumProcessor::process;

    std::string getName() const override { return "Sibrel:Dialogue"; }

    // The band weight at each frequency (Hz) for the current parameters, one
    // row. Reads parameters only; any thread.
    Signal32 getBandFilterResponse(const std::vector<float>& frequencies) const;
    // Input and output analyser spectra mapped onto width points from 1 kHz
    // to half the rate (logarithmic); two empty signals before the first
    // frame. Message thread.
    std::pair<Signal32, Signal32> getSpectra(int width);

    TypedProcessorParameter<float> m_threshold;
    TypedProcessorParameter<float> m_reduction;
    TypedProcessorParameter<float> m_tame;
    TypedProcessorParameter<float> m_lowerFrequency;
    TypedProcessorParameter<float> m_lowerSlope;
    TypedProcessorParameter<float> m_upperFrequency;
    TypedProcessorParameter<float> m_upperSlope;
    TypedProcessorParameter<float> m_channelLinking;
    BoolProcessorParameter m_audition;

protected:
    const ComplexSignal32* processFrameSpectrum(const ComplexSignal32& spectrum, const Signal32& frame,
                                                bool bypass) override;

private:
    void updateAnalyser(int channels, int bins);
    // The band weights of the current parameters into every row of
    // m_bandResponse, through the kept edge responses (no allocation once
    // sized).
    void updateBandResponse(int channels, int bins);

    double m_sampleRate = 0.0;
    Signal32 m_bandResponse;
    Signal32 m_lowerEdge, m_upperEdge; // 1 x bins
    std::vector<float> m_binFrequencies;
    Signal32 m_binFrequencyRows;
    Signal32 m_inputSpectrum;
    Signal32 m_outputSpectrum;
    // No frame has reached the analyser since its spectra were made.
    bool m_analyserEmpty = true;
    MapScale m_displayScale;
    int32_t m_displayWidth = 0;
    int32_t m_displayBins = 0;

    // Per-frame scratch.
    Signal32 m_magnitude;
    Signal32 m_sibilant;
    Signal32 m_processed;
    Signal32 m_ratio;     // output gain per channel and bin
    Signal32 m_meanRatio; // mean over the channels
    ComplexSignal32 m_result;
};
} // namespace velk::audio

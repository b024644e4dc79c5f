#pragma once

// Record emphasis defined by three time constants, or its inverse, the
// playback de-emphasis (RIAA with the default constants), as a minimum-phase
// FIR filter normalised to 0 dB at 1 kHz, followed by an output level.

#include "core/audio/BaseAudioProcessor.h"
#include "core/dsp/FirFilter.h"
#include "core/dsp/PhaseDistributions.h"

#include <complex>
#include <vector>

namespace velk::audio
{
class Spindra : public BaseAudioProcessor
{
public:
    enum FilterMode : int32_t
    {
        Emphasis = 0,
        Deemphasis = 1
    };
    enum ParameterIndex : int
    {
        FilterModeIndex = 0,
        OutputLevelIndex = 1,
        T1Index = 2,
        T2Index = 3,
        T3Index = 4
    };

    Spindra();
    ~Spindra() override;

    // True when the two rates are equal; then designs and resets.
    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    void reset() override;
    Signal32 process(const Signal32& input, bool bypass) override;
    using BaseAudioProcessor::process;
    std::string getName() const override;

    // The normalised magnitude (1 at 1 kHz) at each frequency in Hz.
    Signal32 evaluateReponseCurve(const std::vector<float>& frequencies) const;
    // H(s) of the current filter mode; time constants in seconds.
    std::complex<double> evaluateTransferFunction(std::complex<double> s, double t1, double t2, double t3) const;
    // Designs and installs the filter for the current values; the history of
    // past input is kept.
    void updateFilter();

    // The designed response length (0 before a format).
    int getFilterLength() const noexcept { return filterLength; }

private:
    TypedProcessorParameter<FilterMode> filterMode;
    TypedProcessorParameter<float> outputLevel;
    TypedProcessorParameter<float> t1, t2, t3;
    FirFilter filter;
    PhaseDistributions phaseDistributions;
    int filterLength = 0;
    int filterChannels = 0;
    Signal32 output;
};
} // namespace velk::audio

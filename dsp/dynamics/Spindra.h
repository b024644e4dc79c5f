#pragma once

// Record emphasis defined by three time constants, or its inverse, the
// playback de-emphasis (RIAA with the default constants), normalised to 0 dB
// at 1 kHz and followed by an output level.
//
// The filter is minimum phase: four first-order sections whose poles and
// zeros are fitted to the analog magnitude from 0 Hz to half the sample rate
// (within a few hundredths of a dB), run in double precision. It stands for
// the minimum-phase FIR of the design length (50 ms rounded to a power of
// two), whose response it matches: a redesign replays that much input
// history into the new sections, so the output continues as the FIR's would.

#include "core/audio/BaseAudioProcessor.h"

#include <array>
#include <complex>
#include <memory>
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

    static constexpr int kSections = 4;

    // Real zeros and poles of (1 - zero z^-1) / (1 - pole z^-1) per section,
    // and the gain of the cascade.
    struct Sections
    {
        std::array<double, kSections> zeros{}, poles{};
        double gain = 1.0;
    };

    Spindra();
    ~Spindra() override;

    // True when the two rates are equal; then designs and resets.
    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    void setEstimatedBlockSize(int samples) override;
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

    // The design length, that of the input history a redesign replays (0
    // before a format).
    int getFilterLength() const noexcept { return filterLength; }
    // The sections in use.
    const Sections& getSections() const noexcept { return sections; }

private:
    struct Fit;

    // Filters n samples of every channel into output, scaled by level.
    void runSections(const Signal32& input, int n, float level);

    TypedProcessorParameter<FilterMode> filterMode;
    TypedProcessorParameter<float> outputLevel;
    TypedProcessorParameter<float> t1, t2, t3;
    std::unique_ptr<Fit> fit; // the design's workspace
    Sections sections;
    int filterLength = 0;
    int filterChannels = 0;
    // Per channel: the last input and each section's last output.
    std::vector<std::array<double, kSections + 1>> state;
    // Per channel, the last filterLength input samples in a ring.
    std::vector<float> history;
    int historyPosition = 0;
    Signal32 output;
};
} // namespace velk::audio

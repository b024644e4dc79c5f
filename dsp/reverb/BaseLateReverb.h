#pragma once

// The shared base of the late-tail generators: the reverb time, freeze and
// room size, and three five-band equalizer sets (decay, output level, input
// level), registered at the indices the reverb processor uses for the same
// settings so that values pass on by index unchanged.

#include "core/audio/BaseAudioProcessor.h"

#include <array>
#include <vector>

namespace velk::audio
{
namespace reverb
{
// Parameter indices shared by the reverb processor and its components.
enum Index : int
{
    ReverbTime = 8,
    Freeze = 9,
    RoomSize = 10,
    DecaySet = 18,  // 18 .. 36
    OutputSet = 37, // 37 .. 55
    InputSet = 56,  // 56 .. 74
    LateReverbParameterCount = 75
};

// Offsets inside a level set (output or input).
enum LevelBand : int
{
    LowCutEnable = 0,
    LowCutFrequency,
    LowCutSlope,
    LowShelfEnable,
    LowShelfFrequency,
    LowShelfGain,
    LowShelfSlope,
    PeakEnable,
    PeakFrequency,
    PeakGain,
    PeakBandwidth,
    PeakSlope,
    HighShelfEnable,
    HighShelfFrequency,
    HighShelfGain,
    HighShelfSlope,
    HighCutEnable,
    HighCutFrequency,
    HighCutSlope,
    BandParameterCount
};

// Offsets inside the decay set: the same bands, with times instead of gains.
enum DecayBand : int
{
    DecayLowShelfTime = LowShelfGain,
    DecayPeakTime = PeakGain,
    DecayHighShelfTime = HighShelfGain
};
} // namespace reverb

class BaseLateReverb : public BaseAudioProcessor
{
public:
    BaseLateReverb();
    ~BaseLateReverb() override;

    // The output and input level sets together: linear magnitude at each
    // frequency (Hz), one channel. Reads current values; takes no lock.
    Signal32 getEqFrequencyResponse(const std::vector<float>& frequencies) const;

    // Samples of noise the early reflections need at least.
    virtual int getMinimumEarlyReflectionLength() const = 0;
    // The late reverb's share of the early responses: one signal per output
    // channel, one row per input channel, as long as the first argument.
    virtual std::vector<Signal32> getEarlyReflectionsIRs(const std::vector<Signal32>& noise) = 0;

protected:
    float value(int index) const { return m_parameters[static_cast<std::size_t>(index)]->getAsFloatValue(); }
    bool isOn(int index) const { return value(index) != 0.0f; }

private:
    std::array<TypedProcessorParameter<float>, 44> m_floats;
    std::array<BoolProcessorParameter, 16> m_switches;
};
} // namespace velk::audio

#pragma once

// The shared base of the late-tail generators: the reverb time, freeze and
// room size, and three five-band equalizer sets (decay, output level, input
// level), registered at the indices the reverb processor uses for the same
// settings so that values pass on by index unchanged.

#include "core/audio/BaseAudioProcessor.h"

#include <array>
#include <string>
#include <vector>

namespace velk::audio
{
namespace reverb
{
// Parameter indices shared by the reverb processor and its components.
inline constexpr int ReverbTime = 8;
inline constexpr int Freeze = 9;
inline constexpr int RoomSize = 10;
inline constexpr int DecaySet = 18;  // 18 .. 36
inline constexpr int OutputSet = 37; // 37 .. 55
inline constexpr int InputSet = 56;  // 56 .. 74
inline constexpr int LateReverbParameterCount = 75;

// Offsets inside a level set (output or input).
inline constexpr int LowCutEnable = 0;
inline constexpr int LowCutFrequency = 1;
inline constexpr int LowCutSlope = 2;
inline constexpr int LowShelfEnable = 3;
inline constexpr int LowShelfFrequency = 4;
inline constexpr int LowShelfGain = 5;
inline constexpr int LowShelfSlope = 6;
inline constexpr int PeakEnable = 7;
inline constexpr int PeakFrequency = 8;
inline constexpr int PeakGain = 9;
inline constexpr int PeakBandwidth = 10;
inline constexpr int PeakSlope = 11;
inline constexpr int HighShelfEnable = 12;
inline constexpr int HighShelfFrequency = 13;
inline constexpr int HighShelfGain = 14;
inline constexpr int HighShelfSlope = 15;
inline constexpr int HighCutEnable = 16;
inline constexpr int HighCutFrequency = 17;
inline constexpr int HighCutSlope = 18;
inline constexpr int BandParameterCount = 19;

// Offsets inside the decay set: the same bands, with times instead of gains.
inline constexpr int DecayLowShelfTime = LowShelfGain;
inline constexpr int DecayPeakTime = PeakGain;
inline constexpr int DecayHighShelfTime = HighShelfGain;
// One registered parameter of the shared table.
struct ParameterRow
{
    int index;
    std::string name;
    std::string unit;
    float minimum, maximum, defaultValue;
    int decimals;
    bool logarithmic;
    bool isSwitch;
};

// The late reverbs' parameters in registration order: 8, 9, 10, the input
// set, the output set, the decay set.
const std::vector<ParameterRow>& lateReverbParameterRows();
} // namespace reverb

class BaseLateReverb : public BaseAudioProcessor
{
public:
    BaseLateReverb();
    ~BaseLateReverb() override;

    // The output and input level sets together: linear magnitude at each
    // frequency (Hz), one channel. Reads current values; takes no lock.
    Signal32 getEqFrequencyResponse(const std::vector<float>& frequencies) const;
    // The same into result, with band as scratch: both buffers are reused
    // when only they hold them and they have the shape 1 x frequencies.
    void getEqFrequencyResponse(const std::vector<float>& frequencies, Signal32& result, Signal32& band) const;

    // The output rate, read under the processing lock (for other threads).
    double getOutputRate() const
    {
        const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
        return getOutputFormat().sampleRate;
    }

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

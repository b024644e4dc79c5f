#pragma once

// Turns the phase of every frequency by one angle per channel: the direct
// signal times cos(angle) plus its quadrature (a long windowed Hilbert FIR)
// times sin(angle). In adaptive mode the angle follows the estimate that
// makes the positive and negative peaks equal, which lowers the peaks.

#include "core/audio/BaseAudioProcessor.h"
#include "core/dsp/FirFilter.h"
#include "dsp/dynamics/DynamicsCommon.h"
#include "dsp/dynamics/HannSmoother.h"
#include "dsp/dynamics/RunningMaximum.h"

#include <array>
#include <atomic>

namespace velk::audio
{
class PhaseRotation : public BaseAudioProcessor
{
public:
    enum RotationMode : int32_t
    {
        Adaptive = 0,
        Fixed = 1
    };

    enum Parameter
    {
        Mode = 0,
        LinkChannels = 1,
        FirstRotation = 2 // 2 + c is the angle of channel c, in degrees
    };

    static constexpr int maxChannels = 10;

    // Peak asymmetry: (max + min) / (max - min) over the last L samples. The
    // minimum is the negated maximum of the negated input (exact in float).
    class RotationEstimator
    {
    public:
        void setWindow(int length);
        void reset();
        // In place over one row of channel c (channels must be set first).
        void processRow(int channel, const float* in, float* out, int n);
        void setNumChannels(int channels);
        void advance(int n);
        // A new block of asymmetries.
        Signal32 process(const Signal32& block);

    private:
        static constexpr int chunk = 256;
        RunningMaximum maximum, negatedMaximum;
        std::array<float, chunk> negated{};
    };

    PhaseRotation();
    ~PhaseRotation() override;

    // False for unequal rates; refuses (false) more than ten channels.
    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    // Also sizes the working blocks for blocks of up to that length.
    void setEstimatedBlockSize(int samples) override;
    ProcessingInfo getProcessingInfo() const override;
    void setParameterValue(int index, float value, const void* sender = nullptr, bool notify = true) override;
    void reset() override;
    Signal32 process(const Signal32& input, bool bypass) override;
    using BaseAudioProcessor::process;
    std::string getName() const override;

    int getFilterLength() const { return filterLength; }
    float getAveragedAngle(int channel) const { return averagedAngles[static_cast<size_t>(channel)]; }

private:
    TypedProcessorParameter<RotationMode> rotationMode;
    BoolProcessorParameter linkChannels;
    std::array<TypedProcessorParameter<float>, maxChannels> rotation;

    bool formatValid = false;
    int numChannels = 0;
    int filterLength = 0; // L, odd
    FirFilter quadratureFilter;
    int lastBlockLength = -1;
    dynamics::RingDelay inputDelay, directOutputDelay, quadratureOutputDelay;
    std::array<float, maxChannels> averagedAngles{};
    RotationEstimator directEstimator, quadratureEstimator;
    // The angle's smoothing by a Hann window of L taps times 2 / L.
    dynamics::HannSmoother smoothing;

    Signal32 widened, direct, quadrature, asymmetryD, asymmetryQ, angle, delayedD, delayedQ;
    Signal32 rotated;
    dynamics::OutputBuffers results;
    // The blocks above and the filter's outputs for the estimated block size.
    void reserveBlocks();
};
} // namespace velk::audio

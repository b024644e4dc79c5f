#pragma once

// Look-ahead peak limiter: input drive, a smoothed gain computer with
// (automatic) release, a look-ahead peak stage (sliding minimum of the gain
// smoothed by a Hann window as long as the look-ahead), channel linking of
// both stages, a hard clamp and the output ceiling, on a signal oversampled
// 1 .. 4 times.

#include "core/audio/BaseAudioProcessor.h"
#include "core/dsp/FirFilter.h"
#include "dsp/dynamics/DynamicsCommon.h"
#include "dsp/dynamics/HannSmoother.h"
#include "dsp/dynamics/Oversampler.h"
#include "dsp/dynamics/RunningMaximum.h"

#include <atomic>
#include <memory>
#include <vector>

namespace velk::audio
{
class Limiter : public BaseAudioProcessor
{
public:
    enum Parameter
    {
        InputLevel = 0,
        OutputLevel,
        AttackTime,
        ReleaseTime,
        LookAheadTime,
        PeakChannelLinking,
        CompressorChannelLinking,
        Oversampling,
        AutoRelease,
        numParameters
    };

    Limiter();
    ~Limiter() override;

    // False (and pass-through) unless both rates are equal and positive.
    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    void setEstimatedBlockSize(int samples) override;
    ProcessingInfo getProcessingInfo() const override;
    void reset() override;
    Signal32 process(const Signal32& input, bool bypass) override;
    using BaseAudioProcessor::process;
    std::string getName() const override;

    void updateOversamplingFactor();
    // Every working block for the estimated block size at any oversampling.
    void reserveBlocks();
    void updateLookAhead();
    // In place: L 0 keeps the channels, L >= 100 gives every channel the
    // per-sample minimum, otherwise a blend of own gain and minimum.
    static void applyChannelLinking(Signal32& gains, float linkPercent);

    int getLookAheadLength() const { return lookAhead; }

    // Changed only under the processing lock.
    std::vector<BaseAudioWriter*> outputWriters;
    std::vector<BaseAudioWriter*> gainWriters;

private:
    void updateReportedLatency();

    TypedProcessorParameter<float> inputLevel, outputLevel, attack, release, lookAheadTime, peakLinking,
        compressorLinking;
    TypedProcessorParameter<int> oversampling;
    BoolProcessorParameter autoRelease;

    bool formatValid = false;
    int numChannels = 0;
    std::vector<float> peakFollower, levelAverage, gainState;
    double oversampledRate = 0.0;
    int factor = 1;
    dynamics::HannSmoother smoothing;
    int lookAhead = 0; // N, in oversampled samples
    // The look-ahead window's minimum gain, as the negated maximum of the
    // negated gains (exact in float).
    RunningMaximum negatedMaximum;
    dynamics::RingDelay delay;
    Oversampler upsampler, downsampler;

    Signal32 mainBlock, upsampled, delayed, compressorGain, totalGain, high, decimated;
    dynamics::OutputBuffers results;
    std::atomic<int> reportedOutputLatency{0};
    std::atomic<int> reportedBlockLatency{0};
};
} // namespace velk::audio

#pragma once

// Word-length reduction to 8 .. 24 bits: triangular dither, rounding to the
// target step and error feedback shaped after the threshold of hearing.

#include "core/audio/BaseAudioProcessor.h"
#include "core/dsp/Interpolation.h"
#include "core/dsp/PhaseDistributions.h"
#include "dsp/dynamics/DynamicsCommon.h"

#include <memory>
#include <optional>
#include <vector>

namespace velk::audio
{
class Dithering : public BaseAudioProcessor
{
public:
    enum Parameter
    {
        TargetResolution = 0,
        MaximumShapingLevel = 1,
        DitherLevel = 2,
        FilterLength = 3,
        NoiseShaping = 4
    };

    Dithering();
    ~Dithering() override;

    // False (and pass-through) when input and output differ in channel count
    // or rate.
    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    void setEstimatedBlockSize(int samples) override;
    void reset() override;
    Signal32 process(const Signal32& input, bool bypass) override;
    using BaseAudioProcessor::process;
    std::string getName() const override;

    // Designs the feedback weights from the parameters and the input rate.
    void updateCoefficients();
    // Level in dB of the shaped noise at count points spaced logarithmically
    // from minFrequency to maxFrequency; zeros while shaping is off or there
    // is no feedback.
    Signal32 getWeightingCurve(float minFrequency, float maxFrequency, int count);

    // Fixes the dither seed (tests, reproducible renders): reseeds now and at
    // every later format change.
    void setDitherSeed(unsigned seed);

    // The feedback weights, oldest error first.
    const std::vector<float>& getCoefficients() const { return coefficients; }
    const SplineInterpolation& getThresholdCurve() const { return *weightingCurve; }

    // The curve's control points (Hz, dB).
    static const std::vector<Coordinate2D>& thresholdPoints();

private:
    void seedSource();

    TypedProcessorParameter<int> targetResolution;
    TypedProcessorParameter<float> maximumShapingLevel;
    TypedProcessorParameter<float> ditherLevel;
    TypedProcessorParameter<float> filterLength;
    BoolProcessorParameter noiseShaping;

    FourierTransform transform;
    std::vector<float> coefficients;
    Signal32 errorHistory;
    int64_t sampleCounter = 0;
    PhaseDistributions minimumPhase;
    std::unique_ptr<SplineInterpolation> weightingCurve;
    // Dither source: one xorshift stream per channel, uniform in [-0.5, 0.5).
    std::vector<uint64_t> ditherStates;
    std::vector<float> work;
    // The output blocks and the work row for the estimated block size.
    void reserveBlocks();
    std::optional<unsigned> fixedSeed;
    bool formatValid = false;
    dynamics::OutputBuffers results;
};
} // namespace velk::audio

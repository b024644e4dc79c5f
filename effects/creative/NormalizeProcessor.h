#pragma once

// Normalize: one constant gain that brings the selected channels' loudness,
// true peak, sample peak or RMS to a target. Two passes: analyze over the
// whole range first, then process with the gain the last block left.

#include "core/UUID.h"
#include "core/audio/BaseAudioProcessor.h"
#include "core/dsp/ItuLoudness.h"
#include "core/dsp/TruePeakOversampler.h"
#include "ui/panels/ProcessorSettingsManager.h"

#include <cstdint>
#include <vector>

namespace velk::audio
{
class NormalizeProcessor : public BaseAudioProcessor, public velk::ProcessorSettingsManager
{
public:
    enum MeasurementMethod : int32_t
    {
        Loudness = 0,
        TruePeak = 1,
        SamplePeak = 2,
        RmsAes17 = 3,
        RmsMathematical = 4
    };
    enum Parameters
    {
        TargetLevel = 0,
        Method = 1,
        EnableAbsoluteGate = 2,
        AbsoluteGateThreshold = 3,
        EnableRelativeGate = 4,
        RelativeGateThreshold = 5,
        numParameters
    };

    static const UUID m_uuid;

    NormalizeProcessor();
    ~NormalizeProcessor() override;

    // True, also for an unchanged format.
    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    void setEstimatedBlockSize(int samples) override;
    ProcessingInfo getProcessingInfo() const override;
    // Takes the channel selection (property 7) and format now in force and
    // starts a new measurement; the gain stays.
    void reset() override;
    // Measures the selected channels; the last block sets the gain. A gain
    // that would not be finite and positive is 1.
    bool analyze(const Signal32& input, bool lastBlock) override;
    Signal32 process(const Signal32& input, bool bypass) override;
    using BaseAudioProcessor::process;

    std::string getName() const override;
    UUID getUniqueIdentifier() const override;
    bool hasUserInterface() const override { return true; }
    juce::Component* createUserInterface() override;

    float getGain() const noexcept { return gain; }
    // The channels of the input format that are measured.
    const std::vector<int>& getMeasuredChannels() const noexcept { return measured; }

private:
    void setGain(double value);
    void configureMeasurement();

    ItuLoudness loudness;
    TypedProcessorParameter<float> targetLevel;
    TypedProcessorParameter<MeasurementMethod> method;
    BoolProcessorParameter absoluteGateOn;
    TypedProcessorParameter<float> absoluteGate;
    BoolProcessorParameter relativeGateOn;
    TypedProcessorParameter<float> relativeGate;
    float gain = 1.0f;
    float highestTruePeak = 0.0f;
    float highestSamplePeak = 0.0f;
    double meanSquare = 0.0;
    int64_t blocks = 0;
    // Four times oversampled, its filter's tail pushed out on the last block.
    TruePeakOversampler oversampler;
    std::vector<int> measured;
    // The format the meter and the oversampler are set for.
    int configuredChannels = -1;
    double configuredRate = 0.0;
    Signal32 selected;
    Signal32 output;
};
} // namespace velk::audio

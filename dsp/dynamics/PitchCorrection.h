#pragma once

// Bends the pitch of a selected range over time along a curve of semitone
// values, one per frame of F samples, by resampling each frame with the
// sample-rate converter. A value of +1 lowers its frame by a semitone and
// makes it 2^(1/12) times as long; the output length ratio is the curve's
// mean length factor. The curve is the "AutomationCurve" custom data.

#include "core/Range.h"
#include "core/audio/ProcessorParameter.h"
#include "core/audio/ProcessorState.h"
#include "core/audio/SampleRateConversion.h"
#include "dsp/dynamics/BlockBuffers.h"
#include "dsp/dynamics/RandomAccessAudioProcessor.h"

#include <array>
#include <atomic>
#include <vector>

namespace velk::audio
{
class PitchCorrection : public RandomAccessAudioProcessor, public BaseCustomData, public PropertyContainer::Listener
{
public:
    static constexpr int RangeProperty = 3; // velk::types::Range<long long>, samples
    static constexpr const char* curveElementName = "AutomationCurve";

    PitchCorrection();
    ~PitchCorrection() override;

    // False (and blocks pass unchanged) for unequal rates or channel counts.
    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    // Latency of the converter; the ratio as kept by the last change.
    ProcessingInfo getProcessingInfo() const override;
    void reset() override;
    void flush() override;
    Signal32 process(const Signal32& input, bool bypass) override;
    using BaseAudioProcessor::process;
    void setProcessingPosition(int64_t samplePosition) override;
    std::string getName() const override;

    void propertyChanged(int id, const Variant& value) override;
    void getCustomDataElements(std::vector<ProcessorDataElement>& elements) override;
    // Elements whose size is not 4 + 4 x their count, or that hold values
    // that are not finite, are refused; the curve then stays empty.
    void setCustomDataElements(const std::vector<ProcessorDataElement>& elements) override;

    // Adds semitones to the frames covering a range in seconds.
    void shiftRange(velk::types::Range<double> seconds, int semitones);

    void setCurve(const std::vector<float>& values);
    std::vector<float> getCurve() const;
    int getFrameSize() const noexcept { return frameSize; }
    int64_t getProcessingPosition() const noexcept { return processingPosition.load(); }

protected:
    void onPropertyChanged(int id, const Variant& value) override;

private:
    void readRange();
    void updateRatio();

    TypedProcessorParameter<float> tuningFrequency;
    dynamics::SampleFifo input, output;
    std::array<Signal32, 4> frames; // frames handed to the converter, reused
    int leadIn = 0;
    double rangeStart = 0.0, rangeEnd = 0.0;
    int frameSize = 0;
    double position = 0.0;
    std::atomic<int64_t> processingPosition{0};
    std::vector<float> curve;
    SampleRateConversion converter;
    double rate = 0.0;
    int channels = 0;
    std::atomic<double> lengthRatio{1.0};
    Signal32 result;
};
} // namespace velk::audio

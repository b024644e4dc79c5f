#pragma once

// Eight feedback delay taps, each with its own delay (seconds or beats at a
// tempo), output gain, feedback level, channel bounce and high cut in the
// feedback path. The lines are rings sized up front, so a steady stream
// allocates nothing.

#include "core/audio/BaseAudioProcessor.h"
#include "core/audio/ProcessorParameter.h"

#include <array>
#include <cstdint>
#include <vector>

namespace velk::audio
{
// One feedback line: s[n] = P(x[n] + g s[n - D]); the output is s[n - D].
// P (bounce, high cut) runs on chunks no longer than D.
template <typename T>
class FeedbackDelay
{
public:
    virtual ~FeedbackDelay() = default;

    struct Biquad
    {
        double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    };

    // Samples waiting in the line (exactly the delay after a block).
    int getNumPending() const noexcept { return pending; }
    int getNumChannels() const noexcept { return channelCount; }
    int getDelayLength() const noexcept { return delayLength; }

    // Sets the length used by the next block (at least 1).
    void setDelayLength(int samples) noexcept { delayLength = samples < 1 ? 1 : samples; }
    // Room for this many samples of this many channels without allocating.
    void reserve(int channels, int samples);
    // Scratch for blocks of up to blockLength samples of this many channels.
    void reserveScratch(int channels, int blockLength);
    // Marks the content stale: the next block restarts the line.
    void forgetChannels() noexcept { channelCount = 0; }
    void clearFilter() noexcept;
    void setFilter(const Biquad& b) noexcept { biquad = b; }

    // Adds gain x the tap output for in into out (both C x L, not overlapping).
    void process(const T* const* in, T* const* out, int channels, int length, T gain, bool bounce, bool highCut);

    float feedbackGain = 0.001f;

private:
    void conform(int channels);
    void resize(int newCapacity);

    std::vector<T> ring; // channelCount x capacity
    std::vector<T> fed;  // scratch: channels x chunk
    std::vector<double> filterState; // channels x 2
    Biquad biquad;
    int capacity = 0;
    int channelCount = 0;
    int delayLength = 1;
    int readPos = 0;
    int pending = 0;
};

extern template class FeedbackDelay<float>;

class Echo : public BaseAudioProcessor
{
public:
    enum TimeUnit : int32_t
    {
        Seconds = 0,
        Beats = 1
    };

    static constexpr int numTaps = 8;
    enum Index
    {
        DryLevelIndex = 0,
        EchoLevelIndex = 1,
        EnableTapBase = 2,
        TapDelayBase = 10,
        TapGainBase = 18,
        TapFeedbackBase = 26,
        TapHighCutEnabledBase = 34,
        TapHighCutFrequencyBase = 42,
        TapChannelBounceBase = 50,
        TimeUnitIndex = 58
    };
    // Property holding the tempo (float, beats per minute).
    static constexpr int TempoProperty = 0;

    Echo();
    ~Echo() override;

    // True when the base accepts and both rates are equal.
    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    void setEstimatedBlockSize(int samples) override;
    // A change of "TimeUnit" re-registers the delays for the new unit
    // (values kept, clamped). While a state loads, delays arrive before the
    // unit and keep the values stored.
    void setParameterValue(int index, float value, const void* sender = nullptr, bool notify = true) override;
    // The delays' unit follows the time unit in force.
    ParameterDescription getParameterDescription(int index) const override;
    std::string formatParameterValue(int index, float value) const override;
    void reset() override;
    // Takes property 0, the tempo, for delays in beats from the next block
    // (the algorithm alone keeps the tempo of its last registerTimeUnits).
    void followTempo();
    Signal32 process(const Signal32& input, bool bypass) override;
    using BaseAudioProcessor::process;
    std::string getName() const override;

    // Ranges and defaults of the delays for the unit in force; convert turns
    // the values between seconds and beats at the tempo (the values from
    // before the unit switch clamped them).
    void registerTimeUnits(bool convert);

    TimeUnit getTimeUnit() const noexcept { return timeUnit.getValue(); }
    float getTempo() const noexcept { return tempo.load(); }
    // Delay of a tap (0 .. 7) in samples as the next block uses it.
    int getTapDelaySamples(int tap) const noexcept { return lines[size_t(tap)].getDelayLength(); }
    const FeedbackDelay<float>& getLine(int tap) const noexcept { return lines[size_t(tap)]; }

private:
    int delaySamples(int tap) const;
    FeedbackDelay<float>::Biquad highCutDesign(int tap) const;
    float readTempo() const;
    // The output block and the lines' scratch for the estimated block size.
    void reserveBlocks();

    TypedProcessorParameter<float> dryLevel, echoLevel;
    std::array<TypedProcessorParameter<bool>, numTaps> enableTap;
    std::array<TypedProcessorParameter<float>, numTaps> tapDelay, tapGain, tapFeedback;
    std::array<TypedProcessorParameter<bool>, numTaps> tapHighCutEnabled;
    std::array<TypedProcessorParameter<float>, numTaps> tapHighCutFrequency;
    std::array<TypedProcessorParameter<bool>, numTaps> tapChannelBounce;
    TypedProcessorParameter<TimeUnit> timeUnit;

    std::array<FeedbackDelay<float>, numTaps> lines;
    std::atomic<float> tempo{120.0f};
    double rate = 0.0;
    bool formatted = false;

    // Caller-thread bookkeeping of setParameterValue / registerTimeUnits.
    std::array<float, numTaps> delaysBeforeSwitch{};
    bool haveDelaysBeforeSwitch = false;
    std::array<float, numTaps> loadedDelays{};
    std::array<bool, numTaps> haveLoadedDelay{};

    Signal32 output;
};
} // namespace velk::audio

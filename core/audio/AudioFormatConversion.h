#pragma once

// Converts sample rate and speaker layout: a resampler and a channel
// converter in the order that keeps the resampler's channel count low
// (channels first when up-mixing, the rate first otherwise).

#include "core/audio/BaseAudioProcessor.h"
#include "core/audio/ChannelFormatConversion.h"
#include "core/audio/SampleRateConversion.h"

#include <atomic>

namespace velk::audio
{
class AudioFormatConversion : public BaseAudioProcessor
{
public:
    AudioFormatConversion();
    ~AudioFormatConversion() override;

    // Always true.
    bool setFormat(const AudioFormat& input, const AudioFormat& output) override;
    // Rates differ: the resampler's latency and length ratio; otherwise none.
    ProcessingInfo getProcessingInfo() const override;

    // Indexes 1 .. 4 are the resampler's FilterLength, CutOffScaling,
    // UpSamplingFactor and LinearInterpolation; any other index throws
    // std::out_of_range "Parameter index". The converter's own table is empty.
    void getParameterRange(int index, float& minimum, float& maximum) const override;
    float getParameterValue(int index) const override;
    void setParameterValue(int index, float value, const void* sender = nullptr, bool notify = true) override;

    // Restarts the resampler's stream.
    void reset() override;
    Signal32 process(const Signal32& input, bool bypass) override;
    using BaseAudioProcessor::process;
    std::string getName() const override;

    const SampleRateConversion& getResampler() const { return resampler; }
    const ChannelFormatConversion& getChannelConverter() const { return channelConverter; }

private:
    // Passes the resampler's latency changes on to our own listeners.
    class LatencyForwarder : public BaseAudioProcessor::Listener
    {
    public:
        explicit LatencyForwarder(AudioFormatConversion& owner) : owner(owner) {}
        void parameterChanged(int, float, const void*) override {}
        void settingsChanged() override {}
        void formatChanged(const AudioFormat&, const AudioFormat&) override {}
        void latencyChanged() override;

    private:
        AudioFormatConversion& owner;
    };

    static void checkForwardedIndex(int index);

    SampleRateConversion resampler;
    ChannelFormatConversion channelConverter;
    std::atomic<bool> ratesDiffer{false};
    LatencyForwarder latencyForwarder{*this};
};
} // namespace velk::audio

/*
 * Chains a resampler and a channel converter to get from one format to another. setFormat chooses
 * the order of the two stages and gives them a common middle format; process must then run them in
 * that same order. Stages that have nothing to change are left out. Format changes, resets and
 * processing share one lock, while ratesDiffer is atomic so that latency queries can read it
 * without that lock.
 */
#include "core/audio/AudioFormatConversion.h"

#include <mutex>
#include <stdexcept>

namespace velk::audio
{
AudioFormatConversion::AudioFormatConversion()
{
    resampler.addListener(&latencyForwarder);
}

AudioFormatConversion::~AudioFormatConversion()
{
    // The forwarder is declared after the resampler and so is destroyed before it; without this
    // call the resampler would still hold a pointer to a dead listener.
    resampler.removeListener(&latencyForwarder);
}

void AudioFormatConversion::LatencyForwarder::latencyChanged()
{
    // With equal rates the resampler is not in the signal path and getProcessingInfo leaves its
    // latency out, so its changes do not concern our listeners.
    if (owner.ratesDiffer.load())
        owner.notifyLatencyChanged();
}

std::string AudioFormatConversion::getName() const
{
    return "Audio format converter";
}

bool AudioFormatConversion::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    // reset() takes this lock again further down, so it must be one that the same thread can enter
    // twice.
    std::lock_guard lock(getProcessingLock());
    BaseAudioProcessor::setFormat(input, output);
    if (input.getNumOfChannels() < output.getNumOfChannels())
    {
        // Up-mixing: map the channels first, at the input rate.
        AudioFormat middle = input;
        // Stereo at 44100 Hz to six channels at 48000 Hz gets a middle format of six channels at
        // 44100 Hz, in the default layout.
        middle.createDefaultChannelMapping(output.getNumOfChannels());
        channelConverter.setFormat(input, middle);
        resampler.setFormat(middle, output);
    }
    else
    {
        // Same count or down-mixing: convert the rate first, on the input's channels.
        AudioFormat middle = input;
        // Six channels at 44100 Hz to stereo at 48000 Hz gets a middle format of the same six
        // speakers at 48000 Hz.
        middle.sampleRate = output.sampleRate;
        resampler.setFormat(input, middle);
        channelConverter.setFormat(middle, output);
    }
    // Must be the same exact comparison that process makes, or the reported latency would not
    // match the path the signal takes.
    ratesDiffer.store(m_inputFormat.sampleRate != m_outputFormat.sampleRate);
    reset();
    return true;
}

ProcessingInfo AudioFormatConversion::getProcessingInfo() const
{
    ProcessingInfo info;
    if (!ratesDiffer.load())
        return info;
    const ProcessingInfo inner = resampler.getProcessingInfo();
    info.blockLatency = inner.blockLatency;
    info.lengthRatio = inner.lengthRatio;
    return info;
}

// Called first by all three parameter methods, so an index such as 0 or 5 throws before the
// resampler sees it. It relies on the forwarded indexes being consecutive.
void AudioFormatConversion::checkForwardedIndex(int index)
{
    if (index < SampleRateConversion::FilterLength || index > SampleRateConversion::LinearInterpolation)
        throw std::out_of_range("Parameter index");
}

void AudioFormatConversion::getParameterRange(int index, float& minimum, float& maximum) const
{
    checkForwardedIndex(index);
    resampler.getParameterRange(index, minimum, maximum);
}

float AudioFormatConversion::getParameterValue(int index) const
{
    checkForwardedIndex(index);
    return resampler.getParameterValue(index);
}

void AudioFormatConversion::setParameterValue(int index, float value, const void* sender, bool notify)
{
    checkForwardedIndex(index);
    resampler.setParameterValue(index, value, sender, notify);
}

void AudioFormatConversion::reset()
{
    std::lock_guard lock(getProcessingLock());
    resampler.reset();
}

Signal32 AudioFormatConversion::process(const Signal32& input, bool bypass)
{
    // Held for the whole block, so setFormat cannot swap the formats or the stages' settings
    // between the two steps.
    std::lock_guard lock(getProcessingLock());
    const int inputs = m_inputFormat.getNumOfChannels();
    const int outputs = m_outputFormat.getNumOfChannels();
    if (m_inputFormat.sampleRate != m_outputFormat.sampleRate)
    {
        // The inner call runs first, so the resampler receives blocks that already have the
        // output's channel count.
        if (inputs < outputs)
            return resampler.process(channelConverter.process(input, bypass), bypass);
        if (inputs > outputs)
            return channelConverter.process(resampler.process(input, bypass), bypass);
        // Channels keep their order here even if the two speaker lists differ, because the channel
        // converter is not run for equal counts.
        return resampler.process(input, bypass);
    }
    // Equal rates: only a change of channel count needs work. Equal counts
    // pass through unchanged (the channels are not remapped), without the
    // resampler's hold-back.
    if (inputs != outputs)
        return channelConverter.process(input, bypass);
    return input;
}
} // namespace velk::audio

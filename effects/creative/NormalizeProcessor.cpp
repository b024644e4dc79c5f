/*
 * Measures audio in a first pass and scales it by a single gain in a second. analyze() gathers the
 * level of the selected channels block by block with the chosen method, and on the last block
 * turns target and level into a gain through setGain(); process() then applies it. reset() belongs
 * before a new measurement, because it rebuilds the channel list and clears the running values.
 * Format changes, resets and analysis take the same processing lock, so the measuring state cannot
 * change in the middle of a block.
 */
#include "effects/creative/NormalizeProcessor.h"

#include "core/vector/VectorOps.h"
#include "document/SegmentedAudio.h"
#include "dsp/dynamics/BlockBuffers.h"
#include "effects/creative/NormalizeUI.h"
#include "engine/ProcessorIdentifiers.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace velk::audio
{
namespace
{
// Returns the highest absolute sample over the block's channels, so 0.2 and -0.7 give 0.7, and 0
// for a block without data. The argument order of std::max matters: a NaN sample compares false
// and leaves the peak as it was.
float largestMagnitude(const Signal32& block)
{
    float peak = 0.0f;
    if (block.getData() == nullptr)
        return peak;
    const int n = block.getNumOfSamples();
    for (int c = 0; c < block.getNumOfChannels(); ++c)
    {
        const float* p = block.getReadPointer(c);
        for (int i = 0; i < n; ++i)
            peak = std::max(peak, std::abs(p[i]));
    }
    return peak;
}
} // namespace

const UUID NormalizeProcessor::m_uuid = processor_ids::NormalizeProcessor;

NormalizeProcessor::NormalizeProcessor()
{
    targetLevel.initialize("TargetLevel", "dB", -48.0f, 6.0f, -23.0f, 2);
    method.initialize("MeasurementMethod", "", Loudness, RmsMathematical, Loudness, 0);
    absoluteGateOn.initialize("EnableAbsoluteGate", "", true);
    absoluteGate.initialize("AbsoluteGateThreshold", "dB", -112.0f, -48.0f, -70.0f, 1);
    relativeGateOn.initialize("EnableRelativeGate", "", true);
    relativeGate.initialize("RelativeGateThreshold", "dB", -48.0f, 0.0f, -10.0f, 1);
    setParameterSlot(TargetLevel, &targetLevel);
    setParameterSlot(Method, &method);
    setParameterSlot(EnableAbsoluteGate, &absoluteGateOn);
    setParameterSlot(AbsoluteGateThreshold, &absoluteGate);
    setParameterSlot(EnableRelativeGate, &relativeGateOn);
    setParameterSlot(RelativeGateThreshold, &relativeGate);
    // clear() keeps the capacity, so rebuilding the list in configureMeasurement() does not
    // allocate for up to 64 channels.
    measured.reserve(64);
    initializePresetHandling(this);
}

NormalizeProcessor::~NormalizeProcessor() = default;

bool NormalizeProcessor::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    // The mutex must be recursive, because reset() locks it again on the same thread.
    const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
    // Copies, taken before the base class stores the new formats; references could show the new
    // values and hide the change.
    const AudioFormat oldInput = getInputFormat(), oldOutput = getOutputFormat();
    BaseAudioProcessor::setFormat(input, output);
    // Setting the same formats again keeps a measurement that is under way.
    if (!(oldInput == input && oldOutput == output))
        reset();
    dynamics::reserveBlockFor(*this, this->output);
    return true;
}

void NormalizeProcessor::setEstimatedBlockSize(int samples)
{
    const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
    BaseAudioProcessor::setEstimatedBlockSize(samples);
    dynamics::reserveBlockFor(*this, output);
}

ProcessingInfo NormalizeProcessor::getProcessingInfo() const
{
    ProcessingInfo info;
    // The gain depends on the whole input, so the analysis has to reach its last block before
    // process() can use the result.
    info.processingType = ProcessingInfo::AnalysisFirst;
    info.generatedLength = -1;
    return info;
}

// The meter and the oversampler are set up for the selected channels as they
// are now: the clip writes the selection after the format.
void NormalizeProcessor::configureMeasurement()
{
    const AudioFormat& format = getInputFormat();
    // Read in place: no copy of the selection on the thread that resets.
    const Variant property = getVariant(7);
    // Without a selection property the pointer is null, and the loop below takes each channel of
    // the format.
    const ChannelSelection* selection =
        property.isType<ChannelSelection>() ? &property.getReference<ChannelSelection>() : nullptr;
    measured.clear();
    for (int c = 0; c < format.getNumOfChannels(); ++c)
        if (selection == nullptr || selection->isChannelSelected(c))
            measured.push_back(c);
    const int n = static_cast<int>(measured.size());
    const double rate = format.sampleRate;
    // The channel list is already up to date here. The meter and oversampler depend only on count
    // and rate, so moving from channels 0 and 1 to 2 and 3 needs no new setup.
    if (n == configuredChannels && rate == configuredRate)
        return;
    configuredChannels = n;
    configuredRate = rate;
    // With no channel selected or a rate of zero there is nothing to prepare. analyze() tests the
    // stored count and rate as well and then leaves the meters alone.
    if (n <= 0 || !(rate > 0.0) || !std::isfinite(rate))
        return;
    oversampler.prepare(n, std::max(getEstimatedBlockSize(), 1));
    AudioFormat meterFormat(n, rate);
    loudness.setFormat(meterFormat);
}

void NormalizeProcessor::reset()
{
    const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
    // Runs before the resets below, so that they act on the meters as set up for the present
    // selection. The gain itself is not touched, and process() goes on using the last one.
    configureMeasurement();
    loudness.reset();
    oversampler.reset();
    highestTruePeak = 0.0f;
    highestSamplePeak = 0.0f;
    meanSquare = 0.0;
    blocks = 0;
}

void NormalizeProcessor::setGain(double value)
{
    // The check follows the conversion to float, so a positive value too small for a float becomes
    // 0 and also ends as a gain of 1.
    const float g = static_cast<float>(value);
    // Silence, nothing above the gates or nothing selected give no finite
    // gain: the audio then stays as it is.
    gain = std::isfinite(g) && g > 0.0f ? g : 1.0f;
}

bool NormalizeProcessor::analyze(const Signal32& input, bool lastBlock)
{
    const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
    const int n = static_cast<int>(measured.size());
    const int channels = input.getNumOfChannels();
    const int length = input.getNumOfSamples();
    // The gain needs selected channels; measuring a block needs samples.
    const bool usable = n > 0 && configuredRate > 0.0;
    // Kept apart from usable because the last block may be empty: it adds nothing to the
    // measurement but must still set the gain.
    const bool measurable = usable && input.getData() != nullptr && length > 0;

    const Signal32* block = &input;
    // When the measured channels are exactly the input's, in order, the input is measured
    // directly. Channels 0 and 1 of a stereo block need no copy; channel 1 alone does.
    bool identity = n == channels;
    for (int k = 0; identity && k < n; ++k)
        identity = measured[size_t(k)] == k;
    if (measurable && !identity)
    {
        dynamics::prepareBlock(selected, n, length);
        for (int k = 0; k < n; ++k)
        {
            const int from = measured[size_t(k)];
            float* to = selected.getWritePointer(k);
            if (from < channels)
                std::memcpy(to, input.getReadPointer(from), sizeof(float) * size_t(length));
            else
                std::memset(to, 0, sizeof(float) * size_t(length));
        }
        block = &selected;
    }

    // Decibels to linear amplitude: -6 dB gives about 0.501 and -23 dB about 0.071.
    const double target = std::pow(10.0, static_cast<double>(targetLevel.getValue()) / 20.0);
    const double undefined = std::numeric_limits<double>::quiet_NaN();
    switch (method.getValue())
    {
        case Loudness:
            if (measurable)
                loudness.measure(*block);
            if (lastBlock)
            {
                // Stands in for a gate that is switched off, since no level lies below minus
                // infinity.
                const float minusInfinity = -std::numeric_limits<float>::infinity();
                const float absolute = absoluteGateOn.getValue() ? absoluteGate.getValue() : minusInfinity;
                const float relative = relativeGateOn.getValue() ? relativeGate.getValue() : minusInfinity;
                const double l = usable ? loudness.getIntegratedLoudness(absolute, relative) : undefined;
                // The difference in dB becomes a factor: a target of -23 and a measured -18 give
                // 10^(-5/20), about 0.56.
                setGain(std::pow(10.0, (static_cast<double>(targetLevel.getValue()) - l) / 20.0));
            }
            break;
        case TruePeak:
            if (measurable)
                highestTruePeak = std::max(highestTruePeak, oversampler.processPeak(*block));
            // The last samples' values lie in the filter's delay until now.
            if (lastBlock && usable)
                highestTruePeak = std::max(highestTruePeak, oversampler.flushPeak());
            if (lastBlock)
                setGain(usable ? target / static_cast<double>(highestTruePeak) : undefined);
            break;
        case SamplePeak:
            if (measurable)
                highestSamplePeak = std::max(highestSamplePeak, largestMagnitude(*block));
            // A target of 0.5 and a peak of 0.25 give a gain of 2. Silence divides by zero, and
            // setGain() turns the infinity into 1.
            if (lastBlock)
                setGain(usable ? target / static_cast<double>(highestSamplePeak) : undefined);
            break;
        case RmsAes17:
        case RmsMathematical:
            if (measurable)
            {
                float sum = 0.0f;
                for (int c = 0; c < block->getNumOfChannels(); ++c)
                {
                    const float* p = block->getReadPointer(c);
                    float channelSum = 0.0f;
                    for (int i = 0; i < length; ++i)
                        channelSum += p[i] * p[i];
                    sum += channelSum;
                }
                const double m = static_cast<double>(sum) / (double(block->getNumOfChannels()) * double(length));
                // Running mean over the blocks so far: 0.04 followed by 0.02 gives (1 * 0.04 +
                // 0.02) / 2 = 0.03. The count must rise only afterwards, as it is the weight of
                // the old mean.
                meanSquare = (double(blocks) * meanSquare + m) / double(blocks + 1);
                ++blocks;
            }
            if (lastBlock)
            {
                // The AES17 convention rates a full-scale sine at 0 dB. Its mean square is 0.5, so
                // the doubled form gives 1, while the plain root gives about 0.707.
                const double level = method.getValue() == RmsAes17 ? std::sqrt(2.0 * meanSquare) : std::sqrt(meanSquare);
                // Without a measured block the mean square is merely its starting value, so the
                // level counts as undefined and the gain becomes 1.
                setGain(usable && blocks > 0 ? target / level : undefined);
            }
            break;
        default: break;
    }
    return true;
}

Signal32 NormalizeProcessor::process(const Signal32& input, bool bypass)
{
    if (bypass || input.getData() == nullptr)
        return input;
    const int channels = input.getNumOfChannels();
    const int n = input.getNumOfSamples();
    dynamics::prepareBlock(output, channels, n);
    // One copy for the whole block, so its channels are scaled alike. The loop covers the input's
    // channels, not just the measured ones.
    const float g = gain;
    for (int c = 0; c < channels; ++c)
        vec::mulC(input.getReadPointer(c), g, output.getWritePointer(c), n);
    return output;
}

std::string NormalizeProcessor::getName() const
{
    return "Normalize";
}

UUID NormalizeProcessor::getUniqueIdentifier() const
{
    return m_uuid;
}

juce::Component* NormalizeProcessor::createUserInterface()
{
    return new NormalizeUI(this);
}
} // namespace velk::audio

/*
 * Applies a fade curve to the samples of a selected time range, tracking the playback position
 * from block to block. The selection comes from a property and is read again for each block, while
 * the position is set by reset or setProcessingPosition and moved on by process. All of these hold
 * the processing lock.
 */
#include "effects/creative/FadeProcessor.h"

#include "core/Range.h"
#include "dsp/dynamics/BlockBuffers.h"
#include "effects/creative/FadeUI.h"
#include "engine/ProcessorIdentifiers.h"

#include <cmath>
#include <cstring>
#include <numbers>
#include <optional>

namespace velk::audio
{
namespace
{
// The selection's time range, when property 3 holds one of that type; any
// other value counts as no selection.
std::optional<types::Range<long long>> selectedRange(const BaseAudioProcessor& processor)
{
    // Works on one fetched copy, so the type test and the read see the same value.
    const Variant value = processor.getVariant(3);
    if (!value.isType<types::Range<long long>>())
        return std::nullopt;
    return value.get<types::Range<long long>>();
}

} // namespace

const UUID FadeProcessor::m_uuid = processor_ids::FadeProcessor;

FadeProcessor::FadeProcessor()
{
    function.initialize("FadeFunction", "", Exponential, PowerSinusoidal, Exponential, 0);
    direction.initialize("FadeDirection", "", FadeIn, FadeOut, FadeOut, 0);
    range.initialize("Range", "dB", -112.0f, 0.0f, -40.0f, 2);
    setParameterSlot(FadeFunctionIndex, &function);
    setParameterSlot(FadeDirectionIndex, &direction);
    setParameterSlot(RangeIndex, &range);
    initializePresetHandling(this);
}

FadeProcessor::~FadeProcessor() = default;

bool FadeProcessor::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
    // The old formats have to be read before the base call replaces them. Setting an identical
    // format again then leaves the position where it is.
    const AudioFormat oldInput = getInputFormat(), oldOutput = getOutputFormat();
    const bool accepted = BaseAudioProcessor::setFormat(input, output);
    if (accepted && !(oldInput == input && oldOutput == output))
        reset();
    return accepted;
}

void FadeProcessor::reset()
{
    // setFormat calls this while already holding the lock, which works because the mutex is
    // recursive.
    const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
    const auto selection = selectedRange(*this);
    position = selection ? selection->start : 0;
}

void FadeProcessor::setProcessingPosition(int64_t samplePosition)
{
    const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
    position = samplePosition;
}

Signal32 FadeProcessor::process(const Signal32& input, bool bypass)
{
    if (bypass)
        return input;
    const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
    const auto selection = selectedRange(*this);
    if (!selection)
        return input;
    const int channels = input.getNumOfChannels(), n = input.getNumOfSamples();
    // With a selection of 1000 to 5000, position 1512 and 256 samples, offset is 512, length 4000
    // and next 1768.
    int64_t offset = 0, length = 0, next = 0;
    // A range whose distances do not fit is no usable selection.
    if (input.getData() == nullptr || __builtin_sub_overflow(position, selection->start, &offset)
        || __builtin_sub_overflow(selection->end, selection->start, &length)
        || __builtin_add_overflow(position, int64_t(n), &next))
        return input;
    // applyCurve works in place on output, so the input is copied there first.
    dynamics::prepareBlock(output, channels, n);
    for (int c = 0; c < channels; ++c)
        std::memcpy(output.getWritePointer(c), input.getReadPointer(c), sizeof(float) * size_t(n));
    applyCurve(static_cast<int>(function.getValue()), static_cast<int>(direction.getValue()), range.getValue(), offset,
               length, output);
    // The overflow test has already covered this sum. The position advances only for blocks that
    // went through the curve.
    position = next;
    return output;
}

std::string FadeProcessor::getName() const
{
    return "Fade";
}

UUID FadeProcessor::getUniqueIdentifier() const
{
    return m_uuid;
}

juce::Component* FadeProcessor::createUserInterface()
{
    return new FadeUI(this);
}
} // namespace velk::audio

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
    const Variant value = processor.getVariant(3);
    if (!value.isType<types::Range<long long>>())
        return std::nullopt;
    return value.get<types::Range<long long>>();
}

float gainAt(int function, double d, float b, float rangeDb)
{
    switch (function)
    {
        case FadeProcessor::Exponential:
            return (static_cast<float>(std::pow(static_cast<double>(b), 1.0 - d)) - b) / (1.0f - b);
        case FadeProcessor::Linear: return static_cast<float>(d);
        case FadeProcessor::Sinusoidal:
            return 0.5f - 0.5f * static_cast<float>(std::cos(d * std::numbers::pi));
        case FadeProcessor::Logarithmic:
        {
            const float df = static_cast<float>(d);
            return 1.0f - 20.0f * std::log10(df * (1.0f - b) + b) / rangeDb;
        }
        case FadeProcessor::PowerLinear: return static_cast<float>(std::sqrt(d));
        case FadeProcessor::PowerSinusoidal:
            return std::sqrt(0.5f - 0.5f * static_cast<float>(std::cos(d * std::numbers::pi)));
        default: return 1.0f;
    }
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

void FadeProcessor::applyCurve(int fadeFunction, int fadeDirection, float rangeDb, int64_t start, int64_t length,
                               Signal32& block)
{
    if (length <= 0)
        return;
    const float b = static_cast<float>(std::pow(10.0, static_cast<double>(rangeDb) / 20.0));
    const double x = static_cast<double>(start) / static_cast<double>(length);
    const bool fadeIn = fadeDirection == FadeIn;
    double d = fadeIn ? x : 1.0 - x;
    const double step = (fadeIn ? 1.0 : -1.0) / static_cast<double>(length);
    block.ensureUnique();
    if (b == 1.0f && (fadeFunction == Exponential || fadeFunction == Logarithmic))
        fadeFunction = Linear;
    const int n = block.getNumOfSamples();
    const int channels = block.getNumOfChannels();
    if (n <= 0 || channels <= 0 || block.getData() == nullptr)
        return;
    float* const* rows = block.getWritePointers();
    for (int i = 0; i < n; ++i)
    {
        float g = gainAt(fadeFunction, d, b, rangeDb);
        // Outside the fade some curves give no number at all.
        g = std::isnan(g) ? 0.0f : std::min(g, 1.0f);
        if (g < 0.0f)
            g = 0.0f;
        for (int c = 0; c < channels; ++c)
            rows[c][i] *= g;
        d += step;
    }
}

bool FadeProcessor::setFormat(const AudioFormat& input, const AudioFormat& output)
{
    const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
    const AudioFormat oldInput = getInputFormat(), oldOutput = getOutputFormat();
    const bool accepted = BaseAudioProcessor::setFormat(input, output);
    if (accepted && !(oldInput == input && oldOutput == output))
        reset();
    return accepted;
}

void FadeProcessor::reset()
{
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
    int64_t offset = 0, length = 0, next = 0;
    // A range whose distances do not fit is no usable selection.
    if (input.getData() == nullptr || __builtin_sub_overflow(position, selection->start, &offset)
        || __builtin_sub_overflow(selection->end, selection->start, &length)
        || __builtin_add_overflow(position, int64_t(n), &next))
        return input;
    dynamics::prepareBlock(output, channels, n);
    for (int c = 0; c < channels; ++c)
        std::memcpy(output.getWritePointer(c), input.getReadPointer(c), sizeof(float) * size_t(n));
    applyCurve(static_cast<int>(function.getValue()), static_cast<int>(direction.getValue()), range.getValue(), offset,
               length, output);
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

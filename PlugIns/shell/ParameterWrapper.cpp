/*
 * Translates between the host's 0 .. 1 values and the processor's own units, in both directions.
 * Host writes go through setValue to the processor, and reads fetch the processor's current value.
 * Changes made in the processor come back through the listener callbacks, which pass values on to
 * the host only during a gesture. The conversions share the range that update() caches, so it must
 * be refreshed whenever the processor's range changes.
 */
#include "PlugIns/shell/ParameterWrapper.h"

#include "core/audio/ProcessorParameter.h"

#include <cmath>

namespace velk
{
ParameterWrapper::ParameterWrapper(std::shared_ptr<audio::BaseAudioProcessor> p, int i)
    : juce::AudioProcessorParameterWithID(juce::ParameterID("p" + juce::String(i), 1),
                                          juce::String::fromUTF8(p->getParameterDescription(i).name.c_str())),
      processor(std::move(p)), index(i)
{
    // The range is filled before the listener is registered, so a callback never finds it unset.
    update();
    processor->addListener(this, true);
}

ParameterWrapper::~ParameterWrapper()
{
    processor->removeListener(this);
}

void ParameterWrapper::update()
{
    description = processor->getParameterDescription(index);
    float low = 0.0f, high = 0.0f;
    processor->getParameterRange(index, low, high);
    // Logarithms need both bounds above 0; otherwise the range stays linear.
    const bool log = description.scale == audio::ProcessorParameter::Logarithmic && low > 0.0f && high > 0.0f;
    if (log)
    {
        // The cached bounds are the logarithms themselves: 20 .. 20000 is stored as about 1.301 ..
        // 4.301.
        low = std::log10(low);
        high = std::log10(high);
    }
    minimum.store(low);
    maximum.store(high);
    logarithmic.store(log);
}

float ParameterWrapper::toNormalised(float value) const
{
    const float low = minimum.load(), high = maximum.load();
    // Written as a negation so that a NaN bound is caught along with an empty or reversed range,
    // before the division.
    if (!(high > low))
        return 0.0f;
    const float w = logarithmic.load() ? std::log10(value) : value;
    // With 20 .. 20000 logarithmic, 200 gives (2.301 - 1.301) / 3, about 0.333; fromNormalised
    // reverses this.
    return (w - low) / (high - low);
}

float ParameterWrapper::fromNormalised(float normalised) const
{
    const float low = minimum.load(), high = maximum.load();
    if (!(high > low))
        return low;
    const float w = low + normalised * (high - low);
    return logarithmic.load() ? std::pow(10.0f, w) : w;
}

float ParameterWrapper::getValue() const
{
    return toNormalised(processor->getParameterValue(index));
}

void ParameterWrapper::setValue(float normalised)
{
    // Passing this as the sender lets parameterChanged recognise the host's own change and not
    // send it back.
    processor->setParameterValue(index, fromNormalised(normalised), this, true);
}

float ParameterWrapper::getDefaultValue() const
{
    return toNormalised(description.defaultValue);
}

juce::String ParameterWrapper::getName(int maximumLength) const
{
    if (maximumLength <= 0)
        return {};
    return juce::String::fromUTF8(description.name.c_str()).substring(0, maximumLength);
}

juce::String ParameterWrapper::getLabel() const
{
    return juce::String::fromUTF8(description.unit.c_str());
}

int ParameterWrapper::getNumSteps() const
{
    if (!isDiscrete())
        return juce::AudioProcessorParameter::getNumSteps();
    // Both ends count as steps: a range of 0 .. 3 has 4.
    return int(audio::roundHalfEven(description.maxValue - description.minValue)) + 1;
}

bool ParameterWrapper::isDiscrete() const
{
    return description.isDiscrete;
}

juce::String ParameterWrapper::getText(float normalised, int maximumLength) const
{
    const auto text = juce::String::fromUTF8(processor->formatParameterValue(index, fromNormalised(normalised)).c_str());
    // A length of 0 or less means no limit here, whereas getName returns an empty text for it.
    return maximumLength > 0 ? text.substring(0, maximumLength) : text;
}

float ParameterWrapper::getValueForText(const juce::String& text) const
{
    return toNormalised(text.getFloatValue());
}

bool ParameterWrapper::isAutomatable() const
{
    return description.isAutomatable;
}

bool ParameterWrapper::isMetaParameter() const
{
    return description.isMetaParameter;
}

void ParameterWrapper::parameterChanged(int i, float value, const void* sender)
{
    // Outside a gesture nothing is sent; changes that came from the host or from the processor
    // itself are dropped too.
    if (!gestureActive.load() || i != index || sender == this || sender == processor.get())
        return;
    sendValueChangedMessageToListeners(toNormalised(value));
}

void ParameterWrapper::parameterStartGesture(int i)
{
    if (i != index)
        return;
    // The host hears of the gesture before the flag lets any value through.
    beginChangeGesture();
    gestureActive.store(true);
}

void ParameterWrapper::parameterEndGesture(int i)
{
    if (i != index)
        return;
    endChangeGesture();
    gestureActive.store(false);
}

void ParameterWrapper::formatChanged(const audio::AudioFormat&, const audio::AudioFormat&)
{
    // Reads the range again, so that later conversions use the one valid for the new format.
    update();
}
} // namespace velk

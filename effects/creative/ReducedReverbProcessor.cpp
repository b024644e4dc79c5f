#include "effects/creative/ReducedReverbProcessor.h"

#include "effects/creative/ReverbUI.h"
#include "engine/ProcessorIdentifiers.h"

namespace velk::audio
{
const UUID ReverbProcessor::m_uuid = processor_ids::ReverbProcessor;

namespace
{
// Makes value the parameter's default and its value.
template <typename T>
void setDefault(BaseAudioProcessor& processor, ProcessorParameter* parameter, int index, T value)
{
    if (auto* typed = dynamic_cast<TypedProcessorParameter<T>*>(parameter))
        typed->m_defaultValue.store(value);
    processor.setParameterValue(index, float(value), nullptr, false);
}
} // namespace

ReverbProcessor::ReverbProcessor()
{
    setDefault(*this, m_parameters[Algorithm], Algorithm, ReverbAlgorithm::LegacyHall);
    for (int index : {37, 40, 49, 53})
        setDefault(*this, m_parameters[size_t(index)], index, true);
    // The preset tree and the A/B slots start from these defaults, under
    // this name.
    initializePresetHandling(this);
}

ReverbProcessor::~ReverbProcessor() = default;

juce::Component* ReverbProcessor::createUserInterface()
{
    return new ReverbUI(this);
}

UUID ReverbProcessor::getUniqueIdentifier() const
{
    return m_uuid;
}
} // namespace velk::audio

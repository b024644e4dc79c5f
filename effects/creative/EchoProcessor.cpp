/*
 * Gives the echo algorithm its identifier, preset handling and editor; each createUserInterface
 * call allocates a new panel that works on this processor.
 */
#include "effects/creative/EchoProcessor.h"

#include "effects/creative/EchoUI.h"
#include "engine/ProcessorIdentifiers.h"

namespace velk::audio
{
const UUID EchoProcessor::m_uuid = processor_ids::EchoProcessor;

EchoProcessor::EchoProcessor()
{
    initializePresetHandling(this);
}

EchoProcessor::~EchoProcessor() = default;

juce::Component* EchoProcessor::createUserInterface()
{
    return new EchoUI(this);
}

UUID EchoProcessor::getUniqueIdentifier() const
{
    return m_uuid;
}
} // namespace velk::audio

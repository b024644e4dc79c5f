/*
 * Turns the dither algorithm into an effect: it supplies a fixed identifier, sets up preset
 * handling during construction and makes a new panel on request.
 */
#include "effects/creative/DitherProcessor.h"

#include "effects/creative/DitherUI.h"
#include "engine/ProcessorIdentifiers.h"

namespace velk::audio
{
const UUID DitherProcessor::m_uuid = processor_ids::DitherProcessor;

DitherProcessor::DitherProcessor()
{
    initializePresetHandling(this);
}

DitherProcessor::~DitherProcessor() = default;

UUID DitherProcessor::getUniqueIdentifier() const
{
    return m_uuid;
}

juce::Component* DitherProcessor::createUserInterface()
{
    return new DitherUI(this);
}
} // namespace velk::audio

/*
 * Joins the emphasis filter to preset handling and a panel: construction registers the object for
 * presets, and each request for an interface creates a new SpindraUI bound to it.
 */
#include "effects/creative/SpindraProcessor.h"

#include "effects/creative/SpindraUI.h"
#include "engine/ProcessorIdentifiers.h"

namespace velk::audio
{
const UUID SpindraProcessor::m_uuid = processor_ids::SpindraProcessor;

SpindraProcessor::SpindraProcessor()
{
    initializePresetHandling(this);
}

SpindraProcessor::~SpindraProcessor() = default;

UUID SpindraProcessor::getUniqueIdentifier() const
{
    return m_uuid;
}

juce::Component* SpindraProcessor::createUserInterface()
{
    return new SpindraUI(this);
}
} // namespace velk::audio

/*
 * Gives the inherited modulation algorithm an identifier, sets up its preset handling on
 * construction and creates a new panel, bound to this processor, on each request.
 */
#include "effects/creative/ModulateProcessor.h"

#include "effects/creative/ModulateUI.h"
#include "engine/ProcessorIdentifiers.h"

namespace velk::audio
{
const UUID ModulateProcessor::m_uuid = processor_ids::ModulateProcessor;

ModulateProcessor::ModulateProcessor()
{
    initializePresetHandling(this);
}

ModulateProcessor::~ModulateProcessor() = default;

UUID ModulateProcessor::getUniqueIdentifier() const
{
    return m_uuid;
}

juce::Component* ModulateProcessor::createUserInterface()
{
    return new ModulateUI(this);
}
} // namespace velk::audio

/*
 * Gives the pitch algorithm its name, identifier, preset handling and editor panel.
 */
#include "effects/creative/HarmonizeProcessor.h"

#include "effects/creative/HarmonizeUI.h"
#include "engine/ProcessorIdentifiers.h"

namespace velk::audio
{
const UUID HarmonizeProcessor::m_uuid = processor_ids::HarmonizeProcessor;

HarmonizeProcessor::HarmonizeProcessor()
{
    initializePresetHandling(this);
}

HarmonizeProcessor::~HarmonizeProcessor() = default;

std::string HarmonizeProcessor::getName() const
{
    return "Harmonize";
}

UUID HarmonizeProcessor::getUniqueIdentifier() const
{
    return m_uuid;
}

juce::Component* HarmonizeProcessor::createUserInterface()
{
    // Each call makes a new panel and keeps no pointer to it, so the caller owns it.
    return new HarmonizeUI(this);
}
} // namespace velk::audio

/*
 * Connects the limiter to its identifier, its preset handling and its panel, which is created anew
 * on each request and not kept here.
 */
#include "effects/dynamics/LimiterProcessor.h"

#include "effects/dynamics/LimiterUI.h"
#include "engine/ProcessorIdentifiers.h"

namespace velk::audio
{
const UUID LimitProcessor::m_uuid = processor_ids::LimitProcessor;

LimitProcessor::LimitProcessor()
{
    initializePresetHandling(this);
}

LimitProcessor::~LimitProcessor() = default;

UUID LimitProcessor::getUniqueIdentifier() const
{
    return m_uuid;
}

juce::Component* LimitProcessor::createUserInterface()
{
    return new LimitUI(this);
}
} // namespace velk::audio

#include "effects/dynamics/TierloProcessor.h"

#include "effects/dynamics/TierloUI.h"
#include "engine/ProcessorIdentifiers.h"

namespace velk::audio
{
const UUID TierloProcessor::m_uuid = processor_ids::TierloProcessor;

TierloProcessor::TierloProcessor()
{
    initializePresetHandling(this);
}

TierloProcessor::~TierloProcessor() = default;

UUID TierloProcessor::getUniqueIdentifier() const
{
    return m_uuid;
}

juce::Component* TierloProcessor::createUserInterface()
{
    return new TierloUI(this);
}
} // namespace velk::audio

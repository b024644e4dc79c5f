/*
 * Turns the chorus algorithm into an effect with its own identity: it supplies a fixed identifier,
 * sets up preset handling during construction and makes a new panel on request.
 */
#include "effects/creative/ChorusProcessor.h"

#include "effects/creative/ChorusUI.h"
#include "engine/ProcessorIdentifiers.h"

namespace velk::audio
{
const UUID PlurivoProcessor::m_uuid = processor_ids::PlurivoProcessor;

PlurivoProcessor::PlurivoProcessor()
{
    initializePresetHandling(this);
}

PlurivoProcessor::~PlurivoProcessor() = default;

juce::Component* PlurivoProcessor::createUserInterface()
{
    return new PlurivoUI(this);
}

UUID PlurivoProcessor::getUniqueIdentifier() const
{
    return m_uuid;
}
} // namespace velk::audio

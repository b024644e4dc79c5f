/*
 * Counts the panels showing the side-chain spectrum and keeps analyzerEnabled true while the count
 * is above zero, so each add needs one remove.
 */
#include "effects/dynamics/DynamicsProcessor.h"

#include "effects/dynamics/DynamicsUI.h"
#include "engine/ProcessorIdentifiers.h"

namespace velk::audio
{
const UUID DynamicsProcessor::m_uuid = processor_ids::DynamicsProcessor;

DynamicsProcessor::DynamicsProcessor()
{
    initializePresetHandling(this);
}

DynamicsProcessor::~DynamicsProcessor() = default;

UUID DynamicsProcessor::getUniqueIdentifier() const
{
    return m_uuid;
}

void DynamicsProcessor::addSpectrumViewer()
{
    analyzerEnabled = ++spectrumViewers > 0;
}

void DynamicsProcessor::removeSpectrumViewer()
{
    // A remove without an add leaves zero, so the next add still enables analysis.
    spectrumViewers = spectrumViewers > 0 ? spectrumViewers - 1 : 0;
    analyzerEnabled = spectrumViewers > 0;
}

juce::Component* DynamicsProcessor::createUserInterface()
{
    return new DynamicsUI(this);
}
} // namespace velk::audio

/*
 * Gives both equalizers their identifiers, preset handling and panels, while the signal processing
 * stays in the FIR base class; the reduced one also fixes its phase mode before its presets are
 * set up.
 */
#include "effects/dynamics/EqualizerProcessors.h"

#include "effects/dynamics/EqualizerPanel.h"
#include "engine/ProcessorIdentifiers.h"

namespace velk::audio
{
const UUID EqualizeProcessor::m_uuid = processor_ids::EqualizeProcessor;
const UUID RodezivuRuvavProcessor::m_uuid = processor_ids::RodezivuRuvavProcessor;

EqualizeProcessor::EqualizeProcessor()
{
    initializePresetHandling(this);
}

EqualizeProcessor::~EqualizeProcessor() = default;

UUID EqualizeProcessor::getUniqueIdentifier() const
{
    return m_uuid;
}

juce::Component* EqualizeProcessor::createUserInterface()
{
    // No pointer to the panel is kept here, so its lifetime is left to the caller.
    return new EqualizeUI(this);
}

RodezivuRuvavProcessor::RodezivuRuvavProcessor()
{
    // Minimum phase for good; the two slots then stay empty, so hosts, states
    // and presets neither see nor change them.
    BaseAudioProcessor::setParameterValue(PhaseModeIndex, float(MinimumPhase), nullptr, true);
    // The value is written above while the slot still holds its parameter; emptying the slot first
    // would reverse that.
    setParameterSlot(PhaseModeIndex, nullptr);
    setParameterSlot(LatencyIndex, nullptr);
    // Comes last, so preset handling starts with the two slots already empty.
    initializePresetHandling(this);
}

RodezivuRuvavProcessor::~RodezivuRuvavProcessor() = default;

std::string RodezivuRuvavProcessor::getName() const
{
    return "Rodezivu Ruvav";
}

UUID RodezivuRuvavProcessor::getUniqueIdentifier() const
{
    return m_uuid;
}

juce::Component* RodezivuRuvavProcessor::createUserInterface()
{
    return new RodezivuRuvavUI(this);
}
} // namespace velk::audio

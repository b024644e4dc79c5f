#pragma once

// The equalizer effects: the full twelve-band equalizer and the reduced one,
// which always works in minimum phase and hides the phase mode and latency
// parameters. Both are the FIR equalizer with presets and a panel.

#include "core/UUID.h"
#include "dsp/dynamics/FirEqualizer.h"
#include "ui/panels/ProcessorSettingsManager.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace velk::audio
{
class EqualizeProcessor : public FirEqualizer, public velk::ProcessorSettingsManager
{
public:
    static const UUID m_uuid;

    EqualizeProcessor();
    ~EqualizeProcessor() override;

    UUID getUniqueIdentifier() const override;
    bool hasUserInterface() const override { return true; }
    juce::Component* createUserInterface() override;
};

class RodezivuRuvavProcessor : public FirEqualizer, public velk::ProcessorSettingsManager
{
public:
    static const UUID m_uuid;

    RodezivuRuvavProcessor();
    ~RodezivuRuvavProcessor() override;

    std::string getName() const override;
    UUID getUniqueIdentifier() const override;
    bool hasUserInterface() const override { return true; }
    juce::Component* createUserInterface() override;
};
} // namespace velk::audio

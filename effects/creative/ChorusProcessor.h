#pragma once

// The chorus "Plurivo" as an effect: the chorus algorithm with presets.

#include "core/UUID.h"
#include "dsp/dynamics/Chorus.h"
#include "ui/panels/ProcessorSettingsManager.h"

namespace velk::audio
{
class PlurivoProcessor : public Chorus, public velk::ProcessorSettingsManager
{
public:
    static const UUID m_uuid;

    PlurivoProcessor();
    ~PlurivoProcessor() override;

    UUID getUniqueIdentifier() const override;
    bool hasUserInterface() const override { return true; }
    juce::Component* createUserInterface() override;
};
} // namespace velk::audio

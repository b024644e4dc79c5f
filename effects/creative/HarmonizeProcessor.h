#pragma once

// The harmonizer: up to four re-pitched voices of the pitch algorithm, with
// presets and its panel.

#include "core/UUID.h"
#include "dsp/dynamics/PitchScaleModification.h"
#include "ui/panels/ProcessorSettingsManager.h"

namespace velk::audio
{
class HarmonizeProcessor : public PitchScaleModification, public velk::ProcessorSettingsManager
{
public:
    static const UUID m_uuid;

    HarmonizeProcessor();
    ~HarmonizeProcessor() override;

    std::string getName() const override;
    UUID getUniqueIdentifier() const override;
    bool hasUserInterface() const override { return true; }
    juce::Component* createUserInterface() override;
};
} // namespace velk::audio

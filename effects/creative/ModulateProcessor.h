#pragma once

// The flanger and phaser as an effect: the modulation algorithm with presets
// and its panel.

#include "core/UUID.h"
#include "dsp/dynamics/Modulation.h"
#include "ui/panels/ProcessorSettingsManager.h"

namespace velk::audio
{
class ModulateProcessor : public Modulation, public velk::ProcessorSettingsManager
{
public:
    static const UUID m_uuid;

    ModulateProcessor();
    ~ModulateProcessor() override;

    UUID getUniqueIdentifier() const override;
    bool hasUserInterface() const override { return true; }
    juce::Component* createUserInterface() override;
};
} // namespace velk::audio

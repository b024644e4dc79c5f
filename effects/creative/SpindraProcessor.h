#pragma once

// The record emphasis filter as an effect: the emphasis algorithm with presets
// and its panel.

#include "core/UUID.h"
#include "dsp/dynamics/Spindra.h"
#include "ui/panels/ProcessorSettingsManager.h"

namespace velk::audio
{
class SpindraProcessor : public Spindra, public velk::ProcessorSettingsManager
{
public:
    static const UUID m_uuid;

    SpindraProcessor();
    ~SpindraProcessor() override;

    UUID getUniqueIdentifier() const override;
    bool hasUserInterface() const override { return true; }
    juce::Component* createUserInterface() override;
};
} // namespace velk::audio

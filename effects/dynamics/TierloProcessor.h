#pragma once

// The multiband compressor effect: the algorithm with its identifier,
// presets, settings undo and A/B comparison, and its panel.

#include "core/UUID.h"
#include "dsp/dynamics/Tierlo.h"
#include "ui/panels/ProcessorSettingsManager.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace velk::audio
{
class TierloProcessor : public Tierlo, public velk::ProcessorSettingsManager
{
public:
    static const UUID m_uuid;

    TierloProcessor();
    ~TierloProcessor() override;

    UUID getUniqueIdentifier() const override;
    bool hasUserInterface() const override { return true; }
    juce::Component* createUserInterface() override;
    // A preset's crossovers load in order, as a saved state's do.
    void presetParametersLoaded() override { orderCrossovers(); }
};
} // namespace velk::audio

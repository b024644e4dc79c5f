#pragma once

// The limiter effect: the look-ahead limiter with its identifier, presets,
// settings undo and A/B comparison, and its panel.

#include "core/UUID.h"
#include "dsp/dynamics/Limiter.h"
#include "ui/panels/ProcessorSettingsManager.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace velk::audio
{
class LimitProcessor : public Limiter, public velk::ProcessorSettingsManager
{
public:
    static const UUID m_uuid;

    LimitProcessor();
    ~LimitProcessor() override;

    UUID getUniqueIdentifier() const override;
    bool hasUserInterface() const override { return true; }
    juce::Component* createUserInterface() override;
};
} // namespace velk::audio

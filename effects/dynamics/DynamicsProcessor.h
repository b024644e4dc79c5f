#pragma once

// The compressor/expander effect: the algorithm with its identifier, presets,
// settings undo and A/B comparison, and its panel.

#include "core/UUID.h"
#include "dsp/dynamics/Dynamics.h"
#include "ui/panels/ProcessorSettingsManager.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace velk::audio
{
class DynamicsProcessor : public Dynamics, public velk::ProcessorSettingsManager
{
public:
    static const UUID m_uuid;

    DynamicsProcessor();
    ~DynamicsProcessor() override;

    UUID getUniqueIdentifier() const override;
    bool hasUserInterface() const override { return true; }
    juce::Component* createUserInterface() override;

    // Panels that show the side-chain spectrum count themselves in and out;
    // the algorithm analyses while at least one looks (message thread).
    void addSpectrumViewer();
    void removeSpectrumViewer();
    int getNumSpectrumViewers() const noexcept { return spectrumViewers; }

private:
    int spectrumViewers = 0;
};
} // namespace velk::audio

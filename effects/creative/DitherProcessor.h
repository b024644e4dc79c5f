#pragma once

// Word-length reduction as an effect: the dither algorithm with presets and
// its panel. The panel's resolution box also writes property 5, from which
// the apply task sets the clip's sample format.

#include "core/UUID.h"
#include "dsp/dynamics/Dithering.h"
#include "ui/panels/ProcessorSettingsManager.h"

namespace velk::audio
{
class DitherProcessor : public Dithering, public velk::ProcessorSettingsManager
{
public:
    static const UUID m_uuid;

    DitherProcessor();
    ~DitherProcessor() override;

    UUID getUniqueIdentifier() const override;
    bool hasUserInterface() const override { return true; }
    juce::Component* createUserInterface() override;
};
} // namespace velk::audio

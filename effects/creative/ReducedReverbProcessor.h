#pragma once

// The reduced reverb: the algorithmic reverb binding under its own name and
// identifier, starting (and resetting) to the "Legacy Hall" algorithm with
// the output equalizer's low cut, low shelf, high shelf and high cut on.

#include "effects/creative/HalvaneProcessor.h"

namespace velk::audio
{
class ReverbProcessor : public HalvaneProcessor
{
public:
    static const UUID m_uuid;

    ReverbProcessor();
    ~ReverbProcessor() override;

    std::string getName() const override { return "Reverb"; }
    UUID getUniqueIdentifier() const override;
    juce::Component* createUserInterface() override;
};
} // namespace velk::audio

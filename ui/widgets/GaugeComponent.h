#pragma once

// A vertical bar gauge with one marker line. The owner sets the four values
// and the two colours and repaints.

#include <juce_gui_basics/juce_gui_basics.h>

namespace velk
{
class GaugeComponent : public juce::Component
{
public:
    enum ColourIds
    {
        barColourId = 0x2001d00,
        backgroundColourId = 0x2001d01
    };

    void paint(juce::Graphics& g) override;
    void resized() override {}

    double value = 0.0;
    float markerValue = 0.0f;
    double minimum = 0.0, maximum = 1.0;
};
} // namespace velk

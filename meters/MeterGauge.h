#pragma once

// A vertical bar gauge with a peak mark over a value range, for the
// loudness meter: the bar rises from the bottom to the value.

#include <juce_gui_basics/juce_gui_basics.h>

#include <limits>

namespace velk
{
class MeterGauge : public juce::Component
{
public:
    enum ColourIds
    {
        barColourId = 0x2001d00,
        backgroundColourId = 0x2001d01
    };

    MeterGauge();

    void setRange(double minimum, double maximum);
    // Each repaints only when it changes the gauge.
    void setValue(float newValue);
    void setPeak(float newPeak);
    float getValue() const { return value; }
    float getPeak() const { return peak; }

    void paint(juce::Graphics& g) override;

private:
    // 0 at the bottom of the range, 1 at its top, not limited.
    float position(float v) const;

    double minimum = 0.0, maximum = 1.0;
    float value = -std::numeric_limits<float>::infinity();
    float peak = -std::numeric_limits<float>::infinity();
};
} // namespace velk

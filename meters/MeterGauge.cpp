/*
 * The setters store a number and ask for a repaint; paint turns value and peak into heights
 * through position and limits them to the component.
 */
#include "meters/MeterGauge.h"

#include <cmath>

namespace velk
{
MeterGauge::MeterGauge()
{
    setColour(backgroundColourId, juce::Colours::white.withAlpha(juce::uint8(0x1a)));
    setColour(barColourId, juce::Colours::steelblue);
}

void MeterGauge::setRange(double newMinimum, double newMaximum)
{
    minimum = newMinimum;
    maximum = newMaximum;
    repaint();
}

void MeterGauge::setValue(float newValue)
{
    // NaN differs from itself, so the second test stops a repeated NaN from repainting.
    if (newValue == value || (std::isnan(newValue) && std::isnan(value)))
        return;
    value = newValue;
    repaint();
}

void MeterGauge::setPeak(float newPeak)
{
    if (newPeak == peak || (std::isnan(newPeak) && std::isnan(peak)))
        return;
    peak = newPeak;
    repaint();
}

float MeterGauge::position(float v) const
{
    // An empty or reversed range, NaN and minus infinity all count as the bottom, which also
    // avoids dividing by a zero span.
    if (!(maximum > minimum) || !(v > -std::numeric_limits<float>::infinity()))
        return 0.0f;
    return float((double(v) - minimum) / (maximum - minimum));
}

void MeterGauge::paint(juce::Graphics& g)
{
    const float w = float(getWidth()), h = float(getHeight());
    g.setColour(findColour(backgroundColourId));
    g.fillRect(0.0f, 0.0f, w, h);
    g.setColour(findColour(barColourId));
    const float top = h * (1.0f - juce::jlimit(0.0f, 1.0f, position(value)));
    g.fillRect(0.0f, top, w, h - top);
    if (peak > -std::numeric_limits<float>::infinity())
    {
        const float y = h * (1.0f - juce::jlimit(0.0f, 1.0f, position(peak)));
        // Keeps the mark inside: at height 100, a peak at the bottom is drawn from 98, not 99.
        g.fillRect(0.0f, juce::jlimit(0.0f, std::max(h - 2.0f, 0.0f), y - 1.0f), w, 2.0f);
    }
}
} // namespace velk

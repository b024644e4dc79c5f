#pragma once

// The phase relation of the two front channels: a fading goniometer picture
// (mid up, side across) and a smoothed correlation bar from -1 to +1.

#include "meters/BaseAnalyzer.h"

#include "ui/graphs/Axis.h"

#include <memory>
#include <vector>

namespace velk
{
class CorrelationMeter : public BaseAnalyzer
{
public:
    CorrelationMeter();
    ~CorrelationMeter() override;

    void reset() override;
    bool analyze(const audio::Signal32& block, long long time) override;
    void resized() override;
    void paint(juce::Graphics& g) override;
    void paintLissajousAxis(const juce::Colour& fill);

    juce::Rectangle<float> lissajousArea;
    juce::Rectangle<float> correlationBarArea;
    std::unique_ptr<Axis> axis;
    juce::Image lissajousImage;
    juce::Image dotMask;
    juce::Colour backgroundColour;
    juce::Colour frameColour;
    juce::Colour lissajousColour;
    juce::Colour negativeCorrelationColour;
    juce::Colour positiveCorrelationColour;
    float correlation = 0.0f;

private:
    void fadeLissajousImage(juce::uint8 alpha);
    void paintLissajousLines();
    // The mask pixels set by the last block.
    std::vector<juce::Point<int>> dots;
    // One row of the fading coat's bytes, for coatAlpha.
    std::vector<juce::uint8> coatRow;
    int coatAlpha = -1;
};
} // namespace velk

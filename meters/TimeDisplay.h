#pragma once

// The play or cursor position in large digits, in the documents' time format,
// scaled to fill the panel.

#include "meters/BaseAnalyzer.h"

namespace velk
{
class TimeDisplay : public BaseAnalyzer
{
public:
    TimeDisplay();
    ~TimeDisplay() override;

    bool analyze(const audio::Signal32& block, long long time) override;
    void onTimeStampChanged(long long position) override;
    void paint(juce::Graphics& g) override;
    void colourChanged() override;

    // The font height paint uses for the text at the panel's size.
    float getFontHeight(const juce::String& text) const;

    juce::Colour backgroundColour;
};
} // namespace velk

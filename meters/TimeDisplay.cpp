/*
 * Draws the analyzer's current time stamp as one line of white text, as tall as the panel allows.
 * The audio passed in is ignored: a new time stamp asks for a repaint, and paint formats whatever
 * stamp it then loads.
 */
#include "meters/TimeDisplay.h"

#include "ui/themes/BaseTheme.h"

#include <algorithm>

namespace velk
{
TimeDisplay::TimeDisplay()
{
    backgroundColour = juce::Colour();
    dockName = "Time Display";
    setName(juce::translate("Time Display"));
    backgroundColour = findColour(BaseTheme::displayColourId);
}

TimeDisplay::~TimeDisplay()
{
    stopTimer();
}

bool TimeDisplay::analyze(const audio::Signal32&, long long)
{
    return true;
}

void TimeDisplay::onTimeStampChanged(long long)
{
    repaint();
}

void TimeDisplay::colourChanged()
{
    backgroundColour = findColour(BaseTheme::displayColourId);
}

float TimeDisplay::getFontHeight(const juce::String& text) const
{
    // Text width grows in step with font height, so the width at height 1 gives the limit: in a
    // 200 by 50 panel a unit width of 5 allows 40, and 0.9 of that is 36.
    const float unitWidth = juce::Font(1.0f).getStringWidthFloat(text);
    const float w = float(getWidth()), h = float(getHeight());
    return 0.9f * (unitWidth > 0.0f ? std::min(h, w / unitWidth) : h);
}

void TimeDisplay::paint(juce::Graphics& g)
{
    g.fillAll(backgroundColour);
    const juce::String text = TimeString::format(timeStamp.load(), format.sampleRate, timeFormat, false);
    g.setColour(juce::Colours::white);
    g.setFont(juce::Font(getFontHeight(text)));
    g.drawFittedText(text, getLocalBounds(), juce::Justification::centred, 1, 0.0f);
}
} // namespace velk

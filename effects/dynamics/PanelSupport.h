#pragma once

// Pieces the equalizer and de-esser panels share: their labels and their
// vector icons.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace velk::audio::panelsupport
{
// A timer that calls a function (for panels whose base keeps its own timer
// private).
class PollTimer : public juce::Timer
{
public:
    explicit PollTimer(std::function<void()> f) : tick(std::move(f)) {}
    ~PollTimer() override { stopTimer(); }
    void timerCallback() override { tick(); }

private:
    std::function<void()> tick;
};

// 13 pt regular, not editable, black text on a transparent editor.
void setUpLabel(juce::Label& label, const juce::String& text, juce::Justification justification);

// Icons drawn in the button's text colour.
std::unique_ptr<juce::Drawable> headsetIcon();
// The response shape of an equalizer filter type (its parameter value).
std::unique_ptr<juce::Drawable> filterTypeIcon(int type);
// Two overlapping rings: both channels.
std::unique_ptr<juce::Drawable> bothChannelsIcon();
std::unique_ptr<juce::Drawable> plusIcon();
std::unique_ptr<juce::Drawable> crossIcon();
std::unique_ptr<juce::Drawable> chevronIcon(bool pointsRight);
} // namespace velk::audio::panelsupport

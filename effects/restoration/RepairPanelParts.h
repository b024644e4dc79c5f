#pragma once

// What the repair panels share: their icons, the set-up of their labels,
// knobs and buttons, and the on/off button step.

#include "core/audio/BaseAudioProcessor.h"
#include "ui/panels/ProcessorParameterSlider.h"
#include "ui/widgets/IconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace velk::audio::repairpanel
{
// Vector icons drawn in white; the buttons recolour them.
extern const char* const soloIcon;      // 128 x 96
extern const char* const midSideIcon;   // 96 x 64
extern const char* const lowCutIcon;    // 128 x 64
extern const char* const highCutIcon;   // 128 x 64
extern const char* const detectIcon;    // a crosshair
extern const char* const linkIcon;      // a chain link
extern const char* const oddHarmonicsIcon;
extern const char* const notchIcon;
extern const char* const scopeIcon;

// A 13-point "Regular" label (or bold at another height), not editable.
void setUpLabel(juce::Component& parent, juce::Label& label, const char* name, const char* text,
                juce::Justification justification, float height = 13.0f, bool bold = false);

enum class KnobStyle
{
    rotary,         // turned by vertical drags, value box below
    linearVertical, // value box below
    linearHorizontal // value box to the right
};
// Style, an editable value box of the given size, tooltip, listener; shown.
void setUpSlider(juce::Component& parent, ProcessorParameterSlider& slider, KnobStyle style, int boxWidth,
                 int boxHeight, const char* tooltip, juce::Slider::Listener* listener);

// Icon, caption (drawn only with showText), tooltip and listener; shown.
void setUpIconButton(juce::Component& parent, IconButton& button, const char* caption, const char* svg,
                     bool showText, juce::Button::Listener* listener);

// An icon button flips its own state; the new state goes into the parameter
// as one gesture.
void flipIntoParameter(BaseAudioProcessor& processor, juce::Button& button, int index);

// Shows a parameter's on/off value (above one half is on), without notifying.
void showSwitch(juce::Button& button, const BaseAudioProcessor& processor, int index);

// A panel's own timer (the panel base keeps its timer to itself).
struct PanelTimer : juce::Timer
{
    explicit PanelTimer(std::function<void()> callback) : tick(std::move(callback)) {}
    ~PanelTimer() override { stopTimer(); }
    void timerCallback() override { tick(); }
    std::function<void()> tick;
};

// True when the processor's input has exactly two channels.
bool hasStereoInput(const BaseAudioProcessor& processor);
} // namespace velk::audio::repairpanel

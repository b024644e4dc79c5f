#pragma once

// What the repair panels share: their icons, the set-up of their labels,
// knobs and buttons, the on/off button step, and the values a display was
// last made from.

#include "core/audio/BaseAudioProcessor.h"
#include "core/audio/Signals.h"
#include "ui/panels/ProcessorParameterSlider.h"
#include "ui/widgets/IconButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <initializer_list>
#include <vector>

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

// The values a display was last made from: a tick with the same ones has
// nothing to redo. Compared bit for bit, so that NaNs equal themselves; the
// candidate is made in the buffer of the tick before last, which keeps its
// capacity.
class ShownValues
{
public:
    // A new candidate: the given numbers, then each signal's channel count
    // (-1 without data), length and values.
    template <typename Signals>
    void collect(std::initializer_list<float> head, const Signals& signals)
    {
        size_t size = head.size();
        for (const Signal32& s : signals)
            size += 2 + valuesIn(s);
        candidate.clear();
        candidate.reserve(size);
        candidate.insert(candidate.end(), head);
        for (const Signal32& s : signals)
            add(s);
    }
    // True, and the candidate is then what is shown, when it differs from it.
    bool changed();

private:
    static size_t valuesIn(const Signal32& s);
    void add(const Signal32& s);
    std::vector<float> shown, candidate;
};
} // namespace velk::audio::repairpanel

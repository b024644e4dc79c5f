#pragma once

// What every panel of these effects shares: the undo state stored on the
// binding's settings manager, and the set-up and refresh of labels, boxes,
// parameter sliders and curves in one style. Message thread only.

#include "core/audio/BaseAudioProcessor.h"
#include "core/audio/Signals.h"
#include "ui/panels/ProcessorParameterSlider.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <utility>
#include <vector>

namespace velk
{
class CurveEditor;
}

namespace velk::audio::panel_frame
{
// The colour of every curve display.
inline const juce::Colour curveColour{0xFFEEAC18};

// Stores an undo state on the processor's settings manager (nothing for a
// processor without one).
void storeUndoState(BaseAudioProcessor* processor);

// A label that is not editable, in the regular style of that height. The
// text is translated unless told otherwise.
void setUpLabel(juce::Label& label, const juce::String& name, const juce::String& text, float fontHeight,
                juce::Justification justification = juce::Justification::centredLeft, bool translate = true);

// A box that is not editable, centred left, empty without a selection and
// "(no choices)" without items; items (text, id) translated unless told
// otherwise.
void setUpComboBox(juce::ComboBox& box, const juce::String& name, const std::vector<std::pair<const char*, int>>& items,
                   bool translate = true);

// Style and value box of a parameter slider (before it is attached).
void setUpSlider(ProcessorParameterSlider& slider, juce::Slider::SliderStyle style,
                 juce::Slider::TextEntryBoxPosition box, int boxWidth, int boxHeight);

// Range, step and value of an attached slider again from its parameter,
// without change notification.
void refreshSlider(ProcessorParameterSlider& slider, BaseAudioProcessor* processor);

// Heights (0 bottom .. 1 top, one per point) shown as curve 0 of the editor
// in the curve colour, line 1.5, no fill; the editor is repainted.
void showCurve(CurveEditor& editor, const Signal32& heights);

// On/off parameters shown by toggles: on from 0.5.
inline bool isOn(float value) noexcept
{
    return value >= 0.5f;
}
} // namespace velk::audio::panel_frame

#pragma once

// What the anchor lists and the caption editor share: the time settings of
// a bound editor, the undo names of anchor edits and the boxes they show
// (tests answer those here).

#include "core/Anchor.h"
#include "ui/widgets/TimeString.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace velk
{
class BaseEditor;
class ClipEditor;

namespace captions
{
// For a clip editor: the user's time format (setting 1), the clip's tempo,
// beats per bar and time offset; for any other editor or none the clock
// format, 120, 4 and no offset.
TimeFormatSettings timeSettingsFor(BaseEditor* editor);
// The editor as a clip editor with a clip, else null.
ClipEditor* clipEditorOf(BaseEditor* editor);

// The translation of the name with "#ANCHORTYPE#" replaced by the type's
// untranslated name ("Label", "Region marker", "Sampler loop", "Track
// split"; empty for other types).
std::string undoName(const char* name, AnchorType type);

// A warning box with one button; tests see title and text here instead.
void showWarning(juce::Component* over, const juce::String& title, const juce::String& text);
extern std::function<void(const juce::String& title, const juce::String& text)> warningHook;
// A question with "Yes" and "No"; true for "Yes". Tests answer here.
bool askYesNo(juce::Component* over, const juce::String& title, const juce::String& text);
extern std::function<bool(const juce::String& title, const juce::String& text)> questionHook;
} // namespace captions
} // namespace velk

#pragma once

// The last settings of an effect when its apply window opens: the ".last"
// settings of a plug-in (by its identifier) or a built-in effect (by its
// name), and the ".uilast" state of its panel, from the last-settings folder.

#include "core/audio/BaseAudioProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace velk::lastsettings
{
// A missing file changes nothing.
void loadLastSettings(audio::BaseAudioProcessor& processor, const juce::File& folder);
// The ".uilast" state of the processor's name into its panel inside the
// window, and the processor's own preferences.
void restorePanelState(juce::Component& window, audio::BaseAudioProcessor& processor, const juce::File& folder);
} // namespace velk::lastsettings

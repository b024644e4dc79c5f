#pragma once

// The CD project file: the project's tracks as XML text (file, pause, ISRC
// per track), and its durable write beside the target.

#include "recording/AudioCdLayout.h"

#include <juce_core/juce_core.h>

namespace velk::cdproject
{
// The pause as written: the shortest text that reads back to the same
// value, with a digit after the point ("0.0", "0.5", "2.0").
juce::String pauseText(double seconds);

// The whole file's text in the XML library's standard layout (declaration,
// CR LF, two-space indent, 60-column attribute wrap).
juce::String projectText(const editing::AudioCdTrackList& tracks);

// Writes the bytes to a temporary file in the target's folder, syncs it and
// renames it over the target. The old file stays whole on any failure;
// false with the system's reason.
bool writeFileDurably(const juce::File& target, const juce::MemoryBlock& bytes, juce::String& reason);
} // namespace velk::cdproject

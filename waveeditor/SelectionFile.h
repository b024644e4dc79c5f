#pragma once

// Selection files ("tvsel"): an XML document with the root `selection` that
// holds a time range, a frequency range, a channel list and a time-frequency
// shape. Reading never touches a clip; the caller applies the result to its
// editor (switching to the spectrogram first when spectrogramNeeded says so).

#include "core/audio/AudioFormat.h"
#include "core/files/File.h"
#include "document/Selection.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <string>

namespace velk
{
class SelectionFile
{
public:
    // True when the file's extension is "tvsel" (case ignored).
    static bool isSelectionFile(const files::File& file);

    // The selection described by the XML text; empty when the text is not
    // XML or its root is not exactly `selection`. Channel children are
    // matched against the long speaker names of `clipFormat` (case ignored)
    // and the channel selection gets one entry per channel of that format.
    // Path steps of the shape that come before any started path (or after
    // its end) are ignored.
    static std::optional<Selection> parse(const std::string& text, const audio::AudioFormat& clipFormat);

    // parse() on the file's contents; empty when it cannot be read.
    static std::optional<Selection> read(const files::File& file, const audio::AudioFormat& clipFormat);

    // Whether applying the selection first switches the editor to the
    // spectrogram: it has a frequency range or a shape.
    static bool spectrogramNeeded(const Selection& selection);

    // The long (translated) speaker name of a channel; empty when the format
    // has no description for it.
    static juce::String speakerName(const audio::AudioFormat& format, int channel);

    // The element name a channel is written under: the speaker name with
    // every character an XML name cannot hold (a blank, say) replaced by
    // "_". The reader compares both sides after this replacement.
    static juce::String channelTag(const juce::String& speakerName);

    // The text reported for an unreadable file (translated).
    static std::string getParseErrorText();
};
} // namespace velk

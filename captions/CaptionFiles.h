#pragma once

// The caption editor's files: the captions XML file (also kept beside a
// saved audio file), SubRip, the RTF and plain-text transcripts and the
// Kalvio marker export of captions. Pure text in and out; the panel and the
// clip views run the dialogs and write through ExchangeIo.

#include "core/Anchor.h"
#include "core/ChangeManager.h"
#include "core/PropertyContainer.h"
#include "core/Range.h"
#include "ui/widgets/TimeString.h"

#include <juce_core/juce_core.h>

#include <map>
#include <optional>
#include <vector>

namespace velk::audio
{
class AudioClip;
}

namespace velk::captions
{
// Caption properties by their typed reads: a value of another type reads as
// the default.
juce::String captionText(const Anchor& caption);
juce::String captionActor(const Anchor& caption);
// Property 3; `fallback` when absent.
uint32_t captionColour(const Anchor& caption, uint32_t fallback);
int captionId(const Anchor& caption);

// A new locked caption.
std::shared_ptr<Anchor> makeCaption(int64_t position, int64_t length, int id, const juce::String& text,
                                    const juce::String& actor, uint32_t colour);

// The captions of the set in ascending position (equal positions keep
// their order in the set).
AnchorList sortedCaptions(const AnchorSupport& anchors);

// The clip properties a captions file carries: id and attribute name, in
// the file's order.
struct MetadataField
{
    int id;
    const char* attribute;
    const char* label; // in the RTF transcript and the metadata dialog
};
const std::vector<MetadataField>& captionMetadataFields();

// The captions XML text of the sorted captions. With a non-empty range
// captions wholly outside it are left out and times are clamped to it;
// times are seconds from the range start.
juce::String writeCaptionsXml(const PropertyContainer& clipProperties, const AnchorList& sorted, double sampleRate,
                              const types::Range<long long>& range);

struct CaptionProject
{
    std::map<int, juce::String> metadata; // only the attributes present
    AnchorList captions;                  // in file order
};
// Nothing when the text is no XML or its root is not "captions".
std::optional<CaptionProject> readCaptionsXml(const juce::String& text, double sampleRate);

// SubRip entries: each needs its number, its time line and one text line;
// the closing empty line is optional. Tags are removed from the texts.
// Times are read in format 10 with the offset taken off.
AnchorList readSubRip(const juce::String& text, double sampleRate, int64_t offset);
// One entry per interval with a constant set of active captions; each
// active caption gives one line (in a font tag with colours).
juce::String encodeSRT(const AnchorList& sorted, double sampleRate, int64_t offset, bool withColours);

// What the RTF transcript's project block shows; absent for editors other
// than a clip editor.
struct TranscriptProject
{
    const PropertyContainer* clipProperties = nullptr;
    juce::Time created;  // of the clip's source file
    juce::String sourcePath;
    juce::Time today;
};
juce::String encodeRTF(const AnchorList& sorted, double sampleRate, const TimeFormatSettings& times,
                       const std::optional<TranscriptProject>& project);
// Text for an RTF body: backslashes and braces escaped.
juce::String rtfEscape(const juce::String& text);
// Characters above 127 as \uN? (N signed 16-bit); above U+FFFF left out.
juce::String rtfSevenBit(const juce::String& text);
// The birth time of the file where the file system keeps one, else its
// modification time; the start of 1970 when it cannot be examined.
juce::Time fileCreationTime(const juce::File& file);

// The title (when not empty) and two line breaks, then every caption's text
// followed by a blank.
juce::String encodePlainText(const AnchorList& sorted, const PropertyContainer* clipProperties);

// The marker colour text of a caption colour: the nearest palette colour by
// hue, "0xffffffff" for the first.
juce::String markerColour(uint32_t argb);
// The Kalvio export of the caption rows in their order.
juce::String writeCaptionMarkers(const AnchorList& rows, double sampleRate, int64_t offset, const juce::Time& now);

// Loads a captions file into the clip as one change without an undo step:
// the metadata present and the captions appended. False, with the clip
// unchanged, for unreadable files, no XML or another root.
bool loadCaptionsFile(audio::AudioClip& clip, const juce::File& file);
// Loads a SubRip file the same way; false for a missing, oversized or
// unreadable file. `offset` is the time offset of the clip's times.
bool loadSubRipFile(audio::AudioClip& clip, const juce::File& file, int64_t offset);
// Writes the clip's captions file through a temporary file; false with the
// old file kept when that fails.
bool saveCaptionsFile(const audio::AudioClip& clip, const juce::File& file, const types::Range<long long>& range);
} // namespace velk::captions

#pragma once

// Readers of the files the main window opens itself: CD project files and
// workspace files. Both are outside data: the text goes through the guarded
// XML parser and only plain values come out.

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>
#include <vector>

namespace velk::shellfiles
{
// Outside files larger than this are refused unread.
constexpr juce::int64 maximumFileSize = 16 * 1024 * 1024;

struct CdTrackEntry
{
    juce::String path;  // as stored
    double pause = 2.0; // seconds before the track
    juce::String isrc;
};

enum class CdProjectResult
{
    ok,
    notXml,
    noTrackList
};

// The tracks in order; elements without a "source" child are skipped.
CdProjectResult readCdProject(const juce::String& text, std::vector<CdTrackEntry>& tracks);

// The stored path when it names a file; else a file of the same name beside
// the project, when there is one; else the stored path.
juce::File findTrackFile(const juce::String& storedPath, const juce::File& projectFile);

struct Workspace
{
    juce::StringArray documents;              // "filepath" of each document entry, in order
    std::unique_ptr<juce::XmlElement> layout; // the MAIN element of "windowlayout", or null
    std::optional<juce::MemoryBlock> chainState; // decoded "statedata", when present and valid
};

// Nothing when the text is no XML.
std::optional<Workspace> readWorkspace(const juce::String& text);

// A file's text, or nothing when it is missing or too large.
std::optional<juce::String> readText(const juce::File& file);
} // namespace velk::shellfiles

#pragma once

// Readers of the files the main window opens itself: CD project files and
// workspace files. Both are outside data: the text goes through the guarded
// XML parser and only plain values come out.

#include "core/PropertyContainer.h"
#include "core/UUID.h"
#include "core/files/FileStream.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>
#include <vector>

namespace velk::processor_settings
{
// The object list of a processor state file, the processor's identifier and
// its saved state.
constexpr velk::UUID fileUuid(0x2609629F, 0xA482, 0x4299, {0x9B, 0x08, 0xBD, 0xE8, 0x67, 0x0E, 0xCE, 0x22});
constexpr velk::UUID idUuid(0x8CD2BE2E, 0xB8F6, 0x4CBF, {0xA1, 0xC1, 0xC8, 0x3B, 0x36, 0x47, 0xB3, 0x34});
constexpr velk::UUID stateUuid(0x2A366B21, 0x117F, 0x4596, {0xA1, 0xFE, 0x4D, 0x37, 0xDD, 0x13, 0x31, 0x88});
} // namespace velk::processor_settings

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

struct ProcessorState
{
    velk::UUID processorId;
    std::shared_ptr<files::InputStream> state; // the saved state's payload; null when there is none
};

// The processor of a processor state file: "UBRF", then the object list with
// the identifier object (its first 16 bytes) and the state object. Nothing
// when the magic, the list or the identifier is missing.
std::optional<ProcessorState> readProcessorState(std::shared_ptr<files::InputStream> stream);

// The bytes of a processor state file as readProcessorState reads them: the
// header and one object list of the identifier and the saved state. Empty
// when the container could not be built.
std::vector<uint8_t> writeProcessorState(const velk::UUID& processorId, const std::vector<uint8_t>& state);

// One stored property of a ".uilast" file: its id and its value's text.
struct StoredSetting
{
    int id = -1;
    juce::String value;
};

// A panel's last state: the root's children (id from "Id", -1 when missing
// or no number) and those of its first "PROCESSORPREFERENCES" child (id 0
// when missing or no number).
struct PanelState
{
    std::vector<StoredSetting> panel;
    std::vector<StoredSetting> processor;
};

// Nothing when the text is no XML.
std::optional<PanelState> readPanelState(const juce::String& text);

// Sets every setting whose id the container holds from its text, keeping the
// value's type, and announces it; the rest, and texts that do not convert,
// change nothing. The number of settings applied.
int applyStoredSettings(PropertyContainer& container, const std::vector<StoredSetting>& settings);

// The last-settings file of a processor or plug-in name in the folder:
// characters a file name cannot hold ("/" among them) are removed.
juce::File lastSettingsFile(const juce::File& folder, const juce::String& name, const char* extension);

// A file's text, or nothing when it is missing or too large.
std::optional<juce::String> readText(const juce::File& file);
} // namespace velk::shellfiles

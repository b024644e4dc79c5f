/*
 * Turns the text of CD project, workspace and panel-state files, and the stream of a
 * processor-state file, into plain structs, and writes the processor-state container back. The
 * text readers share one path: parse, give the failure value when no document comes back, then
 * look sections up by tag in any letter case and copy the attributes out, so no result points into
 * the parsed document. applyStoredSettings takes the lists readPanelState makes, and findTrackFile
 * the paths readCdProject stores. Nothing is kept between calls.
 */
#include "Applications/Tessiva/ShellFiles.h"

#include "core/PropertiesXml.h"
#include "core/files/MemoryStream.h"
#include "core/files/UBFReader.h"
#include "core/files/UBFWriter.h"

#include <cmath>
#include <limits>

namespace velk::shellfiles
{
namespace
{
// Looks at direct children only and takes the first match in document order. The element still
// belongs to the parent, so the pointer is good only while the document lives.
juce::XmlElement* childIgnoringCase(const juce::XmlElement& parent, const char* name)
{
    for (auto* child : parent.getChildIterator())
        if (child->getTagName().equalsIgnoreCase(name))
            return child;
    return nullptr;
}

// A decimal integer that fits an int, or the fallback.
int idOf(const juce::XmlElement& entry, int fallback)
{
    if (!entry.hasAttribute("Id"))
        return fallback;
    const auto text = entry.getStringAttribute("Id").trim();
    const auto digits = text.startsWithChar('-') || text.startsWithChar('+') ? text.substring(1) : text;
    // Ten digits are as many as 2147483647 has, and they keep the value well inside 64 bits, so
    // the conversion below cannot overflow. "2147483648" passes here and is turned down by the
    // range check; "12a" is refused here.
    if (digits.isEmpty() || digits.length() > 10 || !digits.containsOnly("0123456789"))
        return fallback;
    const auto value = text.getLargeIntValue();
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return fallback;
    return static_cast<int>(value);
}
} // namespace

std::optional<PanelState> readPanelState(const juce::String& text)
{
    const auto document = PropertiesXml::parseXml(text);
    if (document == nullptr)
        return std::nullopt;
    PanelState state;
    // Children are taken whatever their tag, so the PROCESSORPREFERENCES element itself also lands
    // in the panel list, under -1 unless it has an "Id".
    for (auto* child : document->getChildIterator())
        state.panel.push_back({idOf(*child, -1), child->getStringAttribute("Value")});
    if (auto* preferences = childIgnoringCase(*document, "PROCESSORPREFERENCES"))
        for (auto* child : preferences->getChildIterator())
            state.processor.push_back({idOf(*child, 0), child->getStringAttribute("Value")});
    return state;
}

int applyStoredSettings(PropertyContainer& container, const std::vector<StoredSetting>& settings)
{
    int applied = 0;
    for (const auto& setting : settings)
    {
        // An id listed twice is applied twice, in order: the later text wins and both count.
        if (!container.hasProperty(setting.id))
            continue;
        Variant value = container.getVariant(setting.id); // shares the stored value
        try
        {
            value.fromString(setting.value.toStdString());
        }
        catch (const std::exception&)
        {
            continue; // the value stays
        }
        // The text went in through the shared value, not through the container, so the container
        // has to be told of the change here.
        container.notifyPropertyChange(setting.id);
        ++applied;
    }
    return applied;
}

juce::File lastSettingsFile(const juce::File& folder, const juce::String& name, const char* extension)
{
    // The extension is joined on before the cleaning, so the whole file name is made legal at
    // once: "A/B" with ".uilast" gives "AB.uilast".
    return folder.getChildFile(juce::File::createLegalFileName(name + extension));
}

CdProjectResult readCdProject(const juce::String& text, std::vector<CdTrackEntry>& tracks)
{
    // Emptied before parsing, so after a failure the caller holds no tracks from an earlier
    // project.
    tracks.clear();
    const auto document = PropertiesXml::parseXml(text);
    if (document == nullptr)
        return CdProjectResult::notXml;
    auto* trackList = childIgnoringCase(*document, "tracklist");
    if (trackList == nullptr)
        return CdProjectResult::noTrackList;
    // The entry's own tag is not checked; having a "source" child is what makes it a track.
    for (auto* track : trackList->getChildIterator())
        if (auto* source = childIgnoringCase(*track, "source"))
        {
            // A missing pause is the default; one that is no finite number of
            // 0 or more reads as none, so pre-gaps and the fill meter never
            // go negative.
            double pause = source->getDoubleAttribute("pause", 2.0);
            if (!std::isfinite(pause) || pause < 0.0)
                pause = 0.0;
            // The path goes out as stored, which lets findTrackFile try it first and fall back on
            // its last part.
            tracks.push_back({source->getStringAttribute("filepath"), pause, source->getStringAttribute("isrc")});
        }
    return CdProjectResult::ok;
}

juce::File findTrackFile(const juce::String& storedPath, const juce::File& projectFile)
{
    // juce::File expects an absolute path, so a relative one becomes an empty File, which never
    // exists. "audio/one.wav" therefore goes straight to the search for "one.wav" beside the
    // project, and comes back as an empty File if that is not there either.
    const juce::File stored = juce::File::isAbsolutePath(storedPath) ? juce::File(storedPath) : juce::File();
    if (stored.existsAsFile())
        return stored;
    // A project moved together with its audio files finds them beside it.
    const auto name = storedPath.fromLastOccurrenceOf("/", false, false);
    if (name.isNotEmpty() && name != "." && name != "..")
        if (const auto beside = projectFile.getSiblingFile(name); beside.existsAsFile())
            return beside;
    return stored;
}

std::optional<Workspace> readWorkspace(const juce::String& text)
{
    auto document = PropertiesXml::parseXml(text);
    if (document == nullptr)
        return std::nullopt;
    // Each section is optional: one that is missing leaves its member empty, and the workspace is
    // still returned.
    Workspace workspace;
    if (auto* list = childIgnoringCase(*document, "documentlist"))
        for (auto* entry : list->getChildIterator())
            workspace.documents.add(entry->getStringAttribute("filepath"));
    // A deep copy, because the parsed document is freed when this function returns.
    if (auto* windowLayout = childIgnoringCase(*document, "windowlayout"))
        if (auto* main = childIgnoringCase(*windowLayout, "MAIN"))
            workspace.layout = std::make_unique<juce::XmlElement>(*main);
    if (auto* chain = childIgnoringCase(*document, "processorchain"))
    {
        const auto data = chain->getStringAttribute("statedata");
        juce::MemoryOutputStream decoded;
        // Set only after the whole text has decoded, so text that is not valid Base64 leaves
        // chainState without a value instead of with part of the data.
        if (data.isNotEmpty() && juce::Base64::convertFromBase64(decoded, data))
            workspace.chainState = decoded.getMemoryBlock();
    }
    return workspace;
}

std::optional<ProcessorState> readProcessorState(std::shared_ptr<files::InputStream> stream)
{
    if (stream == nullptr)
        return std::nullopt;
    files::UbfReader reader(stream);
    if (!reader.hasValidHeader())
        return std::nullopt;
    std::optional<ProcessorState> result;
    reader.enterObjectList(processor_settings::fileUuid, true);
    const long long idSize = reader.seekToObject(processor_settings::idUuid, true);
    uint8_t bytes[16];
    // A longer identifier object is accepted and its first 16 bytes used; a shorter one, or a read
    // that ends early, leaves the result empty.
    if (idSize >= 16)
        if (auto payload = reader.openPayload(idSize); payload != nullptr && payload->read(bytes, 16) == 16)
        {
            // From here on there is a result, so a state object that is missing or empty still
            // gives the processor, with a null state.
            result = ProcessorState{velk::UUID::fromBytes(bytes), nullptr};
            if (const long long stateSize = reader.seekToObject(processor_settings::stateUuid, true); stateSize > 0)
                result->state = reader.openPayload(stateSize);
        }
    reader.exitObjectList();
    return result;
}

std::vector<uint8_t> writeProcessorState(const velk::UUID& processorId, const std::vector<uint8_t>& state)
{
    auto stream = std::make_shared<files::MemoryStream>();
    files::UbfWriter writer(stream);
    writer.writeHeader();
    writer.enterObjectList(processor_settings::fileUuid);
    const auto id = processorId.getBytes();
    writer.writeSingleObject(processor_settings::idUuid, id.data(), int(id.size()));
    writer.writeSingleObject(processor_settings::stateUuid, state.data(), int(state.size()));
    writer.exitObjectList();
    // Any failed write, or a list still open, discards all the bytes, so a caller never gets half
    // a container.
    if (writer.hasFailed() || writer.getOpenDepth() != 0)
        return {};
    return stream->toVector();
}

std::optional<juce::String> readText(const juce::File& file)
{
    // The size is checked before loading, so an oversized file never reaches memory; one of
    // exactly 16 MiB is still read. An empty file gives an empty string, not nothing.
    if (!file.existsAsFile() || file.getSize() > maximumFileSize)
        return std::nullopt;
    return file.loadFileAsString();
}
} // namespace velk::shellfiles

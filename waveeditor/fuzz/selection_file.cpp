// Reads outside bytes as a selection file for a 5.1 clip: reading ends, a
// channel list has one entry per channel, a shape is closed and can be
// listed as drawing commands, and a selection that reads is written back by
// the exporter into a file that reads to the same selection (written
// once more, its text no longer changes).

#include "core/audio/AudioFormat.h"
#include "waveeditor/AuditTrail.h"
#include "waveeditor/SelectionFile.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace velk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const audio::AudioFormat surround(6, 48000.0);
    const auto selection =
        SelectionFile::parse(std::string(reinterpret_cast<const char*>(data), size), surround);
    if (!selection)
        return 0;
    if (selection->hasProperty(Selection::Channels) && selection->getChannelSelection().size() != 6)
        std::abort();
    if (selection->hasFilterShape())
    {
        const audio::TimeFrequencyGeometry shape = selection->getFilterShape();
        if (!shape.isClosed())
            std::abort();
        (void) shape.getCommandList();
    }
    (void) selection->isEmpty();
    (void) SelectionFile::spectrogramNeeded(*selection);

    const juce::String written = AuditTrail::createSelectionXml(*selection, surround)->toString();
    const auto again = SelectionFile::parse(written.toStdString(), surround);
    if (!again)
        std::abort();
    if (again->hasTimeRange != selection->hasTimeRange || again->hasFrequencyRange != selection->hasFrequencyRange
        || (selection->hasTimeRange && again->timeRange != selection->timeRange))
        std::abort();
    // Every channel the first reading selected is selected again.
    for (int c = 0; c < 6; ++c)
        if (selection->getChannelSelection().isChannelSelected(c) != again->getChannelSelection().isChannelSelected(c))
            std::abort();
    // Written once more, the text is settled: what reads back is what was written.
    const juce::String settled = AuditTrail::createSelectionXml(*again, surround)->toString();
    const auto third = SelectionFile::parse(settled.toStdString(), surround);
    if (!third || AuditTrail::createSelectionXml(*third, surround)->toString() != settled)
        std::abort();
    return 0;
}

// Files the exporter writes: every speaker layout, a 5.1 selection with its
// "_" names, shapes with holes and an empty shape.
extern "C" void velkFuzzSeeds(std::vector<std::vector<uint8_t>>* seeds)
{
    const auto add = [&](const Selection& selection, const audio::AudioFormat& format) {
        const std::string text = AuditTrail::createSelectionXml(selection, format)->toString().toStdString();
        seeds->emplace_back(text.begin(), text.end());
    };
    for (int channels = 1; channels <= 8; ++channels)
    {
        Selection all = Selection::fromTimeRange(0, 48000 * channels);
        add(all, audio::AudioFormat(channels, 48000.0));
    }
    Selection band = Selection::fromTimeRange(1000, 90000);
    band.hasFrequencyRange = true;
    band.frequencyRange = {100.0f, 2000.0f};
    ChannelSelection some;
    some.resize(6, false);
    some[4] = some[5] = true;
    band.setChannelSelection(some);
    add(band, audio::AudioFormat(6, 48000.0)); // an empty shape
    audio::TimeFrequencyGeometry ring;
    ring.startPath(1000, 100.0f);
    ring.addLineTo(90000, 100.0f);
    ring.addLineTo(90000, 12345.678f);
    ring.addLineTo(1000, 12345.678f);
    ring.endPath();
    audio::TimeFrequencyGeometry hole;
    hole.startPath(20000, 1000.0f);
    hole.addLineTo(40000, 1000.0f);
    hole.addLineTo(40000, 2000.0f);
    hole.addLineTo(20000, 2000.0f);
    hole.endPath();
    ring.subtractGeometry(hole);
    band.setFilterShape(ring);
    add(band, audio::AudioFormat(6, 48000.0));
    add(band, audio::AudioFormat(2, 44100.0));
}

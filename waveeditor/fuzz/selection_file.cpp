// Reads outside bytes as a selection file for a 5.1 clip: reading ends, a
// channel list has one entry per channel, and a shape is closed and can be
// listed as drawing commands.

#include "core/audio/AudioFormat.h"
#include "waveeditor/SelectionFile.h"

#include <cstdint>
#include <cstdlib>
#include <string>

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
    return 0;
}

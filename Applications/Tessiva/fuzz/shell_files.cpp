// Reads outside bytes as a CD project file and as a workspace file: both
// readers end with a result, and what they give back is plain and bounded by
// the input.

#include "Applications/Tessiva/ShellFiles.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace velk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto text = juce::String::fromUTF8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    std::vector<shellfiles::CdTrackEntry> tracks;
    if (shellfiles::readCdProject(text, tracks) != shellfiles::CdProjectResult::ok && !tracks.empty())
        std::abort();
    if (tracks.size() > size)
        std::abort();
    for (const auto& track : tracks)
        (void)shellfiles::findTrackFile(track.path, juce::File("/nonexistent/project.cdp"));
    if (auto workspace = shellfiles::readWorkspace(text))
    {
        if (static_cast<size_t>(workspace->documents.size()) > size)
            std::abort();
        if (workspace->chainState && workspace->chainState->getSize() > size)
            std::abort();
    }
    return 0;
}

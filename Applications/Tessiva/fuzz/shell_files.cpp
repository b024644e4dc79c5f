// Reads outside bytes as a CD project file, a workspace file and a processor
// state file: the readers end with a result, and what they give back is
// plain and bounded by the input.

#include "Applications/Tessiva/ShellFiles.h"
#include "core/files/MemoryStream.h"

#include <array>
#include <cmath>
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
    {
        if (!std::isfinite(track.pause) || track.pause < 0.0)
            std::abort();
        (void)shellfiles::findTrackFile(track.path, juce::File("/nonexistent/project.cdp"));
    }
    if (auto workspace = shellfiles::readWorkspace(text))
    {
        if (static_cast<size_t>(workspace->documents.size()) > size)
            std::abort();
        if (workspace->chainState && workspace->chainState->getSize() > size)
            std::abort();
    }
    auto stream = std::make_shared<files::MemoryStream>(data, static_cast<int>(size));
    if (const auto state = shellfiles::readProcessorState(stream); state && state->state != nullptr)
    {
        std::vector<uint8_t> payload(size + 1);
        long long total = 0;
        for (int got; (got = state->state->read(payload.data(), static_cast<int>(payload.size()))) > 0;)
            if ((total += got) > static_cast<long long>(size))
                std::abort();
    }
    return 0;
}

// Processor state files as the audit trail writes them: an empty state, a
// few parameter pairs, and a state larger than the list's header.
extern "C" void velkFuzzSeeds(std::vector<std::vector<uint8_t>>* seeds)
{
    const velk::UUID id = velk::UUID::fromBytes(std::array<uint8_t, 16>{0x9f, 0x62, 0x09, 0x26, 1, 2, 3, 4, 5, 6});
    const std::vector<uint8_t> pairs = {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0xC0, 1, 0, 0, 0, 0, 0, 0, 0};
    for (const auto& state : {std::vector<uint8_t>(), pairs, std::vector<uint8_t>(300, 0x5A)})
        seeds->push_back(shellfiles::writeProcessorState(id, state));
}

// Reads outside bytes as a CD project file, a workspace file and a processor
// state file: the readers end with a result, and what they give back is
// plain and bounded by the input.

#include "Applications/Tessiva/ShellFiles.h"
#include "core/files/MemoryStream.h"
#include "engine/ProcessorIdentifiers.h"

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
    // The other nine of the wave editor's further effects, each named with
    // two parameter pairs.
    namespace ids = velk::audio::processor_ids;
    for (const velk::UUID& effect :
         {ids::VolumeCurveProcessor, ids::TimeStretchProcessor, ids::RemixProcessor, ids::SignalGeneratorProcessor,
          ids::TransposeProcessor, ids::RotatePhaseProcessor, ids::DoderedoProcessor, ids::RecoverProcessor,
          ids::ReferenceCancellerProcessor})
        seeds->push_back(shellfiles::writeProcessorState(effect, pairs));
    // Pitch correction: its tuning and a curve of two semitone values.
    const velk::UUID pitch = velk::UUID::fromBytes(std::array<uint8_t, 16>{
        0x4f, 0xec, 0x02, 0xe9, 0x42, 0x53, 0xfa, 0x46, 0x9f, 0xa1, 0xca, 0x71, 0xf5, 0x74, 0xa4, 0xcf});
    std::vector<uint8_t> corrected = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xdd, 0x43};
    const uint64_t marker = 0x96A005EB045DD0AFull;
    const int32_t elements = 1, nameLength = 15, size = 12;
    const float curve[3] = {0.0f, 0.2f, -0.3f};
    const auto put = [&corrected](const void* p, size_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        corrected.insert(corrected.end(), b, b + n);
    };
    put(&marker, 8);
    put(&elements, 4);
    put(&nameLength, 4);
    put("AutomationCurve", 15);
    put(&size, 4);
    const int32_t values = 2;
    put(&values, 4);
    put(&curve[1], 8);
    seeds->push_back(shellfiles::writeProcessorState(pitch, corrected));
}

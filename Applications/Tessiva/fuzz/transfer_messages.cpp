// Reads outside bytes as the host plug-in's side of the transfer pipe: the
// frames split the same way whatever pieces the bytes come in, and every
// message that is accepted holds only values the editor can use.

#include "Applications/Tessiva/TransferConnection.h"
#include "Applications/Tessiva/ClipTransfer/fuzz/FrameSplit.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace velk;

namespace
{
void check(const std::string& payload)
{
    const auto message =
        transfer::parseMessage(reinterpret_cast<const uint8_t*>(payload.data()), payload.size());
    if (!message)
        return;
    if (const auto* clip = std::get_if<transfer::ClipMessage>(&*message))
    {
        if (clip->speakers.empty() || !std::isfinite(clip->sampleRate) || clip->sampleRate <= 0 ||
            clip->speakers.size() * 4 > payload.size() || clip->path.size() > payload.size())
            std::abort();
        for (auto id : clip->speakers)
            if (int(id) < 1 || int(id) > 21)
                std::abort();
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The bytes as one payload, and as a stream of frames.
    check(std::string(reinterpret_cast<const char*>(data), size));
    const auto whole = transfer::splitFrames(data, size, size == 0 ? 1 : size);
    if (transfer::splitFrames(data, size, 1) != whole || transfer::splitFrames(data, size, 13) != whole)
        std::abort();
    for (const auto& payload : whole)
        check(payload);
    return 0;
}

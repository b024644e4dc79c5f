// Reads outside bytes as the editor's side of the transfer pipe, into the
// plug-in: frames split the same way whatever pieces they come in, every
// accepted reply holds what its payload holds, and a processor that asked
// for nothing takes no length and opens no file.

#include "Applications/Tessiva/ClipTransfer/ClipTransfer.h"
#include "Applications/Tessiva/ClipTransfer/fuzz/FrameSplit.h"
#include "PlugIns/Transfer/Source/TransferHostProcessor.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace velk;

namespace
{
void check(const std::string& payload)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(payload.data());
    const auto reply = transfer::parseReply(bytes, payload.size());
    if (!reply)
        return;
    if (payload.empty() || payload[0] > 1)
        std::abort();
    if (const auto* rendered = std::get_if<transfer::RenderedClipMessage>(&*reply))
        if (rendered->path.size() + 2 > payload.size() || rendered->path.find('\0') != std::string::npos)
            std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A pipe in a folder that does not exist: no named file can open.
    static TransferHostProcessor processor("/nonexistent-velk-fuzz/velk-digital-tessiva-transfer");
    check(std::string(reinterpret_cast<const char*>(data), size));
    const auto whole = transfer::splitFrames(data, size, size == 0 ? 1 : size);
    if (transfer::splitFrames(data, size, 1) != whole || transfer::splitFrames(data, size, 7) != whole)
        std::abort();
    for (const auto& payload : whole)
    {
        check(payload);
        processor.messageReceived(reinterpret_cast<const uint8_t*>(payload.data()), payload.size());
    }
    if (processor.getEditedLength() != -1 || processor.hasRenderedFile())
        std::abort();
    return 0;
}

// Reads outside bytes as a hand-over message of a later launch: decoding
// ends with a result, what it gives back re-encodes to the same bytes, and
// its command line stays bounded by the input.

#include "Applications/Tessiva/ClipTransfer/SingleInstance.h"

#include <cstdint>
#include <cstdlib>

using namespace velk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    (void)handover::payloadLength(data, size);
    const auto message = handover::decode(data, size);
    if (!message)
        return 0;
    const auto again = handover::encode(*message);
    if (again.size() != size || std::memcmp(again.data(), data, size) != 0)
        std::abort();
    const auto line = handover::toCommandLine(*message);
    // Each argument at most grows by the folder, a separator and its quotes.
    const size_t bound = size + static_cast<size_t>(message->arguments.size()) *
                                    (message->workingDirectory.getNumBytesAsUTF8() + 4);
    if (line.getNumBytesAsUTF8() > bound)
        std::abort();
    return 0;
}

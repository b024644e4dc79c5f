// Identifier text read from preset files: parsing never crashes, and whatever
// it accepts writes back to a text that reads as the same identifier.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/UUID.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto id = velk::UUID::fromString(text))
    {
        const auto again = velk::UUID::fromString(id->toString());
        if (!again || !(*again == *id))
            std::abort();
    }
    return 0;
}

extern "C" void velkFuzzSeeds(std::vector<std::vector<uint8_t>>* seeds)
{
    for (const char* s : {"33221100-5544-7766-8899aabbccddeeff", "{15640E1D-804B-40B1-84C2-C90EC69DEAC9}"})
        seeds->emplace_back(s, s + std::string_view(s).size());
}

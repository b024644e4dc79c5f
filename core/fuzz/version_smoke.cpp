// Smoke target for the fuzz harness itself.
#include <cstddef>
#include <cstdint>
#include <vector>
#include "core/Version.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The volatile sum keeps the compiler from dropping the loop, so each input byte is really
    // read.
    volatile size_t sum = 0;
    for (size_t i = 0; i < size; ++i) sum += data[i];
    (void)velk::libraryVersion();
    return 0;
}

extern "C" void velkFuzzSeeds(std::vector<std::vector<uint8_t>>* seeds)
{
    seeds->push_back({ 1, 2, 3 });
}

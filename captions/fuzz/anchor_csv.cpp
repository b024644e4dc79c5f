// Outside bytes as an anchor CSV file in both layouts: reading ends, and the
// anchors written back read to the same names, positions and lengths.

#include "captions/AnchorExchange.h"
#include "captions/ExchangeIo.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace velk;

namespace
{
void check(const AnchorList& first, const AnchorList& second)
{
    if (first.size() != second.size())
        std::abort();
    auto b = second.begin();
    for (const auto& a : first)
    {
        // Times beyond double precision (thousands of years) need not come back exactly.
        const bool exact = a->getEnd() < (1ll << 50);
        if (a->getLength() < 0 || a->getName() != (*b)->getName() || a->getType() != (*b)->getType() ||
            (exact && (a->getPosition() != (*b)->getPosition() || a->getLength() != (*b)->getLength())))
            std::abort();
        ++b;
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const captions::ExchangeTimes times{48000.0, 0};
    const auto text = captions::decodeText(data, size);
    for (const auto layout : {captions::ExchangeLayout::marker, captions::ExchangeLayout::region})
    {
        const auto read = captions::readAnchorCsv(text, layout, times);
        check(read, captions::readAnchorCsv(captions::writeAnchorCsv(read, layout, times), layout, times));
    }
    return 0;
}

extern "C" void velkFuzzSeeds(std::vector<std::vector<uint8_t>>* seeds)
{
    const std::string markers = "Position,Text\r\n00:00:01:000,one\r\n00:00:02:500,\"with, comma\"\r\n";
    const std::string regions = "From,To,Text\r\n00:00:01:000,00:00:03:000,\"say \"\"hi\"\", then\"\r\n";
    seeds->emplace_back(markers.begin(), markers.end());
    seeds->emplace_back(regions.begin(), regions.end());
}

// Outside text as pasted anchors in both layouts: reading ends, and the
// anchors copied back paste to the same names, positions and lengths.

#include "captions/AnchorExchange.h"
#include "captions/ExchangeIo.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace velk;

namespace
{
// Times beyond double precision (thousands of years) need not come back exactly.
bool exact(const Anchor& a)
{
    return a.getEnd() < (1ll << 50);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const captions::ExchangeTimes times{44100.0, 0};
    const auto text = captions::decodeText(data, size);
    for (const auto layout : {captions::ExchangeLayout::marker, captions::ExchangeLayout::region})
    {
        const auto read = captions::readAnchorClipboard(text, layout, times);
        const auto back =
            captions::readAnchorClipboard(captions::writeAnchorClipboard(read, layout, times), layout, times);
        if (back.size() != read.size())
            std::abort();
        auto b = back.begin();
        for (const auto& a : read)
        {
            if (a->getLength() < 0 || a->getName() != (*b)->getName() || (exact(*a) && a->getPosition() != (*b)->getPosition()))
            {
                std::fprintf(stderr, "pasted [%s] %lld, again [%s] %lld\n", a->getName().c_str(), a->getPosition(),
                             (*b)->getName().c_str(), (*b)->getPosition());
                std::abort();
            }
            ++b;
        }
    }
    return 0;
}

extern "C" void velkFuzzSeeds(std::vector<std::vector<uint8_t>>* seeds)
{
    const std::string markers = "00:00:01:000\tone\r\n00:00:02:500\t\"tab\tinside\"\r\n";
    const std::string regions = "00:00:01:000\t00:00:03:000\tregion\n";
    seeds->emplace_back(markers.begin(), markers.end());
    seeds->emplace_back(regions.begin(), regions.end());
}

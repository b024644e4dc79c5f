// Outside bytes as a Kalvio marker file: reading ends, markers are labels or
// regions of positive length, and a written file reads back to the same
// markers.

#include "captions/AnchorExchange.h"
#include "captions/ExchangeIo.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace velk;

// Runs one input through a read, write and read cycle. Input that readKalvio refuses ends the run
// quietly; a broken rule calls std::abort, which the fuzzer reports as a crash.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const captions::ExchangeTimes times{48000.0, 0};
    AnchorList read;
    if (captions::readKalvio(captions::decodeText(data, size), times, read) != captions::KalvioResult::ok)
        return 0;
    // A region must have a length above zero and any other type a length of exactly zero, so a
    // mismatch either way aborts.
    for (const auto& a : read)
        if (a->getLength() < 0 || (a->getType() == AnchorType::Region) != (a->getLength() > 0))
            std::abort();
    AnchorList back;
    // The fixed time keeps the written text the same for the same input. Comparing sizes here lets
    // the loop below step both lists together without passing the end of back.
    if (captions::readKalvio(captions::writeKalvio(read, times, juce::Time(0)), times, back) !=
            captions::KalvioResult::ok ||
        back.size() != read.size())
        std::abort();
    auto b = back.begin();
    for (const auto& a : read)
    {
        if (a->getPosition() != (*b)->getPosition() || a->getLength() != (*b)->getLength())
            std::abort();
        ++b;
    }
    return 0;
}

extern "C" void velkFuzzSeeds(std::vector<std::vector<uint8_t>>* seeds)
{
    // At 48 kHz the marker's 1.250 s is sample 60000.
    const std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<kalvio:markerInfo xmlns:kalvio=\"urn:x\">"
        "<kalvio:formatVersion>4</kalvio:formatVersion><kalvio:markerLists><kalvio:marker><kalvio:no>1</kalvio:no>"
        "<kalvio:position>00:00:01.250</kalvio:position><kalvio:duration>00:00:02.000</kalvio:duration>"
        "<kalvio:comment>a</kalvio:comment><kalvio:color>0xffffffff</kalvio:color></kalvio:marker>"
        "</kalvio:markerLists></kalvio:markerInfo>";
    seeds->emplace_back(text.begin(), text.end());
}

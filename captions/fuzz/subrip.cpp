// Outside bytes as a SubRip file (UTF-8, or UTF-16 with a byte-order mark):
// reading ends, lengths are not negative, and the entries written from the
// captions read back without growing in number beyond the sweep's bound.

#include "captions/CaptionFiles.h"
#include "captions/ExchangeIo.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace velk;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    constexpr double rate = 48000.0;
    const auto read = captions::readSubRip(captions::decodeText(data, size), rate, 0);
    AnchorSupport set;
    for (const auto& c : read)
    {
        if (c->getLength() < 0)
            std::abort();
        set.addAnchor(c);
    }
    const auto sorted = captions::sortedCaptions(set);
    // The sweep gives at most two entries per caption.
    const auto back = captions::readSubRip(captions::encodeSRT(sorted, rate, 0, true), rate, 0);
    if (back.size() > 2 * sorted.size())
        std::abort();
    return 0;
}

extern "C" void velkFuzzSeeds(std::vector<std::vector<uint8_t>>* seeds)
{
    const std::string text = "1\r\n00:00:01,000 --> 00:00:02,500\r\n<i>Hello</i>\r\n\r\n"
                             "2\r\n00:00:02,000 --> 00:00:04,000\r\nsecond\r\nline";
    seeds->emplace_back(text.begin(), text.end());
    const auto utf16 = captions::encodeText(juce::String(text), captions::TextEncoding::utf16le);
    const auto* bytes = static_cast<const uint8_t*>(utf16.getData());
    seeds->emplace_back(bytes, bytes + utf16.getSize());
}

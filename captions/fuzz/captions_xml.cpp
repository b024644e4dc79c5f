// Outside bytes as a captions file: reading ends, every caption is a locked
// caption of non-negative length, and what is written back reads to the
// same captions.

#include "captions/CaptionFiles.h"
#include "captions/ExchangeIo.h"
#include "core/PropertyContainer.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace velk;

// Reads the input, writes the result and reads it again; a difference aborts, which the fuzzer
// records as a crash. Input the reader refuses ends the run early and counts as a pass.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    constexpr double rate = 48000.0;
    const auto project = captions::readCaptionsXml(captions::decodeText(data, size), rate);
    if (!project)
        return 0;
    // The writer takes its metadata from a property container, so the values read are put into one
    // first.
    PropertyContainer clip;
    for (const auto& [id, value] : project->metadata)
        clip.setProperty(id, value.toStdString(), false);
    for (const auto& c : project->captions)
        if (c->getLength() < 0 || !c->getFlag() || c->getType() != AnchorType::Caption)
            std::abort();
    AnchorSupport set;
    for (const auto& c : project->captions)
        set.addAnchor(c);
    // The writer gets the captions in this order, so the second reading is compared with the
    // sorted list and not with the order of the input.
    const auto sorted = captions::sortedCaptions(set);
    const auto again = captions::readCaptionsXml(captions::writeCaptionsXml(clip, sorted, rate, {0, 0}), rate);
    // Equal sizes are settled before the loop, which advances a second iterator without an end
    // test.
    if (!again || again->captions.size() != sorted.size() || again->metadata != project->metadata)
        std::abort();
    auto a = again->captions.begin();
    for (const auto& c : sorted)
    {
        if (captions::captionText(**a) != captions::captionText(*c) || captions::captionId(**a) != captions::captionId(*c))
            std::abort();
        ++a;
    }
    return 0;
}

// One well-formed file with metadata and a complete caption, so that mutations start from input
// with real structure.
extern "C" void velkFuzzSeeds(std::vector<std::vector<uint8_t>>* seeds)
{
    const std::string text =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<captions title=\"T\" client=\"C\">\r\n"
        "  <caption begin=\"1\" end=\"2.5\" id=\"3\" text=\"first\" actor=\"Host\" color=\"#FF8800\"/>\r\n"
        "</captions>\r\n";
    seeds->emplace_back(text.begin(), text.end());
}

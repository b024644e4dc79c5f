// The reference canceller's "FilterResponse" element from arbitrary bytes,
// loaded into a canceller with a 48 kHz format and into one without a
// format. A refused element leaves both estimates as they were; an accepted
// one is kept as stored without a format, mapped onto the 2049 bins with
// one, and either saves and loads back to the same bytes. Loading allocates
// no block larger than the element or than one estimate of the format's
// bins, beyond a small fixed margin (the rows' padding to 64 bytes).
#include "effects/more/fuzz/LargestAllocation.h"
#include "effects/more/ReferenceCancellerProcessor.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace velk::audio;

namespace
{
using velk::fuzzcheck::check;
using velk::fuzzcheck::LargestAllocation;

std::vector<uint8_t> saved(ReferenceCancellerProcessor& p)
{
    std::vector<ProcessorDataElement> elements;
    p.getCustomDataElements(elements);
    check(elements.size() == 1 && elements[0].name == ReferenceCancellerProcessor::responseElementName);
    return elements[0].getBytes();
}

void load(ReferenceCancellerProcessor& p, const std::vector<uint8_t>& bytes)
{
    p.setCustomDataElements({ProcessorDataElement(ReferenceCancellerProcessor::responseElementName, bytes.data(),
                                                  int32_t(bytes.size()))});
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static ReferenceCancellerProcessor* formatted = [] {
        auto* p = new ReferenceCancellerProcessor();
        check(p->setFormat(AudioFormat(2, 48000.0), AudioFormat(2, 48000.0)));
        return p;
    }();
    constexpr int bins = 2049;
    // A known estimate first, so that a refused element is seen to leave it.
    const std::vector<uint8_t> known = {1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0x80, 0x3f, 0, 0, 0, 0x40};
    ReferenceCancellerProcessor early;
    load(early, known);
    load(*formatted, known);
    const auto earlyBefore = saved(early);
    const auto formattedBefore = saved(*formatted);

    const ProcessorDataElement element(ReferenceCancellerProcessor::responseElementName, data, int32_t(size));
    LargestAllocation::start();
    early.setCustomDataElements({element});
    formatted->setCustomDataElements({element});
    check(LargestAllocation::stop() <= std::max(size, size_t(4 * bins)) + 4096);

    const auto decoded = ReferenceCancellerProcessor::decodeResponse(data, size);
    if (!decoded)
    {
        check(saved(early) == earlyBefore);
        check(saved(*formatted) == formattedBefore);
        return 0;
    }
    const std::vector<uint8_t> input(data, data + size);
    check(saved(early) == input);
    const Signal32 mapped = formatted->getEstimatedTransferFunction();
    check(mapped.getNumOfChannels() == 1 && mapped.getNumOfSamples() == bins);
    const int length = decoded->getNumOfSamples();
    for (int i = 0; i < bins; ++i)
    {
        const float want = length > 0 ? decoded->getReadPointer(0)[size_t(int64_t(i) * length / bins)] : 1.0f;
        check(std::memcmp(&mapped.getReadPointer(0)[i], &want, 4) == 0);
    }
    for (ReferenceCancellerProcessor* p : {&early, formatted})
    {
        const auto first = saved(*p);
        load(*p, first);
        check(saved(*p) == first);
    }
    return 0;
}

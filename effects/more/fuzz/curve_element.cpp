// The volume curve's "AutomationCurve" element from arbitrary bytes. A refused
// element leaves an empty curve (unity gain); an accepted one saves and loads
// back to the same bytes with its points sorted by time. Loading allocates no
// block larger than the element or than the points its size announces (20
// bytes each in the element, one Point each in memory), beyond a small fixed
// margin.
#include "effects/more/fuzz/LargestAllocation.h"
#include "effects/more/VolumeCurveProcessor.h"

#include <algorithm>
#include <cstdint>
#include <vector>

using namespace velk::audio;

namespace
{
using velk::fuzzcheck::check;
using velk::fuzzcheck::LargestAllocation;

std::vector<uint8_t> saved(VolumeCurveProcessor& p)
{
    std::vector<ProcessorDataElement> elements;
    p.getCustomDataElements(elements);
    check(elements.size() == 1 && elements[0].name == VolumeCurveProcessor::curveElementName);
    return elements[0].getBytes();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A range of 0-2 s: relative times double exactly into seconds and back.
    static VolumeCurveProcessor* processor = [] {
        auto* p = new VolumeCurveProcessor();
        p->setFormat(AudioFormat(1, 48000.0), AudioFormat(1, 48000.0));
        p->setProperty(VolumeCurveProcessor::processingRangeProperty,
                       velk::Variant(velk::types::Range<long long>{0, 96000}), true);
        return p;
    }();
    auto& p = *processor;
    p.getCurve().points = {{0.5, 0.25f, 0.0f, 0.0f}};
    const ProcessorDataElement element(VolumeCurveProcessor::curveElementName, data, int32_t(size));
    LargestAllocation::start();
    p.setCustomDataElements({element});
    const size_t announced = size >= 4 ? (size - 4) / 20 * sizeof(AutomationCurve::Point) : 0;
    check(LargestAllocation::stop() <= std::max(size, announced) + 4096);

    const auto decoded = VolumeCurveProcessor::decodeCurve(data, size, 0.0, 2.0);
    if (!decoded)
    {
        check(p.getCurve().points.empty());
        const Signal32 out = p.process(Signal32(1, 16, 1.0f), false);
        check(out.getReadPointer(0)[7] == 1.0f);
        return 0;
    }
    const auto& points = p.getCurve().points;
    check(points.size() == decoded->size());
    for (size_t i = 1; i < points.size(); ++i)
        check(points[i - 1].position <= points[i].position);
    const auto first = saved(p);
    check(first.size() == size);
    p.setCustomDataElements({ProcessorDataElement(VolumeCurveProcessor::curveElementName, first.data(),
                                                  int32_t(first.size()))});
    check(saved(p) == first);
    return 0;
}

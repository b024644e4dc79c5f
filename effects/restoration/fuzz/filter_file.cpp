// Feeds outside bytes to the one ".filter" reader behind both load buttons:
// a file is accepted only when it is complete and exact, and then it loads
// into the effect as source and as target filter and writes back to the same
// bytes; a refused file changes nothing.
#include "effects/restoration/FilterRemovalEffect.h"
#include "effects/restoration/FilterRemovalFiles.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace velk;
using namespace velk::audio;

extern "C" void velkFuzzSeeds(std::vector<std::vector<uint8_t>>* seeds)
{
    Signal32 filter(1, 481, 0.0f);
    filter.getWritePointer(0)[0] = 1.0f;
    filter.getWritePointer(0)[1] = -0.5f;
    seeds->push_back(filterfiles::fileBytes(filter, 48000.0));
    seeds->push_back(filterfiles::fileBytes(Signal32(), 44100.0));
    Signal32 stereo(2, 3, 0.25f);
    auto version2 = filterfiles::fileBytes(stereo, 96000.0);
    seeds->push_back(version2);
    version2[8] = 2;
    seeds->push_back(version2);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<uint8_t> bytes(data, data + size);
    const auto filter = filterfiles::readFileBytes(bytes);
    if (!filter)
        return 0;
    if (!std::isfinite(filter->rate) || filter->rate < 1.0 || filter->rate > 1e6)
        std::abort();
    if (filterfiles::fileBytes(filter->coefficients, filter->rate) != bytes)
        std::abort();
    LustrenProcessor p;
    if (!p.setFormat(AudioFormat(1, 48000.0), AudioFormat(1, 48000.0)))
        std::abort();
    p.setSourceFilter(filter->coefficients, filter->rate);
    p.setTargetFilter(filter->coefficients, filter->rate);
    p.setParameterValue(Deconvolution::TargetModelIndex, float(Deconvolution::Custom));
    Signal32 block(1, 512, 0.0f);
    for (int i = 0; i < 512; ++i)
        block.getWritePointer(0)[i] = 0.3f * std::sin(0.05f * float(i));
    const Signal32 out = p.process(block, false);
    for (int i = 0; i < out.getNumOfSamples(); ++i)
        if (!std::isfinite(out.getReadPointer(0)[i]))
            std::abort();
    return 0;
}

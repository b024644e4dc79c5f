// Loads outside bytes as saved states and parameter writes into the
// equalizer, convolution, emphasis and offset algorithms (every index, NaN,
// infinities and values out of range), then sets a format and runs blocks of
// varied lengths. Nothing may crash or hang, and finite input must give
// finite output.
#include "fuzz/FuzzInput.h"
#include "core/files/MemoryStream.h"
#include "dsp/dynamics/fuzz/FuzzSupport.h"
#include "dsp/dynamics/Convolution.h"
#include "dsp/dynamics/FirEqualizer.h"
#include "dsp/dynamics/LatencyHandler.h"
#include "dsp/dynamics/RemoveOffset.h"
#include "dsp/dynamics/Spindra.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

using namespace velk;
using namespace velk::audio;

namespace
{
std::shared_ptr<BaseAudioProcessor> makeAlgorithm(uint8_t which)
{
    switch (which % 5)
    {
    case 0:
        return std::make_shared<FirEqualizer>();
    case 1:
        return std::make_shared<Convolution>();
    case 2:
        return std::make_shared<Spindra>();
    case 3:
        return std::make_shared<RemoveOffset>();
    default:
        return std::make_shared<LatencyHandler>(std::make_shared<FirEqualizer>());
    }
}

using velk::fuzzing::Reader;
} // namespace

extern "C" void velkFuzzSeeds(std::vector<std::vector<uint8_t>>* seeds)
{
    for (uint8_t which = 0; which < 5; ++which)
    {
        std::vector<uint8_t> seed = {which, 3, 0, 0};
        // A few parameter writes: phase mode, a gain, a NaN and +inf.
        const auto put = [&](uint8_t index, float value) { fuzzing::appendWrite(seed, index, value); };
        put(73, 2.0f);
        put(24, 12.0f);
        put(1, std::nanf(""));
        put(2, INFINITY);
        put(0, 5.0f);
        seeds->push_back(seed);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4 || size > 4096)
        return 0;
    Reader in{data, size};
    auto processor = makeAlgorithm(in.byte());
    static const double rates[] = {8000.0, 22050.0, 44100.0, 48000.0};
    const double rate = rates[in.byte() % 4];
    const int channels = 1 + in.byte() % 3;
    const size_t stateBytes = in.byte() % 64;

    // A saved state made of outside bytes.
    {
        const size_t n = std::min(stateBytes, in.size - in.pos);
        auto stream = std::make_shared<files::MemoryStream>(in.data + in.pos, int(n));
        processor->loadState(stream);
        in.pos += n;
    }
    // Parameter writes until the blocks begin.
    const int count = processor->getNumOfParameters();
    int writes = 0;
    while (in.more() && writes < 64)
    {
        const uint8_t index = in.byte();
        if (index == 0xff)
            break;
        float value;
        const uint32_t bits = in.word();
        std::memcpy(&value, &bits, 4);
        try
        {
            processor->setParameterValue(int(index) % (count + 2), value);
        }
        catch (const std::out_of_range&)
        {
        }
        ++writes;
    }
    // A known block length selects the convolvers' uniform partitions; the
    // blocks below mostly differ from it.
    static const int estimated[] = {0, 64, 256, 480, 512, 1000};
    processor->setEstimatedBlockSize(estimated[in.byte() % 6]);
    processor->setFormat(AudioFormat(channels, rate), AudioFormat(channels, rate));
    if (processor->getProcessingInfo().processingType == ProcessingInfo::AnalysisFirst)
    {
        Signal32 block(channels, 100, 0.1f);
        processor->analyze(block, true);
    }
    uint32_t noise = 12345;
    for (int b = 0; b < 6; ++b)
    {
        const int length = 1 + int((uint32_t(in.byte()) << 4 | in.byte()) % 3000);
        const int blockChannels = in.byte() % 8 == 0 ? channels + 1 : channels;
        const Signal32 block = fuzzing::noiseBlock(blockChannels, length, noise);
        const Signal32 out = processor->process(block, in.byte() % 16 == 0);
        fuzzing::abortUnlessFinite(out);
        if (in.byte() % 8 == 0)
            processor->reset();
        if (in.byte() % 8 == 0)
        {
            try
            {
                const uint8_t index = in.byte();
                float value;
                const uint32_t bits = in.word();
                std::memcpy(&value, &bits, 4);
                processor->setParameterValue(int(index) % (count + 2), value);
            }
            catch (const std::out_of_range&)
            {
            }
        }
    }
    return 0;
}

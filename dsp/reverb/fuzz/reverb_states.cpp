// Loads outside bytes as saved states and parameter writes into the reverb
// engine, both late reverbs and the early reflections (every index, NaN, infinities,
// values out of range), sets random formats (refused ones and 1 to 12
// channels included), sometimes with a block size known ahead, and runs
// blocks of varied lengths and channel counts.
// The engine sometimes runs in pool mode. Nothing may crash or hang, and
// finite input must give finite output.
#include "fuzz/FuzzInput.h"
#include "core/files/MemoryStream.h"
#include "dsp/reverb/EarlyReflections.h"
#include "dsp/reverb/FdnReverb.h"
#include "dsp/reverb/RandomReverb.h"
#include "dsp/reverb/Reverberation.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

using namespace velk;
using namespace velk::audio;

namespace
{
using velk::fuzzing::Reader;

AudioFormat randomFormat(Reader& in)
{
    static const double rates[] = {8000.0, 22050.0, 44100.0, 48000.0, 0.0};
    const double rate = rates[in.byte() % 5];
    const int channels = in.byte() % 13; // 0 .. 12
    if (in.byte() % 4 == 0)
    {
        std::vector<SpeakerId> ids;
        for (int c = 0; c < channels; ++c)
            ids.push_back(static_cast<SpeakerId>(in.byte() % 23));
        return AudioFormat(ids, rate);
    }
    return AudioFormat(channels, rate);
}

void setValue(BaseAudioProcessor& p, int index, float value)
{
    try
    {
        p.setParameterValue(index, value);
    }
    catch (const std::out_of_range&)
    {
    }
}
} // namespace

extern "C" void velkFuzzSeeds(std::vector<std::vector<uint8_t>>* seeds)
{
    for (uint8_t which = 0; which < 3; ++which)
    {
        std::vector<uint8_t> seed = {which, 0, 3, 2, 1, 3, 2, 1};
        auto put = [&](uint8_t index, float value) {
            uint32_t bits;
            std::memcpy(&bits, &value, 4);
            seed.push_back(index);
            for (int i = 0; i < 4; ++i)
                seed.push_back(uint8_t(bits >> (8 * i)));
        };
        put(8, 0.1f);
        put(9, 1.0f);
        put(10, std::nanf(""));
        put(7, INFINITY);
        put(53, -5.0f);
        put(0xff, 0.0f);
        seeds->push_back(seed);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 8 || size > 4096)
        return 0;
    Reader in{data, size};
    const uint8_t which = in.byte() % 4;
    auto late = std::make_shared<FdnReverb>();
    auto spectral = std::make_shared<RandomReverb>();
    auto reflections = std::make_shared<EarlyReflections>();
    BaseLateReverb* reflectionsLate = size % 2 == 0 ? static_cast<BaseLateReverb*>(late.get()) : spectral.get();
    reflections->lateReverb = reflectionsLate;
    auto engine = std::make_shared<Reverberation>();
    BaseAudioProcessor& processor = which == 0   ? static_cast<BaseAudioProcessor&>(*engine)
                                    : which == 1 ? static_cast<BaseAudioProcessor&>(*reflections)
                                    : which == 2 ? static_cast<BaseAudioProcessor&>(*late)
                                                 : *spectral;

    {
        // The wanted count is read first: the bytes left are those after it.
        const size_t wanted = in.byte() % 64;
        const size_t n = std::min<size_t>(wanted, in.size - in.pos);
        auto stream = std::make_shared<files::MemoryStream>(in.data + in.pos, int(n));
        processor.loadState(stream);
        in.pos += n;
    }
    const int count = processor.getNumOfParameters();
    for (int writes = 0; in.more() && writes < 64; ++writes)
    {
        const uint8_t index = in.byte();
        if (index == 0xff)
            break;
        setValue(processor, int(index) % (count + 2), in.number());
    }
    // Usually one layout on both sides, sometimes two independent ones.
    const AudioFormat input = randomFormat(in);
    const AudioFormat output = in.byte() % 4 == 0 ? randomFormat(in) : input;
    // A block size known ahead picks the convolver's layout: powers of two
    // inside and outside the uniform range, and other lengths.
    const uint8_t sizing = in.byte();
    if (sizing % 4 == 1)
        processor.setEstimatedBlockSize(16 << (sizing / 4 % 11));
    else if (sizing % 4 == 2)
        processor.setEstimatedBlockSize(sizing * 7 + 1);
    if (which == 1)
        reflectionsLate->setFormat(input, output);
    processor.setFormat(input, output);
    // Sometimes the engine runs its blocks on its worker (pool mode).
    if (which == 0 && in.byte() % 4 == 0)
    {
        const std::lock_guard<std::recursive_mutex> lock(engine->getPoolLock());
        engine->setProcessingLatency(int(in.byte()) * 32);
        engine->createWorkerPool();
    }

    uint32_t noise = 12345;
    for (int b = 0; b < 6; ++b)
    {
        const int length = int((uint32_t(in.byte()) << 4 | in.byte()) % 3000);
        const int channels = in.byte() % 8 == 0 ? int(in.byte() % 13) : input.getNumOfChannels();
        Signal32 block(channels, length);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < length; ++i)
            {
                noise = noise * 1664525u + 1013904223u;
                block.getWritePointer(c)[i] = float(int32_t(noise)) * (1.0f / 2147483648.0f);
            }
        const Signal32 out = processor.process(block, in.byte() % 16 == 0);
        for (int c = 0; c < out.getNumOfChannels(); ++c)
            for (int i = 0; i < out.getNumOfSamples(); ++i)
                if (!std::isfinite(out.getReadPointer(c)[i]))
                    std::abort();
        const uint8_t action = in.byte();
        if (action % 8 == 0)
            processor.reset();
        else if (action % 8 == 1)
            setValue(processor, int(in.byte()) % (count + 2), in.number());
        else if (action % 8 == 2)
            processor.setFormat(randomFormat(in), randomFormat(in));
    }
    return 0;
}

// Every effect of the library from the factory, fed outside bytes: saved
// states (every index, NaN, infinities, out of range, truncated), parameter
// writes, the clip's properties 0, 3, 5 and 7 of any type and shape, formats
// of 0 to 12 channels at rates that may be refused, then analysis passes and
// blocks of varied lengths. Nothing may crash, hang or throw, and finite
// input must give finite output.
#include "effects/creative/HalvaneProcessor.h"
#include "effects/creative/ReducedReverbProcessor.h"
#include "fuzz/FuzzInput.h"
#include "core/Range.h"
#include "core/audio/BaseAudioProcessor.h"
#include "core/files/MemoryStream.h"
#include "document/SegmentedAudio.h"
#include "dsp/dynamics/fuzz/FuzzSupport.h"
#include "effects/creative/CreativeEffects.h"
#include "engine/ProcessorFactory.h"
#include "engine/ProcessorIdentifiers.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace velk;
using namespace velk::audio;
using velk::fuzzing::Reader;

namespace
{
// The library's effects but the two reverbs: their states and presets have a
// target of their own (reverb_states), which bounds the work of a rebuild.
const std::vector<velk::UUID>& fuzzedIds()
{
    static const std::vector<velk::UUID> ids = [] {
        std::vector<velk::UUID> all = getCreativeEffectIds();
        std::erase_if(all, [](const velk::UUID& id) {
            return id == HalvaneProcessor::m_uuid || id == ReverbProcessor::m_uuid;
        });
        return all;
    }();
    return ids;
}

std::shared_ptr<BaseAudioProcessor> makeEffect(uint8_t which)
{
    registerCreativeEffects();
    static EngineProcessorFactory factory(nullptr, nullptr);
    const auto& ids = fuzzedIds();
    return factory.createProcessor(ids[which % ids.size()]);
}

long long bigNumber(Reader& in)
{
    switch (in.byte() % 4)
    {
    case 0: return std::numeric_limits<long long>::min() + in.byte();
    case 1: return std::numeric_limits<long long>::max() - in.byte();
    default: return (long long)(int32_t(in.word())) * (in.byte() % 4 == 0 ? 1000000 : 1);
    }
}

// A property value of a type the clip uses, or of another one.
Variant propertyValue(Reader& in)
{
    switch (in.byte() % 8)
    {
    case 0: return Variant();
    case 1: return Variant(in.number());
    case 2: return Variant(int32_t(in.word()));
    case 3:
    case 4:
    {
        const long long a = bigNumber(in), b = bigNumber(in);
        return Variant(types::Range<long long>{a, b});
    }
    case 5:
    {
        ChannelSelection channels(in.byte() % 16);
        for (size_t i = 0; i < channels.size(); ++i)
            channels[i] = (in.byte() & 1) != 0;
        return Variant(channels);
    }
    case 6: return Variant(std::string("range"));
    default: return Variant(double(in.number()));
    }
}

void writeParameter(BaseAudioProcessor& p, Reader& in)
{
    const int count = p.getNumOfParameters();
    const uint8_t index = in.byte();
    const float value = in.number();
    try
    {
        p.setParameterValue(int(index) % (count + 2), value);
    }
    catch (const std::out_of_range&)
    {
    }
}
} // namespace

extern "C" void velkFuzzSeeds(std::vector<std::vector<uint8_t>>* seeds)
{
    const auto count = uint8_t(fuzzedIds().size());
    for (uint8_t which = 0; which < count; ++which)
    {
        // Effect, state length 0, a few writes (a NaN, +inf, far out of
        // range), the end mark, then properties and formats from zeros.
        std::vector<uint8_t> seed = {which, 0};
        const auto put = [&](uint8_t index, float value) { fuzzing::appendWrite(seed, index, value); };
        put(0, 3.0f);
        put(1, std::nanf(""));
        put(2, INFINITY);
        put(3, -1e30f);
        seed.push_back(0xff);
        for (uint8_t b : {uint8_t(4), uint8_t(3), uint8_t(1), uint8_t(200), uint8_t(5), uint8_t(6), uint8_t(2),
                          uint8_t(2), uint8_t(3), uint8_t(9)})
            seed.push_back(b);
        seeds->push_back(seed);
    }
    // The echo in beats with delays above 5, its unit stored before and
    // after them, and the chorus with six voices and its equalizer on.
    const auto ids = fuzzedIds();
    const auto indexOf = [&ids](const UUID& id) {
        return uint8_t(std::find(ids.begin(), ids.end(), id) - ids.begin());
    };
    using Pairs = std::vector<std::pair<int32_t, float>>;
    const auto stateSeed = [&](uint8_t which, const Pairs& pairs) {
        std::vector<uint8_t> seed = {which, uint8_t(4 + 8 * pairs.size())};
        const auto put = [&seed](const auto& v) {
            const auto* b = reinterpret_cast<const uint8_t*>(&v);
            seed.insert(seed.end(), b, b + sizeof(v));
        };
        put(int32_t(pairs.size()));
        for (const auto& [index, value] : pairs)
            put(index), put(value);
        seed.push_back(0xff);
        for (uint8_t b : {uint8_t(2), uint8_t(5), uint8_t(0), uint8_t(2), uint8_t(0), uint8_t(9), uint8_t(1)})
            seed.push_back(b);
        seeds->push_back(seed);
    };
    const uint8_t echo = indexOf(processor_ids::EchoProcessor);
    stateSeed(echo, Pairs{{58, 1.0f}, {10, 7.0f}, {11, 6.5f}, {3, 1.0f}});
    stateSeed(echo, Pairs{{10, 7.0f}, {11, 8.0f}, {3, 1.0f}, {58, 1.0f}});
    stateSeed(indexOf(processor_ids::PlurivoProcessor), Pairs{{0, 6.0f}, {9, 1.0f}, {24, 1.0f}});
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 4096)
        return 0;
    Reader in{data, size};
    auto processor = makeEffect(in.byte());
    if (processor == nullptr)
        return 0;

    // A saved state made of outside bytes.
    {
        const size_t n = std::min<size_t>(in.byte() % 200, in.size - in.pos);
        auto stream = std::make_shared<files::MemoryStream>(in.data + in.pos, int(n));
        processor->loadState(stream);
        in.pos += n;
    }
    for (int writes = 0; in.more() && writes < 64; ++writes)
    {
        if (in.data[in.pos] == 0xff)
        {
            ++in.pos;
            break;
        }
        writeParameter(*processor, in);
    }

    static const double rates[] = {0.0, 1.0, 8000.0, 22050.0, 44100.0, 48000.0, 96000.0,
                                   std::numeric_limits<double>::quiet_NaN()};
    const auto format = [&] { return AudioFormat(in.byte() % 13, rates[in.byte() % 8]); };
    const AudioFormat input = format();
    const AudioFormat output = in.byte() % 4 == 0 ? format() : input;
    processor->setFormat(input, output);
    static const int ids[] = {0, 3, 5, 7};
    for (int k = in.byte() % 6; k > 0; --k)
        processor->setProperty(ids[in.byte() % 4], propertyValue(in), in.byte() % 2 == 0);
    processor->reset();
    processor->setProcessingPosition(bigNumber(in));

    const int channels = std::max(input.getNumOfChannels(), 1);
    uint32_t noise = 12345;
    if (processor->getProcessingInfo().processingType == ProcessingInfo::AnalysisFirst)
        for (int b = 0, blocks = 1 + in.byte() % 4; b < blocks; ++b)
        {
            const int length = int((uint32_t(in.byte()) << 4 | in.byte()) % 3000);
            processor->analyze(fuzzing::noiseBlock(in.byte() % 8 == 0 ? channels + 1 : channels, length, noise),
                               b + 1 == blocks);
        }
    for (int b = 0; b < 6; ++b)
    {
        const int length = int((uint32_t(in.byte()) << 4 | in.byte()) % 3000);
        const int blockChannels = in.byte() % 8 == 0 ? channels + 1 : channels;
        const Signal32 out = processor->process(fuzzing::noiseBlock(blockChannels, length, noise), in.byte() % 16 == 0);
        fuzzing::abortUnlessFinite(out);
        switch (in.byte() % 8)
        {
        case 0: processor->reset(); break;
        case 1: writeParameter(*processor, in); break;
        case 2: processor->setProperty(ids[in.byte() % 4], propertyValue(in), true); break;
        case 3: processor->setProcessingPosition(bigNumber(in)); break;
        default: break;
        }
    }
    return 0;
}

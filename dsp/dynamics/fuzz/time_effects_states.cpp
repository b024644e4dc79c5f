// Loads outside bytes as saved states, tempi and parameter writes into the
// chorus, the echo, the flanger/phaser, the time stretcher, the pitch shifter and the
// formant scaler, and the pitch corrector with random curve elements (every index, NaN,
// infinities and values out of range), then sets a format, possibly a
// refused one, and runs blocks of varied lengths. Nothing may crash or hang,
// and finite input must give finite output.
#include "fuzz/FuzzInput.h"
#include "core/files/MemoryStream.h"
#include "dsp/dynamics/fuzz/FuzzSupport.h"
#include "dsp/dynamics/Chorus.h"
#include "dsp/dynamics/Echo.h"
#include "dsp/dynamics/FormantScaling.h"
#include "dsp/dynamics/Modulation.h"
#include "dsp/dynamics/PitchCorrection.h"
#include "dsp/dynamics/PitchScaleModification.h"
#include "dsp/dynamics/TimeScaleModification.h"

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
using velk::fuzzing::Reader;

std::shared_ptr<BaseAudioProcessor> make(uint8_t which)
{
    switch (which % 7)
    {
    case 6:
        return std::make_shared<Chorus>();
    case 5:
        return std::make_shared<PitchCorrection>();
    case 0:
        return std::make_shared<Echo>();
    case 1:
        return std::make_shared<Modulation>();
    case 2:
        return std::make_shared<PitchScaleModification>();
    case 3:
        return std::make_shared<FormantScaling>();
    default:
        return std::make_shared<TimeScaleModification>();
    }
}

void write(BaseAudioProcessor& p, Reader& in)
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
    for (uint8_t which = 0; which < 7; ++which)
    {
        std::vector<uint8_t> seed = {which, 3, 1, 0, 0};
        const auto put = [&](uint8_t index, float value) { fuzzing::appendWrite(seed, index, value); };
        put(58, 1.0f);
        put(10, 8.0f);
        put(4, std::nanf(""));
        put(0, INFINITY);
        put(2, 1.0f);
        seeds->push_back(seed);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5 || size > 4096)
        return 0;
    Reader in{data, size};
    auto processor = make(in.byte());
    static const double rates[] = {8000.0, 22050.0, 44100.0, 48000.0, 0.0, 12.5};
    const double rate = rates[in.byte() % 6];
    const int channels = 1 + in.byte() % 3;
    const bool unequal = in.byte() % 8 == 0;
    const size_t stateBytes = in.byte() % 64;
    {
        const size_t n = std::min(stateBytes, in.size - in.pos);
        auto stream = std::make_shared<files::MemoryStream>(in.data + in.pos, int(n));
        processor->loadState(stream);
        in.pos += n;
    }
    processor->setProperty(Echo::TempoProperty, in.number(), false);
    for (int writes = 0; in.more() && writes < 64; ++writes)
    {
        if (in.data[in.pos] == 0xff)
        {
            ++in.pos;
            break;
        }
        write(*processor, in);
    }
    if (auto* pc = dynamic_cast<PitchCorrection*>(processor.get()))
    {
        // A curve element of outside bytes and a processed range.
        // The wanted count is read first: the bytes left are those after it.
        const size_t wanted = in.byte();
        const size_t n = std::min<size_t>(wanted, in.size - in.pos);
        pc->setCustomDataElements({ProcessorDataElement("AutomationCurve", in.data + in.pos, int32_t(n))});
        in.pos += n;
        const long long start = int8_t(in.byte()) * 1000LL, end = int8_t(in.byte()) * 3000LL;
        pc->setProperty(PitchCorrection::RangeProperty, velk::types::Range<long long>(start, end), true);
        pc->shiftRange({double(int8_t(in.byte())) / 10.0, double(int8_t(in.byte())) / 10.0}, int8_t(in.byte()));
    }
    if (auto* echo = dynamic_cast<Echo*>(processor.get()); echo != nullptr && in.byte() % 2 == 0)
        echo->registerTimeUnits(in.byte() % 2 == 0);
    processor->setFormat(AudioFormat(channels, rate), AudioFormat(unequal ? channels + 1 : channels, rate));
    uint32_t noise = 12345;
    for (int b = 0; b < 8; ++b)
    {
        const int length = int((uint32_t(in.byte()) << 4 | in.byte()) % 3000);
        const int blockChannels = in.byte() % 8 == 0 ? channels + 1 : channels;
        const Signal32 block = fuzzing::noiseBlock(blockChannels, length, noise);
        const Signal32 out = processor->process(block, in.byte() % 16 == 0);
        fuzzing::abortUnlessFinite(out);
        if (in.byte() % 8 == 0)
            processor->reset();
        if (in.byte() % 4 == 0)
            write(*processor, in);
    }
    return 0;
}

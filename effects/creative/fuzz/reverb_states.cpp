// The two reverb bindings fed outside bytes: saved states that begin with
// 26 or 56 (cut short, ids repeated, NaN), older and current preset XML,
// the latency and scale properties of every value type, then formats and
// blocks, on the worker pool too. Nothing may crash, hang or throw, and
// finite input must give finite output.
#include "fuzz/FuzzInput.h"
#include "core/files/MemoryStream.h"
#include "dsp/dynamics/fuzz/FuzzSupport.h"
#include "effects/creative/HalvaneProcessor.h"
#include "effects/creative/ReducedReverbProcessor.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace velk;
using namespace velk::audio;
using velk::fuzzing::Reader;

namespace
{
// A step byte is reduced modulo stepCount, so 4 means LegacyState again. New kinds go before
// stepCount, and a kind without its own case in the switch is handled as a property write.
enum Step : uint8_t
{
    LegacyState = 0,
    CurrentState,
    Preset,
    Property,
    stepCount
};

// Mixes fitting and unfitting types for both properties. Case 2 gives multiples of 64 from -1024
// to 15296, so byte 32 yields 1024; the default case gives a number as text.
Variant propertyValue(Reader& in)
{
    switch (in.byte() % 7)
    {
    case 0: return Variant();
    case 1: return Variant(int(in.word()));
    case 2: return Variant(int(in.byte()) * 64 - 1024);
    case 3: return Variant((in.byte() & 1) != 0);
    case 4: return Variant(in.number());
    case 5: return Variant(double(in.number()));
    default: return Variant(std::string("4096"));
    }
}

// A state: the count, then id and value records from the input.
void loadState(HalvaneProcessor& p, Reader& in, int32_t count)
{
    // The stream starts with the claimed count, which is independent of the 0 to 63 records that
    // follow. A state may therefore announce more records than it holds, or fewer.
    std::vector<uint8_t> bytes(4);
    std::memcpy(bytes.data(), &count, 4);
    const int records = in.byte() % 64;
    for (int r = 0; r < records; ++r)
    {
        // Ids run from -2 to 57, two beyond each end of 0 to 55, and nothing prevents repeats.
        const int32_t id = int32_t(in.byte() % 60) - 2;
        const float value = in.number();
        bytes.insert(bytes.end(), reinterpret_cast<const uint8_t*>(&id), reinterpret_cast<const uint8_t*>(&id) + 4);
        bytes.insert(bytes.end(), reinterpret_cast<const uint8_t*>(&value),
                     reinterpret_cast<const uint8_t*>(&value) + 4);
    }
    // Up to 7 bytes are cut off, less than one 8-byte record, so the last record can end in the
    // middle of its id or value. Three records make 28 bytes, and a cut of 5 leaves 23. With no
    // records a cut of 4 or more leaves an empty stream.
    bytes.resize(bytes.size() - std::min<size_t>(in.byte() % 8, bytes.size()));
    p.loadState(std::make_shared<files::MemoryStream>(bytes.data(), int(bytes.size())));
}

void loadPreset(HalvaneProcessor& p, Reader& in)
{
    juce::XmlElement root("Preset");
    auto* settings = root.createNewChildElement(in.byte() % 8 == 0 ? "Other" : "ParameterSettings");
    const int count = in.byte() % 64;
    for (int e = 0; e < count; ++e)
    {
        auto* element = settings->createNewChildElement("Parameter");
        // One byte decides which attributes exist. Shape 1 writes all three with the spaced name,
        // shape 3 the same with the unspaced name, shape 13 the text "nan" as value, shape 35 only
        // a value, and shape 0 an element with no attributes.
        const uint8_t shape = in.byte();
        if (shape % 7 != 0)
            element->setAttribute("id", int(in.byte() % 60) - 2);
        if (shape % 5 != 0)
            element->setAttribute("name", shape % 3 == 0 ? "ReverbLevel" : "Reverb Level");
        if (shape % 11 != 0)
            element->setAttribute("value", shape % 13 == 0 ? juce::String("nan") : juce::String(in.number()));
    }
    p.loadPresetXml(root);
}
} // namespace

extern "C" void velkFuzzSeeds(std::vector<std::vector<uint8_t>>* seeds)
{
    // One seed for each class: the first byte is taken modulo 2, so 0 creates a HalvaneProcessor
    // and 1 a ReverbProcessor.
    for (uint8_t which = 0; which < 2; ++which)
    {
        // An older state of ids 0 .. 25, an older preset of the same, a
        // current state, the latency 1024, then stereo at 48 kHz.
        std::vector<uint8_t> seed = {which, LegacyState, 26};
        const auto putFloat = [&seed](float v) {
            uint8_t b[4];
            std::memcpy(b, &v, 4);
            seed.insert(seed.end(), b, b + 4);
        };
        for (uint8_t id = 0; id < 26; ++id)
        {
            seed.push_back(uint8_t(id + 2));
            putFloat(id == 12 ? 2.5f : float(id) * 10.0f);
        }
        seed.push_back(0);
        seed.insert(seed.end(), {Preset, 26});
        for (uint8_t id = 0; id < 26; ++id)
        {
            seed.insert(seed.end(), {uint8_t(id == 1 ? 3 : 1), uint8_t(id + 2)});
            putFloat(float(id) * 5.0f);
        }
        seed.insert(seed.end(), {CurrentState, 56});
        for (uint8_t id = 0; id < 56; ++id)
        {
            seed.push_back(uint8_t(id + 2));
            putFloat(std::nanf(""));
        }
        seed.push_back(0);
        seed.insert(seed.end(), {Property, 0, 2, 16, 0xfe, 2, 5, 0});
        seeds->push_back(seed);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 8192)
        return 0;
    Reader in{data, size};
    std::unique_ptr<HalvaneProcessor> p;
    if (in.byte() % 2 == 0)
        p = std::make_unique<HalvaneProcessor>();
    else
        p = std::make_unique<ReverbProcessor>();
    // Set before the step loop, so that every preset loaded there meets the same ignore set.
    p->setPresetParametersToIgnore(in.byte() % 2 == 0 ? std::set<int>{} : std::set<int>{0, 2});

    for (int steps = 0; in.more() && steps < 8; ++steps)
    {
        const uint8_t step = in.byte();
        // The end mark must be tested before the modulo, since 254 % 4 is 2 and would load a
        // preset.
        if (step == 0xfe)
            break;
        switch (step % stepCount)
        {
        case LegacyState: loadState(*p, in, HalvaneProcessor::legacyRecordCount); break;
        case CurrentState: loadState(*p, in, 56); break;
        case Preset: loadPreset(*p, in); break;
        default:
            p->setProperty(in.byte() % 2 == 0 ? HalvaneProcessor::LatencyProperty
                                              : HalvaneProcessor::LogarithmicReverbTimeProperty,
                           propertyValue(in), in.byte() % 2 == 0);
            break;
        }
    }

    static const double rates[] = {0.0, 8000.0, 44100.0, 48000.0, 96000.0, std::numeric_limits<double>::quiet_NaN()};
    // A fixed start instead of a random one lets a failing input be replayed.
    uint32_t noise = 777;
    // The second round changes the format of a processor that has already run, so whatever the
    // first round left in it is exercised too.
    for (int round = 0; round < 2; ++round)
    {
        const AudioFormat input(1 + in.byte() % 6, rates[in.byte() % 6]);
        const AudioFormat output = in.byte() % 4 == 0 ? AudioFormat(1 + in.byte() % 6, input.sampleRate) : input;
        p->setFormat(input, output);
        p->reset();
        // Gives 512, 1024, 2048, 4096 or 8192, set after the format and reset so that the latency
        // changes on a configured processor.
        if (in.byte() % 3 == 0)
            p->setProperty(HalvaneProcessor::LatencyProperty, Variant(512 << (in.byte() % 5)), true);
        const int channels = std::max(input.getNumOfChannels(), 1);
        for (int b = 0; b < 6; ++b)
        {
            // The two bytes overlap in four bits and reach at most 4095: two bytes of 255 give
            // 4095 % 3000 = 1095, and two zeros give an empty block.
            const int length = int((uint32_t(in.byte()) << 4 | in.byte()) % 3000);
            const Signal32 out = p->process(fuzzing::noiseBlock(channels, length, noise), in.byte() % 16 == 0);
            // Checked after each block, so that a bad value stops the run at the block that
            // produced it.
            fuzzing::abortUnlessFinite(out);
            // The write falls between two blocks, so the next one starts with a changed parameter;
            // the index stays within 0 to 55, but the value is arbitrary.
            if (in.byte() % 8 == 0)
                p->setParameterValue(in.byte() % 56, in.number());
        }
    }
    return 0;
}

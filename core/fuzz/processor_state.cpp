// loadState of processors with and without custom data on arbitrary bytes.
// A state that loads must save again and load back.
#include "core/audio/BaseAudioProcessor.h"
#include "core/audio/ProcessorState.h"
#include "core/files/MemoryStream.h"

#include <cstdint>
#include <limits>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

using namespace velk::audio;
using velk::files::MemoryStream;

namespace
{
class PlainProcessor : public BaseAudioProcessor
{
public:
    PlainProcessor()
    {
        m_level.initialize("Level", "dB", -48.0f, 0.0f, -6.0f, 1);
        m_order.initialize("Order", "", 0, 10, 2);
        m_on.initialize("On", "", false);
        setParameterSlot(0, &m_level);
        setParameterSlot(1, &m_order);
        setParameterSlot(3, &m_on); // slot 2 stays empty
    }
    TypedProcessorParameter<float> m_level;
    TypedProcessorParameter<int> m_order;
    BoolProcessorParameter m_on;
};

class CustomProcessor : public PlainProcessor, public BaseCustomData
{
public:
    void getCustomDataElements(std::vector<ProcessorDataElement>& elements) override
    {
        elements.emplace_back("Curve", curve);
        elements.emplace_back("Blob", blob.data(), int32_t(blob.size()));
    }
    void setCustomDataElements(const std::vector<ProcessorDataElement>& elements) override
    {
        curve = Signal32();
        blob.clear();
        for (const auto& e : elements)
        {
            if (e.name == "Curve")
                curve = e.readSignal();
            else if (e.name == "Blob")
                blob = e.getBytes();
        }
    }
    Signal32 curve;
    std::vector<uint8_t> blob;
};

std::vector<uint8_t> save(BaseAudioProcessor& p)
{
    auto out = std::make_shared<MemoryStream>();
    if (!p.saveState(out))
        std::abort();
    return out->toVector();
}

template <typename P>
void check(const uint8_t* data, size_t size)
{
    P p;
    const bool ok = p.loadState(std::make_shared<MemoryStream>(data, int(size)));
    if (p.isLoadingState())
        std::abort();
    if (!ok)
        return;
    // A value within half a unit of the one it replaces is not applied, so
    // loading into a fresh instance may differ from `p`; from then on the
    // state is stable.
    const auto first = save(p);
    P again;
    if (!again.loadState(std::make_shared<MemoryStream>(first.data(), int(first.size()))) || again.isLoadingState())
        std::abort();
    const auto second = save(again);
    P third;
    if (!third.loadState(std::make_shared<MemoryStream>(second.data(), int(second.size()))))
        std::abort();
    if (save(third) != second)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    check<PlainProcessor>(data, size);
    check<CustomProcessor>(data, size);
    return 0;
}

extern "C" void velkFuzzSeeds(std::vector<std::vector<uint8_t>>* seeds)
{
    PlainProcessor plain;
    seeds->push_back(save(plain));
    plain.setParameterValue(0, -12.5f);
    plain.setParameterValue(3, 1.0f);
    seeds->push_back(save(plain));

    // Hand-made states as the equalizers write them: 115 pairs (0 at the
    // hidden 73 and 74), a count past the pairs, and NaN and infinite values.
    auto raw = [](int32_t count, const std::vector<std::pair<int32_t, float>>& pairs) {
        std::vector<uint8_t> bytes(sizeof(int32_t));
        std::memcpy(bytes.data(), &count, sizeof count);
        for (const auto& [index, value] : pairs)
        {
            const size_t at = bytes.size();
            bytes.resize(at + 8);
            std::memcpy(&bytes[at], &index, 4);
            std::memcpy(&bytes[at + 4], &value, 4);
        }
        return bytes;
    };
    std::vector<std::pair<int32_t, float>> pairs;
    for (int32_t i = 0; i < 115; ++i)
        pairs.emplace_back(i, i == 73 || i == 74 ? 0.0f : float(i % 9));
    seeds->push_back(raw(115, pairs));
    seeds->push_back(raw(100000, pairs));
    seeds->push_back(raw(3, {{0, std::numeric_limits<float>::quiet_NaN()},
                             {1, std::numeric_limits<float>::infinity()},
                             {3, -std::numeric_limits<float>::infinity()}}));

    CustomProcessor custom;
    seeds->push_back(save(custom));
    custom.curve = Signal32(2, 3, 0.25f);
    custom.blob = {1, 2, 3, 4, 5};
    custom.setParameterValue(1, 7.0f);
    seeds->push_back(save(custom));

    // States of the compressor (34 pairs), the limiter (9) and the
    // multiband compressor (47): whole, with a count past the pairs, and
    // with values that are not finite.
    auto state = [seeds](int32_t count, int32_t pairs, float value) {
        std::vector<uint8_t> s;
        auto put = [&s](const void* p) {
            const auto* b = static_cast<const uint8_t*>(p);
            s.insert(s.end(), b, b + 4);
        };
        put(&count);
        for (int32_t i = 0; i < pairs; ++i)
        {
            const float v = i % 3 == 0 ? value : float(i);
            put(&i);
            put(&v);
        }
        seeds->push_back(s);
    };
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // Doderedo's 12 parameters.
    state(12, 12, 24.0f);
    state(12, 12, nan);
    // The volume curve and recover: no parameter, then the custom block with
    // one "AutomationCurve" element of two points, or with none.
    auto customOnly = [seeds](const std::string& name, const std::vector<uint8_t>& element, int32_t count) {
        std::vector<uint8_t> s(4, 0);
        const uint64_t marker = 0x96A005EB045DD0AFull;
        auto put = [&s](const void* p, size_t n) {
            const auto* b = static_cast<const uint8_t*>(p);
            s.insert(s.end(), b, b + n);
        };
        put(&marker, 8);
        put(&count, 4);
        if (count > 0)
        {
            const auto length = int32_t(name.size()), size = int32_t(element.size());
            put(&length, 4);
            put(name.data(), name.size());
            put(&size, 4);
            put(element.data(), element.size());
        }
        seeds->push_back(s);
    };
    std::vector<uint8_t> curve(4 + 2 * 20, 0);
    curve[0] = 2;
    const double times[2] = {0.25, 0.75};
    const float values[2] = {1.0f, 0.5f};
    for (int k = 0; k < 2; ++k)
    {
        std::memcpy(&curve[size_t(4 + 20 * k)], &times[k], 8);
        std::memcpy(&curve[size_t(12 + 20 * k)], &values[k], 4);
    }
    customOnly("AutomationCurve", curve, 1);
    curve[0] = 7; // more points than the element holds
    customOnly("AutomationCurve", curve, 1);
    customOnly("", {}, 0);
    // Pitch correction's curve: three semitone values, then a count past them.
    std::vector<uint8_t> semitones(4 + 3 * 4, 0);
    semitones[0] = 3;
    const float deviations[3] = {0.25f, -0.5f, 1.0f};
    std::memcpy(&semitones[4], deviations, sizeof(deviations));
    customOnly("AutomationCurve", semitones, 1);
    semitones[0] = 9;
    customOnly("AutomationCurve", semitones, 1);
    // The remix and the reference canceller, 20 parameters each; the
    // canceller's "FilterResponse" of three bins, then one whose length
    // passes what the element holds.
    state(20, 20, 12.0f);
    state(20, 20, inf);
    std::vector<uint8_t> response(8 + 3 * 4, 0);
    response[0] = 1;
    response[4] = 3;
    const float bins[3] = {1.0f, 0.5f, 2.0f};
    std::memcpy(&response[8], bins, sizeof(bins));
    customOnly("FilterResponse", response, 1);
    response[4] = 0x7f;
    customOnly("FilterResponse", response, 1);
    // The time stretch (1 pair), the signal generator (5), the transpose (6)
    // and the phase rotation (mode, link and ten angles): whole, and with a
    // value that is not finite.
    for (const int32_t pairs : {1, 5, 6, 12})
    {
        state(pairs, pairs, 400.0f);
        state(pairs, pairs, nan);
    }
    for (const int32_t pairs : {34, 9, 47})
    {
        state(pairs, pairs, 1.0f);
        state(pairs + 20, pairs, -12.0f);
        state(pairs, pairs, nan);
        state(pairs, pairs, inf);
        state(pairs, pairs, -inf);
    }
}

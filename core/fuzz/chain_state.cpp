// Loads a processor chain from outside bytes. A load that succeeds must save
// again and reload to the same bytes; a failed one must leave a chain that
// processes (no empty child slot). Nested chains come from the same factory.
#include "core/audio/CompositeAudioProcessor.h"
#include "core/audio/ProcessorParameter.h"
#include "core/audio/ProcessorState.h"
#include "core/files/MemoryStream.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace velk;
using namespace velk::audio;

namespace
{
const UUID kLevelId(0x0F0F0001, 1, 0x4001, { 0x80, 1, 2, 3, 4, 5, 6, 7 });
const UUID kDataId(0x0F0F0002, 2, 0x4002, { 0x80, 1, 2, 3, 4, 5, 6, 8 });

class Level : public BaseAudioProcessor
{
public:
    Level()
    {
        m_gain.initialize("Gain", "dB", -60.0f, 12.0f, 0.0f, 2);
        m_mode.initialize("Mode", "", 0, 4, 1, 0);
        setParameterSlot(0, &m_gain);
        setParameterSlot(2, &m_mode);
    }
    UUID getUniqueIdentifier() const override { return kLevelId; }
    std::string getName() const override { return "Level"; }

private:
    TypedProcessorParameter<float> m_gain;
    TypedProcessorParameter<int> m_mode;
};

class Data : public BaseAudioProcessor, public BaseCustomData
{
public:
    Data()
    {
        m_amount.initialize("Amount", "", 0.0f, 1.0f, 0.5f, 3);
        setParameterSlot(0, &m_amount);
    }
    UUID getUniqueIdentifier() const override { return kDataId; }
    void getCustomDataElements(std::vector<ProcessorDataElement>& elements) override
    {
        for (const auto& e : m_elements) elements.push_back(e);
    }
    void setCustomDataElements(const std::vector<ProcessorDataElement>& elements) override
    {
        m_elements.clear();
        for (const auto& e : elements)
        {
            const auto bytes = e.getBytes();
            m_elements.emplace_back(e.name, bytes.data(), int32_t(bytes.size()));
        }
    }
    std::vector<ProcessorDataElement> m_elements;

private:
    TypedProcessorParameter<float> m_amount;
};

// A stand-in saved under another effect's identifier with that effect's
// number of parameters (the equalizers' 115, the de-esser's 9), for seeds of
// chains naming effects this factory cannot make.
class Named : public BaseAudioProcessor
{
public:
    Named(const UUID& id, int count) : m_id(id), m_parameters(size_t(count))
    {
        for (int i = 0; i < count; ++i)
        {
            std::string name = "P";
            name += std::to_string(i);
            m_parameters[size_t(i)].initialize(name, "", -100.0f, 100.0f, float(i % 7), 1);
            // The reduced equalizer's hidden slots stay empty.
            if (id != kReducedId || (i != 73 && i != 74))
                setParameterSlot(i, &m_parameters[size_t(i)]);
        }
    }
    UUID getUniqueIdentifier() const override { return m_id; }
    static inline const UUID kReducedId{0xCCE74AF8, 0x71DA, 0x41CA, {0x80, 0x08, 0xCD, 0x3E, 0xF9, 0x06, 0x51, 0x0D}};

private:
    UUID m_id;
    std::vector<TypedProcessorParameter<float>> m_parameters;
};

class Factory : public ProcessorFactory
{
public:
    std::shared_ptr<BaseAudioProcessor> createProcessor(const UUID& id) override
    {
        if (id == kLevelId) return std::make_shared<Level>();
        if (id == kDataId) return std::make_shared<Data>();
        if (id == CompositeAudioProcessor::m_uuid)
        {
            auto chain = std::make_shared<CompositeAudioProcessor>();
            chain->setProcessorFactory(this);
            return chain;
        }
        return nullptr;
    }
};

Factory g_factory;

std::vector<uint8_t> save(CompositeAudioProcessor& chain)
{
    auto s = std::make_shared<files::MemoryStream>();
    if (!chain.saveState(s)) std::abort();
    return s->toVector();
}

void checkSlots(const CompositeAudioProcessor& chain)
{
    for (int i = 0; i < chain.getNumOfProcessors(); ++i)
    {
        auto child = chain.getProcessor(i);
        if (child == nullptr) std::abort();
        if (auto* nested = dynamic_cast<CompositeAudioProcessor*>(child.get())) checkSlots(*nested);
    }
}
} // namespace

extern "C" void velkFuzzSeeds(std::vector<std::vector<uint8_t>>* seeds)
{
    auto outer = std::make_shared<CompositeAudioProcessor>();
    outer->setProcessorFactory(&g_factory);
    auto level = std::make_shared<Level>();
    level->setParameterValue(0, -6.0f);
    outer->addProcessor(-1, level);
    auto inner = std::make_shared<CompositeAudioProcessor>();
    inner->setProcessorFactory(&g_factory);
    auto data = std::make_shared<Data>();
    data->m_elements.emplace_back("Curve", "\x01\x02\x03", 3);
    inner->addProcessor(-1, data);
    inner->addProcessor(-1, std::make_shared<Level>());
    inner->setBypassed(1, true);
    inner->setSoloIndex(0);
    outer->addProcessor(-1, inner);
    seeds->push_back(save(*outer));
    auto empty = std::make_shared<CompositeAudioProcessor>();
    seeds->push_back(save(*empty));

    // A chain naming the two equalizers and the de-esser.
    auto named = std::make_shared<CompositeAudioProcessor>();
    named->setProcessorFactory(&g_factory);
    named->addProcessor(-1, std::make_shared<Named>(
                                UUID(0x608FC51B, 0x3A3C, 0x4AEF, {0xB4, 0xA3, 0x35, 0x1E, 0xA9, 0xC3, 0x68, 0xEE}), 115));
    named->addProcessor(-1, std::make_shared<Named>(Named::kReducedId, 115));
    named->addProcessor(-1, std::make_shared<Named>(
                                UUID(0x4B9DD36C, 0x2D65, 0x4C12, {0xA6, 0x95, 0x52, 0x57, 0x93, 0x60, 0xCB, 0xFC}), 9));
    named->addProcessor(-1, std::make_shared<Level>());
    seeds->push_back(save(*named));
    // Chains naming the compressor, the limiter and the multiband compressor
    // (unknown to this factory), one at a time and all three.
    auto threeLevels = std::make_shared<CompositeAudioProcessor>();
    threeLevels->setProcessorFactory(&g_factory);
    for (int i = 0; i < 3; ++i)
        threeLevels->addProcessor(-1, std::make_shared<Level>());
    const auto levels = save(*threeLevels);
    const auto from = kLevelId.getBytes();
    const UUID ids[] = {UUID(0xA1E5BAFE, 0xB0EE, 0x4AC0, {0x94, 0x05, 0x09, 0xBF, 0xFF, 0x86, 0xAB, 0x90}),
                        UUID(0x328E1182, 0xBA46, 0x447D, {0x8E, 0xBE, 0x2C, 0x5F, 0x20, 0x9A, 0xAE, 0xE6}),
                        UUID(0x6501CE9B, 0x0E7E, 0x49C4, {0x86, 0x7A, 0xBE, 0x2C, 0x5A, 0xC3, 0x2E, 0x37})};
    auto rename = [&](int only) {
        std::vector<uint8_t> bytes = levels;
        int found = 0;
        for (size_t at = 0; at + 16 <= bytes.size(); ++at)
            if (std::equal(from.begin(), from.end(), bytes.begin() + long(at)))
            {
                const auto to = ids[only < 0 ? found % 3 : only].getBytes();
                std::copy(to.begin(), to.end(), bytes.begin() + long(at));
                ++found;
            }
        seeds->push_back(bytes);
    };
    for (int only : {0, 1, 2, -1})
        rename(only);

    // A chain of the six further effects the chain's add menu offers, with
    // their parameter counts: remix (20), phase rotation (12), time stretch
    // (1), transpose (6), reference canceller (20, with its "FilterResponse"
    // of one row of three bins) and Doderedo (12).
    auto six = std::make_shared<CompositeAudioProcessor>();
    six->setProcessorFactory(&g_factory);
    const std::pair<UUID, int> members[] = {
        {UUID(0x1F509287, 0x6259, 0x4389, {0xAE, 0xA4, 0x0E, 0x4F, 0xF2, 0xF3, 0xF2, 0x16}), 20},
        {UUID(0xA39085D7, 0xC693, 0x4AA1, {0xB6, 0xE9, 0x85, 0xB3, 0xE5, 0x58, 0xF6, 0x58}), 12},
        {UUID(0x60E4A2DE, 0x8906, 0x47B3, {0xB8, 0xD6, 0x04, 0x7D, 0x60, 0x43, 0xB9, 0xDD}), 1},
        {UUID(0xA624C278, 0xEA4C, 0x469E, {0xB1, 0x92, 0x91, 0x02, 0x82, 0xD2, 0xCC, 0xED}), 6},
        {UUID(0x286C2565, 0x051D, 0x4F7E, {0x8B, 0x0D, 0x7D, 0xAB, 0xA1, 0xD7, 0x96, 0xCB}), 20},
        {UUID(0x8ABE7F99, 0x1772, 0x45C5, {0xA6, 0x26, 0x4E, 0x90, 0xF2, 0x7C, 0x6A, 0xC2}), 12}};
    for (const auto& [id, count] : members)
        six->addProcessor(-1, std::make_shared<Named>(id, count));
    seeds->push_back(save(*six));
    // The canceller's element, held by a stand-in that keeps custom data.
    auto response = std::make_shared<CompositeAudioProcessor>();
    response->setProcessorFactory(&g_factory);
    auto canceller = std::make_shared<Data>();
    const int32_t shape[2] = {1, 3};
    const float bins[3] = {1.0f, 0.5f, 2.0f};
    std::vector<uint8_t> element(8 + sizeof bins);
    std::memcpy(element.data(), shape, 8);
    std::memcpy(element.data() + 8, bins, sizeof bins);
    canceller->m_elements.emplace_back("FilterResponse", element.data(), int32_t(element.size()));
    response->addProcessor(-1, canceller);
    seeds->push_back(save(*response));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    auto chain = std::make_shared<CompositeAudioProcessor>();
    chain->setProcessorFactory(&g_factory);
    chain->addProcessor(-1, std::make_shared<Level>());
    const bool ok = chain->loadState(std::make_shared<files::MemoryStream>(data, int(size)));
    checkSlots(*chain);
    chain->setFormat(AudioFormat(2, 48000.0), AudioFormat(2, 48000.0));
    const Signal32 out = chain->process(Signal32(2, 64, 0.25f), false);
    (void) out;
    for (int i = 0; i < chain->getNumOfParameters() && i < 64; ++i)
        chain->setParameterValue(i, chain->getParameterValue(i) + 0.5f);
    if (ok)
    {
        // A stored value within half a display step of the current one is not
        // applied, so the first reload may settle values below display
        // resolution; from then on the state must be stable.
        auto reload = [](const std::vector<uint8_t>& bytes) {
            auto again = std::make_shared<CompositeAudioProcessor>();
            again->setProcessorFactory(&g_factory);
            if (!again->loadState(std::make_shared<files::MemoryStream>(bytes.data(), int(bytes.size()))))
                std::abort();
            return save(*again);
        };
        const auto second = reload(save(*chain));
        if (reload(second) != second)
            std::abort();
    }
    return 0;
}

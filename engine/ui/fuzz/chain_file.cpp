// Loads outside bytes as a chain file through the engine's own processor
// factory: built-in members, nested chains and hosted plug-ins that are not
// installed (an empty known list), which keep their identifier and state
// bytes. Nothing may crash or allocate beyond the input; a chain that loads
// saves the same bytes after one more round.
#include "core/audio/CompositeAudioProcessor.h"
#include "core/files/MemoryStream.h"
#include "dsp/dynamics/RemoveOffset.h"
#include "engine/HostedPluginProcessor.h"
#include "engine/ProcessorFactory.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace velk;
using namespace velk::audio;

namespace
{
juce::KnownPluginList& emptyList()
{
    static juce::KnownPluginList list;
    return list;
}

EngineProcessorFactory& factory()
{
    static EngineProcessorFactory instance(nullptr, &emptyList());
    return instance;
}

std::vector<uint8_t> save(CompositeAudioProcessor& chain)
{
    auto s = std::make_shared<files::MemoryStream>();
    chain.saveState(s);
    return s->toVector();
}

void put32(std::vector<uint8_t>& out, int32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(uint32_t(v) >> (8 * i)));
}

// A hosted member whose plug-in is not installed, with its kept state.
std::shared_ptr<BaseAudioProcessor> missingPlugIn(const std::string& identifier, const std::string& state)
{
    std::vector<uint8_t> bytes;
    put32(bytes, int32_t(identifier.size()));
    bytes.insert(bytes.end(), identifier.begin(), identifier.end());
    put32(bytes, int32_t(state.size()));
    bytes.insert(bytes.end(), state.begin(), state.end());
    auto member = factory().createProcessor(JuceProcessorWrapper::m_uuid);
    member->loadState(std::make_shared<files::MemoryStream>(bytes.data(), int(bytes.size())));
    return member;
}
} // namespace

extern "C" void velkFuzzSeeds(std::vector<std::vector<uint8_t>>* seeds)
{
    auto chain = std::make_shared<CompositeAudioProcessor>();
    chain->setProcessorFactory(&factory());
    chain->addProcessor(-1, missingPlugIn("LV2-Simple amplifier-10f3a2b-6e1d", std::string("\x00\x00\xc0\xc0", 4)));
    chain->addProcessor(-1, std::make_shared<RemoveOffset>());
    chain->addProcessor(-1, missingPlugIn("VST3-VelkTestGain-6a1b2c3d-56781234", "VC2!\x01\x02\x03"));
    auto inner = std::make_shared<CompositeAudioProcessor>();
    inner->setProcessorFactory(&factory());
    inner->addProcessor(-1, missingPlugIn("LV2-Compressor Mono-99-1", std::string(40, '\x7f')));
    chain->addProcessor(-1, inner);
    chain->setBypassed(1, true);
    chain->setSoloIndex(2);
    seeds->push_back(save(*chain));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    auto chain = std::make_shared<CompositeAudioProcessor>();
    chain->setProcessorFactory(&factory());
    const bool ok = chain->loadState(std::make_shared<files::MemoryStream>(data, int(size)));
    chain->setFormat(AudioFormat(2, 48000.0), AudioFormat(2, 48000.0));
    (void)chain->process(Signal32(2, 64, 0.25f), false);
    if (ok)
    {
        auto reload = [](const std::vector<uint8_t>& bytes) {
            auto again = std::make_shared<CompositeAudioProcessor>();
            again->setProcessorFactory(&factory());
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

// Every product's state chunk comes from host projects and preset files. Each
// input goes to all seventeen products in turn, each reading it as its own
// plug-in does (the shell's chunk, then the effect's state and custom data).
// No reader crashes, throws or allocates beyond the chunk; a refused chunk
// leaves the product's state, to the byte, as it was; an accepted one leaves
// every parameter in its range.

#include "PlugIns/products/Brevin2/BrevinWrapper.h"
#include "PlugIns/products/Halvane2/HalvaneWrapper.h"
#include "PlugIns/products/Molvar2/MolvarWrapper.h"
#include "PlugIns/products/ProductFactory.h"
#include "PlugIns/products/Quorin2/QuorinWrapper.h"
#include "PlugIns/products/Taskel2/TaskelWrapper.h"
#include "dsp/neural/removal/tests/support/RemovalTestModels.h"
#include "effects/creative/HalvaneProcessor.h"
#include "effects/creative/SpindraProcessor.h"
#include "effects/dynamics/DeEsserProcessor.h"
#include "effects/dynamics/EqualizerProcessors.h"
#include "effects/dynamics/TierloProcessor.h"
#include "effects/more/DoderedoProcessor.h"
#include "effects/restoration/BrevinProcessor.h"
#include "effects/restoration/MolvarProcessor.h"
#include "effects/restoration/NeuralRemovalEffects.h"
#include "effects/restoration/QuorinProcessor.h"
#include "effects/restoration/TaskelDialogueProcessor.h"
#include "effects/restoration/TaskelProcessor.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace
{
using velk::ProcessorWrapper;
using velk::products::makeProduct;
using namespace velk::audio;

// The models the neural products load when they are made.
const char* const modelFiles[] = {"Parvex1_5_0.rna", "Zandor.rna",  "Fendra.rna", "Caspel.rna",
                                  "Plodra.rna",      "Pettro.rna"};

// The products as their factories make them.
std::vector<std::unique_ptr<ProcessorWrapper>> makeAll()
{
    std::vector<std::unique_ptr<ProcessorWrapper>> all;
    const auto add = [&](ProcessorWrapper* w) { all.emplace_back(w); };
    add(new velk::HalvaneWrapper(std::make_shared<HalvaneProcessor>()));
    add(makeProduct<EqualizeProcessor>("Corvane", "Tenorra", "TNR2", "2.2.3", 1));
    add(makeProduct<TierloProcessor>("Corvane", "Tierlo", "TIRL", "1.0.55"));
    add(makeProduct<ExtractProcessor>("Parvex", "Parvex", "PRVX", "1.5.11"));
    add(makeProduct<ZandorProcessor>("Zandor Dialogue", "Zandor Dialogue", "ZNDR", "1.0.27"));
    add(makeProduct<FendraProcessor>("Fendra Dialogue", "Fendra Dialogue", "FNDR", "1.0.27"));
    add(makeProduct<CaspelProcessor>("Caspel Dialogue", "Caspel Dialogue", "CSPX", "1.0.27"));
    add(makeProduct<PlodraProcessor>("Plodra Dialogue", "Plodra Dialogue", "PLDR", "1.0.18"));
    add(makeProduct<PettroProcessor>("Pettro", "Pettro", "PTTR", "1.0.18"));
    add(makeProduct<SibrelProcessor>("Sibrel Dialogue", "Sibrel Dialogue", "SBRL", "1.0.7"));
    add(new velk::MolvarWrapper(std::make_shared<MolvarProcessor>()));
    add(makeProduct<TaskelDialogueProcessor>("Taskel Dialogue", "Taskel Dialogue", "TSKD", "1.0.18"));
    add(new velk::QuorinWrapper(std::make_shared<QuorinProcessor>()));
    add(new velk::TaskelWrapper(std::make_shared<TaskelProcessor>()));
    add(makeProduct<DoderedoProcessor>("Doderedo", "Doderedo", "QVLZ", "1.0.41"));
    add(new velk::BrevinWrapper(std::make_shared<BrevinProcessor>()));
    add(makeProduct<SpindraProcessor>("Spindra", "Spindra", "SPND", "1.0.41"));
    return all;
}

std::vector<std::unique_ptr<ProcessorWrapper>>& products()
{
    static auto* all = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "velk-fuzz-products-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
            ::setenv(name, pattern.c_str(), 1);
        const auto models = std::filesystem::path(pattern) / "Velk Digital" / "AIModels";
        std::filesystem::create_directories(models);
        const auto bytes = velk::removaltest::maskModelBytes(velk::removaltest::MaskModel{});
        for (const char* file : modelFiles)
            std::ofstream(models / file, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return new std::vector<std::unique_ptr<ProcessorWrapper>>(makeAll());
    }();
    return *all;
}

juce::MemoryBlock chunkOf(ProcessorWrapper& w)
{
    juce::MemoryBlock chunk;
    w.getStateInformation(chunk);
    return chunk;
}

std::vector<uint8_t> bytesOf(const juce::MemoryBlock& chunk)
{
    const auto* b = static_cast<const uint8_t*>(chunk.getData());
    return {b, b + chunk.getSize()};
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    for (auto& w : products())
    {
        const auto before = chunkOf(*w);
        juce::MemoryInputStream in(data, size, false);
        const bool accepted = w->setParameterSettings(in);
        if (!accepted && chunkOf(*w) != before)
            std::abort(); // a refused chunk changed the product
        auto& effect = *w->getBaseAudioProcessor();
        for (int i = 0; i < effect.getNumOfParameters(); ++i)
            if (effect.hasParameter(i))
            {
                float lo = 0.0f, hi = 0.0f;
                effect.getParameterRange(i, lo, hi);
                const float v = effect.getParameterValue(i);
                if (!(v >= lo && v <= hi))
                    std::abort();
            }
        if (accepted)
        {
            // Back to where the next product's turn expects it.
            juce::MemoryInputStream back(before.getData(), before.getSize(), false);
            if (!w->setParameterSettings(back))
                std::abort(); // the product refuses its own chunk
        }
    }
    return 0;
}

namespace
{
// Chunks of a noise reduction that learned a profile: its custom data holds
// the profile as a histogram (dynamic mode) or as magnitudes (static mode).
void learnedProfileSeeds(std::vector<std::vector<uint8_t>>& seeds)
{
    velk::QuorinWrapper w(std::make_shared<QuorinProcessor>());
    auto& effect = *w.getBaseAudioProcessor();
    const AudioFormat stereo(std::vector<SpeakerId>{SpeakerId::L, SpeakerId::R}, 48000.0);
    if (!effect.setFormat(stereo, stereo))
        return;
    effect.setParameterValue(Zuverozr::NoiseProfileModeIndex, float(int(Zuverozr::NoiseProfileMode::Learn)));
    uint32_t state = 12345;
    for (int b = 0; b < 100; ++b)
    {
        Signal32 block(2, 512);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
            {
                state = state * 1664525u + 1013904223u;
                block.getWritePointer(c)[i] = 0.1f * (float(state >> 8) / float(1u << 24) - 0.5f);
            }
        effect.process(block, false);
    }
    for (const auto mode : {Zuverozr::NoiseProfileMode::Dynamic, Zuverozr::NoiseProfileMode::Static})
    {
        effect.setParameterValue(Zuverozr::NoiseProfileModeIndex, float(int(mode)));
        seeds.push_back(bytesOf(chunkOf(w)));
    }
}
} // namespace

extern "C" void velkFuzzSeeds(std::vector<std::vector<uint8_t>>* seeds)
{
    for (auto& w : products())
    {
        const auto whole = bytesOf(chunkOf(*w));
        seeds->push_back(whole);
        // Cut inside the header, the state and the preset name.
        for (size_t cut : {size_t(6), size_t(14), whole.size() / 2, whole.size() - 3})
            if (cut < whole.size())
                seeds->emplace_back(whole.begin(), whole.begin() + std::ptrdiff_t(cut));
        // The last factory preset chosen as a host program.
        const int programs = w->getNumPrograms();
        if (programs > 1)
        {
            const int current = w->getCurrentProgram();
            w->setCurrentProgram(programs - 1);
            seeds->push_back(bytesOf(chunkOf(*w)));
            w->setCurrentProgram(current);
            juce::MemoryInputStream back(whole.data(), whole.size(), false);
            w->setParameterSettings(back);
        }
    }
    learnedProfileSeeds(*seeds); // after products(): the settings go to the temporary folders
}

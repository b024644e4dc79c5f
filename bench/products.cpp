// Five effect products hosted by the project's host as VST3 and as LV2,
// beside the same effect's process called directly, and each beside an LV2
// plug-in of its kind hosted the same way: LSP's parametric equalizer and
// multiband compressor, Dragonfly's hall reverb, ZamDynamicEQ and ZamPhono.
// Each effect also runs inside the shell's processor alone, which separates
// what the shell adds from what the framework's client and host add.
// And eight Zandor instances made one after another, each parsing its model
// (the engine benchmark's model of realistic size), beside eight parses of
// the same file alone.

#include "bench/HostedPeer.h"
#include "bench/NeuralBenchModel.h"
#include "bench/PeerReport.h"
#include "bench/ShellBlocks.h"
#include "core/files/File.h"
#include "dsp/neural/engine/NeuralModel.h"
#include "dsp/neural/removal/tests/support/RemovalTestModels.h"
#include "effects/creative/HalvaneProcessor.h"
#include "effects/creative/SpindraProcessor.h"
#include "effects/dynamics/DeEsserProcessor.h"
#include "effects/dynamics/EqualizerProcessors.h"
#include "effects/dynamics/TierloProcessor.h"
#include "engine/HostedPluginFormats.h"
#include "engine/HostedPluginProcessor.h"
#include "engine/tests/support/PluginTestSupport.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

// Builds without the products (sanitizer builds) find no bundles.
#ifndef VELK_PRODUCT_BUNDLES
#define VELK_PRODUCT_BUNDLES ""
#endif

using namespace velk;
using namespace velk::audio;
using velk::bench::LocalPluginHost;

namespace
{
struct Row
{
    std::function<std::shared_ptr<BaseAudioProcessor>()> effect;
    std::string uri, peer;
};

template <typename Effect>
std::function<std::shared_ptr<BaseAudioProcessor>()> make()
{
    return [] { return std::make_shared<Effect>(); };
}

const std::map<std::string, Row>& rows()
{
    static const std::map<std::string, Row> table = {
        {"Tenorra", {make<EqualizeProcessor>(), "https://velk.example/plugins/Tenorra",
                     "http://lsp-plug.in/plugins/lv2/para_equalizer_x16_stereo"}},
        {"Tierlo", {make<TierloProcessor>(), "https://velk.example/plugins/Tierlo",
                    "http://lsp-plug.in/plugins/lv2/mb_compressor_stereo"}},
        {"Halvane2", {make<HalvaneProcessor>(), "https://velk.example/plugins/Halvane2",
                      "https://github.com/michaelwillis/dragonfly-reverb"}},
        {"SibrelDialogue", {make<SibrelProcessor>(), "https://velk.example/plugins/SibrelDialogue",
                            "urn:zamaudio:ZamDynamicEQ"}},
        {"Spindra", {make<SpindraProcessor>(), "https://velk.example/plugins/Spindra", "urn:zamaudio:ZamPhono"}},
    };
    return table;
}

// VELK_PRODUCT_BUNDLES is "folder|vst3 bundle|lv2 bundle", comma-separated.
std::map<std::string, std::pair<juce::String, juce::String>> bundles()
{
    std::map<std::string, std::pair<juce::String, juce::String>> found;
    for (const auto& row : juce::StringArray::fromTokens(VELK_PRODUCT_BUNDLES, ",", ""))
    {
        const auto parts = juce::StringArray::fromTokens(row, "|", "");
        if (parts.size() == 3)
            found[parts[0].toStdString()] = {parts[1], parts[2]};
    }
    return found;
}

LocalPluginHost& host()
{
    // Never destroyed: unloading plug-in modules at exit races their threads.
    static auto* h = [] {
        std::vector<juce::File> folders;
        for (const auto& [folder, b] : bundles())
            folders.push_back(juce::File(b.second).getParentDirectory());
        return new LocalPluginHost("bench-products", folders);
    }();
    return *h;
}

// A stereo block of noise at -12 dBFS.
Signal32 noiseBlock(int block)
{
    Signal32 input(2, block, 0.0f);
    juce::Random noise(7);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < block; ++i)
            input.getWritePointer(c)[i] = 0.25f * (2.0f * noise.nextFloat() - 1.0f);
    return input;
}

// Stereo 48 kHz blocks of noise, one block processed per turn.
void runBlocks(benchmark::State& state, BaseAudioProcessor& p, int block)
{
    const AudioFormat stereo(std::vector<SpeakerId>{SpeakerId::L, SpeakerId::R}, 48000.0);
    p.setEstimatedBlockSize(block);
    if (!p.setFormat(stereo, stereo))
    {
        state.SkipWithError("stereo refused");
        return;
    }
    p.reset();
    const Signal32 input = noiseBlock(block);
    for (auto _ : state)
    {
        auto out = p.process(input, false);
        benchmark::DoNotOptimize(out.getReadPointer(0));
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * block);
}

void BM_Direct(benchmark::State& state, const char* folder)
{
    auto effect = rows().at(folder).effect();
    runBlocks(state, *effect, int(state.range(0)));
}

// The effect inside the plug-in shell's processor, without a framework client
// or host: what the shell alone adds to the direct call.
void BM_Shell(benchmark::State& state, const char* folder)
{
    host(); // the settings folder
    ProcessorWrapper wrapper(rows().at(folder).effect(), folder, folder, 0x56424e43u, "1.0.0", 1,
                             ProcessorWrapper::stereoBuses());
    velk::bench::runShellBlocks(state, wrapper, noiseBlock(int(state.range(0))));
}

// The same on a thread that flushes subnormals already, as many hosts' audio
// threads do: the shell leaves the control word as it is.
void BM_ShellCallerFlushes(benchmark::State& state, const char* folder)
{
    host();
    ProcessorWrapper wrapper(rows().at(folder).effect(), folder, folder, 0x56424e43u, "1.0.0", 1,
                             ProcessorWrapper::stereoBuses());
    velk::bench::runShellBlocks(state, wrapper, noiseBlock(int(state.range(0))), true);
}

void hosted(benchmark::State& state, const char* format, const std::string& file)
{
    auto w = host().make(format, file);
    if (w == nullptr)
    {
        state.SkipWithError(("cannot load " + file).c_str());
        return;
    }
    runBlocks(state, *w, int(state.range(0)));
}

void BM_Vst3(benchmark::State& state, const char* folder)
{
    const auto all = bundles();
    const auto at = all.find(folder);
    if (at == all.end())
    {
        state.SkipWithError("the product is not built");
        return;
    }
    hosted(state, hosting::vst3FormatName, at->second.first.toStdString());
}

void BM_Lv2(benchmark::State& state, const char* folder)
{
    hosted(state, hosting::lv2FormatName, rows().at(folder).uri);
}

void BM_Peer(benchmark::State& state, const char* folder)
{
    hosted(state, hosting::lv2FormatName, rows().at(folder).peer);
}

// The models folder of this program, holding Zandor's model.
const removaltest::ModelHome& models()
{
    static const removaltest::ModelHome home;
    return home;
}

constexpr int instancesInTurn = 8;

void BM_ZandorInstances(benchmark::State& state)
{
    static const auto model = [] { return models().install("Zandor.rna", bench::modelBytes()); }();
    const auto all = bundles();
    const auto at = all.find("Zandor");
    if (at == all.end())
    {
        state.SkipWithError("the product is not built");
        return;
    }
    const auto file = at->second.first.toStdString();
    // One instance kept for the run: the module stays loaded, as in a host
    // that holds the product already.
    const auto held = host().make(hosting::vst3FormatName, file);
    double seconds = 0.0;
    for (auto _ : state)
    {
        std::vector<std::unique_ptr<JuceProcessorWrapper>> made;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < instancesInTurn; ++i)
            made.push_back(host().make(hosting::vst3FormatName, file));
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        for (const auto& w : made)
            if (w == nullptr)
                state.SkipWithError("an instance was not made");
        made.clear();
        state.ResumeTiming();
    }
    state.counters["ms_per_instance"] = 1e3 * seconds / double(state.iterations() * instancesInTurn);
    (void)model;
}
BENCHMARK(BM_ZandorInstances)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ZandorModelParses(benchmark::State& state)
{
    static const auto model = [] { return models().install("Zandor.rna", bench::modelBytes()); }();
    const files::File file(model.string().c_str());
    for (auto _ : state)
        for (int i = 0; i < instancesInTurn; ++i)
        {
            neural::NeuralModel parsed;
            if (!parsed.loadModel(file, 0))
                state.SkipWithError("the model does not parse");
            benchmark::DoNotOptimize(parsed);
        }
}
BENCHMARK(BM_ZandorModelParses)->Unit(benchmark::kMillisecond)->UseRealTime();

#define VELK_PRODUCT_BENCHES(folder)                                                                          \
    BENCHMARK_CAPTURE(BM_Direct, folder, #folder)->Arg(512)->Arg(64)->ArgName("block");                       \
    BENCHMARK_CAPTURE(BM_Shell, folder, #folder)->Arg(512)->Arg(64)->ArgName("block");                        \
    BENCHMARK_CAPTURE(BM_ShellCallerFlushes, folder, #folder)->Arg(512)->Arg(64)->ArgName("block");           \
    BENCHMARK_CAPTURE(BM_Vst3, folder, #folder)->Arg(512)->Arg(64)->ArgName("block");                         \
    BENCHMARK_CAPTURE(BM_Lv2, folder, #folder)->Arg(512)->Arg(64)->ArgName("block");                          \
    BENCHMARK_CAPTURE(BM_Peer, folder, #folder)->Arg(64)->ArgName("block")

VELK_PRODUCT_BENCHES(Tenorra);
VELK_PRODUCT_BENCHES(Tierlo);
VELK_PRODUCT_BENCHES(Halvane2);
VELK_PRODUCT_BENCHES(SibrelDialogue);
VELK_PRODUCT_BENCHES(Spindra);

// Hosted against direct: the floor is a speed of 0.95 at 512 frames and 0.85
// at 64, a time ratio of at most 1.05 and 1.18. Beside the peers the figure
// is reported; the peers do different work with their defaults.
#define VELK_PRODUCT_PEERS(folder, peer)                                                                      \
    {#folder " VST3 hosted vs its effect called directly", "BM_Vst3/" #folder, "BM_Direct/" #folder,           \
     "process of the effect, stereo 48 kHz noise, blocks of 512 and 64"},                                     \
        {#folder " LV2 hosted vs its effect called directly", "BM_Lv2/" #folder, "BM_Direct/" #folder,         \
         "the same"},                                                                                          \
        {#folder " in the shell alone vs its effect called directly", "BM_Shell/" #folder, "BM_Direct/" #folder, \
         "the same, the shell's processBlock without a framework client or host"},                            \
        {#folder " in the shell alone, caller flushing subnormals, vs the shell alone",                        \
         "BM_ShellCallerFlushes/" #folder, "BM_Shell/" #folder,                                               \
         "the same on a thread with flush-to-zero and denormals-are-zero on"},                                \
        {#folder " LV2 hosted vs " peer " hosted", "BM_Lv2/" #folder, "BM_Peer/" #folder,                      \
         peer " LV2 with its defaults, blocks of 64"}

const velk::bench::PeerReport peers({
    VELK_PRODUCT_PEERS(Tenorra, "LSP para_equalizer_x16_stereo"),
    VELK_PRODUCT_PEERS(Tierlo, "LSP mb_compressor_stereo"),
    VELK_PRODUCT_PEERS(Halvane2, "Dragonfly Hall Reverb"),
    VELK_PRODUCT_PEERS(SibrelDialogue, "ZamDynamicEQ"),
    VELK_PRODUCT_PEERS(Spindra, "ZamPhono"),
    // At most 1.2, and under 200 ms an instance.
    {"eight Zandor instances vs eight parses of its model", "BM_ZandorInstances", "BM_ZandorModelParses",
     "NeuralModel::loadModel on the same file, the engine benchmark's model"},
});
} // namespace

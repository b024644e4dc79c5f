// The shell's test gain as a plug-in, hosted by the project's host as VST3
// and as LV2, beside the same effect's process called directly, and beside
// swh-lv2's amplifier hosted the same way (an LV2 peer); and inside the
// shell's processor alone, without the framework's client and host.

#include "PlugIns/shell/tests/products/ShellTestEffect.h"
#include "bench/HostedPeer.h"
#include "bench/PeerReport.h"
#include "bench/ShellBlocks.h"
#include "engine/HostedPluginFormats.h"
#include "engine/HostedPluginProcessor.h"
#include "engine/tests/support/PluginTestSupport.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

using namespace velk;
using namespace velk::audio;
using velk::bench::LocalPluginHost;

namespace
{
const char* const swhAmp = "http://plugin.org.uk/swh-plugins/amp";

LocalPluginHost& host()
{
    static auto* h = new LocalPluginHost("bench-shell", {juce::File(VELK_SHELL_LV2_ShellTestA).getParentDirectory(),
                                                         juce::File(VELK_SHELL_LV2_BarePeer).getParentDirectory()});
    return *h;
}

void runBlocks(benchmark::State& state, BaseAudioProcessor& p, int block)
{
    const AudioFormat stereo(std::vector<SpeakerId>{SpeakerId::L, SpeakerId::R}, 48000.0);
    p.setEstimatedBlockSize(block);
    p.setFormat(stereo, stereo);
    p.reset();
    Signal32 input(2, block, 0.25f);
    for (auto _ : state)
    {
        auto out = p.process(input, false);
        benchmark::DoNotOptimize(out.getReadPointer(0));
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * block);
}

void BM_GainDirect(benchmark::State& state)
{
    shelltest::ShellTestEffect effect("Shell Test A", false, false);
    runBlocks(state, effect, int(state.range(0)));
}
BENCHMARK(BM_GainDirect)->Arg(512)->Arg(64)->ArgName("block");

// The effect in the shell's processor alone, without a framework client or host.
void BM_GainShell(benchmark::State& state)
{
    host(); // the settings folder
    ProcessorWrapper wrapper(std::make_shared<shelltest::ShellTestEffect>("Shell Test A", false, false),
                             "Shell Suite", "Shell Test A", 0x56735461u, "1.2.3", -1, ProcessorWrapper::stereoBuses());
    const int block = int(state.range(0));
    velk::bench::runShellBlocks(state, wrapper, Signal32(2, block, 0.25f));
}
BENCHMARK(BM_GainShell)->Arg(512)->Arg(64)->ArgName("block");

// The same on a thread that flushes subnormals already: the shell leaves the
// control word as it is.
void BM_GainShellCallerFlushes(benchmark::State& state)
{
    host();
    ProcessorWrapper wrapper(std::make_shared<shelltest::ShellTestEffect>("Shell Test A", false, false),
                             "Shell Suite", "Shell Test A", 0x56735461u, "1.2.3", -1, ProcessorWrapper::stereoBuses());
    const int block = int(state.range(0));
    velk::bench::runShellBlocks(state, wrapper, Signal32(2, block, 0.25f), true);
}
BENCHMARK(BM_GainShellCallerFlushes)->Arg(512)->Arg(64)->ArgName("block");

void hosted(benchmark::State& state, const char* format, const char* file)
{
    auto w = host().make(format, file);
    if (w == nullptr)
    {
        state.SkipWithError("the plug-in cannot be loaded");
        return;
    }
    runBlocks(state, *w, int(state.range(0)));
}

void BM_GainVst3(benchmark::State& state)
{
    hosted(state, hosting::vst3FormatName, VELK_SHELL_VST3_ShellTestA);
}
BENCHMARK(BM_GainVst3)->Arg(512)->Arg(64)->ArgName("block");

void BM_GainLv2(benchmark::State& state)
{
    hosted(state, hosting::lv2FormatName, VELK_SHELL_LV2URI_ShellTestA);
}
BENCHMARK(BM_GainLv2)->Arg(512)->Arg(64)->ArgName("block");

// A bare framework plug-in whose block does nothing: the framework's own
// LV2 client and the host, without the shell.
void BM_BarePeerLv2(benchmark::State& state)
{
    hosted(state, hosting::lv2FormatName, "https://velk.example/plugins/shell/BarePeer");
}
BENCHMARK(BM_BarePeerLv2)->Arg(512)->Arg(64)->ArgName("block");

void BM_SwhAmpLv2(benchmark::State& state)
{
    hosted(state, hosting::lv2FormatName, swhAmp);
}
BENCHMARK(BM_SwhAmpLv2)->Arg(64)->ArgName("block");

// Below 1 the hosted plug-in is faster than the direct call: the issue's
// floor is a speed of 0.95 (512) and 0.85 (64), a time ratio of 1/0.95 and
// 1/0.85; beside the LV2 amplifier at most 1.5.
const velk::bench::PeerReport peers({
    {"VST3 gain hosted vs the effect called directly", "BM_GainVst3", "BM_GainDirect",
     "ShellTestEffect::process, stereo, 48 kHz, blocks of 512 and 64"},
    {"LV2 gain hosted vs the effect called directly", "BM_GainLv2", "BM_GainDirect", "the same"},
    {"gain in the shell alone vs the effect called directly", "BM_GainShell", "BM_GainDirect",
     "the same, the shell's processBlock without a framework client or host"},
    {"gain in the shell alone, caller flushing subnormals, vs the effect called directly",
     "BM_GainShellCallerFlushes", "BM_GainDirect",
     "the same, on a thread with flush-to-zero and denormals-are-zero on"},
    {"gain in the shell alone, caller flushing subnormals, vs the shell alone", "BM_GainShellCallerFlushes",
     "BM_GainShell", "what the shell's own switch of the control word costs a block"},
    {"LV2 gain hosted vs swh-lv2 amp hosted", "BM_GainLv2", "BM_SwhAmpLv2",
     "swh-lv2 amp (mono, run per channel by the host), blocks of 64"},
    {"LV2 gain hosted vs a bare framework LV2 plug-in hosted", "BM_GainLv2", "BM_BarePeerLv2",
     "a framework plug-in of the same shape whose block does nothing"},
});
} // namespace

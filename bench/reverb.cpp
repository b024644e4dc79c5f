// Real-time factors at 48 kHz stereo in 512-sample blocks of the reverb
// components:
// - the engine at its defaults (noise seed fixed) on the spectral tail
//   ("Zazad Irud") and on the feedback delay network ("Legacy Hall"), beside
//   libsox's reverb at its defaults in this process, both over the same 400
//   blocks of stereo noise (512-frame buffers on the sox side), with the
//   95th percentile and the worst of 2000 blocks;
// - each late reverb alone at its defaults;
// - the early reflections alone, "Wide (medium)" and "Mono plate" at 100 %
//   room size, with the 99th percentile and the worst of 4000 calls;
// - the peers Dragonfly Hall Reverb, Dragonfly Early Reflections
//   (dragonfly-reverb-lv2) and ZamVerb (zam-plugins), hosted through
//   JuceProcessorWrapper at their defaults;
// - pool mode at latency 0 (direct) and 2048, called at the pace of real
//   time: the caller's worst time per call (counter "worst_us") and the
//   allocations per block processed;
// - rendering one reflection set, for each pattern, stereo and 5.1 (ms).
// The counter "rtf" is seconds of audio processed per second of CPU time.

#include "core/tests/support/AllocationCounter.h"
#include "core/tests/support/TemporaryFolder.h"
#include "dsp/reverb/EarlyReflections.h"
#include "dsp/reverb/FdnReverb.h"
#include "dsp/reverb/RandomReverb.h"
#include "dsp/reverb/Reverberation.h"
#include "dsp/reverb/tests/support/EngineTestTools.h"
#include "dsp/reverb/tests/support/ReverbTestTools.h"
#include "bench/HostedPeer.h"
#include "bench/PeerReport.h"
#include "bench/support/SoxChain.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace velk::audio;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

Signal32 noiseBlock(int channels, int length, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> dist(0.0f, 0.25f);
    Signal32 s(channels, length);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            s.getWritePointer(c)[i] = dist(rng);
    return s;
}

void runBlocks(benchmark::State& state, BaseAudioProcessor& p, int length = kBlock, int warmUp = 50)
{
    const Signal32 block = noiseBlock(2, length, 1);
    for (int i = 0; i < warmUp; ++i)
        p.process(block, false);
    int64_t samples = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(p.process(block, false));
        samples += length;
    }
    state.counters["rtf"] = benchmark::Counter(double(samples) / kRate, benchmark::Counter::kIsRate);
}

// The slowest of `calls` calls on noise blocks of `length` (counters
// "p99_us" and "worst_us"), beside the mean runBlocks gives.
void slowestCalls(benchmark::State& state, BaseAudioProcessor& p, int length, int calls)
{
    const Signal32 block = noiseBlock(2, length, 2);
    std::vector<double> times;
    for (int i = 0; i < calls; ++i)
    {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(p.process(block, false));
        times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    state.counters["p99_us"] = times[times.size() * 99 / 100];
    state.counters["worst_us"] = times.back();
}

const AudioFormat kStereo({SpeakerId::L, SpeakerId::R}, kRate);
const AudioFormat kSurround({SpeakerId::L, SpeakerId::R, SpeakerId::C, SpeakerId::LFE, SpeakerId::LS, SpeakerId::RS},
                            kRate);
} // namespace

namespace
{
constexpr int kMaterialBlocks = 400; // about 4.3 s of audio per iteration

// Stereo noise shared by the engine and libsox.
const std::vector<Signal32>& material()
{
    static const std::vector<Signal32> all = [] {
        std::vector<Signal32> out;
        for (int b = 0; b < kMaterialBlocks; ++b)
            out.push_back(noiseBlock(2, kBlock, 100u + unsigned(b)));
        return out;
    }();
    return all;
}

void countMaterial(benchmark::State& state)
{
    state.counters["rtf"] = benchmark::Counter(double(kMaterialBlocks) * kBlock / kRate,
                                               benchmark::Counter::kIsIterationInvariantRate);
}
} // namespace

// The engine at its defaults on one algorithm, seed fixed, over the material.
static void BM_Reverberation(benchmark::State& state)
{
    const reverbtest::FixedSeed seed;
    Reverberation r;
    r.setParameterValue(Reverberation::Algorithm, float(state.range(0)));
    r.setEstimatedBlockSize(kBlock);
    r.setFormat(kStereo, kStereo);
    reverbtest::settle(r);
    Signal32 kept;
    for (auto _ : state)
        for (const Signal32& b : material())
        {
            kept = r.process(b, false);
            benchmark::DoNotOptimize(kept);
        }
    countMaterial(state);
    // A hop's work falls into some blocks more than others: the heavy
    // blocks' time (95th percentile) and the worst of five passes.
    std::vector<double> times;
    for (int pass = 0; pass < 5; ++pass)
        for (const Signal32& b : material())
        {
            const auto start = std::chrono::steady_clock::now();
            kept = r.process(b, false);
            benchmark::DoNotOptimize(kept);
            times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        }
    std::sort(times.begin(), times.end());
    state.counters["p95_us"] = times[times.size() * 95 / 100];
    state.counters["worst_us"] = times.back();
}
BENCHMARK(BM_Reverberation)->Arg(0)->Arg(1)->ArgName("algorithm");

// libsox's reverb at its defaults (50 % reverberance, 50 % HF damping, 100 %
// room, 100 % stereo depth), stereo in and out.
static void BM_SoxReverb(benchmark::State& state)
{
    velk::bench::runSoxChain(state, material(), kRate, kBlock, {{"reverb"}});
    countMaterial(state);
}
BENCHMARK(BM_SoxReverb);

static void BM_RandomReverb(benchmark::State& state)
{
    RandomReverb r;
    r.setEstimatedBlockSize(kBlock);
    r.setFormat(kStereo, kStereo);
    runBlocks(state, r);
}
BENCHMARK(BM_RandomReverb);

// Pool mode against direct processing: the caller's worst call, and what the
// pool's tasks allocate per block of half the latency.
static void BM_ReverberationPoolCalls(benchmark::State& state)
{
    const int latency = int(state.range(0));
    Reverberation r;
    r.setEstimatedBlockSize(latency > 0 ? latency / 2 : kBlock);
    r.setFormat(kStereo, kStereo);
    {
        const std::lock_guard<std::recursive_mutex> lock(r.getPoolLock());
        r.setProcessingLatency(latency);
        if (latency > 0)
            r.createWorkerPool();
    }
    const Signal32 block = noiseBlock(2, kBlock, 3);
    for (int i = 0; i < 2000 && r.isRebuildPending(); ++i)
        r.process(block, false);
    for (int i = 0; i < 100; ++i)
        r.process(block, false);
    // Calls paced as a host's audio callback would make them.
    int64_t samples = 0;
    double worst = 0.0;
    const long long allocations = g_allocations.load();
    const auto begin = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(r.process(block, false));
        worst = std::max(worst, std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        samples += kBlock;
        std::this_thread::sleep_until(begin + std::chrono::duration<double>(double(samples) / kRate));
    }
    const double blocks = latency > 0 ? double(samples) / (latency / 2) : double(samples) / kBlock;
    state.counters["worst_us"] = worst;
    state.counters["allocs_per_block"] = double(g_allocations.load() - allocations) / blocks;
}
BENCHMARK(BM_ReverberationPoolCalls)->Arg(0)->Arg(2048)->ArgName("latency")->Iterations(500)->UseRealTime();

static void BM_FdnReverb(benchmark::State& state)
{
    FdnReverb r;
    r.setEstimatedBlockSize(kBlock);
    r.setFormat(kStereo, kStereo);
    runBlocks(state, r);
}
BENCHMARK(BM_FdnReverb);

// The late network at short blocks, where its output filter may run a
// coarse level: mean and slowest calls.
static void BM_FdnReverbShortBlocks(benchmark::State& state)
{
    const int length = int(state.range(0));
    FdnReverb r;
    r.setEstimatedBlockSize(length);
    r.setFormat(kStereo, kStereo);
    runBlocks(state, r, length, 200);
    slowestCalls(state, r, length, 8000);
}
BENCHMARK(BM_FdnReverbShortBlocks)->Arg(64)->Arg(128)->Arg(256)->ArgName("block");

static void BM_EarlyReflections(benchmark::State& state)
{
    FdnReverb late;
    late.setFormat(kStereo, kStereo);
    EarlyReflections er;
    er.lateReverb = &late;
    er.setParameterValue(reverb::EarlyReflectionsPattern, float(state.range(0)));
    er.setParameterValue(reverb::RoomSize, 100.0f);
    er.setEstimatedBlockSize(kBlock);
    er.setFormat(kStereo, kStereo);
    er.prepareBlockSize(kBlock);
    runBlocks(state, er);
    // The layout spreads its long partitions over blocks: the slowest
    // calls, beside the mean above.
    slowestCalls(state, er, kBlock, 4000);
}
BENCHMARK(BM_EarlyReflections)->Arg(int(EarlyReflectionsType::WideMedium))->Arg(int(EarlyReflectionsType::MonoPlate))->ArgName("pattern");

namespace
{
void runHosted(benchmark::State& state, const char* uri, const char* package)
{
    auto wrapper = velk::bench::loadHostedPeer(state, uri, package, kStereo, kBlock);
    if (wrapper != nullptr)
        runBlocks(state, *wrapper);
}
} // namespace

static void BM_ZamVerbHosted(benchmark::State& state)
{
    runHosted(state, "urn:zamaudio:ZamVerb", "zam-plugins (ZamVerb)");
}
BENCHMARK(BM_ZamVerbHosted);

static void BM_DragonflyHallHosted(benchmark::State& state)
{
    runHosted(state, "https://github.com/michaelwillis/dragonfly-reverb", "dragonfly-reverb-lv2 (Hall)");
}
BENCHMARK(BM_DragonflyHallHosted);

static void BM_DragonflyEarlyHosted(benchmark::State& state)
{
    runHosted(state, "urn:dragonfly:early", "dragonfly-reverb-lv2 (Early Reflections)");
}
BENCHMARK(BM_DragonflyEarlyHosted);

static void BM_RenderReflectionSet(benchmark::State& state)
{
    const AudioFormat& format = state.range(1) == 0 ? kStereo : kSurround;
    FdnReverb network;
    RandomReverb spectral;
    BaseLateReverb& late = state.range(2) == 0 ? static_cast<BaseLateReverb&>(spectral) : network;
    late.setFormat(format, format);
    for (auto _ : state)
    {
        EarlyReflections er;
        er.lateReverb = &late;
        er.setParameterValue(reverb::EarlyReflectionsPattern, float(state.range(0)));
        er.setFormat(format, format);
        benchmark::DoNotOptimize(er.getImpulseResponseLength());
    }
}
BENCHMARK(BM_RenderReflectionSet)
    ->ArgsProduct({benchmark::CreateDenseRange(0, 14, 1), {0, 1}, {0, 1}})
    ->ArgNames({"pattern", "surround", "algorithm"})
    ->Unit(benchmark::kMillisecond);

// T60 (Schroeder, T30 x 2, scipy octave filters) of the impulse response at
// a decay setting of 2 s, in the 500 Hz, 1 kHz and 2 kHz octaves of the left
// channel: our engine on each tail ("Decay High Cut Enable" off) and
// Dragonfly Hall Reverb ("Decay" 2 s, dry level 0, otherwise its defaults).
static void BM_DecayAtTwoSeconds(benchmark::State& state)
{
    const int which = int(state.range(0));
    std::unique_ptr<BaseAudioProcessor> owned;
    std::unique_ptr<velk::audio::JuceProcessorWrapper> wrapper;
    BaseAudioProcessor* p = nullptr;
    if (which < 2)
    {
        auto r = std::make_unique<Reverberation>();
        r->setParameterValue(Reverberation::Algorithm, float(which));
        r->setParameterValue(reverb::DecaySet + reverb::HighCutEnable, 0.0f);
        p = r.get();
        owned = std::move(r);
    }
    else
    {
        auto& host = velk::bench::hostFor("https://github.com/michaelwillis/dragonfly-reverb");
        if (host.identifier.empty())
        {
            state.SkipWithError("dragonfly-reverb-lv2 (Hall) is not installed");
            return;
        }
        wrapper = std::make_unique<velk::audio::JuceProcessorWrapper>(host.factory, host.identifier);
        const int decay = velk::bench::parameterNamed(*wrapper, "Decay");
        const int dry = velk::bench::parameterNamed(*wrapper, "Dry Level");
        if (!wrapper->hasInstance() || decay < 0 || dry < 0)
        {
            state.SkipWithError("Dragonfly Hall did not load or lacks Decay / Dry Level");
            return;
        }
        wrapper->setParameterValue(decay, velk::bench::normalisedFor(*wrapper, decay, 2.0));
        wrapper->setParameterValue(dry, 0.0f);
        p = wrapper.get();
    }
    p->setEstimatedBlockSize(kBlock);
    p->setFormat(kStereo, kStereo);
    const int length = int(3.5 * kRate);
    Signal32 impulse(2, length, 0.0f);
    impulse.getWritePointer(0)[0] = impulse.getWritePointer(1)[0] = 1.0f;
    std::vector<double> t60;
    for (auto _ : state)
    {
        p->reset();
        Signal32 left(1, length, 0.0f);
        for (int pos = 0; pos < length; pos += kBlock)
        {
            const int n = std::min(kBlock, length - pos);
            Signal32 part(2, n);
            for (int c = 0; c < 2; ++c)
                std::copy(impulse.getReadPointer(c) + pos, impulse.getReadPointer(c) + pos + n, part.getWritePointer(c));
            const Signal32 y = p->process(part, false);
            std::copy(y.getReadPointer(0), y.getReadPointer(0) + std::min(n, y.getNumOfSamples()),
                      left.getWritePointer(0) + pos);
        }
        velk::testsupport::TemporaryFolder folder("velk-bench-decay");
        t60 = reverbtest::runPython(folder, reverbtest::kDecayScript, left, "48000 500 1000 2000");
    }
    if (t60.size() != 3)
    {
        state.SkipWithError("/usr/bin/python3 with numpy and scipy failed");
        return;
    }
    state.counters["t60_500"] = t60[0];
    state.counters["t60_1k"] = t60[1];
    state.counters["t60_2k"] = t60[2];
}
BENCHMARK(BM_DecayAtTwoSeconds)->Arg(0)->Arg(1)->Arg(2)->ArgName("zazad0_legacy1_dragonfly2")->Iterations(1)->Unit(benchmark::kMillisecond);

namespace
{
using velk::bench::Measure;
const velk::bench::PeerReport peers({
    {"reverb engine (both algorithms) vs libsox reverb", "BM_Reverberation", "BM_SoxReverb",
     "libsox reverb at its defaults in this process, the same 400 blocks of 48 kHz stereo noise, 512-frame "
     "buffers",
     Measure::rate("rtf")},
    {"reverb engine vs Dragonfly Hall Reverb", "BM_Reverberation", "BM_DragonflyHallHosted",
     "dragonfly-reverb-lv2 Hall at its defaults, hosted, 512-sample blocks", Measure::rate("rtf")},
    {"reverb engine vs ZamVerb", "BM_Reverberation", "BM_ZamVerbHosted", "ZamVerb LV2 at its defaults, hosted",
     Measure::rate("rtf")},
    {"early reflections vs Dragonfly Early Reflections", "BM_EarlyReflections", "BM_DragonflyEarlyHosted",
     "dragonfly-reverb-lv2 Early Reflections at its defaults, hosted", Measure::rate("rtf")},
});
} // namespace

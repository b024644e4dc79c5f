// The playback renderer with 32 regions at 64-frame blocks and 48 kHz, fed
// 60 s of timeline at ten times real time: mean and worst callback against
// the block's duration, and under-runs. Beside it, in the same run, the same
// 32 clip readers read and mixed directly (no read-ahead, no renderer).
#include "PlugIns/TessivaARA/TessivaARADocumentController.h"
#include "PlugIns/TessivaARA/TessivaARAPlaybackRenderer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

using namespace velk;
using namespace velk::ara;

namespace
{
// The calling thread's own CPU time: what a callback cost, without the
// time other processes of a loaded machine took the core away.
double threadCpuMicroseconds()
{
    // Seconds and nanoseconds are both brought to microseconds: 2 s and 500 ns give 2000000.5.
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

constexpr int regionCount = 32;
constexpr int blockSize = 64;
constexpr double rate = 48000.0;

// Each benchmark builds its own Setup, so neither starts with a controller, clip or renderer the
// other has used.
struct Setup
{
    Setup()
    {
        auto* source = controller.createAudioSource({ "bench", "bench", 2, rate, static_cast<long long>(rate * 10) });
        source->enableAudioSourceSamplesAccess(true); // no host reader: a silent clip of that length
        modification = dynamic_cast<TessivaARAAudioModification*>(
            controller.createAudioModification(*source, "m", nullptr, nullptr));
        // Region i starts 0.1 * i s into the clip (region 31 at 3.1 s), and all of them are placed
        // at playback time 0 to 60 s. The timeline fed below therefore has 32 overlapping regions
        // from its first block to its last.
        for (int i = 0; i < regionCount; ++i)
            renderer.addPlaybackRegion(controller.createPlaybackRegion(
                *modification, nullptr, { 0.1 * i, 9.0, 0.0, 60.0, "r" + std::to_string(i) }));
    }
    // Declared before the renderer, hence destroyed after it: the renderer is handed regions this
    // controller created.
    TessivaARADocumentController controller { HostInstance {}, false };
    TessivaARAAudioModification* modification = nullptr;
    TessivaARAPlaybackRenderer renderer;
};

// These carry the renderer's figures over to the direct benchmark, which prints both. worstUs and
// worstAt go together: the slowest callback and the sample it began at.
double meanRenderer = 0.0, worstRenderer = 0.0, worstRendererCpu = 0.0, meanDirect = 0.0, worstUs = 0.0;
long long worstAt = 0;
long long underruns = 0;

void BM_Renderer32Regions(benchmark::State& state)
{
    Setup s;
    s.renderer.prepareToPlay(rate, blockSize, 2);
    // Gives the read-ahead time to fill before the first callback; without the pause an empty
    // start could count as under-runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<float> left(blockSize), right(blockSize);
    float* channels[] = { left.data(), right.data() };
    for (auto _ : state)
    {
        double total = 0.0, worst = 0.0, worstCpu = 0.0;
        long long blocks = 0;
        const auto begin = std::chrono::steady_clock::now();
        // 2880000 samples in steps of 64 make 45000 callbacks, about 6 s of real time at the pace
        // set below.
        for (long long at = 0; at < static_cast<long long>(rate) * 60; at += blockSize, ++blocks)
        {
            // One sample lasts 1000 / 48 us, a tenth of that at ten times real time: sample 48000
            // is due 100000 us after begin. Waiting for a time counted from begin, not for a fixed
            // pause, keeps one late callback from delaying all later ones.
            std::this_thread::sleep_until(begin + std::chrono::microseconds(at * 100 / 48));
            const double cpu0 = threadCpuMicroseconds();
            const auto t0 = std::chrono::steady_clock::now();
            s.renderer.processBlock({ channels, 2, blockSize }, { at, true });
            const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
            // Taken after us, so this clock call is not part of the wall time.
            worstCpu = std::max(worstCpu, threadCpuMicroseconds() - cpu0);
            total += us;
            worst = std::max(worst, us);
            if (us > worstUs)
                worstUs = us, worstAt = at;
        }
        meanRenderer = total / static_cast<double>(blocks);
        worstRenderer = worst;
        worstRendererCpu = worstCpu;
    }
    underruns = s.renderer.getNumOfUnderruns();
    state.counters["mean_us"] = meanRenderer;
    state.counters["worst_us"] = worstRenderer;
    state.counters["worst_cpu_us"] = worstRendererCpu;
    state.counters["underruns"] = static_cast<double>(underruns);
}

void BM_Direct32Readers(benchmark::State& state)
{
    Setup s;
    std::vector<std::shared_ptr<audio::BaseAudioReader>> readers;
    for (int i = 0; i < regionCount; ++i)
    {
        readers.push_back(s.modification->clip->createAudioReader(0));
        // Reader i starts where region i does: reader 31 at sample 148800.
        readers.back()->setPosition(static_cast<long long>(rate * 0.1 * i));
    }
    Signal32 block(2, blockSize), mix(2, blockSize);
    for (auto _ : state)
    {
        double total = 0.0;
        const long long blocks = static_cast<long long>(rate) * 60 / blockSize;
        for (long long b = 0; b < blocks; ++b)
        {
            const auto t0 = std::chrono::steady_clock::now();
            for (auto& r : readers)
            {
                // Going back at 9 s (sample 432000) keeps a 64-frame read well inside the clip's
                // 480000 frames.
                if (r->getPosition() >= static_cast<long long>(rate * 9))
                    r->setPosition(0);
                r->read(block);
                // The mixing stays inside the timed span, so the figure covers reading and summing
                // for all 32 readers.
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < blockSize; ++i)
                        mix.getWritePointer(c)[i] += block.getReadPointer(c)[i];
            }
            total += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
        }
        meanDirect = total / static_cast<double>(blocks);
    }
    state.counters["mean_us"] = meanDirect;
    const double blockUs = blockSize / rate * 1e6;
    // The renderer's figures come from the globals, so they are zero when a filter runs this
    // benchmark alone.
    std::printf("renderer: mean %.2f us (%.2f %% of a %.0f us block), worst %.1f us (%.1f %%) at sample %lld, worst in "
                "its own CPU time %.1f us (%.1f %%), %lld under-runs; "
                "ratio renderer/direct mean %.2f (peer: the 32 clip readers read and mixed directly, waiting)\n",
                meanRenderer, 100.0 * meanRenderer / blockUs, blockUs, worstRenderer, 100.0 * worstRenderer / blockUs,
                worstAt, worstRendererCpu, 100.0 * worstRendererCpu / blockUs, underruns,
                meanDirect > 0.0 ? meanRenderer / meanDirect : 0.0);
}
} // namespace

// One iteration is already a whole 60 s timeline. The renderer is registered first because the
// direct benchmark prints its results.
BENCHMARK(BM_Renderer32Regions)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Direct32Readers)->Iterations(1)->Unit(benchmark::kMillisecond);

// A chain of 30 gain processors over 512-sample stereo blocks, beside the same
// 30 processors called directly one after the other in the same run. The
// difference is the chain's own cost (lock, flags, solo test, dispatch). The
// allocs_per_block counter counts heap allocations in the timed loop. A
// second pair runs blocks eight estimates long, which the chain cuts into
// pieces of its estimate.
#include "core/audio/CompositeAudioProcessor.h"
#include "PeerReport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace
{
std::atomic<long> g_allocations { 0 };
}

void* operator new(std::size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, std::align_val_t align)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    const std::size_t a = static_cast<std::size_t>(align);
    if (void* p = std::aligned_alloc(a, (size + a - 1) / a * a))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace
{
using velk::audio::BaseAudioProcessor;
using velk::audio::CompositeAudioProcessor;
using velk::audio::Signal32;

constexpr int kChildren = 30;
constexpr int kLength = 512;

// A gain with a parameter, writing into an output block of its own that it
// reuses: the trivial processor whose cost the chain must not add much to.
class Gain : public BaseAudioProcessor
{
public:
    Gain()
    {
        m_gain.initialize("Gain", "dB", -60.0f, 12.0f, -0.1f, 2);
        setParameterSlot(0, &m_gain);
    }
    using BaseAudioProcessor::process;
    Signal32 process(const Signal32& input, bool bypass) override
    {
        if (consumeParametersModified(0, 0))
            m_factor = std::pow(10.0f, m_gain.getValue() / 20.0f);
        if (bypass)
            return input;
        const int channels = input.getNumOfChannels(), length = input.getNumOfSamples();
        m_out.setSize(channels, length);
        float* const* out = m_out.getWritePointers();
        for (int c = 0; c < channels; ++c)
        {
            const float* __restrict in = input.getReadPointer(c);
            float* __restrict o = out[c];
            for (int i = 0; i < length; ++i)
                o[i] = in[i] * m_factor;
        }
        return m_out;
    }

private:
    velk::audio::TypedProcessorParameter<float> m_gain;
    float m_factor = 1.0f;
    Signal32 m_out;
};

Signal32 input(int length)
{
    Signal32 s(2, length);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            s.getWritePointer(c)[i] = 0.001f * float(i % 97) - 0.05f * float(c);
    return s;
}

void directOf(benchmark::State& state, int length)
{
    std::vector<std::shared_ptr<BaseAudioProcessor>> children;
    for (int i = 0; i < kChildren; ++i)
        children.push_back(std::make_shared<Gain>());
    const Signal32 in = input(length);
    for (int warm = 0; warm < 16; ++warm)
    {
        Signal32 block = in;
        for (auto& p : children)
            block = p->process(block, false);
    }
    const long before = g_allocations.load();
    for (auto _ : state)
    {
        Signal32 block = in;
        for (auto& p : children)
            block = p->process(block, false);
        benchmark::DoNotOptimize(block.getReadPointer(0));
    }
    state.counters["allocs_per_block"] = double(g_allocations.load() - before) / double(state.iterations());
    state.SetItemsProcessed(int64_t(state.iterations()) * length);
}

// The chain's estimate is always kLength: longer blocks run in pieces of it,
// joined into one output.
void chainOf(benchmark::State& state, int length)
{
    CompositeAudioProcessor chain;
    for (int i = 0; i < kChildren; ++i)
        chain.addProcessor(-1, std::make_shared<Gain>());
    chain.setFormat(velk::audio::AudioFormat(2, 48000.0), velk::audio::AudioFormat(2, 48000.0));
    chain.setEstimatedBlockSize(kLength);
    const Signal32 in = input(length);
    for (int warm = 0; warm < 16; ++warm)
        chain.process(in, false);
    const long before = g_allocations.load();
    for (auto _ : state)
    {
        Signal32 block = chain.process(in, false);
        benchmark::DoNotOptimize(block.getReadPointer(0));
    }
    state.counters["allocs_per_block"] = double(g_allocations.load() - before) / double(state.iterations());
    state.SetItemsProcessed(int64_t(state.iterations()) * length);
}

constexpr int kLongLength = 8 * kLength;

void direct(benchmark::State& state) { directOf(state, kLength); }
void chain(benchmark::State& state) { chainOf(state, kLength); }
void directLong(benchmark::State& state) { directOf(state, kLongLength); }
void chainLong(benchmark::State& state) { chainOf(state, kLongLength); }

// Both in one run, over the very same 30 processors (the chain holds the
// ones that are also called directly), in alternating order, so that buffer
// placement and load from elsewhere on the machine hit both alike; the
// fastest batch of each is compared.
void overhead(benchmark::State& state)
{
    std::vector<std::shared_ptr<BaseAudioProcessor>> children;
    CompositeAudioProcessor chain;
    for (int i = 0; i < kChildren; ++i)
    {
        children.push_back(std::make_shared<Gain>());
        chain.addProcessor(-1, children.back());
    }
    chain.setFormat(velk::audio::AudioFormat(2, 48000.0), velk::audio::AudioFormat(2, 48000.0));
    const Signal32 in = input(kLength);
    constexpr int batch = 32;
    auto runDirect = [&] {
        const auto t0 = std::chrono::steady_clock::now();
        for (int b = 0; b < batch; ++b)
        {
            Signal32 block = in;
            for (auto& p : children)
                block = p->process(block, false);
            benchmark::DoNotOptimize(block.getReadPointer(0));
        }
        return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / batch;
    };
    auto runChain = [&] {
        const auto t0 = std::chrono::steady_clock::now();
        for (int b = 0; b < batch; ++b)
        {
            Signal32 block = chain.process(in, false);
            benchmark::DoNotOptimize(block.getReadPointer(0));
        }
        return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / batch;
    };
    double bestDirect = 1e30, bestChain = 1e30;
    bool chainFirst = false;
    for (auto _ : state)
    {
        if (chainFirst)
        {
            bestChain = std::min(bestChain, runChain());
            bestDirect = std::min(bestDirect, runDirect());
        }
        else
        {
            bestDirect = std::min(bestDirect, runDirect());
            bestChain = std::min(bestChain, runChain());
        }
        chainFirst = !chainFirst;
    }
    state.counters["direct_ns_per_block"] = bestDirect;
    state.counters["chain_ns_per_block"] = bestChain;
    state.counters["chain_overhead_percent"] = 100.0 * (bestChain - bestDirect) / bestDirect;
}

BENCHMARK(direct)->Name("children_called_directly/30_gains_512_stereo");
BENCHMARK(chain)->Name("chain/30_gains_512_stereo");
BENCHMARK(overhead)->Name("chain_vs_direct_same_run")->MinTime(2.0);
BENCHMARK(directLong)->Name("children_called_directly/30_gains_4096_stereo");
BENCHMARK(chainLong)->Name("chain/30_gains_4096_stereo_in_512_pieces");
} // namespace

namespace
{
const velk::bench::PeerReport peers({
    {"chain of 30 gains vs the gains called directly (same run)", "chain_vs_direct_same_run", "",
     "the same 30 gain processors called one after the other, fastest batch of 32 blocks each",
     velk::bench::Measure::timeCounters("chain_ns_per_block", "direct_ns_per_block")},
    {"chain of 30 gains vs the gains called directly", "chain/30_gains_512_stereo",
     "children_called_directly/30_gains_512_stereo", "the same 30 gain processors called one after the other"},
    {"chain of 30 gains cutting 4096-sample blocks into its 512-sample estimate vs the gains on whole blocks",
     "chain/30_gains_4096_stereo_in_512_pieces", "children_called_directly/30_gains_4096_stereo",
     "the same 30 gain processors called one after the other on the whole blocks"},
});
} // namespace

// Sample block costs: copies must not allocate; whole-block arithmetic beside
// plain standard-library loops over the same floats.

#include "core/audio/Signals.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <numeric>
#include <random>
#include <vector>

#include "core/tests/support/AllocationCounter.h"
#include "PeerReport.h"

using velk::audio::Signal32;

namespace
{
constexpr int kChannels = 2;
// A block holds 2 * 65536 floats of 4 bytes, 524,288 bytes in all.
constexpr int kLength = 65536;
constexpr long long kCopies = 1000000;

// The same seed gives the same samples, so a Signal32 benchmark and its standard-library peer work
// on equal data when both use seeds 1 and 2.
Signal32 makeNoise(unsigned seed)
{
    Signal32 s(kChannels, kLength);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (int c = 0; c < kChannels; ++c)
    {
        float* row = s.getWritePointer(c);
        for (int i = 0; i < kLength; ++i)
            row[i] = dist(rng);
    }
    return s;
}

// Copies each channel into a vector of its own, so the peers run on plain contiguous floats with
// no Signal32 involved in their loops.
std::vector<std::vector<float>> toVectors(const Signal32& s)
{
    std::vector<std::vector<float>> rows;
    for (int c = 0; c < s.getNumOfChannels(); ++c)
        rows.emplace_back(s.getReadPointer(c), s.getReadPointer(c) + s.getNumOfSamples());
    return rows;
}

// A holder that keeps the last block it was given, as a processor would.
struct Holder
{
    Signal32 kept;
    // Taking the block by value makes one copy per call, and the move then hands that copy on
    // without a second one. Being kept out of line stops the compiler from merging the million
    // calls into one.
    __attribute__((noinline)) void store(Signal32 block) { kept = std::move(block); }
};

void BM_CopySignal32(benchmark::State& state)
{
    const Signal32 source = makeNoise(1);
    Holder holder;
    long long allocations = 0;
    bool shared = true;
    for (auto _ : state)
    {
        // The counter is read right around the copy loop, so allocations made by the set-up and by
        // the benchmark library are left out.
        const long long before = g_allocations.load();
        for (long long i = 0; i < kCopies; ++i)
        {
            holder.store(source);
            benchmark::DoNotOptimize(holder.kept);
        }
        allocations += g_allocations.load() - before;
        // Equal read pointers show that the held block still uses the buffer of the source. One
        // differing iteration turns the flag off for good.
        shared = shared && holder.kept.getReadPointer(0) == source.getReadPointer(0);
    }
    // Averaged over the iterations, each of which makes 1,000,000 copies, so a single allocation
    // per copy would show as 1e6.
    state.counters["allocs_per_1e6_copies"] =
        benchmark::Counter(static_cast<double>(allocations) / static_cast<double>(state.iterations()));
    state.counters["buffer_shared"] = shared ? 1 : 0;
    state.SetItemsProcessed(state.iterations() * kCopies);
}
BENCHMARK(BM_CopySignal32)->Unit(benchmark::kMillisecond);

// Counts the bytes read, not those written: an add has two inputs, 2 * 524,288 = 1,048,576 bytes
// per iteration, and a multiply by a constant has one. Both sides of a pair must pass the same
// number for their rates to compare.
void setBytes(benchmark::State& state, int inputs)
{
    state.SetBytesProcessed(state.iterations() * kChannels * kLength * static_cast<long long>(sizeof(float)) * inputs);
}

void BM_Add_Signal32(benchmark::State& state)
{
    const Signal32 a = makeNoise(1), b = makeNoise(2);
    for (auto _ : state)
    {
        // The result is a new object in each iteration, so the cost of creating and destroying it
        // is part of the time, while the std::transform peer writes into vectors it already has.
        Signal32 sum = a + b;
        benchmark::DoNotOptimize(sum.getReadPointer(0));
    }
    setBytes(state, 2);
}
BENCHMARK(BM_Add_Signal32);

void BM_Add_StdTransform(benchmark::State& state)
{
    const auto a = toVectors(makeNoise(1)), b = toVectors(makeNoise(2));
    // Copied only to get the right sizes; the values are overwritten in the first iteration.
    auto out = a;
    for (auto _ : state)
    {
        for (int c = 0; c < kChannels; ++c)
            std::transform(a[c].begin(), a[c].end(), b[c].begin(), out[c].begin(), std::plus<float>());
        benchmark::DoNotOptimize(out[0].data());
        // Together with the pointer passed above, this makes the compiler treat the written
        // samples as observed, so the stores are not removed as unused.
        benchmark::ClobberMemory();
    }
    setBytes(state, 2);
}
BENCHMARK(BM_Add_StdTransform);

void BM_MulConstant_Signal32(benchmark::State& state)
{
    const Signal32 a = makeNoise(1);
    for (auto _ : state)
    {
        // As in the add, the scaled block is built anew each time and its lifetime is part of the
        // measurement.
        Signal32 scaled = 0.5f * a;
        benchmark::DoNotOptimize(scaled.getReadPointer(0));
    }
    setBytes(state, 1);
}
BENCHMARK(BM_MulConstant_Signal32);

void BM_MulConstant_StdTransform(benchmark::State& state)
{
    const auto a = toVectors(makeNoise(1));
    // Allocated before the loop at the size of the input, since std::transform needs an output
    // range that already exists.
    auto out = a;
    for (auto _ : state)
    {
        for (int c = 0; c < kChannels; ++c)
            std::transform(a[c].begin(), a[c].end(), out[c].begin(), [](float v) { return 0.5f * v; });
        benchmark::DoNotOptimize(out[0].data());
        benchmark::ClobberMemory();
    }
    setBytes(state, 1);
}
BENCHMARK(BM_MulConstant_StdTransform);

void BM_Sum_Signal32(benchmark::State& state)
{
    const Signal32 a = makeNoise(1);
    for (auto _ : state)
    {
        auto sums = a.getSums();
        benchmark::DoNotOptimize(sums.data());
    }
    setBytes(state, 1);
}
BENCHMARK(BM_Sum_Signal32);

void BM_Sum_StdAccumulate(benchmark::State& state)
{
    const auto a = toVectors(makeNoise(1));
    for (auto _ : state)
    {
        // Made inside the loop, so its allocation is timed with the sums, one float for each
        // channel.
        std::vector<float> sums(kChannels);
        for (int c = 0; c < kChannels; ++c)
            sums[c] = std::accumulate(a[c].begin(), a[c].end(), 0.0f);
        benchmark::DoNotOptimize(sums.data());
    }
    setBytes(state, 1);
}
BENCHMARK(BM_Sum_StdAccumulate);

void BM_Peak_Signal32(benchmark::State& state)
{
    const Signal32 a = makeNoise(1);
    for (auto _ : state)
    {
        auto peaks = a.getMaxLevels();
        benchmark::DoNotOptimize(peaks.data());
    }
    setBytes(state, 1);
}
BENCHMARK(BM_Peak_Signal32);

void BM_Peak_StdAccumulate(benchmark::State& state)
{
    const auto a = toVectors(makeNoise(1));
    for (auto _ : state)
    {
        std::vector<float> peaks(kChannels);
        for (int c = 0; c < kChannels; ++c)
            peaks[c] = std::accumulate(a[c].begin() + 1, a[c].end(), a[c][0],
                                       [](float m, float v) { return v > m ? v : m; });
        benchmark::DoNotOptimize(peaks.data());
    }
    setBytes(state, 1);
}
BENCHMARK(BM_Peak_StdAccumulate);

void BM_Peak_StdMaxElement(benchmark::State& state)
{
    const auto a = toVectors(makeNoise(1));
    for (auto _ : state)
    {
        std::vector<float> peaks(kChannels);
        for (int c = 0; c < kChannels; ++c)
            peaks[c] = *std::max_element(a[c].begin(), a[c].end());
        benchmark::DoNotOptimize(peaks.data());
    }
    setBytes(state, 1);
}
BENCHMARK(BM_Peak_StdMaxElement);
} // namespace

namespace
{
// BM_Peak_Signal32 stands in two rows, so a single benchmark is set against two standard-library
// loops.
const velk::bench::PeerReport peers({
    {"Signal32 add vs std::transform", "BM_Add_Signal32", "BM_Add_StdTransform", "std::transform over the same floats"},
    {"Signal32 multiply by a constant vs std::transform", "BM_MulConstant_Signal32", "BM_MulConstant_StdTransform",
     "std::transform over the same floats"},
    {"Signal32 sum vs std::accumulate", "BM_Sum_Signal32", "BM_Sum_StdAccumulate", "std::accumulate"},
    {"Signal32 peak vs std::accumulate", "BM_Peak_Signal32", "BM_Peak_StdAccumulate",
     "std::accumulate of the largest magnitude"},
    {"Signal32 peak vs std::max_element", "BM_Peak_Signal32", "BM_Peak_StdMaxElement",
     "std::max_element by magnitude"},
});
} // namespace

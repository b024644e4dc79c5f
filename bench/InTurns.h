#pragma once

// Two jobs timed in turns within one benchmark: on a loaded machine
// their ratio holds up where benchmarks run one after the other drift apart.
// Sets the counters <ours>_<unit>, <peer>_<unit>, "ratio" (of the sums) and
// "ratio_fastest" (of the fastest of each).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

namespace velk::bench
{
// Also runs `between` after each pair of turns, outside both timings (a
// display's tick, say).
template <typename Period, typename Ours, typename Peer, typename Between>
void inTurns(benchmark::State& state, const std::string& oursName, const std::string& peerName, Ours&& ours,
             Peer&& peer, Between&& between)
{
    using Clock = std::chrono::steady_clock;
    double a = 0, b = 0, fastestA = 1e300, fastestB = 1e300;
    for (auto _ : state)
    {
        const auto t0 = Clock::now();
        ours();
        benchmark::ClobberMemory();
        const auto t1 = Clock::now();
        peer();
        benchmark::ClobberMemory();
        const auto t2 = Clock::now();
        const double x = std::chrono::duration<double, Period>(t1 - t0).count();
        const double y = std::chrono::duration<double, Period>(t2 - t1).count();
        a += x;
        b += y;
        fastestA = std::min(fastestA, x);
        fastestB = std::min(fastestB, y);
        between();
    }
    const double n = double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters[oursName] = a / n;
    state.counters[peerName] = b / n;
    state.counters["ratio"] = b > 0 ? a / b : 0.0;
    state.counters["ratio_fastest"] = fastestB > 0 ? fastestA / fastestB : 0.0;
}

template <typename Period, typename Ours, typename Peer>
void inTurns(benchmark::State& state, const std::string& oursName, const std::string& peerName, Ours&& ours,
             Peer&& peer)
{
    inTurns<Period>(state, oursName, peerName, std::forward<Ours>(ours), std::forward<Peer>(peer), [] {});
}
} // namespace velk::bench

#pragma once

// The last line of a benchmark run: the ratios its benchmarks noted (ours
// over the peer's time), each the median over the run's repetitions with
// their lowest and highest, and the peer's settings. Only the runs of the
// most iterations count, so that Google Benchmark's estimating runs drop out.
// VELK_BENCH_MAIN_WITH_CLOSING_LINE(peer) takes the place of its main.

#include "PeerReport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace velk::bench
{
struct NotedRatio
{
    std::string key, detail;
    std::vector<std::pair<benchmark::IterationCount, double>> runs;
};

inline std::vector<NotedRatio>& notedRatios()
{
    static std::vector<NotedRatio> ratios;
    return ratios;
}

// detail (the engine that served, say) goes beside the figure.
inline void noteRatio(const std::string& key, const benchmark::State& state, double ratio,
                      const std::string& detail = {})
{
    auto& all = notedRatios();
    auto it = std::find_if(all.begin(), all.end(), [&](const NotedRatio& r) { return r.key == key; });
    if (it == all.end())
        it = all.insert(all.end(), NotedRatio{key, detail, {}});
    it->detail = detail;
    it->runs.emplace_back(state.iterations(), ratio);
}

inline std::string fixed(double value, int decimals = 2)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%.*f", decimals, value);
    return text;
}

inline std::string closingLine(const std::string& peer)
{
    std::string line;
    for (const NotedRatio& r : notedRatios())
    {
        benchmark::IterationCount most = 0;
        for (const auto& run : r.runs)
            most = std::max(most, run.first);
        std::vector<double> values;
        for (const auto& run : r.runs)
            if (run.first == most)
                values.push_back(run.second);
        std::sort(values.begin(), values.end());
        line += (line.empty() ? "" : "; ") + r.key + " " + fixed(values[values.size() / 2]);
        if (values.size() > 1)
            line += " (" + fixed(values.front()) + "-" + fixed(values.back()) + " over " +
                    std::to_string(values.size()) + ")";
        if (!r.detail.empty())
            line += " " + r.detail;
    }
    return "ratio, ours over the peer's time: " + (line.empty() ? std::string("none run") : line) + " | peer: " + peer;
}

// The shared run (with the peer lines of any PeerReport), then the noted ratios.
inline int runWithClosingLine(int argc, char** argv, const std::string& peer)
{
    const int status = runBenchmarks(argc, argv);
    if (status == 0)
        std::printf("%s\n", closingLine(peer).c_str());
    return status;
}
} // namespace velk::bench

#define VELK_BENCH_MAIN_WITH_CLOSING_LINE(peer)                                                                        \
    int main(int argc, char** argv)                                                                                    \
    {                                                                                                                  \
        return velk::bench::runWithClosingLine(argc, argv, peer);                                                      \
    }

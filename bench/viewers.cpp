// The analysis window's image fill: an 8-channel 1200 x 600 result turned
// into eight ARGB images through a 1024-colour table, beside a plain copy of
// as many 32-bit pixels in the same run; and both taken in turns within one
// benchmark, whose ratio of the two sums (and of the fastest of each) holds
// up on a loaded machine where runs taken one after the other drift apart.

#include "core/graphics/Palettes.h"
#include "meters/AnalysisViewer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <vector>

namespace
{
using namespace velk;

constexpr int channels = 8, columns = 1200, rows = 600;

const editing::AnalysisResult& result()
{
    static const editing::AnalysisResult r = [] {
        editing::AnalysisResult grid(channels, columns, rows);
        std::mt19937 random(7);
        std::uniform_real_distribution<float> value(-0.1f, 1.1f);
        for (float& v : grid.values)
            v = value(random);
        return grid;
    }();
    return r;
}

void ImageFill(benchmark::State& state)
{
    const auto& grid = result();
    const auto colours = graphics::Palettes::createColorTable(graphics::Standard);
    std::vector<juce::Image> images;
    for (int c = 0; c < channels; ++c)
        images.emplace_back(juce::Image::ARGB, columns, rows, false);
    for (auto _ : state)
    {
        for (int c = 0; c < channels; ++c)
            AnalysisViewer::fillChannelImage(grid, c, colours, images[size_t(c)]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * channels * columns * rows);
}

void PlainPixelCopy(benchmark::State& state)
{
    const std::size_t n = std::size_t(channels) * columns * rows;
    std::vector<uint32_t> from(n, 0xff102030u), to(n);
    for (auto _ : state)
    {
        std::memcpy(to.data(), from.data(), n * sizeof(uint32_t));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * int64_t(n));
}
void FillBesideCopy(benchmark::State& state)
{
    const auto& grid = result();
    const auto colours = graphics::Palettes::createColorTable(graphics::Standard);
    std::vector<juce::Image> images;
    for (int c = 0; c < channels; ++c)
        images.emplace_back(juce::Image::ARGB, columns, rows, false);
    const std::size_t n = std::size_t(channels) * columns * rows;
    std::vector<uint32_t> from(n, 0xff102030u), to(n);
    using Clock = std::chrono::steady_clock;
    double fill = 0, copy = 0, fastestFill = 1e30, fastestCopy = 1e30;
    for (auto _ : state)
    {
        const auto t0 = Clock::now();
        for (int c = 0; c < channels; ++c)
            AnalysisViewer::fillChannelImage(grid, c, colours, images[size_t(c)]);
        benchmark::ClobberMemory();
        const auto t1 = Clock::now();
        std::memcpy(to.data(), from.data(), n * sizeof(uint32_t));
        benchmark::ClobberMemory();
        const auto t2 = Clock::now();
        const double f = std::chrono::duration<double, std::milli>(t1 - t0).count();
        const double k = std::chrono::duration<double, std::milli>(t2 - t1).count();
        fill += f;
        copy += k;
        fastestFill = std::min(fastestFill, f);
        fastestCopy = std::min(fastestCopy, k);
    }
    state.counters["fill_ms"] = fill / double(state.iterations());
    state.counters["copy_ms"] = copy / double(state.iterations());
    state.counters["ratio"] = fill / copy;
    state.counters["ratio_fastest"] = fastestFill / fastestCopy;
}
} // namespace

BENCHMARK(ImageFill)->Unit(benchmark::kMillisecond);
BENCHMARK(PlainPixelCopy)->Unit(benchmark::kMillisecond);
BENCHMARK(FillBesideCopy)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The analysis window's image fill: an 8-channel 1200 x 600 result turned
// into eight ARGB images through a 1024-colour table, beside a plain copy of
// as many 32-bit pixels in the same run; and both taken in turns within one
// benchmark, whose ratio of the two sums (and of the fastest of each) holds
// up on a loaded machine where runs taken one after the other drift apart.

#include "bench/InTurns.h"
#include "core/graphics/Palettes.h"
#include "meters/AnalysisViewer.h"
#include "bench/PeerReport.h"

#include <benchmark/benchmark.h>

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

// The channels' images, filled from the result.
struct Fill
{
    const editing::AnalysisResult& grid = result();
    const std::vector<uint32_t> colours = graphics::Palettes::createColorTable(graphics::Standard);
    std::vector<juce::Image> images = std::vector<juce::Image>(channels, juce::Image());
    Fill()
    {
        for (auto& image : images)
            image = juce::Image(juce::Image::ARGB, columns, rows, false);
    }
    void run()
    {
        for (int c = 0; c < channels; ++c)
            AnalysisViewer::fillChannelImage(grid, c, colours, images[size_t(c)]);
    }
};

void ImageFill(benchmark::State& state)
{
    Fill fill;
    for (auto _ : state)
    {
        fill.run();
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
    Fill fill;
    const std::size_t n = std::size_t(channels) * columns * rows;
    std::vector<uint32_t> from(n, 0xff102030u), to(n);
    bench::inTurns<std::milli>(
        state, "fill_ms", "copy_ms", [&] { fill.run(); },
        [&] { std::memcpy(to.data(), from.data(), n * sizeof(uint32_t)); });
}
} // namespace

BENCHMARK(ImageFill)->Unit(benchmark::kMillisecond);
BENCHMARK(PlainPixelCopy)->Unit(benchmark::kMillisecond);
BENCHMARK(FillBesideCopy)->Unit(benchmark::kMillisecond)->MinTime(2.0);

namespace
{
const velk::bench::PeerReport peers({
    {"analysis image fill vs a plain copy of the pixels in turns", "FillBesideCopy", "",
     "std::memcpy of as many 32-bit pixels (8 x 1200 x 600)", velk::bench::Measure::ratioCounter("ratio")},
});
} // namespace

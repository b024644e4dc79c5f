// Path fills of the drawing layer against JUCE's own software renderer on the
// same shape: a waveform band of one polygon per lane, as the renderers draw it.
#include "core/graphics/Graphics.h"
#include "core/graphics/Palettes.h"
#include "PeerReport.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
// Fills one closed polygon of 7,999 points again and again, through our drawing layer and through
// JUCE. Both benchmarks get their points from band, which hands them to two callables, so each
// path type receives the same outline. The path is built once before the loop; the timed part
// clears the image and fills.
constexpr int width = 2000;
constexpr int height = 256;

// A closed band: along the top edge, then back along the bottom edge.
template <typename MoveTo, typename LineTo>
void band(MoveTo moveTo, LineTo lineTo)
{
    // Ranges within 28 and 228. The lower edge is 254 minus it, so 228 pairs with 26 and the band
    // stays inside the 256 rows. Where the value drops below 127 the two edges change places.
    auto high = [](int x) { return 128.0f + 100.0f * std::sin(x * 0.013f) * std::cos(x * 0.0021f); };
    moveTo(0.0f, high(0));
    for (int x = 1; x < width; ++x)
    {
        // Two points of equal height, half a pixel apart, make a short flat step per column.
        lineTo(x - 0.25f, high(x));
        lineTo(x + 0.25f, high(x));
    }
    for (int x = width - 1; x >= 0; --x)
    {
        const float low = 256.0f - high(x) - 2.0f;
        lineTo(x + 0.25f, low);
        lineTo(x - 0.25f, low);
    }
}

void BM_FillBand(benchmark::State& state)
{
    const auto format = static_cast<velk::graphics::BitmapFormat>(state.range(0));
    velk::graphics::BitmapImage bitmap(width, height, format);
    velk::graphics::Graphics g(&bitmap);
    auto path = g.createGeometry();
    band([&](float x, float y) { path->beginFigure({x, y}); }, [&](float x, float y) { path->addLineTo({x, y}); });
    path->endFigure(true);
    g.setSolidBrush(velk::graphics::StockColors::White);
    for (auto _ : state)
    {
        g.clearAll({});
        g.fillGeometry(path);
        benchmark::DoNotOptimize(bitmap.createBitmapDataPointer()[0]);
    }
}
BENCHMARK(BM_FillBand)->Arg(velk::graphics::Alpha8)->Arg(velk::graphics::ARGB32);

void BM_JuceFillBand(benchmark::State& state)
{
    // The argument is our format constant in both benchmarks, so runs with equal arguments fill
    // the same kind of image.
    const auto format = state.range(0) == velk::graphics::Alpha8 ? juce::Image::SingleChannel : juce::Image::ARGB;
    juce::Image image(format, width, height, true, juce::SoftwareImageType());
    juce::Path path;
    band([&](float x, float y) { path.startNewSubPath(x, y); }, [&](float x, float y) { path.lineTo(x, y); });
    path.closeSubPath();
    for (auto _ : state)
    {
        image.clear(image.getBounds());
        juce::Graphics g(image);
        g.setColour(juce::Colours::white);
        g.fillPath(path);
        benchmark::DoNotOptimize(image.getPixelAt(0, 0));
    }
}
BENCHMARK(BM_JuceFillBand)->Arg(velk::graphics::Alpha8)->Arg(velk::graphics::ARGB32);

// Timed by itself, with no row in the table below.
void BM_ColorTable(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(velk::graphics::Palettes::createColorTable(velk::graphics::Standard).data());
}
BENCHMARK(BM_ColorTable);
} // namespace

namespace
{
const velk::bench::PeerReport peers({
    {"waveform band fill vs JUCE's software renderer", "BM_FillBand", "BM_JuceFillBand",
     "juce::Graphics::fillPath of the same band, software renderer, the same image format"},
});
} // namespace

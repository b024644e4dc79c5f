// The overlays and the stand-alone waveform view beside peers in the same run:
// - the waveform view painting 2 s of 48 kHz stereo (from the samples, held
//   in memory) and 10 min (from the peak envelope) at 608 x 296, beside JUCE's
//   AudioThumbnail drawing the same range and size from its cache;
// - the automation curve overlay painting 10,000 points in view and a mouse
//   move's hit test, and the controller series overlay painting a fully
//   visible 10-minute series (112,500 values), each beside bare JUCE drawing
//   of the same path (and squares) at the same size.
#include <benchmark/benchmark.h>

#include "ClosingLine.h"
#include "SyntheticSource.h"

#include "document/tests/support/ClipTestSupport.h"
#include "overlays/AutomationCurveOverlay.h"
#include "overlays/ControllerSeriesOverlay.h"
#include "overlays/WaveformOverlayHost.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <cstring>

using namespace velk;
using bench::SyntheticSource;

namespace
{
// Each benchmark here has a partner that draws or searches the same material with plain JUCE or a
// plain loop, so the two times can be set side by side. Scenes, sources and images are built
// before the timed loop, which then repeats a single paint or mouse position. CurveScene and
// SeriesScene give both sides of a pair the same data and the same value-to-pixel mapping. The
// table near the end pairs the benchmarks by name, and the last line supplies main.
constexpr int hostWidth = 608, hostHeight = 296;
// Lengths in samples per channel at 48 kHz: 2 x 48000 = 96,000 and 600 x 48000 = 28,800,000.
constexpr long long twoSeconds = 96000, tenMinutes = 600LL * 48000;
constexpr int viewWidth = 1000, viewHeight = 200;

// Feeds an AudioThumbnail the synthetic signal once, in the constructor, so that the timed loop
// only draws from what it has stored.
struct Thumbnail
{
    juce::AudioFormatManager formats;
    juce::AudioThumbnailCache cache{1};
    // Built from references to formats and cache, so it has to be declared after both: members are
    // constructed in declaration order and destroyed in reverse.
    juce::AudioThumbnail thumbnail{512, formats, cache};

    explicit Thumbnail(long long length)
    {
        // Channel count, rate and length have to be set before addBlock, which fills the thumbnail
        // this call lays out.
        thumbnail.reset(2, bench::sampleRate, length);
        juce::AudioBuffer<float> buffer(2, 1 << 16);
        audio::Signal32 block(2, 1 << 16);
        SyntheticSource::Reader reader;
        // Whole blocks of 65,536 samples are added, so the last one may run past the length: 2 s
        // takes two blocks, at 0 and 65,536, and ends at 131,072. Drawing asks only for the first
        // 96,000.
        for (long long at = 0; at < length; at += block.getNumOfSamples())
        {
            reader.read(block);
            for (int c = 0; c < 2; ++c)
                std::memcpy(buffer.getWritePointer(c), block.getReadPointer(c), sizeof(float) * size_t(block.getNumOfSamples()));
            thumbnail.addBlock(at, buffer, 0, buffer.getNumSamples());
        }
    }
};

// Two seconds held in memory (reading is a copy); longer material computed
// on the fly, drawn from its peak envelope.
std::shared_ptr<editing::BaseMediaSource> sourceOf(long long length, bool peaks)
{
    if (peaks)
        return std::make_shared<SyntheticSource>(length, true);
    // All the samples are held at once and the length is narrowed to int. That suits 96,000
    // samples; ten minutes of stereo floats would take about 230 MB, which is why the long case
    // goes through the peaks branch.
    audio::Signal32 samples(2, int(length));
    SyntheticSource::Reader reader;
    reader.read(samples);
    return cliptest::makeClip(samples, bench::sampleRate);
}

void paintHost(benchmark::State& state, long long length, bool peaks)
{
    // The range {0, length} shows the whole source across the width, as the thumbnail peer does.
    WaveformOverlayHost host(sourceOf(length, peaks), {0, length});
    host.setSize(hostWidth, hostHeight);
    // The software image type keeps the pixels in main memory and draws with JUCE's own CPU
    // renderer, so both sides of the pair use the same one on every platform.
    juce::Image image(juce::Image::ARGB, hostWidth, hostHeight, true, juce::SoftwareImageType());
    for (auto _ : state)
    {
        juce::Graphics g(image);
        host.paint(g);
        // Reading one pixel back gives the picture a use, so the drawing can't be dropped as dead
        // work.
        benchmark::DoNotOptimize(image.getPixelAt(10, 10));
    }
}

void paintThumbnail(benchmark::State& state, long long length)
{
    // Google Benchmark may call this function several times while it settles on an iteration
    // count. The static map keeps one filled thumbnail per length, so ten minutes of audio are
    // summarised once and not on every call.
    static std::map<long long, std::unique_ptr<Thumbnail>> made;
    // For a new length, operator[] inserts an empty pointer, which the next test detects and
    // fills.
    auto& thumb = made[length];
    if (thumb == nullptr)
        thumb = std::make_unique<Thumbnail>(length);
    juce::Image image(juce::Image::ARGB, hostWidth, hostHeight, true, juce::SoftwareImageType());
    for (auto _ : state)
    {
        juce::Graphics g(image);
        // Covers the previous iteration's picture, since drawChannels paints only the waveform and
        // the same image is used throughout.
        g.fillAll(juce::Colour(0xFF232429));
        g.setColour(juce::Colour(0xFFFFDE6F));
        // The range is given in seconds, not samples: 96,000 / 48,000 = 2.0.
        thumb->thumbnail.drawChannels(g, image.getBounds(), 0.0, double(length) / bench::sampleRate, 1.0f);
        benchmark::DoNotOptimize(image.getPixelAt(10, 10));
    }
}
} // namespace

static void BM_HostTwoSeconds(benchmark::State& state) { paintHost(state, twoSeconds, false); }
BENCHMARK(BM_HostTwoSeconds)->Unit(benchmark::kMillisecond);
static void BM_ThumbnailTwoSeconds(benchmark::State& state) { paintThumbnail(state, twoSeconds); }
BENCHMARK(BM_ThumbnailTwoSeconds)->Unit(benchmark::kMillisecond);
static void BM_HostTenMinutesFromPeaks(benchmark::State& state) { paintHost(state, tenMinutes, true); }
BENCHMARK(BM_HostTenMinutesFromPeaks)->Unit(benchmark::kMillisecond);
static void BM_ThumbnailTenMinutes(benchmark::State& state) { paintThumbnail(state, tenMinutes); }
BENCHMARK(BM_ThumbnailTenMinutes)->Unit(benchmark::kMillisecond);

namespace
{
// 10,000 points over one view second at 48 kHz, a zigzag with bends.
audio::AutomationCurve denseCurve()
{
    audio::AutomationCurve curve;
    curve.defaultValue = 1.0f;
    // Times run from 0 to 0.9999 s in steps of 0.1 ms, so a 1000-pixel view of one second has ten
    // points in each column. Values alternate between 0.4 and 1.6.
    for (int i = 0; i < 10000; ++i)
        curve.points.push_back({double(i) / 10000.0, i % 2 == 0 ? 0.4f : 1.6f, 0.3f, 0.6f});
    return curve;
}

// The overlay keeps the addresses of host and curve, so both are declared before it and outlive
// it, and a scene has to stay where it was built.
struct CurveScene
{
    juce::Component host;
    audio::AutomationCurve curve = denseCurve();
    AutomationCurveOverlay overlay{&host, nullptr, &curve, 48000.0};
    CurveScene()
    {
        host.setSize(viewWidth, viewHeight);
        overlay.setParentHostBounds({0, 0, viewWidth, viewHeight});
        // In samples: 48,000 at 48 kHz is one second, which brings all the points into view.
        overlay.setViewTimeRange({0, 48000});
        // Leaves room above the highest points, at 1.6.
        overlay.maximum = 2.0f;
    }
};
} // namespace

static void BM_CurvePaintTenThousandPoints(benchmark::State& state)
{
    CurveScene scene;
    juce::Image image(juce::Image::ARGB, viewWidth, viewHeight, true, juce::SoftwareImageType());
    for (auto _ : state)
    {
        juce::Graphics g(image);
        scene.overlay.paint(g);
        benchmark::DoNotOptimize(image.getPixelAt(10, 10));
    }
}
BENCHMARK(BM_CurvePaintTenThousandPoints)->Unit(benchmark::kMillisecond);

// Bare JUCE: the same column path stroked and the same 10 x 10 squares.
static void BM_JucePathAndSquares(benchmark::State& state)
{
    CurveScene scene;
    // The curve is evaluated per column before the loop, so the peer is timed for mapping,
    // stroking and filling only.
    const audio::Signal32 values = scene.overlay.columnValues();
    std::vector<juce::Rectangle<int>> squares;
    for (const auto& p : scene.curve.points)
        squares.push_back(scene.overlay.getHandleRect(p, AutomationCurveOverlay::PointHandle));
    juce::Image image(juce::Image::ARGB, viewWidth, viewHeight, true, juce::SoftwareImageType());
    for (auto _ : state)
    {
        juce::Graphics g(image);
        // The path is built anew in each iteration, so its construction is part of the peer's
        // time.
        juce::Path path;
        path.startNewSubPath(0.0f, scene.overlay.yOfValue(values.getReadPointer(0)[0]));
        for (int i = 1; i < values.getNumOfSamples(); ++i)
            path.lineTo(float(i), scene.overlay.yOfValue(values.getReadPointer(0)[i]));
        g.setColour(juce::Colour(0xFF4682B4));
        g.strokePath(path, juce::PathStrokeType(1.5f));
        for (const auto& r : squares)
            g.fillRect(r);
        benchmark::DoNotOptimize(image.getPixelAt(10, 10));
    }
}
BENCHMARK(BM_JucePathAndSquares)->Unit(benchmark::kMillisecond);

static void BM_CurveMouseMoveHitTest(benchmark::State& state)
{
    CurveScene scene;
    int x = 0;
    for (auto _ : state)
    {
        // 37 and 1000 share no factor, so x visits all 1000 columns before it repeats: 37, 74, up
        // to 999, then 36. The linear scan uses the same steps, so both sides see the same
        // positions.
        x = (x + 37) % viewWidth;
        // Declared inside the loop so that each search starts from PointHandle, whatever the call
        // before did with its argument.
        AutomationCurveOverlay::HandleType type = AutomationCurveOverlay::PointHandle;
        benchmark::DoNotOptimize(scene.overlay.findPointIndex({x, 100}, type));
        benchmark::DoNotOptimize(scene.overlay.hitTest(x, 100));
    }
}
BENCHMARK(BM_CurveMouseMoveHitTest)->Unit(benchmark::kMicrosecond);

// Bare loop: the same squares tested for the point, and the value at x.
static void BM_LinearPointScan(benchmark::State& state)
{
    CurveScene scene;
    std::vector<juce::Rectangle<int>> squares;
    for (const auto& p : scene.curve.points)
        squares.push_back(scene.overlay.getHandleRect(p, AutomationCurveOverlay::PointHandle));
    int x = 0;
    for (auto _ : state)
    {
        x = (x + 37) % viewWidth;
        int found = -1;
        // Stops at the first square that holds the position, so the cost grows with x, and a miss
        // walks all 10,000.
        for (size_t i = 0; i < squares.size() && found < 0; ++i)
            if (squares[i].contains(x, 100))
                found = int(i);
        benchmark::DoNotOptimize(found);
        // The view spans exactly one second, so x / viewWidth is already the time in seconds:
        // column 37 is 0.037 s.
        benchmark::DoNotOptimize(scene.curve.valueAt(double(x) / viewWidth));
    }
}
BENCHMARK(BM_LinearPointScan)->Unit(benchmark::kMicrosecond);

namespace
{
// As in CurveScene, the overlay holds the host's address and is therefore declared after it.
struct SeriesScene
{
    juce::Component host;
    ControllerSeriesOverlay overlay{&host, nullptr};
    SeriesScene()
    {
        host.setSize(viewWidth, viewHeight);
        // One value for every 256 samples: 28,800,000 / 256 = 112,500.
        audio::Signal32 values(1, int(tenMinutes / 256));
        // The sine stays between 0.1 and 0.9, below the visible upper limit of 1. One cycle takes
        // about 628 values, under six pixels at this zoom, so the path rises and falls steeply
        // across the whole width.
        for (int i = 0; i < values.getNumOfSamples(); ++i)
            values.getWritePointer(0)[i] = 0.5f + 0.4f * std::sin(float(i) * 0.01f);
        // 48000 / 256 = 187.5 values a second, so 112,500 values last the full 600 s.
        overlay.setTimeSeries(values, 48000.0 / 256.0, 256);
        overlay.visibleUpper = 1.0f;
        overlay.setParentHostBounds({0, 0, viewWidth, viewHeight});
        overlay.setViewTimeRange({0, tenMinutes});
    }
};
} // namespace

static void BM_SeriesPaintTenMinutes(benchmark::State& state)
{
    SeriesScene scene;
    juce::Image image(juce::Image::ARGB, viewWidth, viewHeight, true, juce::SoftwareImageType());
    for (auto _ : state)
    {
        juce::Graphics g(image);
        scene.overlay.paint(g);
        benchmark::DoNotOptimize(image.getPixelAt(10, 10));
    }
}
BENCHMARK(BM_SeriesPaintTenMinutes)->Unit(benchmark::kMillisecond);

// Bare JUCE: the same 112,500-vertex path stroked.
static void BM_JuceSeriesPath(benchmark::State& state)
{
    SeriesScene scene;
    const auto& values = scene.overlay.getTimeSeries();
    juce::Image image(juce::Image::ARGB, viewWidth, viewHeight, true, juce::SoftwareImageType());
    for (auto _ : state)
    {
        juce::Graphics g(image);
        juce::Path path;
        path.startNewSubPath(0.0f, scene.overlay.yOfValue(values.getReadPointer(0)[0]));
        // Nothing is thinned out: about 112 vertices fall in each pixel column, and all of them go
        // to the stroker.
        for (int i = 1; i < values.getNumOfSamples(); ++i)
            path.lineTo(float(scene.overlay.xOfIndex(i)), scene.overlay.yOfValue(values.getReadPointer(0)[i]));
        g.setColour(juce::Colours::steelblue);
        g.strokePath(path, juce::PathStrokeType(1.5f));
        benchmark::DoNotOptimize(image.getPixelAt(10, 10));
    }
}
BENCHMARK(BM_JuceSeriesPath)->Unit(benchmark::kMillisecond);

namespace
{
// Each row holds a title, the benchmark of this code, its peer and a description of the peer. The
// names are plain strings that the compiler doesn't check, so renaming a benchmark means changing
// its row as well.
const velk::bench::PeerReport peers({
    {"waveform view, 2 s stereo vs AudioThumbnail", "BM_HostTwoSeconds", "BM_ThumbnailTwoSeconds",
     "juce::AudioThumbnail (512 samples per thumb sample) drawing the same 2 s from its cache at 608 x 296"},
    {"waveform view, 10 min from peaks vs AudioThumbnail", "BM_HostTenMinutesFromPeaks", "BM_ThumbnailTenMinutes",
     "juce::AudioThumbnail drawing the same 10 min from its cache at 608 x 296"},
    {"curve overlay paint, 10,000 points vs bare JUCE", "BM_CurvePaintTenThousandPoints", "BM_JucePathAndSquares",
     "juce::Graphics stroking the same 1000-column path 1.5 px and filling the 10,000 squares, 1000 x 200"},
    {"curve overlay mouse move vs linear scan", "BM_CurveMouseMoveHitTest", "BM_LinearPointScan",
     "a plain loop over the 10,000 squares and AutomationCurve::valueAt"},
    {"series overlay paint, 112,500 values vs bare JUCE", "BM_SeriesPaintTenMinutes", "BM_JuceSeriesPath",
     "juce::Graphics stroking the same 112,500-vertex path 1.5 px, 1000 x 200"},
});
} // namespace

// The version is asked of the linked JUCE at run time, so the output names the library that the
// peers really ran on.
VELK_BENCH_MAIN_WITH_CLOSING_LINE("JUCE " + juce::SystemStats::getJUCEVersion().toStdString())

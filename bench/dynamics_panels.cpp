// The compressor, limiter and multiband panels: the cost of their 20 ms
// ticks (histories, spectra, strips) painted on the software renderer at
// scale 1 and 2, a crossover drag step, a transfer-curve rebuild, and the
// compressor's steady state with a panel open (meters fed, side-chain
// analysis on) beside the same without a panel, also timed in turns. The
// compressor's composed graph is timed beside the same graph drawn by the
// renderer, also in turns, and the framework's copy of its kept picture
// into the target in each picture format. The history conversion is timed
// beside a loop of juce::Decibels.

#include "core/vector/DisplayLevels.h"
#include "effects/dynamics/DynamicsUI.h"
#include "effects/dynamics/LimiterUI.h"
#include "effects/dynamics/TierloUI.h"
#include "PeerReport.h"
#include "ui/tests/support/MarkedAreas.h"

#include <benchmark/benchmark.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace
{
using namespace velk;
using namespace velk::audio;

void juceOnce()
{
    [[maybe_unused]] static auto* instance = new juce::ScopedJuceInitialiser_GUI();
}

const AudioFormat& stereo()
{
    static const AudioFormat format(2, 48000.0);
    return format;
}

Signal32 noiseBlock(int n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> g(0.0f, 0.25f);
    Signal32 s(2, n);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; ++i)
            s.getWritePointer(c)[i] = g(rng);
    return s;
}

// A 20 ms block of audio through the processor and every meter of the
// panel, as a preview feeds them between two ticks.
void feedTick(BaseAudioProcessor& p, juce::Component& panel, unsigned seed)
{
    p.process(noiseBlock(960, seed), false);
    std::function<void(juce::Component&)> visit = [&](juce::Component& c) {
        if (auto* meter = dynamic_cast<LevelMeter*>(&c))
            meter->timerCallback();
        for (auto* child : c.getChildren())
            visit(*child);
    };
    visit(panel);
}

// Feeds a second of audio so that meters and spectra hold data.
void feed(BaseAudioProcessor& p, juce::Component& panel)
{
    for (unsigned k = 0; k < 50; ++k)
        feedTick(p, panel, k);
}

// Whether the component and its parents up to the panel are visible: a
// hidden one is never painted.
bool shownIn(const juce::Component& c, const juce::Component& panel)
{
    for (const auto* p = &c; p != nullptr && p != &panel; p = p->getParentComponent())
        if (!p->isVisible())
            return false;
    return true;
}

// The tick and what it repaints: the shown graphs (the curve editors), each
// painted on its own at the scale. Whole: each graph painted whole after a
// tick over the same data. Otherwise live: the meters get a new 20 ms block
// before each tick (untimed), and each graph paints only the areas the tick
// marked, over what it painted before, as in a window.
template <typename Panel, typename Processor>
void tick(benchmark::State& state, bool whole = true, bool composed = true)
{
    juceOnce();
    Processor processor;
    processor.setFormat(stereo(), stereo());
    std::unique_ptr<juce::Component> component(processor.createUserInterface());
    auto* panel = dynamic_cast<Panel*>(component.get());
    feed(processor, *panel);
    const float scale = float(state.range(0));
    std::vector<CurveEditor*> graphs;
    std::function<void(juce::Component&)> collect = [&](juce::Component& c) {
        if (auto* editor = dynamic_cast<CurveEditor*>(&c); editor != nullptr && shownIn(*editor, *panel))
            graphs.push_back(editor);
        for (auto* child : c.getChildren())
            collect(*child);
    };
    collect(*panel);
    if (!composed)
        for (auto* graph : graphs)
            graph->composedPaint = false;
    unsigned seed = 1000;
    if (!whole) // the five-second histories filled with live blocks
        for (int k = 0; k < 260; ++k)
            feedTick(processor, *panel, seed++);
    std::vector<juce::Image> images;
    std::vector<uitest::MarkedAreas*> marks;
    for (auto* graph : graphs)
    {
        images.emplace_back(juce::Image::ARGB, int(float(graph->getWidth()) * scale),
                            int(float(graph->getHeight()) * scale), true, juce::SoftwareImageType());
        if (!whole)
        {
            auto areas = std::make_unique<uitest::MarkedAreas>(*graph);
            marks.push_back(areas.get());
            graph->setCachedComponentImage(areas.release());
            juce::Graphics g(images.back());
            g.addTransform(juce::AffineTransform::scale(scale));
            graph->paintEntireComponent(g, true);
            marks.back()->areas.clear();
        }
    }
    double painted = 0.0, area = 0.0;
    for (auto _ : state)
    {
        if (!whole)
        {
            state.PauseTiming();
            feedTick(processor, *panel, seed++);
            state.ResumeTiming();
        }
        panel->onTick();
        for (size_t i = 0; i < graphs.size(); ++i)
        {
            juce::Graphics g(images[i]);
            g.addTransform(juce::AffineTransform::scale(scale));
            area += double(graphs[i]->getWidth() * graphs[i]->getHeight());
            if (!whole)
            {
                auto& marked = marks[i]->areas;
                marked.clipTo(graphs[i]->getLocalBounds());
                for (const auto& r : marked)
                    painted += double(r.getWidth() * r.getHeight());
                const bool any = g.reduceClipRegion(marked);
                marked.clear();
                if (!any)
                    continue;
            }
            else
                painted += double(graphs[i]->getWidth() * graphs[i]->getHeight());
            graphs[i]->paintEntireComponent(g, true);
        }
    }
    for (auto* graph : graphs)
        graph->setCachedComponentImage(nullptr);
    state.counters["graphs"] = double(graphs.size());
    state.counters["painted"] = area > 0.0 ? painted / area : 0.0;
}

// whole 1: the graphs painted whole over unchanged data; 0: live audio and
// only the marked areas painted. composed 1: as the panel paints its graph
// (composed in a picture of its own); 0: the same graph drawn straight into
// the context by the renderer, the peer.
void BM_CompressorTick(benchmark::State& state)
{
    tick<DynamicsUI, DynamicsProcessor>(state, state.range(1) != 0, state.range(2) != 0);
}
BENCHMARK(BM_CompressorTick)
    ->ArgsProduct({{1, 2}, {1, 0}, {1, 0}})
    ->ArgNames({"scale", "whole", "composed"})
    ->Unit(benchmark::kMillisecond);

// The compressor's graph painted whole at the scale, composed and drawn by
// the renderer, in turns: two panels over the same data, so that each keeps
// its own cached backdrop and a machine whose load drifts slows both alike.
// "ratio" is composed over drawn. fresh 1: both panels get a new 20 ms block
// and tick (untimed) before each paint, so that no paint finds the picture
// it composed last still current; 0: the same data painted again.
void BM_CompressorGraphInTurns(benchmark::State& state)
{
    juceOnce();
    const float scale = float(state.range(0));
    const bool fresh = state.range(1) != 0;
    unsigned seed = 2000;
    struct Side
    {
        DynamicsProcessor processor;
        std::unique_ptr<juce::Component> component;
        CurveEditor* graph = nullptr;
        juce::Image image;
    };
    Side sides[2];
    for (int k = 0; k < 2; ++k)
    {
        auto& side = sides[k];
        side.processor.setFormat(stereo(), stereo());
        side.component.reset(side.processor.createUserInterface());
        auto* panel = dynamic_cast<DynamicsUI*>(side.component.get());
        feed(side.processor, *panel);
        panel->onTick();
        side.graph = &panel->getGraph();
        side.graph->composedPaint = k == 0;
        side.image = juce::Image(juce::Image::ARGB, int(float(side.graph->getWidth()) * scale),
                                 int(float(side.graph->getHeight()) * scale), true, juce::SoftwareImageType());
    }
    using Clock = std::chrono::steady_clock;
    auto paint = [&](Side& side) {
        const auto t0 = Clock::now();
        {
            juce::Graphics g(side.image);
            g.addTransform(juce::AffineTransform::scale(scale));
            side.graph->paintEntireComponent(g, true);
        }
        benchmark::ClobberMemory();
        return std::chrono::duration<double>(Clock::now() - t0).count();
    };
    paint(sides[0]);
    paint(sides[1]);
    auto renew = [&] {
        if (!fresh)
            return;
        state.PauseTiming();
        for (auto& side : sides)
        {
            auto* panel = dynamic_cast<DynamicsUI*>(side.component.get());
            feedTick(side.processor, *panel, seed);
            panel->onTick();
        }
        ++seed;
        state.ResumeTiming();
    };
    double a = 0.0, b = 0.0;
    for (auto _ : state)
    {
        renew();
        a += paint(sides[0]);
        b += paint(sides[1]);
    }
    const double n = double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["composed_ms"] = 1e3 * a / n;
    state.counters["drawn_ms"] = 1e3 * b / n;
    state.counters["ratio"] = b > 0.0 ? a / b : 0.0;
}
BENCHMARK(BM_CompressorGraphInTurns)
    ->ArgsProduct({{1, 2}, {0, 1}})
    ->ArgNames({"scale", "fresh"})
    ->Unit(benchmark::kMillisecond);

// The framework's copy of a kept picture the size of the compressor's graph
// at scale 2 into an ARGB target, as the composed graph ends its paint:
// way 0, an opaque RGB picture through the context's scale (the graph's
// way); 1, the same as ARGB; 2, RGB in eight bands of rows, each its own
// clipped copy, as if copied right after it was composed; 3, RGB drawn with
// drawImageAt into a context without the scale.
void BM_GraphPictureCopyOut(benchmark::State& state)
{
    juceOnce();
    const int way = int(state.range(0));
    constexpr int scale = 2, w = DynamicsUI::panelWidth - 190, h = DynamicsUI::panelHeight - 296;
    juce::Image picture(way == 1 ? juce::Image::ARGB : juce::Image::RGB, w * scale, h * scale, false,
                        juce::SoftwareImageType());
    {
        juce::Graphics g(picture);
        g.fillAll(juce::Colour(0xFF203040));
    }
    juce::Image target(juce::Image::ARGB, w * scale, h * scale, true, juce::SoftwareImageType());
    const auto unit = juce::AffineTransform::scale(1.0f / float(scale));
    for (auto _ : state)
    {
        juce::Graphics g(target);
        if (way == 3)
        {
            g.drawImageAt(picture, 0, 0);
            benchmark::ClobberMemory();
            continue;
        }
        g.addTransform(juce::AffineTransform::scale(float(scale)));
        if (way == 2)
            for (int k = 0; k < 8; ++k)
            {
                const juce::Graphics::ScopedSaveState kept(g);
                const int top = h * k / 8, bottom = h * (k + 1) / 8;
                g.reduceClipRegion(0, top, w, bottom - top);
                g.drawImageTransformed(picture, unit);
            }
        else
            g.drawImageTransformed(picture, unit);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_GraphPictureCopyOut)->DenseRange(0, 3)->ArgName("way")->Unit(benchmark::kMillisecond);

// Opening the compressor's panel and closing it again, the side-chain
// editor hidden as a panel opens.
void BM_CompressorPanelOpen(benchmark::State& state)
{
    juceOnce();
    DynamicsProcessor processor;
    processor.setFormat(stereo(), stereo());
    for (auto _ : state)
    {
        std::unique_ptr<juce::Component> component(processor.createUserInterface());
        benchmark::DoNotOptimize(component.get());
    }
}
BENCHMARK(BM_CompressorPanelOpen)->Unit(benchmark::kMillisecond);

void BM_LimiterTick(benchmark::State& state)
{
    tick<LimitUI, LimitProcessor>(state);
}
BENCHMARK(BM_LimiterTick)->Arg(1)->Arg(2)->ArgName("scale")->Unit(benchmark::kMillisecond);

void BM_MultibandTick(benchmark::State& state)
{
    tick<TierloUI, TierloProcessor>(state);
}
BENCHMARK(BM_MultibandTick)->Arg(1)->Arg(2)->ArgName("scale")->Unit(benchmark::kMillisecond);

// A crossover drag step: the parameter, band curves, handles and the strips'
// refresh, then the filter editor painted.
void BM_CrossoverDragStep(benchmark::State& state)
{
    juceOnce();
    TierloProcessor processor;
    processor.setFormat(stereo(), stereo());
    std::unique_ptr<juce::Component> component(processor.createUserInterface());
    auto* panel = dynamic_cast<TierloUI*>(component.get());
    auto& editor = panel->getFilterEditor();
    juce::Image image(juce::Image::ARGB, editor.getWidth(), editor.getHeight(), true, juce::SoftwareImageType());
    auto handle = editor.handles[2];
    panel->handleDragStarted(&editor, 2, handle);
    float x = handle.x;
    for (auto _ : state)
    {
        x = x > 0.6f ? 0.45f : x + 0.001f;
        handle.x = x;
        panel->handlePositionChanged(&editor, 2, handle);
        juce::Graphics g(image);
        editor.paintEntireComponent(g, true);
    }
    panel->handleDragEnded(&editor, 2, handle);
}
BENCHMARK(BM_CrossoverDragStep)->Unit(benchmark::kMillisecond);

void BM_TransferCurveRebuild(benchmark::State& state)
{
    juceOnce();
    DynamicsProcessor processor;
    std::unique_ptr<juce::Component> component(processor.createUserInterface());
    auto* panel = dynamic_cast<DynamicsUI*>(component.get());
    float threshold = -12.0f;
    for (auto _ : state)
    {
        threshold = threshold < -40.0f ? -12.0f : threshold - 0.5f;
        processor.setParameterValue(Dynamics::ThresholdLevel, threshold);
        panel->updateMappingCurve();
    }
}
BENCHMARK(BM_TransferCurveRebuild)->Unit(benchmark::kMicrosecond);

// Eight five-second histories to display heights: the vector function
// beside a loop of juce::Decibels.
const std::vector<float>& history()
{
    static const std::vector<float> values = [] {
        std::vector<float> v(8 * 250);
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> u(0.0f, 1.2f);
        for (auto& x : v)
            x = u(rng);
        return v;
    }();
    return values;
}

void BM_HistoriesToHeights(benchmark::State& state)
{
    std::vector<float> out(history().size());
    for (auto _ : state)
    {
        vec::levelsToDisplay(history().data(), -60.0f, out.data(), int(out.size()));
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_HistoriesToHeights);

void BM_HistoriesToHeightsJuceDecibels(benchmark::State& state)
{
    std::vector<float> out(history().size());
    for (auto _ : state)
    {
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = juce::jlimit(0.0f, 1.0f, (juce::Decibels::gainToDecibels(history()[i], -1000.0f) + 60.0f) / 60.0f);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_HistoriesToHeightsJuceDecibels);

// The compressor's steady state in 512-sample blocks, with a panel's meters
// attached and the side-chain spectrum analysed, or alone.
void BM_CompressorSteadyState(benchmark::State& state)
{
    juceOnce();
    const bool panelOpen = state.range(0) != 0;
    DynamicsProcessor processor;
    processor.setParameterValue(Dynamics::Oversampling, 4.0f);
    processor.setParameterValue(Dynamics::EnableLowCut, 1.0f);
    processor.setFormat(stereo(), stereo());
    processor.setEstimatedBlockSize(512);
    std::unique_ptr<juce::Component> component;
    if (panelOpen)
    {
        component.reset(processor.createUserInterface());
        processor.addSpectrumViewer();
    }
    std::vector<Signal32> blocks;
    for (unsigned k = 0; k < 64; ++k)
        blocks.push_back(noiseBlock(512, k));
    std::vector<Signal32> inputs(1), outputs;
    for (const auto& b : blocks)
    {
        inputs[0] = b;
        processor.process(inputs, outputs, false);
    }
    for (auto _ : state)
    {
        for (size_t k = 0; k < blocks.size(); ++k)
        {
            inputs[0] = blocks[k];
            processor.process(inputs, outputs, false);
            if (panelOpen && k % 16 == 15)
            {
                // The meters drain their queues, and the queued side chain is
                // analysed, on the message thread.
                state.PauseTiming();
                auto* panel = dynamic_cast<DynamicsUI*>(component.get());
                panel->getLevelMeter().timerCallback();
                panel->getChangeMeter().timerCallback();
                processor.analyseSideChain();
                state.ResumeTiming();
            }
        }
    }
    if (panelOpen)
        processor.removeSpectrumViewer();
    state.counters["rtf"] = benchmark::Counter(64.0 * 512 / 48000.0, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_CompressorSteadyState)->Arg(1)->Arg(0)->ArgName("panel")->Unit(benchmark::kMillisecond);

// The same two compressors timed in turns over the same blocks, so that a
// machine whose load drifts slows both alike: "ratio" is the one with a
// panel open over the one without, on the processing thread; "analysis_ms"
// is the message thread's side-chain analysis for the same blocks.
// viewer 0: the panel's meters alone,
// without the side-chain analysis.
void BM_CompressorSteadyStateInTurns(benchmark::State& state)
{
    juceOnce();
    const bool viewer = state.range(0) != 0;
    auto setUp = [](DynamicsProcessor& p) {
        p.setParameterValue(Dynamics::Oversampling, 4.0f);
        p.setParameterValue(Dynamics::EnableLowCut, 1.0f);
        p.setFormat(stereo(), stereo());
        p.setEstimatedBlockSize(512);
    };
    DynamicsProcessor open, closed;
    setUp(open);
    setUp(closed);
    std::unique_ptr<juce::Component> component(open.createUserInterface());
    auto* panel = dynamic_cast<DynamicsUI*>(component.get());
    if (viewer)
        open.addSpectrumViewer();
    std::vector<Signal32> blocks;
    for (unsigned k = 0; k < 64; ++k)
        blocks.push_back(noiseBlock(512, k));
    std::vector<Signal32> inputs(1), outputs;
    using Clock = std::chrono::steady_clock;
    // A turn: the blocks through p, 16 at a time, the meters drained and the
    // queued side chain analysed (untimed, the message thread's work, timed
    // on its own in analysed) between; returns the seconds spent processing.
    double analysed = 0.0;
    auto turn = [&](DynamicsProcessor& p, bool drain) {
        double spent = 0.0;
        for (size_t k = 0; k < blocks.size(); k += 16)
        {
            const auto t0 = Clock::now();
            for (size_t j = k; j < k + 16; ++j)
            {
                inputs[0] = blocks[j];
                p.process(inputs, outputs, false);
            }
            benchmark::ClobberMemory();
            spent += std::chrono::duration<double>(Clock::now() - t0).count();
            if (drain)
            {
                panel->getLevelMeter().timerCallback();
                panel->getChangeMeter().timerCallback();
            }
            if (drain && viewer)
            {
                const auto t1 = Clock::now();
                p.analyseSideChain();
                analysed += std::chrono::duration<double>(Clock::now() - t1).count();
            }
        }
        return spent;
    };
    turn(open, true);
    turn(closed, false);
    double a = 0.0, b = 0.0;
    analysed = 0.0;
    for (auto _ : state)
    {
        a += turn(open, true);
        b += turn(closed, false);
    }
    if (viewer)
        open.removeSpectrumViewer();
    const double n = double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["analysis_ms"] = 1e3 * analysed / n;
    state.counters["open_ms"] = 1e3 * a / n;
    state.counters["closed_ms"] = 1e3 * b / n;
    state.counters["ratio"] = b > 0.0 ? a / b : 0.0;
}
BENCHMARK(BM_CompressorSteadyStateInTurns)->Arg(1)->Arg(0)->ArgName("viewer")->Unit(benchmark::kMillisecond);
} // namespace

namespace
{
const velk::bench::PeerReport peers({
    {"compressor graph painted whole at scale 2, composed vs drawn by the renderer",
     "BM_CompressorTick/scale:2/whole:1/composed:1", "BM_CompressorTick/scale:2/whole:1/composed:0",
     "the same graph and data drawn straight into the context by JUCE's software renderer"},
    {"compressor graph at scale 2, composed vs drawn by the renderer, in turns",
     "BM_CompressorGraphInTurns/scale:2/fresh:0", "",
     "the same graph and data drawn straight into the context by JUCE's software renderer, timed in turns",
     velk::bench::Measure::ratioCounter("ratio")},
    {"compressor graph at scale 2 over new data at every paint, composed vs drawn by the renderer, in turns",
     "BM_CompressorGraphInTurns/scale:2/fresh:1", "",
     "the same graph and data drawn straight into the context by JUCE's software renderer, timed in turns",
     velk::bench::Measure::ratioCounter("ratio")},
    {"compressor live tick at scale 2, composed vs drawn by the renderer",
     "BM_CompressorTick/scale:2/whole:0/composed:1", "BM_CompressorTick/scale:2/whole:0/composed:0",
     "the same graph, data and marked areas drawn straight into the context by JUCE's software renderer"},
    {"compressor graph's kept picture copied out at scale 2, RGB vs ARGB", "BM_GraphPictureCopyOut/way:0",
     "BM_GraphPictureCopyOut/way:1", "the same opaque picture kept as ARGB, copied by JUCE's software renderer"},
    {"compressor with a panel open vs without", "BM_CompressorSteadyState/panel:1", "BM_CompressorSteadyState/panel:0",
     "the same compressor (4x, side-chain low cut) with no panel, 512-sample blocks"},
    {"compressor with a panel open vs without, in turns", "BM_CompressorSteadyStateInTurns/viewer:1", "",
     "the same compressor (4x, side-chain low cut) with no panel, 512-sample blocks, timed in turns",
     velk::bench::Measure::ratioCounter("ratio")},
    {"histories to display heights vs juce::Decibels", "BM_HistoriesToHeights", "BM_HistoriesToHeightsJuceDecibels",
     "juce::Decibels::gainToDecibels and jlimit per value, 8 x 250 values"},
});
} // namespace

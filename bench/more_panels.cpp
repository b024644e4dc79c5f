// The reference canceller, Doderedo and remix panels: one refresh of their
// displays with audio flowing (the canceller's and Doderedo's spectra, the
// remix's five meters) and the whole panel painted on the software renderer
// at scale 1 and 2, beside a panel of JUCE's stock sliders and labels at the
// same places, painted by LookAndFeel_V4. The longest hold of the
// algorithm's lock by each panel's 40 ms refresh is printed: the canceller's
// as its panel measures it, Doderedo's as the time of the copies its refresh
// makes under the display lock, and for the remix whether its meters' tick
// ends while another thread holds the processing lock (its meters read a
// lock-free ring, so it holds none).

#include "effects/more/DoderedoProcessor.h"
#include "effects/more/ReferenceCancellerProcessor.h"
#include "effects/more/RemixProcessor.h"
#include "meters/LevelMeter.h"
#include "LockProbe.h"
#include "PeerReport.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <functional>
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

void visit(juce::Component& c, const std::function<void(juce::Component&)>& f)
{
    f(c);
    for (auto* child : c.getChildren())
        visit(*child, f);
}

// What a display tick does on the panel: spectra or meters refreshed.
void refresh(juce::Component& panel)
{
    if (auto* canceller = dynamic_cast<ReferenceCancellerUI*>(&panel))
        canceller->refreshDisplays();
    else if (auto* doderedo = dynamic_cast<DoderedoUI*>(&panel))
        doderedo->refreshDisplays();
    visit(panel, [](juce::Component& c) {
        if (auto* meter = dynamic_cast<LevelMeter*>(&c))
            meter->timerCallback();
    });
}

void paintAt(juce::Component& panel, juce::Image& image, float scale)
{
    juce::Graphics g(image);
    g.addTransform(juce::AffineTransform::scale(scale));
    panel.paintEntireComponent(g, true);
}

template <typename Processor>
std::shared_ptr<Processor> prepared()
{
    auto p = std::make_shared<Processor>();
    p->setFormat(AudioFormat(2, 48000.0), AudioFormat(2, 48000.0));
    return p;
}

// Our panel: a block of audio, one refresh, one whole repaint.
template <typename Processor>
void repaint(benchmark::State& state)
{
    juceOnce();
    auto processor = prepared<Processor>();
    if constexpr (std::is_same_v<Processor, ReferenceCancellerProcessor>)
    {
        processor->setParameterValue(ReferenceCancelling::AnalysisModeIndex, 1.0f);
        processor->setParameterValue(ReferenceCancelling::EnableEmphasisFilterIndex, 1.0f);
    }
    std::unique_ptr<juce::Component> panel(dynamic_cast<juce::Component*>(processor->createUserInterface()));
    if (auto* ui = dynamic_cast<ProcessorUI*>(panel.get()))
        ui->deliverPendingChanges();
    for (int k = 0; k < 20; ++k)
        processor->process(noiseBlock(1920, unsigned(k)), false);
    const float scale = float(state.range(0));
    juce::Image image(juce::Image::ARGB, int(float(panel->getWidth()) * scale), int(float(panel->getHeight()) * scale),
                      true, juce::SoftwareImageType());
    const Signal32 block = noiseBlock(1920, 99);
    std::chrono::nanoseconds doderedoHold{0};
    for (auto _ : state)
    {
        state.PauseTiming();
        processor->process(block, false);
        if constexpr (std::is_same_v<Processor, DoderedoProcessor>)
        {
            // The two copies the refresh makes, each under the display lock.
            const auto started = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(processor->getInputDisplay());
            benchmark::DoNotOptimize(processor->getOutputDisplay());
            doderedoHold = std::max(doderedoHold, std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                      std::chrono::steady_clock::now() - started));
        }
        state.ResumeTiming();
        refresh(*panel);
        paintAt(*panel, image, scale);
    }
    const double scaleShown = double(state.range(0));
    if (auto* canceller = dynamic_cast<ReferenceCancellerUI*>(panel.get()))
        std::printf("[more panels] canceller refresh, scale %.0f: longest hold of the estimation lock %.1f us\n",
                    scaleShown, double(canceller->getLongestLockHold().count()) / 1000.0);
    if constexpr (std::is_same_v<Processor, DoderedoProcessor>)
        std::printf("[more panels] Doderedo refresh, scale %.0f: longest hold of the display lock %.1f us\n",
                    scaleShown, double(doderedoHold.count()) / 1000.0);
    if constexpr (std::is_same_v<Processor, RemixProcessor>)
    {
        const auto probe = velk::bench::tickWhileHeld(processor->getProcessingLock(), [&] { refresh(*panel); });
        std::printf("[more panels] remix meters' tick, scale %.0f: %s (the tick took %.1f us while another thread "
                    "held the processing lock)\n",
                    scaleShown, probe.waited ? "waits for the processing lock" : "longest hold of the lock 0 us",
                    double(probe.tick.count()) / 1000.0);
    }
}

// The peer: JUCE's stock sliders and labels where our panel has its own,
// on a plain filled background.
template <typename Processor>
void stockRepaint(benchmark::State& state)
{
    juceOnce();
    auto processor = prepared<Processor>();
    std::unique_ptr<juce::Component> ours(dynamic_cast<juce::Component*>(processor->createUserInterface()));
    juce::LookAndFeel_V4 stockLook;
    juce::Component stock;
    stock.setLookAndFeel(&stockLook);
    stock.setSize(ours->getWidth(), ours->getHeight());
    std::vector<std::unique_ptr<juce::Component>> children;
    visit(*ours, [&](juce::Component& c) {
        const auto bounds = ours->getLocalArea(&c, c.getLocalBounds());
        if (auto* slider = dynamic_cast<juce::Slider*>(&c))
        {
            auto s = std::make_unique<juce::Slider>(slider->getSliderStyle(), slider->getTextBoxPosition());
            s->setRange(0.0, 100.0);
            s->setValue(40.0);
            s->setBounds(bounds);
            children.push_back(std::move(s));
        }
        else if (auto* label = dynamic_cast<juce::Label*>(&c); label != nullptr && c.getParentComponent() == ours.get())
        {
            auto l = std::make_unique<juce::Label>(label->getName(), label->getText());
            l->setBounds(bounds);
            children.push_back(std::move(l));
        }
    });
    for (auto& c : children)
        stock.addAndMakeVisible(*c);
    const float scale = float(state.range(0));
    juce::Image image(juce::Image::ARGB, int(float(stock.getWidth()) * scale), int(float(stock.getHeight()) * scale),
                      true, juce::SoftwareImageType());
    for (auto _ : state)
        paintAt(stock, image, scale);
    state.counters["controls"] = double(children.size());
    for (auto& c : children)
        stock.removeChildComponent(c.get());
    stock.setLookAndFeel(nullptr);
}

void BM_CancellerRepaint(benchmark::State& state)
{
    repaint<ReferenceCancellerProcessor>(state);
}
void BM_CancellerStockRepaint(benchmark::State& state)
{
    stockRepaint<ReferenceCancellerProcessor>(state);
}
void BM_DoderedoRepaint(benchmark::State& state)
{
    repaint<DoderedoProcessor>(state);
}
void BM_DoderedoStockRepaint(benchmark::State& state)
{
    stockRepaint<DoderedoProcessor>(state);
}
// Without models the remix passes nothing to its meters; the paint is the
// same work.
void BM_RemixRepaint(benchmark::State& state)
{
    repaint<RemixProcessor>(state);
}
void BM_RemixStockRepaint(benchmark::State& state)
{
    stockRepaint<RemixProcessor>(state);
}
BENCHMARK(BM_CancellerRepaint)->Arg(1)->Arg(2)->ArgName("scale")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CancellerStockRepaint)->Arg(1)->Arg(2)->ArgName("scale")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DoderedoRepaint)->Arg(1)->Arg(2)->ArgName("scale")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DoderedoStockRepaint)->Arg(1)->Arg(2)->ArgName("scale")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemixRepaint)->Arg(1)->Arg(2)->ArgName("scale")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RemixStockRepaint)->Arg(1)->Arg(2)->ArgName("scale")->Unit(benchmark::kMillisecond);

const velk::bench::PeerReport peers({
    {"canceller repaint vs stock JUCE controls, scale 1", "BM_CancellerRepaint/scale:1",
     "BM_CancellerStockRepaint/scale:1", "LookAndFeel_V4 sliders and labels at the panel's places, 736 x 480"},
    {"canceller repaint vs stock JUCE controls, scale 2", "BM_CancellerRepaint/scale:2",
     "BM_CancellerStockRepaint/scale:2", "the same at scale 2"},
    {"Doderedo repaint vs stock JUCE controls, scale 1", "BM_DoderedoRepaint/scale:1",
     "BM_DoderedoStockRepaint/scale:1", "LookAndFeel_V4 sliders and labels at the panel's places, 720 x 344"},
    {"Doderedo repaint vs stock JUCE controls, scale 2", "BM_DoderedoRepaint/scale:2",
     "BM_DoderedoStockRepaint/scale:2", "the same at scale 2"},
    {"remix repaint vs stock JUCE controls, scale 1", "BM_RemixRepaint/scale:1", "BM_RemixStockRepaint/scale:1",
     "LookAndFeel_V4 sliders and labels at the panel's places, 632 x 480"},
    {"remix repaint vs stock JUCE controls, scale 2", "BM_RemixRepaint/scale:2", "BM_RemixStockRepaint/scale:2",
     "the same at scale 2"},
});
} // namespace

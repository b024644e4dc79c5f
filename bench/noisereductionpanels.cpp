// The noise reduction panels with live data: one refresh of the spectrum and
// threshold curves plus one paint with the software renderer, at scales 1
// and 2, each panel at its size, also with new audio before each refresh
// (live:1) and painting only what the refresh marked (dirty:1), beside a
// plain JUCE component of the same size filling itself; and the whole paints
// at scale 2 timed in turns against the same panels painted plainly. The
// budget is 4 ms.
#include "ui/tests/support/MarkedAreas.h"
#include "InTurns.h"
#include "PeerReport.h"
#include "effects/restoration/PanelLayer.h"
#include "effects/restoration/QuorinProcessor.h"
#include "effects/restoration/QuorinUI.h"
#include "ui/themes/DarkTheme.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

namespace
{
using namespace velk;
using namespace velk::audio;

void juceOnce()
{
    [[maybe_unused]] static auto* instance = new juce::ScopedJuceInitialiser_GUI();
}

// A learned stereo profile, the emphasis bands on, a tone with noise heard.
void prepare(Zuverozr& z)
{
    const AudioFormat format(2, 48000.0);
    z.setFormat(format, format);
    z.setParameterValue(Zuverozr::NoiseProfileModeIndex, 2.0f);
    juce::Random random(3);
    Signal32 block(2, 24000);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 24000; ++i)
            block.getWritePointer(c)[i] = 0.01f * (random.nextFloat() * 2.0f - 1.0f);
    z.process(block, false);
    z.setParameterValue(Zuverozr::NoiseProfileModeIndex, 1.0f);
    z.setParameterValue(Zuverozr::EmphasisIndex, 1.0f);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 24000; ++i)
            block.getWritePointer(c)[i] += 0.3f * float(std::sin(2.0 * M_PI * 1000.0 * i / 48000.0));
    z.process(block, false);
}

// One tick's audio: 100 ms of the tone in noise.
void feedTick(Zuverozr& z, juce::Random& random, Signal32& block)
{
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < block.getNumOfSamples(); ++i)
            block.getWritePointer(c)[i] = 0.01f * (random.nextFloat() * 2.0f - 1.0f) +
                                          0.3f * float(std::sin(2.0 * M_PI * 1000.0 * i / 48000.0));
    z.process(block, false);
}

// Live: each refresh gets 100 ms of new audio before it (untimed), as during
// a preview. Dirty: the paint covers only what the refresh marked, as in a
// window; otherwise the whole panel.
template <typename Processor, typename Panel>
void tickAndPaint(benchmark::State& state)
{
    juceOnce();
    const float scale = float(state.range(0));
    const bool live = state.range(1) != 0, dirty = state.range(2) != 0;
    DarkTheme theme(localization::English);
    juce::LookAndFeel::setDefaultLookAndFeel(&theme);
    Processor processor;
    prepare(processor);
    {
        Panel panel(&processor);
        juce::Image image(juce::Image::ARGB, int(panel.getWidth() * scale), int(panel.getHeight() * scale), true,
                          juce::SoftwareImageType());
        velk::uitest::MarkedAreas* marked = nullptr;
        if (dirty)
        {
            auto areas = std::make_unique<velk::uitest::MarkedAreas>(panel);
            marked = areas.get();
            panel.setCachedComponentImage(areas.release());
            panel.setVisible(true);
            juce::Graphics g(image);
            g.addTransform(juce::AffineTransform::scale(scale));
            panel.paintEntireComponent(g, true);
            marked->areas.clear();
        }
        juce::Random random(5);
        Signal32 block(2, 4800);
        for (auto _ : state)
        {
            if (live)
            {
                state.PauseTiming();
                feedTick(processor, random, block);
                state.ResumeTiming();
            }
            panel.refreshCurves();
            juce::Graphics g(image);
            g.addTransform(juce::AffineTransform::scale(scale));
            if (marked != nullptr)
            {
                if (!g.reduceClipRegion(marked->areas))
                    continue;
                marked->areas.clear();
            }
            panel.paintEntireComponent(g, true);
        }
        panel.setCachedComponentImage(nullptr);
    }
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}

class Plain : public juce::Component
{
public:
    void paint(juce::Graphics& g) override { g.fillAll(juce::Colours::darkgrey); }
};

void plainPaint(benchmark::State& state)
{
    juceOnce();
    const float scale = float(state.range(0));
    Plain plain;
    plain.setSize(736, 480);
    juce::Image image(juce::Image::ARGB, int(736 * scale), int(480 * scale), true, juce::SoftwareImageType());
    for (auto _ : state)
    {
        juce::Graphics g(image);
        g.addTransform(juce::AffineTransform::scale(scale));
        plain.paintEntireComponent(g, true);
    }
}

// A refresh and a whole paint at scale 2 of two panels over the same data,
// one as built and one with every part painted directly instead of copied
// from its kept picture, timed in turns so that a drifting load slows both
// alike. "ratio" is as built over plain.
template <typename Processor, typename Panel>
void plainInTurns(benchmark::State& state)
{
    juceOnce();
    const float scale = 2.0f;
    DarkTheme theme(localization::English);
    juce::LookAndFeel::setDefaultLookAndFeel(&theme);
    {
        Processor processors[2];
        std::unique_ptr<Panel> panels[2];
        juce::Image images[2];
        for (int k = 0; k < 2; ++k)
        {
            prepare(processors[k]);
            panels[k] = std::make_unique<Panel>(&processors[k]);
            images[k] = juce::Image(juce::Image::ARGB, int(float(panels[k]->getWidth()) * scale),
                                    int(float(panels[k]->getHeight()) * scale), true, juce::SoftwareImageType());
        }
        auto turn = [&](int k) {
            audio::repairpanel::PanelLayer::enabled = k == 0;
            panels[k]->refreshCurves();
            juce::Graphics g(images[k]);
            g.addTransform(juce::AffineTransform::scale(scale));
            panels[k]->paintEntireComponent(g, true);
            audio::repairpanel::PanelLayer::enabled = true;
        };
        turn(0);
        turn(1);
        velk::bench::inTurns<std::milli>(state, "built_ms", "plain_ms", [&] { turn(0); }, [&] { turn(1); });
    }
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}

void BM_QuorinPanelPaintInTurns(benchmark::State& state) { plainInTurns<QuorinProcessor, QuorinUI>(state); }
void BM_QuorinLightPanelPaintInTurns(benchmark::State& state)
{
    plainInTurns<QuorinLightProcessor, QuorinLightUI>(state);
}
BENCHMARK(BM_QuorinPanelPaintInTurns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuorinLightPanelPaintInTurns)->Unit(benchmark::kMillisecond);

void BM_QuorinPanelTickAndPaint(benchmark::State& state) { tickAndPaint<QuorinProcessor, QuorinUI>(state); }
void BM_QuorinLightPanelTickAndPaint(benchmark::State& state)
{
    tickAndPaint<QuorinLightProcessor, QuorinLightUI>(state);
}
void BM_PlainComponentPaint(benchmark::State& state) { plainPaint(state); }
BENCHMARK(BM_QuorinPanelTickAndPaint)
    ->ArgsProduct({{1, 2}, {0, 1}, {0, 1}})
    ->ArgNames({"scale", "live", "dirty"})
    ->Iterations(300)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QuorinLightPanelTickAndPaint)
    ->ArgsProduct({{1, 2}, {0, 1}, {0, 1}})
    ->ArgNames({"scale", "live", "dirty"})
    ->Iterations(300)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainComponentPaint)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

const velk::bench::PeerReport peers({
    {"noise reduction panel, refresh and paint at scale 1, vs a plain component", "BM_QuorinPanelTickAndPaint/scale:1",
     "BM_PlainComponentPaint/1", "a juce::Component of 736 x 480 filling itself, software renderer"},
    {"noise reduction panel, refresh and paint at scale 2, vs a plain component", "BM_QuorinPanelTickAndPaint/scale:2",
     "BM_PlainComponentPaint/2", "as above, at scale 2"},
    {"reduced noise reduction panel, refresh and paint at scale 1, vs a plain component",
     "BM_QuorinLightPanelTickAndPaint/scale:1", "BM_PlainComponentPaint/1", "as above, at scale 1"},
    {"reduced noise reduction panel, refresh and paint at scale 2, vs a plain component",
     "BM_QuorinLightPanelTickAndPaint/scale:2", "BM_PlainComponentPaint/2", "as above, at scale 2"},
});
} // namespace

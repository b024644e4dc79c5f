// The repair panels' timer tick plus one paint with the software renderer,
// at scales 1 and 2, each panel at its size with live data (the processor
// has processed audio): the click meter, the clip histograms, the hum
// spectrum with 96 markers; the channel mixer's paint with 10 channels and
// the rebuild of its tabs. The targets: under 4 ms per tick and paint, under
// 50 ms per rebuild.
#include "PeerReport.h"
#include "effects/restoration/BrevinProcessor.h"
#include "effects/restoration/ChannelMixerProcessor.h"
#include "effects/restoration/MolvarProcessor.h"
#include "effects/restoration/TaskelDialogueProcessor.h"
#include "effects/restoration/TaskelProcessor.h"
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

// Two seconds of a clipped tone with clicks and a hum, processed.
void feed(BaseAudioProcessor& p, int channels)
{
    const AudioFormat format(channels, 48000.0);
    p.setFormat(format, format);
    for (int b = 0; b < 48; ++b)
    {
        Signal32 block(channels, 2048);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < 2048; ++i)
            {
                const double t = (b * 2048 + i) / 48000.0;
                block.getWritePointer(c)[i] = float(std::clamp(std::sin(2 * 3.141592653589793 * 1000 * t), -0.8, 0.8) * 0.6 +
                                                    0.1 * std::sin(2 * 3.141592653589793 * 50 * t) +
                                                    ((b * 2048 + i) % 480 == 3 ? 0.5 : 0.0));
            }
        p.process(block, false);
    }
}

template <typename Panel>
void tickAndPaint(benchmark::State& state, BaseAudioProcessor& processor, float scale)
{
    juceOnce();
    DarkTheme theme(localization::English);
    std::unique_ptr<juce::Component> component(processor.createUserInterface());
    auto* panel = dynamic_cast<Panel*>(component.get());
    component->setLookAndFeel(&theme);
    juce::Image image(juce::Image::ARGB, int(component->getWidth() * scale), int(component->getHeight() * scale), true,
                      juce::SoftwareImageType());
    for (auto _ : state)
    {
        if constexpr (requires { panel->timerCallback(); })
            panel->timerCallback();
        juce::Graphics g(image);
        g.addTransform(juce::AffineTransform::scale(scale));
        component->paintEntireComponent(g, true);
    }
    component->setLookAndFeel(nullptr);
}

void clicks(benchmark::State& s, float scale)
{
    TaskelProcessor p;
    feed(p, 2);
    tickAndPaint<TaskelUI>(s, p, scale);
}
void dialogue(benchmark::State& s, float scale)
{
    TaskelDialogueProcessor p;
    feed(p, 2);
    tickAndPaint<TaskelDialogueUI>(s, p, scale);
}
void clipping(benchmark::State& s, float scale)
{
    BrevinProcessor p;
    feed(p, 2);
    tickAndPaint<BrevinUI>(s, p, scale);
}
void hum(benchmark::State& s, float scale)
{
    MolvarProcessor p;
    p.setParameterValue(Dehummer::HarmonicsIndex, 96.0f);
    feed(p, 2);
    tickAndPaint<MolvarUI>(s, p, scale);
}
void mixer(benchmark::State& s, float scale)
{
    ChannelMixerProcessor p;
    feed(p, 10);
    tickAndPaint<ChannelMixerUI>(s, p, scale);
}

void BM_ClickPanelTickPaint1(benchmark::State& s) { clicks(s, 1.0f); }
void BM_ClickPanelTickPaint2(benchmark::State& s) { clicks(s, 2.0f); }
void BM_DialoguePanelPaint1(benchmark::State& s) { dialogue(s, 1.0f); }
void BM_DialoguePanelPaint2(benchmark::State& s) { dialogue(s, 2.0f); }
void BM_ClipPanelTickPaint1(benchmark::State& s) { clipping(s, 1.0f); }
void BM_ClipPanelTickPaint2(benchmark::State& s) { clipping(s, 2.0f); }
void BM_HumPanel96TickPaint1(benchmark::State& s) { hum(s, 1.0f); }
void BM_HumPanel96TickPaint2(benchmark::State& s) { hum(s, 2.0f); }
void BM_MixerPanel10Paint1(benchmark::State& s) { mixer(s, 1.0f); }
void BM_MixerPanel10Paint2(benchmark::State& s) { mixer(s, 2.0f); }
BENCHMARK(BM_ClickPanelTickPaint1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClickPanelTickPaint2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DialoguePanelPaint1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DialoguePanelPaint2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClipPanelTickPaint1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClipPanelTickPaint2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HumPanel96TickPaint1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HumPanel96TickPaint2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MixerPanel10Paint1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MixerPanel10Paint2)->Unit(benchmark::kMillisecond);

// A change of the channel count rebuilds every tab (10 x 10 columns).
void BM_MixerTabsRebuild10(benchmark::State& state)
{
    juceOnce();
    ChannelMixerProcessor p;
    const AudioFormat ten(10, 48000.0), nine(9, 48000.0);
    p.setFormat(ten, ten);
    ChannelMixerUI panel(&p);
    bool toTen = false;
    for (auto _ : state)
    {
        p.setFormat(toTen ? ten : nine, toTen ? ten : nine);
        panel.updateParameterControls();
        toTen = !toTen;
    }
}
BENCHMARK(BM_MixerTabsRebuild10)->Unit(benchmark::kMillisecond);
} // namespace

namespace
{
const velk::bench::PeerReport peers({});
} // namespace

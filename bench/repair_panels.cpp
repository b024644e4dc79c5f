// The repair panels' timer tick plus one paint with the software renderer,
// at scales 1 and 2, each panel at its size with live data (the processor
// has processed audio): the click meter, the clip histograms, the hum
// spectrum with 96 markers; the channel mixer's paint with 10 channels and
// the rebuild of its tabs; the dereverberation's spectrum and impulse views,
// the filter removal with its 3 curves and 12 emphasis handles, the
// echogram and the room fingerprint's 256-lag spectrogram; each also with
// new audio before every tick (live:1) and painting only what the tick
// marked (dirty:1), as a window does; and the whole paints at scale 2 timed
// in turns against the same panels painted plainly. The targets:
// under 4 ms per tick and paint, under 50 ms per rebuild. Beside them the
// convolution panel's envelope of a 10 s stereo response, which it makes
// again at every change: under 10 ms.
#include "ui/tests/support/MarkedAreas.h"
#include "InTurns.h"
#include "PeerReport.h"
#include "dsp/neural/removal/tests/support/RemovalTestModels.h"
#include "effects/restoration/BrevinProcessor.h"
#include "effects/restoration/ChannelMixerProcessor.h"
#include "effects/restoration/ConvolutionEffect.h"
#include "effects/restoration/ConvolutionUI.h"
#include "effects/restoration/DereverbEffect.h"
#include "effects/restoration/DereverbUI.h"
#include "effects/restoration/FilterRemovalEffect.h"
#include "effects/restoration/FilterRemovalUI.h"
#include "effects/restoration/MeasurementEchogram.h"
#include "effects/restoration/MolvarProcessor.h"
#include "effects/restoration/PanelLayer.h"
#include "effects/restoration/RoomFingerprint.h"
#include "effects/restoration/TaskelDialogueProcessor.h"
#include "effects/restoration/TaskelProcessor.h"
#include "ui/themes/DarkTheme.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

namespace
{
using namespace velk;
using namespace velk::audio;

void juceOnce()
{
    // No display: JUCE would otherwise reach ":0", where a window test's private X server may come and go.
    if (const char* d = std::getenv("DISPLAY"); d == nullptr || *d == '\0')
        ::setenv("DISPLAY", ":65535", 1);
    [[maybe_unused]] static auto* instance = new juce::ScopedJuceInitialiser_GUI();
}

// The voice model the dereverberation and the room fingerprint read, of
// 1024-point frames, in a data home of the program's own.
void installVoiceModel()
{
    static const removaltest::ModelHome home;
    static const bool installed = [] {
        removaltest::MaskModel m;
        m.fft = 1024;
        m.hop = 512;
        home.install(MatchProcessor::modelFileName, removaltest::maskModelBytes(m));
        return true;
    }();
    (void)installed;
}

// The test signal from sample \p start on: a clipped tone with clicks, a hum
// and a little noise, so that every stretch differs.
void feedBlocks(BaseAudioProcessor& p, int channels, int blocks, int64_t& start)
{
    for (int b = 0; b < blocks; ++b, start += 2048)
    {
        std::mt19937 rng(uint32_t(start / 2048));
        std::normal_distribution<float> noise(0.0f, 0.01f);
        Signal32 block(channels, 2048);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < 2048; ++i)
            {
                const int64_t n = start + i;
                const double t = double(n) / 48000.0;
                block.getWritePointer(c)[i] = float(std::clamp(std::sin(2 * 3.141592653589793 * 1000 * t), -0.8, 0.8) * 0.6 +
                                                    0.1 * std::sin(2 * 3.141592653589793 * 50 * t) +
                                                    (n % 480 == 3 ? 0.5 : 0.0)) +
                                              noise(rng);
            }
        p.process(block, false);
    }
}

// Two seconds of the signal, processed.
void feed(BaseAudioProcessor& p, int channels)
{
    const AudioFormat format(channels, 48000.0);
    p.setFormat(format, format);
    int64_t start = 0;
    feedBlocks(p, channels, 48, start);
}


template <typename Panel>
// Live: each tick gets 100 ms of new audio before it (untimed), as during a
// preview; otherwise the panel shows the same data at every tick. Dirty: the
// paint covers only what the tick marked for repainting, as in a window;
// otherwise the whole panel.
void tickAndPaint(benchmark::State& state, BaseAudioProcessor& processor, float scale, bool live = false,
                  bool dirty = false)
{
    juceOnce();
    DarkTheme theme(localization::English);
    std::unique_ptr<juce::Component> component(processor.createUserInterface());
    auto* panel = dynamic_cast<Panel*>(component.get());
    component->setLookAndFeel(&theme);
    juce::Image image(juce::Image::ARGB, int(component->getWidth() * scale), int(component->getHeight() * scale), true,
                      juce::SoftwareImageType());
    velk::uitest::MarkedAreas* marked = nullptr;
    if (dirty)
    {
        auto areas = std::make_unique<velk::uitest::MarkedAreas>(*component);
        marked = areas.get();
        component->setCachedComponentImage(areas.release());
        component->setVisible(true);
        juce::Graphics g(image);
        g.addTransform(juce::AffineTransform::scale(scale));
        component->paintEntireComponent(g, true);
        marked->areas.clear();
    }
    int64_t fed = 48 * 2048;
    for (auto _ : state)
    {
        if (live)
        {
            // A 100 ms tick's worth of audio.
            state.PauseTiming();
            feedBlocks(processor, processor.getInputFormat().getNumOfChannels(), 2, fed);
            state.ResumeTiming();
        }
        if constexpr (requires { panel->timerCallback(); })
            panel->timerCallback();
        else if constexpr (requires { panel->refreshDisplay(); })
            panel->refreshDisplay();
        juce::Graphics g(image);
        g.addTransform(juce::AffineTransform::scale(scale));
        if (marked != nullptr)
        {
            if (!g.reduceClipRegion(marked->areas))
                continue;
            marked->areas.clear();
        }
        component->paintEntireComponent(g, true);
    }
    component->setLookAndFeel(nullptr);
}

void clicks(benchmark::State& s, float scale)
{
    TaskelProcessor p;
    feed(p, 2);
    tickAndPaint<TaskelUI>(s, p, scale, s.range(0) != 0, s.range(1) != 0);
}
void dialogue(benchmark::State& s, float scale)
{
    TaskelDialogueProcessor p;
    feed(p, 2);
    tickAndPaint<TaskelDialogueUI>(s, p, scale, s.range(0) != 0, s.range(1) != 0);
}
void clipping(benchmark::State& s, float scale)
{
    BrevinProcessor p;
    feed(p, 2);
    tickAndPaint<BrevinUI>(s, p, scale, s.range(0) != 0, s.range(1) != 0);
}
void prepareHum(MolvarProcessor& p)
{
    p.setParameterValue(Dehummer::HarmonicsIndex, 96.0f);
    feed(p, 2);
}
void hum(benchmark::State& s, float scale)
{
    MolvarProcessor p;
    prepareHum(p);
    tickAndPaint<MolvarUI>(s, p, scale, s.range(0) != 0, s.range(1) != 0);
}
void mixer(benchmark::State& s, float scale)
{
    ChannelMixerProcessor p;
    feed(p, 10);
    tickAndPaint<ChannelMixerUI>(s, p, scale, s.range(0) != 0, s.range(1) != 0);
}

void dereverberation(benchmark::State& s, float scale, bool impulseView)
{
    installVoiceModel();
    MorrinProcessor p;
    p.setParameterValue(Dereverberation::ProcessingModeIndex, float(Dereverberation::Other));
    p.setParameterValue(Dereverberation::EnableEmphasisIndex, 1.0f);
    if (impulseView)
        p.setParameterValue(Dereverberation::ERModeIndex, float(Dereverberation::EREstimate));
    feed(p, 2);
    tickAndPaint<MorrinUI>(s, p, scale, s.range(0) != 0, s.range(1) != 0);
}
// 12 emphasis handles over the learned filter, its analysers on.
void prepareFilterRemoval(LustrenProcessor& p)
{
    p.setParameterValue(Deconvolution::EstimationModeIndex, float(Deconvolution::Learn));
    p.setParameterValue(Deconvolution::EnableAnalyzersIndex, 1.0f);
    p.setParameterValue(Deconvolution::EnableEmphasisIndex, 1.0f);
    for (int k = 0; k < Deconvolution::numPoints; ++k)
    {
        p.setParameterValue(Deconvolution::PointActiveIndex + k, 1.0f);
        p.setParameterValue(Deconvolution::PointFrequencyIndex + k, float(40.0 * std::pow(1.7, k)));
        p.setParameterValue(Deconvolution::PointLevelIndex + k, float(k % 3) - 1.0f);
    }
    feed(p, 2);
}
void filterRemoval(benchmark::State& s, float scale)
{
    LustrenProcessor p;
    prepareFilterRemoval(p);
    tickAndPaint<LustrenUI>(s, p, scale, s.range(0) != 0, s.range(1) != 0);
}
void echogram(benchmark::State& s, float scale)
{
    NadrelProcessor p;
    feed(p, 2);
    tickAndPaint<NadrelUI>(s, p, scale, s.range(0) != 0, s.range(1) != 0);
}
void roomFingerprint(benchmark::State& s, float scale)
{
    installVoiceModel();
    MatchProcessor p;
    feed(p, 2);
    if (p.getFrameCounter() == 0)
    {
        s.SkipWithError("the test voice model did not load");
        return;
    }
    tickAndPaint<MatchUI>(s, p, scale, s.range(0) != 0, s.range(1) != 0);
}

// A tick and a whole paint at scale 2 of two panels over the same data, one
// as built and one painted plainly (every part painted directly instead of
// copied from a kept picture, no display composing its own), timed in turns so that a drifting load slows
// both alike. "ratio" is as built over plain.
template <typename Panel, typename Processor, typename Prepare>
void plainInTurns(benchmark::State& state, Prepare&& prepare)
{
    juceOnce();
    const float scale = 2.0f;
    DarkTheme theme(localization::English);
    struct Side
    {
        Processor processor;
        std::unique_ptr<juce::Component> component;
        juce::Image image;
    };
    Side sides[2];
    for (int k = 0; k < 2; ++k)
    {
        auto& side = sides[k];
        prepare(side.processor);
        side.component.reset(side.processor.createUserInterface());
        side.component->setLookAndFeel(&theme);
        side.image = juce::Image(juce::Image::ARGB, int(float(side.component->getWidth()) * scale),
                                 int(float(side.component->getHeight()) * scale), true, juce::SoftwareImageType());
    }
    auto turn = [&](Side& side, bool plain) {
        audio::repairpanel::PanelLayer::enabled = !plain;
        // Plain displays draw their curves straight into the context too.
        if (plain)
            for (auto* child : side.component->getChildren())
                if (auto* editor = dynamic_cast<CurveEditor*>(child))
                    editor->composedPaint = false;
        auto* panel = dynamic_cast<Panel*>(side.component.get());
        if constexpr (requires { panel->timerCallback(); })
            panel->timerCallback();
        else if constexpr (requires { panel->refreshDisplay(); })
            panel->refreshDisplay();
        juce::Graphics g(side.image);
        g.addTransform(juce::AffineTransform::scale(scale));
        side.component->paintEntireComponent(g, true);
        audio::repairpanel::PanelLayer::enabled = true;
    };
    turn(sides[0], false);
    turn(sides[1], true);
    velk::bench::inTurns<std::milli>(state, "built_ms", "plain_ms", [&] { turn(sides[0], false); },
                                     [&] { turn(sides[1], true); });
    for (auto& side : sides)
        side.component->setLookAndFeel(nullptr);
}

void twoChannels(BaseAudioProcessor& p)
{
    feed(p, 2);
}

// The tick alone, each with 100 ms of new audio before it (untimed): what of
// a live tick and paint is the message thread's analysis, not the paint.
template <typename Panel, typename Processor, typename Prepare>
void tickOnly(benchmark::State& state, Prepare&& prepare)
{
    juceOnce();
    DarkTheme theme(localization::English);
    Processor processor;
    prepare(processor);
    std::unique_ptr<juce::Component> component(processor.createUserInterface());
    component->setLookAndFeel(&theme);
    auto* panel = dynamic_cast<Panel*>(component.get());
    int64_t fed = 48 * 2048;
    for (auto _ : state)
    {
        state.PauseTiming();
        feedBlocks(processor, processor.getInputFormat().getNumOfChannels(), 2, fed);
        state.ResumeTiming();
        panel->refreshDisplay();
    }
    component->setLookAndFeel(nullptr);
}

void BM_PanelTickWithNewAudio(benchmark::State& s)
{
    switch (s.range(0))
    {
    case 4: tickOnly<LustrenUI, LustrenProcessor>(s, prepareFilterRemoval); break;
    case 5: tickOnly<NadrelUI, NadrelProcessor>(s, twoChannels); break;
    case 6:
        installVoiceModel();
        tickOnly<MatchUI, MatchProcessor>(s, twoChannels);
        break;
    default: break;
    }
}
// 4 filter removal, 5 echogram, 6 room fingerprint, as in the turns below.
BENCHMARK(BM_PanelTickWithNewAudio)->Arg(4)->Arg(5)->Arg(6)->ArgName("panel")->Unit(benchmark::kMillisecond);

void BM_PanelPaintInTurns(benchmark::State& s)
{
    switch (s.range(0))
    {
    case 0: plainInTurns<TaskelUI, TaskelProcessor>(s, twoChannels); break;
    case 1: plainInTurns<TaskelDialogueUI, TaskelDialogueProcessor>(s, twoChannels); break;
    case 2: plainInTurns<BrevinUI, BrevinProcessor>(s, twoChannels); break;
    case 3: plainInTurns<MolvarUI, MolvarProcessor>(s, prepareHum); break;
    case 4: plainInTurns<LustrenUI, LustrenProcessor>(s, prepareFilterRemoval); break;
    case 5: plainInTurns<NadrelUI, NadrelProcessor>(s, twoChannels); break;
    case 6:
        installVoiceModel();
        plainInTurns<MatchUI, MatchProcessor>(s, twoChannels);
        break;
    case 7: plainInTurns<ChannelMixerUI, ChannelMixerProcessor>(s, [](BaseAudioProcessor& p) { feed(p, 10); }); break;
    default: break;
    }
}
// 0 clicks, 1 dialogue clicks, 2 clip restoration, 3 hum with 96 markers,
// 4 filter removal with 12 handles, 5 echogram, 6 room fingerprint, 7 the
// channel mixer with 10 channels.
BENCHMARK(BM_PanelPaintInTurns)->DenseRange(0, 7)->ArgName("panel")->Unit(benchmark::kMillisecond);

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
void BM_DereverbSpectrumTickPaint1(benchmark::State& s) { dereverberation(s, 1.0f, false); }
void BM_DereverbSpectrumTickPaint2(benchmark::State& s) { dereverberation(s, 2.0f, false); }
void BM_DereverbImpulseTickPaint1(benchmark::State& s) { dereverberation(s, 1.0f, true); }
void BM_DereverbImpulseTickPaint2(benchmark::State& s) { dereverberation(s, 2.0f, true); }
void BM_FilterRemovalPanel12TickPaint1(benchmark::State& s) { filterRemoval(s, 1.0f); }
void BM_FilterRemovalPanel12TickPaint2(benchmark::State& s) { filterRemoval(s, 2.0f); }
void BM_EchogramTickPaint1(benchmark::State& s) { echogram(s, 1.0f); }
void BM_EchogramTickPaint2(benchmark::State& s) { echogram(s, 2.0f); }
void BM_RoomFingerprint256TickPaint1(benchmark::State& s) { roomFingerprint(s, 1.0f); }
void BM_RoomFingerprint256TickPaint2(benchmark::State& s) { roomFingerprint(s, 2.0f); }
BENCHMARK(BM_ClickPanelTickPaint1)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"live", "dirty"})->Iterations(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClickPanelTickPaint2)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"live", "dirty"})->Iterations(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DialoguePanelPaint1)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"live", "dirty"})->Iterations(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DialoguePanelPaint2)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"live", "dirty"})->Iterations(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClipPanelTickPaint1)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"live", "dirty"})->Iterations(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClipPanelTickPaint2)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"live", "dirty"})->Iterations(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HumPanel96TickPaint1)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"live", "dirty"})->Iterations(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HumPanel96TickPaint2)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"live", "dirty"})->Iterations(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MixerPanel10Paint1)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"live", "dirty"})->Iterations(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MixerPanel10Paint2)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"live", "dirty"})->Iterations(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DereverbSpectrumTickPaint1)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"live", "dirty"})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DereverbSpectrumTickPaint2)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"live", "dirty"})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DereverbImpulseTickPaint1)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"live", "dirty"})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DereverbImpulseTickPaint2)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"live", "dirty"})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterRemovalPanel12TickPaint1)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"live", "dirty"})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterRemovalPanel12TickPaint2)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"live", "dirty"})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EchogramTickPaint1)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"live", "dirty"})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EchogramTickPaint2)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"live", "dirty"})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RoomFingerprint256TickPaint1)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"live", "dirty"})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RoomFingerprint256TickPaint2)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"live", "dirty"})->Unit(benchmark::kMillisecond);

// The convolution panel's envelope over its curve editor's width: one 10 s
// stereo response, and the matrix's two.
void BM_ConvolutionEnvelope10s(benchmark::State& state)
{
    juceOnce();
    const bool matrix = state.range(0) != 0;
    VavivavuProcessor p;
    VavivavuUI panel(&p);
    const int width = panel.getCurveEditor().getWidth(), length = 480000;
    std::vector<Signal32> responses;
    std::mt19937 rng(4);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    for (int r = 0; r < (matrix ? 2 : 1); ++r)
    {
        Signal32 response(2, length);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < length; ++i)
                response.getWritePointer(c)[i] = noise(rng) * float(std::exp(-i / 48000.0));
        responses.push_back(response);
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(VavivavuUI::envelope(responses, length, matrix, 2, width));
}
BENCHMARK(BM_ConvolutionEnvelope10s)->Arg(0)->Arg(1)->ArgName("matrix")->Unit(benchmark::kMillisecond);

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

namespace
{
// A kept opaque picture of a 784 x 520 panel at scale 2 drawn into an ARGB
// target, as a paint at scale 2 draws it: 0 from an RGB picture, 1 from an
// opaque ARGB one. The renderer converts the one pixel by pixel and blends
// the other (it copies rows only from RGB to RGB).
void BM_KeptPictureCopy(benchmark::State& state)
{
    juceOnce();
    const int w = 784 * 2, h = 520 * 2;
    const int kind = int(state.range(0));
    juce::Image target(juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
    juce::Image picture(kind == 0 ? juce::Image::RGB : juce::Image::ARGB, w, h, false, juce::SoftwareImageType());
    {
        juce::Graphics g(picture);
        g.fillAll(juce::Colour(0xFF202428));
    }
    for (auto _ : state)
    {
        juce::Graphics g(target);
        g.addTransform(juce::AffineTransform::scale(2.0f));
        g.drawImageTransformed(picture, juce::AffineTransform::scale(0.5f));
        benchmark::DoNotOptimize(target.getPixelAt(3, 3));
    }
}
BENCHMARK(BM_KeptPictureCopy)->DenseRange(0, 1)->ArgName("argb")->Unit(benchmark::kMillisecond);
} // namespace

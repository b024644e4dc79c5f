// The utility and modulation effects beside libsox on 48 kHz stereo in
// 512-sample blocks: invert beside vol -1, the exponential fade beside fade,
// the phaser and the flanger beside phaser and flanger; normalize's analysis
// of ten minutes beside libebur128's integrated loudness and true peak; the
// panels' curve refreshes and paints on the software renderer at scale 1
// and 2 (these need an X display: run under xvfb-run); each binding made by
// the factory beside its algorithm alone with the same state, in turns.
#include "core/Range.h"
#include "core/files/MemoryStream.h"
#include "effects/creative/FadeProcessor.h"
#include "effects/creative/InvertProcessor.h"
#include "effects/creative/ModulateProcessor.h"
#include "effects/creative/NormalizeProcessor.h"
#include "effects/creative/CreativeEffects.h"
#include "effects/creative/DitherProcessor.h"
#include "effects/creative/DitherUI.h"
#include "effects/creative/EchoProcessor.h"
#include "effects/creative/EchoUI.h"
#include "effects/creative/HalvaneProcessor.h"
#include "effects/creative/HalvaneUI.h"
#include "effects/creative/HarmonizeProcessor.h"
#include "effects/creative/HarmonizeUI.h"
#include "effects/creative/SpindraProcessor.h"
#include "effects/creative/SpindraUI.h"
#include "engine/ProcessorFactory.h"
#include "engine/ProcessorIdentifiers.h"

#include "InTurns.h"
#include "PeerReport.h"
#include "support/SoxChain.h"

#include <benchmark/benchmark.h>
#include <ebur128.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace velk::audio;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr int kBlocks = 400; // about 4.3 s of audio per iteration
constexpr long long kLength = static_cast<long long>(kBlocks) * kBlock;

const std::vector<Signal32>& blocks()
{
    static const std::vector<Signal32> all = [] {
        std::mt19937 rng(5);
        std::normal_distribution<float> g(0.0f, 0.2f);
        std::vector<Signal32> out;
        for (int b = 0; b < kBlocks; ++b)
        {
            Signal32 s(2, kBlock);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < kBlock; ++i)
                    s.getWritePointer(c)[i] = g(rng);
            out.push_back(s);
        }
        return out;
    }();
    return all;
}

void setRealTimeFactor(benchmark::State& state)
{
    state.counters["rtf"] = benchmark::Counter(static_cast<double>(kLength) / kRate,
                                               benchmark::Counter::kIsIterationInvariantRate);
}

void runOurs(benchmark::State& state, BaseAudioProcessor& p)
{
    Signal32 kept;
    for (auto _ : state)
    {
        p.reset();
        for (const auto& b : blocks())
        {
            kept = p.process(b, false);
            benchmark::DoNotOptimize(kept);
        }
    }
    setRealTimeFactor(state);
}

void runSox(benchmark::State& state, const std::vector<std::vector<const char*>>& effects)
{
    velk::bench::runSoxChain(state, blocks(), kRate, kBlock, effects);
    setRealTimeFactor(state);
}

void BM_Invert(benchmark::State& state)
{
    InvertProcessor invert;
    runOurs(state, invert);
}
BENCHMARK(BM_Invert)->Unit(benchmark::kMillisecond);

void BM_SoxVolMinusOne(benchmark::State& state)
{
    runSox(state, {{"vol", "-1"}});
}
BENCHMARK(BM_SoxVolMinusOne)->Unit(benchmark::kMillisecond);

void BM_FadeExponential(benchmark::State& state)
{
    FadeProcessor fade;
    fade.setParameterValue(FadeProcessor::FadeDirectionIndex, FadeProcessor::FadeIn);
    fade.setFormat(AudioFormat(2, kRate), AudioFormat(2, kRate));
    fade.setProperty(3, velk::Variant(velk::types::Range<long long>{0, kLength}), false);
    runOurs(state, fade);
}
BENCHMARK(BM_FadeExponential)->Unit(benchmark::kMillisecond);

const std::string& fadeLength()
{
    static const std::string text = std::to_string(kLength) + "s";
    return text;
}

void BM_SoxFadeLogarithmic(benchmark::State& state)
{
    runSox(state, {{"fade", "l", fadeLength().c_str()}});
}
BENCHMARK(BM_SoxFadeLogarithmic)->Unit(benchmark::kMillisecond);

void BM_Modulation(benchmark::State& state)
{
    ModulateProcessor modulate;
    modulate.setParameterValue(Modulation::EffectModeIndex, float(state.range(0)));
    modulate.setParameterValue(Modulation::ModulationDepthIndex, 60.0f);
    modulate.setFormat(AudioFormat(2, kRate), AudioFormat(2, kRate));
    runOurs(state, modulate);
}
// 0 flanger, 1 phaser.
BENCHMARK(BM_Modulation)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_SoxPhaser(benchmark::State& state)
{
    runSox(state, {{"phaser", "0.8", "0.74", "3", "0.4", "0.5", "-s"}});
}
BENCHMARK(BM_SoxPhaser)->Unit(benchmark::kMillisecond);

void BM_SoxFlanger(benchmark::State& state)
{
    runSox(state, {{"flanger"}});
}
BENCHMARK(BM_SoxFlanger)->Unit(benchmark::kMillisecond);

// A binding from the factory and its algorithm given the binding's state,
// each over the same blocks; "ratio" is the binding's time over the
// algorithm's.
void BM_BindingBesideAlgorithm(benchmark::State& state)
{
    namespace ids = processor_ids;
    struct Case
    {
        velk::UUID id;
        std::vector<std::pair<int, float>> settings;
        std::function<std::shared_ptr<BaseAudioProcessor>()> algorithm;
    };
    const Case cases[] = {
        {ids::DitherProcessor, {{0, 16}}, [] { return std::make_shared<Dithering>(); }},
        {ids::SpindraProcessor, {}, [] { return std::make_shared<Spindra>(); }},
        {ids::ModulateProcessor, {{2, 1}, {4, 60}}, [] { return std::make_shared<Modulation>(); }},
        {ids::HarmonizeProcessor, {{4, 4}, {1, 1}, {5, 7}}, [] { return std::make_shared<PitchScaleModification>(); }},
    };
    const Case& c = cases[state.range(0)];
    registerCreativeEffects();
    auto binding = EngineProcessorFactory(nullptr, nullptr).createProcessor(c.id);
    auto algorithm = c.algorithm();
    for (const auto& [index, value] : c.settings)
        binding->setParameterValue(index, value);
    auto stream = std::make_shared<velk::files::MemoryStream>();
    binding->saveState(stream);
    stream->setPosition(0);
    algorithm->loadState(stream);
    for (auto* p : {binding.get(), algorithm.get()})
    {
        p->setEstimatedBlockSize(kBlock);
        p->setFormat(AudioFormat(2, kRate), AudioFormat(2, kRate));
    }
    const auto run = [](BaseAudioProcessor& p) {
        p.reset();
        for (const auto& b : blocks())
            benchmark::DoNotOptimize(p.process(b, false));
    };
    state.SetLabel(binding->getName());
    velk::bench::inTurns<std::milli>(state, "binding_ms", "algorithm_ms", [&] { run(*binding); },
                                     [&] { run(*algorithm); });
}
// 0 dither, 1 emphasis, 2 phaser, 3 harmonizer.
BENCHMARK(BM_BindingBesideAlgorithm)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// Ten minutes: the blocks above, over and over.
constexpr int kAnalysisBlocks = int(600.0 * kRate / kBlock);

void BM_NormalizeAnalysis(benchmark::State& state)
{
    NormalizeProcessor normalize;
    normalize.setParameterValue(NormalizeProcessor::Method, float(state.range(0)));
    normalize.setFormat(AudioFormat(2, kRate), AudioFormat(2, kRate));
    const auto& in = blocks();
    for (auto _ : state)
    {
        normalize.reset();
        for (int b = 0; b < kAnalysisBlocks; ++b)
            normalize.analyze(in[size_t(b % kBlocks)], b + 1 == kAnalysisBlocks);
        benchmark::DoNotOptimize(normalize.getGain());
    }
}
// 0 loudness, 1 true peak, 2 sample peak.
BENCHMARK(BM_NormalizeAnalysis)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_Ebur128(benchmark::State& state)
{
    const int mode = state.range(0) == 0 ? EBUR128_MODE_I : EBUR128_MODE_TRUE_PEAK;
    const auto& in = blocks();
    std::vector<std::vector<float>> frames;
    for (const auto& b : in)
    {
        std::vector<float> f(2 * kBlock);
        for (int i = 0; i < kBlock; ++i)
            for (int c = 0; c < 2; ++c)
                f[size_t(2 * i + c)] = b.getReadPointer(c)[i];
        frames.push_back(std::move(f));
    }
    for (auto _ : state)
    {
        ebur128_state* meter = ebur128_init(2, unsigned(kRate), mode);
        for (int b = 0; b < kAnalysisBlocks; ++b)
            ebur128_add_frames_float(meter, frames[size_t(b % kBlocks)].data(), kBlock);
        double value = 0.0;
        if (state.range(0) == 0)
            ebur128_loudness_global(meter, &value);
        else
            ebur128_true_peak(meter, 0, &value);
        benchmark::DoNotOptimize(value);
        ebur128_destroy(&meter);
    }
}
// 0 integrated loudness, 1 true peak.
BENCHMARK(BM_Ebur128)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Panels ---------------------------------------------------------------------

juce::ScopedJuceInitialiser_GUI& gui()
{
    static juce::ScopedJuceInitialiser_GUI initialiser;
    return initialiser;
}

void BM_SpindraUpdateCurve(benchmark::State& state)
{
    gui();
    SpindraProcessor spindra;
    SpindraUI panel(&spindra);
    for (auto _ : state)
        panel.updateCurve();
}
BENCHMARK(BM_SpindraUpdateCurve)->Unit(benchmark::kMicrosecond);

void BM_DitherUpdateCurve(benchmark::State& state)
{
    gui();
    DitherProcessor dither;
    dither.setFormat(AudioFormat(2, kRate), AudioFormat(2, kRate));
    DitherUI panel(&dither);
    int round = 0;
    for (auto _ : state)
    {
        // A changed filter each time, as a knob turn gives.
        dither.setParameterValue(Dithering::MaximumShapingLevel, float(20 + (++round % 2)));
        panel.updateNoiseShapingCurve();
    }
}
BENCHMARK(BM_DitherUpdateCurve)->Unit(benchmark::kMicrosecond);

void BM_HarmonizeRefresh(benchmark::State& state)
{
    gui();
    HarmonizeProcessor harmonize;
    HarmonizeUI panel(&harmonize);
    for (auto _ : state)
        panel.updateParameterControls();
}
BENCHMARK(BM_HarmonizeRefresh)->Unit(benchmark::kMicrosecond);

// The component painted whole with its children on the software renderer
// at the scale, once per iteration.
void paintWhole(benchmark::State& state, juce::Component& panel, float scale)
{
    juce::Image image(juce::Image::ARGB, int(float(panel.getWidth()) * scale), int(float(panel.getHeight()) * scale),
                      true, juce::SoftwareImageType());
    for (auto _ : state)
    {
        juce::Graphics g(image);
        g.addTransform(juce::AffineTransform::scale(scale));
        panel.paintEntireComponent(g, false);
    }
}

// Every panel's paint with its children, software renderer, at the scale.
void BM_PanelPaint(benchmark::State& state)
{
    gui();
    registerCreativeEffects();
    EngineProcessorFactory factory(nullptr, nullptr);
    const auto& ids = getCreativeEffectIds();
    auto processor = factory.createProcessor(ids[size_t(state.range(0))]);
    processor->setFormat(AudioFormat(2, kRate), AudioFormat(2, kRate));
    std::unique_ptr<juce::Component> panel(processor->createUserInterface());
    paintWhole(state, *panel, float(state.range(1)));
    state.SetLabel(processor->getName());
}
// Indices of the effects with panels (1 .. 6) at scales 1 and 2.
BENCHMARK(BM_PanelPaint)->ArgsProduct({{1, 2, 3, 4, 5, 6}, {1, 2}})->Unit(benchmark::kMillisecond);

// The reverb panel's full refresh (every control, both editors' bands,
// grids and curves), and the echo picture of 8 taps of 1 ms on a 5 s axis.
void BM_HalvaneRefresh(benchmark::State& state)
{
    gui();
    HalvaneProcessor reverb;
    reverb.setFormat(AudioFormat(2, kRate), AudioFormat(2, kRate));
    HalvaneUI panel(&reverb);
    int round = 0;
    for (auto _ : state)
    {
        // A changed band each time, as an automated value gives.
        reverb.setParameterValue(54, float(3000 + (++round % 2) * 500));
        panel.updateParameterControls();
    }
}
BENCHMARK(BM_HalvaneRefresh)->Unit(benchmark::kMillisecond);

void BM_EchoPicture(benchmark::State& state)
{
    gui();
    EchoProcessor echo;
    EchoUI panel(&echo);
    for (int t = 0; t < Echo::numTaps; ++t)
    {
        echo.setParameterValue(Echo::EnableTapBase + t, 1.0f);
        echo.setParameterValue(Echo::TapDelayBase + t, 0.001f);
        echo.setParameterValue(Echo::TapFeedbackBase + t, -1.0f);
    }
    panel.timeRangeChosen(EchoUI::firstRangeItem + 5);
    for (auto _ : state)
        panel.updateCurve();
    state.counters["axis_s"] = panel.getTimeAxisMaximum();
}
BENCHMARK(BM_EchoPicture)->Unit(benchmark::kMillisecond);

// The reverb panel painted whole beside a panel of the same size with the
// same knobs, sliders and boxes as plain JUCE controls in LookAndFeel_V4.
void BM_HalvanePaint(benchmark::State& state)
{
    gui();
    HalvaneProcessor reverb;
    reverb.setFormat(AudioFormat(2, kRate), AudioFormat(2, kRate));
    HalvaneUI panel(&reverb);
    paintWhole(state, panel, float(state.range(0)));
}
BENCHMARK(BM_HalvanePaint)->Arg(1)->Arg(2)->ArgName("scale")->Unit(benchmark::kMillisecond);

void BM_JucePanelPaint(benchmark::State& state)
{
    gui();
    juce::LookAndFeel_V4 look;
    juce::Component panel;
    panel.setLookAndFeel(&look);
    panel.setSize(HalvaneUI::panelWidth, HalvaneUI::panelHeight);
    std::vector<std::unique_ptr<juce::Component>> children;
    auto add = [&](std::unique_ptr<juce::Component> c, juce::Rectangle<int> r) {
        c->setBounds(r);
        panel.addAndMakeVisible(*c);
        children.push_back(std::move(c));
    };
    // Three level sliders, nine knobs, two boxes, thirteen buttons and two
    // graph areas where the reverb panel has them.
    for (int i = 0; i < 3; ++i)
        add(std::make_unique<juce::Slider>(juce::Slider::LinearVertical, juce::Slider::TextBoxBelow),
            {20 + 80 * i, 84, 72, 160});
    for (int i = 0; i < 9; ++i)
        add(std::make_unique<juce::Slider>(juce::Slider::RotaryVerticalDrag, juce::Slider::TextBoxBelow),
            {8 + 80 * (i % 4), 324 + 88 * (i / 4) % 256, 72, 72});
    for (int i = 0; i < 2; ++i)
    {
        auto box = std::make_unique<juce::ComboBox>();
        box->addItem("Wide (medium)", 1);
        box->setSelectedId(1);
        add(std::move(box), {136, 262 + 28 * i, 176, 22});
    }
    for (int i = 0; i < 13; ++i)
        add(std::make_unique<juce::TextButton>("LC"), {642 + 28 * (i % 5), 52 + 261 * (i / 5) % 522, 28, 20});
    for (int i = 0; i < 2; ++i)
    {
        auto label = std::make_unique<juce::Label>("", "Decay Editor");
        add(std::move(label), {364, 72 + 262 * i, 420, 197});
    }
    paintWhole(state, panel, float(state.range(0)));
    for (auto& child : children)
        child->setLookAndFeel(nullptr);
    panel.setLookAndFeel(nullptr);
}
BENCHMARK(BM_JucePanelPaint)->Arg(1)->Arg(2)->ArgName("scale")->Unit(benchmark::kMillisecond);

using velk::bench::Measure;
const velk::bench::PeerReport peers({
    {"invert vs sox vol -1", "BM_Invert", "BM_SoxVolMinusOne",
     "libsox vol -1 in a stereo chain, 32-bit samples, 512-frame buffers", Measure::rate("rtf")},
    {"exponential fade vs sox fade", "BM_FadeExponential", "BM_SoxFadeLogarithmic",
     "libsox fade l over the whole 4.27 s, stereo chain", Measure::rate("rtf")},
    {"phaser vs sox phaser", "BM_Modulation/1", "BM_SoxPhaser", "libsox phaser 0.8 0.74 3 0.4 0.5 -s",
     Measure::rate("rtf")},
    {"flanger vs sox flanger", "BM_Modulation/0", "BM_SoxFlanger", "libsox flanger at its defaults",
     Measure::rate("rtf")},
    {"normalize loudness analysis vs libebur128", "BM_NormalizeAnalysis/0", "BM_Ebur128/0",
     "libebur128 EBUR128_MODE_I over 10 minutes of 48 kHz stereo, 512-frame calls"},
    {"normalize true-peak analysis vs libebur128", "BM_NormalizeAnalysis/1", "BM_Ebur128/1",
     "libebur128 EBUR128_MODE_TRUE_PEAK over the same"},
    {"reverb panel paint vs JUCE controls, scale 1", "BM_HalvanePaint/scale:1", "BM_JucePanelPaint/scale:1",
     "800 x 580, LookAndFeel_V4: 3 vertical sliders, 9 knobs, 2 boxes, 13 buttons, 2 labels, software renderer"},
    {"reverb panel paint vs JUCE controls, scale 2", "BM_HalvanePaint/scale:2", "BM_JucePanelPaint/scale:2",
     "the same at scale 2"},
});
} // namespace

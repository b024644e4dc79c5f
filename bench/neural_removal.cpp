// The neural removal processor at 48 kHz stereo, 512-sample blocks, with the
// engine benchmark's model, beside a NeuralProcessor running the same model
// with the default mask (the model's output as it is), in the same run: the
// mask shaping, the emphasis and the display spectra are the difference.
// Allocations per block are counted for both. Also the panel at 784 x 368
// with both spectra and three bands, painted into an image.

#include "NeuralBenchModel.h"
#include "core/files/MemoryStream.h"
#include "core/tests/support/AllocationCounter.h"
#include "dsp/neural/removal/BaseRNAUI.h"
#include "dsp/neural/removal/tests/support/RemovalTestModels.h"
#include "ui/themes/DarkTheme.h"
#include "PeerReport.h"

#include <benchmark/benchmark.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <cstdlib>
#include <random>

using namespace velk;
using namespace velk::audio;

namespace
{
constexpr int blockLength = 512;

std::vector<Signal32> blocks()
{
    return removaltest::noiseBlocks(16, blockLength, 9);
}

std::unique_ptr<BaseRNAProcessor> makeRemoval()
{
    static removaltest::ModelHome models;
    static const bool installed = [] {
        models.install("bench.rna", bench::modelBytes());
        return true;
    }();
    (void)installed;
    auto p = std::make_unique<BaseRNAProcessor>("bench.rna");
    if (!p->setFormat(AudioFormat(2, 48000.0), AudioFormat(2, 48000.0)))
        return nullptr;
    p->setParameterValue(BaseRNAProcessor::SensitivityIndex, 30.0f);
    for (int i : {BaseRNAProcessor::LowShelfEnableIndex, BaseRNAProcessor::PeakEnableIndex,
                  BaseRNAProcessor::HighShelfEnableIndex})
        p->setParameterValue(i, 1.0f);
    p->setParameterValue(BaseRNAProcessor::PeakEmphasisIndex, 60.0f);
    p->setParameterValue(BaseRNAProcessor::LowShelfEmphasisIndex, -40.0f);
    return p;
}

std::unique_ptr<NeuralProcessor> makePeer()
{
    auto p = std::make_unique<NeuralProcessor>();
    const auto bytes = bench::modelBytes();
    auto stream = std::make_shared<files::MemoryStream>(bytes.data(), int(bytes.size()));
    if (!p->m_model.loadModel(stream, 0))
        return nullptr;
    p->m_modelInputFormat = AudioFormat(p->m_model.getInputChannelCount(), p->m_model.getSampleRate());
    p->m_modelOutputFormat = AudioFormat(p->m_model.getOutputChannelCount(), p->m_model.getSampleRate());
    p->setSilenceHoldFrames(BaseRNAProcessor::silentFramesBeforeSkipping);
    if (!p->setFormat(AudioFormat(2, 48000.0), AudioFormat(2, 48000.0)))
        return nullptr;
    return p;
}

template <typename P>
void runBlocks(benchmark::State& state, P* p)
{
    if (p == nullptr)
    {
        state.SkipWithError("the benchmark model does not load");
        return;
    }
    const auto input = blocks();
    for (int i = 0; i < 64; ++i)
        benchmark::DoNotOptimize(p->process(input[size_t(i) % input.size()], false));
    size_t n = 0;
    const long long before = g_allocations.load();
    for (auto _ : state)
    {
        Signal32 y = p->process(input[n++ % input.size()], false);
        benchmark::DoNotOptimize(y.getData());
    }
    state.counters["allocations_per_block"] =
        double(g_allocations.load() - before) / double(std::max<int64_t>(state.iterations(), 1));
    state.SetItemsProcessed(state.iterations() * blockLength);
}

void BM_NeuralRemovalProcessor(benchmark::State& state)
{
    auto p = makeRemoval();
    runBlocks(state, p.get());
}
BENCHMARK(BM_NeuralRemovalProcessor)->Unit(benchmark::kMicrosecond);

void BM_NeuralProcessorPeer(benchmark::State& state)
{
    auto p = makePeer();
    runBlocks(state, p.get());
}
BENCHMARK(BM_NeuralProcessorPeer)->Unit(benchmark::kMicrosecond);

// Both processors block by block in turn, each timed on its own, so that the
// load of a shared machine falls on both alike: the ratio of their times.
void BM_NeuralRemovalOverPeerInterleaved(benchmark::State& state)
{
    auto ours = makeRemoval();
    auto peer = makePeer();
    if (ours == nullptr || peer == nullptr)
    {
        state.SkipWithError("the benchmark model does not load");
        return;
    }
    const auto input = blocks();
    for (int i = 0; i < 64; ++i)
    {
        ours->process(input[size_t(i) % input.size()], false);
        peer->process(input[size_t(i) % input.size()], false);
    }
    using Clock = std::chrono::steady_clock;
    Clock::duration oursTime {}, peerTime {};
    size_t n = 0;
    for (auto _ : state)
    {
        const Signal32& block = input[n % input.size()];
        // Which one goes first alternates, so neither profits from the other's caches.
        const bool oursFirst = (n++ & 1) == 0;
        const auto t0 = Clock::now();
        if (oursFirst)
            benchmark::DoNotOptimize(ours->process(block, false).getData());
        else
            benchmark::DoNotOptimize(peer->process(block, false).getData());
        const auto t1 = Clock::now();
        if (oursFirst)
            benchmark::DoNotOptimize(peer->process(block, false).getData());
        else
            benchmark::DoNotOptimize(ours->process(block, false).getData());
        const auto t2 = Clock::now();
        oursTime += oursFirst ? t1 - t0 : t2 - t1;
        peerTime += oursFirst ? t2 - t1 : t1 - t0;
    }
    state.counters["ours_us"] = std::chrono::duration<double, std::micro>(oursTime).count() / double(n);
    state.counters["peer_us"] = std::chrono::duration<double, std::micro>(peerTime).count() / double(n);
    state.counters["ratio"] = double(oursTime.count()) / double(std::max<Clock::rep>(peerTime.count(), 1));
}
BENCHMARK(BM_NeuralRemovalOverPeerInterleaved)->Unit(benchmark::kMicrosecond)->MinTime(3.0);

void BM_NeuralRemovalPanelPaint(benchmark::State& state)
{
    // No display is needed to paint into an image.
    if (const char* d = std::getenv("DISPLAY"); d == nullptr || *d == '\0')
        ::setenv("DISPLAY", ":65535", 1);
    // Set up and shut down here: a static one would outlive JUCE's own statics.
    const juce::ScopedJuceInitialiser_GUI juce;
    auto p = makeRemoval();
    if (p == nullptr)
    {
        state.SkipWithError("the benchmark model does not load");
        return;
    }
    for (const Signal32& b : blocks())
        p->process(b, false);
    DarkTheme theme(localization::English);
    juce::LookAndFeel::setDefaultLookAndFeel(&theme);
    {
        BaseRNAUI panel(p.get());
        panel.setSize(784, 368);
        panel.refreshSpectra();
        juce::Image image(juce::Image::ARGB, 784, 368, true);
        for (auto _ : state)
        {
            juce::Graphics g(image);
            panel.paintEntireComponent(g, true);
        }
        state.counters["input_curve_points"] = double(panel.getEditor().getCurve(0).points.size());
    }
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
}
BENCHMARK(BM_NeuralRemovalPanelPaint)->Unit(benchmark::kMillisecond);
} // namespace

namespace
{
const velk::bench::PeerReport peers({
    {"neural removal vs a NeuralProcessor with the default mask, interleaved", "BM_NeuralRemovalOverPeerInterleaved", "",
     "NeuralProcessor running the same model with the model's output as the mask, 48 kHz stereo, 512-sample blocks",
     velk::bench::Measure::ratioCounter("ratio")},
    {"neural removal vs a NeuralProcessor with the default mask", "BM_NeuralRemovalProcessor", "BM_NeuralProcessorPeer",
     "as above"},
});
} // namespace

// Pitch correction: the deviation curve the panel detects (it runs on the
// message thread) over 10 s and 60 s of a 48 kHz tone beside aubiopitch's
// yinfft over the same file with the same frame and hop (whole command), and
// the panel's repaint over a 30 s excerpt at scale 1 and 2. Its 40 ms cursor
// tick is run once while another thread holds the processing lock: it reads
// two atomics, so it ends, and its longest hold of the lock is 0.
#include <benchmark/benchmark.h>

#include "LockProbe.h"
#include "PeerReport.h"

#include "document/tests/support/ClipTestSupport.h"
#include "effects/more/PitchCorrectProcessor.h"
#include "overlays/PitchDeviationVisualizer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <cstdlib>
#include <string>

using namespace velk;
using namespace velk::audio;

namespace
{
constexpr double kRate = 48000.0;

std::string tonePath(int seconds, const char* extension)
{
    return "/tmp/velk-bench-pitch-" + std::to_string(seconds) + extension;
}

// A 445 Hz tone made by sox, as a float WAV for
// the peer and as raw floats for ours.
bool makeTone(int seconds)
{
    const std::string synth = " synth " + std::to_string(seconds) + " sine 445 vol 0.5";
    return std::system(("sox -n -r 48000 -c 1 -b 32 -e float " + tonePath(seconds, ".wav") + synth).c_str()) == 0
           && std::system(("sox " + tonePath(seconds, ".wav") + " -t f32 " + tonePath(seconds, ".f32")).c_str()) == 0;
}

std::shared_ptr<AudioClip> toneClip(int seconds)
{
    if (!makeTone(seconds))
        return nullptr;
    Signal32 samples(1, int(seconds * kRate));
    FILE* f = std::fopen(tonePath(seconds, ".f32").c_str(), "rb");
    if (f == nullptr)
        return nullptr;
    const size_t got = std::fread(samples.getWritePointer(0), sizeof(float), size_t(samples.getNumOfSamples()), f);
    std::fclose(f);
    if (got != size_t(samples.getNumOfSamples()))
        return nullptr;
    return cliptest::makeClip(samples, kRate);
}

void BM_EstimateDeviationCurve(benchmark::State& state)
{
    const int seconds = int(state.range(0));
    auto clip = toneClip(seconds);
    if (clip == nullptr)
    {
        state.SkipWithError("sox could not make the tone");
        return;
    }
    PitchDeviationVisualizer visualizer;
    visualizer.setSourceContent(clip);
    for (auto _ : state)
    {
        const Signal32 curve = visualizer.estimateDeviationCurve(0, clip->getLength());
        benchmark::DoNotOptimize(curve.getReadPointer(0));
    }
}
BENCHMARK(BM_EstimateDeviationCurve)->Arg(10)->Arg(60)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Aubiopitch(benchmark::State& state)
{
    const int seconds = int(state.range(0));
    if (!makeTone(seconds))
    {
        state.SkipWithError("sox could not make the tone");
        return;
    }
    const std::string line = "aubiopitch -p yinfft -B 4096 -H 256 -r 48000 -i " + tonePath(seconds, ".wav") + " >/dev/null";
    for (auto _ : state)
        if (std::system(line.c_str()) != 0)
            state.SkipWithError("aubiopitch failed");
}
BENCHMARK(BM_Aubiopitch)->Arg(10)->Arg(60)->Unit(benchmark::kMillisecond)->UseRealTime();

// The panel over a 30 s excerpt, once its first picture has arrived.
void BM_PitchPanelRepaint(benchmark::State& state)
{
    const int scale = int(state.range(0));
    juce::ScopedJuceInitialiser_GUI gui;
    auto clip = toneClip(30);
    if (clip == nullptr)
    {
        state.SkipWithError("sox could not make the tone");
        return;
    }
    auto processor = std::make_shared<PitchCorrectProcessor>();
    clip->setProcessorHostInfo(Selection::fromTimeRange(0, clip->getLength()), processor);
    processor->setSource(clip);
    processor->setFormat(clip->getAudioFormat(), clip->getAudioFormat());
    std::unique_ptr<PitchCorrectUI> panel(dynamic_cast<PitchCorrectUI*>(processor->createUserInterface()));
    for (int i = 0; i < 400 && panel->getEditor().getNumImagesDelivered() == 0; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    if (panel->getEditor().getNumImagesDelivered() == 0)
    {
        state.SkipWithError("the editor's picture did not arrive");
        return;
    }
    juce::Image image(juce::Image::ARGB, panel->getWidth() * scale, panel->getHeight() * scale, true,
                      juce::SoftwareImageType());
    for (auto _ : state)
    {
        juce::Graphics g(image);
        g.addTransform(juce::AffineTransform::scale(float(scale)));
        panel->paintEntireComponent(g, true);
        benchmark::DoNotOptimize(image.getPixelAt(400, 300));
    }
    const auto probe = velk::bench::tickWhileHeld(processor->getProcessingLock(), [&] { panel->timerCallback(); });
    std::printf("[pitch panel] cursor tick, scale %d: %s (the tick took %.1f us while another thread held the "
                "processing lock)\n",
                scale, probe.waited ? "waits for the processing lock" : "longest hold of the lock 0 us",
                double(probe.tick.count()) / 1000.0);
}
BENCHMARK(BM_PitchPanelRepaint)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

using velk::bench::Measure;
const velk::bench::PeerReport peers({
    {"deviation curve 10 s vs aubiopitch", "BM_EstimateDeviationCurve/10", "BM_Aubiopitch/10",
     "aubiopitch -p yinfft -B 4096 -H 256 on a 10 s 48 kHz mono float WAV (whole command)", Measure::realTime()},
    {"deviation curve 60 s vs aubiopitch", "BM_EstimateDeviationCurve/60", "BM_Aubiopitch/60",
     "aubiopitch -p yinfft -B 4096 -H 256 on a 60 s 48 kHz mono float WAV (whole command)", Measure::realTime()},
});
} // namespace

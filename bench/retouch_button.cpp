// The retouch tool's button beside the headless retouch processor: a box of
// 1 kHz x 2 s (1 ... 2 kHz, from 5 min on) in a 10-minute 48 kHz stereo clip
// held in memory, retouched from a source before it through the clip
// editor's retouch button (processor set-up, reference read, the clip's task,
// its undo step), beside the same processor fed the same 2 s of samples
// directly. The undo after each run is not timed.
#include <benchmark/benchmark.h>

#include "ClosingLine.h"

#include "document/tests/support/ClipTestSupport.h"
#include "dsp/restoration/RetouchProcessor.h"
#include "overlays/RetouchOverlay.h"
#include "waveeditor/ClipEditor.h"

#include <juce_events/juce_events.h>

using namespace velk;

namespace
{
constexpr long long length = 600LL * 48000, boxStart = 300LL * 48000, boxEnd = boxStart + 2 * 48000;

std::shared_ptr<audio::AudioClip> tenMinutes()
{
    static auto clip = [] {
        audio::Signal32 samples = cliptest::testSignal(2, int(length), 3);
        return cliptest::makeClip(samples, 48000.0);
    }();
    return clip;
}

Selection box()
{
    Selection s = Selection::fromTimeRange(boxStart, boxEnd);
    s.hasFrequencyRange = true;
    s.frequencyRange = {1000.0f, 2000.0f};
    return s;
}

void pumpUntilIdle(audio::AudioClip& clip)
{
    while (!clip.getRunningTasks().empty())
        juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
}
} // namespace

static void BM_RetouchThroughTheButton(benchmark::State& state)
{
    static juce::ScopedJuceInitialiser_GUI gui;
    auto clip = tenMinutes();
    ClipEditor editor(nullptr);
    editor.setContent(clip);
    editor.setSize(1002, 402);
    editor.setViewMode(ClipEditor::Spectrogram);
    editor.setSelection(box());
    editor.setRetouchToolActive(true);
    RetouchOverlay& overlay = *editor.getRetouchOverlay();
    overlay.setSourcePosition(boxStart - 4800, 1500.0f);
    for (auto _ : state)
    {
        overlay.buttonClicked(&overlay.getButton());
        pumpUntilIdle(*clip);
        state.PauseTiming();
        clip->undo(1);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RetouchThroughTheButton)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_HeadlessRetouchProcessor(benchmark::State& state)
{
    auto clip = tenMinutes();
    const Selection taskSelection = box().applyHarmonics(length);
    const audio::Signal32 input = cliptest::readClip(*clip, boxStart, boxEnd - boxStart);
    const audio::Signal32 reference = cliptest::readClip(*clip, boxStart - 2048, 2048);
    for (auto _ : state)
    {
        auto processor = RetouchOverlay::createProcessor(clip->getAudioFormat(), taskSelection, RetouchOverlay::Before,
                                                         100.0f, 0);
        processor->setProcessingPosition(boxStart);
        processor->setReferenceSignal(reference, 0.0f);
        for (int at = 0; at < input.getNumOfSamples(); at += 4096)
        {
            const int n = std::min(4096, input.getNumOfSamples() - at);
            audio::Signal32 block(2, n);
            for (int c = 0; c < 2; ++c)
                std::copy_n(input.getReadPointer(c) + at, n, block.getWritePointer(c));
            benchmark::DoNotOptimize(processor->process(block, false));
        }
    }
}
BENCHMARK(BM_HeadlessRetouchProcessor)->Unit(benchmark::kMillisecond)->UseRealTime();

namespace
{
const velk::bench::PeerReport peers({
    {"retouch through the button vs the headless processor", "BM_RetouchThroughTheButton",
     "BM_HeadlessRetouchProcessor",
     "RetouchProcessor (attenuate, 100 %, reference frame) fed the same 2 s of 48 kHz stereo in blocks of 4096"},
});
} // namespace

VELK_BENCH_MAIN_WITH_CLOSING_LINE("the same processor settings on both sides")

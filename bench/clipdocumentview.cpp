// Opening one hour of 24-bit stereo WAV in a clip document view, from
// loadFile until the import has completed and the editor has then delivered
// the waveform of the whole clip for the screen, beside `sox file -n` reading the
// same file in the same run. The counter "max_gap_ms" is the longest the
// message loop went without a turn meanwhile (its responsiveness).

#include "core/tests/support/TemporaryFolder.h"
#include "waveeditor/ClipDocumentView.h"
#include "PeerReport.h"

#include <benchmark/benchmark.h>

#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>

using namespace velk;

namespace
{
// Counts the editor's completed tasks.
struct Completions : ClipEditor::Listener
{
    void taskCompleted(ClipEditor*, const std::shared_ptr<BaseTask>&) override { ++count; }
    int count = 0;
};

const testsupport::TemporaryFolder& folder()
{
    static testsupport::TemporaryFolder f("velk-bench-clipview");
    // Synced once made, so that its write-back does not fall into the timings.
    static const bool made = std::system(("sox -n -r 44100 -c 2 -b 24 '" + f.file("hour.wav")
                                          + "' synth 3600 pinknoise sine 997 vol 0.3 >/dev/null 2>&1 && sync '"
                                          + f.file("hour.wav") + "'")
                                             .c_str())
                             == 0;
    (void)made;
    return f;
}

void viewShowsHourWav(benchmark::State& state)
{
    [[maybe_unused]] static auto* gui = new juce::ScopedJuceInitialiser_GUI();
    const juce::File file(folder().file("hour.wav"));
    double maxGap = 0.0;
    for (auto _ : state)
    {
        auto view = std::make_unique<ClipDocumentView>("hour.wav", nullptr);
        auto& editor = view->getEditor();
        Completions completions;
        editor.addListener(&completions);
        int imagesBefore = editor.getNumImagesDelivered();
        if (!view->loadFile(file, false))
        {
            state.SkipWithError("loadFile refused the file");
            break;
        }
        auto last = std::chrono::steady_clock::now();
        const auto until = last + std::chrono::minutes(10);
        bool imported = false;
        while (std::chrono::steady_clock::now() < until)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil(2);
            const auto now = std::chrono::steady_clock::now();
            maxGap = std::max(maxGap, std::chrono::duration<double, std::milli>(now - last).count());
            last = now;
            if (!imported && completions.count > 0)
            {
                imported = true;
                imagesBefore = editor.getNumImagesDelivered();
            }
            // Rendered since the import completed.
            if (imported && editor.getNumImagesDelivered() > imagesBefore)
                break;
        }
        if (!imported || editor.getNumImagesDelivered() <= imagesBefore)
            state.SkipWithError("the waveform was not shown");
        state.PauseTiming();
        editor.removeListener(&completions);
        view.reset();
        state.ResumeTiming();
    }
    state.counters["max_gap_ms"] = maxGap;
}
BENCHMARK(viewShowsHourWav)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

void soxReadsHourWav(benchmark::State& state)
{
    const std::string cmd = "sox '" + folder().file("hour.wav") + "' -n";
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0)
            state.SkipWithError("sox failed");
}
BENCHMARK(soxReadsHourWav)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();
} // namespace

namespace
{
const velk::bench::PeerReport peers({
    {"opening an hour of 24-bit WAV until its waveform shows vs sox reading it", "viewShowsHourWav",
     "soxReadsHourWav", "sox file -n on the same file, wall time (a subprocess)"},
});
} // namespace

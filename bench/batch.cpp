// A batch run of 200 three-second 48 kHz stereo WAVs to 44.1 kHz FLAC on one
// worker per processor, beside xargs running sox on as many processes, and
// the same run on one worker.

#include "PeerReport.h"
#include "core/ThreadPool.h"
#include "core/audio/ProcessorFactory.h"
#include "formats/MediaFileFormatManager.h"
#include "wizards/BatchProcessor.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{
namespace fs = std::filesystem;
// runOurs names its inputs by this count, while the sox run takes every .wav in the folder; the
// two do equal work as long as the folder holds just these files.
constexpr int numFiles = 200;

class NoProcessors : public velk::audio::ProcessorFactory
{
public:
    std::shared_ptr<velk::audio::BaseAudioProcessor> createProcessor(const velk::UUID&) override { return {}; }
};

// Made on the first call and kept in the temporary folder for later runs. Callers reach it before
// their timed loops, so making the files is not measured.
const fs::path& material()
{
    static const fs::path folder = [] {
        const fs::path f = fs::temp_directory_path() / "velk-bench-batch";
        fs::create_directories(f / "in");
        const std::string one = (f / "in" / "0.wav").string();
        // The last file is copied last, so finding 199.wav means that the copies before it were
        // made; an interrupted run starts over and overwrites what it left.
        if (!fs::exists(f / "in" / (std::to_string(numFiles - 1) + ".wav")))
        {
            if (std::system(("sox -n -r 48000 -c 2 -b 16 '" + one + "' synth 3 pinknoise vol 0.3").c_str()) != 0)
                std::abort();
            for (int i = 1; i < numFiles; ++i)
                fs::copy_file(one, f / "in" / (std::to_string(i) + ".wav"), fs::copy_options::overwrite_existing);
        }
        return f;
    }();
    return folder;
}

// Both worker counts write to the same "ours" folder, which is emptied before each pass. The
// processor is built while the clock is paused, but its destruction at the end of the pass is
// timed.
void runOurs(benchmark::State& state, int workers)
{
    velk::files::MediaFileFormatManager formats;
    formats.registerDefaultFileFormats();
    NoProcessors factory;
    velk::wizards::BatchTree tree;
    for (int i = 0; i < numFiles; ++i)
        tree.addFile(tree.getRoot(), material() / "in" / (std::to_string(i) + ".wav"));
    velk::wizards::BatchSettings settings;
    settings.fileFormat = formats.getFileFormatFromFile(velk::files::File("x.flac"));
    // Forces a resampling like the peer's: 3 seconds go from 144,000 frames to 132,300.
    settings.keepSampleRate = false;
    settings.sampleRate = 44100.0;
    settings.destination = material() / "ours";
    for (auto _ : state)
    {
        state.PauseTiming();
        fs::remove_all(settings.destination);
        velk::wizards::BatchProcessor processor(formats, factory, workers);
        state.ResumeTiming();
        std::string error;
        // Waits only if the start succeeded; either failure marks the benchmark as failed.
        if (!processor.start(tree, settings, nullptr, error) || !processor.waitForEnd(600000))
            state.SkipWithError("the run did not end");
    }
}

void BM_BatchOnAllWorkers(benchmark::State& state)
{
    runOurs(state, velk::ThreadPool::getHardwareThreadCount());
}

void BM_BatchOnOneWorker(benchmark::State& state)
{
    runOurs(state, 1);
}

void BM_BatchSoxThroughXargs(benchmark::State& state)
{
    const fs::path out = material() / "sox";
    // Each name reaches its own sh as $0, and ${0%.wav} drops the ending, so 17.wav becomes
    // 17.flac in the sox folder. The process count equals the worker count of the run it is
    // compared with.
    const std::string command = "cd '" + (material() / "in").string() + "' && ls *.wav | xargs -P " +
                                std::to_string(velk::ThreadPool::getHardwareThreadCount()) +
                                " -n 1 sh -c 'sox \"$0\" \"" + out.string() + "/${0%.wav}.flac\" rate -v 44100'";
    for (auto _ : state)
    {
        state.PauseTiming();
        fs::remove_all(out);
        // sox does not create missing folders, so this one must exist before the command runs.
        fs::create_directories(out);
        state.ResumeTiming();
        // The status is that of xargs, which is nonzero if a single conversion fails.
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("sox failed");
    }
}

// Wall time, since the work happens in worker threads or child processes whose processor time the
// calling thread's clock would miss.
BENCHMARK(BM_BatchOnAllWorkers)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_BatchSoxThroughXargs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_BatchOnOneWorker)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The names repeat those of the registered functions, so renaming a benchmark means changing them
// here too.
const velk::bench::PeerReport peers({
    {"batch run vs xargs -P sox", "BM_BatchOnAllWorkers", "BM_BatchSoxThroughXargs",
     "xargs -P <processors> -n 1 sox in.wav out.flac rate -v 44100; 200 three-second 48 kHz stereo WAVs",
     velk::bench::Measure::realTime()},
    {"all workers vs one worker", "BM_BatchOnAllWorkers", "BM_BatchOnOneWorker", "the same batch on a one-worker pool",
     velk::bench::Measure::realTime()},
});
} // namespace

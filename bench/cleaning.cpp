// The cleaning wizard's export of a 20-minute record with every repair
// switched off, beside sox writing the same WAV.

#include "PeerReport.h"
#include "effects/restoration/RestorationEffects.h"
#include "engine/ProcessorFactory.h"
#include "formats/MediaFileFormatManager.h"
#include "wizards/CleaningSession.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace
{
namespace fs = std::filesystem;

// Runs its setup once per process. The record stays in the temporary folder, so later runs reuse
// it; delete it after changing the sox command, or the old one is measured. Without a record there
// is nothing to compare, hence the abort.
const fs::path& material()
{
    static const fs::path folder = [] {
        const fs::path f = fs::temp_directory_path() / "velk-bench-cleaning";
        fs::create_directories(f);
        const std::string record = (f / "record.wav").string();
        if (!fs::exists(record) &&
            std::system(("sox -n -r 44100 -c 2 -b 16 '" + record + "' synth 1200 pinknoise vol 0.3").c_str()) != 0)
            std::abort();
        return f;
    }();
    return folder;
}

struct Session
{
    // Effects and file formats are registered before the session is built and imports the record.
    // The constructor waits for the import to finish, so the first export doesn't overlap it.
    Session()
    {
        velk::audio::registerRestorationEffects();
        formats.registerDefaultFileFormats();
        factory = std::make_unique<velk::audio::EngineProcessorFactory>(nullptr, nullptr);
        session = std::make_unique<velk::wizards::CleaningSession>(formats, *factory);
        std::string error;
        if (!session->importFile(material() / "record.wav", error) || !session->waitUntilIdle(600000))
            std::abort();
        // Every switch off: the wizard's starting state.
    }
    // The session is built from the two members above it, so it must stay last: it is then
    // destroyed first.
    velk::files::MediaFileFormatManager formats;
    std::unique_ptr<velk::audio::EngineProcessorFactory> factory;
    std::unique_ptr<velk::wizards::CleaningSession> session;
};

void BM_CleaningExport(benchmark::State& state)
{
    // The import happens here, once, before the timed loop.
    static Session s;
    // Only the name's extension matters here; no x.wav is written.
    const auto wave = s.formats.getFileFormatFromFile(velk::files::File("x.wav"));
    for (auto _ : state)
    {
        // Removes the previous export untimed, so that each one starts without its target folder.
        state.PauseTiming();
        fs::remove_all(material() / "ours");
        state.ResumeTiming();
        std::string error;
        // The wait makes the timing cover the whole export and not just its start; hasExported()
        // is then asked once the session is idle.
        if (!s.session->startExport(material(), "ours", wave, error) || !s.session->waitUntilIdle(600000) ||
            !s.session->hasExported())
            state.SkipWithError("the export did not end");
    }
    fs::remove_all(material() / "ours");
}

// The time includes starting the shell and sox. Each pass overwrites the same output file.
void BM_SoxWritesTheWave(benchmark::State& state)
{
    const std::string out = (material() / "sox.wav").string();
    const std::string command = "sox '" + (material() / "record.wav").string() + "' -b 16 '" + out + "'";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("sox failed");
    fs::remove(out);
}

// Real time is needed on both sides: sox works in a child process, whose CPU time isn't counted as
// this thread's.
BENCHMARK(BM_CleaningExport)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SoxWritesTheWave)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

const velk::bench::PeerReport peers({
    {"cleaning export vs sox", "BM_CleaningExport", "BM_SoxWritesTheWave",
     "sox record.wav -b 16 out.wav; a 20-minute 44.1 kHz stereo 16-bit record, every repair off",
     velk::bench::Measure::realTime()},
});
} // namespace

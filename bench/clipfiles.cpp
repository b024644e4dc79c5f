// Opening one hour of 24-bit stereo WAV and FLAC into a clip, from loadFile
// until the import (audio and peak envelopes in the clip's storage) has
// completed, beside decoding the same files with `sox file -n` and
// `flac -d -c file > /dev/null` in the same run, and beside the WAV decoder
// alone. The counter "call_ms" is how long loadFile itself held the calling
// (message) thread, "user_s" and "system_s" the processor time of all the
// process's threads per opening.

#include "core/tests/support/TemporaryFolder.h"
#include "document/AudioClip.h"
#include "document/TransferTasks.h"
#include "formats/MediaFileFormatManager.h"
#include "waveeditor/ClipFiles.h"
#include "waveeditor/tests/support/ClipFilesHost.h"
#include "PeerReport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <utility>
#include <sys/resource.h>

using namespace velk;

namespace
{
const testsupport::TemporaryFolder& folder()
{
    static testsupport::TemporaryFolder f("velk-bench-clipfiles");
    static const bool made = [] {
        const std::string wav = f.file("hour.wav");
        return std::system(("sox -n -r 44100 -c 2 -b 24 '" + wav +
                            "' synth 3600 pinknoise sine 997 vol 0.3 >/dev/null 2>&1")
                               .c_str()) == 0
               && std::system(("flac -s -f -o '" + f.file("hour.flac") + "' '" + wav + "' >/dev/null 2>&1").c_str())
                      == 0
               // Synced once made, so that their write-back does not fall into the timings.
               && std::system(("sync '" + wav + "' '" + f.file("hour.flac") + "'").c_str()) == 0;
    }();
    (void) made;
    return f;
}

// User and system processor time of the whole process.
std::pair<double, double> processSeconds()
{
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return { double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) * 1e-6,
             double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) * 1e-6 };
}

void openIntoClip(benchmark::State& state, const char* name)
{
    const std::string path = folder().file(name);
    double callMs = 0.0;
    double user = 0.0;
    double system = 0.0;
    for (auto _ : state)
    {
        const auto cpuStart = processSeconds();
        clipfilestest::TestHost host;
        auto clip = std::make_shared<audio::AudioClip>();
        clip->addListener(&host);
        {
            ClipFiles files(clip, host);
            const auto start = std::chrono::steady_clock::now();
            const bool taken = files.loadFile(files::File(path), false);
            callMs = std::max(callMs, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now()
                                                                                 - start)
                                          .count());
            if (!taken || !host.finishTasks(*clip, 3600 * 1000) || !host.failureMessages().empty()
                || clip->getLength() != 3600LL * 44100)
                state.SkipWithError("the import did not complete");
            const auto cpuEnd = processSeconds();
            user += cpuEnd.first - cpuStart.first;
            system += cpuEnd.second - cpuStart.second;
            state.PauseTiming();
        }
        clip->removeListener(&host);
        clip.reset();
        state.ResumeTiming();
    }
    state.counters["call_ms"] = callMs;
    const double runs = double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["user_s"] = user / runs;
    state.counters["system_s"] = system / runs;
}

void openWav(benchmark::State& state)
{
    openIntoClip(state, "hour.wav");
}
BENCHMARK(openWav)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

// The decoder alone over the same file: what opening adds beyond it is the
// copy into the clip's storage.
void decoderReadsWav(benchmark::State& state)
{
    files::MediaFileFormatManager formats;
    formats.registerDefaultFileFormats();
    for (auto _ : state)
    {
        std::string error;
        auto decoder = formats.createAudioDecoderFromFile(files::File(folder().file("hour.wav")), error, nullptr);
        if (decoder == nullptr)
        {
            state.SkipWithError("no decoder");
            break;
        }
        audio::Signal32 block(2, 65536);
        long long total = 0;
        for (int n; (n = decoder->read(block)) > 0 && total < 3600LL * 44100;)
            total += n;
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(decoderReadsWav)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

// A reader that hands out one hour of stereo noise from a table in memory, so
// that the import's own work (storage, envelope, file writes) is timed alone.
class MemoryHour : public audio::BaseAudioReader
{
public:
    MemoryHour() : m_table(2, 1 << 16)
    {
        m_format = audio::AudioFormat(2, 44100.0);
        m_numOfSourceSamples = 3600LL * 44100;
        unsigned seed = 1;
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < m_table.getNumOfSamples(); ++k)
                m_table.getWritePointer(c)[k] = float(int((seed = seed * 1664525u + 1013904223u) >> 9) - (1 << 22))
                                                / float(1 << 23);
    }
    bool setPosition(long long position) override
    {
        m_position = position;
        return true;
    }
    long long getPosition() const override { return m_position; }
    int read(audio::Signal32& block) override
    {
        const int n = block.getNumOfSamples();
        const int size = m_table.getNumOfSamples();
        for (int c = 0; c < block.getNumOfChannels(); ++c)
        {
            float* out = block.getWritePointer(c);
            for (int k = 0; k < n;)
            {
                const int at = int((m_position + k) % size);
                const int take = std::min(n - k, size - at);
                std::copy_n(m_table.getReadPointer(c % 2) + at, take, out + k);
                k += take;
            }
        }
        m_position += n;
        return n;
    }

private:
    audio::Signal32 m_table;
    long long m_position = 0;
};

// The import task alone, from a reader that costs next to nothing.
void importFromMemory(benchmark::State& state)
{
    double user = 0.0;
    double system = 0.0;
    for (auto _ : state)
    {
        const auto cpuStart = processSeconds();
        auto clip = std::make_shared<audio::AudioClip>();
        auto reader = std::make_shared<MemoryHour>();
        editing::ImportAudioTask task("import", reader, 0, reader->getNumOfSourceSamples(), clip, 0, nullptr);
        task.run();
        if (clip->getLength() != 3600LL * 44100)
            state.SkipWithError("the import did not complete");
        const auto cpuEnd = processSeconds();
        user += cpuEnd.first - cpuStart.first;
        system += cpuEnd.second - cpuStart.second;
        state.PauseTiming();
        clip.reset();
        state.ResumeTiming();
    }
    const double runs = double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["user_s"] = user / runs;
    state.counters["system_s"] = system / runs;
}
BENCHMARK(importFromMemory)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

void soxReadsWav(benchmark::State& state)
{
    const std::string cmd = "sox '" + folder().file("hour.wav") + "' -n";
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0)
            state.SkipWithError("sox failed");
}
BENCHMARK(soxReadsWav)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

void openFlac(benchmark::State& state)
{
    openIntoClip(state, "hour.flac");
}
BENCHMARK(openFlac)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

void flacDecodes(benchmark::State& state)
{
    const std::string cmd = "flac -s -d -c '" + folder().file("hour.flac") + "' > /dev/null";
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0)
            state.SkipWithError("flac failed");
}
BENCHMARK(flacDecodes)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();
} // namespace

namespace
{
const velk::bench::PeerReport peers({
    {"opening an hour of 24-bit WAV into a clip vs sox reading it", "openWav", "soxReadsWav",
     "sox file -n on the same file, wall time (a subprocess)"},
    {"opening an hour of FLAC into a clip vs flac -d", "openFlac", "flacDecodes",
     "flac -d -c file > /dev/null on the same file, wall time (a subprocess)"},
    {"opening the WAV vs our WAV decoder alone", "openWav", "decoderReadsWav", "the WAV decoder reading every block"},
});
} // namespace

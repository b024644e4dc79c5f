// Burning a three-track audio CD project from WAV files to the disc image,
// beside sox writing the same 16-bit little-endian raw data from the same
// files in the same run. VELK_CD_BENCH_MINUTES sets the project's length
// (70 minutes by default; the files and the image need about 1.5 GB).

#include "PeerReport.h"

#include "formats/MediaFileFormatManager.h"
#include "recording/AudioCDRecorder.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <unistd.h>

namespace
{
using namespace velk;

// Times writing a three-track disc image against sox joining the same WAV files into raw data. A
// single Material, built on first use, generates the files in a temporary folder and removes it at
// exit. Each burn iteration makes a new recorder and a new Done listener, starts the burn and
// sleeps until the listener hears that it completed or failed.
const bench::PeerReport peers({
    {"disc image burn vs sox raw", "BM_BurnToImage", "BM_SoxWritesRaw",
     "sox 3 WAV files -t raw -e signed -b 16 -L, same files"},
});

struct Material
{
    Material()
    {
        const char* text = std::getenv("VELK_CD_BENCH_MINUTES");
        // Unset, non-numeric, zero and negative values all fall back to 70, since atoi gives 0 for
        // text that is no number.
        const int minutes = text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : 70;
        // mkdtemp writes the folder's real name over the X characters, so the pattern must be a
        // writable array.
        char pattern[] = "/tmp/velk-cdbench-XXXXXX";
        folder = ::mkdtemp(pattern);
        std::filesystem::create_directories(folder / "image");
        // 70 minutes give 1400 s a track, about 247 MB of 16-bit stereo.
        const double seconds = minutes * 60.0 / 3.0;
        for (int i = 0; i < 3; ++i)
        {
            files.push_back((folder / ("t" + std::to_string(i) + ".wav")).string());
            const std::string command = "sox -r 44100 -c 2 -n -b 16 '" + files.back() + "' synth "
                                        + std::to_string(seconds) + " pinknoise vol 0.3 2>/dev/null";
            if (std::system(command.c_str()) != 0)
                std::abort();
        }
        formats.registerDefaultFileFormats();
    }
    ~Material()
    {
        // The overload with an error code reports a failed removal without throwing out of the
        // destructor.
        std::error_code error;
        std::filesystem::remove_all(folder, error);
    }
    std::filesystem::path folder;
    std::vector<std::string> files;
    files::MediaFileFormatManager formats;
};

Material& material()
{
    static Material m;
    return m;
}

class Done : public BaseTask::Listener
{
public:
    void taskCompleted(BaseTask*) override { finish(); }
    void taskFailed(BaseTask*, const std::string&) override
    {
        // Set before finish() takes the mutex, so the thread that returns from wait() sees it.
        failed = true;
        finish();
    }
    void wait()
    {
        std::unique_lock lock(mutex);
        ended.wait(lock, [&] { return finished; });
    }
    bool failed = false;

private:
    void finish()
    {
        // Notifying under the lock keeps the waiter from leaving wait() and destroying the
        // condition variable while notify_all still runs.
        std::lock_guard lock(mutex);
        finished = true;
        ended.notify_all();
    }
    std::mutex mutex;
    std::condition_variable ended;
    bool finished = false;
};

void BM_BurnToImage(benchmark::State& state)
{
    auto& m = material();
    auto layout = std::make_shared<editing::AudioCdLayout>();
    for (const auto& file : m.files)
    {
        auto track = std::make_shared<editing::AudioCdTrack>();
        std::string error;
        if (!track->load(files::File(file), &m.formats, error))
            std::abort();
        // A zero pause matches sox, which joins its input files without gaps.
        track->pause = 0.0;
        layout->addTrack(track);
    }
    for (auto _ : state)
    {
        cd::AudioCDRecorder recorder({std::make_shared<cd::DiscImageRecorder>((m.folder / "image").string())});
        recorder.layout = layout;
        Done done;
        // Registered before the start, or a quick burn could end unheard and wait() would never
        // return.
        recorder.listeners.push_back(&done);
        recorder.startBurning(false);
        done.wait();
        if (done.failed)
            state.SkipWithError("the burn failed");
    }
}
BENCHMARK(BM_BurnToImage)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

void BM_SoxWritesRaw(benchmark::State& state)
{
    auto& m = material();
    std::string command = "sox";
    for (const auto& file : m.files)
        command += " '" + file + "'";
    command += " -t raw -e signed -b 16 -L '" + (m.folder / "sox.raw").string() + "'";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("sox failed");
}
BENCHMARK(BM_SoxWritesRaw)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();
} // namespace

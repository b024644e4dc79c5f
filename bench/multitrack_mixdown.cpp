// Offline mixdown of a session of 64 stereo tracks, each with its own gain
// and pan, beside sox -m and ffmpeg's amix over the same clip files in the
// same run. The clips are cut from 8 generated stereo files (16-bit, made once
// into the cache folder). VELK_MIXDOWN_MINUTES sets the length (10 by default).

#include "PeerReport.h"
#include "core/files/File.h"
#include "core/files/MemoryStream.h"
#include "formats/WaveDecoder.h"
#include "multitrack/model/Timeline.h"
#include "multitrack/model/TimelineCodec.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <random>
#include <thread>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <vector>

using namespace velk;
using namespace velk::editing;

namespace
{
constexpr int numTracks = 64;
constexpr int numFiles = 8;

int minutes()
{
    const char* text = std::getenv("VELK_MIXDOWN_MINUTES");
    const int value = text != nullptr ? std::atoi(text) : 10;
    return value > 0 ? value : 10;
}

std::string cacheFolder()
{
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    const std::string base = xdg != nullptr && *xdg != '\0' ? xdg : std::string(home != nullptr ? home : "/tmp") + "/.cache";
    const std::string folder = base + "/velk-bench/multitrack-" + std::to_string(minutes()) + "min";
    std::filesystem::create_directories(folder);
    return folder;
}

const std::vector<std::string>& sourceFiles()
{
    static const std::vector<std::string> files = [] {
        std::vector<std::string> paths;
        const char* colours[] = {"whitenoise", "pinknoise", "brownnoise", "sine 220", "sine 330", "square 110",
                                 "triangle 440", "sawtooth 550"};
        for (int i = 0; i < numFiles; ++i)
        {
            const std::string path = cacheFolder() + "/source" + std::to_string(i) + ".wav";
            if (!std::filesystem::exists(path))
            {
                const std::string partial = path + ".part.wav";
                const std::string command = "sox -V1 -R -n -r 48000 -c 2 -b 16 '" + partial + "' synth "
                                            + std::to_string(minutes() * 60) + " " + colours[i] + " vol 0.2";
                if (std::system(command.c_str()) != 0)
                    return std::vector<std::string>{};
                std::filesystem::rename(partial, path);
            }
            paths.push_back(path);
        }
        return paths;
    }();
    return files;
}

float gainOf(int track)
{
    return -12.0f + float(track % 9); // dB
}

float panOf(int track)
{
    return -100.0f + 200.0f * float(track) / float(numTracks - 1); // percent
}

// Left and right gains of a pan in percent, the mixdown's balance law.
std::pair<double, double> panGains(float pan)
{
    const double p = pan / 100.0;
    return {std::min(1.0 - p, 1.0), std::min(1.0 + p, 1.0)};
}

double cpuSeconds(int who)
{
    struct rusage usage {};
    ::getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) * 1e-6 + double(usage.ru_stime.tv_sec)
           + double(usage.ru_stime.tv_usec) * 1e-6;
}

struct Timing
{
    double wall = 0.0, cpu = 0.0;
};

Timing timeCommand(const std::string& command)
{
    const double cpu0 = cpuSeconds(RUSAGE_CHILDREN);
    const auto t0 = std::chrono::steady_clock::now();
    const int status = std::system(command.c_str());
    Timing t;
    t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    t.cpu = cpuSeconds(RUSAGE_CHILDREN) - cpu0;
    if (status != 0)
        t.wall = t.cpu = -1.0;
    return t;
}

std::string soxCommand()
{
    std::string command = "sox -V1 -m";
    for (int i = 0; i < numTracks; ++i)
    {
        const auto [l, r] = panGains(panOf(i));
        char input[512];
        std::snprintf(input, sizeof input, " -v 1 \"|sox -V1 '%s' -p vol %.9f remix 1v%.9f 2v%.9f\"",
                      sourceFiles()[size_t(i % numFiles)].c_str(), std::pow(10.0, gainOf(i) / 20.0), l, r);
        command += input;
    }
    return command + " -e float -b 32 -t wav /dev/null";
}

std::string ffmpegCommand()
{
    std::string command = "ffmpeg -v error -nostdin";
    for (int i = 0; i < numTracks; ++i)
        command += " -i '" + sourceFiles()[size_t(i % numFiles)] + "'";
    std::string graph;
    for (int i = 0; i < numTracks; ++i)
    {
        const auto [l, r] = panGains(panOf(i));
        char chain[256];
        std::snprintf(chain, sizeof chain, "[%d]volume=%.9f,pan=stereo|c0=%.9f*c0|c1=%.9f*c1[a%d];", i,
                      std::pow(10.0, gainOf(i) / 20.0), l, r, i);
        graph += chain;
    }
    for (int i = 0; i < numTracks; ++i)
        graph += "[a" + std::to_string(i) + "]";
    graph += "amix=inputs=" + std::to_string(numTracks) + ":normalize=0";
    return command + " -filter_complex '" + graph + "' -c:a pcm_f32le -f wav -y /dev/null";
}

Timing renderOurs()
{
    const audio::AudioFormat stereo(2, 48000.0);
    auto session = std::make_shared<Timeline>();
    session->setAudioRenderFormat(stereo);
    for (int i = 0; i < numTracks; ++i)
    {
        auto track = session->addTrack();
        track->setProperty(TimelineTrack::volume, gainOf(i), true);
        track->setProperty(TimelineTrack::leftToRightPan, panOf(i), true);
        const std::string& path = sourceFiles()[size_t(i % numFiles)];
        files::WaveDecoder probe;
        if (!probe.openFile(path))
            return {-1.0, -1.0};
        session->insertClip(std::make_shared<TimelineClip>(i, 0, files::File(path), files::File(path + ".peaks"), stereo,
                                                           probe.getNumOfSourceSamples(), nullptr),
                            false);
    }
    const double cpu0 = cpuSeconds(RUSAGE_SELF);
    const auto t0 = std::chrono::steady_clock::now();
    auto reader = session->createAudioReader(0);
    reader->setPosition(0);
    const int64_t length = session->getLength();
    audio::Signal32 block(2, 65536);
    for (int64_t done = 0; done < length; done += 65536)
    {
        reader->read(block);
        benchmark::DoNotOptimize(block.getReadPointer(0)[0]);
    }
    Timing t;
    t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    t.cpu = cpuSeconds(RUSAGE_SELF) - cpu0;
    return t;
}

void BM_MixdownBesidePeers(benchmark::State& state)
{
    if (sourceFiles().size() != size_t(numFiles))
    {
        state.SkipWithError("sox could not make the source files");
        return;
    }
    Timing ours, sox, ffmpeg;
    for (auto _ : state)
    {
        ours = renderOurs();
        sox = timeCommand(soxCommand());
        ffmpeg = timeCommand(ffmpegCommand());
    }
    if (ours.wall <= 0.0 || sox.wall <= 0.0 || ffmpeg.wall <= 0.0)
    {
        state.SkipWithError("a render failed");
        return;
    }
    const double audioSeconds = minutes() * 60.0;
    state.counters["realtime_x"] = audioSeconds / ours.wall;
    state.counters["wall_vs_sox"] = ours.wall / sox.wall;
    state.counters["cpu_vs_sox"] = ours.cpu / sox.cpu;
    state.counters["wall_vs_ffmpeg"] = ours.wall / ffmpeg.wall;
    state.counters["cpu_vs_ffmpeg"] = ours.cpu / ffmpeg.cpu;
    state.counters["ours_wall_s"] = ours.wall;
    state.counters["sox_wall_s"] = sox.wall;
    state.counters["ffmpeg_wall_s"] = ffmpeg.wall;
}
BENCHMARK(BM_MixdownBesidePeers)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

const velk::bench::PeerReport peers({
    {"64-track mixdown wall time vs sox -m", "BM_MixdownBesidePeers", "",
     "sox -m -v 1 over 64 piped inputs (sox file -p vol g remix 1vL 2vR), 32-bit float out to /dev/null",
     velk::bench::Measure::ratioCounter("wall_vs_sox")},
    {"64-track mixdown processor time vs sox -m", "BM_MixdownBesidePeers", "", "the same sox command, processor time",
     velk::bench::Measure::ratioCounter("cpu_vs_sox")},
    {"64-track mixdown wall time vs ffmpeg amix", "BM_MixdownBesidePeers", "",
     "ffmpeg volume,pan per input then amix=inputs=64:normalize=0, pcm_f32le to /dev/null",
     velk::bench::Measure::ratioCounter("wall_vs_ffmpeg")},
    {"named change in 100 tracks x 50 clips, wall time vs its copy written in the change",
     "BM_NamedChangeIn100TracksOf50Clips", "BM_NamedChangeWritingTheCopyInTheChange",
     "the same change whose recovery copy is encoded, synced, renamed and its folder synced before it returns",
     velk::bench::Measure::realTime()},
});
} // namespace

namespace
{
// A session of 100 tracks of 50 clips each (files that need not exist).
std::shared_ptr<Timeline> largeSession()
{
    const audio::AudioFormat stereo(2, 48000.0);
    auto session = std::make_shared<Timeline>();
    session->setAudioRenderFormat(stereo);
    for (int t = 0; t < 100; ++t)
    {
        session->addTrack();
        for (int c = 0; c < 50; ++c)
            session->insertClip(std::make_shared<TimelineClip>(t, int64_t(c) * 96000, files::File("/none.wav"),
                                                               files::File("/none.peaks"), stereo, 48000, nullptr),
                                false);
    }
    return session;
}

// The recovery copy written inside the change, as it was before the copies
// were written behind: encoded, synced, renamed and the folder synced before
// the change returns (the session lock held throughout).
void writeCopyInTheChange(Timeline& session)
{
    auto memory = std::make_shared<files::MemoryStream>();
    session.setRecoveryWriter([memory](Timeline& changed, const files::File& file) {
        memory->setPosition(0);
        if (!TimelineCodec::encode(&changed, memory))
            return;
        std::string reason;
        files::File::writeDurably(file.getFullPath(), memory->getData(), size_t(memory->getPosition()), reason);
    });
}

// One named change: its snapshot, the listeners (a mixdown reader among
// them) and the recovery copy, written behind the change.
void namedChanges(benchmark::State& state, Timeline& session)
{
    auto reader = session.createAudioReader(0);
    // Switches of the measuring thread: voluntary ones are waits (for a lock
    // or the disk), involuntary ones are the machine's other work.
    struct rusage before {}, after {};
    ::getrusage(RUSAGE_THREAD, &before);
    for (auto _ : state)
    {
        session.initChange(true, "Move clip(s)");
        auto track = session.getTrackAtIndex(50);
        int64_t t = 10;
        int k = 0;
        session.moveClips({track->clips.front()}, t, k);
        session.commitChange();
    }
    ::getrusage(RUSAGE_THREAD, &after);
    const double changes = double(state.iterations());
    state.counters["waits"] = double(after.ru_nvcsw - before.ru_nvcsw) / changes;
    state.counters["preempted"] = double(after.ru_nivcsw - before.ru_nivcsw) / changes;
    session.settleRecovery();
}

void BM_NamedChangeIn100TracksOf50Clips(benchmark::State& state)
{
    auto session = largeSession();
    namedChanges(state, *session);
}
BENCHMARK(BM_NamedChangeIn100TracksOf50Clips)->Unit(benchmark::kMillisecond);

// The peer: the same change with its copy written inside it.
void BM_NamedChangeWritingTheCopyInTheChange(benchmark::State& state)
{
    auto session = largeSession();
    writeCopyInTheChange(*session);
    namedChanges(state, *session);
}
BENCHMARK(BM_NamedChangeWritingTheCopyInTheChange)->Unit(benchmark::kMillisecond);

// What starting playback costs the caller: a new mixdown reader and its first seek.
void BM_StartPlaybackReader(benchmark::State& state)
{
    auto session = largeSession();
    for (auto _ : state)
    {
        auto reader = session->createAudioReader(0);
        reader->setPosition(0);
        benchmark::DoNotOptimize(reader.get());
    }
}
BENCHMARK(BM_StartPlaybackReader)->Unit(benchmark::kMillisecond);
} // namespace

namespace
{
// 64 tracks played block by block in real time (256 frames at 48 kHz) while
// a named change that moves a clip is committed every 50 ms, as the 64-track
// playback check does on JACK: the worst time the mixdown took over a block
// beside the block's period. Each track holds one clip of a 60 s tone (the
// check's session) or 50 clips of a 1.2 s tone end to end. The second
// argument: 0 writes the recovery copy behind the change, 1 inside it (the
// peer), 2 commits no change at all (what the machine gives the mixdown
// alone). VELK_CHECK_SECONDS sets the length (60 by default). The player
// asks for the real-time priority an audio device's thread has, so that on
// a loaded machine other work does not pre-empt it (the "realtime" counter
// says whether it got it); each block's processor time is kept beside its
// wall time, and both are reported as the worst, the median and the tail.
// The player's processor time is its own thread's: the tracks are read on
// the mix pool's workers, and it includes the player's short spin while it
// waits for the last of them.
const std::string& toneFile(double seconds)
{
    static std::map<double, std::string> files;
    auto& path = files[seconds];
    if (path.empty())
    {
        const std::string folder = std::filesystem::path(cacheFolder()).parent_path().string() + "/multitrack-check";
        std::filesystem::create_directories(folder);
        path = folder + "/tone" + std::to_string(int(seconds * 1000)) + ".wav";
        if (!std::filesystem::exists(path))
        {
            const std::string partial = path + ".part.wav";
            const std::string command = "sox -V1 -R -n -r 48000 -c 2 -b 16 '" + partial + "' synth "
                                        + std::to_string(seconds) + " sine 440 vol 0.01";
            if (std::system(command.c_str()) != 0)
                return path = std::string();
            std::filesystem::rename(partial, path);
        }
    }
    return path;
}

double checkSeconds()
{
    const char* text = std::getenv("VELK_CHECK_SECONDS");
    const double value = text != nullptr ? std::atof(text) : 60.0;
    return value > 0.0 ? value : 60.0;
}

void BM_WorstMixdownBlockWhileNamedChangesCommit(benchmark::State& state)
{
    const int clipsPerTrack = int(state.range(0));
    const bool copyInTheChange = state.range(1) == 1;
    const bool noChanges = state.range(1) == 2;
    const double seconds = checkSeconds();
    const double clipSeconds = clipsPerTrack == 1 ? seconds + 2.0 : seconds / double(clipsPerTrack);
    const std::string& tone = toneFile(clipSeconds);
    if (tone.empty())
    {
        state.SkipWithError("sox could not make the tone");
        return;
    }
    files::WaveDecoder probe;
    if (!probe.openFile(tone))
    {
        state.SkipWithError("the tone does not open");
        return;
    }
    const audio::AudioFormat stereo(2, 48000.0);
    const int64_t clipLength = probe.getNumOfSourceSamples();
    auto session = std::make_shared<Timeline>();
    session->setAudioRenderFormat(stereo);
    for (int i = 0; i < 64; ++i)
    {
        session->addTrack();
        for (int c = 0; c < clipsPerTrack; ++c)
            session->insertClip(std::make_shared<TimelineClip>(i, int64_t(i) * 100 + int64_t(c) * clipLength,
                                                               files::File(tone), files::File(tone + ".peaks"), stereo,
                                                               clipLength, nullptr),
                                false);
    }
    if (copyInTheChange)
        writeCopyInTheChange(*session);

    constexpr int period = 256;
    const auto periodTime = std::chrono::duration<double>(period / 48000.0);
    const int64_t blocks = int64_t(seconds * 48000.0) / period;
    double worstBlock = 0.0, worstBlockCpu = 0.0, worstChange = 0.0, cpuSum = 0.0;
    int64_t late = 0, changes = 0;
    bool realtime = false;
    std::vector<double> allTimes, allCpuTimes;
    for (auto _ : state)
    {
        auto reader = session->createAudioReader(0);
        reader->setPosition(0);
        std::atomic<bool> playing{true};
        std::vector<double> times, cpuTimes;
        times.reserve(size_t(blocks));
        cpuTimes.reserve(size_t(blocks));
        std::thread player([&] {
            sched_param priority{};
            priority.sched_priority = 70;
            realtime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &priority) == 0;
            const auto threadSeconds = [] {
                timespec now{};
                clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
                return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
            };
            audio::Signal32 block(2, period);
            auto next = std::chrono::steady_clock::now();
            for (int64_t b = 0; b < blocks; ++b)
            {
                const auto t0 = std::chrono::steady_clock::now();
                const double c0 = threadSeconds();
                reader->read(block);
                cpuTimes.push_back(threadSeconds() - c0);
                times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
                next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(periodTime);
                const auto now = std::chrono::steady_clock::now();
                if (next < now)
                    next = now; // behind: the next block starts at once
                std::this_thread::sleep_until(next);
            }
            playing = false;
        });
        std::mt19937 random(5);
        while (noChanges && playing.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        while (playing.load())
        {
            auto track = session->getTrackAtIndex(int(random() % 64));
            const double cpu0 = cpuSeconds(RUSAGE_THREAD);
            const auto t0 = std::chrono::steady_clock::now();
            session->initChange(true, "Move clip(s)");
            {
                const std::lock_guard lock(session->getSessionLock());
                int64_t t = int64_t(random() % 201) - 100;
                int k = 0;
                if (!track->clips.empty())
                    session->moveClips({track->clips.front()}, t, k);
            }
            session->commitChange();
            worstChange = std::max(worstChange, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
            cpuSum += cpuSeconds(RUSAGE_THREAD) - cpu0;
            ++changes;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        player.join();
        session->settleRecovery();
        for (const double t : times)
        {
            worstBlock = std::max(worstBlock, t);
            late += t > periodTime.count() ? 1 : 0;
        }
        for (const double t : cpuTimes)
            worstBlockCpu = std::max(worstBlockCpu, t);
        allTimes.insert(allTimes.end(), times.begin(), times.end());
        allCpuTimes.insert(allCpuTimes.end(), cpuTimes.begin(), cpuTimes.end());
    }
    // The distribution beside the worst block: median and the tail.
    const auto quantile = [](std::vector<double> values, double q) {
        if (values.empty())
            return 0.0;
        const size_t k = std::min(values.size() - 1, size_t(q * double(values.size())));
        std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(k), values.end());
        return values[k];
    };
    state.counters["block_cpu_p50_ms"] = quantile(allCpuTimes, 0.5) * 1e3;
    state.counters["block_cpu_p99_ms"] = quantile(allCpuTimes, 0.99) * 1e3;
    state.counters["block_cpu_p999_ms"] = quantile(allCpuTimes, 0.999) * 1e3;
    state.counters["block_p50_ms"] = quantile(allTimes, 0.5) * 1e3;
    state.counters["block_p99_ms"] = quantile(allTimes, 0.99) * 1e3;
    state.counters["period_ms"] = periodTime.count() * 1e3;
    state.counters["worst_block_ms"] = worstBlock * 1e3;
    state.counters["worst_over_period"] = worstBlock / periodTime.count();
    state.counters["worst_block_cpu_ms"] = worstBlockCpu * 1e3;
    state.counters["realtime"] = realtime ? 1.0 : 0.0;
    state.counters["blocks_over_period"] = double(late);
    state.counters["changes"] = double(changes);
    state.counters["worst_change_ms"] = worstChange * 1e3;
    state.counters["change_cpu_ms"] = changes > 0 ? cpuSum / double(changes) * 1e3 : 0.0;
}
BENCHMARK(BM_WorstMixdownBlockWhileNamedChangesCommit)
    ->ArgNames({"clips", "copy"})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({1, 2})
    ->Args({50, 0})
    ->Args({50, 1})
    ->Args({50, 2})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
} // namespace

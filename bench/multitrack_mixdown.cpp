// Offline mixdown of a session of 64 stereo tracks, each with its own gain
// and pan, beside sox -m and ffmpeg's amix over the same clip files in the
// same run. The clips are cut from 8 generated stereo files (16-bit, made once
// into the cache folder). VELK_MIXDOWN_MINUTES sets the length (10 by default).

#include "PeerReport.h"
#include "formats/WaveDecoder.h"
#include "multitrack/model/Timeline.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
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

// One named change: its snapshot and the listeners (a mixdown reader among them).
void BM_NamedChangeIn100TracksOf50Clips(benchmark::State& state)
{
    auto session = largeSession();
    auto reader = session->createAudioReader(0);
    for (auto _ : state)
    {
        session->initChange(true, "Move clip(s)");
        auto track = session->getTrackAtIndex(50);
        int64_t t = 10;
        int k = 0;
        session->moveClips({track->clips.front()}, t, k);
        session->commitChange();
    }
}
BENCHMARK(BM_NamedChangeIn100TracksOf50Clips)->Unit(benchmark::kMillisecond);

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

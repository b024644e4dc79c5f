// The magic wand on a steady 1 kHz tone filling a one-hour 44.1 kHz stereo
// clip (block 4096, hop 1024: 155,000 frames), clicked in the middle: the
// growth with bounded state beside the plain growth that keeps every
// frame's 512 magnitudes. Counters: the state each growth held at most, and
// how far the process's peak resident size rose while it ran (the bounded
// growth runs first, so its rise is its own).
#include "overlays/MagicWand.h"
#include "overlays/SpectrogramVisualizer.h"
#include "overlays/tests/support/MagicWandTestSupport.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <string>

namespace
{
using namespace velk;

constexpr double rate = 44100.0;
constexpr int seconds = 3600;

// The process's peak resident size in bytes (VmHWM).
double peakResidentBytes()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) * 1024.0;
    return 0.0;
}

struct Scene
{
    Scene()
    {
        clip = wandtest::repeatedSecond(wandtest::toneSecond(rate, 2), rate, seconds);
        spectrogram.setSourceContent(clip);
        request.time = clip->getLength() / 2;
        request.frequency = 1000.0f;
        request.range = {0, clip->getLength()};
        request.tolerance = std::pow(10.0f, 6.0f / 20.0f);
    }
    std::shared_ptr<audio::AudioClip> clip;
    audio::SpectrogramVisualizer spectrogram;
    audio::MagicWandRequest request;
};

Scene& scene()
{
    static Scene s;
    return s;
}

void BM_MagicWandBounded(benchmark::State& state)
{
    auto& s = scene();
    const double before = peakResidentBytes();
    audio::MagicWandStatistics stats;
    long long latest = 0;
    for (auto _ : state)
    {
        audio::TimeFrequencyGeometry g;
        audio::growMagicWandRegion(s.spectrogram.getMagicWandSource(), s.request, g, nullptr, {}, &stats);
        latest = g.getLatestTime();
    }
    state.counters["frames"] = double(stats.framesRead);
    state.counters["state_MB"] = double(stats.peakStateBytes) / 1e6;
    state.counters["peak_rss_rise_MB"] = (peakResidentBytes() - before) / 1e6;
    // The last frame centre lies within a hop (1024) of the clip's end.
    state.counters["reaches_end"] = latest + 1024 >= s.clip->getLength() ? 1 : 0;
}
BENCHMARK(BM_MagicWandBounded)->Unit(benchmark::kSecond)->Iterations(1);

void BM_MagicWandEveryColumnKept(benchmark::State& state)
{
    auto& s = scene();
    const double before = peakResidentBytes();
    size_t columns = 0;
    for (auto _ : state)
    {
        audio::TimeFrequencyGeometry g;
        wandtest::plainMagicWand(s.spectrogram.getMagicWandSource(), s.request, g, &columns);
    }
    state.counters["frames"] = double(columns);
    // 512 magnitudes, 512 flags and a map node per frame.
    state.counters["state_MB"] = double(columns) * (512 * 4 + 64 + 64) / 1e6;
    state.counters["peak_rss_rise_MB"] = (peakResidentBytes() - before) / 1e6;
}
BENCHMARK(BM_MagicWandEveryColumnKept)->Unit(benchmark::kSecond)->Iterations(1);
} // namespace

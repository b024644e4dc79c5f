// Loudness of one hour of 48 kHz stereo through ItuLoudness beside
// libebur128 (integrated loudness and loudness range, the same blocks).

#include "core/dsp/ItuLoudness.h"
#include "PeerReport.h"

#include <benchmark/benchmark.h>
#include <ebur128.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

using velk::audio::AudioFormat;
using velk::audio::ItuLoudness;
using velk::audio::Signal32;

namespace
{
// Measures an hour of audio with ItuLoudness and with libebur128, both fed from one generated
// minute that is played 60 times. Each iteration starts a new meter, feeds it all blocks and only
// then asks for integrated loudness and range. Both readings go into counters beside the speed, so
// the two meters can be compared for their results as well as their time.
constexpr double kRate = 48000.0;
constexpr int kChannels = 2;
constexpr int kBlock = 4096;
constexpr int kSourceSeconds = 60;    // distinct material, repeated
// Keep this a whole multiple of kSourceSeconds. The division is in integers: 3650 would still give
// 60 passes, while x_realtime would count 50 s that were not fed.
constexpr int kTotalSeconds = 3600;   // one hour

// A minute of programme-like stereo: tones under a slow envelope and noise.
const std::vector<Signal32>& sourceBlocks()
{
    static const std::vector<Signal32> blocks = [] {
        std::mt19937 rng(3);
        std::normal_distribution<float> white(0.0f, 1.0f);
        const int n = static_cast<int>(kSourceSeconds * kRate);
        std::vector<Signal32> out;
        for (int start = 0; start < n; start += kBlock)
        {
            // The minute has 2,880,000 frames: 703 full blocks and a last one of 512.
            const int len = std::min(kBlock, n - start);
            Signal32 b(kChannels, len);
            for (int c = 0; c < kChannels; ++c)
            {
                float* p = b.getWritePointer(c);
                for (int i = 0; i < len; ++i)
                {
                    // Time counts from the start of the minute, not of the block, so the tones run
                    // on across block edges.
                    const double t = (start + i) / kRate;
                    // Swings between 0.01 and 0.19 every 9 s, which gives the loudness range
                    // something to measure; c shifts the second channel by one radian.
                    const double env = 0.1 + 0.09 * std::sin(2 * std::numbers::pi * t / 9.0 + c);
                    p[i] = static_cast<float>(env * (std::sin(2 * std::numbers::pi * 220.0 * t) +
                                                     0.5 * std::sin(2 * std::numbers::pi * 1760.0 * t)) +
                                              0.02 * white(rng));
                }
            }
            out.push_back(b);
        }
        return out;
    }();
    return blocks;
}

void velkLoudnessOneHour(benchmark::State& state)
{
    const auto& blocks = sourceBlocks();
    float integrated = 0.0f, range = 0.0f;
    for (auto _ : state)
    {
        ItuLoudness meter;
        meter.setFormat(AudioFormat(kChannels, kRate));
        for (int rep = 0; rep < kTotalSeconds / kSourceSeconds; ++rep)
            for (const auto& b : blocks)
                meter.measure(b);
        integrated = meter.getIntegratedLoudness();
        range = meter.getLoudnessRange();
        benchmark::DoNotOptimize(integrated);
    }
    state.counters["integrated_LUFS"] = integrated;
    state.counters["range_LU"] = range;
    // Audio seconds over measured time: three iterations of 4 s each give 10800 / 12 = 900.
    state.counters["x_realtime"] =
        benchmark::Counter(kTotalSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void libebur128OneHour(benchmark::State& state)
{
    const auto& blocks = sourceBlocks();
    // libebur128 takes interleaved frames, so frame 5 of the right channel lands at index 11. The
    // conversion is done before the timed loop.
    std::vector<std::vector<float>> interleaved;
    for (const auto& b : blocks)
    {
        std::vector<float> v(static_cast<size_t>(b.getNumOfSamples()) * kChannels);
        for (int i = 0; i < b.getNumOfSamples(); ++i)
            for (int c = 0; c < kChannels; ++c)
                v[static_cast<size_t>(i) * kChannels + c] = b.getReadPointer(c)[i];
        interleaved.push_back(std::move(v));
    }
    double integrated = 0.0, range = 0.0;
    for (auto _ : state)
    {
        // A new state per iteration keeps one hour's blocks out of the next result; the flags
        // select the momentary, short-term, integrated and range measurements.
        ebur128_state* st = ebur128_init(kChannels, static_cast<unsigned long>(kRate),
                                         EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_LRA);
        for (int rep = 0; rep < kTotalSeconds / kSourceSeconds; ++rep)
            for (const auto& v : interleaved)
                ebur128_add_frames_float(st, v.data(), v.size() / kChannels);
        ebur128_loudness_global(st, &integrated);
        ebur128_loudness_range(st, &range);
        // Frees the state and sets st to null.
        ebur128_destroy(&st);
        benchmark::DoNotOptimize(integrated);
    }
    state.counters["integrated_LUFS"] = integrated;
    state.counters["range_LU"] = range;
    state.counters["x_realtime"] =
        benchmark::Counter(kTotalSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
} // namespace

// The count is fixed at three because one iteration already covers an hour of audio.
BENCHMARK(velkLoudnessOneHour)->Unit(benchmark::kSecond)->Iterations(3);
BENCHMARK(libebur128OneHour)->Unit(benchmark::kSecond)->Iterations(3);

namespace
{
const velk::bench::PeerReport peers({
    {"loudness of an hour vs libebur128", "velkLoudnessOneHour", "libebur128OneHour",
     "libebur128, integrated loudness and loudness range, the same blocks, 48 kHz stereo"},
});
} // namespace

// Filter removal in Learn, stereo, "FilterLength" 20 ms: real-time factor at
// 48 and 192 kHz, the slowest block (a redesign) beside the median one, and
// the linear-prediction step beside scipy's solve_toeplitz in the same run.
#include <benchmark/benchmark.h>

#include "core/dsp/WindowFunctions.h"
#include "dsp/neural/Deconvolution.h"
#include "PeerReport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <vector>

using namespace velk::audio;

namespace
{
// Feeds coloured stereo noise to a Deconvolution in 10 ms blocks and times every process call with
// its own clock readings, then times predict alone on one windowed frame. The scipy benchmark
// measures nothing itself: it runs a Python script, reads one number from its output and hands
// that over as the iteration time. The table at the end pairs the two prediction benchmarks by
// name. The noise comes from fixed seeds and is made before the timed loops, so repeated runs
// process the same samples.
Signal32 noise(int channels, int length, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> g(0.0f, 0.1f);
    Signal32 s(channels, length);
    for (int c = 0; c < channels; ++c)
    {
        float previous = 0.0f;
        for (int i = 0; i < length; ++i)
            s.getWritePointer(c)[i] = previous = 0.7f * previous + g(rng);
    }
    return s;
}

AudioFormat stereo(double rate)
{
    AudioFormat f;
    f.sampleRate = rate;
    f.createDefaultChannelMapping(2);
    return f;
}
} // namespace

static void BM_DeconvolutionLearn(benchmark::State& state)
{
    const double rate = double(state.range(0));
    const int block = int(rate / 100); // 10 ms blocks
    Deconvolution d;
    d.setFormat(stereo(rate), stereo(rate));
    d.setParameterValue(Deconvolution::FilterLengthIndex, 20.0f);
    std::vector<Signal32> blocks;
    // Sixteen different blocks made ahead and reused in turn keep the noise generator out of the
    // timing; the input repeats after 160 ms.
    for (int i = 0; i < 16; ++i)
        blocks.push_back(noise(2, block, unsigned(i)));
    std::vector<double> times;
    size_t n = 0;
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(d.process(blocks[n++ % blocks.size()], false));
        times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    // The counters read the sorted list by position: of 100 times, index 50 is the 51st smallest
    // and back() the slowest.
    std::sort(times.begin(), times.end());
    state.counters["median block us"] = times[times.size() / 2];
    state.counters["slowest block us"] = times.back();
    // Seconds of audio over elapsed time: 1000 blocks of 480 samples at 48 kHz are 10 s, which
    // gives 20 if the loop took 0.5 s.
    state.counters["x realtime"] =
        benchmark::Counter(double(state.iterations()) * block / rate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DeconvolutionLearn)->Arg(48000)->Arg(192000)->Unit(benchmark::kMicrosecond);

// One frame's prediction, as the estimation runs it (Y = 961 at 20 ms, 48 kHz).
static void BM_LinearPredictionFrame(benchmark::State& state)
{
    const int y = 961;
    Signal32 frame = noise(1, 2 * y, 3);
    const Signal32 window = WindowFunctions::generateHammingWindow(1, 2 * y);
    // The window is applied once, outside the loop, so the timed part is the prediction without
    // the windowing.
    for (int i = 0; i < 2 * y; ++i)
        frame.getWritePointer(0)[i] *= window.getReadPointer(0)[i];
    Deconvolution d;
    d.setFormat(stereo(48000.0), stereo(48000.0));
    for (auto _ : state)
    {
        d.predict(frame, y);
        benchmark::DoNotOptimize(d.getPrediction().data());
    }
}
BENCHMARK(BM_LinearPredictionFrame)->Unit(benchmark::kMicrosecond);

static void BM_LinearPredictionScipyFrame(benchmark::State& state)
{
    std::filesystem::path source(__FILE__);
    // A relative __FILE__ is taken from the directory above the executable's own: for /a/build/app
    // it becomes /a/bench/deconvolution.cpp, and the script is looked up beside it.
    if (source.is_relative())
        source = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / source;
    const std::string command = "OPENBLAS_NUM_THREADS=1 /usr/bin/python3 '" +
                                (source.parent_path() / "deconvolution_numpy.py").string() + "' 961 200";
    for (auto _ : state)
    {
        FILE* pipe = popen(command.c_str(), "r");
        double micros = -1;
        if (pipe == nullptr || std::fscanf(pipe, "%lf", &micros) != 1 || pclose(pipe) != 0 || micros <= 0)
        {
            state.SkipWithError("/usr/bin/python3 with scipy could not run bench/deconvolution_numpy.py");
            return;
        }
        state.SetIterationTime(micros * 1e-6);
    }
}
BENCHMARK(BM_LinearPredictionScipyFrame)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

namespace
{
const velk::bench::PeerReport peers({
    {"linear-prediction step vs scipy solve_toeplitz", "BM_LinearPredictionFrame", "BM_LinearPredictionScipyFrame",
     "scipy.linalg.solve_toeplitz of order 961 timed inside python (200 runs), OPENBLAS_NUM_THREADS=1",
     velk::bench::Measure::realTime()},
});
} // namespace

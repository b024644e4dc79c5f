// Dereverberation and echo analysis, 48 kHz stereo, beside their peers in
// the same run: the spectral base with an identity hook at the same sizes,
// and a numpy implementation of the echo analysis's per-frame maths.
#include "bench/StereoMaterial.h"
#include <benchmark/benchmark.h>

#include "dsp/neural/Dereverberation.h"
#include "dsp/neural/EchoRemover.h"
#include "dsp/restoration/BaseSpectralProcessor.h"
#include "bench/PeerReport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <random>
#include <vector>

using namespace velk::audio;

namespace
{
// Times the dereverberation in its three ER modes, and with a filter redesign forced before every
// block, against a spectral processor of the same sizes with an identity hook; then times the echo
// analysis one hop at a time against a numpy script. Processors that depend on earlier input are
// first fed untimed blocks, so the order of warm-up, mode change and timed loop matters. The C++
// benchmarks report the shared "x realtime" counter, while the numpy one takes its time from the
// script's output.
constexpr int channels = 2;

AudioFormat stereo(double rate)
{
    AudioFormat f;
    f.sampleRate = rate;
    f.createDefaultChannelMapping(channels);
    return f;
}

Signal32 noiseBlock(int length, unsigned seed = 1)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    Signal32 s(channels, length);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            s.getWritePointer(c)[i] = d(rng);
    return s;
}

// length counts samples per channel, not over both: a 2048-sample block at 48 kHz is 42.7 ms of
// audio however many channels it has.
void realtime(benchmark::State& state, int length, double rate)
{
    state.counters["x realtime"] =
        benchmark::Counter(double(state.iterations()) * length / rate, benchmark::Counter::kIsRate);
}
} // namespace

static void BM_SpectralIdentityPeer(benchmark::State& state)
{
    velk::bench::SpectralIdentity p(2048, 512, false);
    p.setFormat(stereo(48000.0), stereo(48000.0));
    const Signal32 block = noiseBlock(2048);
    for (auto _ : state)
        benchmark::DoNotOptimize(p.process(block, false));
    realtime(state, 2048, 48000.0);
}
BENCHMARK(BM_SpectralIdentityPeer);

// Argument: "ER mode" (0 Disabled, 1 Estimate, 2 Enabled), in "Other".
static void BM_Dereverberation(benchmark::State& state)
{
    Dereverberation d;
    d.setFormat(stereo(48000.0), stereo(48000.0));
    d.setParameterValue(Dereverberation::ProcessingModeIndex, 1.0f);
    const Signal32 block = noiseBlock(2048);
    // Enabled mode is first run in Estimate mode on 100 differently seeded blocks, about 4.3 s of
    // audio, so that it starts from an estimate made on varied input and not from a fresh object.
    // The other two modes start without this.
    if (state.range(0) == 2)
    {
        d.setParameterValue(Dereverberation::ERModeIndex, 1.0f);
        for (int i = 0; i < 100; ++i)
            d.process(noiseBlock(2048, unsigned(i)), false);
    }
    d.setParameterValue(Dereverberation::ERModeIndex, float(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(d.process(block, false));
    realtime(state, 2048, 48000.0);
}
BENCHMARK(BM_Dereverberation)->Arg(0)->Arg(1)->Arg(2);

// An ER parameter changed before every block: each block redesigns the
// 8192-point minimum-phase filter. Reports the slowest and the median block.
static void BM_DereverberationErRedesignEveryBlock(benchmark::State& state)
{
    Dereverberation d;
    d.setFormat(stereo(48000.0), stereo(48000.0));
    d.setParameterValue(Dereverberation::ProcessingModeIndex, 1.0f);
    d.setParameterValue(Dereverberation::ERModeIndex, 1.0f);
    // The estimate is built up before the switch to Enabled below; swapping the two steps would
    // time the redesigns without it.
    for (int i = 0; i < 100; ++i)
        d.process(noiseBlock(2048, unsigned(i)), false);
    d.setParameterValue(Dereverberation::ERModeIndex, 2.0f);
    const Signal32 block = noiseBlock(2048);
    std::vector<double> times;
    int step = 0;
    for (auto _ : state)
    {
        // The gain steps through 0, -0.1 and so on to -7.9 and then returns to 0, so two
        // successive blocks never have the same value. A constant gain would leave nothing to
        // redesign. The call sits before t0, so the per-block times leave it out, while "x
        // realtime" includes it.
        d.setParameterValue(Dereverberation::ERFilterGainIndex, -float(step++ % 80) * 0.1f);
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(d.process(block, false));
        times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(times.begin(), times.end());
    state.counters["median block us"] = times[times.size() / 2];
    state.counters["slowest block us"] = times.back();
    realtime(state, 2048, 48000.0);
}
BENCHMARK(BM_DereverberationErRedesignEveryBlock);

// Time per frame (one hop per block) at 48 and 192 kHz.
static void BM_EchoAnalysisPerFrame(benchmark::State& state)
{
    const double rate = double(state.range(0));
    EchoRemover e;
    e.setFormat(stereo(rate), stereo(rate));
    // Asked for after setFormat, so that it is the hop in force at this rate; a block of exactly
    // this length makes one iteration stand for one frame.
    const int hop = e.getHopSize();
    const Signal32 block = noiseBlock(hop);
    // Untimed blocks, twice historyLength of them, go through first so that the timed frames do
    // not include the start-up with a short history.
    for (int i = 0; i < 2 * e.historyLength; ++i)
        e.process(block, false);
    for (auto _ : state)
        benchmark::DoNotOptimize(e.process(block, false));
    realtime(state, hop, rate);
}
BENCHMARK(BM_EchoAnalysisPerFrame)->Arg(48000)->Arg(192000)->Unit(benchmark::kMicrosecond);

static void BM_EchoAnalysisNumpyPerFrame(benchmark::State& state)
{
    std::filesystem::path source(__FILE__);
    if (source.is_relative())
        source = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / source;
    // The script gets the rate and a count of 300 as arguments, for example "48000 300"; one
    // OpenBLAS thread keeps the numpy side from spreading its work over several cores.
    const std::string command = "OPENBLAS_NUM_THREADS=1 /usr/bin/python3 '" +
                                (source.parent_path() / "echo_analysis_numpy.py").string() + "' " +
                                std::to_string(state.range(0)) + " 300";
    for (auto _ : state)
    {
        FILE* pipe = popen(command.c_str(), "r");
        double micros = -1;
        // The tests run left to right: the number has to be read before pclose, which ends the
        // stream, waits for the script and returns its exit status. The initial -1 and the last
        // test reject a time that is not positive.
        if (pipe == nullptr || std::fscanf(pipe, "%lf", &micros) != 1 || pclose(pipe) != 0 || micros <= 0)
        {
            state.SkipWithError("/usr/bin/python3 with numpy could not run bench/echo_analysis_numpy.py");
            return;
        }
        // The script's microseconds become the seconds SetIterationTime expects: 250 gives
        // 0.00025. Starting Python is therefore not counted, and one iteration is enough.
        state.SetIterationTime(micros * 1e-6);
    }
}
BENCHMARK(BM_EchoAnalysisNumpyPerFrame)->Arg(48000)->Arg(192000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

namespace
{
// The counter name here must match the one set in realtime(). The echo pair compares times
// instead, as the numpy benchmark sets no such counter.
const velk::bench::PeerReport peers({
    {"dereverberation vs the spectral base with an identity hook", "BM_Dereverberation", "BM_SpectralIdentityPeer",
     "the spectral base at FFT 2048, hop 512, an identity hook, 48 kHz stereo",
     velk::bench::Measure::rate("x realtime")},
    {"echo analysis per frame vs numpy", "BM_EchoAnalysisPerFrame", "BM_EchoAnalysisNumpyPerFrame",
     "bench/echo_analysis_numpy.py, the same per-frame maths in numpy, timed inside python",
     velk::bench::Measure::realTime()},
});
} // namespace

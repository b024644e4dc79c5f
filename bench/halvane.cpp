// The echo, chorus and reverb bindings beside libsox in the same process, on
// 48 kHz stereo in 512-sample blocks: the reverb at its defaults on each
// algorithm beside sox's reverb, the echo with eight taps beside echos with
// its most, six delays, the chorus with six voices beside chorus with six.
#include "effects/creative/ChorusProcessor.h"
#include "effects/creative/EchoProcessor.h"
#include "effects/creative/HalvaneProcessor.h"
#include "dsp/reverb/tests/support/EngineTestTools.h"
#include "PeerReport.h"
#include "support/SoxChain.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

using namespace velk::audio;

namespace
{
// Times the effect bindings and the libsox effects over one shared list of noise blocks. Bindings
// go through process(), which sets block size and format, resets, then feeds the blocks one by
// one; sox effects go through sox(), which hands the same blocks, rate and block size to the chain
// runner. Both finish in countAudio, so the "rtf" counters paired by the report at the end are
// worked out alike.
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr int kBlocks = 400; // about 4.3 s of audio per iteration

const std::vector<Signal32>& material()
{
    // Built on the first call and then shared; the fixed seed gives every benchmark the same
    // samples.
    static const std::vector<Signal32> all = [] {
        std::mt19937 rng(9);
        std::normal_distribution<float> g(0.0f, 0.2f);
        std::vector<Signal32> out;
        for (int b = 0; b < kBlocks; ++b)
        {
            Signal32 s(2, kBlock);
            // The left channel takes its 512 draws before the right one, so the two sides carry
            // different noise.
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < kBlock; ++i)
                    s.getWritePointer(c)[i] = g(rng);
            out.push_back(s);
        }
        return out;
    }();
    return all;
}

void countAudio(benchmark::State& state)
{
    // 400 blocks of 512 frames at 48 kHz are 4.27 s. The flag multiplies that by the iterations
    // and divides by the measured time, so an iteration of 10 ms reads about 427.
    state.counters["rtf"] = benchmark::Counter(double(kBlocks) * kBlock / kRate,
                                               benchmark::Counter::kIsIterationInvariantRate);
}

void process(benchmark::State& state, BaseAudioProcessor& p)
{
    const AudioFormat stereo(2, kRate);
    p.setEstimatedBlockSize(kBlock);
    if (!p.setFormat(stereo, stereo))
    {
        state.SkipWithError("the format was refused");
        return;
    }
    // Runs once, before the loop: whatever state the processor holds carries over from one
    // iteration to the next.
    p.reset();
    Signal32 kept;
    for (auto _ : state)
        for (const auto& b : material())
        {
            kept = p.process(b, false);
            benchmark::DoNotOptimize(kept);
        }
    countAudio(state);
}

void sox(benchmark::State& state, const std::vector<std::vector<const char*>>& effects)
{
    velk::bench::runSoxChain(state, material(), kRate, kBlock, effects);
    countAudio(state);
}

void BM_Halvane(benchmark::State& state)
{
    // Declared before the reverb, so it exists while the reverb is built and run and is destroyed
    // after it.
    const reverbtest::FixedSeed seed;
    HalvaneProcessor reverb;
    reverb.setParameterValue(Reverberation::Algorithm, float(state.range(0)));
    process(state, reverb);
}
BENCHMARK(BM_Halvane)->Arg(0)->Arg(1)->ArgName("algorithm");

void BM_SoxReverb(benchmark::State& state)
{
    sox(state, {{"reverb"}});
}
BENCHMARK(BM_SoxReverb);

void BM_Echo(benchmark::State& state)
{
    EchoProcessor echo;
    for (int t = 0; t < Echo::numTaps; ++t)
    {
        echo.setParameterValue(Echo::EnableTapBase + t, 1.0f);
        // Tap 0 gets 0.06, tap 1 gets 0.12 and so on, the same spacing as the 60 to 360 ms of the
        // echos peer.
        echo.setParameterValue(Echo::TapDelayBase + t, 0.06f * float(t + 1));
        echo.setParameterValue(Echo::TapFeedbackBase + t, -12.0f);
    }
    process(state, echo);
}
BENCHMARK(BM_Echo);

void BM_SoxEchos(benchmark::State& state)
{
    // echos takes at most six delays.
    sox(state, {{"echos", "0.8", "0.7", "60", "0.5", "120", "0.5", "180", "0.5", "240", "0.5", "300", "0.5", "360",
                 "0.5"}});
}
BENCHMARK(BM_SoxEchos);

void BM_Plurivo(benchmark::State& state)
{
    PlurivoProcessor chorus;
    chorus.setParameterValue(Chorus::VoiceCountIndex, 6.0f);
    process(state, chorus);
}
BENCHMARK(BM_Plurivo);

void BM_SoxChorus(benchmark::State& state)
{
    // After the input and output gain come six groups of five: delay, decay, speed, depth and the
    // modulation shape, -s for sine or -t for triangle.
    sox(state, {{"chorus", "0.6", "0.9", "50", "0.4", "0.25", "2", "-t", "55", "0.4", "0.3", "2", "-t", "60", "0.4",
                 "0.35", "2", "-s", "65", "0.4", "0.4", "2", "-s", "70", "0.4", "0.45", "2", "-t", "75", "0.4",
                 "0.5", "2", "-s"}});
}
BENCHMARK(BM_SoxChorus);

using velk::bench::Measure;
// Benchmarks are found by name as strings, so renaming a function above means changing its entry
// here.
const velk::bench::PeerReport peers({
    {"reverb binding (both algorithms) vs libsox reverb", "BM_Halvane", "BM_SoxReverb",
     "libsox reverb at its defaults (50 % reverberance, 50 % HF damping, 100 % room), stereo chain, 512-frame "
     "buffers",
     Measure::rate("rtf")},
    {"echo binding, 8 taps vs libsox echos", "BM_Echo", "BM_SoxEchos",
     "libsox echos 0.8 0.7 with its most, 6 delays of 60 .. 360 ms at 0.5", Measure::rate("rtf")},
    {"Plurivo, 6 voices vs libsox chorus", "BM_Plurivo", "BM_SoxChorus",
     "libsox chorus 0.6 0.9 with 6 voices of 50 .. 75 ms", Measure::rate("rtf")},
});
} // namespace

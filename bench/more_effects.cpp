// The signal generator, transpose and time stretch beside libsox and the
// rubberband command on 48 kHz stereo: the generator's sine, pink and brown
// noise beside libsox synth over the same 60 s in 4096-frame blocks; a fifth
// up with the duration kept and a stretch to 200 % over 60 s beside libsox
// pitch 700 and tempo 0.5, and beside rubberband -p 7 and -t 2 on the same
// file (the command's whole run, file reading and writing included); the
// volume curve with 1,000 points over a 10 min range, timed over its first
// 60 s, beside libsox fade over the same 60 s.
#include "effects/more/SignalGeneratorProcessor.h"
#include "effects/more/TimeStretchProcessor.h"
#include "effects/more/TransposeProcessor.h"
#include "effects/more/VolumeCurveProcessor.h"

#include "PeerReport.h"
#include "support/SoxChain.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

using namespace velk::audio;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 4096;
constexpr int kBlocks = 704; // about 60 s of audio per iteration
constexpr long long kLength = static_cast<long long>(kBlocks) * kBlock;

const std::vector<Signal32>& blocks()
{
    static const std::vector<Signal32> all = [] {
        std::vector<Signal32> out;
        long long t = 0;
        for (int b = 0; b < kBlocks; ++b)
        {
            Signal32 s(2, kBlock);
            for (int i = 0; i < kBlock; ++i, ++t)
            {
                const float v = 0.5f * float(std::sin(2.0 * 3.141592653589793 * 440.0 * double(t) / kRate));
                s.getWritePointer(0)[i] = v;
                s.getWritePointer(1)[i] = v;
            }
            out.push_back(s);
        }
        return out;
    }();
    return all;
}

void setRealTimeFactor(benchmark::State& state)
{
    state.counters["rtf"] = benchmark::Counter(static_cast<double>(kLength) / kRate,
                                               benchmark::Counter::kIsIterationInvariantRate);
}

void runOurs(benchmark::State& state, BaseAudioProcessor& p)
{
    p.setFormat(AudioFormat(2, kRate), AudioFormat(2, kRate));
    Signal32 kept;
    for (auto _ : state)
    {
        p.reset();
        for (const auto& b : blocks())
        {
            kept = p.process(b, false);
            benchmark::DoNotOptimize(kept);
        }
    }
    setRealTimeFactor(state);
}

void BM_Generator(benchmark::State& state)
{
    SignalGeneratorProcessor g;
    g.setParameterValue(SignalGeneratorProcessor::SignalTypeIndex, float(state.range(0)));
    g.setParameterValue(SignalGeneratorProcessor::SignalDuration, 60.0f);
    runOurs(state, g);
}
BENCHMARK(BM_Generator)->Arg(0)->Arg(4)->Arg(5)->Unit(benchmark::kMillisecond);

void BM_SoxSynth(benchmark::State& state)
{
    const char* kind = state.range(0) == 0 ? "sine" : state.range(0) == 4 ? "pinknoise" : "brownnoise";
    velk::bench::runSoxChain(state, blocks(), kRate, kBlock, {{"synth", "60", kind, "1000"}});
    setRealTimeFactor(state);
}
BENCHMARK(BM_SoxSynth)->Arg(0)->Arg(4)->Arg(5)->Unit(benchmark::kMillisecond);

void BM_TransposeFifth(benchmark::State& state)
{
    TransposeProcessor t;
    t.setParameterValue(TransposeProcessor::Interval, 7.0f);
    runOurs(state, t);
}
BENCHMARK(BM_TransposeFifth)->Unit(benchmark::kMillisecond);

void BM_StretchDouble(benchmark::State& state)
{
    TimeStretchProcessor s;
    s.setParameterValue(TimeScaleModification::TimeScaleFactorIndex, 200.0f);
    runOurs(state, s);
}
BENCHMARK(BM_StretchDouble)->Unit(benchmark::kMillisecond);

void BM_SoxPitch(benchmark::State& state)
{
    velk::bench::runSoxChain(state, blocks(), kRate, kBlock, {{"pitch", "700"}});
    setRealTimeFactor(state);
}
BENCHMARK(BM_SoxPitch)->Unit(benchmark::kMillisecond);

void BM_SoxTempo(benchmark::State& state)
{
    velk::bench::runSoxChain(state, blocks(), kRate, kBlock, {{"tempo", "0.5"}});
    setRealTimeFactor(state);
}
BENCHMARK(BM_SoxTempo)->Unit(benchmark::kMillisecond);

// 1,000 points over 10 minutes: each block walks the whole list, as it does
// over the full range.
void BM_VolumeCurve(benchmark::State& state)
{
    VolumeCurveProcessor v;
    v.setFormat(AudioFormat(2, kRate), AudioFormat(2, kRate));
    v.setProperty(VolumeCurveProcessor::processingRangeProperty,
                  velk::Variant(velk::types::Range<long long>{0, 600 * 48000}), true);
    std::mt19937 random(3);
    std::uniform_real_distribution<float> value(0.0f, 2.0f), bend(0.0f, 1.0f);
    for (int k = 0; k < 1000; ++k)
        v.getCurve().points.push_back({0.6 * k, value(random), bend(random), bend(random)});
    v.publishCurve();
    runOurs(state, v);
}
BENCHMARK(BM_VolumeCurve)->Unit(benchmark::kMillisecond);

void BM_SoxFade(benchmark::State& state)
{
    velk::bench::runSoxChain(state, blocks(), kRate, kBlock, {{"fade", "t", "0", "60", "60"}});
    setRealTimeFactor(state);
}
BENCHMARK(BM_SoxFade)->Unit(benchmark::kMillisecond);

// The rubberband command over a WAV file of the same sine.
void BM_Rubberband(benchmark::State& state)
{
    const std::string in = "/tmp/velk-bench-more-in.wav", out = "/tmp/velk-bench-more-out.wav";
    if (std::system(("sox -n -r 48000 -c 2 -b 32 -e float " + in + " synth 60.08 sine 440 vol 0.5").c_str()) != 0)
    {
        state.SkipWithError("sox could not make the input file");
        return;
    }
    const std::string option = state.range(0) == 0 ? "-p 7" : "-t 2";
    for (auto _ : state)
        if (std::system(("rubberband -q " + option + " " + in + " " + out + " >/dev/null 2>&1").c_str()) != 0)
            state.SkipWithError("rubberband failed");
    setRealTimeFactor(state);
}
BENCHMARK(BM_Rubberband)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

using velk::bench::Measure;
const velk::bench::PeerReport peers({
    {"generator sine vs sox synth", "BM_Generator/0", "BM_SoxSynth/0", "libsox synth 60 sine 1000, stereo chain, 4096-frame buffers",
     Measure::rate("rtf")},
    {"generator pink vs sox synth", "BM_Generator/4", "BM_SoxSynth/4", "libsox synth 60 pinknoise", Measure::rate("rtf")},
    {"generator brown vs sox synth", "BM_Generator/5", "BM_SoxSynth/5", "libsox synth 60 brownnoise", Measure::rate("rtf")},
    {"transpose +7 vs sox pitch 700", "BM_TransposeFifth", "BM_SoxPitch", "libsox pitch 700, stereo chain",
     Measure::rate("rtf")},
    {"stretch 200 % vs sox tempo 0.5", "BM_StretchDouble", "BM_SoxTempo", "libsox tempo 0.5, stereo chain",
     Measure::rate("rtf")},
    {"transpose +7 vs rubberband -p 7", "BM_TransposeFifth", "BM_Rubberband/0",
     "rubberband -q -p 7 on a 60 s float WAV (whole command)", Measure::rate("rtf")},
    {"stretch 200 % vs rubberband -t 2", "BM_StretchDouble", "BM_Rubberband/1",
     "rubberband -q -t 2 on a 60 s float WAV (whole command)", Measure::rate("rtf")},
    {"volume curve 1000 points vs sox fade", "BM_VolumeCurve", "BM_SoxFade", "libsox fade t 0 60 60, stereo chain",
     Measure::rate("rtf")},
});
} // namespace

// The processing of "Dynamics...", "Limit..." and "Tierlo..." on ten minutes
// of 48 kHz stereo in the apply task's 2048-sample blocks, beside the
// command-line peers on the same material (their times include reading the
// file): sox compand with the compressor's attack, release and transfer
// points, sox mcompand at the multiband's crossovers, ffmpeg's alimiter, and
// lv2apply of the LSP Compressor, Limiter and Multiband Compressor Stereo
// (their default settings). "x realtime" is seconds of audio per second.

#include "effects/dynamics/DynamicsProcessor.h"
#include "effects/dynamics/LimiterProcessor.h"
#include "effects/dynamics/TierloProcessor.h"
#include "PeerReport.h"
#include "StereoMaterial.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace
{
using namespace velk;
using namespace velk::audio;
using bench::StereoMaterial;

// The material in 2048-sample blocks, as the apply task reads it.
template <typename Processor>
void apply(benchmark::State& state, Processor& p)
{
    const auto& material = StereoMaterial::get();
    const auto format = bench::materialFormat();
    p.setFormat(format, format);
    // 2048 is also the length of each block passed to process below, so the estimate matches the
    // real size exactly.
    p.setEstimatedBlockSize(2048);
    // The splitting happens ahead of the state loop, because the benchmark timer only starts there
    // and the copying would otherwise count as processing time.
    std::vector<Signal32> halves;
    for (const auto& block : material.blocks)
        for (int h = 0; h < 2; ++h)
        {
            Signal32 half(2, 2048);
            // Each material block has to hold at least 4096 samples per channel: h = 0 copies
            // samples 0 to 2047 and h = 1 copies 2048 to 4095.
            for (int c = 0; c < 2; ++c)
                std::copy_n(block.getReadPointer(c) + h * 2048, 2048, half.getWritePointer(c));
            halves.push_back(half);
        }
    for (auto _ : state)
    {
        // This sits inside the loop, so its cost is part of the measured time.
        p.reset();
        for (const auto& block : halves)
            benchmark::DoNotOptimize(p.process(block, false));
    }
    bench::setRealtime(state);
}

void BM_DynamicsApply(benchmark::State& state)
{
    DynamicsProcessor p;
    p.setParameterValue(Dynamics::Oversampling, float(state.range(0)));
    apply(state, p);
}
// ArgName puts its label into the run names, BM_DynamicsApply/oversampling:1 and
// BM_DynamicsApply/oversampling:4. The peers table at the end spells out these same strings, so a
// changed label or argument must be changed there too.
BENCHMARK(BM_DynamicsApply)->Arg(1)->Arg(4)->ArgName("oversampling")->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_LimitApply(benchmark::State& state)
{
    LimitProcessor p; // 4x by default
    apply(state, p);
}
BENCHMARK(BM_LimitApply)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_TierloApply(benchmark::State& state)
{
    TierloProcessor p;
    // Argument 0 is the mixed phase run and 1 the linear phase run, as the peers table labels
    // them.
    p.setParameterValue(Tierlo::Phase, float(state.range(0)));
    apply(state, p);
}
BENCHMARK(BM_TierloApply)->Arg(0)->Arg(1)->ArgName("linear")->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

std::string raw()
{
    // Raw samples carry no header, so sox must be told encoding, width, rate and channel count.
    // These have to agree with the material's actual format, or the peers would process different
    // audio.
    return "-t raw -e floating-point -b 32 -r 48000 -c 2 '" + StereoMaterial::get().path + "'";
}

// The material as a WAV file for lv2apply, written once.
const std::string& wav()
{
    // The static initializer runs on the first call only, and a failure is remembered too: the
    // empty string stays, and every later LSP benchmark skips without trying sox again.
    static const std::string path = [] {
        const std::string p = StereoMaterial::get().sidecar(".wav");
        if (std::system(("sox " + raw() + " -b 32 '" + p + "'").c_str()) != 0)
            return std::string();
        return p;
    }();
    return path;
}

// The outer spaces let this sit directly between raw() and an effect name. The type is explicit
// because /dev/null has no extension from which sox could infer one.
const char* const soxNull = " -t raw -e floating-point -b 32 /dev/null ";

void BM_SoxCompand(benchmark::State& state)
{
    // Attack 10 ms, release 200 ms; -12 dB threshold at ratio 2.
    bench::runPeer(state, "sox " + raw() + soxNull + "compand 0.01,0.2 -90,-90,-12,-12,0,-6 0");
}
BENCHMARK(BM_SoxCompand)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_SoxMcompand(benchmark::State& state)
{
    // The escaped quotes reach the shell, so attack, release and transfer points arrive as one
    // argument per band. Three crossovers make four bands: below 200 Hz, 200 to 632.5, 632.5 to
    // 2000, and above.
    const std::string band = "\"0.001,0.1 -90,-90,-12,-12,0,-6\"";
    bench::runPeer(state, "sox " + raw() + soxNull + "mcompand " + band + " 200 " + band + " 632.5 " + band + " 2000 "
                              + band);
}
BENCHMARK(BM_SoxMcompand)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_FfmpegAlimiter(benchmark::State& state)
{
    // The limit is a linear amplitude: 20 * log10(0.891) is about -1 dB. Attack and release are in
    // milliseconds.
    bench::runPeer(state, "ffmpeg -v error -f f32le -ar 48000 -ac 2 -i '" + StereoMaterial::get().path
                              + "' -af alimiter=limit=0.891:attack=2:release=1000 -f null -");
}
BENCHMARK(BM_FfmpegAlimiter)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void lv2(benchmark::State& state, const std::string& uri)
{
    // The first call may convert the material, which happens before runPeer and so stays out of
    // the peer's time.
    if (wav().empty())
    {
        state.SkipWithError("sox could not write the WAV material");
        return;
    }
    const std::string out = wav() + ".out.wav";
    bench::runPeer(state, "lv2apply -i '" + wav() + "' -o '" + out + "' " + uri + " >/dev/null 2>&1");
    // Only the processed output is deleted; the input WAV stays for the other LSP benchmarks. A
    // missing output file is no error for remove.
    std::filesystem::remove(out);
}

void BM_LspCompressor(benchmark::State& state)
{
    lv2(state, "http://lsp-plug.in/plugins/lv2/compressor_stereo");
}
BENCHMARK(BM_LspCompressor)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_LspLimiter(benchmark::State& state)
{
    lv2(state, "http://lsp-plug.in/plugins/lv2/limiter_stereo");
}
BENCHMARK(BM_LspLimiter)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_LspMultiband(benchmark::State& state)
{
    lv2(state, "http://lsp-plug.in/plugins/lv2/mb_compressor_stereo");
}
BENCHMARK(BM_LspMultiband)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
} // namespace

namespace
{
// Each row gives a title, our benchmark, the peer's benchmark and a note on the peer's settings.
// The names are plain strings the compiler can't check, so renaming a benchmark function means
// editing its rows here.
const velk::bench::PeerReport peers({
    {"Dynamics at 1x vs LSP Compressor", "BM_DynamicsApply/oversampling:1", "BM_LspCompressor",
     "lv2apply, LSP Compressor Stereo defaults, WAV in and out"},
    {"Dynamics at 4x vs LSP Compressor", "BM_DynamicsApply/oversampling:4", "BM_LspCompressor",
     "lv2apply, LSP Compressor Stereo defaults, WAV in and out"},
    {"Dynamics at 1x vs sox compand", "BM_DynamicsApply/oversampling:1", "BM_SoxCompand",
     "compand 0.01,0.2 -90,-90,-12,-12,0,-6, raw float in, /dev/null out"},
    {"Limit at 4x vs LSP Limiter", "BM_LimitApply", "BM_LspLimiter", "lv2apply, LSP Limiter Stereo defaults"},
    {"Limit at 4x vs ffmpeg alimiter", "BM_LimitApply", "BM_FfmpegAlimiter",
     "alimiter limit=0.891 attack=2 release=1000, raw float in, null out"},
    {"Tierlo mixed phase vs LSP Multiband", "BM_TierloApply/linear:0", "BM_LspMultiband",
     "lv2apply, LSP Multiband Compressor Stereo defaults"},
    {"Tierlo linear phase vs LSP Multiband", "BM_TierloApply/linear:1", "BM_LspMultiband",
     "lv2apply, LSP Multiband Compressor Stereo defaults"},
    {"Tierlo linear phase vs sox mcompand", "BM_TierloApply/linear:1", "BM_SoxMcompand",
     "mcompand at 200, 632.5 and 2000 Hz, each 0.001,0.1 -90,-90,-12,-12,0,-6"},
});
} // namespace

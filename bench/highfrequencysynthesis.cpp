// High-frequency synthesis at 48 kHz stereo on one 10-minute file beside
// ffmpeg's aexciter (a subprocess in the same run, writing to the null
// muxer), and the spectral base alone at the same frame sizes.
#include <benchmark/benchmark.h>

#include "StereoMaterial.h"
#include "dsp/restoration/HighFrequencySynthesis.h"
#include "PeerReport.h"

#include <string>

using namespace velk::audio;
using velk::bench::StereoMaterial;

static void BM_FfmpegAexciter(benchmark::State& state)
{
    velk::bench::runPeer(state, "ffmpeg -v error -f f32le -ar 48000 -ac 2 -i '" + StereoMaterial::get().path +
                                    "' -af aexciter -f null -");
}
BENCHMARK(BM_FfmpegAexciter)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

static void BM_HighFrequencySynthesis(benchmark::State& state)
{
    HighFrequencySynthesis p;
    p.setFormat(velk::bench::materialFormat(), velk::bench::materialFormat());
    velk::bench::runOnMaterial(state, p);
}
BENCHMARK(BM_HighFrequencySynthesis)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

static void BM_SpectralIdentity512(benchmark::State& state)
{
    velk::bench::SpectralIdentity p(512, 128);
    p.setFormat(velk::bench::materialFormat(), velk::bench::materialFormat());
    velk::bench::runOnMaterial(state, p);
}
BENCHMARK(BM_SpectralIdentity512)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

namespace
{
const velk::bench::PeerReport peers({
    {"high-frequency synthesis vs ffmpeg aexciter", "BM_HighFrequencySynthesis", "BM_FfmpegAexciter",
     "ffmpeg -af aexciter (defaults) on the same 10 minutes of 48 kHz stereo float, null muxer, wall time (a "
     "subprocess)"},
    {"high-frequency synthesis vs the spectral base alone", "BM_HighFrequencySynthesis", "BM_SpectralIdentity512",
     "the spectral base with an identity hook at the same frame sizes"},
});
} // namespace

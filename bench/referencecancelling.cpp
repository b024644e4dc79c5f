// Reference cancelling at 48 kHz stereo on one 10-minute file, analysis off
// and on, beside the spectral base with an identity hook at the same sizes
// (FFT 4096, hop 2048).
#include <benchmark/benchmark.h>

#include "StereoMaterial.h"
#include "dsp/restoration/ReferenceCancelling.h"
#include "PeerReport.h"

using namespace velk::audio;

static void BM_SpectralIdentity4096(benchmark::State& state)
{
    velk::bench::SpectralIdentity p(4096, 2048);
    p.setFormat(velk::bench::materialFormat(), velk::bench::materialFormat());
    velk::bench::runOnMaterial(state, p);
}
BENCHMARK(BM_SpectralIdentity4096)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

static void BM_ReferenceCancelling(benchmark::State& state)
{
    ReferenceCancelling p;
    p.setParameterValue(ReferenceCancelling::AnalysisModeIndex, state.range(0) != 0 ? 1.0f : 0.0f);
    p.setFormat(velk::bench::materialFormat(), velk::bench::materialFormat());
    velk::bench::runOnMaterial(state, p);
}
BENCHMARK(BM_ReferenceCancelling)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

namespace
{
const velk::bench::PeerReport peers({
    {"reference cancelling vs the spectral base with an identity hook", "BM_ReferenceCancelling",
     "BM_SpectralIdentity4096", "the spectral base with an identity hook, FFT 4096, hop 2048, 10 minutes of 48 kHz "
     "stereo"},
});
} // namespace

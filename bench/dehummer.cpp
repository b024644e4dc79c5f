// Hum removal at 48 kHz stereo on one 10-minute file: the notch method with
// 6 harmonics beside sox's chained band-reject filters at the same
// harmonics (run as a subprocess in the same run, writing to the null file),
// then 96 harmonics and the sinusoid method.
#include <benchmark/benchmark.h>

#include "StereoMaterial.h"
#include "dsp/restoration/Dehummer.h"
#include "PeerReport.h"

#include <sstream>
#include <string>

using namespace velk::audio;

namespace
{
using velk::bench::StereoMaterial;

// Runs the shared stereo material block by block through a Dehummer, with the harmonic count and
// the method chosen by the caller, and runs sox over the same material from its file on disk.
// Every iteration builds and configures a new Dehummer, so no filter state carries over from the
// previous pass and the setup counts towards the time. The table at the end sets both six-harmonic
// runs against the one sox chain.
void runDehummer(benchmark::State& state, int harmonics, bool notch)
{
    const StereoMaterial& m = StereoMaterial::get();
    for (auto _ : state)
    {
        Dehummer d;
        d.setParameterValue(Dehummer::HarmonicsIndex, float(harmonics));
        d.setParameterValue(Dehummer::NotchFilterIndex, notch ? 1.0f : 0.0f);
        d.setFormat(velk::bench::materialFormat(), velk::bench::materialFormat());
        for (const Signal32& block : m.blocks)
            benchmark::DoNotOptimize(d.process(block, false));
    }
    velk::bench::setRealtime(state);
}
} // namespace

static void BM_SoxBandRejectChain6(benchmark::State& state)
{
    std::ostringstream command;
    // Raw input has no header, so sample type, rate and channel count must be given here and must
    // agree with the file.
    command << "sox -t raw -e floating-point -b 32 -r 48000 -c 2 '" << StereoMaterial::get().path << "' -n";
    for (int k = 1; k <= 6; ++k)
        command << " bandreject " << 50 * k << " 25q";
    velk::bench::runPeer(state, command.str());
}
// Wall time is needed because sox works in another process, whose CPU time is not part of this
// thread's.
BENCHMARK(BM_SoxBandRejectChain6)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

static void BM_DehummerNotch6(benchmark::State& state)
{
    runDehummer(state, 6, true);
}
BENCHMARK(BM_DehummerNotch6)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

static void BM_DehummerNotch96(benchmark::State& state)
{
    runDehummer(state, 96, true);
}
BENCHMARK(BM_DehummerNotch96)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

static void BM_DehummerSinusoids6(benchmark::State& state)
{
    runDehummer(state, 6, false);
}
BENCHMARK(BM_DehummerSinusoids6)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

static void BM_DehummerSinusoids96(benchmark::State& state)
{
    runDehummer(state, 96, false);
}
BENCHMARK(BM_DehummerSinusoids96)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

namespace
{
const velk::bench::PeerReport peers({
    {"hum removal, notch method, 6 harmonics vs sox's band-reject chain", "BM_DehummerNotch6", "BM_SoxBandRejectChain6",
     "sox -n output with bandreject 50k 25q for k = 1..6, 10 minutes of 48 kHz stereo float, wall time (a "
     "subprocess)"},
    {"hum removal, sinusoid method, 6 harmonics vs sox's band-reject chain", "BM_DehummerSinusoids6",
     "BM_SoxBandRejectChain6", "as above"},
});
} // namespace

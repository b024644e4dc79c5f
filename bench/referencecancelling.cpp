// Reference cancelling at 48 kHz stereo on one 10-minute file, analysis off
// and on, beside the spectral base with an identity hook at the same sizes
// (FFT 4096, hop 2048).
#include <benchmark/benchmark.h>

#include "StereoMaterial.h"
#include "dsp/restoration/ReferenceCancelling.h"

#include <mutex>

using namespace velk::audio;
using velk::bench::StereoMaterial;

namespace
{
class Identity : public BaseSpectralProcessor
{
public:
    bool setFormat(const AudioFormat& input, const AudioFormat& output) override
    {
        const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
        BaseAudioProcessor::setFormat(input, output);
        m_fftSize = 4096;
        m_frameLength = 4096;
        m_hopSize = 2048;
        generateWindows();
        reset();
        return true;
    }
    using BaseSpectralProcessor::process;
    std::list<ComplexSignal32> process(const ComplexSignal32& spectrum, const Signal32&, bool) override
    {
        return { spectrum };
    }
};

template <typename P>
void runAll(benchmark::State& state, P& p)
{
    const StereoMaterial& material = StereoMaterial::get(); // built outside the timing
    for (auto _ : state)
    {
        p.reset();
        for (const Signal32& block : material.blocks)
            benchmark::DoNotOptimize(p.process(block, false));
    }
    velk::bench::setRealtime(state);
}
} // namespace

static void BM_SpectralIdentity4096(benchmark::State& state)
{
    Identity p;
    p.setFormat(velk::bench::materialFormat(), velk::bench::materialFormat());
    runAll(state, p);
}
BENCHMARK(BM_SpectralIdentity4096)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

static void BM_ReferenceCancelling(benchmark::State& state)
{
    ReferenceCancelling p;
    p.setParameterValue(ReferenceCancelling::AnalysisModeIndex, state.range(0) != 0 ? 1.0f : 0.0f);
    p.setFormat(velk::bench::materialFormat(), velk::bench::materialFormat());
    runAll(state, p);
}
BENCHMARK(BM_ReferenceCancelling)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

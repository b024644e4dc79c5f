// High-frequency synthesis at 48 kHz stereo on one 10-minute file beside
// ffmpeg's aexciter (a subprocess in the same run, writing to the null
// muxer), and the spectral base alone at the same frame sizes.
#include <benchmark/benchmark.h>

#include "StereoMaterial.h"
#include "dsp/restoration/HighFrequencySynthesis.h"

#include <mutex>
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
    const StereoMaterial& material = StereoMaterial::get(); // built outside the timing
    for (auto _ : state)
    {
        p.reset();
        for (const Signal32& block : material.blocks)
            benchmark::DoNotOptimize(p.process(block, false));
    }
    velk::bench::setRealtime(state);
}
BENCHMARK(BM_HighFrequencySynthesis)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

namespace
{
class Identity : public BaseSpectralProcessor
{
public:
    bool setFormat(const AudioFormat& input, const AudioFormat& output) override
    {
        const std::lock_guard<std::recursive_mutex> lock(getProcessingLock());
        BaseAudioProcessor::setFormat(input, output);
        m_fftSize = 512;
        m_frameLength = 512;
        m_hopSize = 128;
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
} // namespace

static void BM_SpectralIdentity512(benchmark::State& state)
{
    Identity p;
    p.setFormat(velk::bench::materialFormat(), velk::bench::materialFormat());
    const StereoMaterial& material = StereoMaterial::get(); // built outside the timing
    for (auto _ : state)
    {
        p.reset();
        for (const Signal32& block : material.blocks)
            benchmark::DoNotOptimize(p.process(block, false));
    }
    velk::bench::setRealtime(state);
}
BENCHMARK(BM_SpectralIdentity512)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

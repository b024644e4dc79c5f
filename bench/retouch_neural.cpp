// Spectral retouch beside the region filter with the same band region, and
// the neural frame runners with a tiny pass-through model beside the same
// model calls made directly. 48 kHz stereo blocks of 2048 samples.
#include <benchmark/benchmark.h>

#include "core/files/MemoryStream.h"
#include "TinyModels.h"
#include "dsp/restoration/FilteringProcessor.h"
#include "dsp/restoration/NeuralProcessor.h"
#include "dsp/restoration/RetouchProcessor.h"
#include "PeerReport.h"

#include <random>

using namespace velk;
using namespace velk::audio;

namespace
{
constexpr double rate = 48000.0;
// One block is 2048 / 48000 s, about 42.7 ms, and holds four of the model's 512-sample hops.
constexpr int blockLength = 2048;

// The seed is fixed, so each processor gets the same samples.
Signal32 noiseBlock()
{
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    Signal32 s(2, blockLength);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < blockLength; ++i)
            s.getWritePointer(c)[i] = d(rng);
    return s;
}

// A closed rectangle from 1 to 4 kHz; the last point repeats the first. Its far edge, 2^40
// samples, is about 265 days at 48 kHz, so the blocks of a run stay inside the region. The shift
// needs the LL, as 1 << 40 does not fit an int.
TimeFrequencyGeometry band()
{
    TimeFrequencyGeometry g;
    g.startPath(0, 1000.0f);
    g.addLineTo(1LL << 40, 1000.0f);
    g.addLineTo(1LL << 40, 4000.0f);
    g.addLineTo(0, 4000.0f);
    g.addLineTo(0, 1000.0f);
    g.endPath();
    return g;
}

// Expects a processor whose format and parameters are already set. It adds the region, resets, and
// places processing at 0, where the region starts. Both region benchmarks go through here, so they
// differ only in the processor and its settings.
template <class P>
void runRegion(benchmark::State& state, P& p)
{
    p.setFilterGeometry(band());
    p.reset();
    p.setProcessingPosition(0);
    const Signal32 block = noiseBlock();
    for (auto _ : state)
        benchmark::DoNotOptimize(p.process(block, false));
    state.SetItemsProcessed(state.iterations() * blockLength);
    // Seconds of audio per second of measured time: 1000 iterations are 42.7 s of audio, so if
    // they take 0.5 s the counter shows about 85. The iteration count is read after the loop, when
    // it is final.
    state.counters["realtime_x"] = benchmark::Counter(double(state.iterations()) * blockLength / rate,
                                                      benchmark::Counter::kIsRate);
}

std::vector<std::uint8_t> passThroughModel()
{
    // The 2048 and 512 are the frame length and hop that BM_PassThroughModelDirect relies on, with
    // its 1025 bins and its division by 512; change them together.
    return velk::bench::stereoModel(rate, 2048, 512, 1).bytes("input");
}

template <class P>
void runNeural(benchmark::State& state)
{
    P p;
    const auto bytes = passThroughModel();
    // The model and its formats are put straight into the processor's members, and this comes
    // before setFormat, whose result decides whether the run is reported as an error. The model
    // formats equal the stream format, 48 kHz stereo.
    p.m_model.loadModel(std::make_shared<files::MemoryStream>(bytes.data(), int(bytes.size())), 0);
    p.m_modelInputFormat = AudioFormat(2, rate);
    p.m_modelOutputFormat = AudioFormat(2, rate);
    if (!p.setFormat(AudioFormat(2, rate), AudioFormat(2, rate)))
        state.SkipWithError("format refused");
    const Signal32 block = noiseBlock();
    for (auto _ : state)
        benchmark::DoNotOptimize(p.process(block, false));
    state.counters["realtime_x"] = benchmark::Counter(double(state.iterations()) * blockLength / rate,
                                                      benchmark::Counter::kIsRate);
}
} // namespace

static void BM_RegionFilter(benchmark::State& state)
{
    FilteringProcessor f;
    f.setFormat(AudioFormat(2, rate), AudioFormat(2, rate));
    runRegion(state, f);
}
BENCHMARK(BM_RegionFilter);

static void BM_Retouch(benchmark::State& state)
{
    RetouchProcessor r;
    r.setFormat(AudioFormat(2, rate), AudioFormat(2, rate));
    r.setParameterValue(RetouchProcessor::StrengthIndex, 100.0f);
    r.setParameterValue(RetouchProcessor::DirectionIndex, 1.0f);
    // Passes an empty signal, so this run has no reference samples to work from.
    r.setReferenceSignal(Signal32(), 500.0f);
    runRegion(state, r);
}
BENCHMARK(BM_Retouch);

static void BM_NeuralProcessor(benchmark::State& state)
{
    runNeural<NeuralProcessor>(state);
}
BENCHMARK(BM_NeuralProcessor);

static void BM_BandwidthRecovery(benchmark::State& state)
{
    // Measured with the same model and block as NeuralProcessor, but not paired with a peer in the
    // table below.
    runNeural<BandwidthRecovery>(state);
}
BENCHMARK(BM_BandwidthRecovery);

// The model calls alone: four per block of four hops.
static void BM_PassThroughModelDirect(benchmark::State& state)
{
    neural::NeuralModel m;
    const auto bytes = passThroughModel();
    m.loadModel(std::make_shared<files::MemoryStream>(bytes.data(), int(bytes.size())), 0);
    // 1025 bins are 2048 / 2 + 1, the half spectrum of a real 2048-sample frame, for two channels.
    // The values are constant and ready-made, so no transform is timed here.
    ComplexSignal32 spectrum(2, 1025, std::complex<float>(0.1f, 0.0f));
    std::vector<ComplexSignal32> frames;
    for (auto _ : state)
        for (int i = 0; i < blockLength / 512; ++i)
            benchmark::DoNotOptimize(m.process(spectrum, frames));
    state.counters["realtime_x"] = benchmark::Counter(double(state.iterations()) * blockLength / rate,
                                                      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PassThroughModelDirect);

namespace
{
// The names must match the benchmark functions above. The second pair shows what the frame runner
// costs on top of the bare model calls.
const velk::bench::PeerReport peers({
    {"spectral retouch vs the region filter on the same region", "BM_Retouch", "BM_RegionFilter",
     "the region filter with the same band region, 48 kHz stereo, 2048-sample blocks"},
    {"neural frame runner vs the same model calls made directly", "BM_NeuralProcessor", "BM_PassThroughModelDirect",
     "the tiny pass-through model's calls made directly"},
});
} // namespace

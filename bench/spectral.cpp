// Short-time spectral processing: the base with an identity hook and the
// region filter, against the bare transforms the same frames need.
#include "bench/StereoMaterial.h"
#include <benchmark/benchmark.h>

#include "core/dsp/FourierTransform.h"
#include "dsp/restoration/BaseSpectralProcessor.h"
#include "dsp/restoration/FilteringProcessor.h"
#include "bench/PeerReport.h"

#include <algorithm>
#include <mutex>
#include <random>
#include <vector>

using namespace velk::audio;

namespace
{
// Every rate in this benchmark is reckoned against this: one block of 2048 samples at 48,000 Hz
// lasts about 42.7 ms of audio.
constexpr double rate = 48000.0;
constexpr int blockLength = 2048;
constexpr int channels = 2;

AudioFormat stereo()
{
    AudioFormat f;
    f.sampleRate = rate;
    f.createDefaultChannelMapping(channels);
    return f;
}

// The fixed seed gives each benchmark the same noise on each run. The channels are filled one
// after the other from one generator, so they hold different samples.
Signal32 noiseBlock()
{
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    Signal32 s(channels, blockLength);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < blockLength; ++i)
            s.getWritePointer(c)[i] = d(rng);
    return s;
}

// Call it after the timing loop, when state.iterations() holds the final count, and only where one
// iteration handles exactly one block. Samples are counted per channel. 1000 iterations in one
// second make 2,048,000 samples, or about 42.7 times real time.
void setSamples(benchmark::State& state)
{
    state.SetItemsProcessed(int64_t(state.iterations()) * blockLength);
    state.counters["x realtime"] =
        benchmark::Counter(double(state.iterations()) * blockLength / rate, benchmark::Counter::kIsRate);
}
} // namespace

// The peer: forward and inverse transforms of the frames (four per block).
static void BM_BareTransforms(benchmark::State& state)
{
    FourierTransform fft;
    fft.allocate(2048);
    Signal32 frame = noiseBlock();
    // A real transform of 2048 points has 2048 / 2 + 1 = 1025 distinct bins.
    ComplexSignal32 spectrum(channels, 1025);
    Signal32 back(channels, 2048);
    // One iteration stands for one block: 2048 / 512 = 4 pairs of transforms, so setSamples can
    // count it like a processed block.
    for (auto _ : state)
        for (int k = 0; k < blockLength / 512; ++k)
        {
            fft.forwardReal(frame, spectrum);
            fft.inverseReal(spectrum, back);
            benchmark::DoNotOptimize(back.getReadPointer(0));
        }
    setSamples(state);
}
BENCHMARK(BM_BareTransforms);

static void BM_SpectralIdentity(benchmark::State& state)
{
    velk::bench::SpectralIdentity p(2048, 512, false);
    p.setFormat(stereo(), stereo());
    const Signal32 block = noiseBlock();
    for (auto _ : state)
        benchmark::DoNotOptimize(p.process(block, false));
    setSamples(state);
}
BENCHMARK(BM_SpectralIdentity);

// The same stream as BM_SpectralIdentity in blocks of changing lengths up to
// the estimate, a third of them shorter than 64 samples (gathered before they
// are queued).
static void BM_SpectralIdentityChangingBlocks(benchmark::State& state)
{
    velk::bench::SpectralIdentity p(2048, 512, false);
    // Equal to the longest entry of lengths below, so no block exceeds the estimate.
    p.setEstimatedBlockSize(512);
    p.setFormat(stereo(), stereo());
    const Signal32 source = noiseBlock();
    const int lengths[] = {512, 17, 300, 1, 480, 63, 257, 33, 511, 64, 128, 2, 140};
    std::vector<Signal32> blocks;
    int total = 0;
    // Every block copies the start of the noise, so no length may exceed the 2048 samples of
    // source. The copies are made ahead of the timing loop.
    for (const int n : lengths)
    {
        Signal32 b(channels, n);
        for (int c = 0; c < channels; ++c)
            std::copy_n(source.getReadPointer(c), n, b.getWritePointer(c));
        blocks.push_back(b);
        total += n;
    }
    for (auto _ : state)
        for (const Signal32& b : blocks)
            benchmark::DoNotOptimize(p.process(b, false));
    // setSamples would count 2048 samples per iteration, but one pass over the 13 blocks holds
    // 2508, about 52 ms of audio.
    state.counters["x realtime"] =
        benchmark::Counter(double(state.iterations()) * total / rate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SpectralIdentityChangingBlocks);

static void BM_RegionFilterBand(benchmark::State& state)
{
    FilteringProcessor f;
    f.setFormat(stereo(), stereo());
    TimeFrequencyGeometry band;
    // A closed rectangle from 1000 to 4000 Hz that returns to its first point before endPath. Its
    // far edge is at 2^40: a position growing by 2048 per block from 0 would need 2^29 blocks to
    // reach it.
    band.startPath(0, 1000.0f);
    band.addLineTo(1LL << 40, 1000.0f);
    band.addLineTo(1LL << 40, 4000.0f);
    band.addLineTo(0, 4000.0f);
    band.addLineTo(0, 1000.0f);
    band.endPath();
    f.setFilterGeometry(band);
    f.reset();
    f.setProcessingPosition(0);
    const Signal32 block = noiseBlock();
    for (auto _ : state)
        benchmark::DoNotOptimize(f.process(block, false));
    setSamples(state);
}
BENCHMARK(BM_RegionFilterBand);

namespace
{
// The counter name must equal the one the benchmarks set, or the comparison drops out of the peer
// line. Rates are compared because iterations differ in length (2508 samples against 2048); a peer
// at 1000 and ours at 400 give 2.5.
const velk::bench::PeerReport peers({
    {"spectral base with an identity hook vs its bare transforms", "BM_SpectralIdentity", "BM_BareTransforms",
     "forward and inverse FourierTransform of 2048 points, four per block", velk::bench::Measure::rate("x realtime")},
    {"spectral base over changing and short blocks vs its bare transforms", "BM_SpectralIdentityChangingBlocks",
     "BM_BareTransforms", "as above", velk::bench::Measure::rate("x realtime")},
    {"region filter vs the bare transforms", "BM_RegionFilterBand", "BM_BareTransforms", "as above",
     velk::bench::Measure::rate("x realtime")},
});
} // namespace

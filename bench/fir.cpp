// Latency-free convolution with a 3 s stereo response at 48 kHz: FirFilter
// beside JUCE's dsp::Convolution on the same response and blocks, in its
// default uniform zero-latency mode and in its non-uniform partitioned mode
// (zero latency too; head partitions of 256, 1024 and 4096 samples, the
// best of which is the peer to beat), the stronger peer for long responses. The counter "rtf" is seconds of audio processed per second.

#include "core/dsp/FirFilter.h"
#include "PeerReport.h"

#include <juce_dsp/juce_dsp.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <random>
#include <thread>

using velk::audio::FirFilter;
using velk::audio::Signal32;

namespace
{
// Times how much audio two convolution engines get through with one shared stereo response and the
// same noise input, so that runs differ by engine, mode and block size. The response comes from
// response(), built on first use and then reused by both benchmarks. Each benchmark sets up and
// processes untimed blocks first, then times passes of kSamplesPerIteration samples. Both end in
// setRate, which turns the iteration count into the counter that the table at the end compares.
constexpr double kRate = 48000.0;
constexpr int kResponseLength = 3 * 48000;
// Audio per benchmark iteration: a few periods of the largest partition.
constexpr int kSamplesPerIteration = 4 * 65536;

// Gaussian noise under an exponential envelope that falls to 1/e after decaySeconds. With 0.6 s
// that is 28,800 samples, so the 3 s response ends near e^-5, about 0.7 %. The callers that pass
// 1e9f get an envelope that stays at 1, that is, steady noise. One generator fills the channels in
// turn, so they differ from each other, while an equal seed repeats the same signal.
Signal32 decayingNoise(int channels, int length, unsigned seed, float decaySeconds)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> dist(0.0f, 0.1f);
    Signal32 s(channels, length);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            s.getWritePointer(c)[i] =
                dist(rng) * std::exp(-static_cast<float>(i) / (decaySeconds * static_cast<float>(kRate)));
    return s;
}

const Signal32& response()
{
    static const Signal32 ir = decayingNoise(2, kResponseLength, 7, 0.6f);
    return ir;
}

// Call it after the timed loop, when iterations() holds the final count. It counts exactly 262,144
// samples (about 5.46 s) per iteration, which holds because 64, 512 and 4096 divide that number; a
// block size that does not would process more than is counted.
void setRate(benchmark::State& state)
{
    state.counters["rtf"] = benchmark::Counter(static_cast<double>(state.iterations()) * kSamplesPerIteration / kRate,
                                               benchmark::Counter::kIsRate);
}

void velkFirFilter(benchmark::State& state)
{
    const int block = static_cast<int>(state.range(0));
    FirFilter filter(response());
    filter.updateBlockSize(block);
    const Signal32 input = decayingNoise(2, block, 3, 1e9f);
    // Untimed calls, so that what the first calls cost stays out of the measurement.
    for (int i = 0; i < 200; ++i)
        filter.process(input);
    for (auto _ : state)
        for (int done = 0; done < kSamplesPerIteration; done += block)
        {
            const Signal32 out = filter.process(input);
            benchmark::DoNotOptimize(out.getReadPointer(0));
        }
    setRate(state);
}

void juceConvolution(benchmark::State& state, bool nonUniform)
{
    const int block = static_cast<int>(state.range(0));
    // Only the branch taken is evaluated: the uniform runs are registered with one argument, and
    // range(1) does not exist for them.
    juce::dsp::Convolution convolution =
        nonUniform ? juce::dsp::Convolution(juce::dsp::Convolution::NonUniform{static_cast<int>(state.range(1))})
                   : juce::dsp::Convolution();
    convolution.prepare({kRate, static_cast<juce::uint32>(block), 2});
    juce::AudioBuffer<float> ir(2, kResponseLength);
    for (int c = 0; c < 2; ++c)
        ir.copyFrom(c, 0, response().getReadPointer(c), kResponseLength);
    // The buffer is moved in, hence the copy of the shared response above. Without trimming or
    // normalising, and at the rate given to prepare, the response keeps its length and gain, and
    // the length is what the wait below looks for.
    convolution.loadImpulseResponse(std::move(ir), kRate, juce::dsp::Convolution::Stereo::yes,
                                    juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);

    const Signal32 source = decayingNoise(2, block, 3, 1e9f);
    juce::AudioBuffer<float> buffer(2, block);
    // Processing replaces the buffer's contents, so without a refill the output of one block would
    // become the input of the next.
    auto refill = [&] {
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom(c, 0, source.getReadPointer(c), block);
    };
    // The response is installed asynchronously: process until it is active.
    for (int tries = 0; tries < 2000 && convolution.getCurrentIRSize() != kResponseLength; ++tries)
    {
        refill();
        juce::dsp::AudioBlock<float> audio(buffer);
        convolution.process(juce::dsp::ProcessContextReplacing<float>(audio));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The wait gives up after 2,000 tries of at least 5 ms, some ten seconds. This check then
    // skips the run, so that no figure comes from a response that is not loaded or from a mode
    // with latency.
    if (convolution.getCurrentIRSize() != kResponseLength || convolution.getLatency() != 0)
    {
        state.SkipWithError("JUCE convolution did not load the response with zero latency");
        return;
    }
    for (auto _ : state)
        for (int done = 0; done < kSamplesPerIteration; done += block)
        {
            refill();
            juce::dsp::AudioBlock<float> audio(buffer);
            convolution.process(juce::dsp::ProcessContextReplacing<float>(audio));
            benchmark::DoNotOptimize(buffer.getReadPointer(0));
        }
    setRate(state);
}
} // namespace

BENCHMARK(velkFirFilter)->Arg(64)->Arg(512)->Arg(4096)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(juceConvolution, uniform, false)
    ->Arg(64)
    ->Arg(512)
    ->Arg(4096)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(juceConvolution, non_uniform, true)
    ->ArgsProduct({{64, 512, 4096}, {256, 1024, 4096}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

namespace
{
using velk::bench::Measure;
// Benchmarks are named here by strings, which the compiler does not check: rename a function, a
// capture or the order of its arguments, and these must follow. The star stands for the head size,
// the second argument.
const velk::bench::PeerReport peers({
    {"3 s stereo convolution vs JUCE's uniform dsp::Convolution", "velkFirFilter", "juceConvolution/uniform",
     "juce::dsp::Convolution, uniform zero-latency mode, the same response and blocks", Measure::rate("rtf")},
    {"3 s stereo convolution, blocks of 64, vs the best non-uniform dsp::Convolution", "velkFirFilter/64",
     "juceConvolution/non_uniform/64/*", "juce::dsp::Convolution NonUniform, head 256, 1024 or 4096 (the fastest)",
     Measure::rate("rtf")},
    {"the same, blocks of 512", "velkFirFilter/512", "juceConvolution/non_uniform/512/*", "as above",
     Measure::rate("rtf")},
    {"the same, blocks of 4096", "velkFirFilter/4096", "juceConvolution/non_uniform/4096/*", "as above",
     Measure::rate("rtf")},
});
} // namespace

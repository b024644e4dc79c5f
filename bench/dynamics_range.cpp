// The dynamics algorithms at 48 kHz stereo in 512-sample blocks, beside
// their peers in the same run: LV2 plug-ins hosted through
// JuceProcessorWrapper (LSP Compressor, Limiter and Multiband Compressor
// Stereo, ZaMultiCompX2, x42-dpl, x42 phaserotate; the LSP compressor also
// at 192 kHz between 4x converters, beside the compressor's own 4x
// oversampling) and libsox's compand,
// mcompand and dither -s. The counter "rtf" is seconds of audio processed
// per second of CPU time.

#include "dsp/dynamics/Dithering.h"
#include "dsp/dynamics/Dynamics.h"
#include "dsp/dynamics/Limiter.h"
#include "dsp/dynamics/Oversampler.h"
#include "dsp/dynamics/PhaseRotation.h"
#include "dsp/dynamics/Tierlo.h"

#include "HostedPeers.h"
#include "InTurns.h"
#include "PeerReport.h"
#include "support/SoxChain.h"

#include <benchmark/benchmark.h>
#include <sox.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

using namespace velk::audio;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr int kBlocks = 400; // about 4.3 s of audio per iteration

const std::vector<Signal32>& blocks()
{
    static const std::vector<Signal32> all = [] {
        std::mt19937 rng(3);
        std::normal_distribution<float> g(0.0f, 0.25f);
        std::vector<Signal32> out;
        for (int b = 0; b < kBlocks; ++b)
        {
            Signal32 s(2, kBlock);
            const float level = (b / 40) % 2 == 0 ? 1.0f : 0.1f;
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < kBlock; ++i)
                    s.getWritePointer(c)[i] = g(rng) * level;
            out.push_back(s);
        }
        return out;
    }();
    return all;
}

void setRealTimeFactor(benchmark::State& state)
{
    state.counters["rtf"] = benchmark::Counter(static_cast<double>(kBlocks) * kBlock / kRate,
                                               benchmark::Counter::kIsIterationInvariantRate);
}

template <typename Processor>
void runSingle(benchmark::State& state, Processor& p)
{
    const auto& in = blocks();
    Signal32 kept;
    for (auto _ : state)
        for (const auto& b : in)
        {
            kept = p.process(b, false);
            benchmark::DoNotOptimize(kept);
        }
    setRealTimeFactor(state);
}

// The same audio in blocks of 480 samples (10 ms), which straddle the
// default 512-sample partitions.
constexpr int kSliced = 480;
const std::vector<Signal32>& slicedBlocks()
{
    static const std::vector<Signal32> sliced = [] {
        const int total = kBlocks * kBlock;
        std::vector<Signal32> out;
        for (int at = 0; at + kSliced <= total; at += kSliced)
        {
            Signal32 s(2, kSliced);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < kSliced; ++i)
                    s.getWritePointer(c)[i] = blocks()[size_t((at + i) / kBlock)].getReadPointer(c)[(at + i) % kBlock];
            out.push_back(s);
        }
        return out;
    }();
    return sliced;
}

void setSlicedRealTimeFactor(benchmark::State& state)
{
    state.counters["rtf"] = benchmark::Counter(static_cast<double>(slicedBlocks().size()) * kSliced / kRate,
                                               benchmark::Counter::kIsIterationInvariantRate);
}

// The compressor's settings here: oversampling, a side-chain high-pass,
// threshold -24 dB, ratio 4.
void setUpCompressor(Dynamics& d, int factor)
{
    d.setParameterValue(Dynamics::Oversampling, static_cast<float>(factor));
    d.setParameterValue(Dynamics::EnableLowCut, 1.0f);
    d.setParameterValue(Dynamics::ThresholdLevel, -24.0f);
    d.setParameterValue(Dynamics::Ratio, 4.0f);
    d.setFormat(AudioFormat(2, kRate), AudioFormat(2, kRate));
}

// One block through the compressor (inputs holds one signal).
void compress(Dynamics& d, const Signal32& block, std::vector<Signal32>& inputs, std::vector<Signal32>& outputs)
{
    inputs[0] = block;
    d.process(inputs, outputs, false);
    benchmark::DoNotOptimize(outputs);
}

// sliced 1: in 480-sample blocks, not announced to the compressor.
void BM_Compressor(benchmark::State& state)
{
    const bool sliced = state.range(1) != 0;
    Dynamics d;
    setUpCompressor(d, static_cast<int>(state.range(0)));
    std::vector<Signal32> inputs(1), outputs;
    for (auto _ : state)
        for (const auto& b : sliced ? slicedBlocks() : blocks())
            compress(d, b, inputs, outputs);
    if (sliced)
        setSlicedRealTimeFactor(state);
    else
        setRealTimeFactor(state);
}
BENCHMARK(BM_Compressor)->ArgsProduct({{1, 4}, {0, 1}})->ArgNames({"factor", "sliced"})->Unit(benchmark::kMillisecond);

void BM_Limiter(benchmark::State& state)
{
    Limiter l;
    l.setParameterValue(Limiter::Oversampling, static_cast<float>(state.range(0)));
    l.setParameterValue(Limiter::InputLevel, 12.0f);
    l.setFormat(AudioFormat(2, kRate), AudioFormat(2, kRate));
    runSingle(state, l);
}
BENCHMARK(BM_Limiter)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

// The multiband compressor in a phase mode (1 linear, 0 mixed), told the
// block length when announced is positive.
std::unique_ptr<Tierlo> multiband(int64_t phase, int announced)
{
    auto t = std::make_unique<Tierlo>();
    t->setParameterValue(Tierlo::Phase, static_cast<float>(phase));
    if (announced > 0)
        t->setEstimatedBlockSize(announced);
    t->setFormat(AudioFormat(2, kRate), AudioFormat(2, kRate));
    return t;
}

void BM_Multiband(benchmark::State& state)
{
    runSingle(state, *multiband(state.range(0), 0));
}
// 1 linear phase, 0 mixed phase.
BENCHMARK(BM_Multiband)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// Blocks of 480 unannounced (announced 0), so that the convolvers follow
// them, and announced (1).
void BM_Multiband480(benchmark::State& state)
{
    const auto t = multiband(state.range(0), state.range(1) != 0 ? kSliced : 0);
    Signal32 kept;
    for (auto _ : state)
        for (const auto& b : slicedBlocks())
        {
            kept = t->process(b, false);
            benchmark::DoNotOptimize(kept);
        }
    setSlicedRealTimeFactor(state);
}
BENCHMARK(BM_Multiband480)
    ->ArgsProduct({{1, 0}, {0, 1}})
    ->ArgNames({"linear", "announced"})
    ->Unit(benchmark::kMillisecond);

void BM_PhaseRotation(benchmark::State& state)
{
    PhaseRotation p;
    p.setParameterValue(PhaseRotation::Mode, static_cast<float>(state.range(0)));
    p.setParameterValue(PhaseRotation::FirstRotation, 40.0f);
    p.setFormat(AudioFormat(2, kRate), AudioFormat(2, kRate));
    runSingle(state, p);
}
// 1 fixed, 0 adaptive.
BENCHMARK(BM_PhaseRotation)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_Dither16(benchmark::State& state)
{
    Dithering d;
    d.setParameterValue(Dithering::FilterLength, static_cast<float>(state.range(0)) / 10.0f);
    d.setFormat(AudioFormat(2, kRate), AudioFormat(2, kRate));
    runSingle(state, d);
}
// Filter length in tenths of a millisecond: 0.2 ms and the default 1 ms.
BENCHMARK(BM_Dither16)->Arg(2)->Arg(10)->Unit(benchmark::kMillisecond);

// One block in which "Oversampling" (compressor, limiter) or "Look-ahead
// time" (limiter) changed, so the converters and filters are rebuilt.
void BM_RebuildBlock(benchmark::State& state)
{
    const int which = static_cast<int>(state.range(0));
    Dynamics d;
    Limiter l;
    d.setFormat(AudioFormat(2, kRate), AudioFormat(2, kRate));
    l.setFormat(AudioFormat(2, kRate), AudioFormat(2, kRate));
    std::vector<Signal32> inputs{blocks()[0]}, outputs;
    int toggle = 0;
    for (auto _ : state)
    {
        toggle ^= 1;
        if (which == 0)
        {
            d.setParameterValue(Dynamics::Oversampling, toggle ? 4.0f : 2.0f);
            d.process(inputs, outputs, false);
        }
        else if (which == 1)
        {
            l.setParameterValue(Limiter::Oversampling, toggle ? 4.0f : 2.0f);
            benchmark::DoNotOptimize(l.process(blocks()[0], false));
        }
        else
        {
            l.setParameterValue(Limiter::LookAheadTime, toggle ? 7.5f : 10.0f);
            benchmark::DoNotOptimize(l.process(blocks()[0], false));
        }
    }
}
// 0 compressor oversampling, 1 limiter oversampling, 2 limiter look-ahead.
BENCHMARK(BM_RebuildBlock)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// One block in which a side-chain equaliser setting changed, so the filter is
// designed again. path 0: into the prepared spare filter; 1: a new filter
// built from allocated responses (the earlier way); 2: no change (the block
// alone).
void BM_SideChainRedesignBlock(benchmark::State& state)
{
    const int path = static_cast<int>(state.range(1));
    Dynamics d;
    d.setAllocatingRedesign(path == 1);
    d.setParameterValue(Dynamics::EnablePeak, 1.0f);
    d.setParameterValue(Dynamics::PeakGain, 6.0f);
    setUpCompressor(d, static_cast<int>(state.range(0)));
    std::vector<Signal32> inputs(1), outputs;
    for (const auto& b : blocks())
        compress(d, b, inputs, outputs);
    int toggle = 0;
    for (auto _ : state)
    {
        toggle ^= 1;
        if (path != 2)
            d.setParameterValue(Dynamics::PeakFrequency, toggle ? 1500.0f : 1000.0f);
        compress(d, blocks()[static_cast<size_t>(toggle)], inputs, outputs);
    }
}
BENCHMARK(BM_SideChainRedesignBlock)
    ->ArgsProduct({{1, 4}, {0, 1, 2}})
    ->ArgNames({"factor", "path"})
    ->Unit(benchmark::kMicrosecond);

// Hosted peers -------------------------------------------------------------

// sliced: the peer in blocks of 480 samples (announced to it, as a host
// does), else 512.
void runPeer(benchmark::State& state, const std::string& uri,
             const std::vector<std::pair<std::string, std::string>>& values, bool sliced = false)
{
    std::string error;
    auto wrapper = velk::bench::HostedPeers::open(uri, 2, kRate, sliced ? kSliced : kBlock, error);
    if (!wrapper || !velk::bench::HostedPeers::set(*wrapper, values, error))
    {
        state.SkipWithError(error.c_str());
        return;
    }
    const auto& in = sliced ? slicedBlocks() : blocks();
    for (const auto& b : in) // settle parameter smoothing and set-up
        benchmark::DoNotOptimize(wrapper->process(b, false));
    Signal32 kept;
    for (auto _ : state)
        for (const auto& b : in)
        {
            kept = wrapper->process(b, false);
            benchmark::DoNotOptimize(kept);
        }
    if (sliced)
        setSlicedRealTimeFactor(state);
    else
        setRealTimeFactor(state);
}

// LSP Compressor Stereo with the compressor's settings: threshold -24 dB,
// ratio 4, a 12 dB/oct. side-chain high-pass at 200 Hz, peak detection.
const char* const kLspCompressor = "http://lsp-plug.in/plugins/lv2/compressor_stereo";
const std::vector<std::pair<std::string, std::string>> kLspCompressorSettings = {
    {"Attack threshold", "0.0631"},
    {"Ratio", "4"},
    {"Sidechain mode", "Peak"},
    {"High-pass filter mode", "12 dB/oct"},
    {"High-pass filter frequency", "200"}};

void BM_LspCompressor(benchmark::State& state)
{
    runPeer(state, kLspCompressor, kLspCompressorSettings, state.range(0) != 0);
}
// block480 1: in 480-sample blocks.
BENCHMARK(BM_LspCompressor)->Arg(0)->Arg(1)->ArgName("block480")->Unit(benchmark::kMillisecond);

// The like-for-like peer of the compressor at 4x oversampling: the same LSP
// compressor hosted at 192 kHz (2048-sample blocks) between the 4x up- and
// down-converters that the compressor itself uses, so both sides pay for the
// conversion and compress four times the samples.
void BM_LspCompressorOversampled4x(benchmark::State& state)
{
    constexpr int factor = 4;
    std::string error;
    auto wrapper = velk::bench::HostedPeers::open(kLspCompressor, 2, factor * kRate, factor * kBlock, error);
    if (!wrapper || !velk::bench::HostedPeers::set(*wrapper, kLspCompressorSettings, error))
    {
        state.SkipWithError(error.c_str());
        return;
    }
    Oversampler up, down;
    up.prepare(Oversampler::Up, 2, factor, kBlock);
    down.prepare(Oversampler::Down, 2, factor, factor * kBlock);
    Signal32 high, low;
    const auto run = [&](const Signal32& b) {
        up.process(b, high);
        const Signal32 compressed = wrapper->process(high, false);
        down.process(compressed, low);
        benchmark::DoNotOptimize(low);
    };
    for (const auto& b : blocks())
        run(b);
    for (auto _ : state)
        for (const auto& b : blocks())
            run(b);
    setRealTimeFactor(state);
}
BENCHMARK(BM_LspCompressorOversampled4x)->Unit(benchmark::kMillisecond);

void BM_LspLimiter4x(benchmark::State& state)
{
    runPeer(state, "http://lsp-plug.in/plugins/lv2/limiter_stereo",
            {{"Input gain", "3.98"}, {"Oversampling", "Full x4(2L)"}});
}
BENCHMARK(BM_LspLimiter4x)->Unit(benchmark::kMillisecond);

// x42-dpl's true-peak mode oversamples by four.
void BM_X42Dpl(benchmark::State& state)
{
    runPeer(state, "http://gareus.org/oss/lv2/dpl#stereo", {{"Input Gain", "12"}, {"True Peak", "1"}});
}
BENCHMARK(BM_X42Dpl)->Unit(benchmark::kMillisecond);

// Four bands split at 200, 632 and 2000 Hz as the multiband defaults.
void BM_LspMultiband(benchmark::State& state)
{
    runPeer(state, "http://lsp-plug.in/plugins/lv2/mb_compressor_stereo",
            {{"Compression band enable 1", "1"},
             {"Split frequency 1", "200"},
             {"Compression band enable 2", "1"},
             {"Split frequency 2", "632"},
             {"Compression band enable 3", "1"},
             {"Split frequency 3", "2000"}});
}
BENCHMARK(BM_LspMultiband)->Unit(benchmark::kMillisecond);

void BM_ZaMultiCompX2(benchmark::State& state)
{
    runPeer(state, "urn:zamaudio:ZaMultiCompX2", {}, state.range(0) != 0);
}
BENCHMARK(BM_ZaMultiCompX2)->Arg(0)->Arg(1)->ArgName("block480")->Unit(benchmark::kMillisecond);

void BM_X42PhaseRotate(benchmark::State& state)
{
    runPeer(state, "http://gareus.org/oss/lv2/phaserotate#stereo", {{"Angle Left", "40"}, {"Angle Right", "40"}});
}
BENCHMARK(BM_X42PhaseRotate)->Unit(benchmark::kMillisecond);

// Ours and a hosted peer timed in turns over the same audio (one turn each
// over the whole material), so that a machine whose load drifts slows both
// alike: "ratio" is our time over the peer's, below 1 when we are faster.
template <typename Ours>
void inTurnsWithPeer(benchmark::State& state, Ours&& ours, const std::string& uri,
                     const std::vector<std::pair<std::string, std::string>>& values, bool sliced)
{
    std::string error;
    auto wrapper = velk::bench::HostedPeers::open(uri, 2, kRate, sliced ? kSliced : kBlock, error);
    if (!wrapper || !velk::bench::HostedPeers::set(*wrapper, values, error))
    {
        state.SkipWithError(error.c_str());
        return;
    }
    const auto& in = sliced ? slicedBlocks() : blocks();
    Signal32 kept;
    const auto peer = [&] {
        for (const auto& b : in)
        {
            kept = wrapper->process(b, false);
            benchmark::DoNotOptimize(kept);
        }
    };
    const auto mine = [&] {
        for (const auto& b : in)
            ours(b);
    };
    mine();
    peer();
    velk::bench::inTurns<std::milli>(state, "ours_ms", "peer_ms", mine, peer);
}

// The multiband compressor beside ZaMultiCompX2 in turns; block480 1: both
// in 480-sample blocks, not announced to ours.
void BM_MultibandVsZaMultiCompX2InTurns(benchmark::State& state)
{
    const bool sliced = state.range(1) != 0;
    const auto t = multiband(state.range(0), sliced ? 0 : kBlock);
    Signal32 kept;
    inTurnsWithPeer(
        state,
        [&](const Signal32& b) {
            kept = t->process(b, false);
            benchmark::DoNotOptimize(kept);
        },
        "urn:zamaudio:ZaMultiCompX2", {}, sliced);
}
BENCHMARK(BM_MultibandVsZaMultiCompX2InTurns)
    ->ArgsProduct({{1, 0}, {0, 1}})
    ->ArgNames({"linear", "block480"})
    ->Unit(benchmark::kMillisecond);

// The compressor with its side-chain filter beside LSP Compressor Stereo in
// turns, in 480-sample blocks not announced to ours.
void BM_Compressor480VsLspInTurns(benchmark::State& state)
{
    Dynamics d;
    setUpCompressor(d, 1);
    std::vector<Signal32> inputs(1), outputs;
    inTurnsWithPeer(
        state, [&](const Signal32& b) { compress(d, b, inputs, outputs); },
        kLspCompressor, kLspCompressorSettings, true);
}
BENCHMARK(BM_Compressor480VsLspInTurns)->Unit(benchmark::kMillisecond);

// libsox -------------------------------------------------------------------

void runSox(benchmark::State& state, const std::vector<std::vector<const char*>>& effects, unsigned outputBits = 32)
{
    velk::bench::runSoxChain(state, blocks(), kRate, kBlock, effects, outputBits);
    setRealTimeFactor(state);
}

void BM_SoxCompand(benchmark::State& state)
{
    runSox(state, {{"compand", "0.01,0.2", "6:-24,-24,0,-18", "0", "-90", "0.005"}});
}
BENCHMARK(BM_SoxCompand)->Unit(benchmark::kMillisecond);

void BM_SoxMcompand(benchmark::State& state)
{
    runSox(state, {{"mcompand", "0.001,0.1 6:-24,-24,0,-18", "200", "0.001,0.1 6:-24,-24,0,-18", "632",
                    "0.001,0.1 6:-24,-24,0,-18", "2000", "0.001,0.1 6:-24,-24,0,-18"}});
}
BENCHMARK(BM_SoxMcompand)->Unit(benchmark::kMillisecond);

void BM_SoxDitherShaped(benchmark::State& state)
{
    runSox(state, {{"dither", "-s"}}, 16);
}
BENCHMARK(BM_SoxDitherShaped)->Unit(benchmark::kMillisecond);

using velk::bench::Measure;
const velk::bench::PeerReport peers({
    {"compressor vs sox compand", "BM_Compressor/factor:1", "BM_SoxCompand",
     "libsox compand 0.01,0.2 6:-24,-24,0,-18 0 -90 0.005 in a stereo chain, 32-bit samples, 1024-sample buffers",
     Measure::rate("rtf")},
    {"compressor vs LSP Compressor Stereo in turns (480-sample blocks)", "BM_Compressor480VsLspInTurns", "",
     "LSP compressor_stereo LV2 hosted: threshold 0.0631, ratio 4, peak side chain, 12 dB/oct. high-pass at 200 Hz",
     Measure::ratioCounter("ratio")},
    {"compressor vs LSP Compressor Stereo", "BM_Compressor/factor:1/sliced:0", "BM_LspCompressor/block480:0",
     "LSP compressor_stereo as above, 512-sample blocks", Measure::rate("rtf")},
    {"compressor at 4x vs LSP compressor between 4x converters", "BM_Compressor/factor:4/sliced:0",
     "BM_LspCompressorOversampled4x", "LSP compressor_stereo as above at 192 kHz between our 4x converters",
     Measure::rate("rtf")},
    {"limiter at 4x vs LSP Limiter Stereo", "BM_Limiter/4", "BM_LspLimiter4x",
     "LSP limiter_stereo LV2: input gain 3.98, oversampling Full x4(2L)", Measure::rate("rtf")},
    {"limiter at 4x vs x42-dpl", "BM_Limiter/4", "BM_X42Dpl", "x42-dpl stereo LV2: input gain 12, true peak on",
     Measure::rate("rtf")},
    {"multiband vs ZaMultiCompX2 in turns", "BM_MultibandVsZaMultiCompX2InTurns", "",
     "ZaMultiCompX2 LV2 at its defaults, hosted", Measure::ratioCounter("ratio")},
    {"multiband vs LSP Multiband Compressor Stereo", "BM_Multiband", "BM_LspMultiband",
     "LSP mb_compressor_stereo LV2: bands split at 200, 632 and 2000 Hz", Measure::rate("rtf")},
    {"multiband vs sox mcompand", "BM_Multiband", "BM_SoxMcompand",
     "libsox mcompand, four bands at 200/632/2000 Hz, each 0.001,0.1 6:-24,-24,0,-18", Measure::rate("rtf")},
    {"phase rotation (fixed) vs x42 phaserotate", "BM_PhaseRotation/1", "BM_X42PhaseRotate",
     "x42 phaserotate stereo LV2: both angles 40", Measure::rate("rtf")},
    {"dither to 16 bits vs sox dither -s", "BM_Dither16", "BM_SoxDitherShaped",
     "libsox dither -s towards 16 bits in a stereo chain", Measure::rate("rtf")},
});
} // namespace

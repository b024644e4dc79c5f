// Real-time factors at 48 kHz stereo in 512-sample blocks of the dynamics
// algorithms beside their peers in the same run:
// - the twelve-band equalizer in each phase mode (and with both analyzers on,
//   their panel's analysis timed apart) beside the LSP x16 stereo parametric
//   equalizer in FIR mode, hosted through
//   JuceProcessorWrapper; also with the default partition layout, which the
//   convolvers keep while the block length is unknown, and with stages
//   without paired transforms;
// - the slowest block of a redesign of the equalizer at 48, 96 and 192 kHz,
//   with one band or every band changed, made in steps over blocks beside
//   the whole design in one block (the budget of a 512-sample block is
//   10.67, 5.33 and 2.67 ms);
// - convolution with a 3 s stereo response in matrix processing beside
//   zita-convolver (process CPU time, its threads included);
// - the emphasis filter beside zita-convolver with its response as 2048
//   taps and sox's riaa (libsox), also in turns with riaa;
// - offset removal beside sox's dcshift; LatencyHandler around a gain beside
//   the gain alone.
// The counter "rtf" is seconds of audio processed per second of CPU time.

#include "core/audio/BaseAudioProcessor.h"
#include "core/dsp/FirFilter.h"
#include "dsp/dynamics/Convolution.h"
#include "dsp/dynamics/FirEqualizer.h"
#include "dsp/dynamics/LatencyHandler.h"
#include "dsp/dynamics/RemoveOffset.h"
#include "dsp/dynamics/Spindra.h"
#include "HostedPeer.h"
#include "InTurns.h"
#include "PeerReport.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <benchmark/benchmark.h>
#include <sox.h>
#include <zita-convolver.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace velk;
using namespace velk::audio;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr int kChannels = 2;

Signal32 noiseBlock(int channels, int length, unsigned seed, float level = 0.25f)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> dist(0.0f, level);
    Signal32 s(channels, length);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            s.getWritePointer(c)[i] = dist(rng);
    return s;
}

const std::vector<Signal32>& inputBlocks()
{
    static const std::vector<Signal32> blocks = [] {
        std::vector<Signal32> out;
        for (unsigned i = 0; i < 32; ++i)
            out.push_back(noiseBlock(kChannels, kBlock, 100 + i));
        return out;
    }();
    return blocks;
}

void setRate(benchmark::State& state, int64_t samples, double rate = kRate)
{
    state.counters["rtf"] = benchmark::Counter(double(samples) / rate, benchmark::Counter::kIsRate);
}

void runProcessor(benchmark::State& state, BaseAudioProcessor& p)
{
    const auto& blocks = inputBlocks();
    for (int i = 0; i < 64; ++i)
        benchmark::DoNotOptimize(p.process(blocks[size_t(i) % blocks.size()], false));
    size_t k = 0;
    for (auto _ : state)
    {
        const Signal32 out = p.process(blocks[k++ % blocks.size()], false);
        benchmark::DoNotOptimize(out.getReadPointer(0));
    }
    setRate(state, int64_t(state.iterations()) * kBlock);
}

// blockKnown: the block length (blockLength) is announced, which sizes the
// convolvers' uniform partitions; without it they start at 512 samples and
// follow the blocks seen. The bands take turns on both channels, mid, side,
// left and right, or with bothChannels all act on both.
std::shared_ptr<FirEqualizer> twelveBands(int phase, double rate = kRate, bool blockKnown = true, bool paired = true,
                                          int blockLength = kBlock, bool bothChannels = false)
{
    auto eq = std::make_shared<FirEqualizer>();
    eq->setPairedTransforms(paired);
    eq->setParameterValue(FirEqualizer::PhaseModeIndex, float(phase));
    const int types[] = {3, 0, 1, 1, 4, 1, 5, 1, 7, 2, 1, 6};
    for (int b = 0; b < 12; ++b)
    {
        eq->setParameterValue(FirEqualizer::FilterTypeBase + b, float(types[b]));
        eq->setParameterValue(FirEqualizer::FrequencyBase + b, 40.0f * std::pow(1.6f, float(b)));
        eq->setParameterValue(FirEqualizer::GainBase + b, b % 2 ? 5.0f : -4.0f);
        const int mode = bothChannels ? int(FirEqualizer::Both) : b % 5;
        eq->setParameterValue(FirEqualizer::ChannelModeBase + b, float(mode));
    }
    if (blockKnown)
        eq->setEstimatedBlockSize(blockLength);
    eq->setFormat(AudioFormat(kChannels, rate), AudioFormat(kChannels, rate));
    return eq;
}

void BM_FirEqualizer(benchmark::State& state)
{
    auto eq = twelveBands(int(state.range(0)), kRate, state.range(2) != 0);
    if (state.range(1) != 0)
        eq->analyzerUsers = 1;
    runProcessor(state, *eq);
    state.SetLabel(std::string(state.range(1) ? "both analyzers on" : "analyzers off") +
                   (state.range(2) ? "" : ", block length not announced"));
}
// uniform 0: the block length not announced.
BENCHMARK(BM_FirEqualizer)->ArgsProduct({{0, 1, 2}, {0, 1}, {1}})->ArgNames({"phase", "panel", "uniform"});
BENCHMARK(BM_FirEqualizer)->ArgsProduct({{0, 1, 2}, {0}, {0}})->ArgNames({"phase", "panel", "uniform"});

// The steady state at other rates, 512-sample blocks: the responses grow with
// the rate (11520 taps at 48 kHz), and from 96 kHz on the stages run their
// tails in coarse partitions.
void BM_FirEqualizerAtRate(benchmark::State& state)
{
    auto eq = twelveBands(int(state.range(1)), double(state.range(0)));
    runProcessor(state, *eq);
}
BENCHMARK(BM_FirEqualizerAtRate)->ArgsProduct({{48000, 96000, 192000}, {0, 1, 2}})->ArgNames({"rate", "phase"});

// The same with stages that transform every channel and row alone and run
// every partition (the layout before paired transforms), in the same run.
void BM_FirEqualizerUnpaired(benchmark::State& state)
{
    auto eq = twelveBands(int(state.range(0)), kRate, true, false);
    if (state.range(1) != 0)
        eq->analyzerUsers = 1;
    runProcessor(state, *eq);
}
BENCHMARK(BM_FirEqualizerUnpaired)->ArgsProduct({{0, 1, 2}, {0, 1}})->ArgNames({"phase", "panel"});

// The same bands on left, right or both channels only, as the LSP stereo
// equalizer has them: one convolution stage instead of a left/right and a
// mid/side one.
void BM_FirEqualizerLeftRightOnly(benchmark::State& state)
{
    auto eq = twelveBands(int(state.range(0)), kRate, true);
    for (int b = 0; b < 12; ++b)
        eq->setParameterValue(FirEqualizer::ChannelModeBase + b, float(b % 3 == 0 ? FirEqualizer::Both
                                                                       : b % 3 == 1 ? FirEqualizer::Left
                                                                                    : FirEqualizer::Right));
    // Designed again for the new modes before timing.
    for (int i = 0; i < 40; ++i)
        benchmark::DoNotOptimize(eq->process(inputBlocks()[size_t(i) % inputBlocks().size()], false));
    if (eq->hasMidSideStage())
    {
        state.SkipWithError("a mid/side stage is left");
        return;
    }
    runProcessor(state, *eq);
}
BENCHMARK(BM_FirEqualizerLeftRightOnly)->ArgsProduct({{0, 1, 2}})->ArgNames({"phase"});

// Left/right and mid/side bands together: the equalizer's two stages in
// series (each channel alone, then mid and side alone, with the matrix
// passes), beside the one stage they could be folded into (two channels in,
// two out, four responses of twice the length), at the design length of
// each phase mode.
void BM_EqualizerStagesFolded(benchmark::State& state)
{
    const int length = twelveBands(int(state.range(0)))->getFilterParams().filterLength;
    const bool folded = state.range(1) != 0;
    const auto response = [](int taps, unsigned seed) { return noiseBlock(kChannels, taps, seed, 0.01f); };
    FirFilter first, second;
    for (FirFilter* f : {&first, &second})
        f->setUniformPartitionSize(kBlock);
    if (folded)
        first.setMultipleIRs({response(2 * length - 1, 1), response(2 * length - 1, 2)});
    else
    {
        first.setImpulseResponse(response(length, 1));
        second.setImpulseResponse(response(length, 2));
    }
    Signal32 matrix(kChannels, kBlock), back(kChannels, kBlock);
    const auto sumAndDifference = [](const Signal32& in, Signal32& out, float scale) {
        for (int i = 0; i < kBlock; ++i)
        {
            const float a = in.getReadPointer(0)[i], b = in.getReadPointer(1)[i];
            out.getWritePointer(0)[i] = scale * (a + b);
            out.getWritePointer(1)[i] = scale * (a - b);
        }
    };
    size_t k = 0;
    for (auto _ : state)
    {
        const Signal32& in = inputBlocks()[k++ % inputBlocks().size()];
        if (folded)
            benchmark::DoNotOptimize(first.processSummed(in).getReadPointer(0));
        else
        {
            sumAndDifference(first.process(in), matrix, 0.5f);
            sumAndDifference(second.process(matrix), back, 1.0f);
            benchmark::DoNotOptimize(back.getReadPointer(0));
        }
    }
    setRate(state, int64_t(state.iterations()) * kBlock);
    state.SetLabel(std::to_string(length) + " taps per stage");
}
BENCHMARK(BM_EqualizerStagesFolded)->ArgsProduct({{0, 1, 2}, {0, 1}})->ArgNames({"phase", "folded"});

bool setNormalised(juce::AudioPluginInstance& instance, const juce::String& name, float value)
{
    for (auto* parameter : instance.getParameters())
        if (parameter->getName(512) == name)
        {
            parameter->setValueNotifyingHost(value);
            return true;
        }
    return false;
}

// The LSP equalizer in FIR mode with twelve bands like twelveBands' (left,
// right or both channels); null, with the benchmark skipped, when it cannot
// be had.
std::unique_ptr<JuceProcessorWrapper> lspTwelveBands(benchmark::State& state, int announced = kBlock)
{
    auto& host = velk::bench::hostFor("http://lsp-plug.in/plugins/lv2/para_equalizer_x16_stereo");
    if (host.identifier.empty())
    {
        state.SkipWithError("lsp-plugins-lv2 (para_equalizer_x16_stereo) is not installed");
        return nullptr;
    }
    auto wrapper = std::make_unique<JuceProcessorWrapper>(host.factory, host.identifier);
    if (!wrapper->hasInstance())
    {
        state.SkipWithError("the LSP equalizer did not load");
        return nullptr;
    }
    wrapper->setEstimatedBlockSize(announced);
    wrapper->setFormat(AudioFormat(kChannels, kRate), AudioFormat(kChannels, kRate));
    auto& instance = *wrapper->pluginInstance;
    bool found = setNormalised(instance, "Equalizer mode", 1.0f / 3.0f); // FIR
    const int types[] = {2, 5, 1, 1, 6, 1, 7, 1, 3, 3, 1, 4}; // of 0 .. 8
    for (int b = 0; b < 12; ++b)
    {
        found = setNormalised(instance, "Filter type " + juce::String(b), float(types[b]) / 8.0f) && found;
        found = setNormalised(instance, "Filter slope " + juce::String(b), 1.0f / 3.0f) && found;
        found = setNormalised(instance, "Gain " + juce::String(b), b % 2 ? 0.6f : 0.4f) && found;
    }
    if (!found)
    {
        state.SkipWithError("the LSP equalizer lacks a parameter set here");
        return nullptr;
    }
    return wrapper;
}

void BM_LspParaEqualizerFir(benchmark::State& state)
{
    if (auto wrapper = lspTwelveBands(state))
        runProcessor(state, *wrapper);
}
BENCHMARK(BM_LspParaEqualizerFir);

// The blocks of a redesign of the stereo equalizer (linear phase: one
// summed stage; minimum phase: its left/right and mid/side stages folded
// into one). spread 1: the design made in steps over the blocks after the
// change, timed per block from the change to the swap; the time is the
// slowest block, "blocks" the blocks a design takes. spread 0, the peer in
// the same run: the whole design in one block, as for the first block after
// a reset.
void BM_RedesignBlock(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    const double rate = double(state.range(0));
    const bool spread = state.range(3) != 0;
    auto eq = twelveBands(int(state.range(2)), rate);
    const Signal32 block = noiseBlock(kChannels, kBlock, 3);
    const int gap = int(std::floor(rate / 10.0 + 0.5)) / kBlock + 2;
    float gain = 1.0f;
    int64_t blocks = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < gap; ++i)
            benchmark::DoNotOptimize(eq->process(block, false));
        if (!spread)
            eq->reset();
        gain = -gain;
        eq->setParameterValue(FirEqualizer::GainBase + 1, 3.0f + gain);
        if (state.range(1) != 0)
            for (int b = 0; b < 12; ++b)
                eq->setParameterValue(FirEqualizer::SlopeBase + b, 12.0f + 3.0f * (gain + 1.0f));
        const int64_t before = eq->getNumProcessDesigns();
        double slowest = 0.0;
        int count = 0;
        while (eq->getNumProcessDesigns() == before && count < 10000)
        {
            const auto start = Clock::now();
            const Signal32 out = eq->process(block, false);
            benchmark::DoNotOptimize(out.getReadPointer(0));
            slowest = std::max(slowest, std::chrono::duration<double>(Clock::now() - start).count());
            ++count;
        }
        if (eq->getNumProcessDesigns() != before + 1 || (!spread && count != 1))
        {
            state.SkipWithError("the change did not redesign as expected");
            break;
        }
        state.SetIterationTime(slowest);
        blocks += count;
    }
    state.counters["budget_ms"] = 1000.0 * kBlock / rate;
    state.counters["blocks"] = double(blocks) / double(std::max<int64_t>(state.iterations(), 1));
}
// bands 0: one band's gain moves (automation); 1: every band changes.
BENCHMARK(BM_RedesignBlock)
    ->ArgsProduct({{48000, 96000, 192000}, {0, 1}, {FirEqualizer::LinearPhase, FirEqualizer::MinimumPhase}, {0, 1}})
    ->ArgNames({"rate", "bands", "phase", "spread"})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(20);

Signal32 decayingResponse(int channels, int length, unsigned seed)
{
    Signal32 r = noiseBlock(channels, length, seed, 0.1f);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            r.getWritePointer(c)[i] *= std::exp(-float(i) / (0.6f * float(kRate)));
    return r;
}

void BM_ConvolutionMatrix(benchmark::State& state)
{
    Convolution conv;
    conv.setParameterValue(Convolution::TopologyIndex, float(Convolution::MatrixProcessing));
    conv.setEstimatedBlockSize(kBlock);
    conv.setFormat(AudioFormat(kChannels, kRate), AudioFormat(kChannels, kRate));
    conv.responses = {decayingResponse(2, 3 * 48000, 1), decayingResponse(2, 3 * 48000, 2)};
    conv.updateFilter();
    if (!conv.filterValid)
    {
        state.SkipWithError("no valid filter");
        return;
    }
    runProcessor(state, conv);
}
BENCHMARK(BM_ConvolutionMatrix)->MeasureProcessCPUTime();

// zita-convolver with the same matrix (or one response per channel).
void runZita(benchmark::State& state, const std::vector<Signal32>& responses, bool matrix)
{
    Convproc zita;
    const int length = responses[0].getNumOfSamples();
    if (zita.configure(kChannels, kChannels, uint32_t(length), kBlock, kBlock, Convproc::MAXPART, 0.0f) != 0)
    {
        state.SkipWithError("zita-convolver refused the configuration");
        return;
    }
    for (int out = 0; out < kChannels; ++out)
        for (int in = 0; in < kChannels; ++in)
        {
            if (!matrix && in != out)
                continue;
            const Signal32& r = responses[size_t(matrix ? out : 0)];
            zita.impdata_create(uint32_t(in), uint32_t(out), 1, const_cast<float*>(r.getReadPointer(in)), 0, length);
        }
    zita.start_process(0, SCHED_OTHER);
    const auto& blocks = inputBlocks();
    size_t k = 0;
    for (auto _ : state)
    {
        const Signal32& b = blocks[k++ % blocks.size()];
        for (int c = 0; c < kChannels; ++c)
            std::memcpy(zita.inpdata(uint32_t(c)), b.getReadPointer(c), sizeof(float) * kBlock);
        zita.process(true);
        benchmark::DoNotOptimize(zita.outdata(0)[0]);
    }
    zita.stop_process();
    zita.cleanup();
    setRate(state, int64_t(state.iterations()) * kBlock);
}

void BM_ZitaConvolverMatrix(benchmark::State& state)
{
    runZita(state, {decayingResponse(2, 3 * 48000, 1), decayingResponse(2, 3 * 48000, 2)}, true);
}
BENCHMARK(BM_ZitaConvolverMatrix)->MeasureProcessCPUTime();

void BM_Emphasis(benchmark::State& state)
{
    Spindra s;
    s.setEstimatedBlockSize(kBlock);
    s.setFormat(AudioFormat(kChannels, kRate), AudioFormat(kChannels, kRate));
    runProcessor(state, s);
}
BENCHMARK(BM_Emphasis)->MeasureProcessCPUTime();

void BM_ZitaConvolverEmphasisTaps(benchmark::State& state)
{
    // The emphasis filter's response over its design length (2048 taps), as
    // the minimum-phase FIR it stands for.
    Spindra s;
    s.setFormat(AudioFormat(1, kRate), AudioFormat(1, kRate));
    Signal32 impulse(1, 2048, 0.0f);
    impulse.getWritePointer(0)[0] = 1.0f;
    const Signal32 h = s.process(impulse, false);
    runZita(state, {h.createMultichannelSignal(2)}, false);
}
BENCHMARK(BM_ZitaConvolverEmphasisTaps)->MeasureProcessCPUTime();

// One libsox effect per channel, driven through its flow function.
struct SoxEffect
{
    std::vector<sox_effect_t*> flows;
    std::vector<sox_sample_t> in, out;

    SoxEffect(const char* name, std::vector<std::string> options)
    {
        static const bool initialised = sox_init() == SOX_SUCCESS;
        (void)initialised;
        for (int c = 0; c < kChannels; ++c)
        {
            sox_effect_t* e = sox_create_effect(sox_find_effect(name));
            std::vector<char*> args;
            for (auto& o : options)
                args.push_back(o.data());
            sox_effect_options(e, int(args.size()), args.data());
            sox_signalinfo_t signal = {kRate, 1, 32, 0, nullptr};
            e->in_signal = signal;
            e->out_signal = signal;
            e->handler.start(e);
            flows.push_back(e);
        }
        in.resize(kBlock);
        out.resize(kBlock);
    }
    ~SoxEffect()
    {
        for (auto* e : flows)
        {
            if (e->handler.stop)
                e->handler.stop(e);
            sox_delete_effect(e);
        }
    }
    // One block through every channel's flow, as 32-bit samples.
    void flowBlock(const Signal32& b)
    {
        for (int c = 0; c < kChannels; ++c)
        {
            const float* x = b.getReadPointer(c);
            for (int i = 0; i < kBlock; ++i)
                in[size_t(i)] = sox_sample_t(std::lrint(std::clamp(x[i], -1.0f, 1.0f) * 2147483000.0f));
            size_t isamp = kBlock, osamp = kBlock;
            flows[size_t(c)]->handler.flow(flows[size_t(c)], in.data(), out.data(), &isamp, &osamp);
            benchmark::DoNotOptimize(out[0]);
        }
    }
    void run(benchmark::State& state)
    {
        const auto& blocks = inputBlocks();
        size_t k = 0;
        for (auto _ : state)
            flowBlock(blocks[k++ % blocks.size()]);
        setRate(state, int64_t(state.iterations()) * kBlock);
    }
};

void BM_SoxRiaa(benchmark::State& state)
{
    SoxEffect riaa("riaa", {});
    riaa.run(state);
}
BENCHMARK(BM_SoxRiaa);

// The emphasis filter and sox's riaa timed in turns of 32 blocks, both fed
// the same blocks: "ratio" is our time over sox's (below 1: ours is faster).
void BM_EmphasisBesideRiaaInTurns(benchmark::State& state)
{
    Spindra ours;
    ours.setEstimatedBlockSize(kBlock);
    ours.setFormat(AudioFormat(kChannels, kRate), AudioFormat(kChannels, kRate));
    SoxEffect riaa("riaa", {});
    const auto& blocks = inputBlocks();
    const auto turnOurs = [&] {
        for (const Signal32& b : blocks)
            benchmark::DoNotOptimize(ours.process(b, false).getReadPointer(0));
    };
    const auto turnSox = [&] {
        for (const Signal32& b : blocks)
            riaa.flowBlock(b);
    };
    turnOurs();
    turnSox();
    velk::bench::inTurns<std::micro>(state, "ours_us", "sox_us", turnOurs, turnSox);
    state.counters["blocks_per_turn"] = double(blocks.size());
}
BENCHMARK(BM_EmphasisBesideRiaaInTurns)->MinTime(1.0);

void BM_RemoveOffset(benchmark::State& state)
{
    RemoveOffset r;
    r.setFormat(AudioFormat(kChannels, kRate), AudioFormat(kChannels, kRate));
    for (const auto& b : inputBlocks())
        r.analyze(b, false);
    runProcessor(state, r);
}
BENCHMARK(BM_RemoveOffset);

void BM_SoxDcshift(benchmark::State& state)
{
    SoxEffect shift("dcshift", {"0.25"});
    shift.run(state);
}
BENCHMARK(BM_SoxDcshift);

class Gain : public BaseAudioProcessor
{
public:
    Signal32 process(const Signal32& in, bool) override
    {
        if (out.getData() == nullptr || out.getData().use_count() > 1)
            out = Signal32(in.getNumOfChannels(), in.getNumOfSamples());
        for (int c = 0; c < in.getNumOfChannels(); ++c)
        {
            const float* x = in.getReadPointer(c);
            float* y = out.getWritePointer(c);
            for (int i = 0; i < in.getNumOfSamples(); ++i)
                y[i] = 0.5f * x[i];
        }
        return out;
    }
    using BaseAudioProcessor::process;
    ProcessingInfo getProcessingInfo() const override
    {
        ProcessingInfo info;
        info.outputLatency = 100;
        return info;
    }

private:
    Signal32 out;
};

void BM_Gain(benchmark::State& state)
{
    Gain g;
    runProcessor(state, g);
}
BENCHMARK(BM_Gain);

void BM_LatencyHandlerAroundGain(benchmark::State& state)
{
    LatencyHandler handler(std::make_shared<Gain>());
    handler.setFormat(AudioFormat(kChannels, kRate), AudioFormat(kChannels, kRate));
    runProcessor(state, handler);
}
BENCHMARK(BM_LatencyHandlerAroundGain);

// The two timed in turns, 256 blocks a turn: "ratio" is the handler's time
// over the gain's alone.
void BM_LatencyHandlerOverheadInTurns(benchmark::State& state)
{
    // Both called through the base, as a reader calls them.
    std::shared_ptr<BaseAudioProcessor> gain = std::make_shared<Gain>();
    std::shared_ptr<BaseAudioProcessor> handler = std::make_shared<LatencyHandler>(std::make_shared<Gain>());
    handler->setFormat(AudioFormat(kChannels, kRate), AudioFormat(kChannels, kRate));
    BaseAudioProcessor* alone = gain.get();
    BaseAudioProcessor* wrapped = handler.get();
    benchmark::DoNotOptimize(alone);
    benchmark::DoNotOptimize(wrapped);
    const auto& blocks = inputBlocks();
    const auto turn = [&](BaseAudioProcessor& p) {
        for (int i = 0; i < 256; ++i)
        {
            const Signal32 out = p.process(blocks[size_t(i) % blocks.size()], false);
            benchmark::DoNotOptimize(out.getReadPointer(0));
        }
    };
    turn(*wrapped);
    velk::bench::inTurns<std::nano>(
        state, "handler_ns", "gain_ns", [&] { turn(*wrapped); }, [&] { turn(*alone); });
}
BENCHMARK(BM_LatencyHandlerOverheadInTurns)->MinTime(2.0);
// The equalizer and the LSP one timed in turns of 32 blocks, both fed the
// same blocks: "ratio" is our time over LSP's (below 1: ours is faster);
// "worst_block_us" is our slowest single block. announced: the block length
// both are told; 0: ours is told none and follows the blocks seen, LSP is
// told 512 as a host's largest block. withPanel: both our analyzers on, a
// panel's tick analysing their queue after each pair of turns ("panel_us",
// not in "ours_us"). bothChannels: every band on both channels, as the
// peer's bands are. "our_latency" and "lsp_latency" are the two's reported
// latencies in samples.
void equalizerBesideLsp(benchmark::State& state, int phase, int block, int announced, bool withPanel,
                        bool bothChannels = false)
{
    auto ours = twelveBands(phase, kRate, announced > 0, true, announced, bothChannels);
    if (bothChannels && ours->hasMidSideStage())
    {
        state.SkipWithError("bands on both channels made a mid/side stage");
        return;
    }
    if (withPanel)
        ours->analyzerUsers = 1;
    auto peer = lspTwelveBands(state, announced > 0 ? announced : kBlock);
    if (!peer)
        return;
    std::vector<Signal32> blocks;
    for (unsigned i = 0; i < 32; ++i)
        blocks.push_back(noiseBlock(kChannels, block, 100 + i));
    double worst = 0.0;
    const auto turn = [&](BaseAudioProcessor& p, bool timed) {
        for (const Signal32& b : blocks)
        {
            const auto t0 = std::chrono::steady_clock::now();
            const Signal32 out = p.process(b, false);
            benchmark::DoNotOptimize(out.getReadPointer(0));
            if (timed)
                worst = std::max(worst, std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        }
    };
    // Past the first designs and the layout's fit to the block length.
    for (int i = 0; i < 4; ++i)
    {
        turn(*ours, false);
        turn(*peer, false);
    }
    // With a panel, its tick's analysis of the queued samples runs between
    // the turns, off the timed processing as on the message thread, and is
    // timed on its own ("panel_us" per turn).
    double panel = 0.0;
    int64_t panelTurns = 0;
    const auto tick = [&] {
        if (!withPanel)
            return;
        const auto t0 = std::chrono::steady_clock::now();
        ours->analyseSpectra();
        panel += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
        ++panelTurns;
    };
    tick();
    velk::bench::inTurns<std::micro>(
        state, "ours_us", "lsp_us", [&] { turn(*ours, true); }, [&] { turn(*peer, false); }, tick);
    state.counters["blocks_per_turn"] = double(blocks.size());
    state.counters["our_latency"] = ours->getProcessingInfo().outputLatency;
    state.counters["lsp_latency"] = peer->getProcessingInfo().outputLatency;
    state.counters["worst_block_us"] = worst;
    state.counters["budget_us"] = 1e6 * block / kRate;
    if (panelTurns > 0)
        state.counters["panel_us"] = panel / double(panelTurns);
}
// block 512: announced; 480: not announced.
void BM_FirEqualizerBesideLspInTurns(benchmark::State& state)
{
    const int block = int(state.range(1));
    equalizerBesideLsp(state, int(state.range(0)), block, block == kBlock ? kBlock : 0, state.range(2) != 0);
}
BENCHMARK(BM_FirEqualizerBesideLspInTurns)
    ->ArgsProduct({{0, 1, 2}, {512, 480}, {0}})
    ->ArgsProduct({{0, 1, 2}, {512}, {1}})
    ->ArgNames({"phase", "block", "panel"})
    ->MinTime(1.0);

// The same with the block length announced to both, for a host's blocks of
// 480 samples (10 ms at 48 kHz).
void BM_FirEqualizerAnnouncedBesideLspInTurns(benchmark::State& state)
{
    const int block = int(state.range(1));
    equalizerBesideLsp(state, int(state.range(0)), block, block, false);
}
BENCHMARK(BM_FirEqualizerAnnouncedBesideLspInTurns)
    ->ArgsProduct({{0, 1, 2}, {480}})
    ->ArgNames({"phase", "block"})
    ->MinTime(1.0);

// The peer's own work: its stereo equalizer has no mid/side or one-channel
// bands, so here every band acts on both channels, as in the peer, and ours
// runs one stage.
void BM_FirEqualizerSameBandsBesideLspInTurns(benchmark::State& state)
{
    const int block = int(state.range(1));
    equalizerBesideLsp(state, int(state.range(0)), block, block == kBlock ? kBlock : 0, state.range(2) != 0, true);
}
BENCHMARK(BM_FirEqualizerSameBandsBesideLspInTurns)
    ->ArgsProduct({{0, 1, 2}, {512, 480}, {0}})
    ->ArgsProduct({{0, 1, 2}, {512}, {1}})
    ->ArgNames({"phase", "block", "panel"})
    ->MinTime(1.0);

// Partitions of `partition` samples on the adaptive layout (transforms of
// twice the power of two above, for sizes past three quarters of it) beside
// the fixed layout of that size (transforms of twice the size), one stereo
// response of `taps`, paired transforms, blocks of the partition size, in
// turns of 32 blocks: "ratio" is the adaptive layout's time over the fixed.
void BM_AdaptivePartitionsBesideOwnSizeInTurns(benchmark::State& state)
{
    const int partition = int(state.range(0));
    FirFilter adaptive, own;
    for (FirFilter* f : {&adaptive, &own})
        f->setPairedTransforms(true);
    adaptive.setAdaptiveUniformPartitionSize(partition);
    own.setUniformPartitionSize(partition);
    const Signal32 h = noiseBlock(kChannels, int(state.range(1)), 1, 0.01f);
    adaptive.setImpulseResponse(h);
    own.setImpulseResponse(h);
    std::vector<Signal32> blocks;
    for (unsigned i = 0; i < 32; ++i)
        blocks.push_back(noiseBlock(kChannels, partition, 100 + i));
    const auto turn = [&](FirFilter& f) {
        for (const Signal32& b : blocks)
            benchmark::DoNotOptimize(f.process(b).getReadPointer(0));
    };
    turn(adaptive);
    turn(own);
    velk::bench::inTurns<std::micro>(
        state, "adaptive_us", "own_size_us", [&] { turn(adaptive); }, [&] { turn(own); });
}
BENCHMARK(BM_AdaptivePartitionsBesideOwnSizeInTurns)
    ->ArgsProduct({{384, 441, 480, 500}, {4096, 11520, 23040}})
    ->ArgNames({"partition", "taps"})
    ->MinTime(0.5);

// One stage of the equalizer's length (11520 taps, two channels, at 48 kHz;
// 23040 at 96 kHz) in uniform partitions of 512 samples, with a coarse tail
// (partitions of `coarse` past the first 2 `coarse` taps) and without,
// timed in turns of 32 blocks: "ratio"
// is the coarse layout's time over the plain one's. summed 0: one response,
// each channel alone (a mid/side or left/right stage); 1: two responses
// summed over the channels (the linear-phase stage).
void BM_UniformCoarseTailInTurns(benchmark::State& state)
{
    const int length = int(state.range(2));
    const bool summed = state.range(1) != 0;
    FirFilter plain, coarse;
    plain.setUniformPartitionSize(kBlock);
    coarse.setUniformPartitionSize(kBlock, int(state.range(0)));
    for (FirFilter* f : {&plain, &coarse})
    {
        f->setPairedTransforms(true);
        if (summed)
            f->setMultipleIRs({noiseBlock(kChannels, length, 1, 0.01f), noiseBlock(kChannels, length, 2, 0.01f)});
        else
            f->setImpulseResponse(noiseBlock(kChannels, length, 1, 0.01f));
    }
    // The coarse layout's blocks timed one by one, each place in the turn
    // (32 blocks: whole coarse periods) by its fastest run, which leaves out
    // the machine's interruptions: "worst_over_mean" is the costliest place
    // over the mean of all places, 1 when the coarse work is spread evenly.
    std::vector<double> fastest(inputBlocks().size(), 1e30);
    const auto turn = [&](FirFilter& f, bool timed) {
        for (std::size_t i = 0; i < inputBlocks().size(); ++i)
        {
            const Signal32& b = inputBlocks()[i];
            const auto t0 = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize((summed ? f.processSummed(b) : f.process(b)).getReadPointer(0));
            if (timed)
                fastest[i] = std::min(
                    fastest[i], std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        }
    };
    turn(plain, false);
    turn(coarse, false);
    velk::bench::inTurns<std::micro>(
        state, "coarse_us", "plain_us", [&] { turn(coarse, true); }, [&] { turn(plain, false); });
    double sum = 0.0, worst = 0.0;
    for (double t : fastest)
    {
        sum += t;
        worst = std::max(worst, t);
    }
    state.counters["worst_block_us"] = worst;
    state.counters["worst_over_mean"] = worst * double(fastest.size()) / sum;
}
BENCHMARK(BM_UniformCoarseTailInTurns)
    ->ArgsProduct({{1024, 2048}, {0, 1}, {11520, 23040}})
    ->ArgNames({"coarse", "summed", "taps"})
    ->MinTime(1.0);

const velk::bench::PeerReport peers({
    {"FIR equalizer with mid/side and one-channel bands vs LSP in turns",
     "BM_FirEqualizerBesideLspInTurns/phase:*/block:*/panel:0", "",
     "LSP para_equalizer_x16_stereo LV2 in FIR mode, 12 bands of our types, slope 1/3, gains 0.4/0.6 normalised, "
     "hosted, 48 kHz stereo, 512- and 480-sample blocks; its bands act on both channels",
     velk::bench::Measure::ratioCounter("ratio")},
    {"FIR equalizer with every band on both channels vs LSP in turns",
     "BM_FirEqualizerSameBandsBesideLspInTurns/phase:*/block:*/panel:0", "", "LSP as above",
     velk::bench::Measure::ratioCounter("ratio")},
    {"FIR equalizer with every band on both channels, both analyzers on, vs LSP in turns",
     "BM_FirEqualizerSameBandsBesideLspInTurns/phase:*/block:*/panel:1", "",
     "LSP as above, its analyzers off, 512-sample blocks", velk::bench::Measure::ratioCounter("ratio")},
    {"FIR equalizer told 480-sample blocks vs LSP in turns", "BM_FirEqualizerAnnouncedBesideLspInTurns", "",
     "LSP as above, both told the block length", velk::bench::Measure::ratioCounter("ratio")},
    {"FIR equalizer with both analyzers on vs LSP in turns", "BM_FirEqualizerBesideLspInTurns/phase:*/block:*/panel:1",
     "", "LSP as above, its analyzers off, 512-sample blocks", velk::bench::Measure::ratioCounter("ratio")},
    {"emphasis vs sox riaa in turns", "BM_EmphasisBesideRiaaInTurns", "",
     "libsox riaa (its 48 kHz biquad), one flow per channel, 48 kHz stereo, 512-sample blocks of 32-bit samples",
     velk::bench::Measure::ratioCounter("ratio")},
    {"emphasis vs sox riaa", "BM_Emphasis", "BM_SoxRiaa", "libsox riaa, as above"},
    {"emphasis vs zita-convolver with its 2048 taps", "BM_Emphasis", "BM_ZitaConvolverEmphasisTaps",
     "zita-convolver, 512-sample partitions up to MAXPART, one response per channel, process CPU time"},
    {"3 s stereo matrix convolution vs zita-convolver", "BM_ConvolutionMatrix", "BM_ZitaConvolverMatrix",
     "zita-convolver 2x2 matrix, 512-sample partitions up to MAXPART, process CPU time (its threads included)"},
    {"offset removal vs sox dcshift", "BM_RemoveOffset", "BM_SoxDcshift", "libsox dcshift 0.25, one flow per channel"},
    {"LatencyHandler around a gain vs the gain alone", "BM_LatencyHandlerOverheadInTurns", "",
     "the same gain processor called directly, 256 blocks a turn", velk::bench::Measure::ratioCounter("ratio")},
});
} // namespace

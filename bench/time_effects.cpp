// Echo, flanger, phaser and time stretching at 48 kHz stereo in 512-sample
// blocks, with pitch shifting, formant scaling and pitch correction, beside
// libsox's echos, chorus, flanger, phaser, tempo and speed, Rubber Band's
// time stretch and pitch shift (its finer and its faster engine, real-time
// mode), and ZamDelay and the SWH multivoice chorus hosted as plug-ins, all
// in the same run. "rtf" is input seconds processed per second (the
// real-time factor; per CPU second where the benchmark says so).

#include "core/audio/BaseAudioProcessor.h"
#include "dsp/dynamics/Chorus.h"
#include "dsp/dynamics/Diffusor.h"
#include "dsp/dynamics/Echo.h"
#include "dsp/dynamics/FormantScaling.h"
#include "dsp/dynamics/Modulation.h"
#include "dsp/dynamics/PitchCorrection.h"
#include "dsp/dynamics/PitchScaleModification.h"
#include "dsp/dynamics/TimeScaleModification.h"

#include "bench/HostedPeer.h"
#include "bench/InTurns.h"
#include "bench/PeerReport.h"

#include <benchmark/benchmark.h>
#include <rubberband/RubberBandStretcher.h>
#include <sox.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace velk::audio;

namespace
{
// The sample rate is also written out in places that do not follow this constant: the 719-tap
// responses in BM_ChorusDiffusion, the curve length in BM_PitchCorrection and the "24000" given to
// sox in BM_SoxSpeed. Change them together.
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr int kChannels = 2;

// Stereo noise shared by our processors and the peers, made on the first call and kept until the
// process ends. The fixed seed gives the same samples on each run with the same standard library.
// 32 blocks of 512 are 16384 samples per channel, about 0.34 s, before the material repeats.
const std::vector<Signal32>& blocks()
{
    static const std::vector<Signal32> made = [] {
        std::vector<Signal32> out;
        std::mt19937 rng(7);
        std::normal_distribution<float> dist(0.0f, 0.2f);
        for (int b = 0; b < 32; ++b)
        {
            Signal32 s(kChannels, kBlock);
            for (int c = 0; c < kChannels; ++c)
                for (int i = 0; i < kBlock; ++i)
                    s.getWritePointer(c)[i] = dist(rng);
            out.push_back(s);
        }
        return out;
    }();
    return made;
}

// Holds only if each iteration consumes exactly one block. kIsRate divides the total by the
// measured time: 1000 iterations are 10.67 s of input, so if they take 0.1 s the counter shows
// about 107. With MeasureProcessCPUTime the divisor is the CPU time of the whole process, worker
// threads included.
void rtf(benchmark::State& state)
{
    state.counters["rtf"] =
        benchmark::Counter(double(state.iterations()) * kBlock / kRate, benchmark::Counter::kIsRate);
}

// Callers set the parameters first, so the processor already has its final settings when setFormat
// runs.
void run(benchmark::State& state, BaseAudioProcessor& p)
{
    p.setFormat(AudioFormat(kChannels, kRate), AudioFormat(kChannels, kRate));
    const auto& in = blocks();
    // These 200 untimed blocks, about 2.1 s of sound, take the processor past its start, so that
    // the timed loop sees filled delay lines.
    for (int i = 0; i < 200; ++i)
        benchmark::DoNotOptimize(p.process(in[size_t(i) % in.size()], false));
    size_t k = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(p.process(in[k++ % in.size()], false));
    rtf(state);
}

// One libsox effect per channel, driven block by block through its flow.
void runSox(benchmark::State& state, const char* name, std::vector<std::string> options, double outputRatio = 1.0)
{
    // libsox must be initialised before its effects are used. The static runs sox_init once per
    // process and remembers a failure, so later sox benchmarks are skipped as well.
    static const bool initialised = sox_init() == SOX_SUCCESS;
    if (!initialised)
    {
        state.SkipWithError("libsox failed to initialise");
        return;
    }
    std::vector<sox_effect_t*> flows;
    for (int c = 0; c < kChannels; ++c)
    {
        sox_effect_t* e = sox_create_effect(sox_find_effect(name));
        // libsox takes an array of mutable char pointers. They point into the strings of options,
        // which is why that vector is taken by value and must stay unchanged until the options are
        // parsed.
        std::vector<char*> args;
        for (auto& o : options)
            args.push_back(o.data());
        if (sox_effect_options(e, int(args.size()), args.data()) != SOX_SUCCESS)
        {
            state.SkipWithError("libsox refused the options");
            return;
        }
        // Rate, one channel, 32-bit precision, length 0 for unknown, and no headroom value. Both
        // signals must be filled in before start, which works out delays and buffers from them.
        sox_signalinfo_t signal = {kRate, 1, 32, 0, nullptr};
        e->in_signal = signal;
        e->out_signal = signal;
        e->handler.start(e);
        flows.push_back(e);
    }
    // Room for twice the expected output plus 64 samples, since effects that change the length
    // need not deliver evenly per block. A ratio of 1 gives 1088 samples, 2 gives 2112 and 0.5
    // gives 576.
    std::vector<sox_sample_t> in(kBlock), out(size_t(kBlock * outputRatio * 2 + 64));
    const auto& source = blocks();
    size_t k = 0;
    for (auto _ : state)
    {
        const Signal32& b = source[k++ % source.size()];
        for (int c = 0; c < kChannels; ++c)
        {
            const float* x = b.getReadPointer(c);
            // libsox samples are 32-bit integers. The factor lies just under 2^31, so a sample of
            // 1.0 still fits, where 2^31 itself would be one too large.
            for (int i = 0; i < kBlock; ++i)
                in[size_t(i)] = sox_sample_t(std::lrint(x[i] * 2147483000.0f));
            // Both counts go in and out: flow reads them as the samples offered and the room
            // available, then overwrites them with what it consumed and produced. They must
            // therefore be set again before each call.
            size_t isamp = kBlock, osamp = out.size();
            flows[size_t(c)]->handler.flow(flows[size_t(c)], in.data(), out.data(), &isamp, &osamp);
            benchmark::DoNotOptimize(out[0]);
        }
    }
    // The order matters: stop releases what start set up and still needs the effect, which the
    // delete then frees.
    for (auto* e : flows)
    {
        if (e->handler.stop)
            e->handler.stop(e);
        sox_delete_effect(e);
    }
    rtf(state);
}

void BM_Echo(benchmark::State& state)
{
    // Eight taps; argument 1: 1 ms delays, else 50 ms apart.
    Echo e;
    for (int t = 0; t < Echo::numTaps; ++t)
    {
        e.setParameterValue(Echo::EnableTapBase + t, 1.0f);
        // At 1 ms the delay is 48 samples and the same for each tap, so feedback comes round more
        // than ten times within one 512-sample block. The long setting starts at 50 ms, or 2400
        // samples, and grows by 50 ms per tap, so it reaches back beyond the current block.
        e.setParameterValue(Echo::TapDelayBase + t, state.range(0) ? 0.001f : 0.05f * float(t + 1));
        e.setParameterValue(Echo::TapFeedbackBase + t, -9.0f);
    }
    run(state, e);
}
BENCHMARK(BM_Echo)->Arg(0)->Arg(1)->ArgName("short");

void BM_SoxEchos(benchmark::State& state)
{
    // libsox's echos takes at most seven delays.
    std::vector<std::string> o = {"0.8", "0.9"};
    // After the input and output gains come pairs of delay in milliseconds and decay, 16 options
    // in all. The long case gives 50, 100 and so on up to 350 ms.
    for (int t = 0; t < 7; ++t)
    {
        o.push_back(std::to_string(state.range(0) ? 1.0 : 50.0 * (t + 1)));
        o.push_back("0.3");
    }
    runSox(state, "echos", o);
}
BENCHMARK(BM_SoxEchos)->Arg(0)->Arg(1)->ArgName("short");

using Settings = std::vector<std::pair<std::string, double>>;

// A hosted plug-in peer at its defaults except for the named settings; null
// (with the benchmark skipped with an error) when it is missing.
std::unique_ptr<velk::audio::JuceProcessorWrapper> openHosted(benchmark::State& state, const char* uri,
                                                              const char* package, const Settings& settings)
{
    auto wrapper = velk::bench::loadHostedPeer(state, uri, package, AudioFormat(kChannels, kRate), kBlock);
    if (wrapper == nullptr)
        return nullptr;
    for (const auto& [name, value] : settings)
    {
        // Looking parameters up by name keeps the settings independent of the plug-in's parameter
        // order. An unknown name ends the benchmark, so that it never reports figures for settings
        // other than those asked for.
        const int index = velk::bench::parameterNamed(*wrapper, name);
        if (index < 0)
        {
            state.SkipWithError((std::string(uri) + " has no parameter " + name).c_str());
            return nullptr;
        }
        // Settings are written in plain units, such as 6.0 voices, and normalisedFor converts them
        // for this parameter first.
        wrapper->setParameterValue(index, velk::bench::normalisedFor(*wrapper, index, value));
    }
    return wrapper;
}

void runHosted(benchmark::State& state, const char* uri, const char* package, const Settings& settings = {})
{
    auto wrapper = openHosted(state, uri, package, settings);
    if (wrapper == nullptr)
        return;
    const auto& in = blocks();
    // The same warm-up and timed loop as in run, but without setFormat, because the format and
    // block size were already given to loadHostedPeer.
    for (int i = 0; i < 200; ++i)
        benchmark::DoNotOptimize(wrapper->process(in[size_t(i) % in.size()], false));
    size_t k = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(wrapper->process(in[k++ % in.size()], false));
    rtf(state);
}

void BM_ZamDelayHosted(benchmark::State& state)
{
    runHosted(state, "urn:zamaudio:ZamDelay", "zam-plugins (ZamDelay)");
}
BENCHMARK(BM_ZamDelayHosted);

void BM_Chorus(benchmark::State& state)
{
    Chorus c;
    // Six voices, as in the sox and SWH choruses and the six responses of BM_ChorusDiffusion. The
    // comparisons hold only while these counts agree.
    c.setParameterValue(Chorus::VoiceCountIndex, 6.0f);
    run(state, c);
}
BENCHMARK(BM_Chorus)->MeasureProcessCPUTime();

// The chorus's diffusion alone: six voices' 15 ms responses (719 taps at
// 48 kHz) on stereo blocks, the share of BM_Chorus that the peers lack.
void BM_ChorusDiffusion(benchmark::State& state)
{
    std::mt19937 rng(3);
    std::normal_distribution<float> dist(0.0f, 0.05f);
    std::vector<Signal32> responses;
    for (int v = 0; v < 6; ++v)
    {
        Signal32 h(kChannels, 719);
        for (int c = 0; c < kChannels; ++c)
            for (int i = 0; i < 719; ++i)
                h.getWritePointer(c)[i] = dist(rng);
        responses.push_back(h);
    }
    dynamics::Diffusor d;
    // The sizes repeat those of the responses built above, 719 samples for six voices in two
    // channels, and must be changed with them. prepare comes before setResponses.
    d.prepare(kChannels, kBlock, 719, 6);
    d.setResponses(responses);
    const auto& in = blocks();
    size_t k = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(d.process(in[k++ % in.size()]).data());
    rtf(state);
}
BENCHMARK(BM_ChorusDiffusion)->MeasureProcessCPUTime();

void BM_SoxChorus(benchmark::State& state)
{
    // Six voices: delay, decay, speed, depth and shape each.
    std::vector<std::string> o = {"0.7", "0.9"};
    // Voice 0 gets 40 ms, 0.4, 0.25 Hz, 2 and a sine; voice 5 gets 65 ms, 0.75 Hz and a triangle.
    // With the two gains in front that makes 32 options.
    for (int v = 0; v < 6; ++v)
        for (const std::string& x : {std::to_string(40 + 5 * v), std::string("0.4"), std::to_string(0.25 + 0.1 * v),
                                     std::string("2"), std::string(v % 2 ? "-t" : "-s")})
            o.push_back(x);
    runSox(state, "chorus", o);
}
BENCHMARK(BM_SoxChorus);

void BM_SwhMultivoiceChorusHosted(benchmark::State& state)
{
    runHosted(state, "http://plugin.org.uk/swh-plugins/multivoiceChorus", "swh-lv2 (Multivoice Chorus)",
              {{"Number of voices", 6.0}});
}
BENCHMARK(BM_SwhMultivoiceChorusHosted)->MeasureProcessCPUTime();

// The six-voice chorus and the hosted SWH multivoice chorus in turns, one
// turn each over the 32 blocks of material: "ratio" is our time over the
// peer's (below 1 when we are faster), us_ours and us_peer per block.
void BM_ChorusVsSwhMultivoiceChorusInTurns(benchmark::State& state)
{
    auto wrapper = openHosted(state, "http://plugin.org.uk/swh-plugins/multivoiceChorus",
                              "swh-lv2 (Multivoice Chorus)", {{"Number of voices", 6.0}});
    if (wrapper == nullptr)
        return;
    Chorus c;
    c.setParameterValue(Chorus::VoiceCountIndex, 6.0f);
    // This benchmark does not go through run, so our chorus is given its format by hand; the
    // hosted peer received the same one in openHosted.
    c.setFormat(AudioFormat(kChannels, kRate), AudioFormat(kChannels, kRate));
    const auto& in = blocks();
    const auto turn = [&](BaseAudioProcessor& p) {
        for (const auto& b : in)
            benchmark::DoNotOptimize(p.process(b, false));
    };
    // Eight untimed turns are 256 blocks for either side, about 2.7 s of sound, so both are past
    // their start when timing begins.
    for (int i = 0; i < 8; ++i)
    {
        turn(c);
        turn(*wrapper);
    }
    velk::bench::inTurns<std::micro>(
        state, "us_ours", "us_peer", [&] { turn(c); }, [&] { turn(*wrapper); });
    // A timed turn covers 32 blocks, so a counter of 3200 us becomes 100 us per block. This has to
    // follow inTurns, which fills the counters. "ratio" is left alone, since dividing both sides
    // by 32 would cancel out.
    const double perBlock = 1.0 / double(in.size());
    state.counters["us_ours"] = state.counters["us_ours"] * perBlock;
    state.counters["us_peer"] = state.counters["us_peer"] * perBlock;
}
BENCHMARK(BM_ChorusVsSwhMultivoiceChorusInTurns)->MinTime(1.0);

void BM_Flanger(benchmark::State& state)
{
    // The effect mode keeps its default here; BM_Phaser runs the same class with the mode set to
    // 1.
    Modulation m;
    m.setParameterValue(Modulation::DelayTimeIndex, 1.0f);
    m.setParameterValue(Modulation::ModulationDepthIndex, 40.0f);
    run(state, m);
}
BENCHMARK(BM_Flanger);

void BM_SoxFlanger(benchmark::State& state)
{
    runSox(state, "flanger", {});
}
BENCHMARK(BM_SoxFlanger);

void BM_Phaser(benchmark::State& state)
{
    Modulation m;
    m.setParameterValue(Modulation::EffectModeIndex, 1.0f);
    run(state, m);
}
BENCHMARK(BM_Phaser);

void BM_SoxPhaser(benchmark::State& state)
{
    runSox(state, "phaser", {"0.8", "0.74", "3", "0.4", "0.5", "-s"});
}
BENCHMARK(BM_SoxPhaser);

void BM_TimeStretch(benchmark::State& state)
{
    TimeScaleModification t;
    // The percentage goes in unconverted, unlike in BM_SoxTempo, where it becomes a factor and is
    // then inverted.
    t.setParameterValue(TimeScaleModification::TimeScaleFactorIndex, float(state.range(0)));
    run(state, t);
}
BENCHMARK(BM_TimeStretch)->Arg(50)->Arg(100)->Arg(200)->ArgName("percent")->MeasureProcessCPUTime();

void BM_SoxTempo(benchmark::State& state)
{
    const double factor = double(state.range(0)) / 100.0;
    // The tempo option is a speed, the inverse of the length. 200 percent gives a factor of 2, a
    // tempo of 0.5 and about 1024 samples out per block; 50 percent gives a tempo of 2. The factor
    // itself sizes the output buffer.
    runSox(state, "tempo", {std::to_string(1.0 / factor)}, factor);
}
BENCHMARK(BM_SoxTempo)->Arg(50)->Arg(200)->ArgName("percent");

// Rubber Band in real-time mode, fed the same blocks; argument 0: the time
// ratio in percent, argument 1: semitones of pitch shift, argument 2: 1 for
// the finer engine, 0 for the faster one.
void BM_RubberBand(benchmark::State& state)
{
    using RubberBand::RubberBandStretcher;
    const double ratio = double(state.range(0)) / 100.0;
    // Twelve semitones double the frequency: 3 gives 2^(3/12), about 1.189, and 0 gives exactly 1,
    // no shift.
    const double pitch = std::exp2(double(state.range(1)) / 12.0);
    const RubberBandStretcher::Options options =
        RubberBandStretcher::OptionProcessRealTime |
        (state.range(2) ? RubberBandStretcher::OptionEngineFiner : RubberBandStretcher::OptionEngineFaster);
    RubberBandStretcher rb(size_t(kRate), size_t(kChannels), options, ratio, pitch);
    // In real-time mode Rubber Band must know the largest block before the first process call, and
    // no later block may exceed it.
    rb.setMaxProcessSize(kBlock);
    std::vector<std::vector<float>> out(kChannels, std::vector<float>(size_t(kBlock) * 8));
    // The two rows are listed by hand here and in feed, so another value of kChannels needs
    // changes in both places.
    float* outRows[kChannels] = {out[0].data(), out[1].data()};
    const auto& in = blocks();
    // The output per block varies, so feed takes out whatever is ready, in pieces of at most 4096
    // frames, and nothing piles up inside the stretcher. available may return 0 or, at the end of
    // a stream, -1; either ends the loop. The false passed to process says that more input will
    // follow.
    const auto feed = [&](size_t k) {
        const Signal32& b = in[k % in.size()];
        const float* rows[kChannels] = {b.getReadPointer(0), b.getReadPointer(1)};
        rb.process(rows, size_t(kBlock), false);
        for (int available = rb.available(); available > 0; available = rb.available())
            rb.retrieve(outRows, std::min(size_t(available), out[0].size()));
    };
    for (size_t i = 0; i < 200; ++i)
        feed(i);
    size_t k = 0;
    for (auto _ : state)
        feed(k++);
    rtf(state);
}
// Six runs: 50 and 200 percent on both engines without a shift, then 3 semitones at unchanged
// length on both, as partners for BM_PitchShift.
BENCHMARK(BM_RubberBand)
    ->ArgsProduct({{50, 200}, {0}, {1, 0}})
    ->Args({100, 3, 1})
    ->Args({100, 3, 0})
    ->ArgNames({"percent", "semitones", "finer"})
    ->MeasureProcessCPUTime();

void BM_PitchShift(benchmark::State& state)
{
    // Argument 0: voices; argument 1: timbre kept.
    PitchScaleModification p;
    // Voice v is transposed by 3 + 2v, so four voices get 3, 5, 7 and 9. The first must stay at 3
    // to match the Rubber Band runs it is compared with.
    for (int v = 0; v < int(state.range(0)); ++v)
    {
        p.setParameterValue(PitchScaleModification::EnableVoiceBase + v, 1.0f);
        p.setParameterValue(PitchScaleModification::TransposeIntervalBase + v, float(3 + 2 * v));
    }
    p.setParameterValue(PitchScaleModification::MaintainTimbreIndex, float(state.range(1)));
    run(state, p);
}
BENCHMARK(BM_PitchShift)->ArgsProduct({{1, 4}, {0, 1}})->ArgNames({"voices", "timbre"})->MeasureProcessCPUTime();

void BM_FormantScaling(benchmark::State& state)
{
    FormantScaling f;
    f.setParameterValue(FormantScaling::FormantScalingIndex, 150.0f);
    run(state, f);
}
BENCHMARK(BM_FormantScaling)->MeasureProcessCPUTime();

void BM_PitchCorrection(benchmark::State& state)
{
    // A curve that changes every frame, over ten minutes.
    PitchCorrection p;
    // Ten minutes are 28,800,000 samples, or 56,250 blocks of 512.
    p.setProperty(PitchCorrection::RangeProperty, velk::types::Range<long long>(0, 600LL * 48000), false);
    // One point per 256 samples makes 112,500 points, two for each block. The sine advances 0.05
    // radians per point and so repeats about every 126 points.
    std::vector<float> curve(600 * 48000 / 256);
    for (size_t i = 0; i < curve.size(); ++i)
        curve[i] = float(std::sin(double(i) * 0.05));
    p.setCurve(curve);
    run(state, p);
}
BENCHMARK(BM_PitchCorrection)->MeasureProcessCPUTime();

// Going from 48000 to 24000 Hz halves the sample count, about 256 out for 512 in, hence the output
// ratio of 0.5.
void BM_SoxSpeed(benchmark::State& state)
{
    // sox's speed is its rate effect at the changed rate.
    runSox(state, "rate", {"-h", "24000"}, 0.5);
}
BENCHMARK(BM_SoxSpeed);
} // namespace

namespace
{
using velk::bench::Measure;
// The benchmark names are plain strings that the compiler cannot check: after renaming a benchmark
// or an ArgName, or changing an argument such as percent:50, update them here. The in-turns entry
// leaves the peer name empty because that one benchmark times both sides and reports their ratio
// itself.
const velk::bench::PeerReport peers({
    {"echo (7 taps) vs sox echos", "BM_Echo", "BM_SoxEchos",
     "libsox echos 0.8 0.9 with seven delays of 50 ms steps (short: 1 ms) and decays 0.3, one flow per channel",
     Measure::rate("rtf")},
    {"echo vs ZamDelay", "BM_Echo", "BM_ZamDelayHosted", "ZamDelay LV2 at its defaults, hosted", Measure::rate("rtf")},
    {"chorus (6 voices) vs sox chorus", "BM_Chorus", "BM_SoxChorus",
     "libsox chorus 0.7 0.9 with six voices (40-65 ms, decay 0.4, 0.25-0.75 Hz, depth 2, sine/triangle)",
     Measure::rate("rtf")},
    {"chorus (6 voices) vs SWH Multivoice Chorus in turns", "BM_ChorusVsSwhMultivoiceChorusInTurns", "",
     "swh-lv2 Multivoice Chorus with 6 voices, hosted", Measure::ratioCounter("ratio")},
    {"flanger vs sox flanger", "BM_Flanger", "BM_SoxFlanger", "libsox flanger at its defaults", Measure::rate("rtf")},
    {"phaser vs sox phaser", "BM_Phaser", "BM_SoxPhaser", "libsox phaser 0.8 0.74 3 0.4 0.5 -s",
     Measure::rate("rtf")},
    {"time stretch vs sox tempo", "BM_TimeStretch", "BM_SoxTempo", "libsox tempo at the same factor",
     Measure::rate("rtf")},
    {"time stretch to 50 % vs Rubber Band (finer engine)", "BM_TimeStretch/percent:50",
     "BM_RubberBand/percent:50/semitones:0/finer:1", "Rubber Band real-time mode, OptionEngineFiner",
     Measure::rate("rtf")},
    {"time stretch to 50 % vs Rubber Band (faster engine)", "BM_TimeStretch/percent:50",
     "BM_RubberBand/percent:50/semitones:0/finer:0", "Rubber Band real-time mode, OptionEngineFaster",
     Measure::rate("rtf")},
    {"time stretch to 200 % vs Rubber Band (finer engine)", "BM_TimeStretch/percent:200",
     "BM_RubberBand/percent:200/semitones:0/finer:1", "as above, finer", Measure::rate("rtf")},
    {"time stretch to 200 % vs Rubber Band (faster engine)", "BM_TimeStretch/percent:200",
     "BM_RubberBand/percent:200/semitones:0/finer:0", "as above, faster", Measure::rate("rtf")},
    {"pitch shift (one voice, +3) vs Rubber Band (finer engine)", "BM_PitchShift/voices:1/timbre:0",
     "BM_RubberBand/percent:100/semitones:3/finer:1", "Rubber Band real-time pitch shift by 3 semitones, finer",
     Measure::rate("rtf")},
    {"pitch shift (one voice) vs Rubber Band (faster engine)", "BM_PitchShift/voices:1/timbre:0",
     "BM_RubberBand/percent:100/semitones:3/finer:0", "the same, faster engine", Measure::rate("rtf")},
    {"pitch shift (one voice) vs sox speed", "BM_PitchShift/voices:1/timbre:0", "BM_SoxSpeed",
     "libsox rate -h 24000 (what speed runs), one flow per channel", Measure::rate("rtf")},
});
} // namespace

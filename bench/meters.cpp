// The live meters: each one's analysis per 40 ms timer tick beside a peer in
// the same run (true peak and loudness beside libebur128, the spectrum's hop
// beside a bare FFTW transform of 8192 points planned with FFTW_MEASURE, as
// the meter's own transform is, also in turns), analysis plus painting per
// frame at the default sizes and at 1920 x 1080, and the audio-side feed
// beside a plain copy of the block.

#include "bench/InTurns.h"
#include "meters/CorrelationMeter.h"
#include "meters/LevelMeter.h"
#include "meters/LoudnessMeter.h"
#include "meters/SpectrumAnalyzer.h"
#include "meters/TimeDisplay.h"
#include "ui/themes/DarkTheme.h"
#include "bench/PeerReport.h"

#include <benchmark/benchmark.h>
#include <ebur128.h>
#include <fftw3.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace
{
using namespace velk;

struct Environment
{
    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<DarkTheme> theme = std::make_unique<DarkTheme>(localization::English);
    Environment() { juce::LookAndFeel::setDefaultLookAndFeel(theme.get()); }
    ~Environment()
    {
        juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
        theme.reset();
    }
};

void ensureJuce()
{
    static Environment environment;
}

// Programme-like audio: noise under a slow envelope plus tones.
audio::Signal32 material(int channels, int n, double rate, unsigned seed = 5)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> white(0.0f, 1.0f);
    audio::Signal32 s(channels, n);
    for (int c = 0; c < channels; ++c)
    {
        float* p = s.getWritePointer(c);
        for (int i = 0; i < n; ++i)
        {
            const double t = i / rate;
            p[i] = float((0.1 + 0.08 * std::sin(t + c)) * (std::sin(2 * 3.14159265 * 440 * t) + 0.3 * white(rng)));
        }
    }
    return s;
}

// The same material interleaved, as libebur128 takes it.
std::vector<float> interleavedMaterial(int channels, int n, double rate)
{
    const auto source = material(channels, n, rate);
    std::vector<float> out(size_t(channels) * size_t(n));
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < channels; ++c)
            out[size_t(i) * size_t(channels) + size_t(c)] = source.getReadPointer(c)[i];
    return out;
}

audio::AudioFormat formatOf(int channels, double rate)
{
    audio::AudioFormat f;
    f.sampleRate = rate;
    f.createDefaultChannelMapping(channels);
    return f;
}

audio::Signal32 slice(const audio::Signal32& s, int at, int n)
{
    audio::Signal32 out(s.getNumOfChannels(), n);
    for (int c = 0; c < s.getNumOfChannels(); ++c)
        std::memcpy(out.getWritePointer(c), s.getReadPointer(c) + at, sizeof(float) * size_t(n));
    return out;
}

// A second of material as 25 ticks of 40 ms.
std::vector<audio::Signal32> tickPieces(int channels, double rate)
{
    const int tick = int(rate * 0.04);
    const auto source = material(channels, tick * 25, rate);
    std::vector<audio::Signal32> pieces;
    for (int k = 0; k < 25; ++k)
        pieces.push_back(slice(source, k * tick, tick));
    return pieces;
}

// Feeds one tick (40 ms) and runs the timer's drain; cycles through a
// second of material.
template <typename Meter>
void ticks(benchmark::State& state, Meter& meter, int channels, double rate)
{
    ensureJuce();
    meter.setFormat(formatOf(channels, rate));
    meter.playbackState = PlaybackState::Playing;
    const int tick = int(rate * 0.04);
    const auto pieces = tickPieces(channels, rate);
    int k = 0;
    int64_t position = 0;
    for (auto _ : state)
    {
        position += tick;
        meter.addAudio(pieces[size_t(k)], false, position);
        meter.timerCallback();
        k = (k + 1) % 25;
    }
    state.SetItemsProcessed(state.iterations());
}

void LevelTruePeakTick(benchmark::State& state)
{
    ensureJuce();
    LevelMeter meter;
    ticks(state, meter, int(state.range(0)), double(state.range(1)));
}

// libebur128 fed the same ticks in `mode`, asked what a meter shows per tick.
void ebur128Ticks(benchmark::State& state, int mode, void (*query)(ebur128_state*, int channels))
{
    const int channels = int(state.range(0));
    const double rate = double(state.range(1));
    const int tick = int(rate * 0.04);
    const std::vector<float> interleaved = interleavedMaterial(channels, tick * 25, rate);
    ebur128_state* st = ebur128_init(unsigned(channels), (unsigned long)rate, mode);
    int k = 0;
    for (auto _ : state)
    {
        ebur128_add_frames_float(st, interleaved.data() + size_t(k) * size_t(tick) * size_t(channels), size_t(tick));
        query(st, channels);
        k = (k + 1) % 25;
    }
    ebur128_destroy(&st);
    state.SetItemsProcessed(state.iterations());
}

void Ebur128TruePeakTick(benchmark::State& state)
{
    ebur128Ticks(state, EBUR128_MODE_TRUE_PEAK, [](ebur128_state* st, int channels) {
        double peak = 0;
        for (int c = 0; c < channels; ++c)
            ebur128_prev_true_peak(st, unsigned(c), &peak);
        benchmark::DoNotOptimize(peak);
    });
}

void Ebur128LoudnessTick(benchmark::State& state)
{
    ebur128Ticks(state, EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I | EBUR128_MODE_LRA,
                 [](ebur128_state* st, int) {
                     double m = 0, s = 0;
                     ebur128_loudness_momentary(st, &m);
                     ebur128_loudness_shortterm(st, &s);
                     benchmark::DoNotOptimize(m + s);
                 });
}

void LoudnessTick(benchmark::State& state)
{
    ensureJuce();
    LoudnessMeter meter;
    meter.paused = false;
    ticks(state, meter, int(state.range(0)), double(state.range(1)));
}

void SpectrumTick(benchmark::State& state)
{
    ensureJuce();
    SpectrumAnalyzer meter;
    meter.setSize(400, 200);
    ticks(state, meter, int(state.range(0)), double(state.range(1)));
}

void CorrelationTick(benchmark::State& state)
{
    ensureJuce();
    CorrelationMeter meter;
    meter.setSize(300, 300);
    ticks(state, meter, int(state.range(0)), double(state.range(1)));
}

// A mono spectrum meter at 48 kHz (2048 blocks, 8192-point transform).
struct HopMeter
{
    // JUCE is set up before the meter is made.
    bool ready = (ensureJuce(), true);
    SpectrumAnalyzer meter;
    audio::Signal32 block = material(1, 2048, 48000);
    HopMeter()
    {
        meter.setSize(400, 200);
        meter.setFormat(formatOf(1, 48000));
    }
};

// A bare FFTW real transform of 8192 points of the material, planned with
// FFTW_MEASURE.
struct BareFftw8192
{
    float* in = fftwf_alloc_real(8192);
    fftwf_complex* out = fftwf_alloc_complex(4097);
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(8192, in, out, FFTW_MEASURE);
    BareFftw8192()
    {
        const auto block = material(1, 8192, 48000);
        std::memcpy(in, block.getReadPointer(0), sizeof(float) * 8192);
    }
    ~BareFftw8192()
    {
        fftwf_destroy_plan(plan);
        fftwf_free(in);
        fftwf_free(out);
    }
    void run()
    {
        fftwf_execute(plan);
        benchmark::DoNotOptimize(out[1][0]);
    }
};

// One hop of the spectrum, and the picture the next paint builds from it.
void SpectrumHop(benchmark::State& state)
{
    HopMeter hop;
    for (auto _ : state)
        benchmark::DoNotOptimize(hop.meter.analyze(hop.block, 0));
}

void SpectrumPicture(benchmark::State& state)
{
    HopMeter hop;
    hop.meter.analyze(hop.block, 0);
    for (auto _ : state)
        hop.meter.updateSpectrumPaths();
}

void FftwReal8192(benchmark::State& state)
{
    BareFftw8192 bare;
    for (auto _ : state)
        bare.run();
}

// The core transform alone at the meter's size, planned by estimate (0, as
// the meter plans it) or by FFTW's measurement (1), beside the peer above.
void CoreReal8192(benchmark::State& state)
{
    audio::FourierTransform fft;
    fft.allocate(8192, state.range(0) == 1 ? audio::FourierTransform::Planning::measured
                                           : audio::FourierTransform::Planning::estimated);
    audio::Signal32 in(1, 8192, 0.0f);
    const auto block = material(1, 8192, 48000);
    std::memcpy(in.getWritePointer(0), block.getReadPointer(0), sizeof(float) * 8192);
    audio::ComplexSignal32 out(1, 4097);
    for (auto _ : state)
    {
        fft.forward(in.getReadPointer(0), out.getWritePointer(0));
        benchmark::DoNotOptimize(out.getReadPointer(0)[1]);
    }
}

// The hop and the bare transform (its own plan measured) taken in turns.
void SpectrumHopBesideFftw(benchmark::State& state)
{
    HopMeter meter;
    BareFftw8192 fftw;
    bench::inTurns<std::micro>(
        state, "hop_us", "fftw_us", [&] { benchmark::DoNotOptimize(meter.meter.analyze(meter.block, 0)); },
        [&] { fftw.run(); });
}

// Analysis of one tick plus a paint into an image with the software renderer.
template <typename Meter>
void frame(benchmark::State& state, int width, int height, int channels)
{
    ensureJuce();
    Meter meter;
    meter.setSize(width, height);
    meter.setFormat(formatOf(channels, 48000));
    meter.playbackState = PlaybackState::Playing;
    if constexpr (std::is_same_v<Meter, LoudnessMeter>)
        meter.paused = false;
    const int tick = 1920;
    const auto pieces = tickPieces(channels, 48000);
    juce::Image image(juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    int k = 0;
    int64_t position = 0;
    for (auto _ : state)
    {
        position += tick;
        meter.addAudio(pieces[size_t(k)], false, position);
        meter.timerCallback();
        juce::Graphics g(image);
        meter.paintEntireComponent(g, true);
        k = (k + 1) % 25;
    }
}

void LevelFrame(benchmark::State& s) { frame<LevelMeter>(s, int(s.range(0)), int(s.range(1)), 2); }
void TimeFrame(benchmark::State& s) { frame<TimeDisplay>(s, int(s.range(0)), int(s.range(1)), 2); }
void CorrelationFrame(benchmark::State& s) { frame<CorrelationMeter>(s, int(s.range(0)), int(s.range(1)), 2); }
void LoudnessFrame(benchmark::State& s) { frame<LoudnessMeter>(s, int(s.range(0)), int(s.range(1)), 2); }
void SpectrumFrame(benchmark::State& s) { frame<SpectrumAnalyzer>(s, int(s.range(0)), int(s.range(1)), 2); }

// The audio side's hand-over of a 2048-frame stereo block.
void FeedBlock(benchmark::State& state)
{
    ensureJuce();
    LevelMeter meter;
    meter.setFormat(formatOf(2, 48000));
    const auto block = material(2, 2048, 48000);
    int k = 0;
    for (auto _ : state)
    {
        meter.addAudio(block, false, 0);
        if (++k == 16)
        {
            state.PauseTiming();
            meter.reset();
            k = 0;
            state.ResumeTiming();
        }
    }
}

void PlainCopyBlock(benchmark::State& state)
{
    const auto block = material(2, 2048, 48000);
    std::vector<float> target(2 * 2048);
    for (auto _ : state)
    {
        for (int c = 0; c < 2; ++c)
            std::memcpy(target.data() + c * 2048, block.getReadPointer(c), sizeof(float) * 2048);
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
}
} // namespace

#define TICK_ARGS ->Args({ 2, 48000 })->Args({ 8, 96000 })
BENCHMARK(LevelTruePeakTick) TICK_ARGS;
BENCHMARK(Ebur128TruePeakTick) TICK_ARGS;
BENCHMARK(LoudnessTick) TICK_ARGS;
BENCHMARK(Ebur128LoudnessTick) TICK_ARGS;
BENCHMARK(SpectrumTick) TICK_ARGS;
BENCHMARK(CorrelationTick) TICK_ARGS;
BENCHMARK(SpectrumHop);
BENCHMARK(SpectrumPicture);
BENCHMARK(FftwReal8192);
BENCHMARK(CoreReal8192)->Arg(0)->Arg(1);
BENCHMARK(SpectrumHopBesideFftw)->MinTime(2.0);
BENCHMARK(LevelFrame)->Args({ 136, 300 })->Args({ 1920, 1080 });
BENCHMARK(TimeFrame)->Args({ 136, 64 })->Args({ 1920, 1080 });
BENCHMARK(CorrelationFrame)->Args({ 300, 300 })->Args({ 1920, 1080 });
BENCHMARK(LoudnessFrame)->Args({ 600, 200 })->Args({ 1920, 1080 });
BENCHMARK(SpectrumFrame)->Args({ 400, 200 })->Args({ 1920, 1080 });
BENCHMARK(FeedBlock);
BENCHMARK(PlainCopyBlock);

namespace
{
const velk::bench::PeerReport peers({
    {"level meter's true peak per tick vs libebur128", "LevelTruePeakTick", "Ebur128TruePeakTick",
     "libebur128 EBUR128_MODE_TRUE_PEAK on the same 40 ms ticks"},
    {"loudness meter per tick vs libebur128", "LoudnessTick", "Ebur128LoudnessTick",
     "libebur128 momentary, short-term, integrated and range on the same ticks"},
    {"spectrum meter's hop vs a bare FFTW transform in turns", "SpectrumHopBesideFftw", "",
     "fftwf real transform of 8192 points planned with FFTW_MEASURE", velk::bench::Measure::ratioCounter("ratio")},
    {"meters' audio-side feed vs a plain copy", "FeedBlock", "PlainCopyBlock", "memcpy of the 2048-sample stereo block"},
});
} // namespace

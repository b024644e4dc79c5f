// Real FFT forward + inverse through FourierTransform beside the same FFTW
// plans (FFTW_ESTIMATE) called directly on aligned arrays, the inverse on a
// copy so that both keep the spectrum; both in
// alternating rounds (ours over FFTW's time, the median of the rounds with
// their quartiles, on the closing line); and the two engines of
// FourierTransform forced, in turns.

#include "ClosingLine.h"
#include "InTurns.h"
#include "core/dsp/FourierTransform.h"

#include <benchmark/benchmark.h>
#include <algorithm>
#include <fftw3.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

using velk::audio::ComplexSignal32;
using velk::audio::FourierTransform;
using velk::audio::Signal32;

namespace
{
Signal32 noise(int n)
{
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    Signal32 s(1, n);
    for (int i = 0; i < n; ++i)
        s.getWritePointer(0)[i] = dist(rng);
    return s;
}

// One forward + inverse transform through FourierTransform.
struct Ours
{
    explicit Ours(int n, velk::audio::FftEngine engine = velk::audio::FftEngine::chosen)
        : x(noise(n)), spectrum(1, n / 2 + 1), back(1, n)
    {
        fft.allocate(n, FourierTransform::Planning::estimated, engine);
    }
    void run()
    {
        fft.forwardReal(x, spectrum);
        fft.inverseReal(spectrum, back);
        benchmark::DoNotOptimize(back.getReadPointer(0));
    }
    Signal32 x;
    FourierTransform fft;
    ComplexSignal32 spectrum;
    Signal32 back;
};

// The same through FFTW's own plans on its own aligned arrays. Like ours,
// the inverse keeps its input: FFTW's c2r destroys it, so it runs on a copy.
struct Fftw
{
    explicit Fftw(int n)
        : bins(n / 2 + 1), x(fftwf_alloc_real(static_cast<std::size_t>(n))),
          back(fftwf_alloc_real(static_cast<std::size_t>(n))),
          spectrum(fftwf_alloc_complex(static_cast<std::size_t>(n / 2 + 1))),
          copy(fftwf_alloc_complex(static_cast<std::size_t>(n / 2 + 1)))
    {
        const Signal32 source = noise(n);
        for (int i = 0; i < n; ++i)
            x[i] = source.getReadPointer(0)[i];
        forward = fftwf_plan_dft_r2c_1d(n, x, spectrum, FFTW_ESTIMATE);
        inverse = fftwf_plan_dft_c2r_1d(n, copy, back, FFTW_ESTIMATE);
    }
    ~Fftw()
    {
        fftwf_destroy_plan(forward);
        fftwf_destroy_plan(inverse);
        fftwf_free(x);
        fftwf_free(back);
        fftwf_free(spectrum);
        fftwf_free(copy);
    }
    Fftw(const Fftw&) = delete;
    Fftw& operator=(const Fftw&) = delete;
    void run()
    {
        fftwf_execute(forward);
        std::memcpy(copy, spectrum, sizeof(fftwf_complex) * bins);
        fftwf_execute(inverse);
        benchmark::DoNotOptimize(back);
    }
    std::size_t bins;
    float* x;
    float* back;
    fftwf_complex* spectrum;
    fftwf_complex* copy;
    fftwf_plan forward;
    fftwf_plan inverse;
};

void velkForwardInverse(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    Ours ours(n);
    for (auto _ : state)
        ours.run();
    state.SetItemsProcessed(state.iterations() * n);
}

void fftwForwardInverse(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    Fftw fftw(n);
    for (auto _ : state)
        fftw.run();
    state.SetItemsProcessed(state.iterations() * n);
}

// Rounds of a batch of ours, then a batch of FFTW's, so both see the same
// machine state; the median of the rounds' ratios of ours over FFTW's time
// (below 1: ours is faster) with their quartiles, and which engine serves.
void pairedRatio(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    Ours ours(n);
    Fftw fftw(n);
    const int batch = std::max(1, (1 << 20) / n);
    using Clock = std::chrono::steady_clock;
    std::vector<double> ratios;
    for (auto _ : state)
    {
        const auto t0 = Clock::now();
        for (int i = 0; i < batch; ++i)
            ours.run();
        const auto t1 = Clock::now();
        for (int i = 0; i < batch; ++i)
            fftw.run();
        const auto t2 = Clock::now();
        ratios.push_back(std::chrono::duration<double>(t1 - t0).count() / std::chrono::duration<double>(t2 - t1).count());
    }
    std::sort(ratios.begin(), ratios.end());
    const auto at = [&](double q) { return ratios[std::size_t(q * double(ratios.size() - 1) + 0.5)]; };
    state.counters["ours_over_fftw"] = at(0.5);
    state.counters["q1"] = at(0.25);
    state.counters["q3"] = at(0.75);
    const char* engine = ours.fft.runsOurs() ? "ours" : "fftw";
    state.SetLabel(engine);
    velk::bench::noteRatio("N " + std::to_string(n), state, at(0.5), engine);
}
} // namespace

BENCHMARK(pairedRatio)->RangeMultiplier(2)->Range(64, 131072)->Iterations(31);
BENCHMARK(velkForwardInverse)->RangeMultiplier(2)->Range(256, 131072);
BENCHMARK(fftwForwardInverse)->RangeMultiplier(2)->Range(256, 131072);

namespace
{
// Both engines forced, in turns: ours (SplitFft at half the size, below its
// sizes the join around FFTW's complex half) over FFTW's real plans.
void enginesInTurns(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    Ours ours(n, velk::audio::FftEngine::ours), fftw(n, velk::audio::FftEngine::fftw);
    Ours chosen(n);
    const int batch = std::max(1, 16384 / n);
    velk::bench::inTurns<std::nano>(
        state, "ours_ns", "fftw_ns",
        [&] {
            for (int i = 0; i < batch; ++i)
                ours.run();
        },
        [&] {
            for (int i = 0; i < batch; ++i)
                fftw.run();
        });
    state.SetLabel(chosen.fft.runsOurs() ? "chosen: ours" : "chosen: fftw");
}
} // namespace
BENCHMARK(enginesInTurns)->Arg(32)->Arg(48)->Arg(64)->Arg(96)->Arg(126)->RangeMultiplier(2)->Range(128, 16384);

VELK_BENCH_MAIN_WITH_CLOSING_LINE("FFTW " + std::string(fftwf_version) +
                                  ", single precision r2c, then c2r on a copy of the spectrum (input kept, as "
                                  "ours), FFTW_ESTIMATE plans on fftwf_malloc arrays, N 64-131072; ours: "
                                  "FourierTransform forwardReal then inverseReal, engine chosen per size")

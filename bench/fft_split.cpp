// The split-complex FFT beside FFTW's estimated split plan of the same size,
// in alternating turns, each on hot rows of its own aligned to cache lines
// (fftwf_malloc aligns to 32 bytes only, which would split every other
// 64-byte vector of ours between two lines, by chance of the allocation). Each turn runs ten
// transforms and is counted in tenths of a nanosecond, so the counters read
// nanoseconds per transform; "ratio" is ours over FFTW's. Then the pair
// transform with its engine chosen beside it forced to FFTW: the figures of
// the closing line.

#include "ClosingLine.h"
#include "InTurns.h"
#include "core/dsp/FourierTransform.h"
#include "core/dsp/SplitFft.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cstdlib>
#include <random>
#include <ratio>
#include <string>

using velk::audio::SplitFft;

namespace
{
constexpr int kBatch = 10;
using PerTransformNs = std::ratio<kBatch, 1'000'000'000>;

struct Buffers
{
    explicit Buffers(int n)
    {
        for (float*& b : rows)
            b = static_cast<float*>(std::aligned_alloc(64, static_cast<std::size_t>(n) * sizeof(float)));
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
        for (int i = 0; i < n; ++i)
        {
            rows[0][i] = dist(rng);
            rows[1][i] = dist(rng);
        }
    }
    ~Buffers()
    {
        for (float* b : rows)
            std::free(b);
    }
    Buffers(const Buffers&) = delete;
    Buffers& operator=(const Buffers&) = delete;
    float* rows[4] = {};
};

void BM_SplitFftBesideFftwInTurns(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const bool inverse = state.range(1) != 0;
    Buffers ours(n), theirs(n);
    SplitFft fft(n);
    // The kernel asked for (0 plain, 1 AVX2, 2 AVX-512) where it runs here.
    if (!fft.useKernel(static_cast<SplitFft::Kernel>(state.range(2))))
    {
        state.SkipWithError("kernel not run by this processor");
        return;
    }
    fftwf_iodim dim{n, 1, 1};
    float** r = theirs.rows;
    fftwf_plan plan = fftwf_plan_guru_split_dft(1, &dim, 0, nullptr, r[0], r[1], r[2], r[3], FFTW_ESTIMATE);
    float** o = ours.rows;
    velk::bench::inTurns<PerTransformNs>(
        state, "ours_ns", "fftw_ns",
        [&] {
            for (int i = 0; i < kBatch; ++i)
                if (inverse)
                    fft.inverse(o[0], o[1], o[2], o[3]);
                else
                    fft.forward(o[0], o[1], o[2], o[3]);
            benchmark::DoNotOptimize(o[2][0]);
        },
        [&] {
            // FFTW's inverse: the forward plan with real and imaginary parts swapped.
            for (int i = 0; i < kBatch; ++i)
                if (inverse)
                    fftwf_execute_split_dft(plan, r[1], r[0], r[3], r[2]);
                else
                    fftwf_execute_split_dft(plan, r[0], r[1], r[2], r[3]);
            benchmark::DoNotOptimize(r[2][0]);
        });
    state.SetLabel(SplitFft::kernelName(fft.getKernel()));
    fftwf_destroy_plan(plan);
}

BENCHMARK(BM_SplitFftBesideFftwInTurns)
    ->ArgsProduct({{64, 128, 256, 512, 1024, 2048, 4096, 8192}, {0, 1}, {0, 1, 2}})
    ->ArgNames({"n", "inverse", "kernel"})
    ->MinTime(0.2);

// Two real rows forward and back through a pair transform with the engine
// given beside one with FFTW's plan forced, in turns; whether the first ran
// SplitFft.
bool pairBesideFftw(benchmark::State& state, velk::audio::FftEngine engine, const std::string& counter)
{
    const int n = static_cast<int>(state.range(0));
    Buffers rows(n);
    Buffers spectra(n / 2 + 1), spectra2(n / 2 + 1);
    velk::audio::RealPairTransform pair, fftw;
    pair.allocate(n, engine);
    fftw.allocate(n, velk::audio::FftEngine::fftw);
    const auto run = [&](const velk::audio::RealPairTransform& t, float** s) {
        for (int i = 0; i < kBatch; ++i)
        {
            t.forward(rows.rows[0], rows.rows[1], s[0], s[1], s[2], s[3]);
            t.inverse(s[0], s[1], s[2], s[3], rows.rows[2], rows.rows[3]);
        }
        benchmark::DoNotOptimize(rows.rows[2][0]);
    };
    velk::bench::inTurns<PerTransformNs>(
        state, counter, "fftw_ns", [&] { run(pair, spectra.rows); }, [&] { run(fftw, spectra2.rows); });
    return pair.runsOurs();
}

// The pair as it serves (the engine chosen per size).
void BM_PairAsChosenBesideFftwInTurns(benchmark::State& state)
{
    const char* engine = pairBesideFftw(state, velk::audio::FftEngine::chosen, "chosen_ns") ? "split" : "fftw";
    state.SetLabel(engine);
    velk::bench::noteRatio("N " + std::to_string(state.range(0)), state, state.counters["ratio"], engine);
}

// Both engines forced: SplitFft over FFTW's split plan.
void BM_PairEnginesInTurns(benchmark::State& state)
{
    pairBesideFftw(state, velk::audio::FftEngine::ours, "ours_ns");
}
} // namespace

BENCHMARK(BM_PairAsChosenBesideFftwInTurns)->RangeMultiplier(2)->Range(64, 8192)->ArgName("n")->MinTime(0.2);
BENCHMARK(BM_PairEnginesInTurns)->RangeMultiplier(2)->Range(64, 8192)->ArgName("n")->MinTime(0.2);

VELK_BENCH_MAIN_WITH_CLOSING_LINE("FFTW " + std::string(fftwf_version) +
                                  ", single-precision split-complex forward plan (guru split DFT, FFTW_ESTIMATE), "
                                  "the inverse by swapping real and imaginary rows; pair transform forward + "
                                  "inverse, N 64-8192")

// The split-complex FFT beside FFTW's estimated split plan of the same size,
// in alternating turns, each on hot rows of its own aligned to cache lines
// (fftwf_malloc aligns to 32 bytes only, which would split every other
// 64-byte vector of ours between two lines, by chance of the allocation). Each turn runs ten
// transforms and is counted in tenths of a nanosecond, so the counters read
// nanoseconds per transform; "ratio" is ours over FFTW's.

#include "InTurns.h"
#include "core/dsp/SplitFft.h"
#include "PeerReport.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <cstdlib>
#include <random>
#include <ratio>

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
} // namespace

BENCHMARK(BM_SplitFftBesideFftwInTurns)
    ->ArgsProduct({{512, 1024, 2048}, {0, 1}})
    ->ArgNames({"n", "inverse"})
    ->MinTime(0.5);

namespace
{
const velk::bench::PeerReport peers({
    {"split FFT vs FFTW's split plan in turns", "BM_SplitFftBesideFftwInTurns", "",
     "fftwf_plan_guru_split_dft, FFTW_ESTIMATE, rows of its own aligned to cache lines",
     velk::bench::Measure::ratioCounter("ratio")},
});
} // namespace

// Real FFT forward + inverse through FourierTransform beside the same FFTW
// plans (FFTW_ESTIMATE) called directly on aligned arrays.

#include "core/dsp/FourierTransform.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <random>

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

void velkForwardInverse(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const Signal32 x = noise(n);
    FourierTransform fft;
    fft.allocate(n);
    ComplexSignal32 spectrum(1, n / 2 + 1);
    Signal32 back(1, n);
    for (auto _ : state)
    {
        fft.forwardReal(x, spectrum);
        fft.inverseReal(spectrum, back);
        benchmark::DoNotOptimize(back.getReadPointer(0));
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void fftwForwardInverse(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const Signal32 source = noise(n);
    float* x = fftwf_alloc_real(static_cast<std::size_t>(n));
    float* back = fftwf_alloc_real(static_cast<std::size_t>(n));
    fftwf_complex* spectrum = fftwf_alloc_complex(static_cast<std::size_t>(n / 2 + 1));
    for (int i = 0; i < n; ++i)
        x[i] = source.getReadPointer(0)[i];
    fftwf_plan forward = fftwf_plan_dft_r2c_1d(n, x, spectrum, FFTW_ESTIMATE);
    fftwf_plan inverse = fftwf_plan_dft_c2r_1d(n, spectrum, back, FFTW_ESTIMATE);
    for (auto _ : state)
    {
        fftwf_execute(forward);
        fftwf_execute(inverse);
        benchmark::DoNotOptimize(back);
    }
    fftwf_destroy_plan(forward);
    fftwf_destroy_plan(inverse);
    fftwf_free(x);
    fftwf_free(back);
    fftwf_free(spectrum);
    state.SetItemsProcessed(state.iterations() * n);
}
} // namespace

BENCHMARK(velkForwardInverse)->RangeMultiplier(2)->Range(256, 131072);
BENCHMARK(fftwForwardInverse)->RangeMultiplier(2)->Range(256, 131072);

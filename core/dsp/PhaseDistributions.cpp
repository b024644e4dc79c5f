#include "core/dsp/PhaseDistributions.h"

#include "core/dsp/PhaseSupport.h"
#include "core/vector/VectorOps.h"

#include <algorithm>
#include <cmath>

namespace velk::audio
{
namespace
{
constexpr double kPi = 3.14159265358979323846;

// Raised-cosine fade of `length` samples: 0.5 - 0.5 cos((i + 1) pi / (length + 1)).
float fadeIn(int i, int length)
{
    return static_cast<float>(0.5 - 0.5 * std::cos((i + 1) * kPi / (length + 1)));
}

void setAt(float* w, int n, int index, float value)
{
    if (index >= 0 && index < n)
        w[index] = value;
}

// A window of `size` samples starting at s: fades of f samples, 1 between.
void plateauWindow(float* w, int n, int s, int size, int f)
{
    std::fill(w, w + n, 0.0f);
    for (int i = s + f; i <= s + size - f - 1; ++i)
        setAt(w, n, i, 1.0f);
    for (int i = 0; i < f; ++i)
    {
        const float v = fadeIn(i, f);
        setAt(w, n, s + i, v);
        setAt(w, n, s + size - 1 - i, v);
    }
}
} // namespace

void PhaseDistributions::getMinimumPhaseSignal(const Signal32& magnitudes, Signal32& phase)
{
    const int k = magnitudes.getNumOfSamples();
    const int n = 2 * k - 2;
    const int channels = std::min(magnitudes.getNumOfChannels(), phase.getNumOfChannels());
    if (magnitudes.getData() == nullptr || phase.getData() == nullptr || channels <= 0)
        return;
    const int rowLength = std::min(phase.getNumOfSamples(), std::max(n, 0));
    if (n < 2)
    {
        for (int c = 0; c < channels; ++c)
            vec::zero(phase.getWritePointer(c), phase.getNumOfSamples());
        return;
    }
    fft.allocate(n);
    Signal32 cepstrum(1, n);
    Signal32 result(1, n);
    ComplexSignal32 bins(1, k);
    for (int c = 0; c < channels; ++c)
    {
        const float* mag = magnitudes.getReadPointer(c);
        float* lambda = cepstrum.getWritePointer(0);
        for (int i = 0; i < k; ++i)
            lambda[i] = std::log(std::max(mag[i] / static_cast<float>(n), 1e-10f));
        for (int i = k; i < n; ++i)
            lambda[i] = lambda[n - i];
        // The forward transform is N times the real cepstrum; times j / N
        // without bin 0, the inverse gives -2 sum c[n] sin(2 pi n k / N).
        std::complex<float>* x = bins.getWritePointer(0);
        fft.forward(lambda, x);
        const float scale = 1.0f / static_cast<float>(n);
        for (int i = 0; i < k; ++i)
            x[i] = std::complex<float>(-x[i].imag() * scale, x[i].real() * scale);
        x[0] = 0.0f;
        fft.inverse(x, result.getWritePointer(0));
        std::copy(result.getReadPointer(0), result.getReadPointer(0) + rowLength, phase.getWritePointer(c));
    }
}

void PhaseDistributions::synthesise(const Signal32& magnitudes, const Signal32& phaseRows, const Signal32& window,
                                    Signal32& h)
{
    const int channels = magnitudes.getNumOfChannels();
    const int n = fft.getSize();
    spectrum.setFromPolar(magnitudes, phaseRows);
    for (int c = 0; c < channels; ++c)
    {
        float* row = h.getWritePointer(c);
        fft.inverse(spectrum.getReadPointer(c), row);
        vec::mul(row, window.getReadPointer(c), row, n);
    }
}

void PhaseDistributions::analysePhase(const Signal32& h, Signal32& phaseRows)
{
    const int channels = h.getNumOfChannels();
    const int k = fft.getNumBins();
    ComplexSignal32 x(1, k);
    for (int c = 0; c < channels; ++c)
    {
        std::complex<float>* bins = x.getWritePointer(0);
        fft.forward(h.getReadPointer(c), bins);
        float* p = phaseRows.getWritePointer(c);
        for (int i = 0; i < k; ++i)
            p[i] = std::arg(bins[i]);
    }
}

Signal32 PhaseDistributions::createImpulseResponse(PhaseMode mode, int length, int delay, const Signal32& magnitudes)
{
    const int channels = magnitudes.getNumOfChannels();
    const int k = magnitudes.getNumOfSamples();
    const int n = 2 * k - 2;
    length = std::max(length, 0);
    Signal32 result(channels, length, 0.0f);
    if (magnitudes.getData() == nullptr || channels <= 0 || n < 2 || length == 0
        || (mode != LinearPhase && mode != MinimumPhase && mode != MixedPhase))
        return result;
    fft.allocate(n);

    // 1. The time window, scaled by the inverse transform's 1 / N.
    Signal32 window(1, n);
    float* w = window.getWritePointer(0);
    const int start = k - 1 - delay;
    if (mode == MinimumPhase)
    {
        std::fill(w, w + n, 0.0f);
        const Signal32 fade = detail::sinusRamp(length, 1.0f, 0.0f);
        std::copy(fade.getReadPointer(0), fade.getReadPointer(0) + std::min(length, n), w);
    }
    else if (mode == LinearPhase)
        plateauWindow(w, n, start, length, length / 2);
    else
        plateauWindow(w, n, start, length, delay < 2 ? 0 : delay / 2);
    vec::mulC(w, 1.0f / static_cast<float>(n), w, n);
    window = window.createMultichannelSignal(channels);

    // 2. The phase.
    Signal32 phase(channels, k);
    int outputStart = 0;
    auto linearPhase = [&] {
        for (int c = 0; c < channels; ++c)
        {
            float* p = phase.getWritePointer(c);
            for (int i = 0; i < k; ++i)
                p[i] = (i % 2 == 1) ? static_cast<float>(kPi) : 0.0f;
        }
    };
    Signal32 h(channels, n);
    if (mode == LinearPhase)
    {
        linearPhase();
        outputStart = (n - length) / 2;
    }
    else if (mode == MinimumPhase)
        getMinimumPhaseSignal(magnitudes, phase);
    else
    {
        linearPhase();
        synthesise(magnitudes, phase, window, h);
        for (int pass = 0; pass < iterations; ++pass)
        {
            analysePhase(h, phase);
            synthesise(magnitudes, phase, window, h);
        }
        analysePhase(h, phase);
        outputStart = start;
    }

    // 3. The windowed response, from the output start.
    synthesise(magnitudes, phase, window, h);
    for (int c = 0; c < channels; ++c)
    {
        const float* src = h.getReadPointer(c);
        float* dst = result.getWritePointer(c);
        for (int i = 0; i < length; ++i)
        {
            const int j = outputStart + i;
            if (j >= 0 && j < n)
                dst[i] = src[j];
        }
    }
    return result;
}
} // namespace velk::audio

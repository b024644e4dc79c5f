/*
 * Designs FIR filters by giving the wanted magnitudes a phase, transforming back and cutting out a
 * windowed stretch. createImpulseResponse builds the window, chooses the phase by mode and copies
 * the output range; synthesise and analysePhase are its steps from spectrum to time and back. Both
 * depend on the size fft was given, so fft.allocate has to come before them. The inverse transform
 * is unscaled, and the window carries its 1 / N.
 */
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
    // The values 0 and 1 themselves are left out, so no sample inside the window is lost: length 3
    // gives 0.146, 0.5 and 0.854.
    return static_cast<float>(0.5 - 0.5 * std::cos((i + 1) * kPi / (length + 1)));
}

void setAt(float* w, int n, int index, float value)
{
    // A window may start before 0 or end past n, for instance when delay exceeds k - 1; what falls
    // outside is dropped.
    if (index >= 0 && index < n)
        w[index] = value;
}

// A window of `size` samples starting at s: fades of f samples, 1 between.
void plateauWindow(float* w, int n, int s, int size, int f)
{
    std::fill(w, w + n, 0.0f);
    // For s = 2, size = 6 and f = 2, samples 2 to 7 become 0.25, 0.75, 1, 1, 0.75, 0.25.
    for (int i = s + f; i <= s + size - f - 1; ++i)
        setAt(w, n, i, 1.0f);
    for (int i = 0; i < f; ++i)
    {
        const float v = fadeIn(i, f);
        setAt(w, n, s + i, v);
        setAt(w, n, s + size - 1 - i, v);
    }
}

// A buffer of at least this shape, reused when nobody else holds it.
template <typename T>
void keep(Signal<T>& s, int channels, int length)
{
    if (s.getData() == nullptr || s.getData().use_count() > 1)
        s = Signal<T>(channels, length);
    else
        s.setSize(channels, length);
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
    keep(cepstrum, 1, n);
    keep(real, 1, n);
    keep(bins, 1, k);
    for (int c = 0; c < channels; ++c)
    {
        const float* mag = magnitudes.getReadPointer(c);
        float* lambda = cepstrum.getWritePointer(0);
        // The floor keeps the logarithm finite for empty bins. Dividing by n shifts the other
        // values by one constant, which ends up in bin 0 of the cepstrum and is removed below, so
        // it only decides where the floor lies.
        for (int i = 0; i < k; ++i)
            lambda[i] = std::log(std::max(mag[i] / static_cast<float>(n), 1e-10f));
        // Mirrors the row into an even one of n samples, whose transform is real: for k = 5 and n
        // = 8, samples 5, 6 and 7 repeat 3, 2 and 1.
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
        fft.inverse(x, real.getWritePointer(0));
        std::copy(real.getReadPointer(0), real.getReadPointer(0) + rowLength, phase.getWritePointer(c));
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

// Only the phase is kept. The magnitudes, which windowing has altered, are dropped, and the next
// synthesise puts the wanted ones back.
void PhaseDistributions::analysePhase(const Signal32& h, Signal32& phaseRows)
{
    const int channels = h.getNumOfChannels();
    const int k = fft.getNumBins();
    keep(bins, 1, k);
    for (int c = 0; c < channels; ++c)
    {
        std::complex<float>* x = bins.getWritePointer(0);
        fft.forward(h.getReadPointer(c), x);
        float* p = phaseRows.getWritePointer(c);
        for (int i = 0; i < k; ++i)
            p[i] = std::arg(x[i]);
    }
}

Signal32 PhaseDistributions::createImpulseResponse(PhaseMode mode, int length, int delay, const Signal32& magnitudes)
{
    Signal32 result;
    createImpulseResponse(mode, length, delay, magnitudes, result);
    return result;
}

void PhaseDistributions::createImpulseResponse(PhaseMode mode, int length, int delay, const Signal32& magnitudes,
                                               Signal32& result)
{
    const int channels = magnitudes.getNumOfChannels();
    const int k = magnitudes.getNumOfSamples();
    const int n = 2 * k - 2;
    length = std::max(length, 0);
    keep(result, channels, length);
    // Zeroed before the checks, so an early return leaves silence, as do the samples that the
    // final copy skips.
    for (int c = 0; c < channels; ++c)
        vec::zero(result.getWritePointer(c), length);
    if (magnitudes.getData() == nullptr || channels <= 0 || n < 2 || length == 0
        || (mode != LinearPhase && mode != MinimumPhase && mode != MixedPhase))
        return;
    fft.allocate(n);

    // 1. The time window, scaled by the inverse transform's 1 / N, in every row.
    keep(window, channels, n);
    float* w = window.getWritePointer(0);
    // The linear phase puts the main peak at N / 2 = k - 1, so this start leaves delay samples
    // ahead of it: k = 513 and delay = 32 start the window at 480, with the peak at 512.
    const int start = k - 1 - delay;
    if (mode == MinimumPhase)
    {
        std::fill(w, w + n, 0.0f);
        if (fadeLength != length)
        {
            fade = detail::sinusRamp(length, 1.0f, 0.0f);
            fadeLength = length;
        }
        std::copy(fade.getReadPointer(0), fade.getReadPointer(0) + std::min(length, n), w);
    }
    else if (mode == LinearPhase)
        plateauWindow(w, n, start, length, length / 2);
    else
        plateauWindow(w, n, start, length, delay < 2 ? 0 : delay / 2);
    vec::mulC(w, 1.0f / static_cast<float>(n), w, n);
    for (int c = 1; c < channels; ++c)
        std::copy(w, w + n, window.getWritePointer(c));

    // 2. The phase.
    keep(phaseWork, channels, k);
    Signal32& phase = phaseWork;
    int outputStart = 0;
    // A delay of N / 2 samples turns bin i by pi * i, which modulo 2 pi is 0 for even bins and pi
    // for odd ones.
    auto linearPhase = [&] {
        for (int c = 0; c < channels; ++c)
        {
            float* p = phase.getWritePointer(c);
            for (int i = 0; i < k; ++i)
                p[i] = (i % 2 == 1) ? static_cast<float>(kPi) : 0.0f;
        }
    };
    keep(response, channels, n);
    Signal32& h = response;
    if (mode == LinearPhase)
    {
        linearPhase();
        // Centres the output on N / 2 whatever the delay: n = 1024 and length = 256 start at 384,
        // which puts the peak at output sample 128.
        outputStart = (n - length) / 2;
    }
    else if (mode == MinimumPhase)
        getMinimumPhaseSignal(magnitudes, phase);
    else
    {
        linearPhase();
        synthesise(magnitudes, phase, window, h);
        // Each pass takes the phase of the windowed response and joins it to the wanted magnitudes
        // again. The analysis after the loop and the synthesis at step 3 add one more round, so
        // iterations = 0 still refines the phase once.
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
}
} // namespace velk::audio

/*
 * Makes noise-like FIR bursts with given magnitudes. initPhaseDistribution does the costly part
 * once, working out by repeated transforms a phase whose burst gathers in the first length
 * samples; getCoefficients then only joins magnitudes to that stored phase and transforms back. It
 * relies on the phase and length left by the first call, and gives silence when the magnitude row
 * has a different number of bins.
 */
#include "core/dsp/PhaseRandomization.h"

#include "core/dsp/PhaseSupport.h"
#include "core/vector/VectorOps.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <type_traits>

namespace velk::audio
{
namespace
{
// Longest burst prepared (M = 2^27 at most).
constexpr long long kMaxLength = 1 << 26;

int nextPowerOfTwo(long long v)
{
    // A burst of 1000 samples asks for 2000 and gets 2048, which makes 1025 bins; 0 gives 1.
    long long p = 1;
    while (p < v)
        p <<= 1;
    return static_cast<int>(p);
}
} // namespace

void PhaseRandomization::initPhaseDistribution(const AudioFormat& format, float duration, float tilt, int seed)
{
    const int channels = std::max(format.getNumOfChannels(), 0);
    const double samples = static_cast<double>(duration) * format.sampleRate;
    // The finite test comes first because NaN would pass through clamp and has no defined int
    // value. Half a second at 48000 gives 24000.
    length = std::isfinite(samples) ? static_cast<int>(std::clamp(std::trunc(samples), 0.0, double(kMaxLength))) : 0;
    const int m = nextPowerOfTwo(2LL * length);
    const int bins = m / 2 + 1;
    phase = Signal32(channels, bins, 0.0f);
    if (length == 0 || channels == 0)
        return;
    fft.allocate(m);

    // Envelope: from 1 + 2 tilt falling to about 1 (tilt > 0), or from 1
    // rising to about 1 - 2 tilt (tilt < 0), over the first length samples.
    std::vector<float> envelope(static_cast<std::size_t>(m), 0.0f);
    const float l = 2.0f * tilt;
    const float top = std::max(l, 0.0f) + 1.0f;
    for (int i = 0; i < length; ++i)
        envelope[static_cast<std::size_t>(i)] =
            top - static_cast<float>(i) * l / static_cast<float>(length);

    Signal32 noise = detail::gaussianNoise(channels, m, static_cast<unsigned>(seed));
    ComplexSignal32 spectrum(1, bins);
    for (int c = 0; c < channels; ++c)
    {
        float* row = noise.getWritePointer(c);
        std::complex<float>* x = spectrum.getWritePointer(0);
        for (int pass = 0; pass < 128; ++pass)
        {
            // Unit magnitudes with the noise's phase, back in time, enveloped.
            fft.forward(row, x);
            for (int i = 0; i < bins; ++i)
            {
                // A zero bin has no phase to keep, so it gets phase 0 instead of the NaN of 0 / 0.
                const float magnitude = std::abs(x[i]);
                x[i] = magnitude > 0.0f ? x[i] / magnitude : std::complex<float>(1.0f, 0.0f);
            }
            fft.inverse(x, row);
            // The envelope is 0 from length on, so each pass cuts the tail and the next makes the
            // magnitudes flat again. The factor M of the inverse needs no removal, since neither
            // the division by the magnitude nor the final arg depends on scale.
            vec::mul(row, envelope.data(), row, m);
        }
        fft.forward(row, x);
        float* p = phase.getWritePointer(c);
        for (int i = 0; i < bins; ++i)
            p[i] = std::arg(x[i]);
    }
}

Signal32 PhaseRandomization::getCoefficients(const Signal32& magnitudes)
{
    Signal32 result;
    getCoefficients(magnitudes, result);
    return result;
}

void PhaseRandomization::getCoefficients(const Signal32& magnitudes, Signal32& result)
{
    const auto keep = [](auto& s, int channels, int samples) {
        if (s.getData() == nullptr || s.getData().use_count() != 1 || s.getNumOfChannels() != channels ||
            s.getNumOfSamples() != samples)
            s = std::remove_reference_t<decltype(s)>(channels, samples);
    };
    const int channels = phase.getNumOfChannels();
    const int bins = phase.getNumOfSamples();
    keep(result, channels, length);
    // Cleared first, so the return below leaves silence.
    for (int c = 0; c < channels; ++c)
        vec::zero(result.getWritePointer(c), length);
    if (length == 0 || channels == 0 || magnitudes.getData() == nullptr || magnitudes.getNumOfChannels() < 1
        || magnitudes.getNumOfSamples() != bins)
        return;
    const int n = 2 * bins - 2;
    fft.allocate(n);
    // Row 0 of the magnitudes for every channel of the phase.
    const Signal32* source = &magnitudes;
    if (magnitudes.getNumOfChannels() != 1 || channels != 1)
    {
        keep(rows, channels, bins);
        for (int c = 0; c < channels; ++c)
            vec::move(magnitudes.getReadPointer(0), rows.getWritePointer(c), bins);
        source = &rows;
    }
    keep(spectrum, channels, bins);
    spectrum.setFromPolar(*source, phase);
    keep(full, 1, n);
    const float scale = 1.0f / static_cast<float>(n);
    for (int c = 0; c < channels; ++c)
    {
        fft.inverse(spectrum.getReadPointer(c), full.getWritePointer(0));
        // Keeps the samples the envelope let through during the phase search, drops those from
        // length to n - 1, and takes out the factor n of the unscaled inverse.
        vec::mulC(full.getReadPointer(0), scale, result.getWritePointer(c), length);
    }
}
} // namespace velk::audio

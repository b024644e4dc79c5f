/*
 * Fills blocks with one modulation curve per channel. setModulation reads the channel count and
 * sample rate, so both setters go before it; the noise and its low-pass take up a later change
 * only through another setModulation. generate clears the block, lets the chosen waveform write
 * its rows, then limits and offsets them. Sine and triangle share one phase that moves on with
 * each block, while the random type leaves it alone.
 */
#include "core/dsp/ModulationGenerator.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velk::audio
{
namespace
{
constexpr double kTwoPi = 2.0 * std::numbers::pi;

// With two channels at phase 0, channel 1 starts at pi for spread 0 and at pi / 2 for spread 0.5.
// fmod keeps the sign of its input, so a negative result is lifted by one turn.
double startPhase(float phase, float spread, int channel, int channels)
{
    double p = phase + (1.0 - spread) * kTwoPi * channel / std::max(channels, 1);
    p = std::fmod(p, kTwoPi);
    if (p < 0.0)
        p += kTwoPi;
    return p;
}
} // namespace

void ModulationGenerator::setModulation(ModulationType newType, float newOffset, float newFrequency,
                                        float newAmplitude, float newPhase, float newSpread)
{
    type = newType;
    offset = newOffset;
    frequency = newFrequency;
    amplitude = newAmplitude;
    phase = newPhase;
    spread = newSpread;

    // A frequency of 0 (or no rate yet) gives a silent random source rather
    // than an infinite deviation.
    const bool usable = frequency > 0.0f && sampleRate > 0.0;
    // The low-pass leaves white noise about 2 * frequency / sampleRate of its power. This factor
    // makes up for that, so at low frequencies the smoothed noise has a deviation near 0.1 before
    // amplitude scales it.
    const float deviation = usable ? static_cast<float>(0.1 * std::sqrt(sampleRate / (2.0 * frequency))) : 0.0f;
    // Only the fraction of the phase survives the cut to 32 bits: 0.5 and 1.5 both give seed
    // 2147483648.
    const auto seed = static_cast<uint32_t>(static_cast<int64_t>(static_cast<double>(phase) * 4294967296.0));
    noise.initializeGaussian(numChannels, deviation, spread, seed);
    // Designed into the kept lists: a change while processing allocates nothing.
    if (usable)
        design.setLowPass(frequency, sampleRate, 0.7071067811865);
    else
    {
        design.numerator.assign({0.0, 0.0, 0.0});
        design.denominator.assign({1.0, 0.0, 0.0});
    }
    lowPass.setFilter(numChannels, design);
}

Signal32 ModulationGenerator::generate(int n)
{
    Signal32 out;
    generate(n, out);
    return out;
}

void ModulationGenerator::reserve(int n)
{
    const int channels = std::max(numChannels, 0);
    n = std::max(n, 1);
    raw = Signal32(channels, n);
    wide = Signal64(channels, n);
    smooth = Signal64(channels, n);
}

void ModulationGenerator::generate(int n, Signal32& out)
{
    n = std::max(n, 0);
    const int channels = std::max(numChannels, 0);
    if (out.getData() == nullptr || out.getData().use_count() > 1)
        out = Signal32(channels, n);
    else
        out.setSize(channels, n);
    // The None type, and a sine without amplitude or rate, write nothing and rely on these zeros;
    // the offset is still added to them at the end.
    for (int c = 0; c < channels; ++c)
        std::fill_n(out.getWritePointer(c), n, 0.0f);
    if (channels == 0 || n == 0)
        return;
    const bool rateKnown = sampleRate > 0.0;

    switch (type)
    {
    case Sinusoidal:
        if (amplitude > 0.0f && rateKnown)
        {
            const double w = kTwoPi * frequency / sampleRate;
            for (int c = 0; c < channels; ++c)
            {
                const double phi = startPhase(phase, spread, c, channels);
                float* row = out.getWritePointer(c);
                for (int k = 0; k < n; ++k)
                    row[k] = static_cast<float>(amplitude * std::cos(w * k + phi));
            }
        }
        // Runs at zero amplitude too, so the cycle goes on through silence. Wrapping keeps the
        // float small and its precision intact over many blocks.
        if (rateKnown)
            phase = static_cast<float>(std::fmod(n * static_cast<double>(frequency) * kTwoPi / sampleRate + phase, kTwoPi));
        break;
    case Triangular:
    {
        const float delta = rateKnown ? static_cast<float>(frequency * kTwoPi / sampleRate) : 0.0f;
        const float twoPi = static_cast<float>(kTwoPi);
        const float pi = std::numbers::pi_v<float>;
        for (int c = 0; c < channels; ++c)
        {
            float e = static_cast<float>(phase + (1.0 - spread) * kTwoPi * c / channels);
            float* row = out.getWritePointer(c);
            for (int k = 0; k < n; ++k)
            {
                e = std::fmod(e, twoPi);
                if (e < 0.0f)
                    e += twoPi;
                // Before amplitude, e = 0 gives -1, pi gives 1 and 3 pi / 2 gives 0, so the
                // triangle starts at its minimum where the cosine starts at its peak.
                row[k] = (e < pi ? 2.0f * e / pi - 1.0f : 3.0f - 2.0f * e / pi) * amplitude;
                e += delta;
            }
        }
        phase = std::fmod(static_cast<float>(n) * delta + phase, twoPi);
        break;
    }
    case Random:
    {
        noise.generate(n, raw);
        if (wide.getData() == nullptr || wide.getData().use_count() > 1)
            wide = Signal64(channels, n);
        else
            wide.setSize(channels, n);
        for (int c = 0; c < channels; ++c)
        {
            double* w = wide.getWritePointer(c);
            // The noise keeps the channel count of the last setModulation. Rows beyond it are
            // cleared, as the reused buffer may hold the previous block.
            if (c >= raw.getNumOfChannels())
            {
                std::fill_n(w, n, 0.0);
                continue;
            }
            const float* r = raw.getReadPointer(c);
            for (int k = 0; k < n; ++k)
                w[k] = static_cast<double>(r[k] * amplitude);
        }
        if (smooth.getData() == nullptr || smooth.getData().use_count() > 1)
            smooth = Signal64(channels, n);
        lowPass.process(wide, smooth);
        for (int c = 0; c < channels && c < smooth.getNumOfChannels(); ++c)
        {
            const double* s = smooth.getReadPointer(c);
            float* row = out.getWritePointer(c);
            for (int k = 0; k < n; ++k)
                row[k] = static_cast<float>(s[k]);
        }
        break;
    }
    default:
        break;
    }

    // Gaussian noise is unbounded, so this limit is what holds it to the amplitude; abs keeps the
    // clamp's bounds in order for a negative one. The offset comes after: amplitude 0.5 and offset
    // 1 give 0.5 to 1.5.
    const float bound = std::abs(amplitude);
    for (int c = 0; c < channels; ++c)
    {
        float* row = out.getWritePointer(c);
        for (int k = 0; k < n; ++k)
        {
            float v = std::clamp(row[k], -bound, bound);
            if (offset != 0.0f)
                v += offset;
            row[k] = v;
        }
    }
}
} // namespace velk::audio

/*
 * Generates modulation values of about -1 to 1 for several channels: a cosine, a triangle or
 * smoothed noise. prepare sets the rate and clears the noise state, then calls configure, which
 * derives the step and filter factors without touching the phase. value reads the current sample
 * and advance moves on; render does both for a block, with a separate path for Sine. The channels
 * share one phase with fixed offsets, but each has its own noise filter state.
 */
#include "dsp/dynamics/Lfo.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velk::audio::dynamics
{
namespace
{
constexpr double twoPi = 2.0 * std::numbers::pi;
}

void Lfo::prepare(int channelCount, double sampleRate, float startPhase)
{
    channels = std::max(channelCount, 0);
    rate = sampleRate > 0.0 ? sampleRate : 1.0;
    state.assign(size_t(channels) * 2, 0.0);
    // The fixed seed makes the noise repeat after each prepare. It must not be zero, since the
    // shifts in advance would then yield zero forever.
    seed = 0x9E3779B97F4A7C15ull;
    setPhase(startPhase);
    configure(shape, frequency, spread);
}

void Lfo::configure(Shape s, double f, double channelSpread)
{
    shape = s;
    // An unusable frequency stops the phase. The noise filter uses at least 0.001 Hz, which keeps
    // its pole below 1 and the divisor of the variance above zero.
    frequency = std::isfinite(f) && f > 0.0 ? f : 0.0;
    spread = std::isfinite(channelSpread) ? std::clamp(channelSpread, 0.0, 1.0) : 1.0;
    increment = twoPi * frequency / rate;
    cosStep = std::cos(increment);
    sinStep = std::sin(increment);
    cosLeap = std::cos(rotationLanes * increment);
    sinLeap = std::sin(rotationLanes * increment);
    // Two-pole low-pass at the frequency (critically damped, unity DC gain).
    const double pole = std::exp(-twoPi * std::max(frequency, 1e-3) / rate);
    a1 = -2.0 * pole;
    a2 = pole * pole;
    b0 = 1.0 + a1 + a2;
    // Uniform noise of variance 1/3 through the smoother; scaled so that the
    // smoothed values have a standard deviation of about 1/3.
    const double r2 = pole * pole;
    // The filter's impulse response is b0 (k + 1) pole^k, and the sum of its squares gives this
    // closed form. For pole = 0.5 the variance is 0.0617 and noiseScale 1.34.
    const double variance = b0 * b0 * (1.0 + r2) / ((1.0 - r2) * (1.0 - r2) * (1.0 - r2)) / 3.0;
    noiseScale = variance > 0.0 ? (1.0 / 3.0) / std::sqrt(variance) : 0.0;
}

void Lfo::setPhase(double radians) noexcept
{
    phase = std::isfinite(radians) ? std::fmod(radians, twoPi) : 0.0;
    if (phase < 0.0)
        phase += twoPi;
}

float Lfo::value(int channel) const noexcept
{
    if (shape == Noise)
    {
        const double y = channel < channels ? state[size_t(channel) * 2] * noiseScale : 0.0;
        return static_cast<float>(std::clamp(y, -1.0, 1.0));
    }
    // A spread of 1 puts all channels in phase, 0 distributes them evenly over the cycle: the
    // second of two is then half a cycle ahead.
    double p = phase;
    if (channels > 0)
        p += (1.0 - spread) * twoPi * double(channel) / double(channels);
    if (shape == Triangle)
    {
        const double u = std::fmod(p, twoPi) / twoPi; // 0 .. 1
        // In step with the cosine: u = 0 gives 1, u = 0.25 gives 0 and u = 0.5 gives -1.
        return static_cast<float>(std::fabs(4.0 * u - 2.0) - 1.0);
    }
    return static_cast<float>(std::cos(p));
}

void Lfo::advance() noexcept
{
    phase += increment;
    if (phase >= twoPi)
        phase -= twoPi;
    if (shape == Noise)
        for (int c = 0; c < channels; ++c)
        {
            seed ^= seed << 13;
            seed ^= seed >> 7;
            seed ^= seed << 17;
            // The top 53 bits, scaled by 2 / 2^53 and less 1, give values from -1 up to but not
            // including 1.
            const double x = double(seed >> 11) * (2.0 / 9007199254740992.0) - 1.0;
            double* s = state.data() + size_t(c) * 2;
            const double y = b0 * x - a1 * s[0] - a2 * s[1];
            s[1] = s[0];
            s[0] = y;
        }
}

void Lfo::sineValues(float* const* out, int offset, int count, int n) const noexcept
{
    // Four interleaved rotations by four steps each: lane j holds sample
    // i + j, so the recurrences do not wait on one another.
    for (int c = 0; c < count; ++c)
    {
        double p = phase;
        if (channels > 0)
            p += (1.0 - spread) * twoPi * double(c) / double(channels);
        double x[rotationLanes], y[rotationLanes];
        x[0] = std::cos(p);
        y[0] = std::sin(p);
        for (int j = 1; j < rotationLanes; ++j)
        {
            x[j] = x[j - 1] * cosStep - y[j - 1] * sinStep;
            y[j] = y[j - 1] * cosStep + x[j - 1] * sinStep;
        }
        float* o = out[c] + offset;
        int i = 0;
        for (; i + rotationLanes <= n; i += rotationLanes)
            for (int j = 0; j < rotationLanes; ++j)
            {
                o[i + j] = static_cast<float>(x[j]);
                const double nx = x[j] * cosLeap - y[j] * sinLeap;
                y[j] = y[j] * cosLeap + x[j] * sinLeap;
                x[j] = nx;
            }
        // Fewer than rotationLanes samples remain, and x[j] already holds sample i + j.
        for (int j = 0; i < n; ++i, ++j)
            o[i] = static_cast<float>(x[j]);
    }
}

void Lfo::render(float* const* out, int count, int n) noexcept
{
    count = std::max(count, 0);
    if (shape != Sine)
    {
        for (int i = 0; i < n; ++i)
        {
            for (int c = 0; c < count; ++c)
                out[c][i] = value(c);
            advance();
        }
        return;
    }
    // Each stretch starts from a fresh cos and sin of the phase, so rounding in the rotations
    // builds up over at most anchorEvery samples.
    for (int start = 0; start < n; start += anchorEvery)
    {
        const int m = std::min(anchorEvery, n - start);
        sineValues(out, start, count, m);
        advance(m);
    }
}

void Lfo::advance(int n) noexcept
{
    // Noise cannot jump ahead, as each sample draws from the generator and feeds the filters.
    if (shape == Noise)
    {
        for (int i = 0; i < n; ++i)
            advance();
        return;
    }
    phase = std::fmod(phase + increment * double(n), twoPi);
}
} // namespace velk::audio::dynamics

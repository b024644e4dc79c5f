/*
 * Applies a fade to a block in place. applyCurve turns each sample's position into a progress d,
 * mirrored for fade outs, and gainAt maps d to the chosen curve's gain. Nothing is kept between
 * calls, so a long fade can run over successive blocks, each passing its own start.
 */
#include "dsp/dynamics/FadeCurve.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velk::audio
{
namespace
{
float gainAt(int function, double d, float b, float rangeDb)
{
    switch (function)
    {
        case FadeCurve::Exponential:
            // Gives 0 at d = 0 and 1 at d = 1; for a range of -60 dB, b is 0.001 and halfway the
            // gain is about 0.031.
            return (static_cast<float>(std::pow(static_cast<double>(b), 1.0 - d)) - b) / (1.0f - b);
        case FadeCurve::Linear: return static_cast<float>(d);
        case FadeCurve::Sinusoidal: return 0.5f - 0.5f * static_cast<float>(std::cos(d * std::numbers::pi));
        case FadeCurve::Logarithmic:
        {
            const float df = static_cast<float>(d);
            return 1.0f - 20.0f * std::log10(df * (1.0f - b) + b) / rangeDb;
        }
        // Equal power: the squared gains of a fade in and its matching fade out sum to d + (1 - d)
        // = 1.
        case FadeCurve::PowerLinear: return static_cast<float>(std::sqrt(d));
        case FadeCurve::PowerSinusoidal:
            return std::sqrt(0.5f - 0.5f * static_cast<float>(std::cos(d * std::numbers::pi)));
        default: return 1.0f;
    }
}
} // namespace

void FadeCurve::applyCurve(int fadeFunction, int fadeDirection, float rangeDb, int64_t start, int64_t length,
                           Signal32& block)
{
    if (length <= 0)
        return;
    const float b = static_cast<float>(std::pow(10.0, static_cast<double>(rangeDb) / 20.0));
    const bool fadeIn = fadeDirection == FadeIn;
    const double len = static_cast<double>(length);
    block.ensureUnique();
    // A 0 dB range would make both curves divide by zero, through 1 - b or rangeDb.
    if (b == 1.0f && (fadeFunction == Exponential || fadeFunction == Logarithmic))
        fadeFunction = Linear;
    const int n = block.getNumOfSamples();
    const int channels = block.getNumOfChannels();
    if (n <= 0 || channels <= 0 || block.getData() == nullptr)
        return;
    float* const* rows = block.getWritePointers();
    for (int i = 0; i < n; ++i)
    {
        // Each position from its own offset: no drift over long fades.
        const double x = static_cast<double>(start + i) / len;
        const double d = fadeIn ? x : 1.0 - x;
        float g = gainAt(fadeFunction, d, b, rangeDb);
        // Outside the fade some curves give no number at all.
        g = std::isnan(g) ? 0.0f : std::clamp(g, 0.0f, 1.0f);
        for (int c = 0; c < channels; ++c)
            rows[c][i] *= g;
    }
}
} // namespace velk::audio

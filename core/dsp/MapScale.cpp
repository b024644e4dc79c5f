/*
 * Turns a scale function into sparse weights, one short list per output point, and applies them to
 * every channel of a spectrum. createInterpolationMap builds entries first, then flattens them
 * into taps and packedWeights, which are what apply reads. Both lists keep the same order and
 * count, so output point j belongs to tap j. A point whose entry stays empty has start and end 0
 * and comes out as 0.
 */
#include "core/dsp/MapScale.h"

#include "core/vector/DspOps.h"
#include "core/vector/VectorOps.h"

#include <algorithm>
#include <cmath>

namespace velk
{
namespace
{
// Truncation toward zero that stays defined for values far outside int.
long long truncated(double v)
{
    // The bound fits long long, so even an infinite position, such as a logarithmic scale may
    // give, casts to a defined value. NaN would pass through clamp, so the caller tests for it
    // first.
    constexpr double limit = 1e15;
    return static_cast<long long>(std::clamp(v, -limit, limit));
}

MapScale::LinearMapEntry single(int bin)
{
    return {bin, bin + 1, {1.0f}};
}
} // namespace

void MapScale::createInterpolationMap(int bins, int numPoints, const std::function<double(double)>& scale)
{
    numBins = std::max(bins, 0);
    entries.assign(static_cast<std::size_t>(std::max(numPoints, 0)), LinearMapEntry{});
    const long long n = numBins;
    for (int i = 0; i < numPoints && n > 0; ++i)
    {
        const double lo = scale(static_cast<double>(i) / numPoints);
        const double hi = scale(static_cast<double>(i + 1) / numPoints);
        if (std::isnan(lo) || std::isnan(hi))
            continue; // maps to 0
        const double c = lo * static_cast<double>(n);
        const long long b = truncated(c);
        const long long t = truncated(hi * static_cast<double>(n));
        LinearMapEntry& e = entries[static_cast<std::size_t>(i)];
        if (t < 0 || b >= n)
            continue; // outside the bins: 0
        // A span of two bins or more is averaged: n = 8, lo = 0.25 and hi = 0.75 give b = 2 and t
        // = 6, so bins 2 to 5 weigh 0.25 each.
        if (t - b > 1)
        {
            // Mean of bins v .. t' - 1.
            const long long v = std::min(std::max(b, 0LL), n - 1);
            const long long top = std::min(t, n - 1);
            if (top > v)
            {
                e.start = static_cast<int>(v);
                e.end = static_cast<int>(top);
                e.weights.assign(static_cast<std::size_t>(top - v), 1.0f / static_cast<float>(top - v));
            }
        }
        else if (t >= n - 1 || b + 1 > n - 1)
            e = single(static_cast<int>(n - 1));
        else if (c <= 0.0)
            e = single(0);
        else
        {
            // Here b + 1 is at most n - 1, so both bins exist. A position c of 2.25 gives b = 2, u
            // = 0.25 and weights 0.75 and 0.25 for bins 2 and 3.
            const float u = static_cast<float>(std::min(c, static_cast<double>(n)) - static_cast<double>(b));
            e.start = static_cast<int>(b);
            e.end = static_cast<int>(b) + 2;
            e.weights = {1.0f - u, u};
        }
    }
    std::size_t weights = 0;
    for (const LinearMapEntry& e : entries)
        weights += e.weights.size();
    taps.clear();
    taps.reserve(entries.size());
    packedWeights.clear();
    packedWeights.reserve(weights);
    for (const LinearMapEntry& e : entries)
    {
        taps.push_back({e.start, e.end, static_cast<int>(packedWeights.size())});
        packedWeights.insert(packedWeights.end(), e.weights.begin(), e.weights.end());
    }
}

audio::Signal32 MapScale::apply(const audio::Signal32& spectrum) const
{
    audio::Signal32 out;
    apply(spectrum, out);
    return out;
}

void MapScale::apply(const audio::Signal32& spectrum, audio::Signal32& out) const
{
    const int length = spectrum.getNumOfSamples();
    const int channels = spectrum.getNumOfChannels();
    if (spectrum.getData() == nullptr || length <= 0)
    {
        out = audio::Signal32();
        return;
    }
    const int points = getNumPoints();
    if (out.getData() == nullptr || out.getData().use_count() != 1 || out.getNumOfChannels() != channels ||
        out.getNumOfSamples() != points)
        out = audio::Signal32(channels, points);
    const Tap* tap = taps.data();
    const float* weights = packedWeights.data();
    for (int ch = 0; ch < channels; ++ch)
    {
        const float* src = spectrum.getReadPointer(ch);
        float* dst = out.getWritePointer(ch);
        for (int j = 0; j < points; ++j)
        {
            const Tap& t = tap[j];
            // A short row drops the weights of its absent bins without rescaling the rest: a tap
            // over bins 2 to 5 on a row of 4 sums only bins 2 and 3. A start past the row makes
            // count negative, which gives 0.
            const int count = std::min(t.end, length) - t.start;
            const float* w = weights + t.offset;
            // Most points interpolate two bins: no call for those.
            if (count == 2)
                dst[j] = w[0] * src[t.start] + w[1] * src[t.start + 1];
            else if (count == 1)
                dst[j] = w[0] * src[t.start];
            else
                dst[j] = count > 0 ? vec::dot(w, src + t.start, count) : 0.0f;
        }
    }
}
} // namespace velk

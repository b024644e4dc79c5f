#include "core/dsp/LinearPrediction.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace velk::audio
{
namespace
{
// Sum of x[i] * x[i + lag] over the row, in four independent lanes.
double autocorrelation(const float* x, int n, int lag)
{
    const int count = n - lag;
    if (count <= 0)
        return 0.0;
    const float* y = x + lag;
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    int i = 0;
    for (; i + 4 <= count; i += 4)
    {
        s0 += static_cast<double>(x[i]) * y[i];
        s1 += static_cast<double>(x[i + 1]) * y[i + 1];
        s2 += static_cast<double>(x[i + 2]) * y[i + 2];
        s3 += static_cast<double>(x[i + 3]) * y[i + 3];
    }
    for (; i < count; ++i)
        s0 += static_cast<double>(x[i]) * y[i];
    return (s0 + s1) + (s2 + s3);
}

// Levinson-Durbin over R[0 .. P-1] (R has at least P entries). Fills a[0 .. P-1]
// and returns false when the prediction error turned negative.
bool levinson(const std::vector<double>& R, int P, std::vector<double>& a)
{
    a.assign(static_cast<size_t>(P), 0.0);
    a[0] = 1.0;
    if (P < 2)
        return true;
    a[1] = R[0] != 0.0 ? -R[1] / R[0] : 0.0;
    double E = R[0] + a[1] * R[1];
    for (int k = 2; k < P; ++k)
    {
        double acc = 0.0;
        for (int i = 0; i < k; ++i)
            acc += a[static_cast<size_t>(i)] * R[static_cast<size_t>(k - i)];
        const double kappa = E != 0.0 ? -acc / E : 0.0;
        // a[i] += kappa * a[k - i], pairwise from both ends so that both sides
        // of each pair use the values from before this step.
        for (int i = 1, j = k - 1; i <= j; ++i, --j)
        {
            const double ai = a[static_cast<size_t>(i)];
            const double aj = a[static_cast<size_t>(j)];
            a[static_cast<size_t>(i)] = ai + kappa * aj;
            if (i != j)
                a[static_cast<size_t>(j)] = aj + kappa * ai;
        }
        a[static_cast<size_t>(k)] = kappa;
        E += acc * kappa;
        if (E < 0.0)
            return false;
    }
    return true;
}

inline int wrap(int index, int P)
{
    const int r = index % P;
    return r < 0 ? r + P : r;
}
} // namespace

Signal32 LinearPrediction::analyse(const Signal32& signal, int P)
{
    const int channels = signal.getNumOfChannels();
    const int n = signal.getNumOfSamples();
    P = std::max(P, 0);
    Signal32 result(channels, P);
    if (P == 0 || channels == 0)
        return result;

    std::vector<double> R(static_cast<size_t>(P) + 1);
    std::vector<double> a;
    for (int c = 0; c < channels; ++c)
    {
        float* out = result.getWritePointer(c);
        const float* x = n > 0 && signal.getData() != nullptr ? signal.getReadPointer(c) : nullptr;
        for (int k = 0; k <= P; ++k)
            R[static_cast<size_t>(k)] = x != nullptr ? autocorrelation(x, n, k) : 0.0;

        if (levinson(R, P, a))
        {
            for (int k = 0; k < P; ++k)
                out[k] = static_cast<float>(a[static_cast<size_t>(k)]);
        }
        else
        {
            out[0] = 1.0f;
            std::fill(out + 1, out + P, 0.0f);
        }
    }
    return result;
}

void LinearPrediction::interpolate(const Signal32& signal, Signal32& output, const Signal32& coefficients,
                                   int channel, int gapStart, int gapEnd)
{
    const int G = gapEnd - gapStart;
    if (G <= 0)
        return;

    // Keep our own reference to the source: output may be the very same block.
    const Signal32 source = signal;
    float* y = output.getWritePointer(channel);

    const int P = std::max(1, coefficients.getNumOfSamples());
    const float* c = coefficients.getNumOfSamples() > 0 ? coefficients.getReadPointer(channel) : nullptr;
    const int xLength = source.getData() != nullptr ? source.getNumOfSamples() : 0;
    const float* x = xLength > 0 ? source.getReadPointer(channel) : nullptr;

    std::vector<double> h(static_cast<size_t>(P), 0.0);

    // Forward extrapolation from the samples before the gap.
    for (int i = std::max(0, gapStart - P); i < std::min(gapStart, xLength); ++i)
        h[static_cast<size_t>(wrap(i, P))] = x[i];
    for (int m = gapStart; m < gapEnd; ++m)
    {
        double p = 0.0;
        for (int k = 1; k < P; ++k)
            p -= c[k] * h[static_cast<size_t>(wrap(m - k, P))];
        h[static_cast<size_t>(wrap(m, P))] = p;
        y[m] = static_cast<float>(p);
    }

    // Backward extrapolation from the samples after the gap, cross-faded in.
    std::fill(h.begin(), h.end(), 0.0);
    for (int i = std::min(xLength, gapEnd + P) - 1; i >= gapEnd; --i)
        h[static_cast<size_t>(wrap(i, P))] = x[i];
    for (int m = gapEnd - 1; m >= gapStart; --m)
    {
        double p = 0.0;
        for (int k = 1; k < P; ++k)
            p -= c[k] * h[static_cast<size_t>(wrap(m + k, P))];
        h[static_cast<size_t>(wrap(m, P))] = p;
        const float w = 0.5f - 0.5f * std::cos(static_cast<float>(m - gapStart) * std::numbers::pi_v<float> / static_cast<float>(G));
        y[m] = static_cast<float>((1.0f - w) * static_cast<double>(y[m]) + w * p);
    }
}
} // namespace velk::audio

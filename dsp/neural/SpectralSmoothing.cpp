#include "dsp/neural/SpectralSmoothing.h"

#include "core/vector/Multiversion.h"

namespace velk::audio
{
namespace
{
// Bins lo .. hi - 1, whose taps all fall inside the row. Runs of bins are
// summed in registers over every tap, in tap order, so the row is read once
// per tap and written once.
VELK_MULTIVERSION void smoothInside(const float* kernel, int taps, const float* x, float* out, int lo, int hi,
                                    int post)
{
    constexpr int run = 32;
    int k = lo;
    for (; k + run <= hi; k += run)
    {
        float sum[run] = {};
        for (int m = 0; m < taps; ++m)
        {
            const float h = kernel[m];
            const float* src = x + k + post - m;
            for (int j = 0; j < run; ++j)
                sum[j] += h * src[j];
        }
        for (int j = 0; j < run; ++j)
            out[k + j] = sum[j];
    }
    for (; k < hi; ++k)
    {
        float sum = 0.0f;
        for (int m = 0; m < taps; ++m)
            sum += kernel[m] * x[k + post - m];
        out[k] = sum;
    }
}
} // namespace

void smoothAcrossBins(const float* kernel, int taps, const float* x, float* out, int n)
{
    if (n < 1 || taps < 1)
        return;
    const int post = taps - 1 - (taps - 1) / 2;
    const int pre = taps - 1 - post;
    const int lo = std::min(n, pre), hi = std::max(lo, n - post);
    smoothInside(kernel, taps, x, out, lo, hi, post);
    // The ends: the bins a tap reaches, first and last repeated, copied to
    // the stack and smoothed there in the same tap order.
    constexpr int most = 256;
    if (taps <= most)
    {
        float padded[2 * most];
        auto fill = [&](int first, int count) {
            for (int j = 0; j < count; ++j)
                padded[j] = x[std::clamp(first + j, 0, n - 1)];
        };
        if (lo > 0)
        {
            fill(-pre, lo + taps - 1);
            smoothInside(kernel, taps, padded + pre, out, 0, lo, post);
        }
        if (hi < n)
        {
            float tail[most];
            fill(hi - pre, n - hi + taps - 1);
            smoothInside(kernel, taps, padded + pre, tail, 0, n - hi, post);
            std::copy(tail, tail + (n - hi), out + hi);
        }
        return;
    }
    auto edge = [&](int k) {
        float s = 0.0f;
        for (int m = 0; m < taps; ++m)
            s += kernel[m] * x[std::clamp(k + post - m, 0, n - 1)];
        out[k] = s;
    };
    for (int k = 0; k < lo; ++k)
        edge(k);
    for (int k = hi; k < n; ++k)
        edge(k);
}
} // namespace velk::audio

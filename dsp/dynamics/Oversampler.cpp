#include "dsp/dynamics/Oversampler.h"

#include "dsp/dynamics/DynamicsCommon.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#if defined(__GNUC__) && !defined(__clang__)
// Products and sums may fuse (FMA) where the processor has it.
#pragma GCC optimize("fp-contract=fast")
#endif
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define VELK_OVERSAMPLER_MULTIVERSION __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define VELK_OVERSAMPLER_MULTIVERSION
#endif

namespace velk::audio
{
namespace
{
// Up: L outputs per input sample x[i] (x[0] the newest), one contiguous dot
// product per phase; the first `skip` outputs are dropped.
VELK_OVERSAMPLER_MULTIVERSION
void upsampleRow(const float* phaseKernels, int phaseLength, int L, const float* x, int n, int skip, float* y)
{
    int m = 0;
    for (int i = 0; i < n; ++i)
        for (int p = 0; p < L; ++p, ++m)
            if (m >= skip)
                y[m - skip] = dynamics::dot(phaseKernels + p * phaseLength, x + i - (phaseLength - 1), phaseLength);
}

// Down: outputs o in [from, to) from the taps ending at x[o * L]; the
// kernel is symmetric, so the reversed taps are the taps.
VELK_OVERSAMPLER_MULTIVERSION
void downsampleRow(const float* k, int taps, int L, const float* x, int from, int to, float* y)
{
    for (int o = from; o < to; ++o)
        y[o - from] = dynamics::dot(k, x + o * L - (taps - 1), taps);
}

double besselI0(double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 60; ++k)
    {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
        if (term < sum * 1e-17)
            break;
    }
    return sum;
}
} // namespace

void Oversampler::prepare(Direction d, int channels, int f, int maxInputLength)
{
    direction = d;
    factor = std::clamp(f, 1, 16);
    numChannels = std::max(channels, 0);
    kernel.clear();
    taps = 0;
    if (factor > 1)
    {
        taps = 2 * halfLength * factor + 1;
        kernel.resize(static_cast<size_t>(taps));
        const int centre = halfLength * factor;
        const double cutoff = (direction == Up ? 0.46 : 0.5) / factor; // of the higher rate
        const double beta = 8.0;
        const double norm = besselI0(beta);
        double sum = 0.0;
        for (int i = 0; i < taps; ++i)
        {
            const double t = i - centre;
            const double sinc = t == 0.0 ? 2.0 * cutoff
                                         : std::sin(2.0 * std::numbers::pi * cutoff * t) / (std::numbers::pi * t);
            const double r = t / centre;
            const double w = besselI0(beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / norm;
            kernel[static_cast<size_t>(i)] = static_cast<float>(sinc * w);
            sum += sinc * w;
        }
        // Unity gain at DC: the kernel sums to 1 (down) or to factor (up,
        // where only every factor-th input is nonzero).
        const double scale = (direction == Up ? factor : 1.0) / sum;
        for (auto& k : kernel)
            k = static_cast<float>(k * scale);
        phaseLength = (taps + factor - 1) / factor;
        phaseKernels.assign(static_cast<size_t>(factor * phaseLength), 0.0f);
        for (int p = 0; p < factor; ++p)
            for (int j = 0; p + factor * j < taps; ++j)
                phaseKernels[static_cast<size_t>(p * phaseLength + phaseLength - 1 - j)] =
                    kernel[static_cast<size_t>(p + factor * j)];
    }
    history.assign(static_cast<size_t>(numChannels), {});
    historyLength = 0;
    ensureCapacity(std::max(maxInputLength, 1));
    reset();
}

void Oversampler::ensureCapacity(int inputLength)
{
    const int past = direction == Up ? 2 * halfLength : taps;
    const size_t need = static_cast<size_t>(past + inputLength);
    for (auto& h : history)
        if (h.size() < need)
            h.resize(need, 0.0f);
}

void Oversampler::reset()
{
    for (auto& h : history)
        std::fill(h.begin(), h.end(), 0.0f);
    historyLength = direction == Up ? 2 * halfLength : std::max(taps - 1, 0);
    phase = 0;
    toSkip = factor > 1 ? (direction == Up ? halfLength * factor : halfLength) : 0;
}

void Oversampler::process(const Signal32& input, Signal32& output)
{
    const int n = input.getNumOfSamples();
    const int channels = std::min(input.getNumOfChannels(), numChannels);
    if (factor <= 1)
    {
        dynamics::shape(output, channels, n);
        for (int c = 0; c < channels; ++c)
            std::copy_n(input.getReadPointer(c), n, output.getWritePointer(c));
        return;
    }
    if (n <= 0 || channels <= 0 || input.getData() == nullptr)
    {
        dynamics::shape(output, channels, 0);
        return;
    }
    ensureCapacity(n);
    const int L = factor;
    const float* k = kernel.data();
    if (direction == Up)
    {
        const int produced = n * L;
        const int skip = std::min(toSkip, produced);
        const int count = produced - skip;
        dynamics::shape(output, channels, count);
        const int past = 2 * halfLength;
        for (int c = 0; c < channels; ++c)
        {
            float* h = history[static_cast<size_t>(c)].data();
            std::copy_n(input.getReadPointer(c), n, h + past);
            if (count > 0)
                upsampleRow(phaseKernels.data(), phaseLength, L, h + past, n, skip, output.getWritePointer(c));
            std::copy(h + n, h + n + past, h);
        }
        toSkip -= skip;
        return;
    }

    // Down: an output at every high-rate sample whose index is a multiple of
    // the factor.
    const int past = taps - 1;
    int first = (L - phase) % L; // index in this block of the first output
    int produced = first < n ? (n - 1 - first) / L + 1 : 0;
    const int skip = std::min(toSkip, produced);
    const int count = produced - skip;
    dynamics::shape(output, channels, count);
    for (int c = 0; c < channels; ++c)
    {
        float* h = history[static_cast<size_t>(c)].data();
        std::copy_n(input.getReadPointer(c), n, h + past);
        if (count > 0)
            downsampleRow(k, taps, L, h + past + first, skip, produced, output.getWritePointer(c));
        std::copy(h + n, h + n + past, h);
    }
    toSkip -= skip;
    phase = (phase + n) % L;
}
} // namespace velk::audio

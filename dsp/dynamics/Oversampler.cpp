#include "dsp/dynamics/Oversampler.h"
#include "core/vector/Multiversion.h"

#include "dsp/dynamics/DynamicsCommon.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#if defined(__GNUC__) && !defined(__clang__)
// Products and sums may fuse (FMA) where the processor has it.
#pragma GCC optimize("fp-contract=fast")
#endif
#pragma GCC diagnostic ignored "-Wpsabi"

namespace velk::audio
{
namespace
{
typedef float V8 __attribute__((vector_size(32)));

inline V8 load8(const float* p)
{
    V8 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// dst[k] (+)= sum over m < numTaps of taps[m] x[k + m] for k < n, computed
// in whole groups of eight: x must hold the samples of the last group
// (padding) and dst room for it. Every output takes the same operations
// in the same order wherever it lies in a block (and whichever group width
// computes it), so the converted stream does not depend on the block split.
// Wide groups keep eight independent sums in flight, which the chained
// products and sums of one output need to keep the multipliers busy.
VELK_MULTIVERSION
void correlateGroups(const float* x, const float* taps, int numTaps, float* dst, int n, bool accumulate)
{
    int k = 0;
    for (; k + 64 <= n; k += 64)
    {
        V8 a0 = {}, a1 = {}, a2 = {}, a3 = {}, a4 = {}, a5 = {}, a6 = {}, a7 = {};
        const float* xs = x + k;
        for (int m = 0; m < numTaps; ++m)
        {
            const float t = taps[m];
            const V8 tv = {t, t, t, t, t, t, t, t};
            const float* xm = xs + m;
            a0 += tv * load8(xm);
            a1 += tv * load8(xm + 8);
            a2 += tv * load8(xm + 16);
            a3 += tv * load8(xm + 24);
            a4 += tv * load8(xm + 32);
            a5 += tv * load8(xm + 40);
            a6 += tv * load8(xm + 48);
            a7 += tv * load8(xm + 56);
        }
        V8 sums[8] = {a0, a1, a2, a3, a4, a5, a6, a7};
        for (int g = 0; g < 8; ++g)
        {
            if (accumulate)
                sums[g] += load8(dst + k + 8 * g);
            std::memcpy(dst + k + 8 * g, &sums[g], sizeof sums[g]);
        }
    }
    for (; k < n; k += 16)
    {
        V8 a0 = {}, a1 = {};
        const float* xs = x + k;
        for (int m = 0; m < numTaps; ++m)
        {
            const float t = taps[m];
            const V8 tv = {t, t, t, t, t, t, t, t};
            a0 += tv * load8(xs + m);
            a1 += tv * load8(xs + m + 8);
        }
        if (accumulate)
        {
            a0 += load8(dst + k);
            a1 += load8(dst + k + 8);
        }
        std::memcpy(dst + k, &a0, sizeof a0);
        std::memcpy(dst + k + 8, &a1, sizeof a1);
    }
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
        // Down: phase p holds taps p, p + L, p + 2L, ... in order.
        downKernels.assign(static_cast<size_t>(factor * phaseLength), 0.0f);
        for (int p = 0; p < factor; ++p)
            for (int j = 0; p + factor * j < taps; ++j)
                downKernels[static_cast<size_t>(p * phaseLength + j)] = kernel[static_cast<size_t>(p + factor * j)];
    }
    history.assign(static_cast<size_t>(numChannels), {});
    historyLength = 0;
    ensureCapacity(std::max(maxInputLength, 1));
    reset();
}

void Oversampler::ensureCapacity(int inputLength)
{
    // Up: 15 samples beyond the block for the last group of outputs.
    const int past = direction == Up ? 2 * halfLength : taps;
    const size_t need = static_cast<size_t>(past + inputLength + 16);
    for (auto& h : history)
        if (h.size() < need)
            h.resize(need, 0.0f);
    // Up: one row of n outputs per phase; down: one input stream per phase
    // and the sum. Each with room for the padding of a last group of 16.
    phaseStride = std::max(phaseStride, inputLength + phaseLength + 33);
    const size_t rows = static_cast<size_t>(std::max(factor, 1) + 1);
    if (phases.size() < rows * static_cast<size_t>(phaseStride))
        phases.resize(rows * static_cast<size_t>(phaseStride), 0.0f);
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
            {
                // Each phase as one correlation over the block, then the
                // phases interleaved.
                for (int p = 0; p < L; ++p)
                    correlateGroups(h + past - (phaseLength - 1), phaseKernels.data() + p * phaseLength, phaseLength,
                                    phases.data() + static_cast<size_t>(p) * static_cast<size_t>(phaseStride), n, false);
                float* y = output.getWritePointer(c) - skip; // y[m] for m >= skip
                const float* rows = phases.data();
                const size_t stride = static_cast<size_t>(phaseStride);
                for (int p = 0; p < L; ++p)
                {
                    const float* row = rows + static_cast<size_t>(p) * stride;
                    // Outputs m = i L + p from the first at or after skip.
                    const int i0 = skip > p ? (skip - p + L - 1) / L : 0;
                    for (int i = i0; i < n; ++i)
                        y[i * L + p] = row[i];
                }
            }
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
        {
            // Output o sums taps t of h[first + o L + t]; with t = p + L j
            // each phase p is a correlation of the stream
            // h[first + p + L m] with the taps p + L j.
            float* sum = phases.data() + static_cast<size_t>(L) * static_cast<size_t>(phaseStride);
            for (int p = 0; p < L; ++p)
            {
                const int J = (taps - p + L - 1) / L;
                float* stream = phases.data() + static_cast<size_t>(p) * static_cast<size_t>(phaseStride);
                const float* from = h + first + p + L * skip;
                const int length = count + J - 1;
                for (int m = 0; m < length; ++m)
                    stream[m] = from[L * m];
                std::fill(stream + length, stream + length + 16, 0.0f); // the last group's padding
                correlateGroups(stream, downKernels.data() + p * phaseLength, J, sum, count, p > 0);
            }
            std::copy_n(sum, count, output.getWritePointer(c));
        }
        std::copy(h + n, h + n + past, h);
    }
    toSkip -= skip;
    phase = (phase + n) % L;
}
} // namespace velk::audio

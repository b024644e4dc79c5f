#include "core/dsp/TruePeakOversampler.h"

#include "core/vector/DspOps.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velk::audio
{
namespace
{
double besselI0(double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 80; ++k)
    {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
        if (term < sum * 1e-17)
            break;
    }
    return sum;
}

constexpr double kaiserBeta = 6.0;
} // namespace

TruePeakOversampler::TruePeakOversampler()
{
    // Prototype h[k] = sinc((k - c) / 4) w(k), c = 2 x tapsPerPhase, at the
    // output rate; phase p holds h[p + 4j]. Its last tap (k = 2c) is a zero of
    // the sinc and is left out.
    constexpr int length = factor * tapsPerPhase;
    constexpr double centre = length / 2.0;
    const double norm = besselI0(kaiserBeta);
    std::vector<double> prototype(length);
    for (int k = 0; k < length; ++k)
    {
        const double t = (k - centre) / factor;
        const double sinc = t == 0.0 ? 1.0 : std::sin(std::numbers::pi * t) / (std::numbers::pi * t);
        const double r = (k - centre) / centre;
        prototype[size_t(k)] = sinc * besselI0(kaiserBeta * std::sqrt(std::max(0.0, 1.0 - r * r))) / norm;
    }
    taps.assign(size_t(length), 0.0f);
    for (int p = 0; p < factor; ++p)
    {
        // Unity gain at DC for every phase.
        double sum = 0.0;
        for (int j = 0; j < tapsPerPhase; ++j)
            sum += prototype[size_t(p + factor * j)];
        for (int j = 0; j < tapsPerPhase; ++j)
            taps[size_t(p * tapsPerPhase + tapsPerPhase - 1 - j)] = float(prototype[size_t(p + factor * j)] / sum);
    }
}

void TruePeakOversampler::prepare(int channelCount, int maximumBlockLength)
{
    channels = std::max(channelCount, 0);
    history.assign(size_t(channels), {});
    phaseOutput.clear();
    ensureLength(std::max(maximumBlockLength, 1));
    reset();
}

void TruePeakOversampler::ensureLength(int length)
{
    const size_t need = size_t(tapsPerPhase - 1 + length);
    for (auto& h : history)
        if (h.size() < need)
            h.resize(need, 0.0f);
    if (phaseOutput.size() < size_t(length) * factor)
        phaseOutput.resize(size_t(length) * factor);
}

void TruePeakOversampler::reset()
{
    for (auto& h : history)
        std::fill(h.begin(), h.end(), 0.0f);
}

void TruePeakOversampler::process(const Signal32& input, Signal32& output)
{
    const int n = input.getData() == nullptr ? 0 : input.getNumOfSamples();
    const int used = std::min(input.getNumOfChannels(), channels);
    output.setSize(std::max(used, 0), n * factor);
    if (n <= 0 || used <= 0)
        return;
    ensureLength(n);
    constexpr int past = tapsPerPhase - 1;
    for (int c = 0; c < used; ++c)
    {
        float* h = history[size_t(c)].data();
        std::copy_n(input.getReadPointer(c), n, h + past);
        // Each phase as one vectorised correlation over the block, then
        // interleaved into the output.
        for (int p = 0; p < factor; ++p)
            vec::correlate(h, getPhaseTaps(p), tapsPerPhase, phaseOutput.data() + size_t(p) * size_t(n), n, false);
        float* y = output.getWritePointer(c);
        const float* q0 = phaseOutput.data();
        const float* q1 = q0 + n;
        const float* q2 = q1 + n;
        const float* q3 = q2 + n;
        for (int i = 0; i < n; ++i)
        {
            y[4 * i] = q0[i];
            y[4 * i + 1] = q1[i];
            y[4 * i + 2] = q2[i];
            y[4 * i + 3] = q3[i];
        }
        std::copy(h + n, h + n + past, h);
    }
}
} // namespace velk::audio

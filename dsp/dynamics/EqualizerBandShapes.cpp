/*
 * Computes the linear gain of each equalizer band type at every frequency of a grid. The two
 * dispatchers at the end choose a shape by type and solo state; cuts, shelves and tilts all come
 * down to cutInto, while peak, notch and band pass come from bandInto. Both walk the grid in short
 * runs held on the stack and raise a frequency ratio to the order n, by products for whole orders
 * or through the precomputed logarithms otherwise.
 */
#include "dsp/dynamics/EqualizerBandShapes.h"

#include <algorithm>

namespace velk::audio
{
namespace
{
// Bins are evaluated in runs of this many, each step a loop over the run
// that the compiler vectorises; the arithmetic per bin is unchanged.
constexpr size_t kRun = 256;

// p = x^whole by the same repeated products as EqualizerBandShapes::power.
void powers(const double* x, double* p, size_t count, int whole)
{
    // For whole = 1 the copy is already the result; whole = 3 multiplies twice more.
    std::copy(x, x + count, p);
    for (int k = 1; k < whole; ++k)
        for (size_t i = 0; i < count; ++i)
            p[i] *= x[i];
}

// u[i] = base(i)^whole by those products when whole > 0, else
// exp(exponent(i)), for the bins of one run.
template <typename Base, typename Exponent>
void runPowers(double* x, double* u, size_t count, int whole, Base&& base, Exponent&& exponent)
{
    if (whole > 0)
    {
        for (size_t i = 0; i < count; ++i)
            x[i] = base(i);
        powers(x, u, count, whole);
    }
    else
        for (size_t i = 0; i < count; ++i)
            u[i] = std::exp(exponent(i));
}
} // namespace

void EqualizerBandShapes::cutInto(double fc, double n, double r, bool high, float* m) const
{
    // c sets the level at fc, where u = 1 and the gain is 1 / sqrt(2 + c). With r = 0, c is 0 and
    // the gain 0.707; with r = 6.02 dB, c is -1.5 and the gain 1.414. As c stays above -2, the
    // root's argument stays positive.
    const double c = 2.0 / std::pow(10.0, r / 10.0) - 2.0;
    const double logFc = std::log(fc);
    const int whole = wholePower(n);
    const size_t size = freqs.size();
    double x[kRun], u[kRun];
    for (size_t start = 0; start < size; start += kRun)
    {
        // The last run may be short: 600 bins go as 256, 256 and 88.
        const size_t count = std::min(kRun, size - start);
        const float* f = freqs.data() + start;
        // 0 Hz gives an infinite or zero ratio here; it is set below.
        runPowers(
            x, u, count, whole, [&](size_t i) { return high ? fc / double(f[i]) : double(f[i]) / fc; },
            [&](size_t i) { return (high ? n : -n) * (logFc - logs[start + i]); });
        float* out = m + start;
        for (size_t i = 0; i < count; ++i)
            out[i] = static_cast<float>(1.0 / std::sqrt(u[i] * (u[i] + c) + 1.0));
        for (size_t i = 0; i < count; ++i)
            if (f[i] <= 0.0f)
                out[i] = high ? 0.0f : 1.0f;
    }
}

Magnitudes EqualizerBandShapes::band(int kind, double g, double fc, double width, double n) const
{
    Magnitudes m(freqs.size());
    bandInto(kind, g, fc, width, n, m.data());
    return m;
}

void EqualizerBandShapes::bandInto(int kind, double g, double fc, double width, double n, float* m) const
{
    const double b = std::pow(2.0, width);
    // This Q puts the points where x = 1 exactly width octaves apart, whatever n is. For width 1,
    // b is 2 and Q 1.414, so around 1000 Hz the band pass is at 0.707 near 707 and 1414 Hz.
    const double logQ = std::log(std::sqrt(b) / (b - 1.0));
    const double a = std::pow(10.0, std::abs(g) / 20.0) - 1.0;
    const double offset = logQ - std::log(fc);
    const int whole = wholePower(n);
    const double qOverFc = std::exp(logQ) / fc;
    const size_t size = freqs.size();
    double x[kRun], xn[kRun];
    for (size_t start = 0; start < size; start += kRun)
    {
        const size_t count = std::min(kRun, size - start);
        const float* f = freqs.data() + start;
        // x^n with x = q |fc^2 - f^2| / (f fc); infinite at 0 Hz.
        runPowers(
            x, xn, count, whole,
            [&](size_t i) {
                const double fi = f[i];
                return qOverFc * std::abs(fc * fc - fi * fi) / fi;
            },
            [&](size_t i) {
                const double fi = f[i];
                return n * (offset + std::log(std::abs(fc * fc - fi * fi)) - logs[start + i]);
            });
        // An infinite power makes p zero, so 0 Hz gets 0 from the band pass and 1 from the peak
        // and the notch.
        for (size_t i = 0; i < count; ++i)
            if (f[i] <= 0.0f)
                xn[i] = HUGE_VAL;
        float* out = m + start;
        for (size_t i = 0; i < count; ++i)
        {
            const double p = 1.0 / std::sqrt(xn[i] + 1.0);
            double v = p;
            // A cut is the reciprocal of the boost by the same amount: at fc, where p = 1, +6.02
            // dB gives 2 and -6.02 dB gives 0.5. A gain of 0 makes a zero and the result 1.
            if (kind == 1)
                v = g > 0.0 ? 1.0 + a * p : 1.0 / (1.0 + a * p);
            else if (kind == 2)
                v = 1.0 - p;
            out[i] = static_cast<float>(v);
        }
    }
}

Magnitudes equalizerBandResponse(const EqualizerBandShapes& shapes, size_t bins, int type, bool soloed, double f0,
                                 double g, double w, double n, double r)
{
    switch (type)
    {
    case 0:
        return soloed ? shapes.lowPass(f0, n, r) : shapes.shelf(g, f0, n, r, false);
    case 1:
        return shapes.band(soloed ? 0 : 1, g, f0, w, n);
    case 2:
        return soloed ? shapes.highPass(f0, n, r) : shapes.shelf(g, f0, n, r, true);
    case 3:
        // A soloed cut plays what it normally removes, hence the opposite filter.
        return soloed ? shapes.lowPass(f0, n, r) : shapes.highPass(f0, n, r);
    case 4:
        return shapes.band(soloed ? 0 : 2, g, f0, w, n);
    case 5:
        return shapes.band(0, g, f0, w, n);
    case 6:
        return soloed ? shapes.highPass(f0, n, r) : shapes.lowPass(f0, n, r);
    case 7:
        return shapes.tilt(g, f0, n);
    default:
        return Magnitudes(bins, 1.0f);
    }
}
void equalizerBandResponseInto(const EqualizerBandShapes& shapes, size_t bins, int type, bool soloed, double f0,
                               double g, double w, double n, double r, Magnitudes& out, Magnitudes& scratch)
{
    // The shapes write one value per grid frequency through the bare pointer, so bins must equal
    // the grid's size; a smaller count would let them write past the end of out.
    out.resize(bins);
    float* m = out.data();
    switch (type)
    {
    case 0:
        return soloed ? shapes.cutInto(f0, n, r, false, m) : shapes.shelfInto(g, f0, n, r, false, m);
    case 1:
        return shapes.bandInto(soloed ? 0 : 1, g, f0, w, n, m);
    case 2:
        return soloed ? shapes.cutInto(f0, n, r, true, m) : shapes.shelfInto(g, f0, n, r, true, m);
    case 3:
        return soloed ? shapes.cutInto(f0, n, r, false, m) : shapes.cutInto(f0, n, r, true, m);
    case 4:
        return shapes.bandInto(soloed ? 0 : 2, g, f0, w, n, m);
    case 5:
        return shapes.bandInto(0, g, f0, w, n, m);
    case 6:
        return soloed ? shapes.cutInto(f0, n, r, true, m) : shapes.cutInto(f0, n, r, false, m);
    case 7:
        scratch.resize(bins);
        return shapes.tiltInto(g, f0, n, m, scratch.data());
    default:
        std::fill(out.begin(), out.end(), 1.0f);
    }
}
} // namespace velk::audio

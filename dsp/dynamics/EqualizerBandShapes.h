#pragma once

// Magnitude responses of the equalizer band types over a list of
// frequencies, shared by the FIR equalizer's design and the equalizer graph.
// Types: 0 low shelf, 1 peak, 2 high shelf, 3 low cut, 4 notch, 5 band
// pass, 6 high cut, 7 tilt, others flat. A soloed band gives the region it
// acts on (low pass for low shelf and low cut, band pass for peak and notch,
// high pass for high shelf and high cut).

#include <cmath>
#include <cstddef>
#include <vector>

namespace velk::audio
{
using Magnitudes = std::vector<float>;

// Band magnitudes over the grid from the natural logarithms of its
// frequencies: one exponential per bin (and one logarithm for the band
// shapes), where evaluating the power directly costs several.
class EqualizerBandShapes
{
public:
    EqualizerBandShapes(const std::vector<float>& f, const std::vector<double>& logF) : freqs(f), logs(logF) {}

    Magnitudes lowPass(double fc, double n, double r) const { return cut(fc, n, r, false); }
    Magnitudes highPass(double fc, double n, double r) const { return cut(fc, n, r, true); }

    Magnitudes shelf(double g, double fc, double n, double r, bool high) const
    {
        Magnitudes m(freqs.size());
        shelfInto(g, fc, n, r, high, m.data());
        return m;
    }

    Magnitudes tilt(double g, double fc, double n) const
    {
        Magnitudes lo(freqs.size()), hi(freqs.size());
        tiltInto(g, fc, n, hi.data(), lo.data());
        return hi;
    }

    // The same shapes written into one value per grid bin.
    void cutInto(double fc, double n, double r, bool high, float* out) const;
    void shelfInto(double g, double fc, double n, double r, bool high, float* out) const
    {
        const double a = std::pow(10.0, std::abs(g) / 20.0) - 1.0;
        double rr = 0.0;
        if (a > 0.0)
            rr = std::min(20.0 * std::log10((std::pow(10.0, (std::abs(g) + r) / 20.0) - 1.0) / a), 48.0);
        cutInto(fc, n, rr, high, out);
        for (size_t i = 0; i < freqs.size(); ++i)
            out[i] = static_cast<float>(g > 0.0 ? 1.0 + a * out[i] : 1.0 / (1.0 + a * out[i]));
    }
    // scratch: another bin count of values.
    void tiltInto(double g, double fc, double n, float* out, float* scratch) const
    {
        shelfInto(g, fc, n, 0.0, false, scratch);
        shelfInto(-g, fc, n, 0.0, true, out);
        for (size_t i = 0; i < freqs.size(); ++i)
            out[i] *= scratch[i];
    }
    void bandInto(int kind, double g, double fc, double width, double n, float* out) const;

    // kind 0 band pass, 1 peak (gain g), 2 notch.
    Magnitudes band(int kind, double g, double fc, double width, double n) const;

    // n when it is a whole number from 1 to 32 (the powers then come from
    // products, equal to the exponential form within double rounding), else 0.
    static int wholePower(double n)
    {
        return n >= 1.0 && n <= 32.0 && n == std::floor(n) ? static_cast<int>(n) : 0;
    }
    static double power(double x, int n)
    {
        double p = x;
        for (int k = 1; k < n; ++k)
            p *= x;
        return p;
    }

private:
    // 1 / sqrt(u^2 + c u + 1) with u = (f / fc)^n, or (fc / f)^n for the high pass.
    Magnitudes cut(double fc, double n, double r, bool high) const
    {
        Magnitudes m(freqs.size());
        cutInto(fc, n, r, high, m.data());
        return m;
    }

    const std::vector<float>& freqs;
    const std::vector<double>& logs;
};

// One band's linear magnitudes (bins values); g gain in dB, w bandwidth in
// octaves, n order (slope / 6), r resonance in dB.
Magnitudes equalizerBandResponse(const EqualizerBandShapes& shapes, size_t bins, int type, bool soloed, double f0,
                                 double g, double w, double n, double r);
// The same into out (bins values; it allocates only when out's capacity is
// smaller), with scratch (as many values) for the tilt.
void equalizerBandResponseInto(const EqualizerBandShapes& shapes, size_t bins, int type, bool soloed, double f0,
                               double g, double w, double n, double r, Magnitudes& out, Magnitudes& scratch);
} // namespace velk::audio

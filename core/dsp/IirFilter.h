#pragma once

// Recursive filters and analytic filter magnitude responses.
//
// IirCoefficients holds b0..bN and a0..aN as designed (not divided by a0);
// the filters normalise. The filters run transposed direct form II per
// channel with their state kept between blocks; new coefficients of the same
// order continue from the kept state without a click.

#include "core/audio/Signals.h"

#include <vector>

namespace velk::audio
{
class IirCoefficients
{
public:
    IirCoefficients() = default;
    IirCoefficients(std::vector<double> numerator, std::vector<double> denominator)
        : numerator(std::move(numerator)), denominator(std::move(denominator))
    {
    }

    // Second-order designs; every design frequency is clamped to 0.45 of the
    // sample rate. The shelf gain is a linear amplitude factor.
    static IirCoefficients createLowPass(double frequency, double sampleRate, double q);
    // The low-pass design written into this set's lists, which allocate
    // nothing once they have held three taps each.
    void setLowPass(double frequency, double sampleRate, double q);
    static IirCoefficients createHighPass(double frequency, double sampleRate, double q);
    static IirCoefficients createHighShelf(double frequency, double gain, double sampleRate);

    // numerator length - 1 (the longer of the two lists counts).
    int getOrder() const;

    std::vector<double> numerator;   // b0 .. bN
    std::vector<double> denominator; // a0 .. aN
};

namespace detail
{
// Normalised taps of one filter and the state of each channel.
template <typename T>
struct IirSection
{
    // Normalises by a0; a set whose a0 is 0 or not finite is silent.
    void setTaps(const IirCoefficients& c, bool singlePrecisionTaps);
    void run(const T* in, T* out, int n, double* state) const;

    int order = 0;
    bool silent = false;
    std::vector<double> b, a; // b[0..order], a[1..order] (a[0] unused)
};
} // namespace detail

class IirFilter32
{
public:
    // One set per channel. Sets of the same orders and count as before keep
    // every channel's filter memory; anything else restarts from silence.
    void setFilter(const std::vector<IirCoefficients>& coefficients);
    void setFilter(int numChannels, const IirCoefficients& coefficients);

    // Channel i of in through set i; numChannels x in's length (channels that
    // in lacks come out silent). An input without samples gives the empty block.
    // The output is written into a buffer the filter keeps, made anew only
    // while a caller still holds the last output or for a longer block.
    Signal32 process(const Signal32& in);
    void reset();

    // Makes the kept output large enough for blocks of up to maxBlockLength
    // samples (setFilter makes it for defaultBlockLength).
    void reserveOutputs(int maxBlockLength);
    static constexpr int defaultBlockLength = 4096;

    int getNumChannels() const { return numChannels; }
    int getMaxOrder() const { return maxOrder; }
    const std::vector<IirCoefficients>& getCoefficients() const { return coefficients; }

private:
    std::vector<IirCoefficients> coefficients;
    std::vector<detail::IirSection<float>> sections;
    std::vector<double> state; // numChannels x maxOrder
    Signal32 output;
    int reservedLength = defaultBlockLength;
    int maxOrder = 0;
    int numChannels = 0;
};

class IirFilter64
{
public:
    // The same set for every channel. Same order and channel count as before:
    // each channel keeps its memory; otherwise the filter restarts.
    void setFilter(int numChannels, const IirCoefficients& coefficients);

    Signal64 process(const Signal64& in);
    // The same into out, resized to channels x in's length (its buffer is
    // kept when large enough, so a steady caller allocates nothing).
    void process(const Signal64& in, Signal64& out);
    void reset();

    int getNumChannels() const { return numChannels; }
    int getOrder() const { return order; }
    const IirCoefficients& getCoefficients() const { return coefficients; }

private:
    IirCoefficients coefficients;
    detail::IirSection<double> section;
    std::vector<double> state; // numChannels x order
    int order = 0;
    int numChannels = 0;
};

// Magnitude responses (linear, one per frequency in Hz) of Butterworth-type
// filters. Gains and resonances in dB, bandwidths in octaves; orders may be
// fractional.
class Butterworth
{
public:
    static Signal32 evaluateLowPassFilter(const std::vector<float>& frequencies, float cutoff, float order,
                                          float resonance);
    static Signal32 evaluateHighPassFilter(const std::vector<float>& frequencies, float cutoff, float order,
                                           float resonance);
    static Signal32 evaluateLowShelfFilter(const std::vector<float>& frequencies, float gain, float cutoff,
                                           float order, float resonance);
    static Signal32 evaluateHighShelfFilter(const std::vector<float>& frequencies, float gain, float cutoff,
                                            float order, float resonance);
    static Signal32 evaluateTiltFilter(const std::vector<float>& frequencies, float gain, float cutoff, float order);
    static Signal32 evaluateBandStopFilter(const std::vector<float>& frequencies, float centre, float bandwidth,
                                           float order);
    static Signal32 evaluatePeakFilter(const std::vector<float>& frequencies, float gain, float centre,
                                       float bandwidth, float order);

    // The same responses written into out (1 x frequencies), whose buffer is
    // reused when only out holds it and it has that shape: a redesign on the
    // processing thread allocates nothing.
    static void evaluateLowPassFilter(const std::vector<float>& frequencies, float cutoff, float order,
                                      float resonance, Signal32& out);
    static void evaluateHighPassFilter(const std::vector<float>& frequencies, float cutoff, float order,
                                       float resonance, Signal32& out);
    static void evaluateLowShelfFilter(const std::vector<float>& frequencies, float gain, float cutoff, float order,
                                       float resonance, Signal32& out);
    static void evaluateHighShelfFilter(const std::vector<float>& frequencies, float gain, float cutoff, float order,
                                        float resonance, Signal32& out);
    static void evaluatePeakFilter(const std::vector<float>& frequencies, float gain, float centre, float bandwidth,
                                   float order, Signal32& out);
};
} // namespace velk::audio

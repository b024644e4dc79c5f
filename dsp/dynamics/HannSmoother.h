#pragma once

// Causal smoothing by a Hann window of n taps that sums to 1 (the kernel of
// dynamics::normalisedHannKernel), computed by running sums instead of a
// convolution: with theta = 2 pi / n,
//   y[k] = (B[k] - Re(e^(i theta / 2) S[k])) / n,
//   B[k] = sum of x[k - m],  S[k] = sum of x[k - m] e^(i theta m), m < n,
// and both sums move by one sample in a few operations
// (S[k + 1] = e^(i theta) S[k] + x[k + 1] - x[k + 1 - n]). The sums are kept
// in double and summed afresh from the history at fixed stream positions, so
// rounding cannot build up and the output does not depend on how the stream
// is split into blocks.
//
// One thread at a time; process paths never allocate (the rings and tables
// are sized by prepare).

#include "core/audio/Signals.h"

#include <cstdint>
#include <vector>

namespace velk::audio::dynamics
{
class HannSmoother
{
public:
    // Channels and the longest window to hold without allocating. Keeps the
    // length (at least 1) and fills the history with 1.
    void prepare(int channels, int maxLength);
    // A new window length; the history becomes `value` in every channel.
    // Allocates only beyond the prepared length.
    void setLength(int n, float value);
    int getLength() const noexcept { return length; }
    int getNumChannels() const noexcept { return numChannels; }

    // The history of one channel (or of all) as constant input.
    void fill(int channel, float value);
    void fill(float value);

    // Smooths rows[c] in place for every c below the channel count; every
    // row has n samples.
    void process(float* const* rows, int channels, int n);
    // The same for several smoothers at once (rows[k] holds smoothers[k]'s
    // rows): those of one length and stream position run their channels in
    // the lanes of shared vectors, the others alone. The same values as
    // process on each.
    static void processTogether(HannSmoother* const* smoothers, float* const* const* rows, int count, int channels,
                                int n);

    // Samples between two fresh summations of the running sums.
    static constexpr uint32_t resumPeriod = 1u << 14;

private:
    struct Channel
    {
        std::vector<float> ring;
        double box = 0.0, re = 0.0, im = 0.0;
    };
    void resum(Channel& c) const;
    void run(Channel* a, Channel* b, float* ra, float* rb, int n, uint32_t start);
    struct Lane
    {
        HannSmoother* owner;
        Channel* channel;
        float* row;
    };
    // Lanes of smoothers alike in length, ring and position, four or eight
    // at a time.
    static void runLanes(const Lane* lanes, int count, int n);

    std::vector<Channel> channels;
    std::vector<double> cosines, sines; // e^(i theta m), m < length
    int numChannels = 0;
    int length = 1;
    int capacity = 0; // ring length, a power of two >= length
    uint32_t mask = 0;
    uint32_t position = 0; // stream position of the next sample, modulo 2^32
    double rotRe = 1.0, rotIm = 0.0, halfRe = 1.0, halfIm = 0.0, inverseLength = 1.0;
};
} // namespace velk::audio::dynamics

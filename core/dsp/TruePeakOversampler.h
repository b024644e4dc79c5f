#pragma once

// Four-times oversampling for true-peak measurement: a polyphase
// interpolator whose prototype is a Kaiser-windowed sinc cut off at the
// input's Nyquist frequency, 24 taps per phase. Phase 0 passes the input
// samples unchanged (the sinc's zeros fall on them), so a true peak never
// reads below the sample peak; the other three phases interpolate within
// 0.02 dB up to 0.42 of the input rate (20 kHz at 48 kHz).
//
// Every input block gives exactly four times its samples, delayed by
// getLatency() input samples; the filter history is kept between blocks.
// prepare() allocates; process() and processPeak() allocate only for a block
// longer than any before. One thread at a time.

#include "core/audio/Signals.h"

#include <vector>

namespace velk::audio
{
class TruePeakOversampler
{
public:
    static constexpr int factor = 4;
    static constexpr int tapsPerPhase = 24;

    TruePeakOversampler();

    // Sets the channel count and the expected longest block; clears the history.
    void prepare(int channels, int maximumBlockLength);
    // Silence in the history.
    void reset();

    // output becomes channels x 4n (its buffer is kept when large enough).
    // Channels beyond the prepared count are left out.
    void process(const Signal32& input, Signal32& output);
    // The same stream, kept only as its largest magnitude over all channels
    // of the block (0 for a block without samples or channels).
    float processPeak(const Signal32& input);
    // Pushes the history's last getLatency() samples out with silence and
    // returns their stream's largest magnitude, as processPeak does.
    float flushPeak();

    // The delay of the oversampled stream, in input samples.
    static constexpr int getLatency() { return tapsPerPhase / 2; }
    int getNumOfChannels() const { return channels; }
    // Phase p's taps, in correlation order (oldest input first).
    const float* getPhaseTaps(int p) const { return taps.data() + p * tapsPerPhase; }

private:
    // Copies the block behind each channel's history; returns the length
    // taken (0 when nothing is to be done).
    int takeBlock(const Signal32& input, int used);
    void keepHistory(int used, int n);
    void ensureLength(int length);

    int channels = 0;
    std::vector<float> taps;
    // Phases 1 to 3 tap by tap, each tap repeated across the vector lanes.
    std::vector<float> spread;
    // Per channel: tapsPerPhase - 1 past samples, then room for a block.
    std::vector<std::vector<float>> history;
    std::vector<const float*> rows; // the histories, for the kernels
};
} // namespace velk::audio

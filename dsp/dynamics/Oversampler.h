#pragma once

// Integer-factor up- and down-sampling by one linear-phase windowed-sinc
// filter (Kaiser window, polyphase). Both directions hold back their filter
// delay at the start of the stream, so the converted stream stays aligned
// with the input and a round trip is transparent below the filter's edge.
// The result does not depend on how the stream is split into blocks, and
// processing never allocates once the longest block has been seen (or
// announced with prepare).

#include "core/audio/Signals.h"

#include <vector>

namespace velk::audio
{
class Oversampler
{
public:
    enum Direction
    {
        Up,
        Down
    };

    // Filter half length in samples of the lower rate on each side.
    static constexpr int halfLength = 32;

    // factor 1 passes blocks through. Empties the history.
    void prepare(Direction direction, int channels, int factor, int maxInputLength);
    // Silence in the history; the start delay is held back again.
    void reset();

    // The converted block: Up gives factor x input samples (fewer while the
    // start delay is held back), Down one per factor input samples.
    // Channels beyond the prepared count are dropped.
    void process(const Signal32& input, Signal32& output);

    // Lower-rate samples the stream lags behind its input (the part held
    // back at the start).
    int getDelay() const { return factor > 1 ? halfLength : 0; }
    int getFactor() const { return factor; }
    int getNumChannels() const { return numChannels; }
    const std::vector<float>& getKernel() const { return kernel; }

private:
    void ensureCapacity(int inputLength);

    Direction direction = Up;
    int factor = 1;
    int numChannels = 0;
    int taps = 0; // kernel length at the higher rate, odd
    std::vector<float> kernel;
    // Up: the kernel split into its factor phases, each reversed and padded
    // to phaseLength taps, so every output is one contiguous dot product.
    std::vector<float> phaseKernels;
    // Down: the kernel's taps p, p + L, p + 2L, ... per phase p.
    std::vector<float> downKernels;
    int phaseLength = 0;
    // Per-phase rows of phaseStride samples (outputs up, input streams down).
    std::vector<float> phases;
    int phaseStride = 0;
    // Down: taps - 1 past high-rate samples, then the block. Up: 2 * half
    // past low-rate samples, then the block.
    std::vector<std::vector<float>> history;
    int historyLength = 0;
    int phase = 0;      // Down: high-rate samples since the last output, mod factor
    int toSkip = 0;     // outputs still held back
};
} // namespace velk::audio

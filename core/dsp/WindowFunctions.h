#pragma once

// Analysis and synthesis windows. Each generator returns numChannels copies
// of one window of the given length. Except Dolph-Chebyshev, the windows are
// sampled at half-sample offsets over a period of the length, so they are
// symmetric about (length - 1) / 2 and never reach 0 at the ends.

#include "core/audio/Signals.h"

namespace velk::audio
{
class WindowFunctions
{
public:
    static Signal32 generateHammingWindow(int numChannels, int length);
    static Signal32 generateHannWindow(int numChannels, int length);
    static Signal32 generateSqrtHannWindow(int numChannels, int length);
    // Four-term Blackman-Nuttall coefficients.
    static Signal32 generateBlackmanWindow(int numChannels, int length);
    // ratio: linear main-lobe to side-lobe ratio (values below 1 count as 1).
    // Not normalised: the peak is of the order of length * ratio.
    static Signal32 generateDolphChebyshevWindow(int numChannels, int length, float ratio);
};
} // namespace velk::audio

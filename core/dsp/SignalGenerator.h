#pragma once

// Generated control signals: the raised-cosine ramp of cross-fades.

#include "core/audio/Signals.h"

namespace velk::audio
{
template <typename T>
class SignalGenerator
{
public:
    // channels x length: ramp[n] = start + (end - start) / 2 (1 - cos(pi n / length)),
    // the same in every channel. The last sample is just short of end. A ramp
    // of fewer than 2 samples holds start; no channels gives a block without rows.
    static Signal<T> generateSinusRamp(int channels, int length, T start, T end);
    // The same ramp over every row of ramp, in its own buffer (no allocation).
    static void fillSinusRamp(Signal<T>& ramp, T start, T end);
};

extern template class SignalGenerator<float>;
} // namespace velk::audio
